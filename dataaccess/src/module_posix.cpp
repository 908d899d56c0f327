#include "module.h"

#include "dataaccess/errors.h"

#include <cerrno>
#include <dlfcn.h>

namespace ibx::module {

const char* const kClientLibraryName = "libfbclient.so.2";

void* open(const std::string& fileName) noexcept
{
    return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void close(void* module) noexcept
{
    ::dlclose(module);
}

void* bind(void* module, const char* name)
{
    ::dlerror();
    void* p = ::dlsym(module, name);
    if (const char* failure = ::dlerror()) {
        // The dynamic loader reports no number of its own: ENOENT stands for "no such symbol".
        throw EOSError("System Error.  Code: " + std::to_string(ENOENT) + ".\r\n" + failure);
    }
    return p;
}

} // namespace ibx::module

/*
 * Implements the loader interface with the dlopen family; only bind reports failure by exception.
 */
#include "module.h"

#include "dataaccess/errors.h"

#include <cerrno>
#include <dlfcn.h>
#include <link.h>

namespace ibx::module {

const char* const kClientLibraryName = "libfbclient.so.2";
const char* const kClientLibraryPrefix = "libfbclient.so";

void* open(const std::string& fileName) noexcept
{
    // RTLD_NOW resolves symbols at load, so unresolved ones fail here and not in a later call.
    return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string path(void* module)
{
    const link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}

void close(void* module) noexcept
{
    ::dlclose(module);
}

void* bind(void* module, const char* name)
{
    ::dlerror();
    // A symbol's value may itself be null, so failure is judged by dlerror, cleared just before.
    void* p = ::dlsym(module, name);
    if (const char* failure = ::dlerror()) {
        // The dynamic loader reports no number of its own: ENOENT stands for "no such symbol".
        throw EOSError("System Error.  Code: " + std::to_string(ENOENT) + ".\r\n" + failure);
    }
    return p;
}

} // namespace ibx::module

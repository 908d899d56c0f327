#include "client_library.h"

#include "errors.h"

#include <cerrno>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ibx {

namespace {

void* openModule(const std::string& fileName)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(::LoadLibraryA(fileName.c_str()));
#else
    return ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void closeModule(void* module) noexcept
{
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
    ::dlclose(module);
#endif
}

// Looks up one entry point; a missing one throws with the loader's code and text.
void* bind(void* module, const char* name)
{
#ifdef _WIN32
    FARPROC p = ::GetProcAddress(reinterpret_cast<HMODULE>(module), name);
    if (!p) {
        const DWORD code = ::GetLastError();
        char text[512] = {};
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
        throw EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" + text);
    }
    return reinterpret_cast<void*>(p);
#else
    ::dlerror();
    void* p = ::dlsym(module, name);
    if (const char* failure = ::dlerror()) {
        // The dynamic loader reports no number of its own: ENOENT stands for "no such symbol".
        throw EOSError("System Error.  Code: " + std::to_string(ENOENT) + ".\r\n" + failure);
    }
    return p;
#endif
}

} // namespace

std::shared_ptr<const ClientLibrary> ClientLibrary::load(const std::string& fileName)
{
    std::shared_ptr<ClientLibrary> lib(new ClientLibrary);
    lib->module_ = openModule(fileName);
    if (!lib->module_) {
        throw EIBClientError("InterBase library " + fileName +
                             " not found in the path. Please install InterBase to use this functionality");
    }
#define IBX_BIND_POINTER(name) lib->name = reinterpret_cast<decltype(lib->name)>(bind(lib->module_, #name));
    IBX_CLIENT_FUNCTIONS(IBX_BIND_POINTER)
#undef IBX_BIND_POINTER
    return lib;
}

std::shared_ptr<const ClientLibrary> ClientLibrary::acquire()
{
    // Shared by every data-access object; released when the last one is gone.
    static std::mutex guard;
    static std::weak_ptr<const ClientLibrary> loaded;
    std::lock_guard lock(guard);
    if (auto lib = loaded.lock())
        return lib;
    auto lib = load(kClientLibraryName);
    loaded = lib;
    return lib;
}

ClientLibrary::~ClientLibrary()
{
    if (module_)
        closeModule(module_);
}

} // namespace ibx

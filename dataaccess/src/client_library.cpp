#include "dataaccess/client_library.h"

#include "dataaccess/errors.h"

#include <cerrno>
#include <mutex>
#include <utility>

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

// True while the file is still mapped into the process after its last close
// (another user of it, or a library that cannot be unloaded).
bool stillLoaded(const std::string& fileName) noexcept
{
#ifdef _WIN32
    return ::GetModuleHandleA(fileName.c_str()) != nullptr;
#else
    void* again = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again)
        ::dlclose(again);
    return again != nullptr;
#endif
}

// Cells that a library still mapped may write to until the process ends; reachable
// from here, never freed.
HandleCell::Cell* keptForGood = nullptr;
std::mutex keptForGoodGuard;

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
    lib->fileName_ = fileName;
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
    // Once loaded, the library stays loaded until the program ends: the embedded
    // engine's threads outlive the attachments that started them, and unloading
    // the code under them crashes the process. The process's end releases it.
    static std::mutex guard;
    static auto* const loaded = new std::shared_ptr<const ClientLibrary>;
    std::lock_guard lock(guard);
    if (!*loaded)
        *loaded = load(kClientLibraryName);
    return *loaded;
}

ClientLibrary::~ClientLibrary()
{
    if (module_)
        closeModule(module_);
    if (!parked_)
        return;
    if (module_ && stillLoaded(fileName_)) {
        std::lock_guard lock(keptForGoodGuard);
        HandleCell::Cell* last = parked_;
        while (last->nextParked)
            last = last->nextParked;
        last->nextParked = keptForGood;
        keptForGood = parked_;
        return;
    }
    while (HandleCell::Cell* cell = parked_) {
        parked_ = cell->nextParked;
        delete cell;
    }
}

void ClientLibrary::park(HandleCell::Cell* cell) const noexcept
{
    std::lock_guard lock(parkGuard_);
    cell->nextParked = parked_;
    parked_ = cell;
}

HandleCell::HandleCell(HandleCell&& other) noexcept
    : lib_(other.lib_), cell_(std::exchange(other.cell_, nullptr))
{
}

HandleCell::~HandleCell()
{
    if (empty())
        delete cell_;
    else
        lib_->park(cell_);
}

FB_API_HANDLE* HandleCell::get()
{
    if (!cell_)
        cell_ = new Cell;
    return &cell_->value;
}

void HandleCell::released() noexcept
{
    if (cell_)
        cell_->value = 0;
}

void HandleCell::abandon() noexcept
{
    if (cell_)
        lib_->park(std::exchange(cell_, nullptr));
}

} // namespace ibx

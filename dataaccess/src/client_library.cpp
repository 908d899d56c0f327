#include "client_library.h"

#include "dataaccess/client.h"
#include "dataaccess/errors.h"
#include "dataaccess/installation.h"
#include "module.h"

#include <cstdlib>

#include <mutex>
#include <utility>

namespace ibx {

std::shared_ptr<const ClientLibrary> ClientLibrary::load(const std::string& fileName)
{
    std::shared_ptr<ClientLibrary> lib(new ClientLibrary);
    lib->module_ = module::open(fileName);
    if (!lib->module_) {
        throw EIBClientError("InterBase library " + fileName +
                             " not found in the path. Please install InterBase to use this functionality");
    }
    lib->file_ = module::path(lib->module_);
#define IBX_BIND_POINTER(name) lib->name = reinterpret_cast<decltype(lib->name)>(module::bind(lib->module_, #name));
    IBX_CLIENT_FUNCTIONS(IBX_BIND_POINTER)
#undef IBX_BIND_POINTER
    return lib;
}

namespace {

std::mutex& loadGuard()
{
    static std::mutex guard;
    return guard;
}

// Empty until chosen: then the default applies.
std::string& chosenFile()
{
    static auto* const file = new std::string;
    return *file;
}

} // namespace

void ClientLibrary::choose(const std::string& fileName)
{
    std::lock_guard lock(loadGuard());
    chosenFile() = fileName;
}

std::string ClientLibrary::chosen()
{
    std::lock_guard lock(loadGuard());
    if (!chosenFile().empty())
        return chosenFile();
    const char* root = std::getenv("FIREBIRD");
    const std::string installed = root && *root ? clientLibraryIn(root) : std::string();
    return installed.empty() ? module::kClientLibraryName : installed;
}

std::shared_ptr<const ClientLibrary> ClientLibrary::acquire()
{
    // Once loaded, the library stays loaded until the program ends: the embedded
    // engine's threads outlive the attachments that started them, and unloading
    // the code under them crashes the process. The process's end releases it.
    static auto* const loaded = new std::shared_ptr<const ClientLibrary>;
    const std::string file = chosen();
    std::lock_guard lock(loadGuard());
    if (!*loaded)
        *loaded = load(file);
    return *loaded;
}

void chooseClientLibrary(const std::string& fileName)
{
    ClientLibrary::choose(fileName);
}

std::string chosenClientLibrary()
{
    return ClientLibrary::chosen();
}

ClientLibraryInfo loadedClientLibrary()
{
    const auto library = ClientLibrary::acquire();
    return {library->file(), library->version()};
}

std::string ClientLibrary::version() const
{
    char text[256] = {};
    isc_get_client_version(text);
    return text;
}

ClientLibrary::~ClientLibrary()
{
    // Only a library from load() ends, before any handle was made with it.
    if (module_)
        module::close(module_);
}

void HandleCell::park(Cell* cell) noexcept
{
    // Reachable from here until the process ends, never freed.
    static Cell* parked = nullptr;
    static std::mutex guard;
    std::lock_guard lock(guard);
    cell->nextParked = parked;
    parked = cell;
}

HandleCell::HandleCell(HandleCell&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}

HandleCell::~HandleCell()
{
    if (empty())
        delete cell_;
    else
        park(cell_);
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
        park(std::exchange(cell_, nullptr));
}

} // namespace ibx

/*
 * Creates a database through the client library and detaches at once, so no attachment outlives
 * the call; a failure of either step throws.
 */
#include "dataaccess/create.h"

#include "dataaccess/errors.h"
#include "dataaccess/ibx.h"

#include "client_library.h"
#include "status.h"

namespace ibx {

void createDatabase(const std::string& name, const std::string& user, const std::string& password)
{
    const auto lib = ClientLibrary::acquire();
    std::vector<std::string> lines = {"user_name=" + user};
    if (!password.empty())
        lines.push_back("password=" + password);
    const std::string dpb = buildDPB(lines);
    // 0x7FFF (32767) is the largest length the signed 16-bit argument below can carry.
    if (name.size() > 0x7FFF)
        throw EIBClientError("a database name of " + std::to_string(name.size()) + " bytes is too long");
    HandleCell handle;
    ISC_STATUS_ARRAY status;
    lib->isc_create_database(status, static_cast<short>(name.size()), name.c_str(), handle.get(),
                             static_cast<short>(dpb.size()), dpb.data(), 0);
    // The cell is given up first because raiseStatus throws, and the library may still write to
    // that address.
    if (failed(status)) {
        handle.abandon();
        raiseStatus(*lib, status);
    }
    lib->isc_detach_database(status, handle.get());
    if (failed(status)) {
        handle.abandon();
        raiseStatus(*lib, status);
    }
    handle.released();
}

} // namespace ibx

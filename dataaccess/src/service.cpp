/*
 * Runs backups and restores inside the database server through the client library's service
 * manager calls. The constructor attaches to the service manager and the destructor detaches. In
 * between, backup and restore each build a binary request of tagged items with the small append
 * helpers and hand it to run, which starts the action and collects its output. All calls work on
 * the one attachment in handle_, and failed calls other than the detach surface as exceptions.
 */
#include "dataaccess/service.h"

#include "dataaccess/errors.h"

#include "client_library.h"
#include "status.h"

#include <cstdint>

namespace ibx {

namespace {

void addByte(std::string& buffer, int value)
{
    buffer.push_back(static_cast<char>(value));
}

// Items of a service request carry lengths and numbers low byte first.
void addLittleEndian(std::string& buffer, std::uint32_t value, int bytes)
{
    // The lowest byte goes out first: 300 in 2 bytes becomes 0x2C 0x01.
    for (int i = 0; i < bytes; ++i)
        addByte(buffer, static_cast<int>((value >> (8 * i)) & 0xFF));
}

void addText(std::string& buffer, int item, const std::string& text)
{
    // The length field has two bytes, so 65535 is the longest text it can describe; the check
    // comes before anything is appended.
    if (text.size() > 0xFFFF)
        throw EIBClientError("a name of " + std::to_string(text.size()) + " bytes is too long for the service manager");
    addByte(buffer, item);
    addLittleEndian(buffer, static_cast<std::uint32_t>(text.size()), 2);
    buffer += text;
}

// The attach's parameters: one byte of length per item.
void addShortText(std::string& buffer, int item, const std::string& text)
{
    if (text.size() > 255)
        throw EIBClientError("a user name or password of more than 255 bytes");
    addByte(buffer, item);
    addByte(buffer, static_cast<int>(text.size()));
    buffer += text;
}

// The option bits travel as a bare 4-byte number with no length in front, unlike the text items.
void addOptions(std::string& buffer, std::uint32_t options)
{
    addByte(buffer, isc_spb_options);
    addLittleEndian(buffer, options, 4);
}

} // namespace

TIBService::TIBService(const std::string& server, const std::string& user, const std::string& password)
    : lib_(ClientLibrary::acquire()), handle_(std::make_unique<HandleCell>())
{
    std::string spb;
    addByte(spb, isc_spb_version);
    addByte(spb, isc_spb_current_version);
    // Empty credentials are left out of the block altogether instead of being sent as items of
    // length zero.
    if (!user.empty())
        addShortText(spb, isc_spb_user_name, user);
    if (!password.empty())
        addShortText(spb, isc_spb_password, password);
    // With server "db1" the name becomes "db1:service_mgr"; without a server the plain name is
    // used.
    const std::string name = server.empty() ? "service_mgr" : server + ":service_mgr";
    ISC_STATUS_ARRAY status{};
    lib_->isc_service_attach(status, 0, name.c_str(), handle_->get(), static_cast<unsigned short>(spb.size()),
                             spb.data());
    if (failed(status)) {
        // The destructor does not run for an object whose constructor throws, so the cell has to
        // be given up here.
        handle_->abandon();
        raiseStatus(*lib_, status);
    }
}

TIBService::~TIBService()
{
    if (handle_->empty())
        return;
    ISC_STATUS_ARRAY status{};
    // A destructor must not throw, so a failed detach only decides how the cell is given up.
    lib_->isc_service_detach(status, handle_->get());
    if (failed(status))
        handle_->abandon();
    else
        handle_->released();
}

std::string TIBService::backup(const std::string& database, const std::string& file, const BackupOptions& options)
{
    std::string request;
    addByte(request, isc_action_svc_backup);
    addText(request, isc_spb_dbname, database);
    addText(request, isc_spb_bkp_file, file);
    // Verbose makes the engine report its progress as lines, which are the text run returns.
    addByte(request, isc_spb_verbose);
    std::uint32_t flags = 0;
    if (options.metadataOnly)
        flags |= isc_spb_bkp_metadata_only;
    // A read-only backup sets two bits, so it neither collects garbage nor fires triggers.
    if (options.readOnly)
        flags |= isc_spb_bkp_no_garbage_collect | isc_spb_bkp_no_triggers;
    if (flags)
        addOptions(request, flags);
    return run(request);
}

std::string TIBService::restore(const std::string& file, const std::string& database, const RestoreOptions& options)
{
    std::string request;
    addByte(request, isc_action_svc_restore);
    addText(request, isc_spb_bkp_file, file);
    addText(request, isc_spb_dbname, database);
    addByte(request, isc_spb_verbose);
    // The create bit is set for each restore, so the options item is sent even when no option is
    // chosen.
    std::uint32_t flags = isc_spb_res_create;
    if (options.metadataOnly)
        flags |= isc_spb_res_metadata_only;
    if (options.oneAtATime)
        flags |= isc_spb_res_one_at_a_time;
    if (options.noValidity)
        flags |= isc_spb_res_no_validity;
    addOptions(request, flags);
    return run(request);
}

// Starts the action and reads its lines until the engine says it ended; the
// engine's reason for a failure comes with the last query.
std::string TIBService::run(const std::string& request)
{
    ISC_STATUS_ARRAY status{};
    lib_->isc_service_start(status, handle_->get(), nullptr, static_cast<unsigned short>(request.size()),
                            request.data());
    check(*lib_, status);
    const char item = isc_info_svc_line;
    char reply[16384];
    std::string lines;
    for (;;) {
        lib_->isc_service_query(status, handle_->get(), nullptr, 0, nullptr, 1, &item, sizeof reply, reply);
        check(*lib_, status);
        if (reply[0] != isc_info_svc_line)
            return lines;
        // A reply is the item byte, a two-byte length and the text: 5, 0 and "gbak:" add "gbak:\n"
        // to the result. The unsigned casts keep length bytes above 127 from turning negative.
        const auto length = static_cast<std::size_t>(static_cast<unsigned char>(reply[1]) |
                                                     (static_cast<unsigned char>(reply[2]) << 8));
        if (length == 0)
            return lines;
        // Three bytes of the reply are taken by the item and the length; a larger length would
        // make append read past the buffer.
        if (length > sizeof reply - 3)
            throw EIBClientError("the service manager sent a line longer than its reply");
        lines.append(reply + 3, length).push_back('\n');
    }
}

} // namespace ibx

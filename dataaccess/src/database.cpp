/*
 * Runs one database attachment from login to detach and keeps the lists of transactions and
 * clients that depend on it. Connecting asks the prompt, builds the parameter buffer, attaches and
 * then reads the dialect. Disconnecting commits the active transactions, tells the clients, and
 * only then detaches. The handle cell alone decides whether the object counts as connected, so the
 * way each attach or detach ends must be recorded there.
 */
#include "dataaccess/ibx.h"

#include "client_library.h"
#include "status.h"

#include "dataaccess/text.h"

#include <algorithm>
#include <map>
#include <limits>

namespace ibx {

namespace {

constexpr std::string_view kUserName = "user_name";
constexpr std::string_view kPassword = "password";

// The line whose name (the text before its first "=") is `name`, ignoring case.
std::vector<std::string>::iterator findLine(std::vector<std::string>& lines, std::string_view name)
{
    return std::find_if(lines.begin(), lines.end(), [name](const std::string& line) {
        // A line without "=" never matches, even when its whole text equals the name.
        const std::size_t equals = line.find('=');
        return equals != std::string::npos &&
               text::equalsIgnoringCase(std::string_view(line).substr(0, equals), name);
    });
}

std::string valueOf(std::vector<std::string>& lines, std::string_view name)
{
    const auto line = findLine(lines, name);
    // Only the first "=" separates, so "password=a=b" yields "a=b"; a missing line and an empty
    // value both give an empty string.
    return line == lines.end() ? std::string() : line->substr(line->find('=') + 1);
}

template <typename T>
void remove(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

template <typename T>
void add(std::vector<T*>& list, T* item)
{
    // Null is ignored and a pointer is listed once, so attaching twice still needs only one
    // detach.
    if (item && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

// The library is acquired here, so construction itself throws when it cannot be loaded.
TIBDatabase::TIBDatabase() : lib_(ClientLibrary::acquire()), handle_(std::make_unique<HandleCell>()) {}

ClientLibraryInfo TIBDatabase::clientLibrary() const
{
    return {lib_->file(), lib_->version()};
}

TIBDatabase::~TIBDatabase()
{
    if (Connected())
        disconnect(false);
    // The loop runs over a copy because a transaction that leaves calls detach(), which erases
    // from the list being walked.
    for (TIBTransaction* tr : std::vector(transactions_)) {
        try {
            tr->setDefaultDatabase(nullptr);
        } catch (...) {
            // Not reached: the disconnect above ended every transaction.
        }
    }
    for (Bound* client : std::vector(clients_))
        client->databaseDestroyed();
}

void TIBDatabase::setDatabaseName(const std::string& name)
{
    if (Connected())
        throw EIBClientError(msg::DatabaseOpen);
    databaseName_ = name;
}

void TIBDatabase::setParams(std::vector<std::string> lines)
{
    params_ = std::move(lines);
}

void TIBDatabase::setDefaultTransaction(TIBTransaction* tr)
{
    // The transaction is bound to this database before it becomes the default; if that throws, the
    // old default stays. Null just clears the default.
    if (tr && tr->DefaultDatabase() != this)
        tr->setDefaultDatabase(this);
    defaultTransaction_ = tr;
}

bool TIBDatabase::Connected() const
{
    return !handle_->empty();
}

void TIBDatabase::setConnected(bool on)
{
    // Asking for the current state does nothing, so a second connect neither prompts nor attaches
    // again.
    if (on == Connected())
        return;
    if (on)
        connect();
    else
        disconnect(true);
}

bool TIBDatabase::login()
{
    if (!prompt_)
        return false;
    const std::string password = valueOf(params_, kPassword);
    // The prompt starts from the values in Params; no answer counts as a refusal, which connect()
    // turns into an exception.
    const auto answer = prompt_->ask(databaseName_, valueOf(params_, kUserName), password, true);
    if (!answer)
        return false;
    const std::string line = std::string(kUserName) + "=" + answer->userName;
    // The user name given is written back to Params, so the next prompt starts with it.
    if (const auto existing = findLine(params_, kUserName); existing != params_.end())
        *existing = line;
    else
        params_.push_back(line);
    // A password equal to the one in Params is not kept apart, otherwise connect() would add the
    // same line twice.
    hiddenPassword_ = answer->password == password ? std::string() : answer->password;
    return true;
}

void TIBDatabase::connect()
{
    if (databaseName_.empty())
        throw EIBClientError(msg::DatabaseNameMissing);
    if (loginPrompt_ && !login())
        throw EIBClientError(msg::OperationCancelled);

    // The password joins a copy only: Params never holds it.
    std::vector<std::string> lines = params_;
    if (!hiddenPassword_.empty())
        lines.push_back(std::string(kPassword) + "=" + hiddenPassword_);
    const std::string dpb = buildDPB(lines);

    // The API takes 16-bit lengths; 0 tells it to read the name up to its NUL.
    const short nameLength = databaseName_.size() <= std::numeric_limits<short>::max()
                                 ? static_cast<short>(databaseName_.size())
                                 : 0;
    ISC_STATUS_ARRAY status;
    lib_->isc_attach_database(status, nameLength, databaseName_.c_str(), handle_->get(),
                              static_cast<short>(dpb.size()), dpb.data());
    // After abandon() the object counts as not connected, and the next attempt gets a fresh cell.
    // It must precede raiseStatus, which throws.
    if (failed(status)) {
        handle_->abandon();
        raiseStatus(*lib_, status);
    }

    // The requested dialect is only ever lowered here: 3 against a dialect 1 database becomes 1,
    // while 1 against a dialect 3 database stays 1.
    dbSqlDialect_ = readDialect();
    if (dbSqlDialect_ < sqlDialect_)
        sqlDialect_ = dbSqlDialect_;
}

std::map<char, std::string> TIBDatabase::info(const std::vector<char>& items)
{
    std::vector<char> request(items);
    request.push_back(isc_info_end);
    char reply[512] = {};
    ISC_STATUS_ARRAY status;
    lib_->isc_database_info(status, handle_->get(), static_cast<short>(request.size()), request.data(), sizeof reply,
                            reply);
    check(*lib_, status);
    // Clusters of item, 16-bit length, value.
    std::map<char, std::string> values;
    const char* p = reply;
    const char* const end = reply + sizeof reply;
    // Each cluster needs its three header bytes inside the buffer. A length stored as 4, 0 (low
    // byte first) reads as 4, so the value is the next 4 bytes and the cluster takes 7 in all.
    while (p + 3 <= end && *p != isc_info_end && *p != isc_info_truncated) {
        const char item = *p;
        const auto length = static_cast<short>(lib_->isc_vax_integer(p + 1, 2));
        p += 3;
        // A length that is negative or runs past the buffer ends the parse; the clusters read
        // before it are kept.
        if (length < 0 || p + length > end)
            break;
        values[item].assign(p, static_cast<std::size_t>(length));
        p += length;
    }
    return values;
}

int TIBDatabase::readDialect()
{
    // A reply without the item means dialect 1.
    const std::string value = info({isc_info_db_sql_dialect})[isc_info_db_sql_dialect];
    if (value.empty() || value.size() > 4)
        return 1;
    return static_cast<int>(lib_->isc_vax_integer(value.data(), static_cast<short>(value.size())));
}

std::string TIBDatabase::ServerVersion()
{
    // A count of strings, then each with a length byte: the first is the server's.
    const std::string value = info({isc_info_firebird_version})[isc_info_firebird_version];
    if (value.size() < 2)
        return {};
    // For the bytes 1, 5, "Hello" this takes 5 characters from position 2. The unsigned cast keeps
    // lengths above 127 from turning negative, and substr stops at the end of a shorter value.
    return value.substr(2, static_cast<unsigned char>(value[1]));
}

std::string TIBDatabase::ODSVersion()
{
    auto values = info({isc_info_ods_version, isc_info_ods_minor_version});
    const auto number = [this](const std::string& v) {
        return v.empty() || v.size() > 4
                   ? std::string("?")
                   : std::to_string(lib_->isc_vax_integer(v.data(), static_cast<short>(v.size())));
    };
    // An item absent from the reply is an empty string here and prints as "?", so 13 without a
    // minor number gives "13.?".
    return number(values[isc_info_ods_version]) + "." + number(values[isc_info_ods_minor_version]);
}

void TIBDatabase::disconnect(bool reportFailures)
{
    // Transactions end first because the server refuses to detach while one is open. The copy
    // allows the list to change meanwhile.
    for (TIBTransaction* tr : std::vector(transactions_))
        if (tr->Active())
            tr->ForcedCommit();
    for (Bound* client : std::vector(clients_)) {
        if (reportFailures) {
            // A client that throws here stops the disconnect before the detach: the connection
            // stays open, though its active transactions have already been ended.
            client->connectionClosing();
        } else {
            try {
                client->connectionClosing();
            } catch (...) {
                // Program end: nothing may stop the detach.
            }
        }
    }
    ISC_STATUS_ARRAY status;
    lib_->isc_detach_database(status, handle_->get());
    if (!failed(status)) {
        // The cell is emptied but kept, and serves the next connect.
        handle_->released();
        dbSqlDialect_ = 1;
    } else if (reportFailures) {
        // The handle stays held: still connected, and the next disconnect tries again.
        raiseStatus(*lib_, status);
    } else {
        // Program end: the connection is let go of whatever the library says.
        handle_->abandon();
        dbSqlDialect_ = 1;
    }
}

void TIBDatabase::cancel(Cancel kind) noexcept
{
    if (!Connected())
        return;
    // A refusal means nothing was running or the connection is already gone:
    // nothing left to stop, so the status is not read.
    ISC_STATUS_ARRAY status;
    lib_->fb_cancel_operation(status, handle_->get(), kind == Cancel::Abort ? fb_cancel_abort : fb_cancel_raise);
}

void TIBDatabase::compileRequest(const std::string& blr)
{
    // The length is passed as a signed 16-bit number, so a longer request cannot be described to
    // the library.
    if (blr.size() > static_cast<std::size_t>(std::numeric_limits<short>::max()))
        throw EIBClientError("a request's BLR is limited to 32767 bytes");
    HandleCell request;
    ISC_STATUS_ARRAY status;
    // The request is compiled and released without being started: the call only finds out whether
    // the server accepts the BLR, and a refusal throws from check().
    lib_->isc_compile_request(status, handle_->get(), request.get(), static_cast<short>(blr.size()), blr.data());
    check(*lib_, status);
    ISC_STATUS_ARRAY released;
    lib_->isc_release_request(released, request.get());
    // A failed release is not reported, since the compilation itself succeeded; the cell is parked
    // because the library may still hold its address.
    if (failed(released))
        request.abandon();
    else
        request.released();
}

void TIBDatabase::attach(TIBTransaction* tr)
{
    add(transactions_, tr);
}

void TIBDatabase::detach(TIBTransaction* tr)
{
    remove(transactions_, tr);
    // Clearing the default along with the list entry keeps no pointer to a transaction that has
    // left.
    if (defaultTransaction_ == tr)
        defaultTransaction_ = nullptr;
}

void TIBDatabase::attach(Bound* client)
{
    add(clients_, client);
}

void TIBDatabase::detach(Bound* client)
{
    remove(clients_, client);
}

} // namespace ibx

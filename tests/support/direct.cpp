/*
 * Drives the client library through its C interface to create and attach databases, run statements
 * and handle transactions in limbo. An Attachment owns a database handle and a Transaction works
 * through a pointer to one, so the attachment must outlive its transactions. Errors come back in a
 * status array that ibx::check turns into exceptions, while cleanup in destructors ignores them. A
 * transaction that is prepared but never finished stays in limbo, where its id can be listed and
 * reconnected.
 */
#include "direct.h"

#include "dataaccess/errors.h"
#include "status.h"

#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fixture::direct {

namespace {

// Entry points that only the fixture calls, bound from the same client library
// as the data-access layer's (the loader hands out the library already loaded).
struct FixtureCalls {
    // Taking the type with decltype gives the exact signature without linking against the
    // function.
    decltype(&::isc_dsql_execute_immediate) isc_dsql_execute_immediate;
    decltype(&::isc_prepare_transaction) isc_prepare_transaction;
    decltype(&::isc_reconnect_transaction) isc_reconnect_transaction;
    decltype(&::isc_portable_integer) isc_portable_integer;
};

template <typename F>
void bind(void* module, F& function, const char* name)
{
    function = reinterpret_cast<F>(::dlsym(module, name));
    if (!function)
        throw std::runtime_error(std::string("the client library has no ") + name);
}

const FixtureCalls& calls()
{
    // Bound once, on first use; if binding throws, the next call tries again. The module is never
    // closed, so the pointers stay valid until the process ends.
    static const FixtureCalls bound = [] {
        void* module = ::dlopen(ibx::ClientLibrary::acquire()->file().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            throw std::runtime_error(std::string("cannot load the client library: ") + ::dlerror());
        FixtureCalls c{};
        bind(module, c.isc_dsql_execute_immediate, "isc_dsql_execute_immediate");
        bind(module, c.isc_prepare_transaction, "isc_prepare_transaction");
        bind(module, c.isc_reconnect_transaction, "isc_reconnect_transaction");
        bind(module, c.isc_portable_integer, "isc_portable_integer");
        return c;
    }();
    return bound;
}

// Writes the item code, one length byte and the value, so a value may have at most 255 bytes.
// "SYSDBA" becomes its code, 6 and the six letters.
void appendItem(std::string& buffer, char item, const std::string& value)
{
    buffer += item;
    buffer += static_cast<char>(value.size());
    buffer += value;
}

// Owns an XSQLDA and a statement handle for one query.
class Statement {
public:
    // The library is held by reference and must outlive the statement.
    Statement(const Library& lib, isc_db_handle* db) : lib_(lib)
    {
        ISC_STATUS_ARRAY status;
        lib_->isc_dsql_alloc_statement2(status, db, &handle_);
        ibx::check(*lib_, status);
    }
    // A copy would free the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement()
    {
        if (handle_) {
            ISC_STATUS_ARRAY status;
            lib_->isc_dsql_free_statement(status, &handle_, DSQL_drop);
        }
    }
    isc_stmt_handle* handle() { return &handle_; }

private:
    const Library& lib_;
    isc_stmt_handle handle_ = 0;
};

} // namespace

Attachment::Attachment(Library lib) : lib_(std::move(lib)) {}

Attachment Attachment::create(Library lib, const std::string& path, int dialect)
{
    // Quotes in the path are doubled, so it's.fdb becomes it''s.fdb and does not end the SQL
    // string early.
    std::string quoted;
    for (char c : path) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    const std::string sql = "CREATE DATABASE '" + quoted + "' USER 'SYSDBA' PAGE_SIZE 8192";
    Attachment a(std::move(lib));
    // CREATE DATABASE runs outside any transaction and fills in the attachment's handle. If it
    // fails, the handle stays 0 and nothing is detached.
    isc_tr_handle noTransaction = 0;
    ISC_STATUS_ARRAY status;
    calls().isc_dsql_execute_immediate(status, &a.handle_, &noTransaction, 0, sql.c_str(),
                                       static_cast<unsigned short>(dialect), nullptr);
    ibx::check(*a.lib_, status);
    return a;
}

Attachment Attachment::attach(Library lib, const std::string& name, const std::string& user,
                              const std::string& password)
{
    // The parameter block is a version byte followed by items; for user SYSDBA without a password
    // it is 1 + 2 + 6 = 9 bytes.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    appendItem(dpb, isc_dpb_user_name, user);
    if (!password.empty())
        appendItem(dpb, isc_dpb_password, password);
    Attachment a(std::move(lib));
    ISC_STATUS_ARRAY status;
    a.lib_->isc_attach_database(status, 0, name.c_str(), &a.handle_, static_cast<short>(dpb.size()),
                                dpb.data());
    ibx::check(*a.lib_, status);
    return a;
}

Attachment::Attachment(Attachment&& other) noexcept
    : lib_(std::move(other.lib_)), handle_(std::exchange(other.handle_, 0))
{
}

Attachment& Attachment::operator=(Attachment&& other) noexcept
{
    if (this != &other) {
        // The old attachment must be detached before lib_ is replaced, because the detach goes
        // through it.
        release();
        lib_ = std::move(other.lib_);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

Attachment::~Attachment()
{
    release();
}

void Attachment::release() noexcept
{
    if (handle_) {
        ISC_STATUS_ARRAY status;
        lib_->isc_detach_database(status, &handle_);
        handle_ = 0;
    }
}

// Unlike release(), this reports a failure. The handle is cleared only after the check, so after
// an error the destructor tries once more.
void Attachment::detach()
{
    ISC_STATUS_ARRAY status;
    lib_->isc_detach_database(status, &handle_);
    ibx::check(*lib_, status);
    handle_ = 0;
}

std::vector<std::int64_t> Attachment::limboTransactions()
{
    const char items[] = {isc_info_limbo, isc_info_end};
    std::vector<char> reply(64 * 1024);
    ISC_STATUS_ARRAY status;
    lib_->isc_database_info(status, &handle_, sizeof items, items, static_cast<short>(reply.size() - 1),
                            reply.data());
    ibx::check(*lib_, status);
    // Each id is one item: its code, a two-byte length, the value.
    std::vector<std::int64_t> ids;
    std::size_t at = 0;
    // Three bytes must remain for the code and the length. An id of four bytes moves the position
    // on by 3 + 4 = 7.
    while (at + 3 <= reply.size() && reply[at] == isc_info_limbo) {
        const auto* p = reinterpret_cast<const ISC_UCHAR*>(reply.data() + at + 1);
        const auto length = static_cast<std::size_t>(calls().isc_portable_integer(p, 2));
        ids.push_back(calls().isc_portable_integer(p + 2, static_cast<short>(length)));
        at += 3 + length;
    }
    // Anything but the end marker, such as a truncated reply, raises an error so that no partial
    // list is returned.
    if (at >= reply.size() || reply[at] != isc_info_end)
        throw std::runtime_error("unexpected reply to the limbo transaction query");
    return ids;
}

Transaction::Transaction(Attachment& db, bool ignoreLimbo) : lib_(db.lib()), db_(db.handle())
{
    std::string tpb{static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write),
                    static_cast<char>(isc_tpb_concurrency), static_cast<char>(isc_tpb_wait)};
    // Without this option, reading a record version left by a limbo transaction is an error.
    if (ignoreLimbo)
        tpb += static_cast<char>(isc_tpb_ignore_limbo);
    // The layout of the client library's transaction existence block.
    struct Teb {
        isc_db_handle* database;
        int tpbLength;
        const char* tpb;
    } teb{db_, static_cast<int>(tpb.size()), tpb.data()};
    ISC_STATUS_ARRAY status;
    // The block only points at tpb, which lives until the constructor returns and so outlasts this
    // call.
    lib_->isc_start_multiple(status, &handle_, 1, &teb);
    ibx::check(*lib_, status);
}

Transaction::Transaction(Attachment& db, std::int64_t limboId) : lib_(db.lib()), db_(db.handle())
{
    // The id travels least significant byte first.
    char bytes[4];
    // Id 300 gives the bytes 44, 1, 0, 0. Four bytes carry only ids that fit in 32 bits.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((limboId >> (8 * i)) & 0xff);
    ISC_STATUS_ARRAY status;
    calls().isc_reconnect_transaction(status, db_, &handle_, sizeof bytes, bytes);
    ibx::check(*lib_, status);
}

Transaction::Transaction(Transaction&& other) noexcept
    : lib_(std::move(other.lib_)), db_(other.db_), handle_(std::exchange(other.handle_, 0))
{
}

Transaction::~Transaction()
{
    // Work that was not committed is rolled back; commit() and a move leave 0 here, so nothing is
    // done twice.
    if (handle_) {
        ISC_STATUS_ARRAY status;
        lib_->isc_rollback_transaction(status, &handle_);
    }
}

void Transaction::execute(const std::string& sql, int dialect)
{
    ISC_STATUS_ARRAY status;
    calls().isc_dsql_execute_immediate(status, db_, &handle_, 0, sql.c_str(),
                                       static_cast<unsigned short>(dialect), nullptr);
    ibx::check(*lib_, status);
}

std::optional<std::int64_t> Transaction::queryInteger(const std::string& sql, int dialect)
{
    Statement stmt(lib_, db_);
    // XSQLDA ends in a variable number of column entries, so it is laid over a byte buffer with
    // room for one. A query with two columns sets sqld to 2 and is refused below.
    std::vector<char> sqldaBytes(XSQLDA_LENGTH(1));
    auto* sqlda = reinterpret_cast<XSQLDA*>(sqldaBytes.data());
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = 1;
    ISC_STATUS_ARRAY status;
    lib_->isc_dsql_prepare(status, &handle_, stmt.handle(), 0, sql.c_str(), static_cast<unsigned short>(dialect),
                           sqlda);
    ibx::check(*lib_, status);
    if (sqlda->sqld != 1)
        throw std::runtime_error("expected one column from: " + sql);

    // Read every integer kind as a 64-bit one; the nullable bit makes NULL visible
    // even where the column is described as NOT NULL.
    XSQLVAR& var = sqlda->sqlvar[0];
    // The low bit of the type only says whether the column is nullable: 497 becomes 496, SQL_LONG.
    const int type = var.sqltype & ~1;
    if (type != SQL_SHORT && type != SQL_LONG && type != SQL_INT64)
        throw std::runtime_error("not an integer column: " + sql);
    std::int64_t value = 0;
    ISC_SHORT indicator = 0;
    var.sqltype = SQL_INT64 | 1;
    var.sqllen = sizeof value;
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    var.sqlind = &indicator;

    lib_->isc_dsql_execute2(status, &handle_, stmt.handle(), 1, nullptr, nullptr);
    ibx::check(*lib_, status);
    // The end of the cursor is told by the return value 100 and is not an error, so it is tested
    // apart from the status.
    const ISC_STATUS fetched = lib_->isc_dsql_fetch(status, stmt.handle(), 1, sqlda);
    if (fetched == 100)
        throw std::runtime_error("no row from: " + sql);
    ibx::check(*lib_, status);
    // For NULL only the indicator is negative; value would still read 0.
    if (indicator < 0)
        return std::nullopt;
    return value;
}

// The first phase of a two-phase commit. The handle stays set, so commit() can still follow.
void Transaction::prepare()
{
    ISC_STATUS_ARRAY status;
    calls().isc_prepare_transaction(status, &handle_);
    ibx::check(*lib_, status);
}

void Transaction::commit()
{
    ISC_STATUS_ARRAY status;
    lib_->isc_commit_transaction(status, &handle_);
    ibx::check(*lib_, status);
    // Reached only on success; after a failed commit the destructor still rolls back.
    handle_ = 0;
}

} // namespace fixture::direct

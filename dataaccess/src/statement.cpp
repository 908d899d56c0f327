/*
 * Drives one server-side statement through the client library's DSQL calls. The constructor
 * allocates the handle, prepare compiles the text and sizes the output buffers, and execute and
 * fetch then fill those buffers and copy them into the caller's row. The statement type read
 * during prepare decides whether execute opens a cursor or runs to completion. closeCursor ends a
 * cursor but keeps the prepared statement, whereas the destructor drops the handle altogether.
 */
#include "statement.h"

#include "status.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ibx {

namespace {

// Room for the usual result at the first describe; a wider one is described again.
constexpr short kInitialColumns = 32;

// The API takes 16-bit lengths; 0 tells it to read up to the terminating NUL.
unsigned short textLength(const std::string& text)
{
    // A text of 70000 bytes does not fit the 16-bit length and is passed as 0, which relies on
    // c_str() ending in NUL.
    return text.size() <= std::numeric_limits<unsigned short>::max()
               ? static_cast<unsigned short>(text.size())
               : 0;
}

} // namespace

TIBSQL::Statement::Statement(const ClientLibrary& lib, isc_db_handle* database)
    : lib_(&lib), output_(kInitialColumns)
{
    ISC_STATUS_ARRAY status;
    lib_->isc_dsql_alloc_statement2(status, database, handle_.get());
    if (failed(status)) {
        // The destructor will not run after this throw, so the cell is given up before the error
        // is raised.
        handle_.abandon();
        raiseStatus(*lib_, status);
    }
}

TIBSQL::Statement::~Statement()
{
    if (handle_.empty())
        return;
    ISC_STATUS_ARRAY status;
    // DSQL_drop releases the statement itself, unlike the DSQL_close in closeCursor. The status
    // only selects how the cell is given up, as a destructor must not throw.
    lib_->isc_dsql_free_statement(status, handle_.get(), DSQL_drop);
    if (failed(status))
        handle_.abandon();
    else
        handle_.released();
}

TIBSQL::Statement::Statement(Statement&& other) noexcept
    : lib_(other.lib_), handle_(std::move(other.handle_)), type_(other.type_),
      output_(std::move(other.output_)), columns_(std::move(other.columns_))
{
}

void TIBSQL::Statement::prepare(isc_tr_handle* transaction, const std::string& text, int dialect)
{
    ISC_STATUS_ARRAY status;
    lib_->isc_dsql_prepare(status, transaction, handle_.get(), textLength(text), text.c_str(),
                           static_cast<unsigned short>(dialect), nullptr);
    check(*lib_, status);
    type_ = readType();

    // Room for one entry is enough, because the describe call reports the full number of
    // parameters whatever the capacity.
    Sqlda input(1);
    lib_->isc_dsql_describe_bind(status, handle_.get(), SQLDA_VERSION1, input.get());
    check(*lib_, status);
    if (input.described() > 0)
        throw EIBClientError(msg::ParametersUnsupported);

    lib_->isc_dsql_describe(status, handle_.get(), SQLDA_VERSION1, output_.get());
    check(*lib_, status);
    // With 40 columns the first describe fills 32 entries and reports 40, so an area for 40
    // replaces it and is described afresh.
    if (output_.described() > output_.capacity()) {
        output_ = Sqlda(output_.described());
        lib_->isc_dsql_describe(status, handle_.get(), SQLDA_VERSION1, output_.get());
        check(*lib_, status);
    }
    // Buffers are bound only after the last describe, because their sizes and types come from it.
    output_.bindBuffers();
    columns_ = output_.columns();
}

int TIBSQL::Statement::readType()
{
    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    ISC_STATUS_ARRAY status;
    lib_->isc_dsql_sql_info(status, handle_.get(), sizeof items, items, sizeof reply, reply);
    check(*lib_, status);
    // An unexpected reply gives type 0, which isSelect treats as not a select.
    if (reply[0] != isc_info_sql_stmt_type)
        return 0;
    // The reply is the item, a two-byte length and the value, low byte first: 4 0 followed by 1 0
    // 0 0 is a length of 4 and the type 1, a plain select.
    const short length = static_cast<short>(lib_->isc_vax_integer(reply + 1, 2));
    if (length <= 0 || length > 4)
        return 0;
    return static_cast<int>(lib_->isc_vax_integer(reply + 3, length));
}

std::string TIBSQL::Statement::info(char item)
{
    // The size grows through 1024, 4096, 16384 and 32767, the cap being the largest value the
    // call's short length can hold. If even that is too small, the result is an empty string.
    const char items[] = {item};
    // A reply that does not fit comes back cut short and marked isc_info_truncated.
    for (short size = 1024;; size = static_cast<short>(std::min(size * 4, 32767))) {
        std::string reply(static_cast<std::size_t>(size), '\0');
        ISC_STATUS_ARRAY status;
        lib_->isc_dsql_sql_info(status, handle_.get(), sizeof items, items, size, reply.data());
        check(*lib_, status);
        if (reply[0] == item) {
            const auto length = static_cast<std::size_t>(lib_->isc_vax_integer(reply.data() + 1, 2));
            // The first 3 bytes are the item and the length; the count is limited to what the
            // buffer really holds.
            return reply.substr(3, std::min(length, reply.size() - 3));
        }
        if (reply[0] != isc_info_truncated || size == 32767)
            return {};
    }
}

std::string TIBSQL::Statement::plan()
{
    std::string text = info(isc_info_sql_get_plan);
    // The engine starts the text with a line break.
    text.erase(0, text.find_first_not_of("\r\n"));
    return text;
}

bool TIBSQL::Statement::isSelect() const
{
    // A select for update also delivers its rows through a cursor, so both types count.
    return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

void TIBSQL::Statement::execute(isc_tr_handle* transaction, const std::string& cursorName, Row& row)
{
    ISC_STATUS_ARRAY status;
    if (isSelect()) {
        // No output area is passed, since a select's rows arrive later through fetch.
        lib_->isc_dsql_execute2(status, transaction, handle_.get(), SQLDA_VERSION1, nullptr, nullptr);
        check(*lib_, status);
        lib_->isc_dsql_set_cursor_name(status, handle_.get(), cursorName.c_str(), 0);
        if (failed(status)) {
            // The cursor is already open at this point and would stay so after the throw.
            // closeCursor uses a status array of its own, so the error to be raised is kept.
            closeCursor();
            raiseStatus(*lib_, status);
        }
        return;
    }
    // The output area is passed only if prepare found columns; otherwise the row is left
    // untouched.
    const bool returnsValues = !columns_.empty();
    lib_->isc_dsql_execute2(status, transaction, handle_.get(), SQLDA_VERSION1, nullptr,
                            returnsValues ? output_.get() : nullptr);
    check(*lib_, status);
    if (returnsValues)
        output_.readRow(row);
}

bool TIBSQL::Statement::fetch(Row& row)
{
    constexpr ISC_STATUS kNoMoreRows = 100;
    ISC_STATUS_ARRAY status;
    // A return of 100 marks the end of the data and is not an error, so it is handled before the
    // status check.
    if (lib_->isc_dsql_fetch(status, handle_.get(), SQLDA_VERSION1, output_.get()) == kNoMoreRows)
        return false;
    check(*lib_, status);
    output_.readRow(row);
    return true;
}

void TIBSQL::Statement::closeCursor() noexcept
{
    ISC_STATUS_ARRAY status;
    // DSQL_close ends only the cursor; the statement can be executed again without another
    // prepare.
    lib_->isc_dsql_free_statement(status, handle_.get(), DSQL_close);
}

} // namespace ibx

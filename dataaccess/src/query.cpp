/*
 * Runs a statement and keeps its rows in a cache, so that a caller can move back over a
 * forward-only cursor. Open fetches the first row, and Next, Last and Locate draw further ones
 * through fetchOne when the cache runs out. fetchedAll_ says that the cursor has no more to give,
 * eof_ that the position has passed the last row. Changing the SQL, database or transaction closes
 * the query first.
 */
#include "dataaccess/ibx.h"

#include "dataaccess/text.h"

namespace ibx {

namespace {

// Stands for the values of a result without rows.
const std::optional<std::string> kNoValue;

} // namespace

TIBQuery::TIBQuery(std::string name) : name_(std::move(name))
{
    // Rows are fetched by the query itself, one at a time into its cache.
    sql_statement_.setFetchesFirstRowOnExecute(false);
}

TIBQuery::~TIBQuery()
{
    Close();
}

void TIBQuery::setDatabase(TIBDatabase* db)
{
    if (db == database_)
        return;
    // The cursor and handle belong to the old database, so they are released before the change.
    Close();
    bindDatabase(db);
    sql_statement_.setDatabase(db);
}

void TIBQuery::setTransaction(TIBTransaction* tr)
{
    if (tr == transaction_)
        return;
    Close();
    bindTransaction(tr);
    sql_statement_.setTransaction(tr);
}

void TIBQuery::setSQL(std::vector<std::string> lines)
{
    Close();
    sql_ = lines;
    sql_statement_.setSQL(std::move(lines));
}

void TIBQuery::Open()
{
    if (active_)
        return;
    if (!database_)
        throw EIBClientError(msg::DatabaseNotAssigned);
    if (!transaction_)
        throw EIBClientError(msg::TransactionNotAssigned);
    // Opening a query connects and starts its transaction where needed.
    if (!database_->Connected())
        database_->Open();
    if (!transaction_->Active())
        transaction_->StartTransaction();
    // On failure the query is closed again, but a connection or transaction that was started above
    // stays open.
    try {
        sql_statement_.ExecQuery();
        active_ = true;
        fetchOne();
        eof_ = rows_.empty();
    } catch (...) {
        Close();
        throw;
    }
}

void TIBQuery::Close() noexcept
{
    // The swap gives the memory back, which clear() need not do.
    std::vector<Row>().swap(rows_);
    sql_statement_.Close();
    sql_statement_.FreeHandle();
    current_ = 0;
    active_ = false;
    eof_ = false;
    fetchedAll_ = false;
}

bool TIBQuery::fetchOne()
{
    if (fetchedAll_)
        return false;
    try {
        sql_statement_.Next();
    } catch (...) {
        // What was fetched stays; the cursor is gone.
        fetchedAll_ = true;
        throw;
    }
    if (sql_statement_.Eof()) {
        fetchedAll_ = true;
        // The cursor is no longer needed, yet the query stays active: the cached rows and the
        // column descriptions are still read.
        sql_statement_.Close();
        return false;
    }
    rows_.push_back(sql_statement_.current_);
    return true;
}

void TIBQuery::requireActive() const
{
    if (!active_)
        throw EIBClientError(name_.empty() ? std::string(msg::DatasetClosed)
                                           : name_ + ": " + msg::DatasetClosed);
}

void TIBQuery::First()
{
    requireActive();
    current_ = 0;
    eof_ = rows_.empty();
}

void TIBQuery::Last()
{
    requireActive();
    while (fetchOne()) {
    }
    // The position is the last row although eof_ is set, so FieldByName still reads that row.
    current_ = rows_.empty() ? 0 : rows_.size() - 1;
    eof_ = true;
}

void TIBQuery::Next()
{
    requireActive();
    if (eof_)
        return;
    // The cache is used up before anything is fetched. At the end current_ stays on the last row.
    if (current_ + 1 < rows_.size() || fetchOne())
        ++current_;
    else
        eof_ = true;
}

bool TIBQuery::Eof() const
{
    return active_ ? eof_ : true;
}

// Counts the rows fetched so far: right after Open a result of ten rows gives 1, and after Last it
// gives 10.
int TIBQuery::RecordCount() const
{
    return active_ ? static_cast<int>(rows_.size()) : 0;
}

bool TIBQuery::Locate(const std::string& field, const std::string& value)
{
    requireActive();
    const int column = sql_statement_.columnIndex(field);
    const Column& description = sql_statement_.columns_[static_cast<std::size_t>(column)];
    // Searches from the first row, whatever the current position, and fetches as it goes. Without
    // a match the position stays where it was. Null cells never match, even when the value sought
    // is empty.
    for (std::size_t i = 0; i < rows_.size() || fetchOne(); ++i) {
        const std::optional<std::string>& cell = rows_[i][static_cast<std::size_t>(column)];
        if (cell && FieldValue(&description, &cell).asString() == value) {
            current_ = i;
            eof_ = false;
            return true;
        }
    }
    return false;
}

FieldValue TIBQuery::FieldByName(const std::string& name) const
{
    requireActive();
    const int column = sql_statement_.columnIndex(name);
    const Column* description = &sql_statement_.columns_[static_cast<std::size_t>(column)];
    // FieldValue holds a pointer to its data, so this must be an object that outlives the call.
    if (rows_.empty())
        return FieldValue(description, &kNoValue);
    return FieldValue(description, &rows_[current_][static_cast<std::size_t>(column)]);
}

void TIBQuery::connectionClosing()
{
    Close();
}

void TIBQuery::transactionEnding()
{
    Close();
}

void TIBQuery::databaseDestroyed() noexcept
{
    Close();
    // From here on Open throws DatabaseNotAssigned until another database is set.
    database_ = nullptr;
}

void TIBQuery::transactionDestroyed() noexcept
{
    Close();
    transaction_ = nullptr;
}

} // namespace ibx

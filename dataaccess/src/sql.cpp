/*
 * Carries one SQL text from its lines to a prepared statement, an execution and a walk over its
 * rows. ExecQuery prepares on demand, Next replaces the current row in current_, and Fields reads
 * from that row together with columns_. Close ends the cursor but keeps the statement prepared,
 * while FreeHandle drops the statement with its columns and row. Changes to the text or dialect
 * therefore free the handle, and where both are needed Close comes first, because it needs the
 * statement to close the cursor.
 */
#include "dataaccess/ibx.h"

#include "statement.h"
#include "dataaccess/sql_tokens.h"
#include "dataaccess/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace ibx {

namespace {

// True when the text holds a parameter marker (":" or "?") outside quoted
// strings and comments.
bool hasParameterMarker(const std::string& sql)
{
    // Working on tokens keeps ':x' in quotes from matching, while a bare :x yields the symbol ":"
    // and does. Any colon outside quotes and comments counts, including one before a variable in a
    // procedural block.
    const auto tokens = nullcheck::sqltext::tokens(sql);
    return std::any_of(tokens.begin(), tokens.end(), [](const nullcheck::sqltext::Token& t) {
        return t.kind == nullcheck::sqltext::TokenKind::Symbol && (t.text == ":" || t.text == "?");
    });
}

// Unique among live statements, hence on any one attachment.
std::string cursorNameFor(const void* statement)
{
    // An object at address 0x7F10 gets the name C7F10; a 64-bit address gives at most 17
    // characters, well within the buffer.
    char name[32];
    const auto address = reinterpret_cast<std::uintptr_t>(statement);
    std::snprintf(name, sizeof name, "C%jX", static_cast<std::uintmax_t>(address));
    return name;
}

} // namespace

TIBSQL::TIBSQL() = default;

TIBSQL::~TIBSQL()
{
    Close();
    FreeHandle();
}

void TIBSQL::setDatabase(TIBDatabase* db)
{
    if (db == database_)
        return;
    Close();
    FreeHandle();
    bindDatabase(db);
}

void TIBSQL::setTransaction(TIBTransaction* tr)
{
    if (tr == transaction_)
        return;
    // Only the cursor depends on the transaction, so the statement stays prepared for use under
    // the next one.
    Close();
    bindTransaction(tr);
}

void TIBSQL::setSQL(std::vector<std::string> lines)
{
    FreeHandle();
    sql_ = std::move(lines);
}

void TIBSQL::setDialect(int dialect)
{
    if (dialect == dialect_)
        return;
    FreeHandle();
    dialect_ = dialect;
}

void TIBSQL::clearSQL()
{
    FreeHandle();
    sql_.clear();
}

void TIBSQL::addSQL(const std::string& line)
{
    FreeHandle();
    sql_.push_back(line);
}

std::string TIBSQL::text() const
{
    std::string joined;
    for (const std::string& line : sql_) {
        joined += line;
        // Each line, the last included, gets a line break, so a "--" comment ends with its own
        // line and does not swallow the next.
        joined += "\r\n";
    }
    return joined;
}

void TIBSQL::setPrepareObserver(std::function<void(const std::string&)> observer)
{
    observer_ = std::move(observer);
}

bool TIBSQL::Prepared() const
{
    return statement_ != nullptr;
}

// Checks the database before the transaction, and each pointer before it is used; the first
// condition that fails decides the message.
void TIBSQL::requireReady() const
{
    if (!database_)
        throw EIBClientError(msg::DatabaseNotAssigned);
    if (!database_->Connected())
        throw EIBClientError(msg::DatabaseClosed);
    if (!transaction_)
        throw EIBClientError(msg::TransactionNotAssigned);
    if (!transaction_->Active())
        throw EIBClientError(msg::NotInTransaction);
}

void TIBSQL::Prepare()
{
    if (open_)
        throw EIBClientError(msg::SQLOpen);
    requireReady();
    if (Prepared())
        return;
    const std::string sql = text();
    if (refusesParameterMarkers() && hasParameterMarker(sql))
        throw EIBClientError(msg::ParametersUnsupported);
    // Destroying a statement that failed to prepare frees it on the server.
    auto statement = std::make_unique<Statement>(database_->library(), database_->handle().get());
    // The observer sees the text before the server does, so it also hears of statements the server
    // then rejects.
    if (observer_)
        observer_(sql);
    // A dialect of 0 means none was set here, and the database's own dialect applies.
    statement->prepare(transaction_->handle().get(), sql, dialect_ ? dialect_ : database_->SQLDialect());
    columns_ = statement->columns();
    current_.assign(columns_.size(), std::nullopt);
    // Stored last: if a step above throws, statement_ stays null and Prepared() keeps returning
    // false.
    statement_ = std::move(statement);
}

std::string TIBSQL::Plan()
{
    // An already prepared statement can be asked for its plan even while its cursor is open, since
    // Prepare and its open check are skipped.
    if (!Prepared())
        Prepare();
    return statement_->plan();
}

void TIBSQL::ExecQuery()
{
    if (open_)
        throw EIBClientError(msg::SQLOpen);
    requireReady();
    if (!Prepared())
        Prepare();
    statement_->execute(transaction_->handle().get(), cursorNameFor(this), current_);
    // Other statements have no cursor: values they return are already in current_, and open_ stays
    // false, so Next would raise SQLClosed.
    if (!statement_->isSelect())
        return;
    open_ = true;
    eof_ = false;
    recordCount_ = 0;
    if (fetchesFirstRowOnExecute())
        Next();
}

void TIBSQL::Next()
{
    // Calling Next again after the last row does nothing, and recordCount_ keeps the number of
    // rows fetched.
    if (eof_)
        return;
    if (!open_ || !statement_)
        throw EIBClientError(msg::SQLClosed);
    try {
        if (!statement_->fetch(current_)) {
            eof_ = true;
            return;
        }
    } catch (...) {
        // A failed fetch ends the query, so a later ExecQuery is not refused as still open.
        Close();
        throw;
    }
    ++recordCount_;
}

void TIBSQL::Close() noexcept
{
    if (open_ && statement_)
        statement_->closeCursor();
    open_ = false;
    eof_ = false;
    recordCount_ = 0;
}

void TIBSQL::FreeHandle() noexcept
{
    // The open flag stays: only Close clears it.
    statement_.reset();
    columns_.clear();
    current_.clear();
}

FieldValue TIBSQL::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EIBClientError(text::fill(msg::FieldIndexOutOfRange, std::to_string(index)));
    return FieldValue(&columns_[index], &current_[index]);
}

int TIBSQL::columnIndex(const std::string& name) const
{
    // When several columns share a name, the first one wins.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (text::equalsIgnoringCase(columns_[i].name, name))
            return static_cast<int>(i);
    throw EIBClientError(text::fill(msg::FieldNotFound, name));
}

FieldValue TIBSQL::FieldByName(const std::string& name) const
{
    return Fields(columnIndex(name));
}

void TIBSQL::connectionClosing()
{
    Close();
    FreeHandle();
}

void TIBSQL::transactionEnding()
{
    // The statement belongs to the attachment, not to the transaction, so it stays prepared.
    Close();
}

void TIBSQL::databaseDestroyed() noexcept
{
    Close();
    FreeHandle();
    // From here on requireReady reports a missing database instead of following a dead pointer.
    database_ = nullptr;
}

void TIBSQL::transactionDestroyed() noexcept
{
    Close();
    transaction_ = nullptr;
}

} // namespace ibx

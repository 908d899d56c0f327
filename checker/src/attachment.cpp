#include "attachment.h"

#include "checker/sql.h"

#include "dataaccess/reading.h"
#include "dataaccess/text.h"

#include <exception>
#include <vector>

#include <ibase.h>

namespace nullcheck::checker {

Attachment::Attachment(const Credentials& credentials, std::chrono::seconds connectTimeout)
    : login_(credentials), connectTimeout_(connectTimeout)
{
}

Attachment::~Attachment()
{
    close();
}

void Attachment::open(const std::string& database)
{
    database_.setDatabaseName(database);
    // Read-only: nothing sent can change the database. A snapshot, as a backup
    // takes one: the statements of a split table see the same rows (and full
    // scans ran faster and steadier than under read committed).
    wireConnection(database_, transaction_, {"read", "concurrency", "nowait"});
    if (connectTimeout_.count() > 0) {
        std::vector<std::string> params = database_.Params();
        params.push_back("connect_timeout=" + std::to_string(connectTimeout_.count()));
        database_.setParams(std::move(params));
    }
    database_.setPrompt(&login_);
    try {
        connect();
        transaction_.StartTransaction();
    } catch (...) {
        close();
        throw;
    }
    statement_.setDatabase(&database_);
    statement_.setTransaction(&transaction_);
    // No parameters anywhere; a "?" inside a delimited name is part of the name.
    statement_.setRefusesParameterMarkers(false);
    std::lock_guard lock(cancelMutex_);
    cancellable_ = true;
}

void Attachment::connect()
{
    // Database triggers run at the connect and in every transaction, and may
    // write (a log of connections): the owner and SYSDBA may turn them off for
    // this attachment; for anyone else the engine refuses, and they run.
    const std::vector<std::string> params = database_.Params();
    std::vector<std::string> withoutTriggers = params;
    withoutTriggers.push_back("no_db_triggers=1");
    database_.setParams(std::move(withoutTriggers));
    try {
        database_.Open();
        return;
    } catch (const ibx::EIBError& e) {
        if (e.ibErrorCode() != isc_adm_task_denied)
            throw;
    }
    database_.setParams(params);
    database_.Open();
}

void Attachment::close() noexcept
{
    {
        std::lock_guard lock(cancelMutex_);
        cancellable_ = false;
    }
    statement_.Close();
    try {
        if (transaction_.Active())
            transaction_.Commit();
    } catch (const std::exception&) {
        // Read-only: nothing to keep; detaching ends it anyway.
    }
    try {
        database_.Close();
    } catch (const std::exception&) {
        // The process is about to let go of it either way.
    }
}

void Attachment::cancel(ibx::TIBDatabase::Cancel kind) noexcept
{
    std::lock_guard lock(cancelMutex_);
    if (cancellable_)
        database_.cancel(kind);
}

Attachment::Busy::Busy(Attachment& attachment) : attachment_(attachment)
{
    attachment_.busySince_ = Clock::now().time_since_epoch().count();
}

Attachment::Busy::~Busy()
{
    attachment_.busySince_ = 0;
}

Clock::duration Attachment::busyFor(Clock::time_point now) const
{
    const Clock::rep since = busySince_;
    return since == 0 ? Clock::duration::zero() : now - Clock::time_point(Clock::duration(since));
}

void Attachment::timeOut() noexcept
{
    timedOut_ = true;
    cancel(ibx::TIBDatabase::Cancel::Abort);
}

void setText(ibx::TIBSQL& Q, const std::string& text)
{
    Q.setSQL({text});
    Q.setDialect(Q.Database()->DBSQLDialect() < 3 && holdsDelimitedName(text) ? 3 : 0);
}

void execute(ibx::TIBSQL& Q, const std::string& text)
{
    Q.Close();
    setText(Q, text);
    Q.ExecQuery();
}

KeyValue keyValue(const ibx::FieldValue& field, bool dbKey)
{
    if (field.isNull())
        return {};
    if (dbKey)
        return {ibx::text::hex(field.raw()), false};
    const short type = field.column().type;
    const bool text = type == SQL_TEXT || type == SQL_VARYING;
    // BINARY and VARBINARY (character set OCTETS, 1): bytes, padded with zeros, as a binary literal.
    if (text && field.column().subType == 1)
        return {"X'" + ibx::text::hex(field.raw()) + "'", false};
    if (text) {
        std::string text = field.asString();
        // CHAR keys come blank-padded; comparisons ignore trailing blanks.
        if (type == SQL_TEXT)
            text.erase(text.find_last_not_of(' ') + 1);
        return {text, true};
    }
    return {field.asString(), false};
}

void eachRow(ibx::TIBSQL& Q, const std::string& text, const std::function<void()>& onRow)
{
    execute(Q, text);
    while (!Q.Eof()) {
        onRow();
        Q.Next();
    }
    Q.Close();
}

} // namespace nullcheck::checker

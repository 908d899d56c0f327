#include "checker.h"

#include "connection.h"
#include "plan.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace nullcheck::cli {

namespace {

KeyValue keyValue(const ibx::FieldValue& field, bool dbKey)
{
    if (field.isNull())
        return {};
    if (dbKey)
        return {ibx::text::hex(field.raw()), false};
    const short type = field.column().type;
    if (type == SQL_TEXT || type == SQL_VARYING) {
        std::string text = field.asString();
        // CHAR keys come blank-padded; comparisons ignore trailing blanks.
        if (type == SQL_TEXT)
            text.erase(text.find_last_not_of(' ') + 1);
        return {text, true};
    }
    return {field.asString(), false};
}

void run(ibx::TIBSQL& Q, const std::string& text)
{
    Q.Close();
    Q.setSQL({text});
    Q.ExecQuery();
}

std::string jobsText(int k, int jobs)
{
    return std::to_string(k + 1) + " of " + std::to_string(jobs);
}

} // namespace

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
    DB.setDatabaseName(database);
    // Read-only: nothing sent can change the database. A snapshot, as a backup
    // takes one: the statements of a split table see the same rows (and full
    // scans ran faster and steadier than under read committed).
    wireConnection(DB, TR, {"read", "concurrency", "nowait"});
    if (connectTimeout_.count() > 0) {
        std::vector<std::string> params = DB.Params();
        params.push_back("connect_timeout=" + std::to_string(connectTimeout_.count()));
        DB.setParams(std::move(params));
    }
    DB.setPrompt(&login_);
    try {
        DB.Open();
        TR.StartTransaction();
    } catch (...) {
        close();
        throw;
    }
    Q.setDatabase(&DB);
    Q.setTransaction(&TR);
    // No parameters anywhere; a "?" inside a delimited name is part of the name.
    Q.ParamCheck = false;
    std::lock_guard lock(cancelMutex_);
    cancellable_ = true;
}

void Attachment::close() noexcept
{
    {
        std::lock_guard lock(cancelMutex_);
        cancellable_ = false;
    }
    Q.Close();
    try {
        if (TR.Active())
            TR.Commit();
    } catch (const std::exception&) {
        // Read-only: nothing to keep; detaching ends it anyway.
    }
    try {
        DB.Close();
    } catch (const std::exception&) {
        // The process is about to let go of it either way.
    }
}

void Attachment::cancel(ibx::TIBDatabase::Cancel kind) noexcept
{
    std::lock_guard lock(cancelMutex_);
    if (cancellable_)
        DB.cancel(kind);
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

namespace {

// Counts the columns of `byIndex` through their indexes; returns those that the
// optimizer would answer by reading the table, for the scan.
std::vector<std::size_t> countThroughIndexes(ibx::TIBSQL& Q, const Sql& sql, const Table& table,
                                             const std::vector<std::size_t>& byIndex, TableResult& result)
{
    std::vector<std::size_t> refused;
    for (const std::size_t i : byIndex) {
        Q.Close();
        Q.setSQL({sql.nullCount(table.name, table.columns[i].name)});
        // The optimizer has the last word.
        if (!readsThroughIndex(Q.Plan())) {
            refused.push_back(i);
            continue;
        }
        Q.ExecQuery();
        result.columns[i].nulls = Q.Fields(0).asInt64();
        result.columns[i].method = CountMethod::Index;
        Q.Close();
    }
    return refused;
}

// Counts the columns of `scanned` (in table order) by scanning; the scan reads the row count too.
void countByScan(ibx::TIBSQL& Q, const Sql& sql, const Table& table, const std::vector<std::size_t>& scanned,
                 TableResult& result)
{
    std::vector<std::string> names;
    for (const std::size_t i : scanned)
        names.push_back(table.columns[i].name);
    if (names.empty())
        return;
    for (const auto& statement : sql.counts(table.name, names)) {
        run(Q, statement.text);
        const std::int64_t rows = Q.Fields(0).asInt64();
        result.rows = rows;
        for (std::size_t k = 0; k < statement.columns.size(); ++k) {
            const std::int64_t nonNull = Q.Fields(static_cast<int>(k + 1)).asInt64();
            result.columns[scanned[statement.columns[k]]].nulls = rows - nonNull;
        }
        Q.Close();
    }
}

// The keys of up to rowsLimit offending rows of each offending column.
void readKeys(ibx::TIBSQL& Q, const Sql& sql, const Table& table, long long rowsLimit, TableResult& result)
{
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        ColumnResult& column = result.columns[i];
        if (!column.nulls || *column.nulls == 0)
            continue;
        run(Q, sql.keys(table.name, table.columns[i].name, table.keyColumns, rowsLimit));
        while (!Q.Eof()) {
            Key key;
            for (int f = 0; f < Q.FieldCount(); ++f)
                key.push_back(keyValue(Q.Fields(f), table.keyColumns.empty()));
            column.keys.push_back(std::move(key));
            Q.Next();
        }
        Q.Close();
    }
}

} // namespace

TableResult checkTable(Attachment& attachment, const Sql& sql, const Table& table, ScanMode mode,
                       long long rowsLimit)
{
    ibx::TIBSQL& Q = attachment.Q;
    const Attachment::Busy busy(attachment);
    TableResult result;
    result.columns.resize(table.columns.size());
    const TablePlan plan = planTable(table, mode);

    std::vector<std::size_t> scanned = plan.byScan;
    for (const std::size_t i : countThroughIndexes(Q, sql, table, plan.byIndex, result))
        scanned.push_back(i);
    std::sort(scanned.begin(), scanned.end());
    // Where every column went through an index, the row count is not worth a scan.
    countByScan(Q, sql, table, scanned, result);

    if (result.rows == 0 && !table.unseenExternalFile.empty())
        throw std::runtime_error("no rows in its external file " + table.unseenExternalFile +
                                 ": a missing file reads as empty (the engine creates it, empty)");
    if (rowsLimit > 0)
        readKeys(Q, sql, table, rowsLimit, result);
    result.status = TableStatus::Checked;
    return result;
}

TableResult notChecked(const Table& table)
{
    TableResult result;
    result.columns.resize(table.columns.size());
    return result;
}

Results::Results(const std::vector<Table>& tables)
{
    for (const Table& table : tables)
        results_.push_back(notChecked(table));
}

void Results::set(std::size_t table, TableResult result)
{
    std::lock_guard lock(mutex_);
    results_[table] = std::move(result);
}

std::vector<TableResult> Results::snapshot() const
{
    std::lock_guard lock(mutex_);
    return results_;
}

void Warnings::add(std::string message)
{
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::vector<std::string> Warnings::all() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

std::string timeoutMessage(std::chrono::seconds limit)
{
    return "no answer from the server within " + std::to_string(limit.count()) +
           " s (--statement-timeout): the connection was closed";
}

namespace {

// The waiting thread's side of supervise(): polls, relays, and counts the jobs that end.
class Supervisor {
public:
    explicit Supervisor(const Watch& watch) : watch_(watch) {}

    void ended()
    {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }

    // Until `jobs` jobs have ended.
    void wait(int jobs)
    {
        std::unique_lock lock(mutex_);
        while (ended_ < jobs) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            relay(Clock::now());
            lock.lock();
        }
    }

    std::stop_source stop;

private:
    void relay(Clock::time_point now)
    {
        if (!stop.stop_requested() && watch_.interruptRequested()) {
            stop.request_stop();
            interruptedAt_ = now;
            cancelAll(ibx::TIBDatabase::Cancel::Raise);
        } else if (stop.stop_requested() && !cut_ && now - interruptedAt_ >= kCancelGrace) {
            // The server did not act on the polite cancel: it may not be answering at all.
            cut_ = true;
            cancelAll(ibx::TIBDatabase::Cancel::Abort);
        } else if (cut_ && now - interruptedAt_ >= 2 * kCancelGrace && watch_.abandon) {
            watch_.abandon();
        }
        if (watch_.statementTimeout.count() == 0)
            return;
        for (Attachment* a : watch_.attachments) {
            if (!a->timedOut() && a->busyFor(now) > watch_.statementTimeout)
                a->timeOut();
        }
    }

    void cancelAll(ibx::TIBDatabase::Cancel kind)
    {
        for (Attachment* a : watch_.attachments)
            a->cancel(kind);
    }

    const Watch& watch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
    Clock::time_point interruptedAt_;
    bool cut_ = false;
};

} // namespace

bool supervise(int jobs, const std::function<void(int, std::stop_token)>& job, const Watch& watch,
               Warnings& warnings)
{
    Supervisor supervisor(watch);
    const auto guarded = [&](int k) {
        try {
            job(k, supervisor.stop.get_token());
        } catch (const std::exception& e) {
            warnings.add("worker " + jobsText(k, jobs) + " stopped, the others go on: " + e.what());
        } catch (...) {
            warnings.add("worker " + jobsText(k, jobs) + " stopped, the others go on");
        }
        supervisor.ended();
    };
    // Declared after everything the jobs use, so that it is joined first.
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(jobs));
    for (int k = 0; k < jobs; ++k) {
        try {
            threads.emplace_back(guarded, k);
        } catch (const std::system_error& e) {
            const std::string message = "cannot start worker " + jobsText(k, jobs) + ": " + e.what();
            if (k == 0)
                throw std::runtime_error(message);
            warnings.add(message + "; the others go on");
            break;
        }
    }
    try {
        supervisor.wait(static_cast<int>(threads.size()));
    } catch (...) {
        // The threads are joined on the way out: let them end after their table.
        supervisor.stop.request_stop();
        throw;
    }
    return supervisor.stop.stop_requested();
}

namespace {

// What the workers of one run share.
struct Crew {
    const RunSettings& settings;
    std::chrono::seconds statementTimeout;
    const Sql sql;
    const std::vector<Table>& tables;
    const std::vector<std::size_t>& order;
    Progress& progress;
    Results& results;
    std::atomic<std::size_t> next{0};
};

TableResult checkOne(Crew& crew, Attachment& attachment, const Table& table, const std::stop_token& stop)
{
    try {
        crew.progress.started(table);
        if (!table.skipReason.empty()) {
            TableResult skipped = notChecked(table);
            skipped.status = TableStatus::Skipped;
            return skipped;
        }
        if (!table.problem.empty())
            throw std::runtime_error(table.problem);
        return checkTable(attachment, crew.sql, table, crew.settings.scan, crew.settings.rowsLimit);
    } catch (const std::exception& e) {
        attachment.Q.Close();
        TableResult result = notChecked(table);
        // A cancelled statement is an unchecked table, not a failed one.
        if (!stop.stop_requested()) {
            result.status = TableStatus::Failed;
            result.error = attachment.timedOut() ? timeoutMessage(crew.statementTimeout) : e.what();
        }
        return result;
    }
}

// One worker: the next table in the order until none is left, the run stops,
// or the attachment's connection has been cut.
void work(Crew& crew, Attachment& attachment, const std::stop_token& stop)
{
    while (!stop.stop_requested() && !attachment.timedOut()) {
        const std::size_t n = crew.next++;
        if (n >= crew.order.size())
            return;
        const std::size_t i = crew.order[n];
        crew.results.set(i, checkOne(crew, attachment, crew.tables[i], stop));
    }
}

// The tables that no attachment was left to read, in a run that was not interrupted.
void failUnreached(const std::vector<Table>& tables, Results& results)
{
    const std::vector<TableResult> now = results.snapshot();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (now[i].status != TableStatus::NotChecked)
            continue;
        TableResult failed = notChecked(tables[i]);
        failed.status = TableStatus::Failed;
        failed.error = "not checked: no attachment was left to read it";
        results.set(i, std::move(failed));
    }
}

} // namespace

bool checkTables(const RunSettings& settings, const Credentials& credentials, Attachment& first,
                 const std::vector<Table>& tables, const std::vector<std::size_t>& order, Progress& progress,
                 Results& results, Watch watch, Warnings& warnings)
{
    const int jobs = std::max(1, std::min<int>(settings.jobs, static_cast<int>(order.size())));
    Crew crew{settings, watch.statementTimeout, Sql(first.DB.DBSQLDialect()), tables, order, progress, results};

    std::vector<std::unique_ptr<Attachment>> extra;
    watch.attachments = {&first};
    for (int k = 1; k < jobs; ++k) {
        extra.push_back(std::make_unique<Attachment>(credentials, settings.connectTimeout));
        watch.attachments.push_back(extra.back().get());
    }
    const auto job = [&](int k, std::stop_token stop) {
        Attachment& attachment = *watch.attachments[static_cast<std::size_t>(k)];
        if (k > 0) {
            try {
                attachment.open(settings.database);
            } catch (const std::exception& e) {
                warnings.add("attachment " + jobsText(k, jobs) + " failed, the others go on: " + e.what());
                return;
            }
        }
        work(crew, attachment, stop);
        if (k > 0)
            attachment.close();
    };
    const bool interrupted = supervise(jobs, job, watch, warnings);
    if (!interrupted)
        failUnreached(tables, results);
    return interrupted;
}

} // namespace nullcheck::cli

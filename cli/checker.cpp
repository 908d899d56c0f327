#include "checker.h"

#include "plan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace nullcheck::cli {

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

KeyValue keyValue(const ibx::FieldValue& field, bool dbKey)
{
    if (field.isNull())
        return {};
    if (dbKey)
        return {hex(field.raw()), false};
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

} // namespace

Attachment::Attachment(const Credentials& credentials) : login_(credentials) {}

Attachment::~Attachment()
{
    close();
}

void Attachment::open(const std::string& database)
{
    DB.setDatabaseName(database);
    // Reading only: leave other transactions' garbage to its owners.
    DB.setParams({"no_garbage_collect=1"});
    DB.setLoginPrompt(true);
    DB.setPrompt(&login_);
    DB.setDefaultTransaction(&TR);
    TR.setDefaultDatabase(&DB);
    // Read-only: nothing sent can change the database. A snapshot, as a backup
    // takes one: the statements of a split table see the same rows (and full
    // scans ran faster and steadier than under read committed).
    TR.setParams({"read", "concurrency", "nowait"});
    DB.Open();
    TR.StartTransaction();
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

void Attachment::cancel() noexcept
{
    std::lock_guard lock(cancelMutex_);
    if (!cancellable_ || !DB.Connected())
        return;
    const ibx::ClientLibrary& lib = DB.library();
    ISC_STATUS_ARRAY status{};
    lib.fb_cancel_operation(status, DB.handle(), fb_cancel_raise);
    try {
        ibx::check(lib, status);
    } catch (const ibx::EDatabaseError&) {
        // Nothing was running: the worker stops at its next stop test anyway.
    }
}

TableResult checkTable(Attachment& attachment, const Sql& sql, const Table& table, ScanMode mode,
                       long long rowsLimit)
{
    ibx::TIBSQL& Q = attachment.Q;
    TableResult result;
    result.columns.resize(table.columns.size());
    const TablePlan plan = planTable(table, mode);

    std::vector<std::size_t> scanned = plan.byScan;
    for (const std::size_t i : plan.byIndex) {
        Q.Close();
        Q.setSQL({sql.nullCount(table.name, table.columns[i].name)});
        // The optimizer has the last word: a count that it would answer by
        // reading the table joins the scan instead.
        if (!readsThroughIndex(Q.Plan())) {
            scanned.push_back(i);
            continue;
        }
        Q.ExecQuery();
        result.columns[i].nulls = Q.Fields(0).asInt64();
        result.columns[i].method = CountMethod::Index;
        Q.Close();
    }
    std::sort(scanned.begin(), scanned.end());

    // Where every column went through an index, the row count is not worth a scan.
    std::vector<std::string> names;
    for (const std::size_t i : scanned)
        names.push_back(table.columns[i].name);
    if (!names.empty()) {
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

    if (rowsLimit > 0) {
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
    result.status = TableStatus::Checked;
    return result;
}

std::vector<TableResult> checkTables(const RunSettings& settings, const Credentials& credentials,
                                     Attachment& first, const std::vector<Table>& tables,
                                     const std::vector<std::size_t>& order, Progress& progress,
                                     const std::function<bool()>& interruptRequested, bool& interrupted,
                                     std::vector<std::string>& warnings)
{
    std::vector<TableResult> results(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i)
        results[i].columns.resize(tables[i].columns.size());

    const Sql sql(first.DB.DBSQLDialect());
    const int jobs = std::max(1, std::min<int>(settings.jobs, static_cast<int>(order.size())));

    std::vector<std::unique_ptr<Attachment>> extra;
    for (int k = 1; k < jobs; ++k)
        extra.push_back(std::make_unique<Attachment>(credentials));
    std::vector<Attachment*> attachments{&first};
    for (auto& a : extra)
        attachments.push_back(a.get());

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable doneChanged;
    int done = 0;

    const auto work = [&](int k) {
        Attachment& attachment = *attachments[static_cast<std::size_t>(k)];
        try {
            if (k > 0)
                attachment.open(settings.database);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            warnings.push_back("attachment " + std::to_string(k + 1) + " of " + std::to_string(jobs) +
                               " failed, the others go on: " + e.what());
        }
        if (attachment.DB.Connected()) {
            while (!stop) {
                const std::size_t n = next++;
                if (n >= order.size())
                    break;
                const Table& table = tables[order[n]];
                TableResult& result = results[order[n]];
                progress.started(table);
                if (!table.problem.empty()) {
                    result.status = TableStatus::Failed;
                    result.error = table.problem;
                } else {
                    try {
                        result = checkTable(attachment, sql, table, settings.scan, settings.rowsLimit);
                    } catch (const std::exception& e) {
                        attachment.Q.Close();
                        result = {};
                        result.columns.resize(table.columns.size());
                        // A cancelled statement is an unchecked table, not a failed one.
                        if (!stop) {
                            result.status = TableStatus::Failed;
                            result.error = e.what();
                        }
                    }
                }
            }
        }
        if (k > 0)
            attachment.close();
        std::lock_guard lock(mutex);
        ++done;
        doneChanged.notify_all();
    };

    std::vector<std::thread> threads;
    for (int k = 0; k < jobs; ++k)
        threads.emplace_back(work, k);

    {
        std::unique_lock lock(mutex);
        while (done < jobs) {
            doneChanged.wait_for(lock, std::chrono::milliseconds(50));
            if (!stop && interruptRequested()) {
                stop = true;
                lock.unlock();
                for (Attachment* a : attachments)
                    a->cancel();
                lock.lock();
            }
        }
    }
    for (auto& t : threads)
        t.join();

    // Tables that no worker reached stay NotChecked.
    interrupted = stop;
    return results;
}

} // namespace nullcheck::cli

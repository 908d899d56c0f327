// Counting NULLs: one attachment per worker thread, one scan per table.
#pragma once

#include "model.h"
#include "sql.h"

#include "ibx.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace nullcheck::cli {

using Clock = std::chrono::steady_clock;

struct Credentials {
    std::string user;
    std::string password;
};

// Answers every login with the same credentials.
class FixedLogin : public ibx::LoginPrompt {
public:
    explicit FixedLogin(const Credentials& credentials) : credentials_(credentials) {}
    std::optional<Answer> ask(const std::string&, const std::string&, const std::string&, bool) override
    {
        return Answer{credentials_.user, credentials_.password};
    }

private:
    const Credentials& credentials_;
};

// A read-only attachment with its transaction and work statement.
class Attachment {
public:
    // A zero timeout leaves the connect to the client library's own limit.
    Attachment(const Credentials& credentials, std::chrono::seconds connectTimeout = {});
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // Attaches and starts the transaction; a failure at either step leaves it closed.
    void open(const std::string& database);
    // Ends the transaction and detaches; failures are ignored.
    void close() noexcept;
    // Makes the statement running on this attachment fail at once; callable
    // from any thread, does nothing while not open.
    void cancel(ibx::TIBDatabase::Cancel kind) noexcept;

    // Marks the time from which this attachment waits on the server, for the
    // statement timeout; the wait ends with the object.
    class Busy {
    public:
        explicit Busy(Attachment& attachment);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Attachment& attachment_;
    };
    // How long the current wait has lasted; zero while none.
    Clock::duration busyFor(Clock::time_point now) const;
    // Cuts the connection under an overdue statement: the attachment is done.
    void timeOut() noexcept;
    bool timedOut() const { return timedOut_; }

    ibx::TIBDatabase DB;
    ibx::TIBTransaction TR;
    ibx::TIBSQL Q;

private:
    FixedLogin login_;
    std::chrono::seconds connectTimeout_;
    std::mutex cancelMutex_;
    bool cancellable_ = false;
    std::atomic<Clock::rep> busySince_{0}; // 0: not waiting
    std::atomic<bool> timedOut_{false};
};

// Each column's NULL count, the row count where a scan read the table and, when
// rowsLimit > 0, the keys of up to rowsLimit offending rows per column. Throws
// database errors.
TableResult checkTable(Attachment& attachment, const Sql& sql, const Table& table, ScanMode mode,
                       long long rowsLimit);

// A table's result before any worker has reached it.
TableResult notChecked(const Table& table);

// The results as the workers finish them, readable from any thread at any time.
class Results {
public:
    explicit Results(const std::vector<Table>& tables);
    void set(std::size_t table, TableResult result);
    std::vector<TableResult> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<TableResult> results_;
};

// Messages for standard error, added from any thread.
class Warnings {
public:
    void add(std::string message);
    std::vector<std::string> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Told when a table's check starts, from the worker threads.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void started(const Table& table) = 0;
};

// How long an interrupt's polite cancel may take before the connections are cut.
inline constexpr std::chrono::seconds kCancelGrace{2};

// What the waiting thread watches over.
struct Watch {
    std::vector<Attachment*> attachments;
    std::chrono::seconds statementTimeout{0}; // 0: none
    // Polled a few times a second by the waiting thread; true asks the run to stop.
    std::function<bool()> interruptRequested;
    // Called, if set, when jobs still run kCancelGrace after an interrupt cut
    // the connections (stuck in a connect, which nothing cancels); it ends
    // the process. Unset: the wait goes on.
    std::function<void()> abandon;
};

// Runs job(k, stop) for every k < jobs, each on a thread of its own, and waits
// in the calling thread, relaying to the attachments: once an interrupt is
// requested, stop is set and every running statement cancelled, politely and
// after kCancelGrace by cutting the connection; a wait longer than the
// statement timeout has its connection cut. A job that throws, or a thread
// that cannot start, goes to warnings and the others go on; when no thread
// starts at all, this throws. Returns whether the run was interrupted.
bool supervise(int jobs, const std::function<void(int, std::stop_token)>& job, const Watch& watch,
               Warnings& warnings);

// The failure of a wait cut by the statement timeout.
std::string timeoutMessage(std::chrono::seconds limit);

struct RunSettings {
    std::string database;
    int jobs = 1;
    long long rowsLimit = 0;
    std::chrono::seconds connectTimeout{0};
    ScanMode scan = ScanMode::Auto;
};

// Checks `tables` in `order` on up to settings.jobs attachments, the first of
// which is `first` (already open), into `results`, supervised as `watch` says
// (its attachments are this run's). The later attachments open
// in their workers; one that fails goes to `warnings` and leaves its tables to
// the others. Returns whether the run was interrupted: no table is started
// after, and the tables being read stay unchecked. Without an interrupt, a
// table that no attachment was left to read fails.
bool checkTables(const RunSettings& settings, const Credentials& credentials, Attachment& first,
                 const std::vector<Table>& tables, const std::vector<std::size_t>& order, Progress& progress,
                 Results& results, Watch watch, Warnings& warnings);

} // namespace nullcheck::cli

// The run: worker threads, one attachment each, taking tables from one list,
// watched over by the calling thread for interrupts and the statement timeout.
#pragma once

#include "attachment.h"
#include "checker/model.h"
#include "checker/progress.h"
#include "checker/sql.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace nullcheck::checker {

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
    std::string restoredBy{}; // the major version whose restore the findings are about ("5.0"); empty: the engine's own
};

// How much a unit of work reads, for the order of work: pages, then rows,
// then columns, each weighted by what the unit does with them.
struct WorkSize {
    std::int64_t pages = 0;
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    auto operator<=>(const WorkSize&) const = default;
    // One unit's work and another's, done one after the other: the reads add up, the columns do not.
    void add(const WorkSize& more)
    {
        pages += more.pages;
        rows += more.rows;
        columns = std::max(columns, more.columns);
    }
};

// One unit of work: a table's scan, a key's sort, a foreign key's join.
class Unit {
public:
    virtual ~Unit() = default;
    virtual WorkSize size() const = 0;
    // The table it reads, for the progress line.
    virtual const std::string& table() const = 0;
    // Does the work and records its outcome; throws what went wrong.
    virtual void run(Attachment& attachment, const Sql& sql, const RunSettings& settings) = 0;
    // After run: whether the rest of its work waits for the units still
    // queued, and it goes to the end of the queue to be run again.
    virtual bool comesBack() const { return false; }
    // Records why it could not be done: a failure of its table, constraint or object.
    virtual void fail(const std::string& why) = 0;
};

using Units = std::vector<std::unique_ptr<Unit>>;

// Runs `units`, largest first (one that comes back, again after the others
// queued), on up to settings.jobs attachments, the first of
// which is `first` (already open), supervised as `watch` says (its attachments
// are this run's). The later attachments, added to `later` and left open for
// the caller to close (closeAll), open in their workers; one that fails goes to
// `warnings` and leaves its units to the others. A unit that throws
// fails (with the timeout's message when the statement timeout cut it).
// Returns whether the run was interrupted: no unit is started after, and the
// units being run stay undone and unfailed. Without an interrupt, a unit that
// no attachment was left to run fails.
bool runUnits(const RunSettings& settings, const Credentials& credentials, Attachment& first, const Units& units,
              Progress& progress, Watch watch, Warnings& warnings, std::vector<std::unique_ptr<Attachment>>& later);

// Closes the attachments, each on a thread of its own, and waits until all
// are closed, `limit` has passed or `stop` (polled) says so. False when some
// is still closing: its thread stays in the client library, and the caller
// must end the process (std::_Exit) without destroying the attachments.
bool closeAll(const std::vector<Attachment*>& attachments, std::chrono::seconds limit,
              const std::function<bool()>& stop);

} // namespace nullcheck::checker

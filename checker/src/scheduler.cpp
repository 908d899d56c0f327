/*
 * Spreads units of work over worker threads while the calling thread keeps watch. runUnits sets up
 * the shared Crew and the attachments, then gives supervise a job that loops through work and
 * runOne, taking indexes from the Queue. Meanwhile the calling thread sits in Supervisor::wait,
 * where relay turns an interrupt or an overlong statement into calls on the attachments. The
 * per-unit flags are read once supervise has joined the threads. closeAll is for afterwards, when
 * no worker uses an attachment any more.
 */
#include "scheduler.h"

#include "table_scan.h"
#include "checker/sql.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace nullcheck::checker {

namespace {

std::string jobsText(int k, int jobs)
{
    return std::to_string(k + 1) + " of " + std::to_string(jobs);
}

} // namespace

Results::Results(const std::vector<Table>& tables)
{
    // One entry per table, in the same order, so that a table's index is also its result's, and an
    // early snapshot shows the tables not reached yet as not checked.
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
            // Unlocked while relaying, so that a worker can report its end while the attachments
            // are being cancelled or cut.
            lock.unlock();
            relay(Clock::now());
            lock.lock();
        }
    }

    std::stop_source stop;

private:
    void relay(Clock::time_point now)
    {
        // One stage at most per round, timed from the interrupt: with a grace of 2 s the cancel
        // goes out at once, the cut from 2 s on and abandon from 4 s on. cut_ keeps the cut from
        // being repeated; abandon, if it returns, is called again while jobs still run.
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
    // Holds a meaningful time once relay has requested the stop; like cut_, it is touched by the
    // waiting thread alone and needs no lock.
    Clock::time_point interruptedAt_;
    bool cut_ = false;
};

} // namespace

bool supervise(int jobs, const std::function<void(int, std::stop_token)>& job, const Watch& watch,
               Warnings& warnings)
{
    Supervisor supervisor(watch);
    // An exception leaving a thread's function would end the process, so both handlers turn it
    // into a warning. ended() follows either way: a missed call would keep wait() from returning.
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
            // guarded takes no stop token from the jthread: the jobs watch supervisor.stop, so
            // joining the threads does not by itself ask them to stop.
            threads.emplace_back(guarded, k);
        } catch (const std::system_error& e) {
            const std::string message = "cannot start worker " + jobsText(k, jobs) + ": " + e.what();
            // With k == 0 there is nobody to do the work. At k = 2 of 4 jobs, workers 1 and 2
            // carry on and the fourth is not tried.
            if (k == 0)
                throw std::runtime_error(message);
            warnings.add(message + "; the others go on");
            break;
        }
    }
    try {
        // Counts the threads that started, not `jobs`: after a failed start that number would
        // never be reached.
        supervisor.wait(static_cast<int>(threads.size()));
    } catch (...) {
        // The threads are joined on the way out: let them end after their table.
        supervisor.stop.request_stop();
        throw;
    }
    return supervisor.stop.stop_requested();
}

namespace {

// The units in the order they are taken, shared by the workers: largest
// first, then those that came back.
class Queue {
public:
    explicit Queue(std::vector<std::size_t> order) : order_(std::move(order)) {}
    std::optional<std::size_t> next()
    {
        std::lock_guard lock(mutex_);
        // Final for the worker that gets it, even if a unit still running comes back later: the
        // worker that puts it back asks again and can take it itself.
        if (taken_ >= order_.size())
            return std::nullopt;
        return order_[taken_++];
    }
    void again(std::size_t unit)
    {
        std::lock_guard lock(mutex_);
        order_.push_back(unit);
    }

private:
    std::mutex mutex_;
    std::vector<std::size_t> order_;
    std::size_t taken_ = 0;
};

// What the workers of one run share.
struct Crew {
    const RunSettings& settings;
    std::chrono::seconds statementTimeout;
    const Sql sql;
    const Units& units;
    Progress& progress;
    // char and not bool: a vector<bool> packs its elements into shared bytes, and workers writing
    // different slots would race.
    std::vector<char> done;     // per unit: run or failed; each slot written by one worker
    std::vector<char> cameBack; // per unit: queued again; each slot written by one worker
    Queue queue;
};

void runOne(Crew& crew, Attachment& attachment, std::size_t i, const std::stop_token& stop)
{
    Unit& unit = *crew.units[i];
    try {
        // A unit that came back has been announced already.
        if (!crew.cameBack[i])
            crew.progress.started(unit.table());
        unit.run(attachment, crew.sql, crew.settings);
        if (unit.comesBack()) {
            // Set before the unit is queued, so that whichever worker takes it next sees the flag
            // through the queue's mutex. done stays 0 until the unit is finished.
            crew.cameBack[i] = 1;
            crew.queue.again(i);
            return;
        }
        crew.done[i] = 1;
    } catch (const std::exception& e) {
        attachment.statement().Close();
        // A cancelled statement leaves its unit undone, not failed.
        if (!stop.stop_requested()) {
            unit.fail(attachment.timedOut() ? timeoutMessage(crew.statementTimeout) : e.what());
            crew.done[i] = 1;
        }
    }
}

// One worker: the next unit in the order until none is left, the run stops,
// or the attachment's connection has been cut.
void work(Crew& crew, Attachment& attachment, const std::stop_token& stop)
{
    while (!stop.stop_requested() && !attachment.timedOut()) {
        const std::optional<std::size_t> unit = crew.queue.next();
        if (!unit)
            return;
        runOne(crew, attachment, *unit, stop);
    }
}

// Largest first; units of one size keep their order.
std::vector<std::size_t> unitOrder(const Units& units)
{
    std::vector<std::size_t> order(units.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Pages decide, then rows, then columns: units of 10, 5 and 10 pages, otherwise alike, give
    // the order 0, 2, 1.
    std::stable_sort(order.begin(), order.end(),
                     [&units](std::size_t a, std::size_t b) { return units[a]->size() > units[b]->size(); });
    return order;
}

} // namespace

bool runUnits(const RunSettings& settings, const Credentials& credentials, Attachment& first, const Units& units,
              Progress& progress, Watch watch, Warnings& warnings, std::vector<std::unique_ptr<Attachment>>& later)
{
    // No more workers than units, and at least one: 8 jobs for 3 units make 3; no units make 1,
    // which finds the queue empty.
    const int jobs = std::max(1, std::min<int>(settings.jobs, static_cast<int>(units.size())));
    Crew crew{settings,
              watch.statementTimeout,
              Sql(first.database().DBSQLDialect()),
              units,
              progress,
              std::vector<char>(units.size(), 0),
              std::vector<char>(units.size(), 0),
              Queue(unitOrder(units))};

    watch.attachments = {&first};
    // The list is complete before the threads start, as the supervisor walks it while they run.
    // `later` may grow without moving the attachments.
    for (int k = 1; k < jobs; ++k) {
        later.push_back(std::make_unique<Attachment>(credentials, settings.connectTimeout));
        watch.attachments.push_back(later.back().get());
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
    };
    const bool interrupted = supervise(jobs, job, watch, warnings);
    // The threads are joined by now, so done needs no lock. Units are left over when, for example,
    // the connections were all cut by timeouts.
    if (!interrupted) {
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (!crew.done[i])
                units[i]->fail("not checked: no attachment was left to read it");
        }
    }
    return interrupted;
}

bool closeAll(const std::vector<Attachment*>& attachments, std::chrono::seconds limit,
              const std::function<bool()>& stop)
{
    // Shared with the threads, which may outlive this call.
    struct Count {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t closed = 0;
    };
    const auto count = std::make_shared<Count>();
    for (Attachment* a : attachments) {
        try {
            // Detached, since a join would wait without limit for a close that hangs. The thread
            // shares Count but not the attachment, which must stay alive.
            std::thread([a, count] {
                a->close();
                std::lock_guard lock(count->mutex);
                ++count->closed;
                count->changed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return false; // the process's end closes it
        }
    }
    const auto end = Clock::now() + limit;
    std::unique_lock lock(count->mutex);
    // An empty list counts as closed at once, without asking stop.
    while (count->closed < attachments.size()) {
        if (Clock::now() >= end || stop())
            return false;
        count->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace nullcheck::checker

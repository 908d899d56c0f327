// The worker threads of a run, in this process and without a database: what
// happens when a job throws or a thread cannot start, and the order of units.
#include "scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace nullcheck::checker;

// Waits for stop, as a worker between tables would.
void idle(int, std::stop_token stop)
{
    while (!stop.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(CliSupervise, AJobThatThrowsIsAWarningAndTheOthersFinish)
{
    std::atomic<int> finished{0};
    const auto job = [&](int k, std::stop_token) {
        if (k == 1)
            throw std::runtime_error("progress failed");
        ++finished;
    };
    Warnings warnings;
    const Watch watch{{}, std::chrono::seconds(0), [] { return false; }, {}};
    EXPECT_FALSE(supervise(3, job, watch, warnings));
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(warnings.all(), std::vector<std::string>{"worker 2 of 3 stopped, the others go on: progress failed"});
}

TEST(CliSupervise, AnInterruptStopsEveryJob)
{
    int polls = 0;
    Warnings warnings;
    const Watch watch{{}, std::chrono::seconds(0), [&polls] { return ++polls > 3; }, {}};
    EXPECT_TRUE(supervise(4, idle, watch, warnings));
    EXPECT_TRUE(warnings.all().empty());
}

// The process's address space now, in bytes.
rlim_t addressSpace()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(CliSupervise, ThreadsThatCannotStartLeaveTheStartedOnesToEnd)
{
    // In a child process: the address space is capped so that thread stacks run out.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit cap{addressSpace() + (64 << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(3);
        int polls = 0;
        Warnings warnings;
        const Watch watch{{}, std::chrono::seconds(0), [&polls] { return ++polls > 3; }, {}};
        const bool interrupted = supervise(256, idle, watch, warnings);
        const auto all = warnings.all();
        const bool warned = all.size() == 1 && all[0].starts_with("cannot start worker ") &&
                            all[0].ends_with("; the others go on");
        _exit(interrupted && warned ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A unit that logs its runs and comes back after its first, if asked to.
class Logged : public Unit {
public:
    Logged(std::string name, std::int64_t rows, bool comesBack, std::vector<std::string>& log)
        : name_(std::move(name)), rows_(rows), comesBack_(comesBack), log_(log)
    {
    }
    WorkSize size() const override { return {0, rows_, 0}; }
    const std::string& table() const override { return name_; }
    void run(Attachment&, const Sql&, const RunSettings&) override
    {
        log_.push_back(name_);
        runs_ += 1;
    }
    bool comesBack() const override { return comesBack_ && runs_ == 1; }
    void fail(const std::string& why) override { log_.push_back(name_ + " failed: " + why); }

private:
    std::string name_;
    std::int64_t rows_;
    bool comesBack_;
    std::vector<std::string>& log_;
    int runs_ = 0;
};

struct Started : Progress {
    std::vector<std::string> tables;
    void started(const std::string& table) override { tables.push_back(table); }
};

// A unit that comes back runs again after every unit queued, and the
// progress counts it once.
TEST(CliRunUnits, AUnitThatComesBackRunsAgainAfterTheOthers)
{
    std::vector<std::string> log;
    Units units;
    units.push_back(std::make_unique<Logged>("B", 2, false, log));
    units.push_back(std::make_unique<Logged>("A", 3, true, log));
    units.push_back(std::make_unique<Logged>("C", 1, false, log));
    RunSettings settings;
    Attachment first(Credentials{});
    Started progress;
    Warnings warnings;
    std::vector<std::unique_ptr<Attachment>> later;
    EXPECT_FALSE(runUnits(settings, {}, first, units, progress, {{}, std::chrono::seconds(0), [] { return false; }, {}},
                          warnings, later));
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "A"}));
    EXPECT_EQ(progress.tables, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(warnings.all().empty());
}

} // namespace

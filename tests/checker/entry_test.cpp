// The engine's entry in process on a real database: what the report model
// holds, what the caller's hooks see, and the SELECTs the report prints.
#include "fixture.h"

#include "attachment.h"
#include "checker/run.h"
#include "checker/sql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace {

using namespace nullcheck::checker;

// Serves both the run under test and the separate attachment that recounts its results.
const Credentials kLocal{"SYSDBA", ""};

// The demo database with a CHECK that one of its rows breaks.
std::string demoWithCheck()
{
    fixture::Script script = fixture::demo();
    script.after.push_back("ALTER TABLE PRODUCT ADD CONSTRAINT PRODUCT_PRICE CHECK (PRICE > 5)");
    const std::string db = fixture::tempPath("entry");
    fixture::build(db, script);
    return db;
}

// Records what the run tells its caller. The hooks may be called from several workers at once, so
// the plain fields are written under the mutex, while finished_ is atomic.
class Recorder : public RunProgress {
public:
    void planned(const char* noun, std::size_t total) override
    {
        std::lock_guard lock(mutex_);
        noun_ = noun;
        total_ = total;
        plannedCalls_ += 1;
    }
    void started(const std::string& table) override
    {
        std::lock_guard lock(mutex_);
        started_.insert(table);
        ++startedCalls_;
    }
    void tick() override {}
    void finished() override { finished_ = true; }

    std::mutex mutex_;
    std::string noun_;
    std::size_t total_ = 0;
    int plannedCalls_ = 0;
    // Kept beside the set of names: a table started twice would raise this count but not the size
    // of the set.
    std::size_t startedCalls_ = 0;
    std::set<std::string> started_;
    std::atomic<bool> finished_{false};
};

Request demoRequest(const std::string& db, Recorder& progress)
{
    Request request;
    request.database = db;
    request.login = kLocal;
    request.checks = {Check::Nulls, Check::CheckConstraints};
    request.jobs = 2;
    request.rows = 10;
    // The request holds only a pointer, so the recorder must outlive the run.
    request.progress = &progress;
    return request;
}

// Every row that a carried SELECT lists.
std::int64_t rowsListed(Attachment& attachment, const std::string& select)
{
    ibx::TIBSQL& q = attachment.statement();
    // Expects a non-empty SELECT that ends in a semicolon, which is cut off; the caller passes
    // over empty ones.
    execute(q, select.substr(0, select.size() - 1)); // without its ";"
    std::int64_t n = 0;
    for (; !q.Eof(); q.Next())
        ++n;
    q.Close();
    return n;
}

TEST(Entry, ARunGivesTheVerdictTheExitCodeAndTheSelectsThatListEveryOffendingRow)
{
    const std::string db = demoWithCheck();
    Recorder progress;
    CheckRun run(demoRequest(db, progress));
    run.execute();
    // A copy, which lets the checks below go on after the run has been closed.
    const Report report = run.report();
    ASSERT_TRUE(run.close(kCloseLimit, [] { return false; }));

    ASSERT_TRUE(report.catalogueRead);
    // The streamed message is evaluated only if the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(report.allProblems().empty()) << report.allProblems().front().message;
    EXPECT_EQ(report.verdict(), Verdict::Fails); // the NULLs stop a restore
    EXPECT_EQ(report.exitCode(), 1);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].name, "PRODUCT_PRICE");
    EXPECT_EQ(report.findings[0].count, 1);

    // An attachment of its own runs the SELECTs, independent of the run that produced them.
    Attachment check(kLocal);
    check.open(db);
    int offending = 0;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        for (const ColumnResult& column : report.results[i].columns) {
            // A column whose count is unknown or zero must not carry a SELECT.
            if (!column.nulls || *column.nulls == 0) {
                EXPECT_TRUE(column.select.empty());
                continue;
            }
            ++offending;
            // The count and the SELECT are produced separately; equal numbers show that the SELECT
            // misses no offending row and adds none.
            EXPECT_EQ(rowsListed(check, column.select), *column.nulls) << column.select;
        }
    }
    // Keeps the loop from passing without having compared anything.
    EXPECT_GT(offending, 1);

    // One scan per table, the CHECK's within its table's.
    EXPECT_EQ(progress.plannedCalls_, 1);
    EXPECT_EQ(progress.noun_, "table");
    // Together these two lines show that no table was started twice: calls, planned total and
    // distinct names must all equal the number of tables.
    EXPECT_EQ(progress.startedCalls_, progress.total_);
    EXPECT_EQ(progress.started_.size(), report.tables.size());
    EXPECT_TRUE(progress.finished_);
}

// A caller's stop, without a signal: what was read is reported, marked with the caller's code.
TEST(Entry, AStopAfterThePlanLeavesEveryTableUncheckedAndTheCallersExitCode)
{
    const std::string db = demoWithCheck();
    Recorder progress;
    Request request = demoRequest(db, progress);
    // Returns 0, meaning go on, until the plan has been announced, then 143. It takes the
    // recorder's mutex because planned() writes the counter under it.
    request.interrupted = [&progress] {
        std::lock_guard lock(progress.mutex_);
        return progress.plannedCalls_ > 0 ? 143 : 0;
    };
    CheckRun run(std::move(request));
    // Before execute() the report exists but says that the catalogue is unread.
    EXPECT_FALSE(run.report().catalogueRead);
    run.execute();
    const Report report = run.report();
    ASSERT_TRUE(run.close(kCloseLimit, [] { return false; }));

    EXPECT_TRUE(report.catalogueRead);
    ASSERT_FALSE(report.tables.empty());
    for (const TableResult& r : report.results)
        EXPECT_EQ(r.status, TableStatus::NotChecked);
    EXPECT_TRUE(report.interrupted);
    // The value returned by the hook becomes the exit code unchanged.
    EXPECT_EQ(report.exitCode(), 143);
    EXPECT_EQ(report.verdict(), Verdict::Unknown);
    // The stop takes effect before the first table, not merely between two tables.
    EXPECT_EQ(progress.startedCalls_, 0u);
}

} // namespace

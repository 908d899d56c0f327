// The trial of a 3.0 database's metadata in Firebird 4.0 and 5.0, against each
// target's own restore of 3.0's full backup.

#include "fixture.h"
#include "json_report.h"
#include "process.h"

#include "target_trial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nullcheck::checker;
namespace fs = std::filesystem;

const Credentials kLocal{"SYSDBA", ""};

struct Target {
    std::string release;
    std::string root;
    std::set<std::string> refused; // what this version takes for its own, as measured
};

const Target kTargets[] = {
    {"4.0", NULLCHECK_ENGINE_ROOT_40, {"RDB$PUBLICATIONS", "RDB$TIME_ZONES"}},
    {"5.0", NULLCHECK_ENGINE_ROOT_50, {"RDB$PUBLICATIONS", "RDB$TIME_ZONES", "RDB$KEYWORDS"}},
};

// A private temporary folder for the scratch, empty again after each trial.
class ScopedTmp {
public:
    explicit ScopedTmp(const std::string& stem) : path_(fixture::tempPath(stem))
    {
        fs::create_directories(path_);
        const char* old = std::getenv("TMPDIR");
        if (old)
            old_ = old;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~ScopedTmp()
    {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    bool empty() const { return fs::is_empty(path_); }

private:
    std::string path_;
    std::optional<std::string> old_;
};

TargetTrialOutcome trial(const std::string& db, const Target& target, const std::stop_token& stop = {},
                         std::optional<std::chrono::milliseconds> timeout = {})
{
    TargetTrialRequest request{db, kLocal, target.root, NULLCHECK_CLI};
    request.timeout = timeout;
    return trialInTarget(request, stop);
}

// The oracle: 3.0's full backup, restored by the target's own engine (its
// service manager, reached by gbak over the target's client library).
clitest::Result targetRestore(const std::string& db, const Target& target)
{
    const std::string backup = db + ".fbk";
    const clitest::Result b = clitest::runProgram("/usr/bin/gbak", {"-b", "-g", db, backup});
    EXPECT_EQ(b.code, 0) << b.out << b.err;
    const std::string restored = db + "." + target.release + ".fdb";
    fs::remove(restored);
    clitest::Child restore("/usr/bin/gbak", {"-c", "-se", "service_mgr", backup, restored},
                           {{"LD_LIBRARY_PATH", target.root + "/lib"}, {"FIREBIRD", target.root}}, false);
    return restore.finish();
}

std::set<std::string> names(const std::vector<Finding>& findings)
{
    std::set<std::string> out;
    for (const auto& f : findings) {
        EXPECT_EQ(f.restore, RestoreEffect::Fails) << f.detail;
        out.insert(f.name);
    }
    return out;
}

// Lawful look-alikes: names that became reserved, used quoted; a prefixed
// date literal that 4.0 rejects in a new source, but kept in compiled form.
std::vector<std::string> lookAlikes()
{
    return {
        "CREATE TABLE W (ID INTEGER NOT NULL PRIMARY KEY, \"WINDOW\" INTEGER, \"PUBLICATION\" VARCHAR(10))",
        "CREATE PROCEDURE PW RETURNS (R INTEGER) AS BEGIN SELECT FIRST 1 \"WINDOW\" FROM W INTO :R; SUSPEND; END",
        "CREATE PROCEDURE PD RETURNS (D DATE) AS BEGIN D = DATE 'NOW'; SUSPEND; END",
        "CREATE SEQUENCE RDB$OWN_SEQUENCE",
        "CREATE VIEW VW AS SELECT \"WINDOW\" FROM W",
    };
}

// A database of the look-alikes and a table of each of these names.
std::string databaseWith(const std::string& stem, const std::vector<std::string>& tables)
{
    const std::string db = fixture::tempPath(stem) + ".fdb";
    fixture::Script script;
    script.ddl = lookAlikes();
    for (const std::string& table : tables)
        script.ddl.push_back("CREATE TABLE " + table + " (X INTEGER)");
    fixture::build(db, script);
    return db;
}

// On a database with names the target takes and on one with only look-alikes:
// exactly those named, nothing left behind, and the target's own restore of
// the full backup fails exactly where the trial says so.
TEST(TargetTrial, NamesEveryObjectWhoseNameTheTargetTakesForItsOwn)
{
    const std::string taken = databaseWith("target-taken", {"RDB$PUBLICATIONS", "RDB$TIME_ZONES", "RDB$KEYWORDS"});
    const std::string clean = databaseWith("target-clean", {});
    for (const Target& target : kTargets) {
        for (const std::string& db : {taken, clean}) {
            SCOPED_TRACE(target.release + " " + db);
            const bool refuses = db == taken;
            const ScopedTmp tmp("target-trial-tmp");
            const TargetTrialOutcome out = trial(db, target);
            EXPECT_TRUE(out.ran);
            EXPECT_EQ(out.restored, !refuses);
            EXPECT_TRUE(out.problems.empty()) << out.problems.front().message;
            EXPECT_EQ(out.version, "Firebird " + target.release);
            EXPECT_EQ(names(out.findings), refuses ? target.refused : std::set<std::string>{});
            EXPECT_TRUE(tmp.empty()) << "the scratch stays behind";

            // The target's own restore stops at the first of them.
            const clitest::Result oracle = targetRestore(db, target);
            EXPECT_EQ(oracle.code != 0, refuses);
            const std::string said = oracle.out + oracle.err;
            EXPECT_EQ(said.find("Problematic key value is (\"RDB$RELATION_NAME\" = 'RDB$") != std::string::npos,
                      refuses)
                << said;
        }
    }
}

// Each table alone: the target's restore fails exactly where the trial says.
TEST(TargetTrial, EachNameTakenFailsTheTargetsRestore)
{
    for (const std::string table : {"RDB$TIME_ZONES", "RDB$KEYWORDS"}) {
        const std::string db = databaseWith("target-one-" + table, {table});
        for (const Target& target : kTargets) {
            SCOPED_TRACE(target.release + " " + table);
            const bool refused = target.refused.count(table) > 0;
            EXPECT_EQ(names(trial(db, target).findings), refused ? std::set<std::string>{table} : std::set<std::string>{});
            EXPECT_EQ(targetRestore(db, target).code != 0, refused);
        }
    }
}

// A child killed at its time limit or on a stop request, a missing runtime:
// not run, said why, and nothing left behind.
TEST(TargetTrial, NotRunLeavesNothingBehind)
{
    const std::string db = databaseWith("target-cut", {});
    const ScopedTmp tmp("target-cut-tmp");

    const TargetTrialOutcome late = trial(db, kTargets[0], {}, std::chrono::milliseconds(1));
    EXPECT_FALSE(late.ran);
    ASSERT_EQ(late.problems.size(), 1u);
    EXPECT_NE(late.problems[0].message.find("took longer than 1 ms"), std::string::npos) << late.problems[0].message;
    EXPECT_TRUE(tmp.empty());

    std::stop_source stop;
    stop.request_stop();
    const TargetTrialOutcome stopped = trial(db, kTargets[0], stop.get_token());
    EXPECT_TRUE(stopped.interrupted);
    EXPECT_TRUE(tmp.empty());

    const TargetTrialOutcome missing = trial(db, {"9.0", fixture::tempPath("no-engine"), {}});
    EXPECT_FALSE(missing.ran);
    ASSERT_EQ(missing.problems.size(), 1u);
    EXPECT_NE(missing.problems[0].message.find("holds no Firebird client library"), std::string::npos)
        << missing.problems[0].message;
    EXPECT_TRUE(tmp.empty());
}

// Through nullcheck-cli: a finding of the target trial per refused object, and
// the move fails.
TEST(TargetTrial, UpgradeChecksReportEachRefusedObject)
{
    const std::string db = databaseWith("target-cli", {"RDB$PUBLICATIONS", "RDB$TIME_ZONES"});
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.release);
        const clitest::Result r = clitest::runCli({"--checks", "upgrade", "--upgrade-to", target.release,
                                                   "--target-engine", target.root, "--format", "json", db});
        const nlohmann::json j = clitest::parseJson(r);
        std::set<std::string> refused;
        for (const auto& f : j["findings"]) {
            if (f["check"] == "target-trial") {
                EXPECT_EQ(f["restore"], "fails") << f;
                refused.insert(f["name"].get<std::string>());
            }
        }
        EXPECT_EQ(refused, (std::set<std::string>{"RDB$PUBLICATIONS", "RDB$TIME_ZONES"}));
        EXPECT_EQ(j["summary"]["verdict"], "fails");
        EXPECT_EQ(r.code, 1);
    }
}

// nullcheck-cli stopped by SIGTERM while the target's side runs: the child is
// killed, the scratch removed.
TEST(TargetTrial, ASignalLeavesNothingBehind)
{
    const std::string db = databaseWith("target-signal", {"RDB$PUBLICATIONS"});
    const std::string tmp = fixture::tempPath("target-signal-tmp");
    fs::create_directories(tmp);
    clitest::Child child({"--checks", "upgrade", "--upgrade-to", "5.0", "--target-engine", kTargets[1].root, db},
                         {{"TMPDIR", tmp}}, false);
    const auto trialStarted = [&tmp] {
        for (const auto& entry : fs::directory_iterator(tmp)) {
            if (entry.path().filename().string().starts_with("nullcheck-target-"))
                return true;
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!trialStarted() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(trialStarted());
    child.signal(SIGTERM);
    const clitest::Result r = child.finish();
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
}

} // namespace

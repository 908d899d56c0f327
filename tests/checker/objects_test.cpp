// The objects check: every stale procedure, function, view and trigger named by
// itself, in process and through nullcheck-cli, with gbak's trial restore as the
// truth on real databases.
#include "first_column.h"
#include "fixture.h"
#include "process.h"

#include "objects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using namespace nullcheck::checker;
using clitest::firstColumn;
namespace fs = std::filesystem;

const Credentials kLocal{"SYSDBA", ""};

// CALLER, the view V, the trigger T_BI and the function FCALLER call routines
// whose parameters changed since; FINE_CALLER, FINE_V and T_BU are valid.
fixture::Script objectsScript(bool stale)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER)",
        "CREATE PROCEDURE CALLEE (A INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END",
        "CREATE PROCEDURE CALLER (A INTEGER) RETURNS (R INTEGER) AS BEGIN "
        "EXECUTE PROCEDURE CALLEE(:A) RETURNING_VALUES :R; SUSPEND; END",
        "CREATE PROCEDURE FINE_CALLER (A INTEGER) RETURNS (R INTEGER) AS BEGIN "
        "SELECT R FROM CALLEE(:A) INTO :R; SUSPEND; END",
        "CREATE PROCEDURE VCALLEE (A INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END",
        "CREATE VIEW V AS SELECT R FROM VCALLEE(1)",
        "CREATE VIEW FINE_V AS SELECT ID FROM T",
        "CREATE PROCEDURE TCALLEE (A INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; END",
        "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN EXECUTE PROCEDURE TCALLEE(NEW.ID) RETURNING_VALUES NEW.Q; END",
        "CREATE TRIGGER T_BU FOR T BEFORE UPDATE AS BEGIN NEW.Q = NEW.Q; END",
        "CREATE FUNCTION FCALLEE (A INTEGER) RETURNS INTEGER AS BEGIN RETURN A; END",
        "CREATE FUNCTION FCALLER (A INTEGER) RETURNS INTEGER AS BEGIN RETURN FCALLEE(A); END",
    };
    if (stale) {
        s.after = {
            "ALTER PROCEDURE CALLEE (A INTEGER, B INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END",
            "ALTER PROCEDURE VCALLEE (A INTEGER, B INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; SUSPEND; END",
            "ALTER PROCEDURE TCALLEE (A INTEGER, B INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; END",
            "ALTER FUNCTION FCALLEE (A INTEGER, B INTEGER) RETURNS INTEGER AS BEGIN RETURN A; END",
        };
        // FINE_CALLER's SELECT from CALLEE is stale too; keep it valid by calling it again.
        s.after.push_back("ALTER PROCEDURE FINE_CALLER (A INTEGER) RETURNS (R INTEGER) AS BEGIN "
                          "SELECT R FROM CALLEE(:A, 0) INTO :R; SUSPEND; END");
    }
    return s;
}

// An environment variable set for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

ObjectsOutcome objectsOf(const std::string& db, const TrialRestore& trial)
{
    Attachment attachment(kLocal);
    attachment.open(db);
    ObjectsOutcome out = staleObjects(attachment, Sql(3), trial);
    attachment.close();
    return out;
}

std::set<std::string> names(const std::vector<Finding>& findings)
{
    std::set<std::string> out;
    for (const auto& f : findings) {
        EXPECT_EQ(f.check, Check::Objects);
        EXPECT_EQ(f.restore, RestoreEffect::Fails);
        EXPECT_EQ(f.count, 1);
        out.insert(f.name);
    }
    return out;
}

TEST(Objects, EveryStaleObjectIsNamedWhereTheRestoreStopsAtTheFirst)
{
    const std::string db = fixture::tempPath("objects-stale");
    fixture::build(db, objectsScript(true));
    const std::string tmp = fixture::tempPath("objects-tmp");
    fs::create_directories(tmp);
    const ScopedEnv scratch("TMPDIR", tmp);

    const TrialRestore trial = trialRestore(db, kLocal, {});
    EXPECT_TRUE(trial.ran) << trial.problem;
    EXPECT_FALSE(trial.restored);
    // gbak names the first routine that a stale object calls, and no more.
    EXPECT_NE(trial.error.find("mismatch for procedure"), std::string::npos) << trial.error;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the scratch folder stays behind";

    // Through the server, as a user who may read the database but not back it up: not run, and why.
    const fixture::ServerLogin login = fixture::serverLogin();
    const TrialRestore remote = trialRestore(fixture::serverName(db), {login.user, login.password}, {});
    EXPECT_FALSE(remote.ran);
    EXPECT_NE(remote.problem.find("must be either SYSDBA or owner"), std::string::npos) << remote.problem;
    EXPECT_TRUE(fs::is_empty(tmp));

    const ObjectsOutcome out = objectsOf(db, trial);
    EXPECT_TRUE(out.problems.empty());
    EXPECT_EQ(names(out.findings), (std::set<std::string>{"CALLER", "V", "T_BI", "FCALLER"}));
    for (const auto& f : out.findings) {
        if (f.name == "CALLER") {
            EXPECT_NE(f.detail.find("BLR at offset 47: Input parameter mismatch for procedure CALLEE"),
                      std::string::npos)
                << f.detail;
        }
    }
    for (const char* object : {"CALLER", "FINE_CALLER", "FINE_V", "FCALLER", "T_BI", "T_BU"})
        EXPECT_NE(std::find(out.objects.begin(), out.objects.end(), object), out.objects.end()) << object;
}

// LOGP changed under every kind of caller that no statement compiles: each is
// named by itself; a routine that only calls a stale one is not, nor is any
// look-alike that compiles (NEW and OLD, cursors, a multi-action trigger).
fixture::Script everyKindScript(bool stale)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (ID INTEGER, Q INTEGER, C COMPUTED BY (Q + 1))",
        "CREATE VIEW V AS SELECT ID, Q FROM T",
        "CREATE PROCEDURE LOGP (A INTEGER) AS BEGIN END",
        "CREATE PROCEDURE A1 AS BEGIN EXECUTE PROCEDURE LOGP 1; END",
        "CREATE TRIGGER TI FOR T INACTIVE BEFORE INSERT AS BEGIN EXECUTE PROCEDURE LOGP NEW.ID; END",
        "CREATE TRIGGER TV FOR V BEFORE UPDATE AS BEGIN EXECUTE PROCEDURE LOGP OLD.ID; END",
        "CREATE TRIGGER TD BEFORE CREATE TABLE AS BEGIN EXECUTE PROCEDURE LOGP 1; END",
        "CREATE TRIGGER TR ON TRANSACTION ROLLBACK AS BEGIN IF (CURRENT_USER = '-') THEN EXECUTE PROCEDURE LOGP 1; END",
        "CREATE PACKAGE PK AS BEGIN PROCEDURE P1 (X INTEGER) RETURNS (Y INTEGER); "
        "FUNCTION F1 (X INTEGER) RETURNS INTEGER; END",
        "CREATE PACKAGE BODY PK AS BEGIN "
        "PROCEDURE P2 AS BEGIN EXECUTE PROCEDURE LOGP 1; END "
        "FUNCTION F2 (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X + 1; END "
        "PROCEDURE P1 (X INTEGER) RETURNS (Y INTEGER) AS BEGIN EXECUTE PROCEDURE P2; Y = F2(X); SUSPEND; END "
        "FUNCTION F1 (X INTEGER) RETURNS INTEGER AS BEGIN RETURN F2(X); END END",
        "CREATE TRIGGER FINE_NEW FOR T INACTIVE BEFORE INSERT OR UPDATE OR DELETE AS "
        "DECLARE V INTEGER; DECLARE C1 CURSOR FOR (SELECT ID FROM T); BEGIN "
        "IF (INSERTING) THEN NEW.Q = NEW.ID * 2 + NEW.C; IF (DELETING) THEN V = OLD.ID; "
        "IF (UPDATING AND OLD.Q <> NEW.Q) THEN NEW.Q = (SELECT MAX(ID) FROM T); "
        "OPEN C1; FETCH C1 INTO :V; CLOSE C1; WHEN ANY DO V = 0; END",
        "CREATE TRIGGER FINE_VIEW FOR V INACTIVE AFTER DELETE AS BEGIN UPDATE T SET Q = OLD.Q WHERE ID = OLD.ID; END",
        "CREATE TRIGGER FINE_DDL AFTER ALTER TABLE AS BEGIN END",
    };
    if (stale)
        s.after = {"ALTER PROCEDURE LOGP (A INTEGER, B INTEGER) AS BEGIN END"};
    return s;
}

TEST(Objects, EveryKindOfObjectIsCompiledAndNamedByItself)
{
    const std::string db = fixture::tempPath("objects-every-kind");
    fixture::build(db, everyKindScript(true));
    const TrialRestore trial = trialRestore(db, kLocal, {});
    EXPECT_TRUE(trial.ran) << trial.problem;
    EXPECT_FALSE(trial.restored);
    const ObjectsOutcome out = objectsOf(db, trial);
    EXPECT_TRUE(out.problems.empty()) << out.problems.front().message;
    EXPECT_EQ(names(out.findings), (std::set<std::string>{"A1", "TI", "TV", "TD", "TR", "PK.P2"}));
    for (const auto& f : out.findings)
        EXPECT_NE(f.detail.find("Input parameter mismatch for procedure LOGP"), std::string::npos) << f.detail;
    for (const char* object : {"PK.P1", "PK.F1", "PK.F2", "FINE_NEW", "FINE_VIEW", "FINE_DDL"})
        EXPECT_NE(std::find(out.objects.begin(), out.objects.end(), object), out.objects.end()) << object;

    const std::string valid = fixture::tempPath("objects-every-kind-valid");
    fixture::build(valid, everyKindScript(false));
    const TrialRestore restored = trialRestore(valid, kLocal, {});
    EXPECT_TRUE(restored.restored) << restored.error;
    // The probes run whatever the trial says: none is refused.
    const ObjectsOutcome clean = objectsOf(valid, {true, false, false, {}, "Input parameter mismatch for procedure X"});
    ASSERT_EQ(clean.findings.size(), 1u);
    EXPECT_EQ(clean.findings[0].name, "X");
    // A restore that fails where no object is refused is a problem too.
    ASSERT_EQ(clean.problems.size(), 1u);
    EXPECT_NE(clean.problems[0].message.find("no object that the engine refuses explains it"), std::string::npos)
        << clean.problems[0].message;
}

TEST(Objects, ValidObjectsRestoreAndGiveNothing)
{
    const std::string db = fixture::tempPath("objects-valid");
    fixture::build(db, objectsScript(false));
    const TrialRestore trial = trialRestore(db, kLocal, {});
    EXPECT_TRUE(trial.ran) << trial.problem;
    EXPECT_TRUE(trial.restored) << trial.error;
    const ObjectsOutcome out = objectsOf(db, trial);
    EXPECT_TRUE(out.findings.empty()) << out.findings.front().detail;
    EXPECT_TRUE(out.problems.empty());
    EXPECT_EQ(out.objects.size(), 11u);
}

TEST(Objects, WithoutGbakOrInterruptedTheCheckDoesNotRunAndLeavesNothingBehind)
{
    const std::string db = fixture::tempPath("objects-nogbak");
    fixture::build(db, objectsScript(true));
    const std::string tmp = fixture::tempPath("objects-tmp2");
    fs::create_directories(tmp);
    const ScopedEnv scratch("TMPDIR", tmp);
    {
        const ScopedEnv path("PATH", tmp);
        const TrialRestore trial = trialRestore(db, kLocal, {});
        EXPECT_FALSE(trial.ran);
        EXPECT_NE(trial.problem.find("gbak was not found"), std::string::npos) << trial.problem;
        // Not run is a problem; the probes still name what they find.
        const ObjectsOutcome out = objectsOf(db, trial);
        ASSERT_EQ(out.problems.size(), 1u);
        EXPECT_EQ(out.problems[0].message, trial.problem);
        EXPECT_EQ(out.findings.size(), 4u);
    }
    std::stop_source stop;
    stop.request_stop();
    const TrialRestore interrupted = trialRestore(db, kLocal, stop.get_token());
    EXPECT_TRUE(interrupted.interrupted);
    EXPECT_FALSE(interrupted.ran);
    EXPECT_TRUE(fs::is_empty(tmp));
    // A database that gbak cannot open: not run, with gbak's reason.
    const TrialRestore missing = trialRestore(tmp + "/missing.fdb", kLocal, {});
    EXPECT_FALSE(missing.ran);
    EXPECT_NE(missing.problem.find("backup failed"), std::string::npos) << missing.problem;
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The pages in which two files of one database differ.
std::set<std::size_t> changedPages(const std::string& a, const std::string& b)
{
    const std::string x = clitest::readFile(a), y = clitest::readFile(b);
    EXPECT_EQ(x.size(), y.size());
    const std::size_t pageSize = static_cast<unsigned char>(x.at(16)) | static_cast<unsigned char>(x.at(17)) << 8;
    std::set<std::size_t> pages;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (x[i] != y[i])
            pages.insert(i / pageSize);
    }
    return pages;
}

// Old versions of rows and of catalogue rows, which a backup's garbage
// collection would rewrite (gbak -b -m alone wrote 18 pages of this one): a run
// writes the header and one inventory page, as any attachment does. isql leaves
// them behind (a builder that stays attached collects them).
TEST(Objects, ARunWritesNothingButWhatEveryAttachmentWrites)
{
    const std::string db = fixture::tempPath("objects-garbage");
    const std::string script = db + ".sql";
    std::ofstream(script)
        << "CREATE DATABASE '" << db << "' USER 'SYSDBA';\n"
        << "CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(100));\nSET TERM ^;\n"
           "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20000) DO BEGIN "
           "INSERT INTO G VALUES (:I, 'row ' || :I); I = I + 1; END END^\n"
           "CREATE PROCEDURE P AS BEGIN END^\nSET TERM ;^\nCOMMIT;\n"
           "UPDATE G SET S = S || ' changed'; DELETE FROM G WHERE MOD(ID, 2) = 0; COMMIT;\nSET TERM ^;\n"
           "ALTER PROCEDURE P AS DECLARE X INTEGER; BEGIN X = 1; END^\n"
           "ALTER PROCEDURE P AS DECLARE X INTEGER; BEGIN X = 2; END^\nSET TERM ;^\nCOMMIT;\n"
           "CREATE TABLE H (A INTEGER, B INTEGER); COMMIT; ALTER TABLE H DROP B; COMMIT; DROP TABLE H; COMMIT;\n";
    ASSERT_EQ(std::system(("isql-fb -q -i " + script).c_str()), 0);
    const std::string before = db + ".before";
    fs::copy_file(db, before);
    const clitest::Result r = clitest::runCli({"--checks", "restore", "-u", "SYSDBA", db});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::set<std::size_t> pages = changedPages(before, db);
    EXPECT_LE(pages.size(), 2u) << pages.size() << " pages written";
    EXPECT_TRUE(pages.count(0));
}

// Database triggers would write a log at the connect and at each transaction's
// start (which a read-only transaction refuses): as the owner the program runs
// none, and one stale by itself is named.
TEST(Objects, DatabaseTriggersAreNotRun)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE LOG (N INTEGER)", "CREATE PROCEDURE LOGP (A INTEGER) AS BEGIN END",
             "CREATE TRIGGER TC ON CONNECT AS BEGIN INSERT INTO LOG VALUES (1); END",
             "CREATE TRIGGER TS ON TRANSACTION START AS BEGIN INSERT INTO LOG VALUES (2); END",
             "CREATE TRIGGER TD ON DISCONNECT AS BEGIN EXECUTE PROCEDURE LOGP 1; END"};
    s.after = {"ALTER PROCEDURE LOGP (A INTEGER, B INTEGER) AS BEGIN END"};
    const std::string db = fixture::tempPath("objects-db-triggers");
    fixture::build(db, s);
    Attachment attachment(kLocal);
    attachment.open(db);
    const std::vector<std::string> logged = firstColumn(attachment, "SELECT COUNT(*) FROM LOG");
    attachment.close();

    const clitest::Result r = clitest::runCli({"--checks", "objects", "-u", "SYSDBA", db});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("objects TD: database trigger TD: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("objects TC"), std::string::npos) << r.out;
    attachment.open(db);
    EXPECT_EQ(firstColumn(attachment, "SELECT COUNT(*) FROM LOG"), logged);
    attachment.close();
}

TEST(Objects, TheProgramRunsGbakBesideItsOwnAttachment)
{
    const std::string db = fixture::tempPath("objects-cli");
    fixture::build(db, objectsScript(true));
    const std::string tmp = fixture::tempPath("objects-cli-tmp");
    fs::create_directories(tmp);
    for (const char* jobs : {"1", "2"}) {
        const clitest::Result r =
            clitest::runCli({"--checks", "objects", "-j", jobs, "-u", "SYSDBA", db}, {{"TMPDIR", tmp}});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        for (const char* object : {"objects CALLER:", "objects V:", "objects T_BI:", "objects FCALLER:"})
            EXPECT_NE(r.out.find(object), std::string::npos) << object << "\n" << r.out;
        EXPECT_EQ(r.out.find("FINE_"), std::string::npos) << r.out;
    }
    // Without gbak the check did not run: exit 2, and why.
    const clitest::Result none =
        clitest::runCli({"--checks", "objects", "-u", "SYSDBA", db}, {{"TMPDIR", tmp}, {"PATH", tmp}});
    EXPECT_EQ(none.code, 2) << none.out << none.err;
    EXPECT_NE(none.out.find("gbak was not found"), std::string::npos) << none.out;
    EXPECT_TRUE(fs::is_empty(tmp));
}

} // namespace

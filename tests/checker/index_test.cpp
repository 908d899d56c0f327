// nullcheck-cli on columns that an index can count, and the engine mode of its
// parallel attachments, on real databases.
#include "process.h"

#include "scheduler.h"
#include "big_table.h"
#include "fixture.h"
#include "json_report.h"
#include "plan.h"
#include "checker/sql.h"
#include "suite_database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using clitest::Result;
using clitest::runCli;
using nlohmann::json;
namespace fs = std::filesystem;

// P: ID by the primary key, A by an index, D leads a two-column index whose
// second column C is not covered, E by a descending index, B only by an
// inactive one, F by nothing but an expression index. "O'K": every column
// covered, so no scan at all.
fixture::Script indexScript()
{
    fixture::Script s;
    // The block fills both tables with 50 complete rows, IDs 1 to 50, so the NULLs come only from
    // the rows added below.
    s.ddl = {
        "CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER, C INTEGER, D INTEGER, "
        "E INTEGER, F INTEGER)",
        "CREATE INDEX P_A ON P (A)",
        "CREATE INDEX P_B ON P (B)",
        "ALTER INDEX P_B INACTIVE",
        "CREATE INDEX P_DC ON P (D, C)",
        "CREATE DESCENDING INDEX P_E ON P (E)",
        "CREATE INDEX P_F ON P COMPUTED BY (F + 0)",
        "CREATE TABLE \"O'K\" (ID INTEGER NOT NULL PRIMARY KEY, \"Größe\" INTEGER REFERENCES P (ID))",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO BEGIN "
        "INSERT INTO P VALUES (:I, :I, :I, :I, :I, :I, :I); INSERT INTO \"O'K\" VALUES (:I, :I); "
        "I = I + 1; END END",
    };
    // Three more rows bring P to 53, and one brings O'K to 51. Their NULLs differ by column so
    // that mixed-up columns show: A is NULL in all three, B in 101 and 103, D only in 101.
    s.limboDml = {
        "INSERT INTO P VALUES (101, NULL, NULL, 1, NULL, 1, NULL)",
        "INSERT INTO P VALUES (102, NULL, 1, NULL, 1, NULL, 1)",
        "INSERT INTO P VALUES (103, NULL, NULL, NULL, 1, 1, NULL)",
        "INSERT INTO \"O'K\" VALUES (101, NULL)",
    };
    // ID is left out because its primary key column is declared NOT NULL from the start.
    for (const char* c : {"A", "B", "C", "D", "E", "F"})
        s.setNotNull.push_back(std::string("ALTER TABLE P ALTER ") + c + " SET NOT NULL");
    s.setNotNull.push_back("ALTER TABLE \"O'K\" ALTER \"Größe\" SET NOT NULL");
    return s;
}

// What the report should say of a column: its number of NULLs and whether an index or a scan
// counted them.
struct Expected {
    std::int64_t nulls;
    const char* method;
};

// Must match the rows and indexes of indexScript: changing a NULL there changes a count here, and
// changing an index changes a method.
const std::map<std::string, Expected> kP = {
    {"ID", {0, "index"}}, {"A", {3, "index"}}, {"B", {2, "scan"}}, {"C", {2, "scan"}},
    {"D", {1, "index"}},  {"E", {1, "index"}}, {"F", {2, "scan"}},
};

// The exit code is only expected, not asserted, so the output is parsed and returned even when the
// code differs.
json runJson(const std::vector<std::string>& args, int expectedCode)
{
    const Result r = runCli(args);
    EXPECT_EQ(r.code, expectedCode) << r.out << r.err;
    return clitest::parseJson(r);
}

using CliIndex = fixture::SuiteDatabase<indexScript>;

// Checks counts, methods and row totals with one job and with two, in JSON and in text, and then
// for a selection of tables.
TEST_F(CliIndex, LeadingColumnsOfActiveIndexesAreCountedThroughThem)
{
    const std::string db = path();
    // The result must not depend on the number of parallel attachments.
    for (const char* jobs : {"1", "2"}) {
        const json j = runJson({"--format", "json", "-j", jobs, db}, 1);
        auto columns = clitest::columnsByTable(j);
        for (const auto& [name, expected] : kP) {
            EXPECT_EQ(columns["P"][name]["nulls"], expected.nulls) << name;
            EXPECT_EQ(columns["P"][name]["method"], expected.method) << name;
        }
        // A scan read P anyway: its row count is exact.
        EXPECT_EQ(clitest::tableIn(j, "P")["rows"], 53);
        // Every column of O'K through an index: no scan, no row count.
        EXPECT_EQ(columns["O'K"]["ID"]["method"], "index");
        EXPECT_EQ(columns["O'K"]["Größe"]["method"], "index");
        EXPECT_EQ(columns["O'K"]["Größe"]["nulls"], 1);
        const json ok = clitest::tableIn(j, "O'K");
        EXPECT_EQ(ok["status"], "checked");
        EXPECT_TRUE(ok["rows"].is_null()) << ok;
    }

    const Result text = runCli({db});
    // A's count comes from an index, but the row total is known because B, C and F had P scanned.
    EXPECT_NE(text.out.find("P.A: 3 NULLs in 53 rows\n"), std::string::npos) << text.out;
    // Without a scan the line ends after the count, with no row total. Names that are not plain
    // identifiers appear in quotes.
    EXPECT_NE(text.out.find("\"O'K\".\"Größe\": 1 NULL\n"), std::string::npos) << text.out;

    // -t reads the named tables only, a quote in the name included.
    const json some = runJson({"--format", "json", "-t", "O'K", "-t", "p", "-t", "NOPE", db}, 2);
    // Lower case p finds P, and NOPE becomes a problem instead of a third table. That problem
    // raises the exit code from 1 to 2 while the two other tables are still checked.
    ASSERT_EQ(some["tables"].size(), 2u);
    auto columns = clitest::columnsByTable(some);
    EXPECT_EQ(columns["O'K"]["Größe"]["nulls"], 1);
    EXPECT_EQ(columns["O'K"]["Größe"]["method"], "index");
    EXPECT_EQ(columns["P"]["A"]["method"], "index");
    EXPECT_EQ(clitest::tableIn(some, "O'K")["key_columns"], json::array({"ID"}));
    ASSERT_EQ(some["problems"].size(), 1u);
    EXPECT_EQ(some["problems"][0]["table"], "NOPE");
}

// The scan serves as a cross-check on the index counts: the methods differ, the numbers must not.
TEST_F(CliIndex, ScanAllCountsTheSameByScanning)
{
    const std::string db = path();
    const json byIndex = runJson({"--format", "json", db}, 1);
    const json byScan = runJson({"--format", "json", "--scan", "all", db}, 1);
    auto indexed = clitest::columnsByTable(byIndex);
    auto scanned = clitest::columnsByTable(byScan);
    // The loop visits only the tables of the scanning run, so a table missing there would
    // otherwise go unnoticed.
    ASSERT_EQ(indexed.size(), scanned.size());
    for (const auto& [table, columns] : scanned) {
        for (const auto& [name, column] : columns) {
            EXPECT_EQ(column["method"], "scan") << table << "." << name;
            EXPECT_EQ(column["nulls"], indexed[table][name]["nulls"]) << table << "." << name;
        }
    }
    // An index count leaves this table's row total null; scanning gives it, 50 plus 1.
    EXPECT_EQ(clitest::tableIn(byScan, "O'K")["rows"], 51);

    const Result bad = runCli({"--scan", "some", db});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--scan takes auto or all"), std::string::npos) << bad.err;
}

// Compares the program's expected choice of method with the plan that the engine really makes for
// the same counting statement.
TEST_F(CliIndex, TheEnginePlansTheCountsAsPlanned)
{
    const std::string db = path();
    const nullcheck::checker::Credentials login{"SYSDBA", ""};
    nullcheck::checker::Attachment attachment(login);
    attachment.open(db);
    const nullcheck::checker::Sql sql(3);
    // T is the table's alias in the counting statement. B is read naturally although P_B exists,
    // since that index is inactive; C is only second in P_DC, and F occurs only inside an
    // expression.
    const std::map<std::string, std::string> plans = {
        {"A", "PLAN (T INDEX (P_A))"}, {"B", "PLAN (T NATURAL)"},     {"C", "PLAN (T NATURAL)"},
        {"D", "PLAN (T INDEX (P_DC))"}, {"E", "PLAN (T INDEX (P_E))"}, {"F", "PLAN (T NATURAL)"},
    };
    for (const auto& [column, plan] : plans) {
        // The statement is only given its text and asked for its plan; the test fetches no count.
        attachment.statement().setSQL({sql.nullCount("P", column)});
        const std::string chosen = attachment.statement().Plan();
        EXPECT_EQ(chosen, plan) << column;
        // Ties the reading of plan texts to the table of expected methods. The std::string makes
        // this a comparison of text; two plain character pointers would be compared by address.
        EXPECT_EQ(nullcheck::checker::readsThroughIndex(chosen), kP.at(column).method == std::string("index"))
            << column;
    }
    attachment.close();
}

// A run may need engine settings of its own for parallel attachments; the user's configured root
// must still be honoured then.
TEST_F(CliIndex, ParallelRunsLeaveTheUsersEngineRootAlone)
{
    const std::string db = path();
    // The alias stands in the databases.conf of a root made for this test, which the child
    // processes get through FIREBIRD.
    const std::string alias = "nullcheck_user_alias";
    const clitest::Environment env = {{"FIREBIRD", clitest::engineRootWith(fixture::tempPath("user-root"), "databases.conf", alias + " = " + db)}};
    // Only the user's root knows the alias.
    for (const char* jobs : {"1", "2"}) {
        const Result r = runCli({"--format", "json", "-j", jobs, alias}, env);
        EXPECT_EQ(r.code, 1) << jobs << "\n" << r.out << r.err;
        EXPECT_EQ(clitest::columnsByTable(clitest::parseJson(r))["P"]["A"]["nulls"], 3) << r.out;
    }
    // The counterpart: without that root the same alias fails, so the runs above can only have
    // resolved it there.
    EXPECT_EQ(runCli({"-j", "2", alias}).code, 2);
}

// Two processes work on one database file at the same time, and neither may leave anything in the
// temporary folder.
TEST(CliEngineMode, ParallelRunsOnOneFileShareItAndTidyUp)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE BIG (A SMALLINT NOT NULL, B SMALLINT NOT NULL)",
        "CREATE TABLE R (N SMALLINT)",
        "CREATE TABLE SMALL (A INTEGER)",
        "INSERT INTO SMALL VALUES (1)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 200) DO BEGIN INSERT INTO R VALUES (:I); "
        "I = I + 1; END END",
    };
    s.limboDml = {"INSERT INTO SMALL VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE SMALL ALTER A SET NOT NULL"};
    const std::string db = fixture::tempPath("cli-engine-mode");
    fixture::build(db, s);
    // R holds 200 rows, so joining it with itself twice gives 200 * 200 * 200 = 8,000,000 rows.
    // BIG has to be that large to keep the first run busy while the second starts and ends.
    clitest::addRows(db, "INSERT INTO BIG SELECT a.N, b.N FROM R a CROSS JOIN R b CROSS JOIN R c");
    const std::string tmp = fixture::tempPath("engine-tmp");
    fs::create_directories(tmp);
    // A folder used by these two runs alone, so that a leftover can be told from other programs'
    // files.
    const clitest::Environment env = {{"TMPDIR", tmp}};

    // In the engine's default mode a process holds the file for itself: the
    // second run could not attach while the first reads BIG.
    clitest::Child first({"--format", "json", "-j", "2", db}, env, true);
    // The second run may start only once the first is known to be reading BIG. R does not count
    // among the 2 tables because it has no NOT NULL column.
    ASSERT_TRUE(first.waitForStderr("table 1 of 2: BIG", std::chrono::seconds(60)));
    const Result second = runCli({"-j", "2", "-t", "SMALL", db}, env);
    // Sent only after the second run has returned; stopping the first run earlier would remove the
    // overlap that the test is about.
    first.signal(SIGINT);
    EXPECT_EQ(second.code, 1) << second.out << second.err;
    EXPECT_NE(second.out.find("SMALL.A: 1 NULL in 2 rows\n"), std::string::npos) << second.out;
    // The first was still reading BIG after the second had ended: both held the
    // file at once. A BIG read to its end would prove nothing.
    const Result interrupted = first.finish();
    // 130 is the usual 128 plus 2, the number of SIGINT.
    EXPECT_EQ(interrupted.code, 130);
    EXPECT_EQ(clitest::tableIn(clitest::parseJson(interrupted), "BIG")["status"], "not_checked");
    // Each run's engine settings went with it.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Every collation that the engine has, in a column with NULLs, an index and an
// expression index: parallel runs load them all, as one attachment does.
TEST(CliEngineMode, EveryInstalledCollationIsCheckedInParallelRuns)
{
    const std::string list = fixture::tempPath("collations");
    // An empty database is enough here, because the list of collations comes from the system
    // tables.
    fixture::build(list, {});
    std::vector<std::pair<std::string, std::string>> collations; // character set, collation
    {
        // The attachment lives only in this block; it is closed before the database under test is
        // built.
        nullcheck::checker::Attachment attachment({"SYSDBA", ""});
        attachment.open(list);
        ibx::TIBSQL& q = attachment.statement();
        q.setSQL({"SELECT TRIM(s.RDB$CHARACTER_SET_NAME), TRIM(c.RDB$COLLATION_NAME) "
                  "FROM RDB$COLLATIONS c JOIN RDB$CHARACTER_SETS s "
                  "ON s.RDB$CHARACTER_SET_ID = c.RDB$CHARACTER_SET_ID"});
        for (q.ExecQuery(); !q.Eof(); q.Next())
            collations.emplace_back(q.Fields(0).asString(), q.Fields(1).asString());
        q.Close();
        attachment.close();
    }
    // Stops the test if the list is short, since the comparisons below would pass with nothing to
    // compare.
    ASSERT_GT(collations.size(), 100u);
    fixture::Script s;
    for (const auto& [charset, collation] : collations) {
        // One table per collation, named after it, so that a wrong count later leads straight to
        // its collation.
        const std::string table = "\"T_" + collation + "\"";
        s.ddl.push_back("CREATE TABLE " + table + " (ID INTEGER NOT NULL, C VARCHAR(10) CHARACTER SET " + charset +
                        " COLLATE " + collation + ")");
        s.ddl.push_back("CREATE INDEX \"I_" + collation + "\" ON " + table + " (C)");
        s.ddl.push_back("CREATE INDEX \"X_" + collation + "\" ON " + table + " COMPUTED BY (UPPER(C))");
        // Each table ends up with two rows, one of them NULL, so the expected count is 1
        // throughout.
        s.ddl.push_back("INSERT INTO " + table + " VALUES (1, 'a')");
        s.limboDml.push_back("INSERT INTO " + table + " VALUES (2, NULL)");
        s.setNotNull.push_back("ALTER TABLE " + table + " ALTER C SET NOT NULL");
    }
    const std::string db = fixture::tempPath("cli-collations");
    fixture::build(db, s);
    const std::string tmp = fixture::tempPath("collations-tmp");
    fs::create_directories(tmp);

    // The empty list stands for a run without -j, which covers the default number of jobs.
    for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"-j", "1"}, {"-j", "2"}}) {
        std::vector<std::string> args = jobs;
        for (const char* a : {"--format", "json"})
            args.push_back(a);
        args.push_back(db);
        const Result r = runCli(args, {{"TMPDIR", tmp}});
        SCOPED_TRACE(jobs.empty() ? "default" : jobs[1]);
        // Exit code 1 is the expected outcome, as each table holds a NULL in a NOT NULL column.
        EXPECT_EQ(r.code, 1) << r.err;
        // No fallback either.
        EXPECT_EQ(r.err, "");
        auto columns = clitest::columnsByTable(clitest::parseJson(r));
        // A table lost from the report would show here, whichever collation it belongs to.
        EXPECT_EQ(columns.size(), collations.size());
        // Collects all wrong collations into one string, so that a failure names them together
        // instead of raising one message for each.
        std::string miscounted;
        for (const auto& [charset, collation] : collations) {
            if (columns["T_" + collation]["C"]["nulls"] != 1)
                miscounted += " " + charset + "/" + collation;
        }
        EXPECT_EQ(miscounted, "");
    }
    // Checked after all three runs, so leftovers of any of them count.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The engine expands $(...) and reads backslashes as escapes in the paths that
// it builds from its root: its root goes to /tmp then, and the objects check's
// gbak still opens the file beside the program's attachments.
TEST(CliEngineMode, ATemporaryFolderTheEngineWouldMisreadGivesWayToTmp)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (A INTEGER)", "INSERT INTO T VALUES (1)",
             "CREATE PROCEDURE CALLEE (A INTEGER) AS BEGIN END",
             "CREATE PROCEDURE CALLER AS BEGIN EXECUTE PROCEDURE CALLEE 1; END"};
    // Gives the NULL check its one offending row out of two.
    s.limboDml = {"INSERT INTO T VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE T ALTER A SET NOT NULL"};
    // CALLER still passes one argument after CALLEE has gained a second parameter, which gives the
    // objects check a finding to report.
    s.after = {"ALTER PROCEDURE CALLEE (A INTEGER, B INTEGER) AS BEGIN END"};
    const std::string db = fixture::tempPath("cli-odd-tmp");
    fixture::build(db, s);
    // Two names with a $(...) form and one with a single backslash, which is an ordinary character
    // in a Linux file name.
    for (const char* name : {"a$(root)b", "a$(this)b", "a\\b"}) {
        SCOPED_TRACE(name);
        const fs::path tmp = fs::path(fixture::tempPath("odd-tmp")) / name;
        fs::create_directories(tmp);
        // Both checks run together: the NULL counts use the program's attachments, while the
        // objects check needs its gbak to open the same file.
        clitest::Child child({"-j", "2", "--checks", "nulls,objects", "-u", "SYSDBA", db},
                             {{"TMPDIR", tmp.string()}}, false);
        // Set up before finish() waits for the child; end() then tells whether the run kept within
        // the limit.
        clitest::Deadline deadline(child, std::chrono::seconds(60));
        const Result r = child.finish();
        EXPECT_TRUE(deadline.end()) << "still running after 60 s";
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // This line and the next show that both checks really did their work, not merely that the
        // run ended.
        EXPECT_NE(r.out.find("T.A: 1 NULL in 2 rows\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("objects CALLER: "), std::string::npos) << r.out;
        // The move to another folder must happen without a message to the user.
        EXPECT_EQ(r.err, "");
        // Nothing may remain in the odd folder, whichever place the engine's root was given.
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

} // namespace

// --checks upgrade against the move itself: each state built on a Firebird 3.0
// database (isql-fb, under a root that lets 3.0 call external functions, as
// production servers with UDFs do), nullcheck-cli run on it, then 3.0's full
// backup (gbak) restored by 4.0 and by 5.0 and isql -x's script replayed
// through them statement by statement, in a child process loaded with the
// target's client (upgrade_target). The restore fails exactly where a finding
// says `fails`, the replay fails exactly on the objects marked `breaks later`,
// what `changes` reads back changed and what `keeps` as it was.
#include "fixture.h"
#include "json_report.h"
#include "process.h"
#include "restore_findings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using clitest::Expected;
using clitest::Result;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kSystemRoot = NULLCHECK_ENGINE_ROOT;

std::string engineRoot(const std::string& version)
{
    return version == "4.0" ? NULLCHECK_ENGINE_ROOT_40 : NULLCHECK_ENGINE_ROOT_50;
}

// The system's 3.0 root with external functions allowed (Debian ships
// UdfAccess = None) and SuperClassic, so that the objects check's gbak shares the file.
std::string udfRoot()
{
    static const std::string root = [] {
        const fs::path dir = fixture::tempPath("upgrade-root30");
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(kSystemRoot)) {
            if (entry.path().filename() != "firebird.conf")
                fs::create_directory_symlink(entry.path(), dir / entry.path().filename());
        }
        // The first setting of a name counts: the system's own go.
        std::ifstream in(fs::path(kSystemRoot) / "firebird.conf");
        std::ofstream out(dir / "firebird.conf");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("UdfAccess", 0) != 0 && line.rfind("ServerMode", 0) != 0)
                out << line << "\n";
        }
        out << "UdfAccess = Restrict UDF\nServerMode = SuperClassic\n";
        return dir.string();
    }();
    return root;
}

struct Case {
    std::string name;
    int dialect = 3;
    std::string sql; // isql input after CREATE DATABASE
    std::set<Expected> findings;
    std::vector<std::string> tables;
    // Queries run on 3.0 and on the restored target: equal where equal is true.
    std::vector<std::tuple<std::string, bool>> readBack;
};

const char* const kUdf =
    "DECLARE EXTERNAL FUNCTION UABS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE"
    " ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf';\n";

std::vector<Case> cases(const std::string& to)
{
    std::vector<Case> all;
    all.push_back({"external functions", 3,
                   std::string(kUdf) +
                       "CREATE TABLE UC (ID INTEGER NOT NULL PRIMARY KEY, X DOUBLE PRECISION, Y COMPUTED BY (UABS(X)));\n"
                       "CREATE TABLE UE (X DOUBLE PRECISION);\n"
                       "CREATE INDEX UE_X ON UE COMPUTED BY (UABS(X));\n"
                       "CREATE TABLE UK (X DOUBLE PRECISION, CONSTRAINT UK_X CHECK (UABS(X) < 100));\n"
                       "CREATE VIEW UV AS SELECT UABS(X) A FROM UK;\n"
                       "SET TERM ^;\n"
                       "CREATE PROCEDURE UP RETURNS (R DOUBLE PRECISION) AS BEGIN R = UABS(-1); SUSPEND; END^\n"
                       "CREATE TRIGGER UT FOR UK BEFORE INSERT AS BEGIN NEW.X = UABS(NEW.X); END^\n"
                       "SET TERM ;^\n"
                       "INSERT INTO UC VALUES (1, -2);\nINSERT INTO UK VALUES (-3);\n",
                   {{"external-functions", "UC", "Y", 1, "breaks later"},
                    {"external-functions", "UE", "UE_X", 1, "breaks later"},
                    {"external-functions", "UK", "UK_X", 1, "breaks later"},
                    {"external-functions", "UK", "UT", 1, "breaks later"},
                    {"external-functions", "", "UV", 1, "breaks later"},
                    {"external-functions", "", "UP", 1, "breaks later"}},
                   {"UK"},
                   {}});
    all.push_back({"external function index over rows", 3,
                   std::string(kUdf) + "CREATE TABLE UI (X DOUBLE PRECISION);\n"
                                       "CREATE INDEX UI_X ON UI COMPUTED BY (UABS(X));\n"
                                       "INSERT INTO UI VALUES (-2);\n",
                   {{"external-functions", "UI", "UI_X", 1, "fails"}},
                   {"UI"},
                   {}});
    all.push_back({"unicode_fss lengths", 3,
                   "CREATE TABLE F (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(2) CHARACTER SET UNICODE_FSS,"
                   " C CHAR(2) CHARACTER SET UNICODE_FSS);\n"
                   "INSERT INTO F VALUES (1, 'ab', 'ab');\nINSERT INTO F VALUES (2, 'abcdef', NULL);\n"
                   "INSERT INTO F VALUES (3, NULL, 'abcdef');\nINSERT INTO F VALUES (4, 'ab    ', 'éé');\n",
                   {{"fss-lengths", "F", "S", 2, "keeps"}, {"fss-lengths", "F", "C", 1, "changes"}},
                   {"F"},
                   {{"SELECT SUM(CHAR_LENGTH(S)) FROM F", true}, {"SELECT CHAR_LENGTH(C) FROM F WHERE ID = 3", false}}});
    Case domains{"system domains", 3,
                 "CREATE TABLE SD (N RDB$RELATION_NAME, D RDB$DESCRIPTION, P RDB$PAGE_SIZE, F RDB$SYSTEM_FLAG);\n"
                 "INSERT INTO SD VALUES ('T', 'x', 4096, 1);\n",
                 {{"system-domains", "SD", "N", 1, "changes"},
                  {"system-domains", "SD", "D", 1, "changes"},
                  {"system-domains", "SD", "P", 1, "changes"}},
                 {"SD"},
                 {}};
    for (const std::string column : {"N", "D", "P", "F"})
        domains.readBack.push_back(
            {"SELECT f.RDB$FIELD_TYPE * 100000 + f.RDB$FIELD_LENGTH * 10 + COALESCE(f.RDB$CHARACTER_SET_ID, 0)"
             " FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
             " WHERE rf.RDB$RELATION_NAME = 'SD' AND rf.RDB$FIELD_NAME = '" + column + "'",
             column == "F"});
    all.push_back(domains);
    all.push_back({"reserved words and date literals", 3,
                   "CREATE TABLE \"WINDOW\" (ID INTEGER);\n"
                   "CREATE TABLE W2 (LOCAL INTEGER, OK INTEGER DEFAULT 1);\n"
                   "CREATE TABLE G (RDB$SET_CONTEXT INTEGER);\n"
                   "CREATE VIEW V1 AS SELECT 1 AS UNBOUNDED FROM RDB$DATABASE;\n"
                   "CREATE VIEW V4 AS SELECT DATE 'TODAY' AS D FROM RDB$DATABASE;\n"
                   "CREATE TABLE DT (ID INTEGER, CONSTRAINT DT_C CHECK (ID < 10 OR TIMESTAMP 'NOW' > TIMESTAMP '2000-01-01'));\n"
                   "SET TERM ^;\n"
                   "CREATE PROCEDURE P1 AS DECLARE VARIABLE WITHOUT INTEGER; BEGIN WITHOUT = 1; END^\n"
                   "CREATE PROCEDURE P3 (VARBINARY INTEGER) AS BEGIN END^\n"
                   "CREATE PROCEDURE P4 AS DECLARE VARIABLE D DATE; BEGIN D = DATE 'YESTERDAY'; END^\n"
                   "SET TERM ;^\n",
                   {{"reserved-words", "", "WINDOW", 1, "breaks later"},
                    {"reserved-words", "W2", "LOCAL", 1, "breaks later"},
                    {"reserved-words", "G", "RDB$SET_CONTEXT", 1, "breaks later"},
                    {"reserved-words", "V1", "UNBOUNDED", 1, "breaks later"},
                    {"reserved-words", "", "V1", 1, "breaks later"},
                    {"reserved-words", "", "P1", 1, "breaks later"},
                    {"reserved-words", "", "P3.VARBINARY", 1, "breaks later"},
                    {"date-literals", "", "V4", 1, "breaks later"},
                    {"date-literals", "", "P4", 1, "breaks later"},
                    {"date-literals", "DT", "DT_C", 1, "breaks later"}},
                   {"W2"},
                   {}});
    // Every lawful look-alike: nothing found, the restore and the replay succeed.
    all.push_back({"look-alikes", 3,
                   std::string(kUdf) +
                       "CREATE TABLE \"Window\" (ID INTEGER, \"Local\" INTEGER);\n"
                       "CREATE TABLE F (S VARCHAR(2) CHARACTER SET UNICODE_FSS, C CHAR(2) CHARACTER SET UNICODE_FSS,"
                       " D DATE DEFAULT 'NOW');\n"
                       "INSERT INTO F VALUES ('éé', 'ab', NULL);\nINSERT INTO F VALUES ('a', 'é', NULL);\n"
                       "CREATE VIEW V1 AS SELECT 'LOCAL WINDOW' AS A, CAST('NOW' AS DATE) AS D,"
                       " TIMESTAMP '2000-01-01 00:00' AS T FROM RDB$DATABASE;\n"
                       "SET TERM ^;\n"
                       "CREATE PROCEDURE P1 RETURNS (R INTEGER) AS BEGIN /* LATERAL */ -- WINDOW\n"
                       " EXECUTE STATEMENT 'SELECT 1 AS WINDOW FROM RDB$DATABASE' INTO R;\n"
                       " R = CHAR_LENGTH(RDB$GET_CONTEXT('SYSTEM', 'DB_NAME')); SUSPEND; END^\n"
                       "SET TERM ;^\n",
                   {},
                   {"F"},
                   {{"SELECT SUM(CHAR_LENGTH(S)) + SUM(CHAR_LENGTH(TRIM(C))) FROM F", true}}});
    // What any restore meets, the move meets: a key whose scale was lowered holds duplicates.
    all.push_back({"restore checks", 3,
                   "CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K));\n"
                   "INSERT INTO P VALUES (1.0041);\nINSERT INTO P VALUES (1.0042);\nCOMMIT;\n"
                   "ALTER TABLE P ALTER K TYPE NUMERIC(18,2);\n",
                   {{"keys", "P", "PK_P", 1, "fails"}},
                   {"P"},
                   {}});
    all.push_back({"dialect 1", 1, "CREATE TABLE T (ID INTEGER, D DATE);\nINSERT INTO T VALUES (1, '2020-01-01');\n",
                   {{"dialect", "", "database", 1, "keeps"}},
                   {"T"},
                   {{"SELECT MON$SQL_DIALECT FROM MON$DATABASE", true}}});
    (void)to;
    return all;
}

std::string stemOf(const std::string& name, const std::string& to)
{
    std::string stem = "upgrade-" + to + "-";
    for (const char ch : name)
        stem += ch == ' ' ? '-' : ch;
    return stem;
}

// The database of a case, made by 3.0's isql, which stops at the first error.
void build(const std::string& db, const Case& c)
{
    fs::remove(db);
    const std::string script = db + ".sql";
    std::ofstream(script) << "SET SQL DIALECT " << c.dialect << ";\nCREATE DATABASE '" << db
                          << "' USER 'SYSDBA';\n" << c.sql << "COMMIT;\n";
    clitest::Child isql("/usr/bin/isql-fb", {"-q", "-bail", "-i", script}, {{"FIREBIRD", udfRoot()}}, false);
    const Result r = isql.finish();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
}

Result onTarget(const std::string& to, const std::vector<std::string>& args)
{
    clitest::Child child(NULLCHECK_UPGRADE_TARGET, args, {{"FIREBIRD", engineRoot(to)}}, false);
    return child.finish();
}

json targetJson(const std::string& to, const std::vector<std::string>& args)
{
    const Result r = onTarget(to, args);
    EXPECT_EQ(r.code, 0) << r.err;
    try {
        return json::parse(r.out);
    } catch (const json::exception&) {
        ADD_FAILURE() << r.out << r.err;
        return json::object();
    }
}

// The object that a statement of isql -x's script creates or changes; a
// column's ALTER TABLE (a computed column) is its table's.
std::string objectOf(const std::string& statement)
{
    static const std::regex constraint(R"(^ALTER\s+TABLE\s+\S+\s+ADD\s+CONSTRAINT\s+(\S+))");
    static const std::regex object(
        R"(^(?:CREATE\s+OR\s+ALTER|CREATE|ALTER|RECREATE)\s+(?:UNIQUE\s+|ASCENDING\s+|DESCENDING\s+)?)"
        R"((?:TABLE|VIEW|PROCEDURE|TRIGGER|INDEX|FUNCTION|PACKAGE\s+BODY|PACKAGE|DOMAIN|EXCEPTION)\s+([^\s(]+))");
    std::smatch m;
    if (std::regex_search(statement, m, constraint) || std::regex_search(statement, m, object))
        return m[1];
    return statement.substr(0, 60);
}

// The object of the script that a finding says breaks: a column's table, a
// parameter's procedure, else the object itself.
std::string objectOf(const json& finding)
{
    const std::string detail = finding["detail"];
    const std::string name = finding["name"];
    for (const char* column : {"the column", "the computed column", "the default of column"}) {
        if (detail.rfind(column, 0) == 0)
            return finding["table"];
    }
    if (detail.rfind("the parameter", 0) == 0)
        return name.substr(0, name.find('.'));
    return name;
}

std::int64_t readInteger(const Result& r)
{
    try {
        return json::parse(r.out).get<std::int64_t>();
    } catch (const json::exception&) {
        ADD_FAILURE() << r.out << r.err;
        return -2;
    }
}

// A one-row, one-column integer query through the client of the installation at `root`.
std::int64_t integerOn(const std::string& root, const std::string& db, const std::string& query)
{
    clitest::Child child(NULLCHECK_UPGRADE_TARGET, {"integer", db, query}, {{"FIREBIRD", root}}, false);
    return readInteger(child.finish());
}

class Upgrade : public ::testing::TestWithParam<std::string> {};

// Each state: the findings as expected and valid against the schema; the
// target's restore fails exactly where a finding says fails and keeps every
// row otherwise; the replay of isql -x's script fails exactly on the objects
// that the findings say break later; what changes reads back changed.
TEST_P(Upgrade, DifferentialAgainstTheMove)
{
    const std::string to = GetParam();
    ASSERT_FALSE(engineRoot(to).empty()) << "Firebird " << to << " is missing: run scripts/install-engines.sh";
    for (const Case& c : cases(to)) {
        SCOPED_TRACE(c.name);
        const std::string db = fixture::tempPath(stemOf(c.name, to)) + ".fdb";
        build(db, c);
        if (HasFatalFailure())
            return;
        const Result r = clitest::runCli({"--checks", "upgrade", "--upgrade-to", to, "--format", "json", db},
                                         {{"FIREBIRD", udfRoot()}});
        const json j = clitest::parseJson(r);
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        EXPECT_EQ(clitest::findingsOf(j), c.findings);
        bool fails = false;
        std::set<std::string> breaks;
        for (const auto& f : j["findings"]) {
            fails = fails || f["restore"] == "fails";
            if (f["restore"] == "breaks later" || (f["restore"] == "fails" && f["check"] == "external-functions"))
                breaks.insert(objectOf(f));
        }
        EXPECT_EQ(j["summary"]["verdict"] == "fails", fails);
        if (c.findings.empty()) {
            EXPECT_EQ(j["summary"]["verdict"], "succeeds");
        }
        EXPECT_EQ(r.code, c.findings.empty() ? 0 : 1);

        const std::string backup = db + ".fbk";
        fs::remove(backup);
        clitest::Child gbak("/usr/bin/gbak", {"-b", "-user", "SYSDBA", db, backup}, {{"FIREBIRD", udfRoot()}}, false);
        ASSERT_EQ(gbak.finish().code, 0);
        const std::string restored = db + "." + to;
        fs::remove(restored);
        fs::remove(restored + ".o");
        std::vector<std::string> args{"restore", backup, restored};
        args.insert(args.end(), c.tables.begin(), c.tables.end());
        const json own = targetJson(to, args);
        EXPECT_EQ(own["plain"]["restored"], !fails) << own.dump();
        // A failure that stops the restore, or one that leaves an index off and the database offline, as said.
        const std::string reason = own["plain"].value("reason", "");
        for (const auto& f : j["findings"]) {
            const std::string detail = f["detail"];
            if (f["restore"] != "fails")
                continue;
            if (detail.find("stops at its index") != std::string::npos) {
                EXPECT_NE(reason.find("Exiting before completion"), std::string::npos) << reason;
            }
            if (detail.find(" inactive and the database offline") != std::string::npos) {
                EXPECT_NE(reason.find("not online due to failure to activate"), std::string::npos) << reason;
            }
        }
        if (!fails) {
            // Every row (a table whose computed column calls an external function cannot be read there at all).
            for (const auto& t : c.tables)
                EXPECT_EQ(own["plain"]["rows"][t], integerOn(udfRoot(), db, "SELECT COUNT(*) FROM \"" + t + "\"")) << t;
        }

        const std::string script = db + ".x.sql";
        clitest::Child isql("/usr/bin/isql-fb", {"-x", "-user", "SYSDBA", "-o", script, db}, {{"FIREBIRD", udfRoot()}}, false);
        ASSERT_EQ(isql.finish().code, 0);
        fs::remove(db + ".replay");
        const json replay =
            targetJson(to, {"replay", script, db + ".replay", std::to_string(c.dialect)});
        std::set<std::string> failed;
        for (const auto& f : replay["failed"])
            failed.insert(objectOf(f["statement"].get<std::string>()));
        EXPECT_EQ(failed, breaks) << replay.dump(1);

        for (const auto& [query, same] : c.readBack) {
            const std::int64_t before = integerOn(udfRoot(), db, query);
            const std::int64_t after = integerOn(engineRoot(to), restored, query);
            EXPECT_EQ(before == after, same) << query << ": " << before << " on 3.0, " << after << " on " << to;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(To, Upgrade, ::testing::Values("4.0", "5.0"),
                         [](const auto& info) { return "Firebird" + info.param.substr(0, 1) + "0"; });

} // namespace

namespace {

// A folder that is not a 4.0/5.0 installation of the version moved to is bad
// input (exit 2, said why) before anything is opened; without one the trial
// is reported as not run, never as a pass.
TEST(UpgradeTargetEngine, IsCheckedAndTheTrialRunsOnlyInIt)
{
    const std::string missing = fixture::tempPath("no-such-engine");
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"--upgrade-to", "5.0", "--target-engine", missing}, "--target-engine " + missing + ": not a folder"},
        {{"--upgrade-to", "5.0", "--target-engine", kSystemRoot},
         "--target-engine " + kSystemRoot + ": not a Firebird 4.0 or 5.0 installation or embedded runtime"},
        {{"--upgrade-to", "5.0", "--target-engine", engineRoot("4.0")},
         "--target-engine " + engineRoot("4.0") + " holds Firebird 4.0, not the 5.0 of --upgrade-to"},
    };
    for (const auto& [options, error] : bad) {
        std::vector<std::string> args{"--checks", "upgrade"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(missing + ".fdb");
        const Result r = clitest::runCli(args);
        EXPECT_EQ(r.code, 2) << error;
        EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    const std::string db = fixture::tempPath("upgrade-trial") + ".fdb";
    build(db, {"trial", 3, "CREATE TABLE T (ID INTEGER);\n", {}, {}, {}});
    for (const std::string& engine : {std::string(), engineRoot("5.0")}) {
        std::vector<std::string> args{"--checks", "upgrade", "--upgrade-to", "5.0", "--format", "json", db};
        if (!engine.empty())
            args.insert(args.begin(), {"--target-engine", engine});
        const json j = clitest::parseJson(clitest::runCli(args, {{"FIREBIRD", udfRoot()}}));
        EXPECT_EQ(j["upgrade"]["target_engine"], engine.empty() ? json() : json(engine));
        // With a target engine the trial runs, and this database's metadata passes it.
        EXPECT_EQ(j["upgrade"]["trial"].is_string(), engine.empty()) << j["upgrade"];
        EXPECT_EQ(j["summary"]["text"].get<std::string>().find("the trial in the target engine was not run") !=
                      std::string::npos,
                  engine.empty());
        EXPECT_EQ(j["summary"]["verdict"], "succeeds");
    }
    const Result junit =
        clitest::runCli({"--checks", "upgrade", "--upgrade-to", "4.0", "--format", "junit", db}, {{"FIREBIRD", udfRoot()}});
    for (const char* suite : {"external-functions", "fss-lengths", "system-domains", "reserved-words", "date-literals",
                              "dialect", "target-trial"})
        EXPECT_NE(junit.out.find("<testsuite name=\"" + std::string(suite) + "\""), std::string::npos) << suite;
    EXPECT_NE(junit.out.find("<skipped message=\"not run: no --target-engine"), std::string::npos) << junit.out;
}

} // namespace

// nullcheck-cli run as a child process against real databases, embedded and
// through the local server.
#include "process.h"

#include "big_table.h"
#include "direct.h"
#include "fixture.h"
#include "json_report.h"
#include "private_server.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using clitest::columnIn;
using clitest::parseJson;
using clitest::readFile;
using clitest::Result;
using clitest::runCli;
using clitest::tableIn;
using fixture::direct::Attachment;
using fixture::direct::Transaction;
using nlohmann::json;

using Pair = std::pair<std::string, std::string>;
using Counts = std::map<Pair, std::int64_t>;

// Names that must stay names: a reserved word, mixed case, quotes, SQL text,
// parameter markers and UTF-8.
const std::string kHostile = "x\"; DROP TABLE CUSTOMER; --";
// Pasted unquoted into COUNT(...), this name would close the call and open a second one.
const std::string kHostileA = "a), COUNT(*";
// The embedded quote would end a quoted identifier early and let the rest read as a FROM clause,
// unless the quote is doubled.
const std::string kHostileB = "b\" FROM RDB$DATABASE --";

// Splits the main database into three groups of statements. The tables start with nine columns
// that still accept NULL, limboDml holds the rows that put NULLs into them, and setNotNull then
// names the same nine columns, two of them through their domains. A change to any row here must be
// carried over to kDeclared, kWindow and kRows, and to the texts the tests expect.
fixture::Script mainScript()
{
    fixture::Script s;
    // Rows without NULLs. QTY and "select" take their type from a domain, so their NOT NULL can
    // come from the domain alone. EMPTY_T gets no rows, which covers a count over nothing.
    s.ddl = {
        "CREATE DOMAIN DQTY INTEGER DEFAULT 0",
        "CREATE DOMAIN DCODE VARCHAR(10)",
        "CREATE TABLE CUSTOMER (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), "
        "EMAIL VARCHAR(60) NOT NULL UNIQUE, STATUS VARCHAR(10) DEFAULT 'new', QTY DQTY, "
        "FULLNAME COMPUTED BY (NAME || '/' || EMAIL))",
        // Its QTY column comes from a NOT NULL domain: only the view test keeps it out.
        "CREATE VIEW CUSTOMER_VIEW AS SELECT ID, NAME, QTY FROM CUSTOMER",
        "CREATE TABLE \"Mixed Case\" (\"lower col\" INTEGER, \"select\" DCODE, ID INTEGER NOT NULL, "
        "\"q?:p\" INTEGER NOT NULL)",
        "CREATE TABLE \"ORDER\" (\"USER\" INTEGER NOT NULL, \"FROM\" INTEGER DEFAULT 7)",
        "CREATE TABLE \"x\"\"; DROP TABLE CUSTOMER; --\" (\"a), COUNT(*\" INTEGER, "
        "\"b\"\" FROM RDB$DATABASE --\" INTEGER)",
        "CREATE TABLE EMPTY_T (ID INTEGER NOT NULL, V INTEGER NOT NULL)",
        "CREATE TABLE \"Café\" (\"Größe\" INTEGER)",
        "INSERT INTO CUSTOMER (ID, NAME, EMAIL, STATUS, QTY) VALUES (1, 'Ada', 'a@x', 'new', 1)",
        "INSERT INTO CUSTOMER (ID, NAME, EMAIL, STATUS, QTY) VALUES (2, 'Bob', 'b@x', 'new', 2)",
        "INSERT INTO CUSTOMER (ID, NAME, EMAIL, STATUS, QTY) VALUES (3, 'Cy', 'c@x', 'old', 3)",
        "INSERT INTO \"Mixed Case\" VALUES (1, 'a', 1, 1)",
        "INSERT INTO \"Mixed Case\" VALUES (2, 'b', 2, 2)",
        "INSERT INTO \"ORDER\" VALUES (1, 1)",
        "INSERT INTO \"ORDER\" VALUES (2, 2)",
        "INSERT INTO \"x\"\"; DROP TABLE CUSTOMER; --\" VALUES (1, 1)",
        "INSERT INTO \"Café\" VALUES (1)",
    };
    // The NULLs overlap on purpose of the counts: in CUSTOMER, row 4 lacks NAME, STATUS and QTY,
    // row 5 lacks NAME, and row 6 lacks STATUS and QTY. That makes 2 NULLs in each of the three
    // columns, spread over three rows.
    s.limboDml = {
        "INSERT INTO CUSTOMER (ID, NAME, EMAIL, STATUS, QTY) VALUES (4, NULL, 'd@x', NULL, NULL)",
        "INSERT INTO CUSTOMER (ID, NAME, EMAIL, STATUS, QTY) VALUES (5, NULL, 'e@x', 'old', 5)",
        "INSERT INTO CUSTOMER (ID, NAME, EMAIL, STATUS, QTY) VALUES (6, 'Zed', 'f@x', NULL, NULL)",
        "INSERT INTO \"Mixed Case\" VALUES (NULL, NULL, 3, 3)",
        "INSERT INTO \"ORDER\" VALUES (3, NULL)",
        "INSERT INTO \"x\"\"; DROP TABLE CUSTOMER; --\" VALUES (NULL, 2)",
        "INSERT INTO \"x\"\"; DROP TABLE CUSTOMER; --\" VALUES (NULL, NULL)",
        "INSERT INTO \"Café\" VALUES (NULL)",
    };
    // The two ALTER DOMAIN statements reach CUSTOMER.QTY and "Mixed Case"."select" without
    // touching the columns themselves. Such columns belong to kDeclared but not to kWindow.
    s.setNotNull = {
        "ALTER TABLE CUSTOMER ALTER NAME SET NOT NULL",
        "ALTER TABLE CUSTOMER ALTER STATUS SET NOT NULL",
        "ALTER DOMAIN DQTY SET NOT NULL",
        "ALTER DOMAIN DCODE SET NOT NULL",
        "ALTER TABLE \"Mixed Case\" ALTER \"lower col\" SET NOT NULL",
        "ALTER TABLE \"ORDER\" ALTER \"FROM\" SET NOT NULL",
        "ALTER TABLE \"x\"\"; DROP TABLE CUSTOMER; --\" ALTER \"a), COUNT(*\" SET NOT NULL",
        "ALTER TABLE \"x\"\"; DROP TABLE CUSTOMER; --\" ALTER \"b\"\" FROM RDB$DATABASE --\" SET NOT NULL",
        "ALTER TABLE \"Café\" ALTER \"Größe\" SET NOT NULL",
    };
    return s;
}

// Every NOT NULL column of the main database with its NULL count.
const Counts kDeclared = {
    {{"CUSTOMER", "ID"}, 0},      {{"CUSTOMER", "NAME"}, 2},      {{"CUSTOMER", "EMAIL"}, 0},
    {{"CUSTOMER", "STATUS"}, 2},  {{"CUSTOMER", "QTY"}, 2},       {{"Mixed Case", "lower col"}, 1},
    {{"Mixed Case", "select"}, 1}, {{"Mixed Case", "ID"}, 0},     {{"Mixed Case", "q?:p"}, 0},
    {{"ORDER", "USER"}, 0},       {{"ORDER", "FROM"}, 1},         {{kHostile, kHostileA}, 2},
    {{kHostile, kHostileB}, 1},   {{"EMPTY_T", "ID"}, 0},         {{"EMPTY_T", "V"}, 0},
    {{"Café", "Größe"}, 1},
};

// The window's selection: NOT NULL on the column only, and no column whose name
// only unique indexes cover (ID through the primary key, EMAIL through UNIQUE).
const Counts kWindow = {
    {{"CUSTOMER", "NAME"}, 2}, {{"CUSTOMER", "STATUS"}, 2}, {{"Mixed Case", "lower col"}, 1},
    {{"Mixed Case", "q?:p"}, 0}, {{"ORDER", "USER"}, 0},    {{"ORDER", "FROM"}, 1},
    {{kHostile, kHostileA}, 2}, {{kHostile, kHostileB}, 1}, {{"EMPTY_T", "V"}, 0},
    {{"Café", "Größe"}, 1},
};

// Rows per table, from both groups of inserts: CUSTOMER has 3 + 3, "Mixed Case" and ORDER 2 + 1
// each, the hostile table 1 + 2, and "Café" 1 + 1.
const std::map<std::string, std::int64_t> kRows = {{"CUSTOMER", 6}, {"Mixed Case", 3}, {"ORDER", 3},
                                                    {kHostile, 3},   {"EMPTY_T", 0},    {"Café", 2}};

// Asks the database directly, so a test can hold the program's report against an independent
// count. Dialect 3 is the default because the queries quote names, and dialect 1 would read double
// quotes as string delimiters.
std::int64_t queryNumber(const std::string& database, const std::string& sql, int dialect = 3)
{
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), database);
    Transaction tr(db);
    return tr.queryInteger(sql, dialect).value();
}

// Gives each statement its own transaction, committed before the next one starts, so a later
// statement works on what the earlier ones stored.
void executeAll(const std::string& database, const std::vector<std::string>& statements)
{
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), database);
    for (const auto& sql : statements) {
        Transaction tr(db);
        tr.execute(sql, 3);
        tr.commit();
    }
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper and is recorded
// as a fatal failure of the running test.
void gfix(const std::string& option, const std::string& database)
{
    const std::string command = "gfix -user SYSDBA " + option + " '" + database + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Flattens a JSON report into a map from table and column to NULL count. Comparing whole maps
// catches a column that is missing or one too many, as well as a wrong number.
Counts countsOf(const json& j)
{
    Counts counts;
    for (const auto& t : j["tables"]) {
        for (const auto& c : t["columns"]) {
            // A column that was not counted has null here. It is left out rather than entered as
            // 0, so it cannot pass for a column without NULLs.
            if (c["nulls"].is_number())
                counts[{t["table"], c["column"]}] = c["nulls"];
        }
    }
    return counts;
}

// The database is built once and shared by the tests of this suite, so a test that changes data
// has to work on a copy, as the fix script test does.
class CliEmbedded : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        db = fixture::tempPath("cli-main");
        fixture::build(db, mainScript());
    }
    static std::string db;
};
std::string CliEmbedded::db;

TEST(CliArguments, HelpAndBadArguments)
{
    const Result help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: nullcheck-cli [options] DATABASE"), std::string::npos);
    EXPECT_NE(help.out.find("--fix-script"), std::string::npos);

    // The project's version, also with a database named after it.
    for (const auto& args : {std::vector<std::string>{"--version"}, {"--version", "/tmp/a.fdb"}}) {
        const Result version = runCli(args);
        EXPECT_EQ(version.code, 0);
        // The whole output is compared, not searched, so a message about the database that follows
        // --version would fail the test. NULLCHECK_VERSION must be a string literal, since it is
        // joined to its neighbours at compile time.
        EXPECT_EQ(version.out, "nullcheck-cli " NULLCHECK_VERSION "\n");
    }

    // One mistake per entry: no database, two databases, a job count of zero, a job count that is
    // no number, an unknown format, an unknown column set, a negative row count, an unknown
    // option, and an option at the end without its value.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"/tmp/a.fdb", "/tmp/b.fdb"},
        {"--jobs", "0", "/tmp/a.fdb"},
        {"-j", "x", "/tmp/a.fdb"},
        {"--format", "xml", "/tmp/a.fdb"},
        {"--columns", "all", "/tmp/a.fdb"},
        {"--rows", "-1", "/tmp/a.fdb"},
        {"--bogus", "/tmp/a.fdb"},
        {"/tmp/a.fdb", "-t"},
    };
    for (const auto& args : bad) {
        const Result r = runCli(args);
        // The arguments joined for the failure message. For the empty list this stays empty.
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.code, 2) << shown;
        // Bad arguments leave stdout empty, so a caller that reads a report from there gets no
        // half of one. The hint at --help goes to stderr.
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << r.err;
    }
    // An unknown option inside a group is named, not the argument before it.
    const Result grouped = runCli({"-u", "SOMEUSER", "-zj2", "/tmp/a.fdb"});
    EXPECT_EQ(grouped.code, 2);
    // The line break right after -z checks that the single letter is named, not the whole group
    // -zj2.
    EXPECT_NE(grouped.err.find("unknown option -z\n"), std::string::npos) << grouped.err;
    EXPECT_EQ(grouped.err.find("SOMEUSER"), std::string::npos) << grouped.err;
}

TEST(CliArguments, MissingDatabaseIsReportedInEveryFormat)
{
    const std::string missing = fixture::tempPath("missing");
    const Result text = runCli({missing});
    EXPECT_EQ(text.code, 2);
    // A database that cannot be opened is part of the report and so goes to stdout, unlike the
    // argument errors, which go to stderr.
    EXPECT_NE(text.out.find("error: "), std::string::npos) << text.out;

    const Result j = runCli({"--format", "json", missing});
    EXPECT_EQ(j.code, 2);
    const json report = parseJson(j);
    EXPECT_EQ(report["exit_code"], 2);
    ASSERT_EQ(report["problems"].size(), 1u);
    // The failure concerns the database as a whole, so the problem carries a null table.
    EXPECT_TRUE(report["problems"][0]["table"].is_null());
}

TEST_F(CliEmbedded, TextReportListsOffendersAndSummary)
{
    const Result r = runCli({db});
    EXPECT_EQ(r.code, 1);
    // Not a terminal: no progress.
    EXPECT_EQ(r.err, "");
    // The lines fix the wording and the quoting together: "1 NULL" but "2 NULLs", plain upper-case
    // names bare, ORDER bare although it is a reserved word, and other names quoted with inner
    // quotes doubled. The totals follow from kDeclared: 16 entries in 6 tables, 9 of them above
    // zero, and EMPTY_T as the one table without NULLs.
    for (const char* line : {
             "CUSTOMER.NAME: 2 NULLs in 6 rows\n",
             "CUSTOMER.QTY: 2 NULLs in 6 rows\n",
             "\"Mixed Case\".\"lower col\": 1 NULL in 3 rows\n",
             "\"Mixed Case\".\"select\": 1 NULL in 3 rows\n",
             "ORDER.FROM: 1 NULL in 3 rows\n",
             "\"x\"\"; DROP TABLE CUSTOMER; --\".\"a), COUNT(*\": 2 NULLs in 3 rows\n",
             "\"Café\".\"Größe\": 1 NULL in 2 rows\n",
             "Checked 16 columns in 6 tables: 9 columns in 5 tables hold NULLs.\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // EMAIL is checked but holds no NULL, and the text report names offending columns alone.
    EXPECT_EQ(r.out.find("EMAIL"), std::string::npos);
    EXPECT_EQ(r.out.find("CUSTOMER_VIEW"), std::string::npos);
}

TEST_F(CliEmbedded, JsonFollowsSchemaAndCountsEveryDeclaredColumn)
{
    const Result r = runCli({"--format", "json", db});
    EXPECT_EQ(r.code, 1);
    const json j = parseJson(r);
    EXPECT_EQ(j["complete"], true);
    EXPECT_EQ(j["exit_code"], 1);
    EXPECT_EQ(j["dialect"], 3);
    EXPECT_EQ(j["database"], db);
    // Domain-level NOT NULL included, the view and the computed column left out.
    EXPECT_EQ(countsOf(j), kDeclared);
    // The row counts are checked apart from the NULL counts, since both come from one report but a
    // wrong total would not show in countsOf.
    for (const auto& [table, rows] : kRows)
        EXPECT_EQ(tableIn(j, table)["rows"], rows) << table;
    EXPECT_EQ(j["summary"]["tables"], 6);
    EXPECT_EQ(j["summary"]["offending_tables"], 5);
    // Defaults are reported as SQL source, so the text 'new' keeps its quotes. The 0 of QTY is
    // declared on its domain DQTY, not on the column.
    EXPECT_EQ(columnIn(tableIn(j, "CUSTOMER"), "STATUS")["default"], "'new'");
    EXPECT_EQ(columnIn(tableIn(j, "CUSTOMER"), "QTY")["default"], "0");
    EXPECT_TRUE(columnIn(tableIn(j, "CUSTOMER"), "NAME")["default"].is_null());
    // Nothing that the names spell ran.
    EXPECT_EQ(queryNumber(db, "SELECT COUNT(*) FROM CUSTOMER"), 6);
}

// A report of restore checks as the schema has it, and one of nulls alone.
const char* const kRestoreReport = R"({
  "database": "/db/a.fdb", "columns": "declared", "checks": ["nulls", "keys", "objects"], "dialect": 3,
  "engine": {"client_library": "/usr/lib/x86_64-linux-gnu/libfbclient.so.2", "client_version": "LI-V3.0.11",
             "server_version": "LI-V3.0.11", "ods": "12.0"},
  "complete": true, "exit_code": 2, "elapsed_seconds": 0.25,
  "summary": {"text": "...", "tables": 2, "tables_checked": 1, "tables_skipped": 0, "columns": 2,
              "columns_checked": 1, "offending_columns": 1, "offending_tables": 1, "problems": 1,
              "verdict": "fails", "findings": 2, "subjects": 3, "subjects_checked": 2},
  "tables": [
    {"table": "P", "status": "checked", "rows": 5, "key_columns": ["K"], "columns": [
      {"column": "C", "nulls": 1, "method": "scan", "default": null, "keys": [["1"]],
       "select": "SELECT t.* FROM \"P\" t WHERE t.\"C\" IS NULL ORDER BY t.\"K\";"}]},
    {"table": "Q", "status": "failed", "rows": null, "error": "no permission", "key_columns": ["RDB$DB_KEY"],
     "columns": [{"column": "D", "nulls": null, "default": "0"}]}],
  "findings": [
    {"check": "keys", "table": "P", "name": "PK_P", "count": 2, "restore": "fails", "detail": "...",
     "key_columns": ["K"], "keys": [["1"]], "select": "SELECT ..."},
    {"check": "objects", "table": null, "name": "CALLER", "count": 1, "restore": "fails", "detail": "..."}],
  "problems": [{"table": "T", "column": null, "name": "PK_T", "message": "could not check"}]
})";

// A report without the checks member. The unknown totals are null and the exit code is that of an
// interruption, which covers a run that ended before the catalogue was read.
const char* const kNullsReport = R"({
  "database": "srv:/db/a.fdb", "columns": "window", "dialect": 0,
  "engine": {"client_library": "libfbclient.so.2", "client_version": null, "server_version": null, "ods": null},
  "complete": false, "exit_code": 130,
  "elapsed_seconds": 0,
  "summary": {"text": "...", "tables": null, "tables_checked": 0, "tables_skipped": null, "columns": null,
              "columns_checked": 0, "offending_columns": 0, "offending_tables": 0, "problems": 1},
  "tables": [],
  "problems": [{"table": null, "column": null, "message": "interrupted"}]
})";

TEST(CliJsonSchema, ReportsThatBreakItAreRefused)
{
    // Both reports must pass unchanged first. Otherwise a refusal further down could come from the
    // base report and would prove nothing about the change.
    for (const char* report : {kRestoreReport, kNullsReport})
        EXPECT_EQ(clitest::schemaViolations(report), "") << report;

    using Change = void (*)(json&);
    // Each lambda breaks one rule and leaves the rest of the report as it was. The lambdas capture
    // nothing, which lets them convert to the plain function pointer Change. A new rule in the
    // schema needs a case here, against the base report in which the member concerned exists.
    const std::vector<std::pair<const char*, Change>> restoreCases = {
        {"no summary", [](json& j) { j.erase("summary"); }},
        {"an undocumented member", [](json& j) { j["nulls_total"] = 1; }},
        {"an unknown column set", [](json& j) { j["columns"] = "all"; }},
        {"dialect 2", [](json& j) { j["dialect"] = 2; }},
        {"no engine", [](json& j) { j.erase("engine"); }},
        {"an engine without its ODS", [](json& j) { j["engine"].erase("ods"); }},
        {"an unknown exit code", [](json& j) { j["exit_code"] = 3; }},
        {"an unknown check", [](json& j) { j["checks"].push_back("domains"); }},
        {"no findings", [](json& j) { j.erase("findings"); }},
        {"no verdict", [](json& j) { j["summary"].erase("verdict"); }},
        {"an unknown verdict", [](json& j) { j["summary"]["verdict"] = "maybe"; }},
        {"a negative count", [](json& j) { j["summary"]["problems"] = -1; }},
        {"a count as text", [](json& j) { j["summary"]["tables_checked"] = "1"; }},
        {"a failed table without its error", [](json& j) { j["tables"][1].erase("error"); }},
        {"an error on a checked table", [](json& j) { j["tables"][0]["error"] = "x"; }},
        {"a reason on a table not skipped", [](json& j) { j["tables"][0]["reason"] = "x"; }},
        {"rows of a table not checked", [](json& j) { j["tables"][1]["rows"] = 5; }},
        {"no key columns", [](json& j) { j["tables"][0]["key_columns"] = json::array(); }},
        {"a count without its method", [](json& j) { j["tables"][0]["columns"][0].erase("method"); }},
        {"a method without a count", [](json& j) { j["tables"][1]["columns"][0]["method"] = "index"; }},
        {"an unknown method", [](json& j) { j["tables"][0]["columns"][0]["method"] = "guess"; }},
        {"no default", [](json& j) { j["tables"][1]["columns"][0].erase("default"); }},
        {"keys without a SELECT", [](json& j) { j["tables"][0]["columns"][0].erase("select"); }},
        {"keys of a column without NULLs", [](json& j) { j["tables"][0]["columns"][0]["nulls"] = 0; }},
        {"a key value as a number", [](json& j) { j["tables"][0]["columns"][0]["keys"][0][0] = 1; }},
        {"a finding of nulls", [](json& j) { j["findings"][0]["check"] = "nulls"; }},
        {"a finding without its table", [](json& j) { j["findings"][0]["table"] = nullptr; }},
        {"an object in a table", [](json& j) { j["findings"][1]["table"] = "P"; }},
        {"values without a column", [](json& j) { j["findings"][0]["check"] = "values"; }},
        {"an unknown effect", [](json& j) { j["findings"][0]["restore"] = "maybe"; }},
        {"keys without their columns", [](json& j) { j["findings"][0].erase("key_columns"); }},
        {"keys without a listing", [](json& j) { j["findings"][0]["select"] = nullptr; }},
        {"a problem without its column", [](json& j) { j["problems"][0].erase("column"); }},
    };
    // These need the other base report: findings, a verdict and a problem's name are lawful in
    // kRestoreReport, and are refused here because the checks member is absent.
    const std::vector<std::pair<const char*, Change>> nullsCases = {
        {"findings without checks", [](json& j) { j["findings"] = json::array(); }},
        {"a verdict without checks", [](json& j) { j["summary"]["verdict"] = "succeeds"; }},
        {"a problem's name without checks", [](json& j) { j["problems"][0]["name"] = "PK_T"; }},
        {"tables listed without the catalogue", [](json& j) {
             // The summary still has null for its table and column totals, so a listed table
             // contradicts it.
             j["tables"].push_back(json::parse(R"({"table": "T", "status": "not_checked", "rows": null,
                                                   "key_columns": ["K"], "columns": []})"));
         }},
        {"half of what the catalogue lists", [](json& j) { j["summary"]["columns"] = 0; }},
    };
    for (const auto& [base, cases] : {std::pair{kRestoreReport, restoreCases}, std::pair{kNullsReport, nullsCases}}) {
        for (const auto& [what, change] : cases) {
            // Parsed afresh for every case, so that one change cannot carry over into the next.
            json j = json::parse(base);
            change(j);
            EXPECT_NE(clitest::schemaViolations(j.dump()), "") << what;
        }
    }
    // A count written as a fraction is no count, though it is whole.
    const std::string fraction = std::string(kNullsReport).replace(std::string(kNullsReport).find("\"problems\": 1"),
                                                                    13, "\"problems\": 1.0");
    // The 13 characters replaced are the name "problems" in its quotes, the colon, the space and
    // the 1. The first match is the count in the summary, as the later member of that name holds
    // an array. The edit is made in the text so that the fraction reaches the check as written.
    EXPECT_NE(clitest::schemaViolations(fraction), "");
}

TEST_F(CliEmbedded, WindowSelectionAndJobsAndTables)
{
    const json window = parseJson(runCli({"--format", "json", "--columns", "window", db}));
    EXPECT_EQ(window["columns"], "window");
    // Six of the 16 declared columns drop out. QTY and "select" have their NOT NULL from a domain,
    // and EMAIL is covered by its unique index. ID goes in all three tables, although only
    // CUSTOMER has an index on it, because the selection goes by column name.
    EXPECT_EQ(countsOf(window), kWindow);

    // The same results whatever the number of attachments.
    const json one = parseJson(runCli({"--format", "json", "-j", "1", db}));
    const json three = parseJson(runCli({"--format", "json", "--jobs", "3", db}));
    // Whole arrays are compared, order included, so the order of the tables may not depend on
    // which attachment finishes first.
    EXPECT_EQ(one["tables"], three["tables"]);

    // A lower-case name finds its upper-case table; an unknown one is a problem, the rest is checked.
    const Result some = runCli({"--format", "json", "-t", "customer", "--table", "Mixed Case", "-t", "NOPE", db});
    // CUSTOMER has NULLs, which alone would give 1, but the unknown table is a problem, and a
    // problem takes precedence with 2.
    EXPECT_EQ(some.code, 2);
    const json j = parseJson(some);
    ASSERT_EQ(j["tables"].size(), 2u);
    EXPECT_EQ(j["tables"][0]["table"], "CUSTOMER");
    EXPECT_EQ(j["tables"][1]["table"], "Mixed Case");
    EXPECT_EQ(columnIn(j["tables"][0], "NAME")["nulls"], 2);
    // The two spellings that do match, customer and Mixed Case, must not add problems of their
    // own.
    ASSERT_EQ(j["problems"].size(), 1u);
    EXPECT_EQ(j["problems"][0]["table"], "NOPE");
}

TEST_F(CliEmbedded, RowsGiveKeysAndAListingThatRuns)
{
    const Result r = runCli({"--format", "json", "--rows", "1", db});
    const json j = parseJson(r);
    const json& customer = tableIn(j, "CUSTOMER");
    // With a limit of one row, each column keeps its first key in ID order. NAME is NULL in rows 4
    // and 5 and STATUS in rows 4 and 6, so both show 4. A value of the key is a string even for an
    // INTEGER column.
    EXPECT_EQ(customer["key_columns"], json::array({"ID"}));
    EXPECT_EQ(columnIn(customer, "NAME")["keys"], json::parse(R"([["4"]])"));
    EXPECT_EQ(columnIn(customer, "STATUS")["keys"], json::parse(R"([["4"]])"));
    // A column without NULLs has no keys member at all, rather than an empty list.
    EXPECT_FALSE(columnIn(customer, "EMAIL").contains("keys"));

    // No primary key: RDB$DB_KEY in hex.
    const json& mixed = tableIn(j, "Mixed Case");
    EXPECT_EQ(mixed["key_columns"], json::array({"RDB$DB_KEY"}));
    const json& key = columnIn(mixed, "lower col")["keys"];
    ASSERT_EQ(key.size(), 1u);
    const std::string hex = key[0][0];
    // The RDB$DB_KEY of a table is 8 bytes long, which makes 16 hex digits.
    EXPECT_EQ(hex.size(), 16u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;

    // Each listing selects exactly the offending rows.
    for (const auto& t : j["tables"]) {
        for (const auto& c : t["columns"]) {
            // Columns without a listing have nothing to select and are passed over.
            if (!c.contains("select"))
                continue;
            std::string select = c["select"];
            ASSERT_EQ(select.back(), ';');
            // The listing ends in a semicolon so that it can be pasted into a script, but it has
            // to go before the statement can serve as a subquery.
            select.pop_back();
            // The limit of one row applies to the keys, not to the listing: NAME shows one key,
            // yet its SELECT must return both rows.
            EXPECT_EQ(queryNumber(db, "SELECT COUNT(*) FROM (" + select + ")"), c["nulls"]) << select;
        }
    }
    // The hex key names the row.
    EXPECT_EQ(queryNumber(db, "SELECT COUNT(*) FROM \"Mixed Case\" t WHERE t.RDB$DB_KEY = x'" + hex +
                                  "' AND t.\"lower col\" IS NULL"),
              1);

    // Five rows are allowed and two exist, so the keys end without dots. With a limit of one,
    // below, the dots say that more rows follow.
    const Result text = runCli({"--rows", "5", "-t", "CUSTOMER", db});
    EXPECT_NE(text.out.find("CUSTOMER.NAME: 2 NULLs in 6 rows\n  keys (ID): 4, 5\n"
                            "  SELECT t.* FROM \"CUSTOMER\" t WHERE t.\"NAME\" IS NULL ORDER BY t.\"ID\";\n"),
              std::string::npos)
        << text.out;
    const Result cut = runCli({"--rows", "1", "-t", "CUSTOMER", db});
    EXPECT_NE(cut.out.find("  keys (ID): 4, ...\n"), std::string::npos) << cut.out;
}

TEST_F(CliEmbedded, JunitIsWellFormedWithOneCasePerColumn)
{
    const Result r = runCli({"--format", "junit", db});
    EXPECT_EQ(r.code, 1);
    // The names hold quotes and non-ASCII letters, so a missing escape or a wrong encoding would
    // show up as a parse error or as a wrong name.
    QXmlStreamReader xml(QByteArray::fromStdString(r.out));
    int cases = 0, failures = 0;
    std::set<Pair> failed;
    Pair current;
    // A failure element lies inside its testcase, so the pair read last is the column it belongs
    // to. A parse error also ends the loop, which is why hasError is looked at only afterwards.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testcase")) {
            ++cases;
            current = {xml.attributes().value("classname").toString().toStdString(),
                       xml.attributes().value("name").toString().toStdString()};
        } else if (xml.name() == QLatin1String("failure")) {
            // The counter stands beside the set because a column reported twice would vanish in
            // the set.
            ++failures;
            failed.insert(current);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << "\n" << r.out;
    EXPECT_EQ(cases, 16);
    EXPECT_EQ(failures, 9);
    std::set<Pair> expected;
    // The expected failures are the entries of kDeclared above zero, so the test follows a change
    // of the data except for the two totals above.
    for (const auto& [pair, nulls] : kDeclared) {
        if (nulls > 0)
            expected.insert(pair);
    }
    EXPECT_EQ(failed, expected);
}

TEST_F(CliEmbedded, FixScriptIsWrittenNotRunAndMakesTheColumnsClean)
{
    const std::string copy = fixture::tempPath("cli-fix");
    // The statements below change rows, so they run on a copy and leave the shared database as the
    // other tests expect it.
    std::filesystem::copy_file(db, copy);
    const std::string script = fixture::tempPath("fix") + ".sql";
    const Result r = runCli({"--fix-script", script, copy});
    EXPECT_EQ(r.code, 1);
    const std::string text = readFile(script);
    // One offending column with a default: the plain form, ready to run.
    EXPECT_NE(text.find("\nUPDATE \"ORDER\" SET \"FROM\" = 7 WHERE \"FROM\" IS NULL;\n"), std::string::npos) << text;
    // Several: one statement, commented while a value is missing.
    EXPECT_NE(text.find("\n-- UPDATE \"CUSTOMER\" SET \"NAME\" = COALESCE(\"NAME\", <value>), "
                        "\"STATUS\" = COALESCE(\"STATUS\", 'new'), \"QTY\" = COALESCE(\"QTY\", 0) "
                        "WHERE \"NAME\" IS NULL OR \"STATUS\" IS NULL OR \"QTY\" IS NULL;\n"),
              std::string::npos)
        << text;
    // The script was written by now, but the row in ORDER must still hold its NULL.
    EXPECT_EQ(queryNumber(copy, "SELECT COUNT(*) FROM \"ORDER\" WHERE \"FROM\" IS NULL"), 1);

    // As written, only the ready statement runs; with the values filled in, every column is clean.
    std::vector<std::string> ready, filled;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The script has one statement per line, told apart by how the line begins. A ready line
        // loses its final semicolon. A commented one also loses the three characters "-- ", so of
        // n characters n - 4 are kept, starting at the fourth.
        if (line.rfind("UPDATE ", 0) == 0)
            ready.push_back(line.substr(0, line.size() - 1));
        else if (line.rfind("-- UPDATE ", 0) == 0)
            filled.push_back(line.substr(3, line.size() - 4));
    }
    // ORDER is the one table whose offending columns all have a default.
    ASSERT_EQ(ready.size(), 1u);
    executeAll(copy, ready);
    // After the ready statement one count changes, ORDER.FROM from 1 to 0. The commented
    // statements must have had no effect.
    Counts expected = kDeclared;
    expected[{"ORDER", "FROM"}] = 0;
    EXPECT_EQ(countsOf(parseJson(runCli({"--format", "json", copy}))), expected);

    for (auto& statement : filled) {
        // A statement can have several gaps, so the search repeats until none is left. It ends
        // because the 1 put in for the seven characters does not contain the marker again. A 1
        // fits the text columns as well as the integer ones.
        for (std::size_t at; (at = statement.find("<value>")) != std::string::npos;)
            statement.replace(at, 7, "1");
    }
    executeAll(copy, filled);
    const Result clean = runCli({copy});
    EXPECT_EQ(clean.code, 0) << clean.out;

    // The copy has no NULLs left, and still a script that cannot be written is an error: the exit
    // code is 2, not the 0 of the run before.
    const Result unwritable = runCli({"--fix-script", "/nonexistent-dir/fix.sql", copy});
    EXPECT_EQ(unwritable.code, 2);
    EXPECT_NE(unwritable.out.find("cannot write the fix script"), std::string::npos) << unwritable.out;
}

TEST(CliDialect1, NamesThatNeedQuotesAreReadInDialect3)
{
    // Names that dialect 1 cannot write, made on dialect 3 and then kept under dialect 1.
    fixture::Script s;
    // PLAIN mixes names that dialect 1 can write with one that it cannot, "lower" needs quotes for
    // the table itself, and RES has a reserved word as its column.
    s.ddl = {
        "CREATE TABLE PLAIN (C INTEGER, OK INTEGER NOT NULL, \"odd name\" INTEGER)",
        "CREATE TABLE \"lower\" (X INTEGER)",
        "CREATE TABLE RES (\"USER\" INTEGER NOT NULL)",
        "INSERT INTO PLAIN VALUES (1, 1, 1)",
        "INSERT INTO \"lower\" VALUES (1)",
        "INSERT INTO RES VALUES (1)",
    };
    s.limboDml = {"INSERT INTO PLAIN VALUES (NULL, 2, NULL)", "INSERT INTO \"lower\" VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE PLAIN ALTER C SET NOT NULL", "ALTER TABLE PLAIN ALTER \"odd name\" SET NOT NULL",
                    "ALTER TABLE \"lower\" ALTER X SET NOT NULL"};
    const std::string db = fixture::tempPath("cli-dialect1");
    fixture::build(db, s);
    // Comes after the build, because the quoted names in the script could not be created under
    // dialect 1.
    gfix("-sql_dialect 1", db);

    const Result r = runCli({"--format", "json", db});
    // The code is 2 because RES could not be checked. The NULLs found in the other tables are
    // still reported.
    EXPECT_EQ(r.code, 2);
    const json j = parseJson(r);
    EXPECT_EQ(j["dialect"], 1);
    const json& plain = tableIn(j, "PLAIN");
    // One row comes from each group of inserts. All three columns of PLAIN are counted although
    // one of them needs quotes.
    EXPECT_EQ(plain["rows"], 2);
    EXPECT_EQ(columnIn(plain, "C")["nulls"], 1);
    EXPECT_EQ(columnIn(plain, "OK")["nulls"], 0);
    EXPECT_EQ(columnIn(plain, "odd name")["nulls"], 1);
    EXPECT_EQ(columnIn(tableIn(j, "lower"), "X")["nulls"], 1);
    // USER is a plain identifier but a reserved word: refused by the server, not counted as USER.
    EXPECT_EQ(tableIn(j, "RES")["status"], "failed");
    // The one problem is RES, so reading the quoted names must not have raised another.
    EXPECT_EQ(j["problems"].size(), 1u);
}

TEST(CliSplit, WideTableNeedsSeveralStatements)
{
    constexpr int kColumns = 1100;
    // The NULLs sit in the first and the last column and in the neighbours 1000 and 1001. If
    // counts were joined to the wrong columns, even by one place, a NULL would appear under
    // another name.
    const std::set<int> nullable = {1, 1000, 1001, kColumns};
    std::string create = "CREATE TABLE WIDE (";
    std::string clean = "INSERT INTO WIDE VALUES (";
    std::string dirty = "INSERT INTO WIDE VALUES (";
    // Builds the table and both inserts in step, so column i stands at the same place in all
    // three. The dirty row has a NULL exactly where the column was created without NOT NULL.
    for (int i = 1; i <= kColumns; ++i) {
        const std::string sep = i > 1 ? ", " : "";
        create += sep + "C" + std::to_string(i) + " SMALLINT" + (nullable.count(i) ? "" : " NOT NULL");
        clean += sep + "1";
        dirty += sep + (nullable.count(i) ? "NULL" : "1");
    }
    fixture::Script s;
    // Two clean rows here and one dirty row below make the 3 rows expected, with one NULL in each
    // of the four columns.
    s.ddl = {create + ")", clean + ")", clean + ")"};
    s.limboDml = {dirty + ")"};
    for (const int i : nullable)
        s.setNotNull.push_back("ALTER TABLE WIDE ALTER C" + std::to_string(i) + " SET NOT NULL");
    const std::string db = fixture::tempPath("cli-wide");
    fixture::build(db, s);

    const json j = parseJson(runCli({"--format", "json", db}));
    const json& wide = tableIn(j, "WIDE");
    EXPECT_EQ(wide["rows"], 3);
    // The size is asserted first, since the loop below checks the columns that are present and
    // would not miss one.
    ASSERT_EQ(wide["columns"].size(), static_cast<std::size_t>(kColumns));
    for (const auto& c : wide["columns"]) {
        // The number is read back from the name, as in C1001, so the check does not depend on the
        // order of the columns in the report.
        const int number = std::stoi(c["column"].get<std::string>().substr(1));
        EXPECT_EQ(c["nulls"], nullable.count(number) ? 1 : 0) << c["column"];
    }
}

TEST(CliInterrupt, CtrlCReportsWhatWasFoundAndExits130)
{
    const std::string db = fixture::tempPath("cli-interrupt");
    // A side of 200 gives 8,000,000 rows in BIG, enough to leave time for the signal while the
    // scan runs.
    clitest::buildBigTable(db, 200);

    // On a terminal the progress shows; the largest table comes first.
    clitest::Child child({"--format", "json", "-j", "1", db}, {}, true);
    // Waiting for the progress line makes sure that the scan has begun before the signal goes out.
    // With one job no second attachment can finish a small table meanwhile, which the loop over
    // the tables relies on.
    ASSERT_TRUE(child.waitForStderr("table 1 of 3: BIG", std::chrono::seconds(60)));
    child.signal(SIGINT);
    const Result r = child.finish();
    EXPECT_EQ(r.code, 130) << r.err;
    const json j = parseJson(r);
    // A report cut short must still be a whole JSON document that says so, with the same code
    // inside as the process returns.
    EXPECT_EQ(j["complete"], false);
    EXPECT_EQ(j["exit_code"], 130);
    // The statement on BIG was cancelled, and nothing came after it.
    for (const auto& t : j["tables"])
        EXPECT_EQ(t["status"], "not_checked") << t["table"];
    // Being interrupted is told by complete and the exit code, not as a problem of a table.
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];

    // The same file is then read to the end, which shows that the cancelled run left it usable. R
    // is missing from the 3 tables because it has no NOT NULL column; the 5 columns are three in
    // BIG and one in each small table.
    const Result text = runCli({db});
    EXPECT_EQ(text.code, 0);
    // The engine's line, then the summary. The library is named where it lives,
    // not through the private engine root of the parallel run, which is gone.
    EXPECT_EQ(text.out.rfind("Server LI-V3.0.", 0), 0u) << text.out;
    EXPECT_EQ(text.out.find("nullcheck-engine-"), std::string::npos) << text.out;
    // Everything after the first line break is compared, so no further line may follow the
    // summary.
    EXPECT_EQ(text.out.substr(text.out.find('\n') + 1), "Checked 5 columns in 3 tables: no NULLs found.\n");
}

// Holds one table that the login may read and one that it may not. P gets no GRANT, and that alone
// sets it apart.
class CliServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const fixture::ServerLogin login = fixture::serverLogin();
        fixture::Script s;
        s.ddl = {
            "CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, C INTEGER)",
            "CREATE TABLE P (C INTEGER NOT NULL)",
            "INSERT INTO A VALUES (1, 1)",
            "INSERT INTO P VALUES (1)",
            "GRANT SELECT ON A TO " + login.user,
        };
        // Row 2 has the single NULL, so the tests expect a count of 1 and the key 2.
        s.limboDml = {"INSERT INTO A VALUES (2, NULL)"};
        s.setNotNull = {"ALTER TABLE A ALTER C SET NOT NULL"};
        path = fixture::tempPath("cli-server");
        fixture::build(path, s);
    }
    static std::string path;
};
std::string CliServer::path;

TEST_F(CliServer, UnreadableTableFailsAloneWithEitherWayOfLogin)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    const std::string name = fixture::serverName(path);
    // The login is given once as options and once through ISC_USER and ISC_PASSWORD. Both must
    // lead to the same report.
    const std::vector<std::pair<std::vector<std::string>, clitest::Environment>> ways = {
        {{"-u", login.user, "-p", login.password}, {}},
        {{}, {{"ISC_USER", login.user}, {"ISC_PASSWORD", login.password}}},
    };
    for (const auto& [args, env] : ways) {
        std::vector<std::string> all = args;
        for (const char* a : {"--format", "json", "--rows", "3", "-j", "2"})
            all.push_back(a);
        all.push_back(name);
        const Result r = runCli(all, env);
        // A has a NULL, which would give 1, but the failure on P raises the code to 2.
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        const json j = parseJson(r);
        EXPECT_EQ(tableIn(j, "A")["status"], "checked");
        EXPECT_EQ(columnIn(tableIn(j, "A"), "C")["nulls"], 1);
        EXPECT_EQ(columnIn(tableIn(j, "A"), "C")["keys"], json::parse(R"([["2"]])"));
        EXPECT_EQ(tableIn(j, "P")["status"], "failed");
        EXPECT_NE(tableIn(j, "P")["error"].get<std::string>().find("no permission"), std::string::npos);
        // Neither stream may show the password, whichever way it came in.
        EXPECT_EQ(r.out.find(login.password), std::string::npos);
        EXPECT_EQ(r.err.find(login.password), std::string::npos);
    }
}

TEST_F(CliServer, PasswordIsAskedOnTheTerminalWithoutEcho)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    clitest::Child child({"-u", login.user, "--format", "json", "-t", "A", fixture::serverName(path)}, {}, true);
    // Typing has to wait for the prompt, because input sent earlier could arrive while the
    // terminal still echoes.
    ASSERT_TRUE(child.waitForStderr("Password for " + login.user + ": ", std::chrono::seconds(30)));
    child.type(login.password + "\n");
    const Result r = child.finish();
    // The run is limited to table A, so the unreadable P does not turn the expected 1 into a 2.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(columnIn(tableIn(parseJson(r), "A"), "C")["nulls"], 1);
    // The password went in as typed input, so finding it here would mean that the terminal echoed
    // it or the program printed it.
    EXPECT_EQ(r.err.find(login.password), std::string::npos);
}

// A signal that ends the program at the password prompt leaves the terminal echoing.
TEST_F(CliServer, EchoComesBackWhenASignalEndsThePrompt)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    // A new child for each signal, as each one ends the program it is sent to.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        clitest::Child child({"-u", login.user, fixture::serverName(path)}, {}, true);
        ASSERT_TRUE(child.waitForStderr("Password for " + login.user + ": ", std::chrono::seconds(30)));
        // Echo must be off at this point, or finding it on after the signal would prove nothing.
        EXPECT_FALSE(child.terminalEchoes());
        child.signal(signal);
        const Result r = child.finish();
        // At the prompt the expected code is -1, unlike the 130 of a check that is interrupted
        // while it runs and still reports.
        EXPECT_EQ(r.code, -1) << strsignal(signal) << ": " << r.err;
        EXPECT_TRUE(child.terminalEchoes()) << strsignal(signal);
    }
}

TEST_F(CliServer, RefusedLoginsAndConnectionsExit2WithoutThePassword)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    // The prefix makes the password differ from the right one, whatever that is.
    const std::string secret = "Wr0ng-" + login.password;
    // The first name reaches the server, which refuses the login. The second points at a port that
    // was free a moment ago, so the connection itself fails.
    const std::vector<std::string> databases = {fixture::serverName(path), "localhost/" + std::to_string(fixture::freePort()) + ":" + path};
    for (const auto& database : databases) {
        for (const char* format : {"text", "json", "junit"}) {
            const Result r = runCli({"-u", login.user, "-p", secret, "--format", format, database});
            EXPECT_EQ(r.code, 2) << database << " " << format << "\n" << r.out;
            EXPECT_EQ(r.out.find(secret), std::string::npos);
            EXPECT_EQ(r.err.find(secret), std::string::npos);
            // A failed login must still give JSON that parses, not a bare line of text.
            if (std::string(format) == "json")
                parseJson(r);
        }
    }
}

} // namespace

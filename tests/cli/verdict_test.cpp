// nullcheck-cli against real databases whose catalogue, defaults or tables
// could mislead the verdict: names with control bytes, defaults with comments,
// temporary and external tables, runs that check nothing.
#include "process.h"

#include "direct.h"
#include "fixture.h"
#include "json_report.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using clitest::entryIn;
using clitest::parseJson;
using clitest::readFile;
using clitest::Result;
using clitest::runCli;
using nlohmann::json;

namespace fs = std::filesystem;

// (table, column) -> NULL count, for the columns that were counted.
std::map<std::pair<std::string, std::string>, std::int64_t> nullCounts(const json& report)
{
    // A column whose "nulls" is null in the report was not counted and gets no entry, while a
    // counted column without NULLs is kept with 0. Comparing the whole map with an expected one
    // therefore also fails on a column that was counted or left out unexpectedly.
    std::map<std::pair<std::string, std::string>, std::int64_t> counts;
    for (const auto& t : report["tables"]) {
        for (const auto& c : t["columns"]) {
            if (!c["nulls"].is_null())
                counts[{t["table"], c["column"]}] = c["nulls"];
        }
    }
    return counts;
}

// "T" and "T<TAB>" are two tables, "C" and "C<TAB>" two columns; a lone "C\x01"
// is a column of its own.
fixture::Script controlNamesScript()
{
    // The names differ only in a trailing control byte, so a reader that trims names would mix up
    // T with its twin, or C with its twin. In C++ a \x escape takes every hex digit that follows
    // it: here a quote ends \x01, but a digit or a letter from A to F put right after it would
    // change the byte.
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (A INTEGER NOT NULL)",
        "CREATE TABLE \"T\t\" (A INTEGER)",
        "CREATE TABLE U (C INTEGER NOT NULL, \"C\t\" INTEGER)",
        "CREATE TABLE V (\"C\x01\" INTEGER)",
        "INSERT INTO T VALUES (1)",
        "INSERT INTO \"T\t\" VALUES (1)",
        "INSERT INTO U VALUES (1, 1)",
        "INSERT INTO V VALUES (1)",
    };
    // These rows carry the NULLs the test counts. With the single row from ddl, "T\t" has 3 rows
    // and 2 NULLs, U has 2 rows and 1 NULL, V has 2 rows and 1 NULL; T gets nothing here and stays
    // at 1 row.
    s.limboDml = {"INSERT INTO \"T\t\" VALUES (NULL)", "INSERT INTO \"T\t\" VALUES (NULL)",
                  "INSERT INTO U VALUES (2, NULL)", "INSERT INTO V VALUES (NULL)"};
    // Each column named here received at least one NULL in limboDml. Adding a column to one list
    // without the other changes the counts that the test expects.
    s.setNotNull = {"ALTER TABLE \"T\t\" ALTER A SET NOT NULL", "ALTER TABLE U ALTER \"C\t\" SET NOT NULL",
                    "ALTER TABLE V ALTER \"C\x01\" SET NOT NULL"};
    return s;
}

// Checks one database three ways: the full report in JSON and text, single tables through -t, and
// the full report again after the database is switched to dialect 1. The switch alters the file in
// place, so it has to stay last.
TEST(CliNames, ControlBytesAtTheEndAreKept)
{
    const std::string db = fixture::tempPath("cli-control-names");
    fixture::build(db, controlNamesScript());

    const Result r = runCli({"--format", "json", db});
    // Exit code 1 stands for NULLs found; 2 would mean that something could not be checked, which
    // is why the problems list is also expected to be empty.
    EXPECT_EQ(r.code, 1) << r.out;
    const json j = parseJson(r);
    const std::map<std::pair<std::string, std::string>, std::int64_t> expected = {
        {{"T", "A"}, 0}, {{"T\t", "A"}, 2}, {{"U", "C"}, 0}, {{"U", "C\t"}, 1}, {{"V", "C\x01"}, 1},
    };
    EXPECT_EQ(nullCounts(j), expected);
    // The row counts tell the twins apart as well: were "T\t" read as T, both entries would show
    // the same number instead of 1 and 3.
    EXPECT_EQ(entryIn(j["tables"], "table", "T")["rows"], 1);
    EXPECT_EQ(entryIn(j["tables"], "table", "T\t")["rows"], 3);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];

    const Result text = runCli({db});
    EXPECT_EQ(text.code, 1);
    // The doubled backslash matches the four printed characters \x09, not a tab. A part of the
    // name is quoted only where it needs escaping, hence U without quotes beside a quoted column.
    // The newline put before the output lets a pattern match on its very first line too.
    for (const char* line : {"\n\"T\\x09\".A: 2 NULLs in 3 rows\n", "\nU.\"C\\x09\": 1 NULL in 2 rows\n",
                             "\nV.\"C\\x01\": 1 NULL in 2 rows\n"})
        EXPECT_NE(("\n" + text.out).find(line), std::string::npos) << line << text.out;

    // -t takes the name byte for byte, the control byte included.
    for (const auto& [name, nulls] : std::vector<std::pair<std::string, int>>{{"T\t", 2}, {"T", 0}}) {
        const json one = parseJson(runCli({"--format", "json", "-t", name, db}));
        // This has to be an ASSERT: the next lines index element 0 of a const json array, which is
        // undefined when the array is empty.
        ASSERT_EQ(one["tables"].size(), 1u) << one;
        EXPECT_EQ(one["tables"][0]["table"], name);
        EXPECT_EQ(one["tables"][0]["columns"][0]["nulls"], nulls);
    }

    // Dialect 1 cannot write such names: read in dialect 3, never as "T" or "C".
    const std::string gfix = "gfix -user SYSDBA -sql_dialect 1 '" + db + "'";
    // The remaining checks mean something only if the dialect really changed, so a failing gfix
    // ends the test here.
    ASSERT_EQ(std::system(gfix.c_str()), 0) << gfix;
    const Result d1 = runCli({"--format", "json", db});
    EXPECT_EQ(d1.code, 1) << d1.out;
    const json k = parseJson(d1);
    // The same map as in dialect 3 must come back, down to the 0 for T.A and U.C: a control byte
    // lost in dialect 1 would show up as a missing or wrong key.
    EXPECT_EQ(nullCounts(k), expected);
    EXPECT_TRUE(k["problems"].empty()) << k["problems"];
}

// Names that a reader could take for markup, a line break or a control, or that
// XML 1.0 cannot carry at all: a table and its column each.
const std::vector<std::string> kHostileNames = {
    "T\t", "C\x01", "a\r\nb", "x\"y", "<&'>",
    "N\xC2\x85", "S\xC2\x9B",        // C1 controls: next line, control sequence introducer
    "L\xE2\x80\xA8", "P\xE2\x80\xA9", // line and paragraph separators
    "E\xEF\xBF\xBE", "F\xEF\xBF\xBF", // U+FFFE, U+FFFF
};

// Each hostile name serves as both a table and its only column, with one ordinary row and one NULL
// row, so every name must be reported as 1 NULL in 2 rows. JSON is compared by value, text by the
// absence of raw bytes and the presence of escapes, and JUnit by an external parser.
TEST(CliNames, HostileNamesAreEscapedInEveryFormat)
{
    fixture::Script s;
    std::map<std::pair<std::string, std::string>, std::int64_t> expected;
    for (const std::string& name : kHostileNames) {
        std::string quoted = "\"";
        // Inside a quoted SQL identifier a double quote is written twice: x"y becomes "x""y". The
        // other bytes pass unchanged, including the parts of multi-byte UTF-8 characters, since
        // only the quote is compared.
        for (const char c : name)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        s.ddl.push_back("CREATE TABLE " + quoted + " (" + quoted + " INTEGER)");
        s.ddl.push_back("INSERT INTO " + quoted + " VALUES (1)");
        s.limboDml.push_back("INSERT INTO " + quoted + " VALUES (NULL)");
        s.setNotNull.push_back("ALTER TABLE " + quoted + " ALTER " + quoted + " SET NOT NULL");
        expected[{name, name}] = 1;
    }
    const std::string db = fixture::tempPath("cli-hostile-names");
    fixture::build(db, s);

    // JSON keeps the names byte for byte.
    EXPECT_EQ(nullCounts(parseJson(runCli({"--format", "json", db}))), expected);

    const Result text = runCli({"--rows", "1", db});
    EXPECT_EQ(text.code, 1) << text.err;
    // The bytes may not appear anywhere in the output, not just on the count lines. A bare line
    // feed is not in the list because the report uses it to end its own lines; the name with a
    // line break is covered by its carriage return.
    for (const char* raw : {"\t", "\x01", "\r", "\xC2\x85", "\xC2\x9B", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBF\xBE",
                            "\xEF\xBF\xBF"})
        EXPECT_EQ(text.out.find(raw), std::string::npos) << ::testing::PrintToString(std::string(raw)) << "\n" << text.out;
    // Escapes are written per UTF-8 byte, not per code point: U+0085 is the bytes C2 85 and prints
    // as \xC2\x85, and U+2028 prints as three escapes.
    for (const char* line : {"\n\"N\\xC2\\x85\".\"N\\xC2\\x85\": 1 NULL in 2 rows\n",
                             "\n\"L\\xE2\\x80\\xA8\".\"L\\xE2\\x80\\xA8\": 1 NULL in 2 rows\n",
                             "\n\"E\\xEF\\xBF\\xBE\".\"E\\xEF\\xBF\\xBE\": 1 NULL in 2 rows\n"})
        EXPECT_NE(("\n" + text.out).find(line), std::string::npos) << line << text.out;

    // Well-formed to an XML parser other than ours.
    const std::string junit = fixture::tempPath("hostile-names") + ".xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before xmllint opens it.
    std::ofstream(junit) << runCli({"--format", "junit", "--rows", "1", db}).out;
    const std::string xmllint = "xmllint --noout '" + junit + "' 2>&1";
    EXPECT_EQ(std::system(xmllint.c_str()), 0) << readFile(junit);
}

// Defaults as written, comments and line breaks included. D4's default cannot
// stay on one line, so its statement is left commented out.
fixture::Script defaultsScript(const std::string& user)
{
    fixture::Script s;
    // A line comment inside a default needs its \n before whatever follows: without it, the
    // closing parenthesis of D1 would belong to the comment and the statement would not parse. The
    // 'a--b;' of D2 is the opposite case, comment and terminator characters that are plain data
    // within a literal.
    s.ddl = {
        "CREATE DOMAIN DD AS INTEGER DEFAULT 9 -- a note on the domain\n",
        "CREATE TABLE D1 (ID INTEGER NOT NULL, C INTEGER DEFAULT 0 -- 0 = new\n)",
        "CREATE TABLE D2 (ID INTEGER NOT NULL, C INTEGER DEFAULT /* one */ 5 /* two */, "
        "E VARCHAR(10) DEFAULT 'a--b;' /* c */)",
        "CREATE TABLE D3 (ID INTEGER NOT NULL, C INTEGER DEFAULT\n  7 -- seven\n, F DD)",
        "CREATE TABLE D4 (ID INTEGER NOT NULL, C VARCHAR(10) DEFAULT 'x\ny')",
        "CREATE TABLE D5 (ID INTEGER NOT NULL, C INTEGER DEFAULT -- first\n 3 /* then\n more */)",
        "INSERT INTO D1 VALUES (1, 42)",
        "INSERT INTO D2 VALUES (1, 42, 'kept')",
        "INSERT INTO D3 VALUES (1, 42, 42)",
        "INSERT INTO D4 VALUES (1, 'kept')",
        "INSERT INTO D5 VALUES (1, 42)",
    };
    // The grants come after the CREATE TABLE statements they depend on. The user name goes into
    // the SQL unquoted, so it has to be a plain identifier.
    for (const char* table : {"D1", "D2", "D3", "D4", "D5"})
        s.ddl.push_back(std::string("GRANT ALL ON ") + table + " TO USER " + user);
    // In every table row 2 has NULL in each column but ID, while row 1 from ddl is filled with
    // values that differ from the defaults. That difference is what later shows whether an UPDATE
    // touched row 1.
    s.limboDml = {"INSERT INTO D1 VALUES (2, NULL)", "INSERT INTO D2 VALUES (2, NULL, NULL)",
                  "INSERT INTO D3 VALUES (2, NULL, NULL)", "INSERT INTO D4 VALUES (2, NULL)",
                  "INSERT INTO D5 VALUES (2, NULL)"};
    s.setNotNull = {"ALTER TABLE D1 ALTER C SET NOT NULL", "ALTER TABLE D2 ALTER C SET NOT NULL",
                    "ALTER TABLE D2 ALTER E SET NOT NULL", "ALTER TABLE D3 ALTER C SET NOT NULL",
                    "ALTER TABLE D3 ALTER F SET NOT NULL", "ALTER TABLE D4 ALTER C SET NOT NULL",
                    "ALTER TABLE D5 ALTER C SET NOT NULL"};
    return s;
}

TEST(CliFixScript, DefaultsWithCommentsAndLineBreaksChangeOnlyTheNullRows)
{
    // The database is built through its path, then checked, repaired and read back through the
    // server name with this login, which is why the script grants that user access to the tables.
    const fixture::ServerLogin login = fixture::serverLogin();
    const std::string db = fixture::tempPath("cli-defaults");
    fixture::build(db, defaultsScript(login.user));
    const std::string server = fixture::serverName(db);
    const std::string script = fixture::tempPath("defaults-fix") + ".sql";

    const Result r = runCli({"-u", login.user, "-p", login.password, "--format", "json", "--fix-script", script,
                             server});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const json j = parseJson(r);
    // The reported default is the bare value: "0 -- 0 = new" comes out as 0, and F, which has no
    // default of its own, shows the 9 of its domain DD. D4's value contains a line break and is
    // reported as null.
    EXPECT_EQ(entryIn(entryIn(j["tables"], "table", "D1")["columns"], "column", "C")["default"], "0");
    EXPECT_EQ(entryIn(entryIn(j["tables"], "table", "D3")["columns"], "column", "F")["default"], "9");
    EXPECT_TRUE(entryIn(entryIn(j["tables"], "table", "D4")["columns"], "column", "C")["default"].is_null());
    const std::string text = readFile(script);
    // The comment has to be gone from the statement: a "--" left in front of WHERE on the same
    // line would comment out the condition that limits the update to NULL rows.
    EXPECT_NE(text.find("\nUPDATE \"D1\" SET \"C\" = 0 WHERE \"C\" IS NULL;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n-- UPDATE \"D4\" SET \"C\" = <value> WHERE \"C\" IS NULL;\n"), std::string::npos)
        << text;

    // Run as a script by the server's own tool, stopping at the first error.
    const std::string isql = "isql-fb -q -b -user '" + login.user + "' -password '" + login.password + "' '" +
                             server + "' -i '" + script + "' 2>&1";
    // The queries below describe the state after the repair, so they are pointless if the script
    // did not run to its end.
    ASSERT_EQ(std::system(isql.c_str()), 0) << isql << "\n" << text;

    auto attachment = fixture::direct::Attachment::attach(ibx::ClientLibrary::acquire(), server, login.user,
                                                         login.password);
    // Started only after isql has finished, so that it reads the repaired rows. It is declared
    // after the attachment it works on and is therefore destroyed before it.
    fixture::direct::Transaction tr(attachment);
    // An empty result turns into -1, a value that no query below expects, so a NULL that was left
    // in place fails the comparison. Only integers can be read this way; text values are checked
    // by counting the rows that match.
    const auto number = [&tr](const std::string& sql) { return tr.queryInteger(sql, 3).value_or(-1); };
    // Row 1 kept its values; row 2 took the defaults, D4's NULL waits for a value.
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"SELECT C FROM D1 WHERE ID = 1", 42}, {"SELECT C FROM D1 WHERE ID = 2", 0},
        {"SELECT C FROM D2 WHERE ID = 1", 42}, {"SELECT C FROM D2 WHERE ID = 2", 5},
        {"SELECT COUNT(*) FROM D2 WHERE ID = 1 AND E = 'kept'", 1},
        {"SELECT COUNT(*) FROM D2 WHERE ID = 2 AND E = 'a--b;'", 1},
        {"SELECT C FROM D3 WHERE ID = 1", 42}, {"SELECT C FROM D3 WHERE ID = 2", 7},
        {"SELECT F FROM D3 WHERE ID = 1", 42}, {"SELECT F FROM D3 WHERE ID = 2", 9},
        {"SELECT COUNT(*) FROM D4 WHERE C IS NULL", 1}, {"SELECT COUNT(*) FROM D4 WHERE C = 'kept'", 1},
        {"SELECT C FROM D5 WHERE ID = 1", 42}, {"SELECT C FROM D5 WHERE ID = 2", 3},
    };
    for (const auto& [sql, value] : expected)
        EXPECT_EQ(number(sql), value) << sql;
}

// A default whose text is longer than the catalogue read takes (a long comment),
// on the column and on its domain: that default is left to a person, nothing else.
TEST(CliFixScript, ADefaultTooLongToReadIsLeftToAPerson)
{
    // The comment is 30006 characters long: 30000 letters plus three characters at each end.
    const std::string comment = "/* " + std::string(30000, 'x') + " */";
    fixture::Script s;
    // A carries the long comment in its own default, B takes it from the domain DL, and C has a
    // short default as the control that must still be read.
    s.ddl = {
        "CREATE DOMAIN DL AS INTEGER DEFAULT 1 " + comment,
        "CREATE TABLE T (ID INTEGER NOT NULL, A INTEGER DEFAULT 0 " + comment + ", B DL, C INTEGER DEFAULT 5)",
        "INSERT INTO T VALUES (1, 1, 1, 1)",
    };
    s.limboDml = {"INSERT INTO T VALUES (2, NULL, NULL, NULL)"};
    s.setNotNull = {"ALTER TABLE T ALTER A SET NOT NULL", "ALTER TABLE T ALTER B SET NOT NULL",
                    "ALTER TABLE T ALTER C SET NOT NULL"};
    const std::string db = fixture::tempPath("cli-long-default");
    fixture::build(db, s);

    // The limit must show the same way in both modes of choosing columns, so each one is run with
    // the same expectations.
    for (const char* columns : {"declared", "window"}) {
        SCOPED_TRACE(columns);
        const std::string script = fixture::tempPath("long-default-fix") + ".sql";
        const Result r = runCli({"--format", "json", "--columns", columns, "--fix-script", script, db});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // Kept as a value because the parsed report is a temporary that is gone after this
        // statement.
        const json t = entryIn(parseJson(r)["tables"], "table", "T");
        for (const char* name : {"A", "B", "C"})
            EXPECT_EQ(entryIn(t["columns"], "column", name)["nulls"], 1) << name;
        // The unreadable defaults are reported as null, although the NULL counts of the same
        // columns were still taken.
        EXPECT_TRUE(entryIn(t["columns"], "column", "A")["default"].is_null());
        EXPECT_TRUE(entryIn(t["columns"], "column", "B")["default"].is_null());
        EXPECT_EQ(entryIn(t["columns"], "column", "C")["default"], "5");
        const std::string text = readFile(script);
        for (const char* name : {"A", "B"})
            EXPECT_NE(text.find(std::string("-- T.") + name +
                                ": 1 NULL in 2 rows, its default is not a single value that can be written here\n"),
                      std::string::npos)
                << text;
        // The table's three columns share one UPDATE, so two missing values are enough to leave
        // all of it commented out; C's known 5 is filled in already. COALESCE keeps what a row
        // has: with A = 1 and C NULL, A stays 1 and C becomes 5.
        EXPECT_NE(text.find("\n-- UPDATE \"T\" SET \"A\" = COALESCE(\"A\", <value>), \"B\" = COALESCE(\"B\", <value>), "
                            "\"C\" = COALESCE(\"C\", 5) WHERE"),
                  std::string::npos)
            << text;
    }
}

// The builder runs with the environment of this process.
void buildWith(const std::string& db, const fixture::Script& script, const std::string& root)
{
    ::setenv("FIREBIRD", root.c_str(), 1);
    // The variable must be set before the build starts. Afterwards it is unset rather than put
    // back to an earlier value, so a later run that needs this root has to be given it explicitly,
    // as the env argument of runCli does.
    fixture::build(db, script);
    ::unsetenv("FIREBIRD");
}

// External tables in `files` (one of them named without a folder), temporary
// tables of both kinds, and a plain table with a NULL.
fixture::Script specialTablesScript(const std::string& files)
{
    fixture::Script s;
    // The inserts into EXT_OK and EXT_GONE write their external files, and the test then deletes
    // the second one. EXT_UNSEEN gets no row at all.
    s.ddl = {
        "CREATE TABLE EXT_OK EXTERNAL FILE '" + files + "/ok.dat' (A CHAR(4) NOT NULL)",
        "CREATE TABLE EXT_GONE EXTERNAL FILE '" + files + "/gone.dat' (A CHAR(4) NOT NULL)",
        // A name without a folder: the engine looks in the allowed folders.
        "CREATE TABLE EXT_UNSEEN EXTERNAL FILE 'unseen.dat' (A CHAR(4) NOT NULL)",
        "CREATE GLOBAL TEMPORARY TABLE GT_CONNECTION (A INTEGER NOT NULL) ON COMMIT PRESERVE ROWS",
        "CREATE GLOBAL TEMPORARY TABLE GT_TRANSACTION (A INTEGER NOT NULL) ON COMMIT DELETE ROWS",
        "CREATE TABLE PLAIN (A INTEGER)",
        "INSERT INTO EXT_OK VALUES ('abcd')",
        "INSERT INTO EXT_GONE VALUES ('wxyz')",
        "INSERT INTO PLAIN VALUES (1)",
    };
    s.limboDml = {"INSERT INTO PLAIN VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE PLAIN ALTER A SET NOT NULL"};
    return s;
}

TEST(CliTables, TemporaryTablesAreSkippedAndAMissingExternalFileIsAProblem)
{
    const std::string db = fixture::tempPath("cli-special");
    const std::string files = db + ".files";
    // The folder has to exist before the external tables are written, and the configuration below
    // names it as the only place where the engine may open external files.
    fs::create_directories(files);
    const std::string root =
        clitest::engineRootWith(db + ".root", "firebird.conf", "ExternalFileAccess = Restrict " + files);
    buildWith(db, specialTablesScript(files), root);
    // Deleted only after the build: the catalogue still lists the table while its data is gone.
    // For unseen.dat, which may not exist, fs::remove simply returns false.
    fs::remove(files + "/gone.dat");
    fs::remove(files + "/unseen.dat");

    // The check needs the same root as the build; without its ExternalFileAccess setting, EXT_OK
    // could not be counted on to be readable.
    const clitest::Environment env = {{"FIREBIRD", root}};
    const Result r = runCli({"--format", "json", db}, env);
    // PLAIN does hold a NULL, which alone would give 1, but the two external tables that could not
    // be checked raise the code to 2.
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    const json j = parseJson(r);
    EXPECT_EQ(entryIn(j["tables"], "table", "EXT_OK")["status"], "checked");
    EXPECT_EQ(entryIn(j["tables"], "table", "EXT_OK")["rows"], 1);
    EXPECT_EQ(entryIn(j["tables"], "table", "PLAIN")["columns"][0]["nulls"], 1);
    EXPECT_EQ(entryIn(j["tables"], "table", "EXT_GONE")["error"],
              "its external file " + files + "/gone.dat does not exist");
    // Not read, so not made.
    EXPECT_FALSE(fs::exists(files + "/gone.dat"));
    EXPECT_NE(entryIn(j["tables"], "table", "EXT_UNSEEN")["error"].get<std::string>().find(
                  "no rows in its external file unseen.dat"),
              std::string::npos);
    for (const char* name : {"GT_CONNECTION", "GT_TRANSACTION"}) {
        // Rows and NULL counts must be null, not 0, since a 0 would claim that the table had been
        // read and found empty.
        const json t = entryIn(j["tables"], "table", name);
        EXPECT_EQ(t["status"], "skipped") << name;
        EXPECT_TRUE(t["rows"].is_null()) << name;
        EXPECT_NE(t["reason"].get<std::string>().find("global temporary table"), std::string::npos) << name;
        EXPECT_TRUE(t["columns"][0]["nulls"].is_null()) << name;
    }
    // The six tables split evenly: EXT_OK and PLAIN checked, the two temporary ones skipped,
    // EXT_GONE and EXT_UNSEEN as problems. The closing line of the text report below repeats these
    // figures.
    EXPECT_EQ(j["summary"]["tables_skipped"], 2);
    EXPECT_EQ(j["problems"].size(), 2u);

    const Result text = runCli({db}, env);
    EXPECT_NE(text.out.find("\nskipped GT_CONNECTION: a global temporary table"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n2 tables could not be checked; checked 2 columns in 2 tables: 1 column in 1 table "
                            "holds NULLs; 2 tables skipped; 2 problems.\n"),
              std::string::npos)
        << text.out;

    // Skipping is not a problem, so a run limited to a temporary table exits with 0, but its test
    // case must be marked as skipped and not appear as a pass.
    const Result junit = runCli({"--format", "junit", "-t", "GT_CONNECTION", db}, env);
    EXPECT_EQ(junit.code, 0) << junit.out;
    EXPECT_NE(junit.out.find("<testcase classname=\"GT_CONNECTION\" name=\"A\">\n      <skipped message=\"a global "
                             "temporary table"),
              std::string::npos)
        << junit.out;
}

// The summary's first words in every format, for a run that checked nothing.
TEST(CliSummary, NothingCheckedNeverReadsAsClean)
{
    // Nothing is ever created at this path, so the run fails before it reaches any table.
    const std::string missing = fixture::tempPath("cli-missing");
    const Result text = runCli({missing});
    EXPECT_EQ(text.code, 2);
    // Cuts out the last line: the search starts at size - 2 to step over the final newline and
    // stops at the one before it. If there is none, npos + 1 wraps to 0 and the whole output is
    // compared.
    EXPECT_EQ(text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1), "Nothing was checked: 1 problem.\n");
    EXPECT_EQ(text.out.find("no NULLs found"), std::string::npos) << text.out;

    const Result j = runCli({"--format", "json", missing});
    EXPECT_EQ(parseJson(j)["summary"]["text"], "Nothing was checked: 1 problem.");
    // Searched in the raw output because the order of keys is lost in parsing: nlohmann::json
    // sorts them, so only the text can show that "text" comes first in the summary.
    EXPECT_NE(j.out.find("\"summary\": {\"text\": "), std::string::npos) << j.out;

    // The first test case says it, as an error.
    const Result junit = runCli({"--format", "junit", missing});
    QXmlStreamReader xml(QByteArray::fromStdString(junit.out));
    std::vector<std::string> firstCase;
    // Stops once a test case name and an error message have been collected. Malformed XML also
    // ends the loop, as atEnd() is true after an error, and hasError() below then reports it.
    while (!xml.atEnd() && firstCase.size() < 2) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Every testcase element replaces the name held so far, so an error is always paired with
        // the test case it stands in, and an error met before any test case is ignored.
        if (xml.name() == QLatin1String("testcase"))
            firstCase = {xml.attributes().value("name").toString().toStdString()};
        else if (xml.name() == QLatin1String("error") && firstCase.size() == 1)
            firstCase.push_back(xml.attributes().value("message").toString().toStdString());
    }
    EXPECT_FALSE(xml.hasError()) << junit.out;
    EXPECT_EQ(firstCase, (std::vector<std::string>{"summary", "Nothing was checked: 1 problem."})) << junit.out;
}

} // namespace

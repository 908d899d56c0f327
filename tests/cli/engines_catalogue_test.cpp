// The catalogue of Firebird 4.0 and 5.0 through nullcheck-cli, on the runtime
// that NULLCHECK_TEST_ENGINE names: names of 63 characters in UTF8, the types
// that came with 4.0 in keys, --rows and the fix script, identity columns, and
// (5.0) partial indexes, each against that version's own backup and restore
// where the restore is the truth.
#include "engine.h"
#include "process.h"

#include "direct.h"
#include "fixture.h"
#include "json_report.h"

#include "dataaccess/errors.h"
#include "dataaccess/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clitest::Result;
using clitest::rowCount;
using clitest::runCli;
using fixture::direct::Attachment;
using fixture::direct::Transaction;
using nlohmann::json;

std::string built(const std::string& stem, const fixture::Script& script)
{
    const std::string db = fixture::tempPath(stem);
    fixture::build(db, script);
    return db;
}

// Every UPDATE of a fix script, run and committed.
void runFixScript(const std::string& database, const std::string& script)
{
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), database);
    Transaction tr(db);
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("UPDATE ", 0) == 0)
            tr.execute(line.substr(0, line.size() - 1), 3);
    }
    tr.commit();
}

// A backup by this version's engine, restored one table at a time (gbak -o):
// the rows each table loses.
std::map<std::string, std::int64_t> rowsDroppedByRestore(const std::string& db, const std::vector<std::string>& tables)
{
    const std::string backup = db + ".fbk";
    ibx::TIBService("", "SYSDBA", "").backup(db, backup, {});
    ibx::RestoreOptions oneAtATime;
    oneAtATime.oneAtATime = true;
    const std::string restored = db + ".o";
    ibx::TIBService("", "SYSDBA", "").restore(backup, restored, oneAtATime);
    std::map<std::string, std::int64_t> dropped;
    for (const auto& table : tables)
        dropped[table] = rowCount(db, table) - rowCount(restored, table);
    return dropped;
}

// Whether this version's own plain restore of the database's backup succeeds.
bool restores(const std::string& db)
{
    const std::string backup = db + ".fbk";
    ibx::TIBService("", "SYSDBA", "").backup(db, backup, {});
    try {
        ibx::TIBService("", "SYSDBA", "").restore(backup, db + ".restored", {});
        return true;
    } catch (const ibx::EIBError&) {
        return false;
    }
}

// One table per type of 4.0: a key K of that type over rows whose N is NULL, a
// unique index on V (inactive, so that it can hold a duplicate), and N's
// default in that type for the fix script.
struct TypeCase {
    std::string table, type;
    std::vector<std::string> keys; // two literals, for the rows with NULLs
    std::vector<std::string> shown; // the keys as the report shows them
    std::string fallback;           // N's default as the fix script writes it
};

const std::vector<TypeCase> kTypes = {
    {"I128", "INT128", {"170141183460469231731687303715884105727", "-170141183460469231731687303715884105728"},
     {"170141183460469231731687303715884105727", "-170141183460469231731687303715884105728"},
     "-99999999999999999999999"},
    {"N38", "NUMERIC(38, 4)", {"1234567890123456789012345678901234.5678", "-0.0001"},
     {"1234567890123456789012345678901234.5678", "-0.0001"}, "0.5"},
    {"D16", "DECFLOAT(16)", {"1.5", "-1.23E+300"}, {"1.5", "-1.23E+300"}, "2.25"},
    {"D34", "DECFLOAT(34)", {"1234567890123456789012345678901234", "-0.000001"},
     {"1234567890123456789012345678901234", "-0.000001"}, "1E-6000"},
    {"TZ", "TIME WITH TIME ZONE", {"TIME '10:00:00 +02:00'", "TIME '23:30:00.5 -05:00'"},
     {"10:00:00 +02:00", "23:30:00.5000 -05:00"}, "TIME '12:00:00 +01:00'"},
    {"TSZ", "TIMESTAMP WITH TIME ZONE",
     {"TIMESTAMP '2020-06-01 10:00:00 Europe/Berlin'", "TIMESTAMP '2020-01-01 00:30:00 America/New_York'"},
     {"2020-06-01 10:00:00 +02:00", "2020-01-01 00:30:00 -05:00"}, "TIMESTAMP '2021-03-01 08:00:00 Europe/Berlin'"},
    {"BIN", "BINARY(4)", {"X'00FF2000'", "X'41424320'"}, {"X'00FF2000'", "X'41424320'"}, "X'00000001'"},
    {"VBIN", "VARBINARY(8)", {"X'FF'", "X'4120'"}, {"X'FF'", "X'4120'"}, "X'00'"},
};

fixture::Script typesScript()
{
    fixture::Script s;
    for (const auto& c : kTypes) {
        const std::string& t = c.table;
        s.ddl.push_back("CREATE TABLE " + t + " (K " + c.type + " NOT NULL PRIMARY KEY, V " + c.type + ", N " + c.type +
                        " DEFAULT " + c.fallback + ")");
        s.ddl.push_back("CREATE UNIQUE INDEX " + t + "_V ON " + t + " (V)");
        s.ddl.push_back("ALTER INDEX " + t + "_V INACTIVE");
        s.limboDml.push_back("INSERT INTO " + t + " VALUES (" + c.keys[0] + ", " + c.keys[0] + ", NULL)");
        s.limboDml.push_back("INSERT INTO " + t + " VALUES (" + c.keys[1] + ", " + c.keys[0] + ", NULL)");
        s.setNotNull.push_back("ALTER TABLE " + t + " ALTER N SET NOT NULL");
    }
    return s;
}

// Each type shows its values as SQL takes them back: the keys of the rows with
// NULLs (--rows) and a duplicated key's value (keys), every restore check reads
// it, and its default fills the column through the fix script.
TEST(NULLCHECK_TEST_SUITE, NewTypesInKeysRowsAndFixScript)
{
    const std::string db = built("types", typesScript());
    const std::string fix = db + ".sql";
    const Result r = runCli({"--checks", "restore", "--rows", "5", "--format", "json", "--fix-script", fix, db});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    for (const auto& c : kTypes) {
        SCOPED_TRACE(c.type);
        const json& n = clitest::columnIn(clitest::tableIn(j, c.table), "N");
        EXPECT_EQ(n["nulls"], 2);
        std::multiset<json> keys(n["keys"].begin(), n["keys"].end());
        EXPECT_EQ(keys, (std::multiset<json>{json::array({c.shown[0]}), json::array({c.shown[1]})})) << n;
        const json& dup = clitest::entryIn(j["findings"], "name", c.table + "_V");
        EXPECT_EQ(dup["keys"], json::array({json::array({c.shown[0]})})) << dup;
    }
    // Beside each inactive unique index, nothing: every value reads back in its type.
    std::map<std::string, std::size_t> checks;
    for (const auto& f : j["findings"])
        ++checks[f["check"]];
    EXPECT_EQ(checks, (std::map<std::string, std::size_t>{{"indexes", kTypes.size()}, {"keys", kTypes.size()}}));
    runFixScript(db, clitest::readFile(fix));
    const Result after = runCli({"--format", "json", db});
    EXPECT_EQ(after.code, 0) << after.out << after.err;
}

// Identity columns added over rows that had none: the fix script gives them no
// value and leaves their rows alone, since any UPDATE of such a row fails its
// validation (N's NULLs are in those rows); the script still runs.
TEST(NULLCHECK_TEST_SUITE, FixScriptGivesIdentityColumnsNoValue)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (X INTEGER NOT NULL PRIMARY KEY, N INTEGER DEFAULT 7)"};
    s.limboDml = {"INSERT INTO T VALUES (1, NULL)", "INSERT INTO T VALUES (2, NULL)"};
    s.setNotNull = {"ALTER TABLE T ADD A INTEGER GENERATED ALWAYS AS IDENTITY",
                    "ALTER TABLE T ADD D BIGINT GENERATED BY DEFAULT AS IDENTITY", "ALTER TABLE T ALTER N SET NOT NULL"};
    s.after = {"INSERT INTO T (X, N) VALUES (3, 3)"};
    const std::string db = built("identity", s);
    const std::string fix = db + ".sql";
    const Result r = runCli({"--fix-script", fix, db});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string script = clitest::readFile(fix);
    EXPECT_NE(script.find("-- T.A: 2 NULLs in 3 rows, an identity column (GENERATED ALWAYS): it gets no value"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("-- T.D: 2 NULLs in 3 rows, an identity column (GENERATED BY DEFAULT)"), std::string::npos)
        << script;
    EXPECT_NE(script.find("\nUPDATE \"T\" SET \"N\" = 7 WHERE \"N\" IS NULL AND \"A\" IS NOT NULL AND \"D\" IS NOT NULL;\n"),
              std::string::npos)
        << script;
    runFixScript(db, script);
    const json j = clitest::parseJson(runCli({"--format", "json", db}));
    const auto columns = clitest::columnsByTable(j)["T"];
    EXPECT_EQ(columns.at("A")["nulls"], 2);
    EXPECT_EQ(columns.at("D")["nulls"], 2);
    EXPECT_EQ(columns.at("N")["nulls"], 2) << "the rows with NULLs in N have NULL identities";
}

// Names of 63 characters, up to 4 bytes each (252 bytes), through the
// catalogue, the counts, the keys, -t, every report and the fix script; the
// version's own restore drops the row that the count finds.
TEST(NULLCHECK_TEST_SUITE, LongUtf8Names)
{
    std::string table, column = "Größe", key, index;
    for (int i = 0; i < 63; ++i) {
        table += "\U0001D511"; // 4 bytes in UTF8
        key += "ü";
        index += "€";
    }
    for (int i = 5; i < 63; ++i)
        column += "ß";
    fixture::Script s;
    s.ddl = {"CREATE TABLE \"" + table + "\" (\"" + key + "\" INTEGER NOT NULL PRIMARY KEY, \"" + column +
                 "\" INTEGER, V INTEGER)",
             "CREATE UNIQUE INDEX \"" + index + "\" ON \"" + table + "\" (V)",
             "ALTER INDEX \"" + index + "\" INACTIVE",
             "INSERT INTO \"" + table + "\" VALUES (1, 1, 5)", "INSERT INTO \"" + table + "\" VALUES (2, 2, 5)"};
    s.limboDml = {"INSERT INTO \"" + table + "\" VALUES (3, NULL, 6)"};
    s.setNotNull = {"ALTER TABLE \"" + table + "\" ALTER \"" + column + "\" SET NOT NULL"};
    const std::string db = built("names", s);
    const std::string fix = db + ".sql";

    const Result r = runCli({"--checks", "nulls,keys", "--rows", "5", "--format", "json", "-t", table, "--fix-script", fix, db});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    const json& t = clitest::tableIn(j, table);
    EXPECT_EQ(t["key_columns"], json::array({key}));
    EXPECT_EQ(clitest::columnIn(t, column)["keys"], json::array({json::array({"3"})}));
    EXPECT_EQ(clitest::entryIn(j["findings"], "name", index)["keys"], json::array({json::array({"5"})}));
    EXPECT_NE(clitest::readFile(fix).find("UPDATE \"" + table + "\" SET \"" + column + "\" = <value> WHERE \"" + column +
                                          "\" IS NULL;"),
              std::string::npos);

    const Result text = runCli({"--checks", "nulls,keys", "--rows", "5", db});
    EXPECT_NE(text.out.find("\"" + table + "\".\"" + column + "\": 1 NULL in 3 rows\n  keys (\"" + key + "\"): 3\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(": keys \"" + index + "\": 1 row beyond one per key value"), std::string::npos) << text.out;
    EXPECT_EQ(rowsDroppedByRestore(db, {table}), (std::map<std::string, std::int64_t>{{table, 1}}));
}

// 4.0 and later sum a BIGINT into an INT128: the references check's count of
// orphans reads it, and names the foreign key that this version's own restore
// cannot activate.
TEST(NULLCHECK_TEST_SUITE, OrphansAreCountedAsTheRestoreMeetsThem)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE P (K NUMERIC(18, 4) NOT NULL PRIMARY KEY)",
             "CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, PK NUMERIC(18, 4) CONSTRAINT FK_C REFERENCES P (K))",
             "INSERT INTO P VALUES (1.0041)", "INSERT INTO C VALUES (1, 1.0041)", "INSERT INTO C VALUES (2, 1.0041)"};
    // The parent's key loses its scale, the child's keeps it: 1.0041 has no parent 1.00.
    s.after = {"ALTER TABLE P ALTER K TYPE NUMERIC(18, 2)"};
    const std::string db = built("orphans", s);
    const Result r = runCli({"--checks", "references", "--format", "json", db});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    const json& f = clitest::entryIn(j["findings"], "name", "FK_C");
    EXPECT_EQ(f["count"], 2);
    EXPECT_EQ(f["restore"], "fails");
    EXPECT_FALSE(restores(db));
}

// Partial indexes (5.0): a NULL count never goes through one, even where the
// optimizer would take it, and is what the version's own restore drops; a
// partial unique index's duplicates count only among the rows its condition
// holds, as the restore's index build has it.
// Partial indexes came with ODS 13.1 (Firebird 5.0).
#if NULLCHECK_TEST_PARTIAL_INDEXES
TEST(NULLCHECK_TEST_SUITE, PartialIndexes)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, F INTEGER)",
             // The optimizer serves A IS NULL through this one.
             "CREATE INDEX T_A ON T (A) WHERE A IS NULL OR F = 1",
             "INSERT INTO T VALUES (1, 1, 1)", "INSERT INTO T VALUES (2, 2, 0)"};
    s.limboDml = {"INSERT INTO T VALUES (3, NULL, 0)", "INSERT INTO T VALUES (4, NULL, 1)"};
    s.setNotNull = {"ALTER TABLE T ALTER A SET NOT NULL"};
    const std::string nulls = built("partial-nulls", s);
    const json counted = clitest::parseJson(runCli({"--format", "json", nulls}));
    const json& a = clitest::columnIn(clitest::tableIn(counted, "T"), "A");
    EXPECT_EQ(a["nulls"], 2);
    EXPECT_EQ(a["method"], "scan");
    EXPECT_EQ(rowsDroppedByRestore(nulls, {"T"}), (std::map<std::string, std::int64_t>{{"T", 2}}));

    // Lowering the scale makes equal keys of distinct ones without rebuilding the index.
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "duplicates where the condition holds" : "duplicates only outside it");
        fixture::Script p;
        p.ddl = {"CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, K NUMERIC(18, 4), F INTEGER)",
                 "CREATE UNIQUE INDEX P_K ON P (K) WHERE F = 1", "INSERT INTO P VALUES (1, 2.0051, 0)",
                 "INSERT INTO P VALUES (2, 2.0052, 0)", "INSERT INTO P VALUES (3, 2.0053, 1)"};
        if (inside)
            p.ddl.insert(p.ddl.end(), {"INSERT INTO P VALUES (4, 1.0041, 1)", "INSERT INTO P VALUES (5, 1.0042, 1)"});
        p.after = {"ALTER TABLE P ALTER K TYPE NUMERIC(18, 2)"};
        const std::string db = built("partial-keys", p);
        const Result r = runCli({"--checks", "keys", "--rows", "5", "--format", "json", db});
        EXPECT_EQ(r.code, inside ? 1 : 0) << r.out << r.err;
        const json j = clitest::parseJson(r);
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        ASSERT_EQ(j["findings"].size(), inside ? 1u : 0u) << j["findings"];
        if (inside) {
            const json& f = j["findings"][0];
            EXPECT_EQ(f["count"], 1);
            EXPECT_EQ(f["restore"], "fails");
            EXPECT_EQ(f["keys"], json::array({json::array({"1.00"})}));
            EXPECT_NE(f["detail"].get<std::string>().find("among the rows WHERE F = 1"), std::string::npos) << f;
        }
        EXPECT_EQ(restores(db), !inside);
    }
}
#endif

} // namespace

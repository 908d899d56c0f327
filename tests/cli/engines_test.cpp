// nullcheck-cli on Firebird 4.0 or 5.0, the runtime that NULLCHECK_TEST_ENGINE
// names (scripts/install-engines.sh unpacks it): NULL counts against that
// version's own backup and restore through the services API, the report's
// engine line, and files that the loaded engine cannot open. Built once per
// version, its tests named FirebirdNN.*; the whole suite stays on the system's 3.0.
#include "engine.h"
#include "process.h"

#include "direct.h"
#include "fixture.h"
#include "json_report.h"

#include "dataaccess/errors.h"
#include "dataaccess/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using clitest::Result;
using clitest::rowCount;
using clitest::runCli;
using fixture::direct::Attachment;
using fixture::direct::Transaction;
using nlohmann::json;

const std::string& kRoot = clitest::kEngineRoot;
const std::string& kRelease = clitest::kEngineRelease; // "5.0"
const std::string& kOds = clitest::kEngineOds;         // "13.1"
const std::string& kLibrary = clitest::kEngineLibrary;

// nullcheck-cli with no FIREBIRD: the system's client unless --client-library says otherwise.
const clitest::Environment kNoRoot = {{"FIREBIRD", ""}};

// NULLs in an indexed column, a scanned one and a non-ASCII table, and a
// collation that the engine takes from ICU; each offending row has one NULL.
fixture::Script nullsScript()
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B VARCHAR(10), C INTEGER)",
        "CREATE INDEX T_A ON T (A)",
        "CREATE TABLE \"Café\" (\"Größe\" VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI, N INTEGER)",
        "INSERT INTO T VALUES (1, 1, 'a', 1)",
        "INSERT INTO T VALUES (2, 2, 'b', NULL)",
        "INSERT INTO \"Café\" VALUES ('é', 1)",
    };
    s.limboDml = {
        "INSERT INTO T VALUES (3, NULL, 'c', 3)",
        "INSERT INTO T VALUES (4, NULL, 'd', 4)",
        "INSERT INTO T VALUES (5, 5, NULL, 5)",
        "INSERT INTO \"Café\" VALUES (NULL, 2)",
    };
    s.setNotNull = {"ALTER TABLE T ALTER A SET NOT NULL", "ALTER TABLE T ALTER B SET NOT NULL",
                    "ALTER TABLE \"Café\" ALTER \"Größe\" SET NOT NULL"};
    return s;
}

std::string nullsDatabase()
{
    const std::string db = fixture::tempPath("engine-nulls");
    fixture::build(db, nullsScript());
    return db;
}

// NULLs per table and per column, from a JSON report.
std::map<std::string, std::int64_t> nullsOf(const json& report, std::map<std::string, std::int64_t>& byTable)
{
    std::map<std::string, std::int64_t> byColumn;
    for (const auto& t : report["tables"]) {
        EXPECT_EQ(t["status"], "checked") << t;
        for (const auto& c : t["columns"]) {
            byColumn[t["table"].get<std::string>() + "." + c["column"].get<std::string>()] = c["nulls"];
            byTable[t["table"]] += c["nulls"].get<std::int64_t>();
        }
    }
    return byColumn;
}

// The counts of every way in (FIREBIRD, --client-library with the private
// SuperClassic root built from that installation, a scan of every column)
// agree, and are what this version's own restore loses: a plain restore fails,
// one row at a time (gbak -o) it drops exactly the rows with NULLs, and without
// validity (gbak -n) it keeps them all.
TEST(NULLCHECK_TEST_SUITE, NullCountsMatchTheVersionsOwnRestore)
{
    const std::string db = nullsDatabase();
    const std::map<std::string, std::int64_t> expected = {
        {"T.ID", 0}, {"T.A", 2}, {"T.B", 1}, {"Café.Größe", 1}};
    std::map<std::string, std::int64_t> drops;
    const Result first = runCli({"--format", "json", "-j1", db});
    EXPECT_EQ(first.code, 1) << first.out << first.err;
    EXPECT_EQ(nullsOf(clitest::parseJson(first), drops), expected);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--client-library", kLibrary, "-j2"}, {"--scan", "all", "-j2"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--format", "json", db});
        const Result r = runCli(all, args[0] == "--client-library" ? kNoRoot : clitest::Environment{});
        std::map<std::string, std::int64_t> ignored;
        EXPECT_EQ(nullsOf(clitest::parseJson(r), ignored), expected) << args[0] << "\n" << r.err;
    }

    const std::string backup = db + ".fbk";
    ibx::TIBService("", "SYSDBA", "").backup(db, backup, {});
    EXPECT_THROW(ibx::TIBService("", "SYSDBA", "").restore(backup, db + ".plain", {}), ibx::EIBError);
    ibx::RestoreOptions oneAtATime;
    oneAtATime.oneAtATime = true;
    const std::string restored = db + ".o";
    ibx::TIBService("", "SYSDBA", "").restore(backup, restored, oneAtATime);
    // Without validity (gbak -n) every row comes back, NULLs and all.
    ibx::RestoreOptions noValidity;
    noValidity.noValidity = true;
    const std::string kept = db + ".n";
    ibx::TIBService("", "SYSDBA", "").restore(backup, kept, noValidity);
    const std::map<std::string, std::int64_t> rows = {{"T", 5}, {"Café", 2}};
    for (const auto& [table, before] : rows) {
        EXPECT_EQ(rowCount(db, table), before) << table;
        EXPECT_EQ(before - rowCount(restored, table), drops[table]) << table;
        EXPECT_EQ(rowCount(kept, table), before) << table;
    }
    // It restores the columns without NOT NULL, so their NULLs are counted directly.
    for (const auto& [column, nulls] : expected) {
        const std::size_t dot = column.find('.');
        EXPECT_EQ(rowCount(kept, column.substr(0, dot), "\"" + column.substr(dot + 1) + "\" IS NULL"), nulls)
            << column;
    }
}

// The text report's first line and the JSON report name the engine, the file's
// structure and the client library, chosen by --client-library or by FIREBIRD.
TEST(NULLCHECK_TEST_SUITE, ReportNamesEngineAndClientLibrary)
{
    const std::string db = nullsDatabase();
    const Result text = runCli({"--client-library", kLibrary, db}, kNoRoot);
    const std::string header = text.out.substr(0, text.out.find('\n'));
    EXPECT_EQ(header.rfind("Server LI-V" + kRelease + ".", 0), 0u) << text.out << text.err;
    // The library numbers itself as InterBase 6.3 would ("LI-V6.3.4.1812 Firebird 5.0").
    EXPECT_NE(header.find(" Firebird " + kRelease + ", ODS " + kOds + "; client library " + kLibrary + ", LI-V"),
              std::string::npos)
        << header;
    EXPECT_TRUE(header.ends_with(" Firebird " + kRelease + ".")) << header;

    // A library that cannot be loaded: the run cannot start, and says which file.
    const Result missing = runCli({"--client-library", kRoot + "/lib/libfbclient.so.0", db}, kNoRoot);
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find(kRoot + "/lib/libfbclient.so.0 not found"), std::string::npos) << missing.err;

    for (const bool byOption : {true, false}) {
        SCOPED_TRACE(byOption ? "--client-library" : "FIREBIRD");
        const Result r = byOption ? runCli({"--client-library", kLibrary, "--format", "json", db}, kNoRoot)
                                  : runCli({"--format", "json", db});
        const json engine = clitest::parseJson(r)["engine"];
        EXPECT_EQ(engine["client_library"], kLibrary);
        EXPECT_EQ(engine["ods"], kOds);
        for (const char* key : {"client_version", "server_version"})
            EXPECT_TRUE(engine[key].get<std::string>().ends_with(" Firebird " + kRelease)) << engine;
        EXPECT_EQ(engine["server_version"].get<std::string>().rfind("LI-V" + kRelease + ".", 0), 0u) << engine;
    }
}

// A file of another major version is an error naming both versions and what to
// load instead, never a crash: a 3.0 file under this client, and this version's
// file under the system's 3.0 client.
TEST(NULLCHECK_TEST_SUITE, FileOfAnotherVersionIsAClearError)
{
    const std::string modern = nullsDatabase();
    const std::string old = fixture::tempPath("engine-3.0");
    unsetenv("FIREBIRD");
    fixture::build(old, nullsScript());
    setenv("FIREBIRD", kRoot.c_str(), 1);

    struct Case {
        std::string database;
        clitest::Environment environment;
        std::string made, loaded;
    };
    for (const Case& c : {Case{old, {}, "Firebird 3.0 (ODS 12.0)", "Firebird " + kRelease},
                          Case{modern, kNoRoot, "Firebird " + kRelease + " (ODS " + kOds + ")", "Firebird 3.0"}}) {
        SCOPED_TRACE(c.made);
        const Result r = runCli({"--format", "json", c.database}, c.environment);
        EXPECT_EQ(r.code, 2) << r.err;
        const json j = clitest::parseJson(r);
        ASSERT_EQ(j["problems"].size(), 1u) << j["problems"];
        const std::string message = j["problems"][0]["message"];
        EXPECT_NE(message.find("unsupported on-disk structure"), std::string::npos) << message;
        EXPECT_NE(message.find("The database was made by " + c.made + "; the client library "), std::string::npos)
            << message;
        EXPECT_NE(message.find(" is " + c.loaded + ", whose engine opens ODS "), std::string::npos) << message;
        EXPECT_NE(message.find("--client-library"), std::string::npos) << message;
        EXPECT_TRUE(j["engine"]["server_version"].is_null()) << j["engine"];
    }
}

// The engine's reason is the exception's text, as gbak would print it.
TEST(NULLCHECK_TEST_SUITE, ServiceFailureCarriesTheEnginesReason)
{
    const std::string notBackup = fixture::tempPath("not-a-backup");
    std::ofstream(notBackup) << "not a backup\n";
    try {
        ibx::TIBService("", "SYSDBA", "").restore(notBackup, notBackup + ".fdb", {});
        FAIL() << "restored";
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(std::string(e.what()).find("expected backup"), std::string::npos) << e.what();
    }
}

// No gbak of this version is installed: the objects check's trial restore goes
// through this version's own engine, and names the procedure that the
// version's own restore refuses; a database without one comes out clean.
TEST(NULLCHECK_TEST_SUITE, ObjectsTrialRunsOnTheVersionsOwnEngine)
{
    fixture::Script stale;
    stale.ddl = {"CREATE PROCEDURE CALLEE (A INTEGER) AS BEGIN END",
                 "CREATE PROCEDURE CALLER AS BEGIN EXECUTE PROCEDURE CALLEE 1; END",
                 "ALTER PROCEDURE CALLEE (A INTEGER, B INTEGER) AS BEGIN END"};
    fixture::Script fine;
    fine.ddl = {"CREATE PROCEDURE CALLEE (A INTEGER) AS BEGIN END",
                "CREATE PROCEDURE CALLER AS BEGIN EXECUTE PROCEDURE CALLEE 1; END"};
    for (const bool isStale : {true, false}) {
        SCOPED_TRACE(isStale ? "stale" : "fine");
        const std::string db = fixture::tempPath("engine-objects");
        fixture::build(db, isStale ? stale : fine);
        const Result r = runCli({"--checks", "objects", "--format", "json", db});
        EXPECT_EQ(r.code, isStale ? 1 : 0) << r.out << r.err;
        const json j = clitest::parseJson(r);
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        std::vector<std::string> refused;
        for (const auto& f : j["findings"]) {
            EXPECT_EQ(f["restore"], "fails") << f;
            refused.push_back(f["name"]);
        }
        EXPECT_EQ(refused, isStale ? std::vector<std::string>{"CALLER"} : std::vector<std::string>{});

        const std::string backup = db + ".fbk";
        ibx::TIBService("", "SYSDBA", "").backup(db, backup, {});
        ibx::TIBService own("", "SYSDBA", "");
        if (isStale)
            EXPECT_THROW(own.restore(backup, db + ".restored", {}), ibx::EIBError);
        else
            EXPECT_NO_THROW(own.restore(backup, db + ".restored", {}));
    }
}

} // namespace

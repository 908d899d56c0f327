// The restore checks on Firebird 4.0 or 5.0 (NULLCHECK_TEST_ENGINE) against
// that version's own backup and restore, through the services API: each broken
// state made on that version, nullcheck-cli run with its client, and the
// restore failing exactly where a finding says it fails, dropping exactly the
// rows it says it drops, keeping what it says it keeps. Built once per
// version, its tests named RestoreNN.*.
#include "engine.h"

#include "fixture.h"
#include "json_report.h"
#include "restore_findings.h"

#include "dataaccess/errors.h"
#include "dataaccess/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using clitest::Expected;
using clitest::findingsOf;
using clitest::Result;
using clitest::runCli;
using nlohmann::json;

struct Case {
    std::string name;
    fixture::Script script;
    std::set<Expected> findings;
    std::vector<std::string> tables;  // whose rows the one-at-a-time restore may drop
    std::vector<std::string> indexes; // those a restore may leave inactive
};

// A NUMERIC key whose scale is lowered keeps its old values and its index:
// 1.0041 and 1.0042 both read 1.00 (measured on 4.0 and 5.0 too).
std::vector<Case> cases()
{
    std::vector<Case> all;
    {
        Case c{"primary key", {}, {}, {"P"}, {"PK_P"}};
        c.script.ddl = {"CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
                        "INSERT INTO P VALUES (1.0041)", "INSERT INTO P VALUES (1.0042)", "INSERT INTO P VALUES (2)",
                        "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)"};
        c.findings = {{"keys", "P", "PK_P", 1, "fails"}};
        all.push_back(c);
    }
    {
        Case c{"unique index", {}, {}, {"U"}, {"U_CODE"}};
        c.script.ddl = {"CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY, CODE NUMERIC(18,4))",
                        "CREATE UNIQUE INDEX U_CODE ON U (CODE)", "INSERT INTO U VALUES (1, 1.0041)",
                        "INSERT INTO U VALUES (2, 1.0042)", "INSERT INTO U VALUES (3, 3)",
                        "ALTER TABLE U ALTER CODE TYPE NUMERIC(18,2)"};
        c.findings = {{"keys", "U", "U_CODE", 1, "fails"}};
        all.push_back(c);
    }
    {
        Case c{"inactive unique index", {}, {}, {"I"}, {"I_A"}};
        c.script.ddl = {"CREATE TABLE I (A INTEGER)", "CREATE UNIQUE INDEX I_A ON I (A)", "ALTER INDEX I_A INACTIVE",
                        "INSERT INTO I VALUES (1)", "INSERT INTO I VALUES (1)", "INSERT INTO I VALUES (2)"};
        c.findings = {{"keys", "I", "I_A", 1, "keeps"}, {"indexes", "I", "I_A", 1, "keeps"}};
        all.push_back(c);
    }
    {
        Case c{"foreign key", {}, {}, {"P", "C"}, {"PK_P", "FK_C"}};
        c.script.ddl = {"CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
                        "CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, PK NUMERIC(18,4),"
                        " CONSTRAINT FK_C FOREIGN KEY (PK) REFERENCES P (K))",
                        "INSERT INTO P VALUES (1.0041)", "INSERT INTO P VALUES (2)",
                        "INSERT INTO C VALUES (1, 1.0041)", "INSERT INTO C VALUES (2, 1.0041)",
                        "INSERT INTO C VALUES (3, 2)", "INSERT INTO C VALUES (4, NULL)",
                        "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)"};
        c.findings = {{"references", "C", "FK_C", 2, "fails"}};
        all.push_back(c);
    }
    {
        // Three indexes that cannot be activated in one table, the constraint's first.
        Case c{"several in one table", {}, {}, {"P", "T"}, {"PK_P", "PK_T", "T_CODE", "FK_T"}};
        c.script.ddl = {"CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
                        "CREATE TABLE T (ID NUMERIC(18,4) NOT NULL, PK NUMERIC(18,4), CODE NUMERIC(18,4),"
                        " CONSTRAINT PK_T PRIMARY KEY (ID), CONSTRAINT FK_T FOREIGN KEY (PK) REFERENCES P (K))",
                        "CREATE UNIQUE INDEX T_CODE ON T (CODE)", "INSERT INTO P VALUES (1.0041)",
                        "INSERT INTO T VALUES (1.0041, 1.0041, 1.0041)", "INSERT INTO T VALUES (1.0042, NULL, 1.0042)",
                        "INSERT INTO T VALUES (3, NULL, 3)", "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)",
                        "ALTER TABLE T ALTER ID TYPE NUMERIC(18,2)", "ALTER TABLE T ALTER CODE TYPE NUMERIC(18,2)"};
        c.findings = {{"keys", "T", "PK_T", 1, "fails"},
                      {"keys", "T", "T_CODE", 1, "fails"},
                      {"references", "T", "FK_T", 1, "fails"}};
        all.push_back(c);
    }
    {
        Case c{"expression index that raises", {}, {}, {"E"}, {"E_F"}};
        c.script.ddl = {"CREATE FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END",
                        "CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)",
                        "CREATE INDEX E_F ON E COMPUTED BY (F(X))", "INSERT INTO E VALUES (1, 0)",
                        "INSERT INTO E VALUES (2, 5)",
                        "ALTER FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN 10 / X; END"};
        c.findings = {{"indexes", "E", "E_F", 1, "fails"}};
        all.push_back(c);
    }
    {
        Case c{"nulls", {}, {}, {"N"}, {}};
        c.script.ddl = {"CREATE TABLE N (ID INTEGER NOT NULL PRIMARY KEY, C INTEGER)", "INSERT INTO N VALUES (1, 1)"};
        c.script.limboDml = {"INSERT INTO N VALUES (2, NULL)", "INSERT INTO N VALUES (3, NULL)"};
        c.script.setNotNull = {"ALTER TABLE N ALTER C SET NOT NULL"};
        all.push_back(c);
    }
    {
        Case c{"check", {}, {}, {"Q"}, {}};
        c.script.ddl = {"CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)", "INSERT INTO Q VALUES (1, -1)",
                        "INSERT INTO Q VALUES (2, NULL)", "ALTER TABLE Q ADD CONSTRAINT CK_N CHECK (N > 0)"};
        c.findings = {{"checks", "Q", "CK_N", 1, "keeps"}};
        all.push_back(c);
    }
    {
        Case c{"unreadable value", {}, {}, {"V"}, {}};
        c.script.ddl = {"CREATE TABLE V (ID INTEGER NOT NULL PRIMARY KEY, N BIGINT)",
                        "INSERT INTO V VALUES (1, 10000000000)", "ALTER TABLE V ALTER N TYPE NUMERIC(18,9)"};
        c.findings = {{"values", "V", "N", 1, "fails"}};
        all.push_back(c);
    }
    {
        Case c{"stale procedure", {}, {}, {}, {}};
        c.script.ddl = {"CREATE PROCEDURE CALLEE (A INTEGER) AS BEGIN END",
                        "CREATE PROCEDURE CALLER AS BEGIN EXECUTE PROCEDURE CALLEE 1; END",
                        "ALTER PROCEDURE CALLEE (A INTEGER, B INTEGER) AS BEGIN END"};
        c.findings = {{"objects", "", "CALLER", 1, "fails"}};
        all.push_back(c);
    }
    {
        // Every lawful look-alike of the above: nothing found, and the restore succeeds.
        Case c{"clean", {}, {}, {"P", "C", "U", "Q"}, {"PK_P", "FK_C", "UQ_X", "U_XY"}};
        c.script.ddl = {
            "CREATE TABLE P (A INTEGER NOT NULL, B INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (A, B))",
            "CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER,"
            " CONSTRAINT FK_C FOREIGN KEY (A, B) REFERENCES P (A, B))",
            "CREATE TABLE U (X INTEGER, Y INTEGER, CONSTRAINT UQ_X UNIQUE (X))",
            "CREATE UNIQUE INDEX U_XY ON U (X, Y)",
            "CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER CHECK (N > 0))",
            "CREATE PROCEDURE CALLEE (A INTEGER) AS BEGIN END",
            "CREATE PROCEDURE CALLER AS BEGIN EXECUTE PROCEDURE CALLEE 1; END",
            "INSERT INTO P VALUES (1, 1)", "INSERT INTO P VALUES (1, 2)",
            "INSERT INTO C VALUES (1, 1, 2)", "INSERT INTO C VALUES (2, NULL, NULL)", "INSERT INTO C VALUES (3, 9, NULL)",
            "INSERT INTO U VALUES (NULL, NULL)", "INSERT INTO U VALUES (NULL, NULL)", "INSERT INTO U VALUES (1, 1)",
            "INSERT INTO Q VALUES (1, NULL)", "INSERT INTO Q VALUES (2, 5)",
        };
        all.push_back(c);
    }
    return all;
}

std::string stemOf(const std::string& name)
{
    std::string stem = "engine-restore-";
    for (const char ch : name)
        stem += ch == ' ' ? '-' : ch;
    return stem;
}

// What this version's own backup and restore did with a database.
struct Own {
    bool backedUp = false;
    bool restored = false;
    std::string reason;                 // the engine's, when the backup or the plain restore failed
    bool leftoverOpened = false;        // the file the plain restore left could be attached
    std::int64_t shutdownMode = 0;      // its MON$SHUTDOWN_MODE
    std::set<std::string> inactive;     // of the case's indexes, those it left off
    std::map<std::string, std::int64_t> leftoverRows;
    bool oneAtATimeRestored = false;
    std::map<std::string, std::int64_t> dropped; // by the one-at-a-time restore (gbak -o), per table
};

// The file the plain restore left: its shutdown mode, its indexes left off, its rows.
void inspectLeftover(const std::string& file, const Case& c, Own& own)
{
    try {
        auto db = fixture::direct::Attachment::attach(ibx::ClientLibrary::acquire(), file);
        fixture::direct::Transaction tr(db);
        own.shutdownMode = tr.queryInteger("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE", 3).value_or(0);
        for (const auto& index : c.indexes) {
            if (tr.queryInteger("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_INACTIVE <> 0 AND RDB$INDEX_NAME = '" +
                                    index + "'", 3) > 0)
                own.inactive.insert(index);
        }
        for (const auto& t : c.tables)
            own.leftoverRows[t] = tr.queryInteger("SELECT COUNT(*) FROM \"" + t + "\"", 3).value_or(-1);
        own.leftoverOpened = true;
    } catch (const ibx::EIBError&) {
        // Shut down for every attachment: nothing more to see.
    }
}

Own ownRestore(const std::string& db, const Case& c)
{
    Own own;
    const std::string backup = db + ".fbk";
    try {
        ibx::TIBService("", "SYSDBA", "").backup(db, backup, {});
        own.backedUp = true;
        ibx::TIBService("", "SYSDBA", "").restore(backup, db + ".plain", {});
        own.restored = true;
    } catch (const ibx::EIBError& e) {
        own.reason = e.what();
    }
    if (!own.backedUp)
        return own;
    inspectLeftover(db + ".plain", c, own);
    ibx::RestoreOptions oneAtATime;
    oneAtATime.oneAtATime = true;
    try {
        ibx::TIBService("", "SYSDBA", "").restore(backup, db + ".o", oneAtATime);
        own.oneAtATimeRestored = true;
        for (const auto& t : c.tables)
            own.dropped[t] = clitest::rowCount(db, t) - clitest::rowCount(db + ".o", t);
    } catch (const ibx::EIBError&) {
        // An index it cannot build fails it too.
    }
    return own;
}

// NULLs per table, which the one-at-a-time restore drops.
std::map<std::string, std::int64_t> nullRows(const json& report)
{
    std::map<std::string, std::int64_t> rows;
    for (const auto& t : report["tables"]) {
        for (const auto& col : t["columns"])
            rows[t["table"]] += col["nulls"].get<std::int64_t>();
    }
    return rows;
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the findings say the restore does with the indexes it cannot build:
// stop at a constraint's (3.0, 4.0), or leave each inactive and the database
// offline with every row restored (5.0 for every index); so it did.
void expectTheEffectsSaid(const json& report, const Case& c, const std::string& db, const Own& own)
{
    bool stops = false;
    std::set<std::string> offline;
    for (const auto& f : report["findings"]) {
        const std::string detail = f["detail"];
        const bool stopsHere = holds(detail, "the restore stops at its index and leaves the database shut down");
        const bool offlineHere = holds(detail, " inactive and the database offline");
        if (f["restore"] == "fails" && f["check"] != "values" && f["check"] != "objects") {
            EXPECT_TRUE(stopsHere || offlineHere) << detail;
        }
        stops = stops || stopsHere;
        if (offlineHere)
            offline.insert(f["name"]);
    }
    if (stops) {
        EXPECT_TRUE(holds(own.reason, "Exiting before completion")) << own.reason;
        EXPECT_FALSE(own.leftoverOpened && own.shutdownMode == 0);
    } else if (!offline.empty()) {
        EXPECT_TRUE(holds(own.reason, "not online due to failure to activate one or more indices")) << own.reason;
        ASSERT_TRUE(own.leftoverOpened);
        EXPECT_NE(own.shutdownMode, 0);
        EXPECT_EQ(own.inactive, offline);
        for (const auto& t : c.tables)
            EXPECT_EQ(own.leftoverRows.at(t), clitest::rowCount(db, t)) << t;
    }
}

// Each broken state made on this version: the restore fails exactly where a
// finding says it fails, drops exactly the rows it says it drops under -o,
// keeps what it says it keeps, and the clean look-alike restores.
TEST(NULLCHECK_TEST_SUITE, DifferentialAgainstTheVersionsOwnRestore)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string db = fixture::tempPath(stemOf(c.name));
        fixture::build(db, c.script);
        const Result r = runCli({"--checks", "restore", "--format", "json", db});
        const json j = clitest::parseJson(r);
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        EXPECT_EQ(findingsOf(j), c.findings);
        const auto drops = nullRows(j);
        bool fails = false, nulls = false, keeps = false;
        for (const auto& f : j["findings"]) {
            fails = fails || f["restore"] == "fails";
            keeps = keeps || f["restore"] == "keeps";
        }
        for (const auto& [table, n] : drops)
            nulls = nulls || n > 0;
        EXPECT_EQ(j["summary"]["verdict"], fails || nulls ? "fails" : keeps ? "keeps" : "succeeds");

        const Own own = ownRestore(db, c);
        if (!own.backedUp) {
            // A value that cannot be read back fails the backup itself.
            EXPECT_TRUE(fails) << own.reason;
            continue;
        }
        EXPECT_EQ(own.restored, !fails && !nulls) << own.reason;
        expectTheEffectsSaid(j, c, db, own);
        if (own.restored) {
            // Every row, and the inactive indexes that a finding says it keeps.
            ASSERT_TRUE(own.leftoverOpened);
            for (const auto& t : c.tables)
                EXPECT_EQ(own.leftoverRows.at(t), clitest::rowCount(db, t)) << t;
            std::set<std::string> keptOff;
            for (const auto& e : c.findings) {
                if (e.check == "indexes" && e.restore == "keeps")
                    keptOff.insert(e.name);
            }
            EXPECT_EQ(own.inactive, keptOff);
        }
        if (!own.oneAtATimeRestored) {
            // An index it cannot build, or an object it cannot compile, fails -o too.
            EXPECT_TRUE(fails);
            continue;
        }
        for (const auto& t : c.tables)
            EXPECT_EQ(own.dropped.at(t), drops.count(t) ? drops.at(t) : 0) << t;
    }
}

} // namespace

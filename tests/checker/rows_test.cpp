// The restore checks that a table's scan evaluates (CHECKs, unreadable values),
// in process on real databases; gbak is the truth where a restore decides.
#include "first_column.h"
#include "fixture.h"
#include "json_report.h"
#include "process.h"
#include "suite_database.h"

#include "catalogue.h"
#include "check_constraints.h"
#include "table_scan.h"
#include "units.h"
#include "values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace nullcheck::checker;
using clitest::firstColumn;
namespace fs = std::filesystem;

TEST(ConditionText, KeepsTheConditionAndReplacesValueTokenWise)
{
    struct Case {
        const char* source;
        const char* value;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"CHECK (Q > 0)", "", "(Q > 0)"},
        {"check(VALUE > 0)", "t.\"C\"", "(t.\"C\" > 0)"},
        // A comment could swallow what follows the condition in a statement.
        {"CHECK (Q > 0) -- never negative", "", "(Q > 0)"},
        {"CHECK (Q /* VALUE */ > 0)", "", "(Q   > 0)"},
        {"CHECK (value <> 'VALUE' AND \"VALUE\" = 1 AND VALUES_X = q'{VALUE}')", "t.\"C\"",
         "(t.\"C\" <> 'VALUE' AND \"VALUE\" = 1 AND VALUES_X = q'{VALUE}')"},
        {"CHECK (VALUE IN ('it''s', 'x'))", "t.\"C\"", "(t.\"C\" IN ('it''s', 'x'))"},
        {"CHECK (VALUE > 0\n AND VALUE < 9)", "t.\"C\"", "(t.\"C\" > 0\n AND t.\"C\" < 9)"},
        // Anything that is not one balanced condition is refused.
        {"CHECK (Q > 0)) OR (1 = 1", "", std::nullopt},
        {"CHECK (Q > 0); DELETE FROM T", "", std::nullopt},
        {"CHECK (Q > 'open", "", std::nullopt},
        {"CHECK (Q > 0) /* open", "", std::nullopt},
        {"CHECKED (Q > 0)", "", std::nullopt},
        {"(Q > 0)", "", std::nullopt},
        {"CHECK -- nothing", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conditionText(c.source, c.value), c.expected) << c.source;
}

// CK: two table CHECKs and a domain CHECK, each false for some rows and unknown
// for others. NV: numbers out of range and bytes invalid in UTF8 after type
// changes, a CHECK, and a NULL in a NOT NULL column, all in one table. RA: a
// CHECK that raises for one row, another CHECK and a NULL in a NOT NULL column.
// QT, "own q", ORD: CHECKs that name their own table, plainly, quoted and from
// a subquery. EX: an index expression that raises for two rows since its
// function changed, beside one that names its table. FINE: the lawful
// look-alikes: CHECKs unknown or true, type changes whose values all fit.
// LOOSE: no NOT NULL column and no primary key, a CHECK false for its row.
fixture::Script rowsScript()
{
    fixture::Script s;
    s.ddl = {
        "CREATE DOMAIN POSITIVE AS INTEGER",
        "CREATE DOMAIN UTF8TEXT AS VARCHAR(10) CHARACTER SET UTF8",
        "CREATE TABLE CK (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER, R INTEGER, P POSITIVE)",
        "INSERT INTO CK VALUES (1, -1, 1, 1)",
        "INSERT INTO CK VALUES (2, -2, 20, 2)",
        "INSERT INTO CK VALUES (3, NULL, NULL, NULL)",
        "INSERT INTO CK VALUES (4, 5, 5, -7)",
        "ALTER TABLE CK ADD CONSTRAINT CK_Q CHECK (Q > 0)",
        "ALTER TABLE CK ADD CONSTRAINT CK_R CHECK (R < 10) -- ten",
        "CREATE TABLE NV (ID INTEGER NOT NULL PRIMARY KEY, B BIGINT, S VARCHAR(10) CHARACTER SET NONE, Q INTEGER, "
        "M INTEGER)",
        "INSERT INTO NV VALUES (1, 10000000000, 'ok', 1, 1)",
        "INSERT INTO NV VALUES (2, 5, 'caf' || ASCII_CHAR(233), 1, 1)",
        "INSERT INTO NV VALUES (3, -20000000000, 'ok', -1, 1)",
        "INSERT INTO NV VALUES (4, NULL, NULL, NULL, 1)",
        "ALTER TABLE NV ALTER B TYPE NUMERIC(18, 9)",
        "ALTER TABLE NV ALTER S TYPE UTF8TEXT",
        "ALTER TABLE NV ADD CONSTRAINT NV_Q CHECK (Q > 0)",
        "CREATE TABLE RA (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER, R INTEGER, M INTEGER)",
        "INSERT INTO RA VALUES (1, 0, 1, 1)",
        "INSERT INTO RA VALUES (2, 200, -1, 1)",
        "INSERT INTO RA VALUES (3, 50, 1, 1)",
        "ALTER TABLE RA ADD CONSTRAINT RA_Q CHECK (100 / Q >= 1)",
        "ALTER TABLE RA ADD CONSTRAINT RA_R CHECK (R > 0)",
        "CREATE TABLE QT (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER)",
        "INSERT INTO QT VALUES (1, -1, -1)",
        "INSERT INTO QT VALUES (2, 1, 1)",
        "ALTER TABLE QT ADD CONSTRAINT QT_A CHECK (QT.A > 0)",
        "ALTER TABLE QT ADD CONSTRAINT QT_B CHECK (B > 0)",
        "CREATE TABLE \"own q\" (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER)",
        "INSERT INTO \"own q\" VALUES (1, 5)",
        "INSERT INTO \"own q\" VALUES (2, -5)",
        "ALTER TABLE \"own q\" ADD CONSTRAINT OWN_A CHECK (\"own q\".A > 0)",
        "CREATE TABLE CUST (CUST_NO INTEGER NOT NULL PRIMARY KEY)",
        "CREATE TABLE ORD (ID INTEGER NOT NULL PRIMARY KEY, CUST_NO INTEGER)",
        "INSERT INTO CUST VALUES (1)",
        "INSERT INTO ORD VALUES (1, 1)",
        "INSERT INTO ORD VALUES (2, 7)",
        "ALTER TABLE ORD ADD CONSTRAINT ORD_CUST CHECK (EXISTS (SELECT 1 FROM CUST c WHERE c.CUST_NO = ord.CUST_NO))",
        "CREATE FUNCTION FX (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END",
        "CREATE TABLE EX (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)",
        "CREATE INDEX EX_F ON EX COMPUTED BY (FX(X))",
        "CREATE INDEX EX_OWN ON EX COMPUTED BY (EX.X + EX.ID)",
        "INSERT INTO EX VALUES (1, 0)",
        "INSERT INTO EX VALUES (2, 5)",
        "INSERT INTO EX VALUES (3, 0)",
        "ALTER FUNCTION FX (X INTEGER) RETURNS INTEGER AS BEGIN RETURN 10 / X; END",
        "CREATE TABLE FINE (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER CHECK (Q > 0), W INTEGER, P POSITIVE, "
        "T VARCHAR(10) CHARACTER SET NONE)",
        "INSERT INTO FINE VALUES (1, NULL, 1, NULL, 'abc')",
        "INSERT INTO FINE VALUES (2, 3, 2147483647, 1, 'x')",
        "ALTER TABLE FINE ALTER W TYPE BIGINT",
        "ALTER TABLE FINE ALTER T TYPE UTF8TEXT",
        "CREATE TABLE LOOSE (A INTEGER)",
        "INSERT INTO LOOSE VALUES (-1)",
        "ALTER TABLE LOOSE ADD CONSTRAINT LOOSE_A CHECK (A > 0)",
        "ALTER DOMAIN POSITIVE ADD CHECK (VALUE > 0)",
    };
    s.limboDml = {"INSERT INTO NV VALUES (5, 1, 'x', 1, NULL)", "INSERT INTO RA VALUES (4, 1, 1, NULL)"};
    s.setNotNull = {"ALTER TABLE NV ALTER M SET NOT NULL", "ALTER TABLE RA ALTER M SET NOT NULL"};
    return s;
}

using RowsSuite = fixture::SuiteDatabase<rowsScript>;

const Credentials kLocal{"SYSDBA", ""};

// The table as the scan takes it: its NOT NULL columns, keyed by ID.
Table table(const std::string& name, const std::vector<std::string>& notNull)
{
    Table t;
    t.name = name;
    for (const auto& c : notNull)
        t.columns.push_back({c, {}, false, {}, c == "ID"});
    t.keyColumns = {"ID"};
    return t;
}

struct Expected {
    Check check;
    std::string name;
    std::string column;
    std::int64_t count;
    RestoreEffect restore;
    std::vector<std::string> keys; // the IDs of the offending rows
};

std::vector<std::string> ids(const std::vector<Key>& keys)
{
    std::vector<std::string> out;
    for (const auto& key : keys)
        out.push_back(key.at(0).text.value_or("NULL"));
    return out;
}

class RowChecksRun {
public:
    explicit RowChecksRun(const std::string& db) : attachment_(kLocal)
    {
        attachment_.open(db);
        rows_ = loadRowCatalogue(attachment_.statement(), sql_, true, true, true);
    }
    RowsOutcome run(const Table& t, long long rowsLimit, bool nulls = true)
    {
        return scanTable(attachment_, sql_, t, rowChecks(rows_, t, nulls), ScanMode::Auto, rowsLimit);
    }
    Attachment& attachment() { return attachment_; }
    const Sql& sql() const { return sql_; }

private:
    Attachment attachment_;
    Sql sql_{3};
    RowCatalogue rows_;
};

TEST_F(RowsSuite, EachStateIsFoundWithItsRowsAndTheLookAlikesGiveNothing)
{
    RowChecksRun run(path());
    const std::map<std::string, std::vector<Expected>> expected = {
        {"CK",
         {{Check::CheckConstraints, "CK_Q", "", 2, RestoreEffect::Keeps, {"1", "2"}},
          {Check::CheckConstraints, "CK_R", "", 1, RestoreEffect::Keeps, {"2"}},
          {Check::CheckConstraints, "POSITIVE", "P", 1, RestoreEffect::Keeps, {"4"}}}},
        {"NV",
         {{Check::CheckConstraints, "NV_Q", "", 1, RestoreEffect::Keeps, {"3"}},
          {Check::Values, "B", "B", 2, RestoreEffect::Fails, {"1", "3"}},
          {Check::Values, "S", "S", 1, RestoreEffect::Fails, {"2"}}}},
        // A row for which a CHECK raises is a row that an update refuses.
        {"RA",
         {{Check::CheckConstraints, "RA_Q", "", 2, RestoreEffect::Keeps, {"1", "2"}},
          {Check::CheckConstraints, "RA_R", "", 1, RestoreEffect::Keeps, {"2"}}}},
        {"QT",
         {{Check::CheckConstraints, "QT_A", "", 1, RestoreEffect::Keeps, {"1"}},
          {Check::CheckConstraints, "QT_B", "", 1, RestoreEffect::Keeps, {"1"}}}},
        {"own q", {{Check::CheckConstraints, "OWN_A", "", 1, RestoreEffect::Keeps, {"2"}}}},
        {"ORD", {{Check::CheckConstraints, "ORD_CUST", "", 1, RestoreEffect::Keeps, {"2"}}}},
        {"EX", {{Check::Indexes, "EX_F", "", 2, RestoreEffect::Fails, {"1", "3"}}}},
        {"FINE", {}},
    };
    for (const auto& [name, findings] : expected) {
        const bool limbo = name == "NV" || name == "RA";
        const RowsOutcome out = run.run(
            table(name, limbo ? std::vector<std::string>{"ID", "M"} : std::vector<std::string>{"ID"}), 10);
        EXPECT_TRUE(out.problems.empty()) << name << ": " << out.problems.front().message;
        ASSERT_EQ(out.findings.size(), findings.size()) << name;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const Finding& f = out.findings[i];
            const Expected& e = findings[i];
            EXPECT_EQ(f.check, e.check) << name << " " << e.name;
            EXPECT_EQ(f.table, name);
            EXPECT_EQ(f.name, e.name);
            EXPECT_EQ(f.column, e.column) << e.name;
            EXPECT_EQ(f.count, e.count) << e.name;
            EXPECT_EQ(f.restore, e.restore) << e.name;
            EXPECT_EQ(f.keyColumns, std::vector<std::string>{"ID"}) << e.name;
            EXPECT_EQ(ids(f.keys), e.keys) << e.name;
            // The listing names every offending row, and runs.
            EXPECT_EQ(firstColumn(run.attachment(), f.select), e.keys) << f.select;
        }
        EXPECT_EQ(out.result.status, TableStatus::Checked);
    }
    // The NULL of NV's NOT NULL column is still counted beside the unreadable values.
    const RowsOutcome nv = run.run(table("NV", {"ID", "M"}), 0);
    EXPECT_EQ(nv.result.columns[1].nulls, 1);
    EXPECT_EQ(nv.result.rows, 5);
    EXPECT_TRUE(nv.findings[1].keys.empty());
    EXPECT_NE(nv.findings[1].detail.find("numeric value is out of range"), std::string::npos) << nv.findings[1].detail;
    // RA's NULL survives the CHECK that raises, and the finding says what it raised.
    const RowsOutcome ra = run.run(table("RA", {"ID", "M"}), 0);
    EXPECT_EQ(ra.result.columns[1].nulls, 1);
    EXPECT_EQ(ra.result.rows, 4);
    EXPECT_NE(ra.findings[0].detail.find("is false for 1 row and raises an error for 1 row (arithmetic exception"),
              std::string::npos)
        << ra.findings[0].detail;
    EXPECT_EQ(ra.findings[0].detail.find("cannot be read"), std::string::npos) << ra.findings[0].detail;
    EXPECT_NE(run.run(table("EX", {"ID"}), 0).findings.at(0).detail.find("Integer divide by zero"), std::string::npos);
    // The same items without the NULL counts.
    const RowsOutcome alone = run.run(table("NV", {"ID", "M"}), 0, false);
    EXPECT_EQ(alone.findings.size(), 3u);
    EXPECT_FALSE(alone.result.columns[1].nulls);
}

TEST_F(RowsSuite, TablesWithoutNotNullColumnsAreScannedKeyedByDbKey)
{
    Attachment attachment(kLocal);
    attachment.open(path());
    const Sql sql(3);
    const Catalogue catalogue = loadCatalogue(attachment.database(), attachment.transaction(), attachment.statement(),
                                        ColumnSet::Declared, {});
    const RowCatalogue rows = loadRowCatalogue(attachment.statement(), sql, true, true, false);
    const std::vector<Table> rowOnly = rowOnlyTables(catalogue.tables, rows, attachment.statement());
    // Every other table has NOT NULL columns, or neither CHECKs nor columns to read back.
    ASSERT_EQ(rowOnly.size(), 1u);
    const Table& loose = rowOnly[0];
    EXPECT_EQ(loose.name, "LOOSE");
    EXPECT_TRUE(loose.columns.empty());
    EXPECT_TRUE(loose.keyColumns.empty());
    const RowsOutcome out = scanTable(attachment, sql, loose, rowChecks(rows, loose, true), ScanMode::Auto, 5);
    ASSERT_EQ(out.findings.size(), 1u);
    EXPECT_EQ(out.findings[0].name, "LOOSE_A");
    EXPECT_EQ(out.findings[0].keyColumns, std::vector<std::string>{"RDB$DB_KEY"});
    ASSERT_EQ(out.findings[0].keys.size(), 1u);
    EXPECT_EQ(out.findings[0].keys[0][0].text->size(), 16u); // 8 bytes in hex
    EXPECT_EQ(firstColumn(attachment, out.findings[0].select).size(), 1u);
    // Only the checks asked for are read.
    const RowCatalogue valuesOnly = loadRowCatalogue(attachment.statement(), sql, false, true, false);
    EXPECT_TRUE(valuesOnly.conditions.empty());
    EXPECT_EQ(valuesOnly.values.count("NV"), 1u);
    EXPECT_EQ(valuesOnly.values.count("CK") + valuesOnly.values.count("LOOSE"), 0u) << "tables never altered";
    attachment.close();
}

TEST_F(RowsSuite, NullsChecksAndValuesShareOneScanOfTheTable)
{
    RowChecksRun run(path());
    std::set<std::string> scans;
    run.attachment().statement().setPrepareObserver([&scans](const std::string& text) {
        if (text.find("FROM \"FINE\"") != std::string::npos && text.find("WHERE") == std::string::npos)
            scans.insert(text);
    });
    const RowsOutcome out = run.run(table("FINE", {"ID"}), 0);
    EXPECT_TRUE(out.findings.empty());
    ASSERT_EQ(scans.size(), 1u);
    const std::string& scan = *scans.begin();
    EXPECT_NE(scan.find("COUNT(\"FINE\".\"W\")"), std::string::npos) << scan;                         // values
    EXPECT_NE(scan.find("NOT ((Q > 0))"), std::string::npos) << scan;                                // checks
    EXPECT_NE(scan.find("NOT ((\"FINE\".\"P\" > 0))"), std::string::npos) << scan;                     // domain
    EXPECT_EQ(out.result.rows, 2);
}

// What a backup and restore do with each state, the truth behind `restore`.
TEST(RowsRestore, RowsThatBreakACheckAreRestoredAndUnreadableValuesStopTheBackup)
{
    struct Case {
        std::vector<std::string> ddl;
        const char* table;
        Check check;
        RestoreEffect restore;
        const char* backupError; // nullptr: the backup and restore succeed
    };
    const std::vector<Case> cases = {
        {{"CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER)", "INSERT INTO C VALUES (1, -1)",
          "INSERT INTO C VALUES (2, 1)", "ALTER TABLE C ADD CONSTRAINT C_Q CHECK (Q > 0)"},
         "C", Check::CheckConstraints, RestoreEffect::Keeps, nullptr},
        {{"CREATE TABLE N (ID INTEGER NOT NULL PRIMARY KEY, B BIGINT)", "INSERT INTO N VALUES (1, 10000000000)",
          "ALTER TABLE N ALTER B TYPE NUMERIC(18, 9)"},
         "N", Check::Values, RestoreEffect::Fails, "numeric value is out of range"},
        {{"CREATE DOMAIN U8 AS VARCHAR(10) CHARACTER SET UTF8",
          "CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10) CHARACTER SET NONE)",
          "INSERT INTO S VALUES (1, 'caf' || ASCII_CHAR(233))", "ALTER TABLE S ALTER S TYPE U8"},
         "S", Check::Values, RestoreEffect::Fails, "Malformed string"},
    };
    for (const auto& c : cases) {
        fixture::Script script;
        script.ddl = c.ddl;
        const std::string db = fixture::tempPath("rows-restore");
        const std::string backup = fixture::tempPath("rows-restore-backup");
        const std::string restored = fixture::tempPath("rows-restore-copy");
        fixture::build(db, script);
        const auto [backupCode, backupLog] = fixture::gbak({"-b", db, backup});
        std::string checked = db;
        if (c.backupError) {
            EXPECT_EQ(backupCode, 1) << c.table << ": " << backupLog;
            EXPECT_NE(backupLog.find(c.backupError), std::string::npos) << backupLog;
        } else {
            ASSERT_EQ(backupCode, 0) << backupLog;
            const auto [restoreCode, restoreLog] = fixture::gbak({"-c", backup, restored});
            ASSERT_EQ(restoreCode, 0) << restoreLog;
            checked = restored; // the restored copy still holds the row
        }
        RowChecksRun run(checked);
        const RowsOutcome out = run.run(table(c.table, {"ID"}), 0);
        ASSERT_EQ(out.findings.size(), 1u) << c.table;
        EXPECT_EQ(out.findings[0].check, c.check);
        EXPECT_EQ(out.findings[0].restore, c.restore);
        EXPECT_EQ(out.findings[0].count, 1);
    }
}

TEST(RowsDialect1, CountsRowByRowWithTheDialectsTypes)
{
    fixture::Script script;
    script.dialect = 1;
    script.ddl = {
        "CREATE DOMAIN U8 AS VARCHAR(10) CHARACTER SET UTF8",
        "CREATE TABLE D1 (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10) CHARACTER SET NONE, Q INTEGER)",
        "INSERT INTO D1 VALUES (1, 'caf' || ASCII_CHAR(233), 1)",
        "INSERT INTO D1 VALUES (2, 'ok', -1)",
        "ALTER TABLE D1 ALTER S TYPE U8",
        "ALTER TABLE D1 ADD CONSTRAINT D1_Q CHECK (Q > 0)",
    };
    const std::string db = fixture::tempPath("rows-dialect1");
    fixture::build(db, script);
    Attachment attachment(kLocal);
    attachment.open(db);
    const Sql sql(1);
    const RowCatalogue rows = loadRowCatalogue(attachment.statement(), sql, true, true, false);
    const Table t = table("D1", {"ID"});
    const RowsOutcome out = scanTable(attachment, sql, t, rowChecks(rows, t, true), ScanMode::Auto, 5);
    EXPECT_TRUE(out.problems.empty()) << out.problems.front().message;
    ASSERT_EQ(out.findings.size(), 2u);
    EXPECT_EQ(out.findings[0].name, "D1_Q");
    EXPECT_EQ(ids(out.findings[0].keys), std::vector<std::string>{"2"});
    EXPECT_EQ(out.findings[1].name, "S");
    EXPECT_EQ(ids(out.findings[1].keys), std::vector<std::string>{"1"});
    EXPECT_EQ(firstColumn(attachment, out.findings[1].select), std::vector<std::string>{"1"});
    attachment.close();
}

// nullcheck-cli with the restore checks: the findings of each in JSON.
TEST_F(RowsSuite, TheProgramReportsTheFindingsOfChecksAndValues)
{
    const clitest::Result r = clitest::runCli({"--format", "json", "--checks", "checks,values", "--rows", "5", path()});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const auto j = clitest::parseJson(r);
    std::set<std::string> found;
    for (const auto& f : j["findings"])
        found.insert(f["check"].get<std::string>() + " " + f["table"].get<std::string>() + "." +
                     f["name"].get<std::string>() + " " + std::to_string(f["count"].get<int>()) + " " +
                     f["restore"].get<std::string>());
    EXPECT_EQ(found, (std::set<std::string>{"checks CK.CK_Q 2 keeps", "checks CK.CK_R 1 keeps",
                                            "checks CK.POSITIVE 1 keeps", "checks NV.NV_Q 1 keeps",
                                            "checks QT.QT_A 1 keeps", "checks QT.QT_B 1 keeps",
                                            "checks own q.OWN_A 1 keeps", "checks ORD.ORD_CUST 1 keeps",
                                            "checks RA.RA_Q 2 keeps", "checks RA.RA_R 1 keeps",
                                            "checks LOOSE.LOOSE_A 1 keeps", "values NV.B 2 fails",
                                            "values NV.S 1 fails"}));
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    // The index expression that raises, through the program.
    const clitest::Result x = clitest::runCli({"--format", "json", "--checks", "indexes", "-t", "EX", path()});
    EXPECT_EQ(x.code, 1) << x.out << x.err;
    const auto k = nlohmann::json::parse(x.out, nullptr, false);
    ASSERT_EQ(k["findings"].size(), 1u) << x.out;
    EXPECT_EQ(k["findings"][0]["name"], "EX_F");
    EXPECT_EQ(k["findings"][0]["count"], 2);
    EXPECT_EQ(k["findings"][0]["restore"], "fails");
}

} // namespace

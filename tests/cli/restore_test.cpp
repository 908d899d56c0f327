// The restore checks keys, references and indexes against real databases in
// each broken state the engine lets through, and against gbak: a backup of
// each database is restored, and the restore fails exactly where a finding
// says it fails, and loses rows exactly where NULLs say it drops them.
#include "process.h"

#include "big_table.h"
#include "fixture.h"
#include "json_report.h"
#include "restore_findings.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<std::string> tables; // whose rows the differential test counts
    bool restoredWithoutIndexes = false; // rebuilt by gbak -c -i: every index inactive
    std::vector<std::string> afterRestore{}; // then run through isql: nothing refuses duplicates or orphans
    std::set<std::string> staleObjects{}; // the objects named, each by itself
};

// A NUMERIC key whose scale is lowered keeps its old values on disk and its
// index unchanged; read back, 1.0041 and 1.0042 are both 1.00.
std::vector<Case> cases()
{
    std::vector<Case> all;
    {
        Case c{"primary key", {}, {}, {"P"}};
        c.script.ddl = {
            "CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
            "INSERT INTO P VALUES (1.0041)", "INSERT INTO P VALUES (1.0042)", "INSERT INTO P VALUES (1.0043)",
            "INSERT INTO P VALUES (2)",
            "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)",
        };
        c.findings = {{"keys", "P", "PK_P", 2, "fails"}};
        all.push_back(c);
    }
    {
        // ('EU', 1.00) twice under a compound unique constraint.
        Case c{"compound unique constraint", {}, {}, {"R"}};
        c.script.ddl = {
            "CREATE TABLE R (REGION CHAR(2), RATE NUMERIC(18,4), CONSTRAINT UQ_R UNIQUE (REGION, RATE))",
            "INSERT INTO R VALUES ('EU', 1.0041)", "INSERT INTO R VALUES ('EU', 1.0042)",
            "INSERT INTO R VALUES ('US', 1.0041)", "INSERT INTO R VALUES (NULL, NULL)",
            "INSERT INTO R VALUES (NULL, NULL)",
            "ALTER TABLE R ALTER RATE TYPE NUMERIC(18,2)",
        };
        c.findings = {{"keys", "R", "UQ_R", 1, "fails"}};
        all.push_back(c);
    }
    {
        // Some NULL parts repeat a key; all NULL parts never do.
        Case c{"inactive unique index with NULL parts", {}, {}, {"U"}};
        c.script.ddl = {
            "CREATE TABLE U (A INTEGER, B INTEGER)",
            "CREATE UNIQUE INDEX U_AB ON U (A, B)",
            "ALTER INDEX U_AB INACTIVE",
            "INSERT INTO U VALUES (1, NULL)", "INSERT INTO U VALUES (1, NULL)", "INSERT INTO U VALUES (1, NULL)",
            "INSERT INTO U VALUES (NULL, NULL)", "INSERT INTO U VALUES (NULL, NULL)",
            "INSERT INTO U VALUES (1, 2)", "INSERT INTO U VALUES (2, 1)",
        };
        // An inactive index is carried over as it is, duplicates and all.
        c.findings = {{"keys", "U", "U_AB", 2, "keeps"}, {"indexes", "U", "U_AB", 1, "keeps"}};
        all.push_back(c);
    }
    {
        // One key under the column's collation, trailing blank included.
        Case c{"collation", {}, {}, {"N"}};
        c.script.ddl = {
            "CREATE TABLE N (NAME VARCHAR(20) CHARACTER SET UTF8 COLLATE UNICODE_CI)",
            "CREATE UNIQUE INDEX N_NAME ON N (NAME)",
            "ALTER INDEX N_NAME INACTIVE",
            "INSERT INTO N VALUES ('M\xC3\xBCller')", "INSERT INTO N VALUES ('M\xC3\x9CLLER')",
            "INSERT INTO N VALUES ('m\xC3\xBCller ')", "INSERT INTO N VALUES ('Muller')",
        };
        c.findings = {{"keys", "N", "N_NAME", 2, "keeps"}, {"indexes", "N", "N_NAME", 1, "keeps"}};
        all.push_back(c);
    }
    {
        // The function changes under a unique expression index: the index still
        // holds 1 and 2, the rows now read 0 and 0. Asking the index finds nothing.
        Case c{"stale expression index", {}, {}, {"E"}};
        c.script.ddl = {
            "CREATE FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END",
            "CREATE TABLE E (A INTEGER)",
            "CREATE UNIQUE INDEX E_F ON E COMPUTED BY (F(A) -- a comment\n)",
            "INSERT INTO E VALUES (1)", "INSERT INTO E VALUES (2)",
            "ALTER FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN 0; END",
        };
        c.findings = {{"keys", "E", "E_F", 1, "fails"}};
        all.push_back(c);
    }
    {
        // The parent's key lowered: the child's 1.0041 has no parent left, its NULL never had one.
        Case c{"foreign key", {}, {}, {"P", "C"}};
        c.script.ddl = {
            "CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
            "CREATE TABLE C (ID INTEGER NOT NULL, PK NUMERIC(18,4), CONSTRAINT PK_C PRIMARY KEY (ID),"
            " CONSTRAINT FK_C FOREIGN KEY (PK) REFERENCES P (K))",
            "INSERT INTO P VALUES (1.0041)", "INSERT INTO P VALUES (2)",
            "INSERT INTO C VALUES (1, 1.0041)", "INSERT INTO C VALUES (2, 1.0041)", "INSERT INTO C VALUES (3, 2)",
            "INSERT INTO C VALUES (4, NULL)",
            "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)",
        };
        c.findings = {{"references", "C", "FK_C", 2, "fails"}};
        all.push_back(c);
    }
    {
        // Parent and child both lowered: the parent repeats 1.00, the child's
        // values all have a parent.
        Case c{"lowered parent and child", {}, {}, {"P", "C"}};
        c.script.ddl = {
            "CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
            "CREATE TABLE C (ID INTEGER, PK NUMERIC(18,4), CONSTRAINT FK_C FOREIGN KEY (PK) REFERENCES P (K))",
            "INSERT INTO P VALUES (1.0041)", "INSERT INTO P VALUES (1.0042)", "INSERT INTO P VALUES (2)",
            "INSERT INTO C VALUES (1, 1.0042)", "INSERT INTO C VALUES (2, 2)", "INSERT INTO C VALUES (3, NULL)",
            "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)",
            "ALTER TABLE C ALTER PK TYPE NUMERIC(18,2)",
        };
        c.findings = {{"keys", "P", "PK_P", 1, "fails"}};
        all.push_back(c);
    }
    {
        // A compound foreign key with a NULL part refers to nothing, as the engine has it.
        Case c{"compound foreign key", {}, {}, {"PC", "CC"}};
        c.script.ddl = {
            "CREATE TABLE PC (A NUMERIC(18,4) NOT NULL, B INTEGER NOT NULL, CONSTRAINT PK_PC PRIMARY KEY (A, B))",
            "CREATE TABLE CC (ID INTEGER, A NUMERIC(18,4), B INTEGER,"
            " CONSTRAINT FK_CC FOREIGN KEY (A, B) REFERENCES PC (A, B))",
            "INSERT INTO PC VALUES (1.0041, 1)", "INSERT INTO PC VALUES (2, 2)",
            "INSERT INTO CC VALUES (1, 1.0041, 1)", "INSERT INTO CC VALUES (2, 2, 2)",
            "INSERT INTO CC VALUES (3, 5, NULL)", "INSERT INTO CC VALUES (4, NULL, 7)",
            "ALTER TABLE PC ALTER A TYPE NUMERIC(18,2)",
        };
        c.findings = {{"references", "CC", "FK_CC", 1, "fails"}};
        all.push_back(c);
    }
    {
        // A duplicate primary key, an orphan and a duplicate under an active unique index, all in T.
        Case c{"several in one table", {}, {}, {"P", "T"}};
        c.script.ddl = {
            "CREATE TABLE P (K NUMERIC(18,4) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
            "CREATE TABLE T (ID NUMERIC(18,4) NOT NULL, PK NUMERIC(18,4), CODE NUMERIC(18,4),"
            " CONSTRAINT PK_T PRIMARY KEY (ID), CONSTRAINT FK_T FOREIGN KEY (PK) REFERENCES P (K))",
            "CREATE UNIQUE INDEX T_CODE ON T (CODE)",
            "INSERT INTO P VALUES (1.0041)",
            "INSERT INTO T VALUES (1.0041, 1.0041, 1.0041)", "INSERT INTO T VALUES (1.0042, NULL, 1.0042)",
            "INSERT INTO T VALUES (3, NULL, 3)",
            "ALTER TABLE P ALTER K TYPE NUMERIC(18,2)",
            "ALTER TABLE T ALTER ID TYPE NUMERIC(18,2)",
            "ALTER TABLE T ALTER CODE TYPE NUMERIC(18,2)",
        };
        c.findings = {{"keys", "T", "PK_T", 1, "fails"},
                      {"keys", "T", "T_CODE", 1, "fails"},
                      {"references", "T", "FK_T", 1, "fails"}};
        all.push_back(c);
    }
    {
        // A function that now divides by zero for X = 0, under a plain and a
        // unique expression index: neither can be built again.
        Case c{"expression indexes that raise", {}, {}, {"E"}};
        c.script.ddl = {
            "CREATE FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END",
            "CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)",
            "CREATE INDEX E_F ON E COMPUTED BY (F(X))",
            "CREATE UNIQUE INDEX E_U ON E COMPUTED BY (F(X) + ID)",
            "INSERT INTO E VALUES (1, 0)", "INSERT INTO E VALUES (2, 5)", "INSERT INTO E VALUES (3, 0)",
            "ALTER FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN 10 / X; END",
        };
        c.findings = {{"indexes", "E", "E_F", 2, "fails"}, {"indexes", "E", "E_U", 2, "fails"},
                      {"keys", "E", "E_U", 2, "fails"}};
        all.push_back(c);
    }
    {
        // Names qualified by their own table, as the engine takes them: a unique
        // expression index that a changed function makes repeat, quoted and not.
        Case c{"own table names", {}, {}, {"ORDERS", "order"}};
        c.script.ddl = {
            "CREATE FUNCTION G (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END",
            "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER, Y VARCHAR(5))",
            "CREATE UNIQUE INDEX ORDERS_XY ON ORDERS COMPUTED BY (G(ORDERS.X) || '/' || ORDERS.Y)",
            "CREATE INDEX ORDERS_X ON ORDERS COMPUTED BY (orders.X + 1)",
            "CREATE TABLE \"order\" (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)",
            "CREATE UNIQUE INDEX ORDER_X ON \"order\" COMPUTED BY (G(\"order\".X))",
            "INSERT INTO ORDERS VALUES (1, 1, 'a')", "INSERT INTO ORDERS VALUES (2, 2, 'a')",
            "INSERT INTO ORDERS VALUES (3, 3, 'b')",
            "INSERT INTO \"order\" VALUES (1, 1)", "INSERT INTO \"order\" VALUES (2, 2)",
            "ALTER FUNCTION G (X INTEGER) RETURNS INTEGER AS BEGIN RETURN 0; END",
        };
        c.findings = {{"keys", "ORDERS", "ORDERS_XY", 1, "fails"}, {"keys", "order", "ORDER_X", 1, "fails"}};
        all.push_back(c);
    }
    {
        // Every lawful look-alike: nothing to find, and the restore succeeds.
        Case c{"clean", {}, {}, {"P", "C", "U", "N"}};
        c.script.ddl = {
            "CREATE TABLE P (A INTEGER NOT NULL, B INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (A, B))",
            "CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER, Q INTEGER,"
            " CONSTRAINT FK_C FOREIGN KEY (A, B) REFERENCES P (A, B))",
            "CREATE TABLE U (X INTEGER, Y INTEGER, CONSTRAINT UQ_X UNIQUE (X))",
            "CREATE UNIQUE INDEX U_XY ON U (X, Y)",
            "CREATE INDEX U_Y ON U (Y)",
            "ALTER INDEX U_Y INACTIVE",
            "CREATE TABLE N (NAME VARCHAR(20) CHARACTER SET UTF8 UNIQUE COLLATE UNICODE_CI)",
            // A key that differs only in its second segment.
            "INSERT INTO P VALUES (1, 1)", "INSERT INTO P VALUES (1, 2)",
            // NULL foreign keys, whole or in part.
            "INSERT INTO C VALUES (1, 1, 2, 5)", "INSERT INTO C VALUES (2, NULL, NULL, 5)",
            "INSERT INTO C VALUES (3, 9, NULL, 5)",
            // NULLs under unique keys.
            "INSERT INTO U VALUES (NULL, NULL)", "INSERT INTO U VALUES (NULL, NULL)", "INSERT INTO U VALUES (NULL, 1)",
            "INSERT INTO U VALUES (1, 1)", "INSERT INTO U VALUES (2, 1)",
            "INSERT INTO N VALUES ('M\xC3\xBCller')", "INSERT INTO N VALUES ('Muller')",
            "INSERT INTO N VALUES (NULL)", "INSERT INTO N VALUES (NULL)",
        };
        all.push_back(c);
    }
    return all;
}

// The report, checked against the documented schema.
json jsonOf(const Result& r)
{
    return clitest::parseJson(r);
}

// Runs a shell command; its exit status, -1 when it did not end normally.
int shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// COUNT(*) of each table through isql; -1 for a table that could not be read.
std::map<std::string, std::int64_t> rowCounts(const std::string& db, const std::vector<std::string>& tables)
{
    const std::string script = db + ".counts.sql";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        std::fprintf(f, "SET SQL DIALECT 3;\n");
        for (const auto& t : tables)
            std::fprintf(f, "SELECT '#%s', COUNT(*) FROM \"%s\";\n", t.c_str(), t.c_str());
        std::fclose(f);
    }
    const std::string out = db + ".counts.out";
    shell("isql-fb -user SYSDBA -q -i " + quoted(script) + " " + quoted(db) + " >" + quoted(out) + " 2>&1");
    std::map<std::string, std::int64_t> counts;
    for (const auto& t : tables)
        counts[t] = -1;
    std::istringstream lines(clitest::readFile(out));
    std::string word;
    while (lines >> word) {
        if (word.size() > 1 && word[0] == '#' && counts.count(word.substr(1)))
            lines >> counts[word.substr(1)];
    }
    return counts;
}

// Builds the case's database; with restoredWithoutIndexes, goes through gbak -c -i.
std::string build(const Case& c, const std::string& stem)
{
    const std::string db = fixture::tempPath(stem);
    fixture::build(db, c.script);
    if (!c.restoredWithoutIndexes)
        return db;
    const std::string plain = db + ".plain";
    std::filesystem::rename(db, plain);
    EXPECT_EQ(fixture::gbak({"-b", plain, db + ".fbk"}).code, 0);
    EXPECT_EQ(fixture::gbak({"-c", "-i", db + ".fbk", db}).code, 0);
    if (c.afterRestore.empty())
        return db;
    const std::string script = db + ".after.sql";
    std::FILE* f = std::fopen(script.c_str(), "w");
    for (const auto& statement : c.afterRestore)
        std::fprintf(f, "%s;\n", statement.c_str());
    std::fprintf(f, "COMMIT;\n");
    std::fclose(f);
    EXPECT_EQ(shell("isql-fb -user SYSDBA -q -bail -i " + quoted(script) + " " + quoted(db)), 0);
    return db;
}

std::string stemOf(const std::string& name)
{
    std::string stem = "restore-";
    for (const char ch : name)
        stem += ch == ' ' ? '-' : ch;
    return stem;
}

TEST(RestoreChecks, EachStateIsFoundAndNothingElse)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string db = build(c, stemOf(c.name));
        const Result r = runCli({"--checks", "keys,references,indexes", "--format", "json", "-j2", db});
        EXPECT_EQ(r.code, c.findings.empty() ? 0 : 1) << r.out << r.err;
        const json j = jsonOf(r);
        EXPECT_EQ(findingsOf(j), c.findings);
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        EXPECT_EQ(j["summary"]["subjects"], j["summary"]["subjects_checked"]);
        // Without nulls in the list no NULL is counted, and the report shows none.
        EXPECT_TRUE(j["tables"].empty());
        // With them, the scans of the tables count the keys' values: the same findings.
        const json scanned = jsonOf(runCli({"--checks", "nulls,keys,references,indexes", "--format", "json", "-j2", db}));
        EXPECT_EQ(findingsOf(scanned), c.findings);
        EXPECT_TRUE(scanned["problems"].empty()) << scanned["problems"];

        // JUnit: one test case per key, foreign key and index looked at, failed by its findings.
        const Result junit = runCli({"--checks", "keys,references,indexes", "--format", "junit", "-j2", db});
        QXmlStreamReader xml(QByteArray::fromStdString(junit.out));
        std::int64_t cases = 0, failures = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            // A check with nothing to look at has one passing case of that name.
            cases += xml.isStartElement() && xml.name() == QStringLiteral("testcase") &&
                     xml.attributes().value("name") != QStringLiteral("nothing to check");
            failures += xml.isStartElement() && xml.name() == QStringLiteral("failure");
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << junit.out;
        EXPECT_EQ(cases, j["summary"]["subjects"].get<std::int64_t>()) << junit.out;
        EXPECT_EQ(failures, static_cast<std::int64_t>(c.findings.size())) << junit.out;
    }
}

// After gbak -c -i nothing refuses a duplicate key or an orphan.
Case unenforced()
{
    Case c{"unenforced constraints", {}, {}, {"P", "C"}, true};
    c.script.ddl = {
        "CREATE TABLE P (K INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
        "CREATE TABLE C (ID INTEGER, PK INTEGER, CONSTRAINT FK_C FOREIGN KEY (PK) REFERENCES P (K))",
        "INSERT INTO P VALUES (1)",
    };
    c.afterRestore = {"INSERT INTO P VALUES (1)", "INSERT INTO C VALUES (1, 1)", "INSERT INTO C VALUES (2, 5)"};
    return c;
}

// Children of one parent, restored without indexes and then broken: the
// parent repeats a key, C1 and C2 (sorted with it) and CW (whose column is
// wider than the parent's, sorted alone) each name parents that are missing;
// C0 names only parents that are there, and NULLs.
Case sharedParent()
{
    Case c{"children of one parent", {}, {}, {"P", "C0", "C1", "C2", "CW"}, true};
    c.script.ddl = {
        "CREATE TABLE P (K VARCHAR(5) NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
        "CREATE TABLE C0 (ID INTEGER, PK VARCHAR(5), CONSTRAINT FK_C0 FOREIGN KEY (PK) REFERENCES P (K))",
        "CREATE TABLE C1 (ID INTEGER, PK VARCHAR(5), CONSTRAINT FK_C1 FOREIGN KEY (PK) REFERENCES P (K))",
        "CREATE TABLE C2 (ID INTEGER, PK VARCHAR(5), CONSTRAINT FK_C2 FOREIGN KEY (PK) REFERENCES P (K))",
        "CREATE TABLE CW (ID INTEGER, PK VARCHAR(9), CONSTRAINT FK_CW FOREIGN KEY (PK) REFERENCES P (K))",
        "INSERT INTO P VALUES ('a')", "INSERT INTO P VALUES ('b')",
        "INSERT INTO C0 VALUES (1, 'a')", "INSERT INTO C0 VALUES (2, NULL)",
    };
    c.afterRestore = {"INSERT INTO P VALUES ('a')",
                      "INSERT INTO C0 VALUES (3, 'b')",
                      "INSERT INTO C1 VALUES (1, 'x')", "INSERT INTO C1 VALUES (2, 'x')", "INSERT INTO C1 VALUES (3, 'a')",
                      "INSERT INTO C2 VALUES (1, 'y')", "INSERT INTO C2 VALUES (2, 'z')",
                      "INSERT INTO CW VALUES (1, 'abcdefgh')", "INSERT INTO CW VALUES (2, 'b')"};
    return c;
}

// Integer parents restored without indexes and then broken each in one way:
// P's child C2 names a missing parent, Q repeats a key its child names, R and
// its child hold only what is allowed; pairs of integers, and a table with
// two foreign keys to one parent.
Case integerParents()
{
    Case c{"integer parents",
           {},
           {},
           {"P", "C1", "C2", "Q", "QC", "R", "RC", "PP", "PC", "PQ", "S", "SC", "SD", "G", "GC", "M", "MC", "N", "NC"},
           true};
    c.script.ddl = {
        "CREATE TABLE P (K INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
        "CREATE TABLE C1 (ID INTEGER, PK INTEGER, CONSTRAINT FK_C1 FOREIGN KEY (PK) REFERENCES P (K))",
        "CREATE TABLE C2 (ID INTEGER, PK INTEGER, CONSTRAINT FK_C2 FOREIGN KEY (PK) REFERENCES P (K))",
        // Two foreign keys of one table to S, read together, beside one of
        // another table: only the second of the two names a missing parent.
        "CREATE TABLE S (K INTEGER NOT NULL, CONSTRAINT PK_S PRIMARY KEY (K))",
        "CREATE TABLE SC (ID INTEGER, A INTEGER, B INTEGER, CONSTRAINT FK_SCA FOREIGN KEY (A) REFERENCES S (K),"
        " CONSTRAINT FK_SCB FOREIGN KEY (B) REFERENCES S (K))",
        "CREATE TABLE SD (ID INTEGER, K INTEGER, CONSTRAINT FK_SD FOREIGN KEY (K) REFERENCES S (K))",
        "INSERT INTO S VALUES (1)", "INSERT INTO S VALUES (2)",
        "CREATE TABLE Q (K BIGINT NOT NULL, CONSTRAINT PK_Q PRIMARY KEY (K))",
        "CREATE TABLE QC (ID INTEGER, PK BIGINT, CONSTRAINT FK_QC FOREIGN KEY (PK) REFERENCES Q (K))",
        "CREATE TABLE R (K DATE NOT NULL, CONSTRAINT PK_R PRIMARY KEY (K))",
        "CREATE TABLE RC (ID INTEGER, PK DATE, CONSTRAINT FK_RC FOREIGN KEY (PK) REFERENCES R (K))",
        // Pairs of integers: (0, 0) is not the parent's, though a packing of
        // them into fewer than 64 bits would take it for (1, -2^31) or (-1, 2^31 - 1).
        "CREATE TABLE PP (A INTEGER NOT NULL, B INTEGER NOT NULL, CONSTRAINT PK_PP PRIMARY KEY (A, B))",
        "CREATE TABLE PC (ID INTEGER, A INTEGER, B INTEGER, CONSTRAINT FK_PC FOREIGN KEY (A, B) REFERENCES PP (A, B))",
        "CREATE TABLE PQ (A SMALLINT NOT NULL, B INTEGER NOT NULL, CONSTRAINT PK_PQ PRIMARY KEY (A, B))",
        "INSERT INTO PP VALUES (1, -2147483648)", "INSERT INTO PP VALUES (-1, 2147483647)",
        "INSERT INTO PP VALUES (-2147483648, -2147483648)", "INSERT INTO PP VALUES (2147483647, 2147483647)",
        "INSERT INTO PQ VALUES (1, 2)", "INSERT INTO PQ VALUES (2, 1)",
        // Keys that fill their range, or not: G leaves a gap, in which its
        // child's value lies; M's child is one below its least value, at the
        // top of BIGINT; N's children all lie within its range. The children
        // of these are scanned for their NULLs, and their ranges taken there.
        "CREATE TABLE G (K INTEGER NOT NULL, CONSTRAINT PK_G PRIMARY KEY (K))",
        "CREATE TABLE GC (ID INTEGER NOT NULL, K INTEGER, CONSTRAINT FK_GC FOREIGN KEY (K) REFERENCES G (K))",
        "CREATE TABLE M (K BIGINT NOT NULL, CONSTRAINT PK_M PRIMARY KEY (K))",
        "CREATE TABLE MC (ID INTEGER NOT NULL, K BIGINT, CONSTRAINT FK_MC FOREIGN KEY (K) REFERENCES M (K))",
        "CREATE TABLE N (K SMALLINT NOT NULL, CONSTRAINT PK_N PRIMARY KEY (K))",
        "CREATE TABLE NC (ID INTEGER NOT NULL, A SMALLINT, B SMALLINT, CONSTRAINT FK_NCA FOREIGN KEY (A) REFERENCES N (K),"
        " CONSTRAINT FK_NCB FOREIGN KEY (B) REFERENCES N (K))",
        "INSERT INTO G VALUES (1)", "INSERT INTO G VALUES (3)", "INSERT INTO M VALUES (9223372036854775806)",
        "INSERT INTO M VALUES (9223372036854775807)", "INSERT INTO N VALUES (-1)", "INSERT INTO N VALUES (0)",
        "INSERT INTO N VALUES (1)", "INSERT INTO NC VALUES (1, -1, NULL)", "INSERT INTO NC VALUES (2, 1, NULL)",
        "INSERT INTO P VALUES (1)", "INSERT INTO P VALUES (2)", "INSERT INTO Q VALUES (1)",
        "INSERT INTO Q VALUES (2)", "INSERT INTO R VALUES ('2020-01-01')", "INSERT INTO R VALUES ('2020-01-02')",
    };
    c.afterRestore = {"INSERT INTO C1 VALUES (1, 1)", "INSERT INTO C1 VALUES (2, 2)", "INSERT INTO C1 VALUES (3, NULL)",
                      "INSERT INTO C2 VALUES (1, 7)", "INSERT INTO C2 VALUES (2, 7)", "INSERT INTO C2 VALUES (3, 1)",
                      "INSERT INTO Q VALUES (1)", "INSERT INTO QC VALUES (1, 1)", "INSERT INTO QC VALUES (2, 2)",
                      "INSERT INTO RC VALUES (1, '2020-01-02')", "INSERT INTO RC VALUES (2, NULL)",
                      "INSERT INTO PC VALUES (1, 2147483647, 2147483647)", "INSERT INTO PC VALUES (2, 0, NULL)",
                      "INSERT INTO PC VALUES (3, 0, 0)", "INSERT INTO PQ VALUES (2, 1)",
                      "INSERT INTO SC VALUES (1, 1, 2)", "INSERT INTO SC VALUES (2, 2, 9)",
                      "INSERT INTO SD VALUES (1, 2)", "INSERT INTO GC VALUES (1, 3)", "INSERT INTO GC VALUES (2, 2)",
                      "INSERT INTO MC VALUES (1, 9223372036854775807)", "INSERT INTO MC VALUES (2, 9223372036854775805)"};
    c.findings = {{"references", "C2", "FK_C2", 2, "keeps"},
                  {"references", "SC", "FK_SCB", 1, "keeps"},
                  {"keys", "Q", "PK_Q", 1, "keeps"},
                  {"references", "PC", "FK_PC", 1, "keeps"},
                  {"keys", "PQ", "PK_PQ", 1, "keeps"},
                  {"references", "GC", "FK_GC", 1, "keeps"},
                  {"references", "MC", "FK_MC", 1, "keeps"}};
    return c;
}

// Keys of one integer, date or time column, or of two integers, are first
// counted distinct, the values grouped only where that finds a repeat or a
// missing parent: each way of being broken is found as the grouping alone finds it.
TEST(RestoreChecks, DistinctCountsLeadToWhatTheGroupingFinds)
{
    const Case c = integerParents();
    const std::string db = build(c, "restore-integer-parents");
    for (const std::string jobs : {"-j1", "-j2"}) {
        const json j = jsonOf(runCli({"--checks", "nulls,keys,references", jobs, "--format", "json", db}));
        EXPECT_EQ(findingsOf(j), c.findings) << jobs << j["findings"];
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    }
    // A key alone: its repeat found with no child to sort with it.
    const json alone = jsonOf(runCli({"--checks", "keys", "-t", "Q", "--format", "json", db}));
    EXPECT_EQ(findingsOf(alone), (std::set<Expected>{{"keys", "Q", "PK_Q", 1, "keeps"}})) << alone["findings"];
}

// A table whose scan meets a value it cannot read is counted again row by
// row, where no count of distinct values or range can be taken: its key, of
// two columns that no other count reads, is counted on its own, and its
// repeat is still found; its foreign key's values are read again for their
// parent, whose values fill their range, and the one outside it is found.
TEST(RestoreChecks, AKeyIsStillCountedWhereItsTableIsReadRowByRow)
{
    Case c{"unreadable value beside a repeated key", {}, {}, {"V", "VP"}, true};
    c.script.ddl = {"CREATE TABLE VP (K INTEGER NOT NULL, CONSTRAINT PK_VP PRIMARY KEY (K))",
                    "CREATE TABLE V (A INTEGER NOT NULL, B INTEGER NOT NULL, N BIGINT, R INTEGER,"
                    " CONSTRAINT PK_V PRIMARY KEY (A, B), CONSTRAINT FK_VR FOREIGN KEY (R) REFERENCES VP (K))",
                    "INSERT INTO VP VALUES (0)", "INSERT INTO VP VALUES (1)", "INSERT INTO V VALUES (2, 1, 1, 0)"};
    c.afterRestore = {"INSERT INTO V VALUES (1, 1, 10000000000, 1)", "INSERT INTO V VALUES (1, 1, 1, 5)",
                      "ALTER TABLE V ALTER N TYPE NUMERIC(18,9)"};
    const std::string db = build(c, "restore-row-by-row-key");
    for (const std::string jobs : {"-j1", "-j2"}) {
        const json j = jsonOf(runCli({"--checks", "nulls,keys,values,references", jobs, "--format", "json", db}));
        EXPECT_EQ(findingsOf(j), (std::set<Expected>{{"keys", "V", "PK_V", 1, "keeps"},
                                                     {"values", "V", "N", 1, "fails"},
                                                     {"references", "V", "FK_VR", 1, "keeps"}}))
            << jobs << j["findings"];
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    }
}

// gbak -c -i leaves every index inactive: constraints unenforced, carried
// over by the next backup and restore without a word.
TEST(RestoreChecks, InactiveConstraintIndexes)
{
    Case c{"without indexes", {}, {}, {}, true};
    c.script.ddl = {
        "CREATE TABLE P (K INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
        "CREATE TABLE C (ID INTEGER, PK INTEGER, CONSTRAINT FK_C FOREIGN KEY (PK) REFERENCES P (K))",
        "CREATE INDEX C_ID ON C (ID)",
        "INSERT INTO P VALUES (1)", "INSERT INTO C VALUES (1, 1)",
    };
    const std::string db = build(c, "restore-inactive");
    const json j = jsonOf(runCli({"--checks", "indexes", "--format", "json", db}));
    const std::set<Expected> expected = {{"indexes", "C", "FK_C", 1, "keeps"}, {"indexes", "P", "PK_P", 1, "keeps"}};
    std::set<Expected> found;
    for (const auto& f : j["findings"]) {
        // Named by the index; the constraint's name is in the detail.
        const std::string detail = f["detail"];
        found.insert({f["check"], f["table"], detail.find("FK_C") != std::string::npos ? "FK_C" : "PK_P",
                      f["count"], f["restore"]});
    }
    EXPECT_EQ(found, expected) << j["findings"];
    EXPECT_EQ(j["exit_code"], 1);
    EXPECT_EQ(j["summary"]["verdict"], "keeps");

    // Duplicates and orphans under them are carried over too.
    const std::string broken = build(unenforced(), "restore-unenforced");
    const json k = jsonOf(runCli({"--checks", "keys,references", "--format", "json", broken}));
    EXPECT_EQ(findingsOf(k), (std::set<Expected>{{"keys", "P", "PK_P", 1, "keeps"},
                                                 {"references", "C", "FK_C", 1, "keeps"}}));
}

// The number of rows that `select` (ending in ";") lists, run through isql.
std::int64_t listed(const std::string& db, std::string select)
{
    select.pop_back();
    const std::string script = db + ".listing.sql";
    std::FILE* f = std::fopen(script.c_str(), "w");
    const std::string dialect3 = "SET SQL DIALECT 3; ";
    if (select.starts_with(dialect3)) {
        std::fputs(dialect3.c_str(), f);
        select.erase(0, dialect3.size());
    }
    std::fprintf(f, "SELECT '#LISTED', COUNT(*) FROM (%s) x;\n", select.c_str());
    std::fclose(f);
    const std::string out = db + ".listing.out";
    shell("isql-fb -user SYSDBA -q -i " + quoted(script) + " " + quoted(db) + " >" + quoted(out) + " 2>&1");
    std::istringstream words(clitest::readFile(out));
    std::string word;
    std::int64_t n = -1;
    while (words >> word) {
        if (word == "#LISTED")
            words >> n;
    }
    return n;
}

// With --rows: the values at fault, and a SELECT of every row behind the count.
TEST(RestoreChecks, RowsGiveTheValuesAndASelectOfEveryRow)
{
    for (const Case& c : cases()) {
        if (c.name != "primary key" && c.name != "foreign key" && c.name != "inactive unique index with NULL parts" &&
            c.name != "own table names")
            continue;
        SCOPED_TRACE(c.name);
        const std::string db = build(c, stemOf("rows " + c.name));
        const json j = jsonOf(runCli({"--checks", "keys,references", "--rows", "1", "--format", "json", db}));
        const auto asked = std::count_if(c.findings.begin(), c.findings.end(),
                                         [](const Expected& e) { return e.check != "indexes"; });
        ASSERT_EQ(j["findings"].size(), static_cast<std::size_t>(asked)) << j;
        for (const json& f : j["findings"]) {
            EXPECT_EQ(f["keys"].size(), 1u) << f;
            EXPECT_EQ(f["key_columns"].size(), f["keys"][0].size()) << f;
            // Keys: every row that shares a value; references: every orphan.
            const std::int64_t count = f["count"];
            EXPECT_EQ(listed(db, f["select"]), f["check"] == "keys" ? count + 1 : count) << f["select"];
        }
    }
    const json values = jsonOf(runCli({"--checks", "keys", "--rows", "5", "--format", "json",
                                       build(cases()[2], "rows-null-parts")}));
    EXPECT_EQ(values["findings"][0]["keys"], json::parse(R"([["1", null]])"));
}

// The foreign keys sorted with their parent's key find what each finds alone:
// with the key asked for or not, with the parent's table left out, with the
// findings' values listed.
TEST(RestoreChecks, ChildrenSortedWithTheirParent)
{
    const std::string db = build(sharedParent(), "restore-children");
    const Expected key{"keys", "P", "PK_P", 1, "keeps"};
    const Expected c1{"references", "C1", "FK_C1", 2, "keeps"};
    const Expected c2{"references", "C2", "FK_C2", 2, "keeps"};
    const Expected cw{"references", "CW", "FK_CW", 1, "keeps"};
    const struct {
        std::vector<std::string> args;
        std::set<Expected> findings;
    } runs[] = {
        {{"--checks", "keys,references"}, {key, c1, c2, cw}},
        {{"--checks", "keys,references", "-j1"}, {key, c1, c2, cw}},
        {{"--checks", "references"}, {c1, c2, cw}},
        {{"--checks", "keys,references", "-t", "C1", "-t", "CW"}, {c1, cw}},
        {{"--checks", "keys,references", "--rows", "5"}, {key, c1, c2, cw}},
    };
    for (const auto& run : runs) {
        std::vector<std::string> args = run.args;
        args.insert(args.end(), {"--format", "json", db});
        const json j = jsonOf(runCli(args));
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(findingsOf(j), run.findings);
        EXPECT_TRUE(j["problems"].empty());
        EXPECT_EQ(j["summary"]["subjects"], j["summary"]["subjects_checked"]);
        for (const auto& f : j["findings"]) {
            if (!f.value("select", json()).is_string())
                continue;
            EXPECT_EQ(listed(db, f["select"]), f["check"] == "keys" ? 2 : f["count"].get<std::int64_t>());
        }
    }
}

// A parent and a child of 300,000 rows each: their sort outgrows the 1 MB of
// memory for sorts that runWithEngineTemp gives the engine, and spills to its
// temporary folder.
std::string sortsThatSpill()
{
    const std::string db = fixture::tempPath("restore-spill");
    fixture::Script s;
    s.ddl = {"CREATE TABLE P (K INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
             "CREATE TABLE C (ID INTEGER, PK INTEGER, CONSTRAINT FK_C FOREIGN KEY (PK) REFERENCES P (K))"};
    const std::string fill = "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 300000) DO BEGIN"
                             " INSERT INTO P VALUES (:I); INSERT INTO C VALUES (:I, :I); I = I + 1; END END";
    fixture::buildOnce(db, fill + "\n" + s.ddl[0] + "\n" + s.ddl[1], [&](const std::string& target) {
        fixture::build(target, s);
        clitest::addRows(target, fill);
    });
    return db;
}

// unshare's arguments for a namespace of `kind` ("--mount", "--net"), as root
// of a user namespace of its own where the test does not run as root.
std::vector<std::string> unshareArgs(const std::string& kind)
{
    std::vector<std::string> args = {kind};
    if (::geteuid() != 0)
        args.push_back("--map-root-user");
    return args;
}

// nullcheck-cli in a mount namespace of its own, the engine's temporary folder
// (FIREBIRD_TMP) a tmpfs of `size`, its memory for sorts 1 MB.
Result runWithEngineTemp(const std::string& size, const std::vector<std::string>& args)
{
    const std::string root =
        clitest::engineRootWith(fixture::tempPath("small-sorts"), "firebird.conf", "TempCacheLimit = 1M");
    const std::string dir = fixture::tempPath("engine-temp");
    std::filesystem::create_directories(dir);
    std::vector<std::string> wrapped = unshareArgs("--mount");
    wrapped.insert(wrapped.end(), {"sh", "-c",
                                   "mount -t tmpfs -o size=" + size +
                                       " tmpfs \"$0\" || exit 99; FIREBIRD_TMP=\"$0\" exec \"$@\"",
                                   dir, NULLCHECK_CLI});
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    clitest::Child child("/usr/bin/unshare", wrapped, {{"FIREBIRD", root}}, false);
    return child.finish();
}

// Sorts that find no room in the engine's temporary folder: each key and
// foreign key that could not be sorted is a problem naming the full folder,
// and the verdict is unknown, never clean. With room, the same run is clean.
TEST(RestoreChecks, AFullTemporaryFolderLeavesTheVerdictUnknown)
{
    const std::string db = sortsThatSpill();
    const std::vector<std::string> args = {"--checks", "keys,references", "-j2", "--format", "json", db};
    const Result full = runWithEngineTemp("256k", args);
    ASSERT_NE(full.code, 99) << "no tmpfs could be mounted: " << full.err;
    EXPECT_EQ(full.code, 2) << full.out << full.err;
    const json j = jsonOf(full);
    EXPECT_EQ(j["summary"]["verdict"], "unknown");
    EXPECT_TRUE(j["findings"].empty());
    ASSERT_FALSE(j["problems"].empty());
    for (const auto& p : j["problems"])
        EXPECT_NE(p["message"].get<std::string>().find("No space left on device"), std::string::npos) << p;

    const Result roomy = runWithEngineTemp("512m", args);
    EXPECT_EQ(roomy.code, 0) << roomy.out << roomy.err;
    EXPECT_EQ(jsonOf(roomy)["summary"]["verdict"], "succeeds");
}

// A server on localhost that takes connections and never answers, in a
// network namespace of its own: the checks of a local file, the trial restore
// of its objects included, never wait on it.
TEST(RestoreChecks, AFrozenServerOnLocalhostIsNeverWaitedOn)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "CREATE PROCEDURE P AS BEGIN END"};
    const std::string db = fixture::tempPath("restore-frozen-server");
    fixture::build(db, s);
    const std::string listening = db + ".listening";
    std::filesystem::remove(listening);
    const std::string listener = "import socket, sys\n"
                                 "s = socket.socket()\n"
                                 "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind(('127.0.0.1', 3050))\n"
                                 "s.listen(16)\n"
                                 "open(sys.argv[1], 'w').close()\n"
                                 "held = []\n"
                                 "while True:\n"
                                 "    held.append(s.accept())\n";
    std::vector<std::string> wrapped = unshareArgs("--net");
    wrapped.insert(wrapped.end(), {"sh", "-c",
                                   "ip link set lo up || exit 99; python3 -c \"$1\" \"$0\" & frozen=$!;"
                                   " while [ ! -e \"$0\" ]; do sleep 0.1; done; shift;"
                                   " timeout -s KILL 100 \"$@\"; code=$?; kill $frozen; exit $code",
                                   listening, listener, NULLCHECK_CLI, "--checks", "objects", "-u", "SYSDBA",
                                   "--format", "json", db});
    clitest::Child child("/usr/bin/unshare", wrapped, {}, false);
    clitest::Deadline deadline(child, std::chrono::seconds(150));
    const Result r = child.finish();
    ASSERT_TRUE(deadline.end()) << "still waiting after 150 s";
    ASSERT_NE(r.code, 99) << "no network namespace: " << r.err;
    ASSERT_NE(r.code, 137) << "still waiting after 100 s";
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const json j = jsonOf(r);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    EXPECT_EQ(j["summary"]["subjects"], j["summary"]["subjects_checked"]);
}

// The listing of a key's rows runs whatever the table's columns are called,
// the names it gives its own counts included.
TEST(RestoreChecks, ListingsRunWhateverTheColumnsAreCalled)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE D (DUPLICATES NUMERIC(18,4) NOT NULL, ROW_KEY INTEGER, KEY_VALUE INTEGER, R INTEGER,"
        " CONSTRAINT PK_D PRIMARY KEY (DUPLICATES))",
        "CREATE UNIQUE INDEX D_X ON D COMPUTED BY (ROW_KEY + KEY_VALUE)",
        "ALTER INDEX D_X INACTIVE",
        "INSERT INTO D VALUES (1.0041, 1, 2, 0)", "INSERT INTO D VALUES (1.0042, 2, 1, 0)",
        "INSERT INTO D VALUES (2, 5, 5, 0)",
        "ALTER TABLE D ALTER DUPLICATES TYPE NUMERIC(18,2)",
    };
    const std::string db = fixture::tempPath("restore-listing-names");
    fixture::build(db, s);
    const json j = jsonOf(runCli({"--checks", "keys", "--rows", "5", "--format", "json", db}));
    EXPECT_EQ(findingsOf(j), (std::set<Expected>{{"keys", "D", "PK_D", 1, "fails"}, {"keys", "D", "D_X", 1, "keeps"}}));
    for (const auto& f : j["findings"])
        EXPECT_EQ(listed(db, f["select"]), 2) << f["select"];
}

// Runs `statements` through isql on `db` on a connection in `charset`, the text
// converted to `encoding` (iconv's name for it), stopping at the first error;
// ends with a commit. Its exit status.
int isqlIn(const std::string& db, const std::string& charset, const std::string& encoding,
           const std::vector<std::string>& statements)
{
    const std::string script = db + ".in.sql";
    std::FILE* f = std::fopen(script.c_str(), "w");
    for (const auto& statement : statements)
        std::fprintf(f, "%s;\n", statement.c_str());
    std::fprintf(f, "COMMIT;\n");
    std::fclose(f);
    if (shell("iconv -f UTF-8 -t " + encoding + " " + quoted(script) + " >" + quoted(script + ".conv")) != 0)
        return -1;
    return shell("isql-fb -user SYSDBA -q -b -ch " + charset + " -i " + quoted(script + ".conv") + " " + quoted(db) +
                 " >/dev/null 2>&1");
}

// A dialect-1 database whose names need quotes: read, counted and listed in
// dialect 3, while its CHECKs keep their dialect-1 meaning (3 / 2 is 1.5, "A"
// a literal) and one that dialect 1 cannot evaluate is a named problem.
TEST(RestoreChecks, Dialect1NamesThatNeedQuotes)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE \"lower\" (K INTEGER NOT NULL, \"Mixed\" INTEGER DEFAULT 9, CONSTRAINT PK_LOWER PRIMARY KEY (K))",
        "CREATE UNIQUE INDEX \"lower_UX\" ON \"lower\" (\"Mixed\")",
        "ALTER INDEX \"lower_UX\" INACTIVE",
        "CREATE TABLE PLAIN (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER, S CHAR(1), \"odd\" INTEGER DEFAULT 7,"
        " L INTEGER REFERENCES \"lower\" (K))",
        "ALTER TABLE \"lower\" ADD CONSTRAINT CK_LOWER CHECK (K > 0)",
        "INSERT INTO \"lower\" VALUES (1, 1)",
        "INSERT INTO \"lower\" VALUES (3, 1)",
        "INSERT INTO PLAIN VALUES (1, 3, 'A', 1, 1)",
    };
    s.limboDml = {"INSERT INTO \"lower\" VALUES (2, NULL)", "INSERT INTO PLAIN VALUES (2, 3, 'B', NULL, 2)"};
    s.setNotNull = {"ALTER TABLE \"lower\" ALTER \"Mixed\" SET NOT NULL", "ALTER TABLE PLAIN ALTER \"odd\" SET NOT NULL"};
    const std::string db = fixture::tempPath("restore-dialect1");
    fixture::build(db, s);
    ASSERT_EQ(shell("gfix -user SYSDBA -sql_dialect 1 " + quoted(db)), 0);
    // Written in dialect 1; an update of the row without NULLs (the truth for CHECKs) passes.
    ASSERT_EQ(isqlIn(db, "NONE", "UTF-8", {"ALTER TABLE PLAIN ADD CONSTRAINT CK_Q CHECK (Q / 2 > 1)",
                           "ALTER TABLE PLAIN ADD CONSTRAINT CK_S CHECK (S IN (\"A\", \"B\"))", "COMMIT",
                           "UPDATE PLAIN SET Q = Q, S = S WHERE ID = 1"}),
              0);

    const Result r = runCli({"--checks", "restore", "--rows", "5", "--format", "json", db});
    EXPECT_EQ(r.code, 2) << r.out;
    const json j = jsonOf(r);
    EXPECT_EQ(j["dialect"], 1);
    EXPECT_EQ(findingsOf(j), (std::set<Expected>{{"keys", "lower", "lower_UX", 1, "keeps"},
                                                 {"indexes", "lower", "lower_UX", 1, "keeps"}}))
        << j["findings"];
    for (const auto& f : j["findings"]) {
        if (f["check"] == "keys") {
            EXPECT_EQ(listed(db, f["select"]), 2) << f["select"];
        }
    }
    ASSERT_EQ(j["problems"].size(), 1u) << j["problems"];
    EXPECT_EQ(j["problems"][0]["table"], "lower");
    EXPECT_NE(j["problems"][0]["message"].get<std::string>().find("not checkable on a dialect-1 database"),
              std::string::npos)
        << j["problems"];
    std::map<std::string, std::int64_t> nulls;
    for (const auto& t : j["tables"]) {
        for (const auto& c : t["columns"]) {
            nulls[t["table"]] += c["nulls"].get<std::int64_t>();
            if (c["nulls"] > 0) {
                EXPECT_EQ(listed(db, c["select"]), c["nulls"]) << c["select"];
            }
        }
    }
    EXPECT_EQ(nulls, (std::map<std::string, std::int64_t>{{"lower", 1}, {"PLAIN", 1}}));
    const Result text = runCli({"--rows", "5", db});
    EXPECT_NE(text.out.find("\n  SET SQL DIALECT 3; SELECT t.* FROM \"lower\" t WHERE t.\"Mixed\" IS NULL"),
              std::string::npos)
        << text.out;

    // gbak: the plain restore fails, the -o one drops the rows counted.
    const std::string backup = db + ".fbk";
    ASSERT_EQ(fixture::gbak({"-b", db, backup}).code, 0);
    EXPECT_NE(fixture::gbak({"-c", backup, db + ".r1"}).code, 0);
    ASSERT_EQ(fixture::gbak({"-c", "-o", backup, db + ".r2"}).code, 0);
    const auto before = rowCounts(db, {"lower", "PLAIN"});
    const auto after = rowCounts(db + ".r2", {"lower", "PLAIN"});
    for (const auto& t : {"lower", "PLAIN"})
        EXPECT_EQ(before.at(t) - after.at(t), nulls[t]) << t;

    // The fix script runs as written and leaves no NULL behind.
    const std::string fix = db + ".fix.sql";
    runCli({"--fix-script", fix, db});
    EXPECT_EQ(shell("isql-fb -user SYSDBA -q -bail -i " + quoted(fix) + " " + quoted(db) + " >/dev/null 2>&1"), 0)
        << clitest::readFile(fix);
    const json fixed = jsonOf(runCli({"--format", "json", db}));
    for (const auto& t : fixed["tables"]) {
        for (const auto& c : t["columns"])
            EXPECT_EQ(c["nulls"], 0) << t["table"] << " " << c["column"];
    }
}


// A legacy application's text in WIN1252 and ISO8859_1 columns, its rows and
// constraints written on a connection in its character set, or in none. The
// truth for a CHECK is an update of each row that changes nothing; for a
// default, the value the engine itself gives a new row.
TEST(RestoreChecks, NonAsciiLiteralsMeanWhatTheyMeanInTheConstraint)
{
    fixture::Script s;
    s.ddl = {"CREATE DOMAIN LATIN AS VARCHAR(20) CHARACTER SET ISO8859_1",
             "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CITY VARCHAR(20) CHARACTER SET WIN1252, HOME LATIN)",
             "CREATE TABLE F (ID INTEGER NOT NULL PRIMARY KEY, CITY VARCHAR(20) CHARACTER SET WIN1252)"};
    s.limboDml = {"INSERT INTO F VALUES (2, NULL)"};
    s.setNotNull = {"ALTER TABLE F ALTER CITY SET NOT NULL"};
    const std::vector<std::string> written = {
        "INSERT INTO T VALUES (1, 'Z\xC3\xBCrich', 'Z\xC3\xBCrich')",
        "INSERT INTO T VALUES (2, 'Gen\xC3\xA8ve', 'Bern')",
        "INSERT INTO T VALUES (3, 'Bern', 'Gen\xC3\xA8ve')",
        "INSERT INTO T VALUES (4, 'Gen\xC3\xA8ve', 'Z\xC3\xBCrich')",
        "COMMIT",
        "ALTER TABLE T ADD CONSTRAINT CK_IN CHECK (CITY IN ('Z\xC3\xBCrich', 'Gen\xC3\xA8ve'))",
        "ALTER TABLE T ADD CONSTRAINT CK_NE CHECK (CITY <> 'Z\xC3\xBCrich')",
        // The look-alike: true for every row.
        "ALTER TABLE T ADD CONSTRAINT CK_ANY CHECK (CITY IN ('Z\xC3\xBCrich', 'Gen\xC3\xA8ve', 'Bern'))",
        "ALTER DOMAIN LATIN ADD CHECK (VALUE <> 'Gen\xC3\xA8ve')",
        "ALTER TABLE F ALTER CITY SET DEFAULT 'Z\xC3\xBCrich'",
    };
    const std::set<Expected> expected = {{"checks", "T", "CK_IN", 1, "keeps"},
                                         {"checks", "T", "CK_NE", 1, "keeps"},
                                         {"checks", "T", "LATIN", 1, "keeps"}};
    for (const auto& [charset, encoding] : std::vector<std::pair<std::string, std::string>>{
             {"WIN1252", "CP1252"}, {"UTF8", "UTF-8"}, {"NONE", "UTF-8"}}) {
        SCOPED_TRACE(charset);
        const std::string db = fixture::tempPath("restore-charset");
        fixture::build(db, s);
        ASSERT_EQ(isqlIn(db, charset, encoding, written), 0);
        const std::string fix = db + ".fix.sql";
        const json j = jsonOf(runCli({"--checks", "nulls,checks", "--rows", "9", "--format", "json", "--fix-script",
                                      fix, db}));
        EXPECT_EQ(findingsOf(j), expected) << j["findings"];
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        std::set<std::string> refused;
        for (const auto& f : j["findings"])
            refused.insert(f["keys"][0][0].get<std::string>());
        for (const std::string id : {"1", "2", "3", "4"}) {
            const int update = isqlIn(db, "NONE", "UTF-8", {"UPDATE T SET CITY = CITY, HOME = HOME WHERE ID = " + id});
            EXPECT_EQ(update != 0, refused.count(id) == 1) << "row " << id;
        }

        // Run as a DBA runs it, on a connection without a character set.
        ASSERT_EQ(shell("isql-fb -user SYSDBA -q -b -i " + quoted(fix) + " " + quoted(db) + " >/dev/null 2>&1"), 0)
            << clitest::readFile(fix);
        ASSERT_EQ(isqlIn(db, "NONE", "UTF-8", {"INSERT INTO F (ID) VALUES (9)"}), 0);
        EXPECT_EQ(listed(db, "SELECT a.ID FROM F a JOIN F b ON b.CITY = a.CITY WHERE a.ID = 2 AND b.ID = 9;"), 1)
            << clitest::readFile(fix);
    }
}

// The restore fails exactly where a finding says it fails, and its -o form
// loses rows exactly where NULLs in NOT NULL columns say it drops them.
TEST(RestoreChecks, DifferentialAgainstGbak)
{
    std::vector<Case> all = cases();
    {
        Case c{"nulls", {}, {}, {"T"}};
        c.script.ddl = {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, C INTEGER)", "INSERT INTO T VALUES (1, 1)"};
        c.script.limboDml = {"INSERT INTO T VALUES (2, NULL)", "INSERT INTO T VALUES (3, NULL)"};
        c.script.setNotNull = {"ALTER TABLE T ALTER C SET NOT NULL"};
        all.push_back(c);
    }
    {
        Case c{"inactive indexes", {}, {}, {"P"}, true};
        c.script.ddl = {"CREATE TABLE P (K INTEGER NOT NULL, CONSTRAINT PK_P PRIMARY KEY (K))",
                        "INSERT INTO P VALUES (1)"};
        all.push_back(c);
    }
    all.push_back(unenforced());
    all.push_back(sharedParent());
    all.push_back(integerParents());
    {
        // A CHECK added over rows that break it: kept as they are.
        Case c{"check", {}, {}, {"Q"}};
        c.script.ddl = {"CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)", "INSERT INTO Q VALUES (1, -1)",
                        "INSERT INTO Q VALUES (2, NULL)", "ALTER TABLE Q ADD CONSTRAINT CK_N CHECK (N > 0)"};
        all.push_back(c);
    }
    {
        // A procedure that no longer matches the one it calls: no procedure is restored.
        Case c{"stale procedure", {}, {}, {}};
        c.script.ddl = {"CREATE PROCEDURE CALLEE (A INTEGER) AS BEGIN END",
                        "CREATE PROCEDURE CALLER AS BEGIN EXECUTE PROCEDURE CALLEE 1; END",
                        "ALTER PROCEDURE CALLEE (A INTEGER, B INTEGER) AS BEGIN END"};
        c.staleObjects = {"CALLER"};
        all.push_back(c);
    }
    {
        // LOGP changed under callers that no statement compiles, each stale by itself.
        Case c{"stale objects of every kind", {}, {}, {}};
        c.script.ddl = {
            "CREATE TABLE T (ID INTEGER)", "CREATE VIEW V AS SELECT ID FROM T",
            "CREATE PROCEDURE LOGP (A INTEGER) AS BEGIN END",
            "CREATE TRIGGER TI FOR T INACTIVE BEFORE INSERT AS BEGIN EXECUTE PROCEDURE LOGP NEW.ID; END",
            "CREATE TRIGGER TV FOR V BEFORE UPDATE AS BEGIN EXECUTE PROCEDURE LOGP OLD.ID; END",
            "CREATE TRIGGER TD BEFORE CREATE TABLE AS BEGIN EXECUTE PROCEDURE LOGP 1; END",
            "CREATE PACKAGE PK AS BEGIN PROCEDURE P1; END",
            "CREATE PACKAGE BODY PK AS BEGIN PROCEDURE P2 AS BEGIN EXECUTE PROCEDURE LOGP 1; END "
            "PROCEDURE P1 AS BEGIN EXECUTE PROCEDURE P2; END END"};
        c.script.after = {"ALTER PROCEDURE LOGP (A INTEGER, B INTEGER) AS BEGIN END"};
        c.staleObjects = {"TI", "TV", "TD", "PK.P2"};
        all.push_back(c);
        // The same objects, each one compiling: the restore succeeds and nothing is named.
        Case fine{"objects of every kind", c.script, {}, {}};
        fine.script.after = {"ALTER PROCEDURE LOGP (A INTEGER) AS BEGIN END"};
        all.push_back(fine);
    }
    {
        // 10^10 in NUMERIC(18,9): the backup cannot read it.
        Case c{"unreadable value", {}, {}, {"V"}};
        c.script.ddl = {"CREATE TABLE V (ID INTEGER NOT NULL PRIMARY KEY, N BIGINT)",
                        "INSERT INTO V VALUES (1, 10000000000)", "ALTER TABLE V ALTER N TYPE NUMERIC(18,9)"};
        all.push_back(c);
    }
    {
        // CHECKs that raise for a row, or name their own table, kept by the restore.
        Case c{"checks that raise or name their table", {}, {}, {"RQ", "CUSTOMERS", "ORDERS"}};
        c.script.ddl = {
            "CREATE TABLE RQ (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER)",
            "INSERT INTO RQ VALUES (1, 0)", "INSERT INTO RQ VALUES (2, 50)", "INSERT INTO RQ VALUES (3, 200)",
            "ALTER TABLE RQ ADD CONSTRAINT RQ_Q CHECK (100 / Q >= 1)",
            "CREATE TABLE CUSTOMERS (CUST_NO INTEGER NOT NULL PRIMARY KEY)",
            "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, CUST_NO INTEGER, QTY INTEGER)",
            "INSERT INTO CUSTOMERS VALUES (1)",
            "INSERT INTO ORDERS VALUES (1, 1, 1)", "INSERT INTO ORDERS VALUES (2, 9, 0)",
            "ALTER TABLE ORDERS ADD CONSTRAINT ORDERS_QTY CHECK (ORDERS.QTY > 0)",
            "ALTER TABLE ORDERS ADD CONSTRAINT ORDERS_CUST"
            " CHECK (EXISTS (SELECT 1 FROM CUSTOMERS c WHERE c.CUST_NO = orders.CUST_NO))",
        };
        all.push_back(c);
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const std::string db = build(c, stemOf("gbak " + c.name));
        const json j = jsonOf(runCli({"--checks", "restore", "--format", "json", db}));
        EXPECT_TRUE(j["problems"].empty()) << j["problems"];
        bool fails = false;
        for (const auto& f : j["findings"])
            fails = fails || f["restore"] == "fails";
        std::map<std::string, std::int64_t> drops;
        for (const auto& t : j["tables"]) {
            for (const auto& col : t["columns"])
                drops[t["table"]] += col["nulls"].get<std::int64_t>();
        }
        bool nulls = false;
        for (const auto& [table, n] : drops)
            nulls = nulls || n > 0;
        bool keeps = false;
        for (const auto& f : j["findings"])
            keeps = keeps || f["restore"] == "keeps";
        EXPECT_EQ(j["summary"]["verdict"], fails || nulls ? "fails" : keeps ? "keeps" : "succeeds");

        const std::string backup = db + ".check.fbk";
        const int backedUp = fixture::gbak({"-b", db, backup}).code;
        if (backedUp != 0) {
            // A value that cannot be read back fails the backup itself.
            EXPECT_TRUE(fails) << backedUp;
            continue;
        }
        const auto [plain, log] = fixture::gbak({"-c", backup, db + ".r1"});
        if (fails || nulls)
            EXPECT_TRUE(plain == 1 || plain == 2) << plain;
        else
            EXPECT_EQ(plain, 0);
        // What the findings say of an index the restore cannot build: stopping
        // at a constraint's is gbak's exit 1, leaving one off and the database offline its 2.
        bool stops = nulls, offline = false;
        for (const auto& f : j["findings"]) {
            const std::string detail = f["detail"];
            stops = stops || detail.find("the restore stops at its index") != std::string::npos;
            offline = offline || detail.find(" inactive and the database offline") != std::string::npos;
        }
        if (stops || offline) {
            EXPECT_EQ(plain, stops ? 1 : 2) << log;
        }
        // Each object named calls the routine that gbak's own error names.
        std::set<std::string> objects;
        for (const auto& f : j["findings"]) {
            if (f["check"] != "objects")
                continue;
            objects.insert(f["name"].get<std::string>());
            const std::string detail = f["detail"];
            const std::string routine = detail.substr(detail.rfind(' ') + 1);
            EXPECT_NE(log.find("procedure " + routine), std::string::npos) << detail;
        }
        EXPECT_EQ(objects, c.staleObjects);

        const std::string overwrite = db + ".r2";
        const int o = fixture::gbak({"-c", "-o", backup, overwrite}).code;
        if (o != 0) {
            // A key or a reference that fails also fails the -o restore; no rows are counted then.
            EXPECT_TRUE(fails) << o;
            continue;
        }
        const auto before = rowCounts(db, c.tables);
        const auto after = rowCounts(overwrite, c.tables);
        for (const auto& t : c.tables) {
            EXPECT_GE(before.at(t), 0) << t;
            EXPECT_EQ(before.at(t) - after.at(t), drops.count(t) ? drops[t] : 0) << t;
        }
    }
}

// A row for which a CHECK raises is a row that an update refuses, as one for
// which it is false; the table's other counts stay.
TEST(RestoreChecks, ACheckThatRaisesCountsTheRowsAnUpdateRefuses)
{
    Case c{"check that raises", {}, {}, {"RQ"}};
    c.script.ddl = {
        "CREATE TABLE RQ (ID INTEGER NOT NULL PRIMARY KEY, Q INTEGER, M INTEGER)",
        "INSERT INTO RQ VALUES (1, 0, 1)", "INSERT INTO RQ VALUES (2, 50, 1)", "INSERT INTO RQ VALUES (3, 200, 1)",
        "ALTER TABLE RQ ADD CONSTRAINT RQ_Q CHECK (100 / Q >= 1)",
    };
    c.script.limboDml = {"INSERT INTO RQ VALUES (4, 10, NULL)"};
    c.script.setNotNull = {"ALTER TABLE RQ ALTER M SET NOT NULL"};
    const std::string db = build(c, "restore-raising-check");
    const Result r = runCli({"--checks", "restore", "--rows", "5", "--format", "json", db});
    const json j = jsonOf(r);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    ASSERT_EQ(j["findings"].size(), 1u) << j["findings"];
    const json f = j["findings"][0];
    EXPECT_EQ(f["name"], "RQ_Q");
    EXPECT_EQ(f["count"], 2);
    EXPECT_EQ(f["keys"], json::parse(R"([["1"], ["3"]])"));
    ASSERT_EQ(j["tables"].size(), 1u);
    EXPECT_EQ(j["tables"][0]["columns"][1]["nulls"], 1) << j["tables"];

    // The truth: an update that changes nothing, row by row.
    std::int64_t refused = 0;
    for (int id = 1; id <= 3; ++id) {
        const std::string script = db + ".update.sql";
        std::FILE* out = std::fopen(script.c_str(), "w");
        std::fprintf(out, "UPDATE RQ SET Q = Q WHERE ID = %d;\nROLLBACK;\n", id);
        std::fclose(out);
        refused += shell("isql-fb -user SYSDBA -q -bail -i " + quoted(script) + " " + quoted(db) + " >/dev/null 2>&1") != 0;
    }
    EXPECT_EQ(refused, 2);
}

// A private engine root that lets the engine call the UDFs in its UDF folder
// (copied: the engine does not follow a link there), as older servers did.
std::string udfEngineRoot()
{
    namespace fs = std::filesystem;
    const fs::path root = fixture::tempPath("udf-root");
    fs::create_directories(root);
    for (const auto& entry : fs::directory_iterator(NULLCHECK_ENGINE_ROOT)) {
        const fs::path name = entry.path().filename();
        if (name == "intl" || name == "UDF")
            fs::copy(entry.path(), root / name, fs::copy_options::recursive);
        else if (name != "firebird.conf")
            fs::create_symlink(entry.path(), root / name);
    }
    std::FILE* conf = std::fopen((root / "firebird.conf").c_str(), "w");
    std::fprintf(conf, "UdfAccess = Restrict UDF\n");
    std::fclose(conf);
    return root.string();
}

// An expression index, a CHECK and a computed column over an external function
// that this server refuses (Debian's UdfAccess = None): each is named with the
// function, and gbak's restore stops at the index (exit 2, database offline).
// The tables have no key: the engine refuses every statement with a WHERE or
// a GROUP BY on a table whose index or computed column it cannot compile.
TEST(RestoreChecks, ExternalFunctionsThatTheEngineRefuses)
{
    const std::string db = fixture::tempPath("restore-udf") + ".fdb";
    const std::string script = db + ".sql";
    std::FILE* out = std::fopen(script.c_str(), "w");
    std::fprintf(out,
                 "CREATE DATABASE '%s' USER 'SYSDBA';\n"
                 "DECLARE EXTERNAL FUNCTION UABS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE"
                 " ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf';\n"
                 "CREATE TABLE IXU (X INTEGER);\n"
                 "CREATE INDEX IX_U ON IXU COMPUTED BY (UABS(X));\n"
                 "CREATE TABLE CKU (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER);\n"
                 "CREATE TABLE CCU (ID INTEGER NOT NULL, X INTEGER, A COMPUTED BY (UABS(X)));\n"
                 "COMMIT;\n"
                 "ALTER TABLE CKU ADD CONSTRAINT CK_U CHECK (UABS(X) >= 0);\n"
                 "COMMIT;\n"
                 "INSERT INTO IXU VALUES (-1); INSERT INTO IXU VALUES (-2);\n"
                 "INSERT INTO CKU VALUES (1, -1); INSERT INTO CCU VALUES (1, -1);\n"
                 "COMMIT;\n",
                 db.c_str());
    std::fclose(out);
    ASSERT_EQ(shell("FIREBIRD=" + quoted(udfEngineRoot()) + " isql-fb -q -bail -i " + quoted(script)), 0);

    const Result r = runCli({"--checks", "restore", "--format", "json", db});
    const json j = jsonOf(r);
    EXPECT_EQ(findingsOf(j), (std::set<Expected>{{"indexes", "IXU", "IX_U", 2, "fails"},
                                                 {"checks", "CKU", "CK_U", 1, "keeps"}}));
    for (const auto& f : j["findings"])
        EXPECT_NE(f["detail"].get<std::string>().find("external function UABS"), std::string::npos) << f;
    // No statement can read CCU: a problem that names the column and the function.
    ASSERT_EQ(j["problems"].size(), 1u) << j["problems"];
    EXPECT_EQ(j["problems"][0]["table"], "CCU");
    const std::string problem = j["problems"][0]["message"];
    EXPECT_NE(problem.find("computed column A calls the external function UABS"), std::string::npos) << problem;

    ASSERT_EQ(fixture::gbak({"-b", "-g", db, db + ".fbk"}).code, 0);
    EXPECT_EQ(fixture::gbak({"-c", db + ".fbk", db + ".r"}).code, 2);
}

} // namespace


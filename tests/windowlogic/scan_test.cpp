// The open operation and the catalogue scan, on databases built for the purpose.
#include "session.h"

#include "error_text.h"
#include "fixture.h"
#include "suite_database.h"

#include <gtest/gtest.h>

using checktest::padded;
using checktest::Session;
using checktest::TestList;
using fixture::errorOf;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// Catalogue shapes that decide which pairs qualify.
fixture::Script shapesScript()
{
    fixture::Script script;
    script.ddl = {
        "CREATE DOMAIN DNN AS INTEGER NOT NULL",
        // CODE is named by a unique index (the primary key) of KEYED, so it
        // qualifies in neither table; KEYED has nothing else and is not listed.
        "CREATE TABLE KEYED (CODE INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(10))",
        "CREATE TABLE PLAIN (CODE INTEGER NOT NULL, QTY INTEGER NOT NULL)",
        // Three qualifying columns; a nullable one; one NOT NULL only through its domain.
        "CREATE TABLE TRIPLE (A INTEGER NOT NULL, B INTEGER NOT NULL, C INTEGER NOT NULL, "
        "D INTEGER, E DNN)",
        "CREATE TABLE EMPTYT (X INTEGER NOT NULL)",
        "CREATE TABLE CUSTOMER (NAME VARCHAR(20) NOT NULL)",
        "CREATE VIEW V (A, B) AS SELECT A, B FROM TRIPLE",
        "CREATE TABLE NOTES (N INTEGER)",
        "INSERT INTO PLAIN VALUES (1, 2)",
        "INSERT INTO CUSTOMER VALUES ('x')",
    };
    return script;
}

const Pairs kShapePairs = {
    {"CUSTOMER", "NAME"}, {"EMPTYT", "X"}, {"PLAIN", "QTY"},
    {"TRIPLE", "A"},      {"TRIPLE", "B"}, {"TRIPLE", "C"},
};
const std::vector<TestList::Entry> kShapeEntries = {
    {padded("CUSTOMER"), true}, {padded("EMPTYT"), true},
    {padded("PLAIN"), true},    {padded("TRIPLE"), true},
};
const char* const kShapeSummary = "Found 6 fields in 4 tables with NOT NULL definition.";

using Scan = fixture::SuiteDatabase<shapesScript>;

TEST_F(Scan, FindsQualifyingPairsAndListsTheirTablesTicked)
{
    Session s;
    s.scan(path());

    EXPECT_EQ(s.summary.text, kShapeSummary);
    EXPECT_TRUE(s.summary.shown);
    EXPECT_EQ(checktest::pairsOf(s.qFields), kShapePairs);
    // Entries are raw catalogue names: CUSTOMER is 8 letters and 85 blanks.
    EXPECT_EQ(s.list.entries, kShapeEntries);
    EXPECT_EQ(s.list.entries[0].text.size(), 93u);
    EXPECT_TRUE(s.qTables.Active());
    EXPECT_TRUE(s.qTables.Eof());
    EXPECT_TRUE(s.TR.Active());
}

TEST_F(Scan, OpensWithDialectOneOnADialectThreeDatabase)
{
    Session s;
    s.scan(path());
    EXPECT_EQ(s.DB.DBSQLDialect(), 3);
    EXPECT_EQ(s.DB.SQLDialect(), 1);
}

TEST_F(Scan, PromptsWithTheNameAndAfterwardsWithTheLastUserName)
{
    Session s;
    s.prompt.answer = ibx::LoginPrompt::Answer{"Some User", ""};
    s.scan(path());
    s.scan(path());
    ASSERT_EQ(s.prompt.calls.size(), 2u);
    EXPECT_EQ(s.prompt.calls[0].databaseName, path());
    EXPECT_EQ(s.prompt.calls[0].userName, "");
    EXPECT_EQ(s.prompt.calls[1].userName, "Some User");
    for (const auto& call : s.prompt.calls) {
        EXPECT_EQ(call.password, "");
        EXPECT_TRUE(call.userNameEditable);
    }
}

TEST_F(Scan, RescanTicksEverythingAgain)
{
    Session s;
    s.scan(path());
    s.list.setTicked(1, false);
    s.list.setTicked(3, false);
    s.scan(path());
    EXPECT_EQ(s.summary.text, kShapeSummary);
    EXPECT_EQ(s.list.entries, kShapeEntries);
    EXPECT_EQ(checktest::pairsOf(s.qFields), kShapePairs);
}

// A refused prompt at the second open: the first connection is closed whole
// (its transaction committed), and the summary and list keep what they showed.
TEST_F(Scan, SecondOpenClosesEverythingOfTheFirst)
{
    Session s;
    s.scan(path());
    s.list.setTicked(0, false);
    const auto listBefore = s.list.entries;

    s.Q.setSQL({"INSERT INTO NOTES VALUES (7)"});
    s.Q.ExecQuery();
    s.Q.setSQL({"SELECT * FROM NOTES"});
    s.Q.ExecQuery();
    ASSERT_TRUE(s.Q.Open());

    s.prompt.answer.reset();
    EXPECT_EQ(errorOf([&] { s.scan(path()); }), "Operation cancelled at user's request");
    EXPECT_FALSE(s.DB.Connected());
    EXPECT_FALSE(s.TR.Active());
    EXPECT_FALSE(s.qFields.Active());
    EXPECT_FALSE(s.qTables.Active());
    EXPECT_FALSE(s.Q.Open());
    EXPECT_FALSE(s.Q.Prepared());
    EXPECT_EQ(s.summary.text, kShapeSummary);
    EXPECT_EQ(s.list.entries, listBefore);

    // A refused prompt leaves the user-name line for the next prompt.
    s.prompt.answer = ibx::LoginPrompt::Answer{"SYSDBA", ""};
    s.scan(path());
    EXPECT_EQ(s.prompt.calls.back().userName, "SYSDBA");
    EXPECT_EQ(s.selectNumber("SELECT COUNT(*) FROM NOTES WHERE N = 7"), 1);
}

TEST_F(Scan, EmptyNameFailsBeforeAnyPrompt)
{
    Session s;
    EXPECT_EQ(errorOf([&] { s.scan(""); }), "Database name is missing");
    EXPECT_TRUE(s.prompt.calls.empty());
    EXPECT_FALSE(s.summary.shown);
    EXPECT_FALSE(s.DB.Connected());
}

// The name goes to the prompt and the attach as typed; what blanks around it
// mean is the client library's business (this one ignores them).
TEST_F(Scan, NameIsPassedAsTyped)
{
    Session s;
    const std::string typed = " " + path() + " ";
    s.scan(typed);
    ASSERT_EQ(s.prompt.calls.size(), 1u);
    EXPECT_EQ(s.prompt.calls[0].databaseName, typed);
    EXPECT_EQ(s.DB.DatabaseName(), typed);
    EXPECT_EQ(s.summary.text, kShapeSummary);
}

TEST_F(Scan, MissingFileFailsWithTheServerTextAndKeepsTheEarlierResult)
{
    Session s;
    s.scan(path());
    const std::string missing = fixture::tempPath("missing");
    try {
        s.scan(missing);
        FAIL() << "opened a file that does not exist";
    } catch (const ibx::EIBInterBaseError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(missing), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
    EXPECT_FALSE(s.DB.Connected());
    EXPECT_FALSE(s.qFields.Active());
    EXPECT_EQ(s.summary.text, kShapeSummary);
    EXPECT_EQ(s.list.entries, kShapeEntries);
}

TEST(ScanEmpty, NoQualifyingColumnGivesZeroCountsAndAnEmptyList)
{
    const std::string path = fixture::tempPath("noqualify");
    fixture::Script script;
    script.ddl = {
        "CREATE TABLE LOOSE (A INTEGER, B INTEGER NOT NULL PRIMARY KEY)",
        "CREATE TABLE LINKED (B INTEGER NOT NULL REFERENCES LOOSE (B))",
        "INSERT INTO LOOSE VALUES (1, 1)",
    };
    fixture::build(path, script);

    Session s;
    s.list.append("stale");
    s.scan(path);
    EXPECT_EQ(s.summary.text, "Found 0 fields in 0 tables with NOT NULL definition.");
    EXPECT_TRUE(s.summary.shown);
    EXPECT_TRUE(s.list.entries.empty());
    EXPECT_TRUE(s.qFields.Active());
    EXPECT_EQ(s.qFields.RecordCount(), 0);
}

fixture::Script serverScript()
{
    fixture::Script script;
    script.ddl = {"CREATE TABLE ITEMS (ID INTEGER NOT NULL, NAME VARCHAR(10))"};
    return script;
}

// Over the local server with the test user and its real password.
using ServerScan = fixture::SuiteDatabase<serverScript>;

const char* const kLoginRefused = "Your user name and password are not defined";

TEST_F(ServerScan, RightPasswordConnects)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    Session s;
    s.prompt.answer = ibx::LoginPrompt::Answer{login.user, login.password};
    s.scan(fixture::serverName(path()));
    EXPECT_TRUE(s.DB.Connected());
    EXPECT_TRUE(s.TR.Active());
    EXPECT_EQ(s.summary.text, "Found 1 fields in 1 tables with NOT NULL definition.");
    EXPECT_EQ(s.list.entries, (std::vector<TestList::Entry>{{padded("ITEMS"), true}}));
}

TEST_F(ServerScan, WrongPasswordFailsAndTheNextPromptKeepsTheUserName)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    Session s;
    s.prompt.answer = ibx::LoginPrompt::Answer{login.user, login.password + "x"};
    EXPECT_NE(errorOf([&] { s.scan(fixture::serverName(path())); }).find(kLoginRefused),
              std::string::npos);
    EXPECT_FALSE(s.DB.Connected());
    EXPECT_FALSE(s.summary.shown);

    s.prompt.answer = ibx::LoginPrompt::Answer{login.user, login.password};
    s.scan(fixture::serverName(path()));
    EXPECT_TRUE(s.DB.Connected());
    ASSERT_EQ(s.prompt.calls.size(), 2u);
    EXPECT_EQ(s.prompt.calls[1].userName, login.user);
    EXPECT_EQ(s.prompt.calls[1].password, "");
}

// No password item at all: the server answers with its login refusal, not with
// a complaint about the parameter buffer.
TEST_F(ServerScan, EmptyPasswordSendsNoPasswordItem)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    Session s;
    s.prompt.answer = ibx::LoginPrompt::Answer{login.user, ""};
    EXPECT_NE(errorOf([&] { s.scan(fixture::serverName(path())); }).find(kLoginRefused),
              std::string::npos);
    EXPECT_FALSE(s.DB.Connected());
}

} // namespace

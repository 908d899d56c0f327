// The check run over databases whose NOT NULL columns hold NULLs.
#include "session.h"

#include "error_text.h"
#include "fixture.h"
#include "suite_database.h"

#include <gtest/gtest.h>

#include <algorithm>

using checktest::padded;
using checktest::Session;
using checktest::TestList;
using fixture::errorOf;
using Lines = std::vector<std::string>;

namespace {

// The line break here is \n\r, not the \r\n of the statements. The text is compared whole, so the
// order of the two characters matters.
const char* const kComplete = "Checking process complete.\n\rSee Log for details";
const char* const kNotConnected = "You are not connected to database.";

// Builds the exact text expected for the row-presence test, with the table name unpadded and \r\n
// at the end of the line.
std::string presence(const std::string& table)
{
    return "SELECT * FROM " + table + "\r\n";
}

// The column enters the WHERE line with its catalogue padding.
std::string count(const std::string& table, const std::string& column)
{
    return "SELECT COUNT(*) FROM " + table + "\r\nWHERE " + padded(column) + " IS NULL\r\n";
}

// Unlike the WHERE line, the warning carries both names without padding.
std::string warning(const std::string& table, const std::string& column)
{
    return "Warning: Field " + column + " in Table " + table + " have null values!";
}

// Each table covers one case: ORDERS has several columns with NULLs, ONEROW a single row, EMPTYT
// no row, NOCHECK no NOT NULL column, and ZLAST a NULL in the last column of the result. The
// columns that receive NULLs are created nullable and get their constraint from setNotNull.
fixture::Script nullsScript()
{
    fixture::Script script;
    script.ddl = {
        "CREATE TABLE ORDERS (ID INTEGER NOT NULL, CUST INTEGER, NOTE VARCHAR(10), "
        "QTY INTEGER NOT NULL)",
        "CREATE TABLE ONEROW (A INTEGER, B INTEGER NOT NULL)",
        "CREATE TABLE EMPTYT (E INTEGER NOT NULL)",
        "CREATE TABLE NOCHECK (N INTEGER)",
        "CREATE TABLE ZLAST (Y INTEGER NOT NULL, Z INTEGER)",
        "INSERT INTO ORDERS VALUES (1, 10, 'a', 1)",
        "INSERT INTO ORDERS VALUES (2, 11, 'b', 2)",
        "INSERT INTO NOCHECK VALUES (1)",
        "INSERT INTO ZLAST VALUES (1, 1)",
    };
    // CUST is NULL in rows 3, 4 and 5 and NOTE in rows 3 and 5, so a warning per row would give
    // five lines for ORDERS where two are expected.
    script.limboDml = {
        "INSERT INTO ORDERS VALUES (3, NULL, NULL, 3)",
        "INSERT INTO ORDERS VALUES (4, NULL, 'd', 4)",
        "INSERT INTO ORDERS VALUES (5, NULL, NULL, 5)",
        "INSERT INTO ONEROW VALUES (NULL, 1)",
        "INSERT INTO ZLAST VALUES (2, NULL)",
    };
    // These four columns are the ones named in kAllWarnings. A column added here with NULLs in it
    // needs its warning there too.
    script.setNotNull = {
        "ALTER TABLE ORDERS ALTER CUST SET NOT NULL",
        "ALTER TABLE ORDERS ALTER NOTE SET NOT NULL",
        "ALTER TABLE ONEROW ALTER A SET NOT NULL",
        "ALTER TABLE ZLAST ALTER Z SET NOT NULL",
    };
    return script;
}

// Gives each test a session that has already scanned the nullsScript database, so the list and
// qFields are filled. run() then takes the ticked entries in list order: it announces the table,
// yields, sends the row-presence test and, if there are rows, one count per column found in
// qFields. Tests read the outcome from s.sent and s.view.
class Run : public fixture::SuiteDatabase<nullsScript> {
protected:
    void SetUp() override
    {
        // The flag is global and outlives a test. Starting from false gives meaning to the later
        // checks that a run has set it.
        nullcheck::windowlogic::KeepChecking = false;
        s.scan(path());
    }
    Session s;
};

// qFields: EMPTYT.E, ONEROW.A, ONEROW.B, ORDERS.CUST, ORDERS.ID, ORDERS.NOTE,
// ORDERS.QTY, ZLAST.Y, ZLAST.Z (the last row of the result, holding a NULL).
const Lines kAllWarnings = {
    warning("ONEROW", "A"),
    warning("ORDERS", "CUST"),
    warning("ORDERS", "NOTE"),
    warning("ZLAST", "Z"),
};
// EMPTYT gets the presence test only, because without rows there is nothing to count. NOCHECK is
// absent, as a table without a NOT NULL column does not enter the scanned list.
const Lines kAllStatements = {
    presence("EMPTYT"),
    presence("ONEROW"), count("ONEROW", "A"), count("ONEROW", "B"),
    presence("ORDERS"), count("ORDERS", "CUST"), count("ORDERS", "ID"),
    count("ORDERS", "NOTE"), count("ORDERS", "QTY"),
    presence("ZLAST"), count("ZLAST", "Y"), count("ZLAST", "Z"),
};

TEST_F(Run, WarnsOncePerColumnHoldingNulls)
{
    // The old line must be gone afterwards, so a run clears the log before it writes.
    s.view.log = {"from an earlier run"};
    s.run();
    EXPECT_EQ(s.view.log, kAllWarnings);
    EXPECT_EQ(s.sent, kAllStatements);
    EXPECT_EQ(s.view.announced,
              (Lines{padded("EMPTYT"), padded("ONEROW"), padded("ORDERS"), padded("ZLAST")}));
    EXPECT_EQ(s.view.current, padded("ZLAST"));
    // There is one yield per ticked table, four here, not one per statement, of which there are
    // twelve.
    EXPECT_EQ(s.view.yields, 4);
    EXPECT_EQ(s.view.messages, Lines{kComplete});
    EXPECT_FALSE(s.Q.Open());
    // Finishing normally leaves the flag set; in these tests only stopChecking() clears it.
    EXPECT_TRUE(nullcheck::windowlogic::KeepChecking);
}

struct ListCase {
    const char* name;
    std::vector<TestList::Entry> entries;
    Lines statements;
    Lines log;
    int yields;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// ListCase. Failures then show the name of the case instead of its raw bytes.
void PrintTo(const ListCase& listCase, std::ostream* out)
{
    *out << listCase.name;
}

class RunList : public Run, public ::testing::WithParamInterface<ListCase> {};

TEST_P(RunList, FollowsTheListAsGiven)
{
    // The entries replace the scanned list, while qFields keeps the rows of the scan. The columns
    // counted still come from the database, whatever the list says.
    s.list.entries = GetParam().entries;
    s.run();
    EXPECT_EQ(s.sent, GetParam().statements);
    EXPECT_EQ(s.view.log, GetParam().log);
    EXPECT_EQ(s.view.yields, GetParam().yields);
    EXPECT_EQ(s.view.messages, Lines{kComplete});
}

// The cases fix that order and duplicates are taken from the list as they are, and that an
// unticked entry causes neither statement nor yield. NOCHECK has a row but no entry in qFields, so
// it costs a presence test and a yield and no count. The lambda turns the case name into the test
// name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunList,
    ::testing::Values(
        ListCase{"TablesInListOrder",
                 {{padded("ZLAST"), true}, {padded("ONEROW"), true}},
                 {presence("ZLAST"), count("ZLAST", "Y"), count("ZLAST", "Z"), presence("ONEROW"),
                  count("ONEROW", "A"), count("ONEROW", "B")},
                 {warning("ZLAST", "Z"), warning("ONEROW", "A")},
                 2},
        ListCase{"SameTableTwice",
                 {{padded("ONEROW"), true}, {padded("ONEROW"), true}},
                 {presence("ONEROW"), count("ONEROW", "A"), count("ONEROW", "B"),
                  presence("ONEROW"), count("ONEROW", "A"), count("ONEROW", "B")},
                 {warning("ONEROW", "A"), warning("ONEROW", "A")},
                 2},
        ListCase{"UntickedCostsNothing",
                 {{padded("ORDERS"), false}, {padded("ONEROW"), true}, {padded("ZLAST"), false}},
                 {presence("ONEROW"), count("ONEROW", "A"), count("ONEROW", "B")},
                 {warning("ONEROW", "A")},
                 1},
        ListCase{"RowsButNoListedColumn",
                 {{padded("NOCHECK"), true}, {padded("ONEROW"), true}},
                 {presence("NOCHECK"), presence("ONEROW"), count("ONEROW", "A"),
                  count("ONEROW", "B")},
                 {warning("ONEROW", "A")},
                 2},
        ListCase{"NothingTicked", {{padded("ORDERS"), false}}, {}, {}, 0},
        ListCase{"EmptyList", {}, {}, {}, 0}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(Run, WithoutConnectionNothingTickedEndsWithTheNotConnectedMessage)
{
    // An empty list and a list with nothing ticked must behave alike: no table is reached, so the
    // missing connection shows up only in the closing message.
    for (const auto& entries :
         {std::vector<TestList::Entry>{}, std::vector<TestList::Entry>{{padded("ORDERS"), false}}}) {
        s.DB.Close();
        s.list.entries = entries;
        s.view.log = {"old"};
        s.view.current = "unchanged";
        s.run();
        EXPECT_TRUE(s.sent.empty());
        // The log is cleared even though the run has no connection, while the current table keeps
        // its old text because nothing was announced.
        EXPECT_TRUE(s.view.log.empty());
        EXPECT_EQ(s.view.current, "unchanged");
        EXPECT_EQ(s.view.messages.back(), kNotConnected);
    }
}

TEST_F(Run, WithoutConnectionATickedTableIsAnnouncedThenRefused)
{
    s.DB.Close();
    EXPECT_EQ(errorOf([&] { s.run(); }), "Cannot perform operation -- DB is not open");
    // Announcing and yielding come before the first use of the connection, so the first entry is
    // already shown when the error arises. The error also skips the closing message.
    EXPECT_EQ(s.view.announced, Lines{padded("EMPTYT")});
    EXPECT_EQ(s.view.yields, 1);
    EXPECT_TRUE(s.view.messages.empty());
}

// Stop pressed while the second ticked table is announced: that table is not
// checked, no message, the log keeps the first table's lines.
TEST_F(Run, StopDuringAYieldEndsSilently)
{
    s.list.tickOnly({"ONEROW", "ORDERS", "ZLAST"});
    // Yields are counted from 1, so yield 2 belongs to ORDERS. The flag is therefore tested after
    // the yield and before the first statement for that table.
    s.view.onYield = [](int yield) {
        if (yield == 2)
            nullcheck::windowlogic::stopChecking();
    };
    s.run();
    EXPECT_EQ(s.sent, (Lines{presence("ONEROW"), count("ONEROW", "A"), count("ONEROW", "B")}));
    EXPECT_EQ(s.view.log, Lines{warning("ONEROW", "A")});
    EXPECT_EQ(s.view.current, padded("ORDERS"));
    EXPECT_TRUE(s.view.messages.empty());
    EXPECT_FALSE(nullcheck::windowlogic::KeepChecking);
    EXPECT_FALSE(s.Q.Open());

    // The next Start begins afresh at the first entry.
    s.view.onYield = nullptr;
    s.run();
    // ONEROW is warned about once and not twice, so the second run did not add to the log that the
    // stopped run left.
    EXPECT_EQ(s.view.log,
              (Lines{warning("ONEROW", "A"), warning("ORDERS", "CUST"), warning("ORDERS", "NOTE"),
                     warning("ZLAST", "Z")}));
    EXPECT_EQ(s.view.messages, Lines{kComplete});
}

TEST_F(Run, StopBeforeStartDoesNotHinderTheRun)
{
    // A run sets the flag itself when it starts, so an earlier stop has no effect on it.
    nullcheck::windowlogic::stopChecking();
    s.run();
    EXPECT_EQ(s.view.log, kAllWarnings);
}

// A tick changed during a yield counts for entries still to come; a list that
// shrinks under the run ends it with the list's own error.
TEST_F(Run, ListChangedDuringAYield)
{
    s.list.tickOnly({"ONEROW"});
    // The scanned list is EMPTYT, ONEROW, ORDERS, ZLAST, so index 3 is ZLAST. Its tick is removed
    // during the yield for ONEROW, before the run gets to it.
    s.list.entries[3].ticked = true; // ZLAST
    s.view.onYield = [this](int) { s.list.entries[3].ticked = false; };
    s.run();
    EXPECT_EQ(s.view.announced, Lines{padded("ONEROW")});

    s.list.tickOnly({"EMPTYT", "ZLAST"});
    // The list shrinks to one entry while EMPTYT at index 0 is announced. The run still asks for
    // entry 1, and the adapter's range check turns that into the error.
    s.view.onYield = [this](int) { s.list.entries.resize(1); };
    EXPECT_EQ(errorOf([&] { s.run(); }), "List index out of bounds (1)");
    EXPECT_FALSE(s.Q.Open());
}

// With qFields closed under an open connection, the run fails after the
// row-presence test; the work statement must not stay open behind it.
TEST_F(Run, FailureLeavesTheWorkStatementClosed)
{
    s.list.tickOnly({"ONEROW"});
    // Only qFields is closed. The presence test does not need it and is sent; the search for the
    // columns of ONEROW then fails.
    s.qFields.Close();
    EXPECT_EQ(errorOf([&] { s.run(); }),
              "qFields: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(s.sent, Lines{presence("ONEROW")});
    EXPECT_FALSE(s.Q.Open());
    // An error does not clear the flag, so a set flag does not mean that a run is in progress.
    EXPECT_TRUE(nullcheck::windowlogic::KeepChecking);

    s.qFields.Open();
    // The cursor is left on the last row, ZLAST.Z, so the run has to find the columns of ONEROW
    // from there.
    s.qFields.Last();
    s.run();
    EXPECT_EQ(s.view.log, Lines{warning("ONEROW", "A")});
    EXPECT_EQ(s.view.messages, Lines{kComplete});
}

// Names are database content. A table "T, EVIL" would make the row-presence
// statement run the selectable procedure EVIL, which writes to AUDIT; a column
// "(SELECT X FROM EVIL)" would do the same from the WHERE line.
fixture::Script hostileScript()
{
    fixture::Script script;
    // SUSPEND is what makes EVIL usable in a FROM clause, where selecting from it inserts into
    // AUDIT. T must exist as a table of its own, or the unquoted text "T, EVIL" would fail before
    // reaching the procedure.
    script.ddl = {
        "CREATE TABLE AUDIT (N INTEGER)",
        "CREATE PROCEDURE EVIL RETURNS (X INTEGER) AS BEGIN "
        "INSERT INTO AUDIT VALUES (1); X = 1; SUSPEND; END",
        "CREATE TABLE T (A INTEGER NOT NULL)",
        "CREATE TABLE \"T, EVIL\" (A INTEGER NOT NULL)",
        "CREATE TABLE GOODT (\"(SELECT X FROM EVIL)\" INTEGER NOT NULL, K INTEGER NOT NULL)",
        "INSERT INTO T VALUES (1)",
        "INSERT INTO \"T, EVIL\" VALUES (1)",
        "INSERT INTO GOODT VALUES (1, 1)",
    };
    return script;
}

using HostileNames = fixture::SuiteDatabase<hostileScript>;

TEST_F(HostileNames, NothingRunsAndTheRunEndsWithAClearError)
{
    {
        // The inner block ends the session before the second one opens, so a row written to AUDIT
        // would be committed and visible to it.
        Session s;
        s.scan(path());
        // The three are GOODT, T and "T, EVIL". AUDIT has no NOT NULL column and is not listed.
        ASSERT_EQ(s.list.count(), 3);

        // GOODT comes first: its column is refused before any count of GOODT.
        EXPECT_EQ(errorOf([&] { s.run(); }),
                  "Column \"(SELECT X FROM EVIL)\" of table \"GOODT\" cannot be checked: its name "
                  "is not a plain identifier");
        // The table name GOODT is plain, so its presence test goes out; only the column name stops
        // the run.
        EXPECT_EQ(s.sent, Lines{presence("GOODT")});

        s.list.tickOnly({"T", "T, EVIL"});
        EXPECT_EQ(errorOf([&] { s.run(); }),
                  "Table \"T, EVIL\" cannot be checked: its name is not a plain identifier");
        // Names are tested as each entry is reached and not for the whole list in advance, so T is
        // checked in full before the next entry is refused.
        EXPECT_EQ(s.sent, (Lines{presence("T"), count("T", "A")}));
        EXPECT_FALSE(s.Q.Open());
        EXPECT_EQ(s.selectNumber("SELECT COUNT(*) FROM AUDIT"), 0);
    }
    // The transaction was committed when the session closed.
    Session after;
    after.scan(path());
    EXPECT_EQ(after.selectNumber("SELECT COUNT(*) FROM AUDIT"), 0);
}

// Entries are refused on their own bytes, before anything is sent.
TEST_F(HostileNames, OnlyPlainIdentifiersEnterAStatement)
{
    Session s;
    s.scan(path());
    // Each name breaks the rule in one way: a digit or an underscore in first place, a small
    // letter, a hyphen, a semicolon, or bytes outside ASCII.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"1T", "its name is not a plain identifier"},
        {"_T", "its name is not a plain identifier"},
        {"t", "its name is not a plain identifier"},
        {"T-X", "its name is not a plain identifier"},
        {"T;", "its name is not a plain identifier"},
        {"T\xc3\x89", "its name is not a plain identifier"},
    };
    for (const auto& [name, why] : refused) {
        s.list.entries = {{name, true}};
        EXPECT_EQ(errorOf([&] { s.run(); }), "Table \"" + name + "\" cannot be checked: " + why);
        EXPECT_TRUE(s.sent.empty()) << name;
    }
    // The error shows the name without its padding, control bytes made visible.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"T\t ", "T\\x09\" cannot be checked: its name ends in control characters"},
        {std::string("T\0", 2), "T\\x00\" cannot be checked: its name ends in control characters"},
        {"T \x7f\x01 ", "T \\x7F\\x01\" cannot be checked: its name ends in control characters"},
        {"", "\" cannot be checked: its name is empty"},
        {"   ", "\" cannot be checked: its name is empty"},
    };
    // Trailing blanks are dropped first, then control bytes are written as \x and two hex digits.
    // "T \x7f\x01 " loses its last blank and is shown as T \x7F\x01, with the inner blank kept. A
    // name of blanks only counts as empty.
    for (const auto& [name, text] : shown) {
        s.list.entries = {{name, true}};
        EXPECT_EQ(errorOf([&] { s.run(); }), "Table \"" + text);
        EXPECT_TRUE(s.sent.empty()) << name;
    }

    // Capital letters, digits, _ and $ after a first letter, followed by blanks only, pass.
    s.list.entries = {{"T", true}, {padded("T"), true}};
    // The unpadded and the padded T both send the same presence statement, so the padding does not
    // enter the FROM line.
    s.run();
    // An unpadded entry matches no qFields row, so only its rows are tested.
    EXPECT_EQ(s.sent, (Lines{presence("T"), presence("T"), count("T", "A")}));
    s.list.entries = {{"T_1$", true}};
    // No table T_1$ exists. The name passes the test, the statement is sent, and the error comes
    // from the database, which names the table.
    EXPECT_NE(errorOf([&] { s.run(); }).find("T_1$"), std::string::npos);
    EXPECT_EQ(s.sent, Lines{presence("T_1$")});
}

// Names that only a delimited identifier can write, from the catalogue itself:
// "T" and "T<TAB>" are two tables.
fixture::Script oddNamesScript()
{
    fixture::Script script;
    script.ddl = {
        "CREATE TABLE T (A INTEGER)",
        "CREATE TABLE \"T\t\" (A INTEGER NOT NULL)",
        "CREATE TABLE V (\"C\x01\" INTEGER NOT NULL)",
        "CREATE TABLE EMPTYBAD (\"bad col\" INTEGER NOT NULL)",
        "CREATE TABLE ROWSBAD (\"bad col\" INTEGER NOT NULL)",
        "INSERT INTO T VALUES (1)",
        "INSERT INTO \"T\t\" VALUES (1)",
        "INSERT INTO V VALUES (1)",
        "INSERT INTO ROWSBAD VALUES (1)",
    };
    // The NULL goes into T while its column is still nullable. "T<TAB>" gets none, so a mix-up of
    // the two tables would change the log.
    script.limboDml = {"INSERT INTO T VALUES (NULL)"};
    script.setNotNull = {"ALTER TABLE T ALTER A SET NOT NULL"};
    return script;
}

using OddNames = fixture::SuiteDatabase<oddNamesScript>;

TEST_F(OddNames, ATableWithoutRowsIsNotRefusedForItsColumnNames)
{
    Session s;
    s.scan(path());
    // EMPTYBAD comes first, and its column name would be refused if it were tested. The run must
    // pass over it and still reach T.
    s.list.tickOnly({"EMPTYBAD", "T"});
    s.run();
    EXPECT_EQ(s.sent, (Lines{presence("EMPTYBAD"), presence("T"), count("T", "A")}));
    EXPECT_EQ(s.view.log, Lines{warning("T", "A")});
    EXPECT_EQ(s.view.messages, Lines{kComplete});

    // With rows, the name is refused after the row-presence test, before any count.
    s.list.tickOnly({"ROWSBAD"});
    EXPECT_EQ(errorOf([&] { s.run(); }),
              "Column \"bad col\" of table \"ROWSBAD\" cannot be checked: its name is not a plain identifier");
    EXPECT_EQ(s.sent, Lines{presence("ROWSBAD")});
    EXPECT_FALSE(s.Q.Open());
}

TEST_F(OddNames, ANameEndingInAControlByteIsRefusedAsItIs)
{
    Session s;
    s.scan(path());
    s.list.tickOnly({"T\t"});
    // Exactly one ticked entry proves that "T" and "T<TAB>" were told apart; trimming the control
    // byte would have ticked both.
    ASSERT_EQ(std::count_if(s.list.entries.begin(), s.list.entries.end(),
                            [](const TestList::Entry& e) { return e.ticked; }),
              1);
    EXPECT_EQ(errorOf([&] { s.run(); }),
              "Table \"T\\x09\" cannot be checked: its name ends in control characters");
    // The table name itself is bad, so not even the presence test is sent.
    EXPECT_TRUE(s.sent.empty());

    s.list.tickOnly({"V"});
    EXPECT_EQ(errorOf([&] { s.run(); }),
              "Column \"C\\x01\" of table \"V\" cannot be checked: its name ends in control characters");
    // Here the table name is plain and the column is not, so the presence test goes out before the
    // refusal.
    EXPECT_EQ(s.sent, Lines{presence("V")});
}

// Over the local server the test user may read OPEN1 but not SECRET.
TEST(ServerRun, MissingPermissionEndsTheRunAndTheNextRunWorks)
{
    const fixture::ServerLogin login = fixture::serverLogin();
    const std::string path = fixture::tempPath("server_run");
    fixture::Script script;
    script.ddl = {
        "CREATE TABLE OPEN1 (A INTEGER)",
        "CREATE TABLE SECRET (S INTEGER NOT NULL)",
        "INSERT INTO OPEN1 VALUES (1)",
        "INSERT INTO SECRET VALUES (1)",
        "GRANT SELECT ON OPEN1 TO USER " + login.user,
    };
    script.limboDml = {"INSERT INTO OPEN1 VALUES (NULL)"};
    script.setNotNull = {"ALTER TABLE OPEN1 ALTER A SET NOT NULL"};
    fixture::build(path, script);

    Session s;
    // The prompt answers with the login of the test user, so the scan and the runs have that
    // user's rights and not those of the owner who built the tables.
    s.prompt.answer = ibx::LoginPrompt::Answer{login.user, login.password};
    s.scan(fixture::serverName(path));
    // SECRET is listed although the user may not read it: the scan does not need the right to
    // select from a table.
    ASSERT_EQ(s.list.count(), 2);

    // Each pass runs twice, once for the message and once for the exception type, so four failed
    // runs follow one another in the same session.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_NE(errorOf([&] { s.run(); }).find("no permission for SELECT access to TABLE SECRET"),
                  std::string::npos);
        // SQL code -551 makes the role error.
        EXPECT_THROW(s.run(), ibx::EIBInterBaseRoleError);
        // The log holds the warning once after each failed run. OPEN1 was checked again from the
        // start every time, and its result stays when SECRET then fails.
        EXPECT_EQ(s.view.log, Lines{warning("OPEN1", "A")});
        EXPECT_TRUE(s.view.messages.empty());
        EXPECT_FALSE(s.Q.Open());
    }
    // With SECRET unticked the same session completes, so the failed runs left nothing behind that
    // blocks the next one.
    s.list.tickOnly({"OPEN1"});
    s.run();
    EXPECT_EQ(s.view.log, Lines{warning("OPEN1", "A")});
    EXPECT_EQ(s.view.messages, Lines{kComplete});
}

} // namespace

// The work statement: prepare, execute, fetch, close, and the values it reads.
#include "fixture.h"
#include "suite_database.h"
#include "support.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <ibase.h>

namespace {

using datest::Connection;
using datest::errorOf;

// The tests count on these rows exactly. MANY must hold 1, 2 and 3, since a test that reads to the
// end expects three records and 3 as the last value. In ALL_TYPES the first row has ordinary
// values, the second extremes such as the lowest integers, and the third NULL in each column but
// N.
fixture::Script tables()
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE EMPTY_ONE (C INTEGER)",
        "CREATE TABLE SINGLE (ID INTEGER, NAME CHAR(8))",
        "INSERT INTO SINGLE VALUES (7, 'seven')",
        "CREATE TABLE MANY (ID INTEGER)",
        "INSERT INTO MANY VALUES (1)",
        "INSERT INTO MANY VALUES (2)",
        "INSERT INTO MANY VALUES (3)",
        "CREATE TABLE ALL_TYPES (N INTEGER, C_SMALL SMALLINT, C_INT INTEGER, C_BIG BIGINT, "
        "C_NUM NUMERIC(9,2), C_NUM18 NUMERIC(18,4), C_DEC DECIMAL(4,1), C_FLOAT FLOAT, "
        "C_DOUBLE DOUBLE PRECISION, C_DATE DATE, C_TIME TIME, C_STAMP TIMESTAMP, C_CHAR CHAR(5), "
        "C_VARCHAR VARCHAR(10), C_BLOB BLOB SUB_TYPE TEXT, C_BOOL BOOLEAN, C_ARRAY INTEGER[3])",
        "INSERT INTO ALL_TYPES VALUES (1, -12, 123456, 9000000000000000001, 1234567.89, "
        "-12345678901234.5678, -3.5, 1.5, 2.25, DATE '2024-02-29', TIME '13:45:06.5', "
        "TIMESTAMP '1858-11-17 00:00:00', 'ab', 'hello', 'text', TRUE, NULL)",
        "INSERT INTO ALL_TYPES VALUES (2, -32768, -2147483648, -9223372036854775808, -0.05, 0.0001, "
        "0, -0.25, 1e300, DATE '0001-01-01', TIME '23:59:59.9999', TIMESTAMP '9999-12-31 23:59:59', "
        "'abcde', '', NULL, FALSE, NULL)",
        "INSERT INTO ALL_TYPES (N) VALUES (3)",
    };
    // More columns than the first describe makes room for.
    std::string wide = "CREATE TABLE WIDE (", values = "INSERT INTO WIDE VALUES (";
    // Odd columns are INTEGER and even ones VARCHAR(5), yet the values are written as quoted
    // strings that the server converts: i = 33 gives "C33 INTEGER" and '33'. Only C40, the last
    // column, gets NULL.
    for (int i = 1; i <= 40; ++i) {
        wide += (i > 1 ? ", C" : "C") + std::to_string(i) + (i % 2 ? " INTEGER" : " VARCHAR(5)");
        values += (i > 1 ? ", " : "") + (i == 40 ? std::string("NULL") : "'" + std::to_string(i) + "'");
    }
    s.ddl.push_back(wide + ")");
    s.ddl.push_back(values + ")");
    // The limbo trick: NULLs committed in columns the catalogue declares NOT NULL.
    s.ddl.push_back("CREATE TABLE HOLEY (ID INTEGER NOT NULL, NAME VARCHAR(20), QTY INTEGER)");
    s.ddl.push_back("INSERT INTO HOLEY VALUES (1, 'full', 5)");
    // NAME and QTY are created nullable above because the server would refuse these two rows
    // otherwise; the constraint is added only by the setNotNull statements.
    s.limboDml = {"INSERT INTO HOLEY VALUES (2, NULL, NULL)", "INSERT INTO HOLEY VALUES (3, NULL, NULL)"};
    s.setNotNull = {"ALTER TABLE HOLEY ALTER NAME SET NOT NULL", "ALTER TABLE HOLEY ALTER QTY SET NOT NULL"};
    return s;
}

// GoogleTest makes a new object of this class for each test, so the connection, the statement and
// the list of prepared texts start fresh every time.
class StatementTest : public fixture::SuiteDatabase<tables> {
protected:
    void SetUp() override
    {
        // The default dialect is 1, in which double quotes delimit strings, not names; the marker
        // test in Failures relies on that.
        c = std::make_unique<Connection>(path());
        c->open();
        Q.setDatabase(&c->DB);
        Q.setTransaction(&c->TR);
        Q.setPrepareObserver([this](const std::string& text) { sent.push_back(text); });
    }

    // Every row of the select, each value as text (NULL as "<null>").
    std::vector<std::map<std::string, std::string>> rowsOf(const std::string& sql)
    {
        // A cursor left open by an earlier query would make ExecQuery raise "IBSQL Open", and
        // changing the text does not close it.
        Q.Close();
        Q.setSQL({sql});
        std::vector<std::map<std::string, std::string>> rows;
        // ExecQuery already fetches the first row, so Eof is tested before anything is read and an
        // empty result gives an empty vector.
        for (Q.ExecQuery(); !Q.Eof(); Q.Next()) {
            auto& row = rows.emplace_back();
            // Values are keyed by column name, so two columns of the same name would share one
            // entry and the later value would win.
            for (int i = 0; i < Q.FieldCount(); ++i)
                row[Q.Fields(i).column().name] = Q.Fields(i).isNull() ? "<null>" : Q.Fields(i).asString();
        }
        Q.Close();
        return rows;
    }

    std::unique_ptr<Connection> c;
    // Gets one entry for each text handed to the server to prepare, which lets tests tell a new
    // prepare from a repeated execution.
    std::vector<std::string> sent;
    // After the connection: destroyed first, as the window's components are.
    ibx::TIBSQL Q;
};

// SELECT * fetches every column type, in both dialects.
TEST_F(StatementTest, SelectStarReadsEveryType)
{
    for (int dialect : {1, 3}) {
        SCOPED_TRACE(dialect);
        // The dialect is changed between closing and opening, so that the new attachment is made
        // with it; open() also starts the transaction that the query needs.
        c->DB.Close();
        c->DB.setSQLDialect(dialect);
        c->open();
        const auto rows = rowsOf("SELECT * FROM ALL_TYPES ORDER BY N");
        ASSERT_EQ(rows.size(), 3u);
        // CHAR values keep their padding, so 'ab' in CHAR(5) reads as "ab" and three blanks. A
        // time with a fraction shows four digits, 06.5 as 06.5000. C_BLOB is left out because its
        // value is matched by pattern below.
        const std::map<std::string, std::string> first = {
            {"C_SMALL", "-12"}, {"C_INT", "123456"}, {"C_BIG", "9000000000000000001"},
            {"C_NUM", "1234567.89"}, {"C_NUM18", "-12345678901234.5678"}, {"C_DEC", "-3.5"},
            {"C_FLOAT", "1.5"}, {"C_DOUBLE", "2.25"}, {"C_DATE", "2024-02-29"},
            {"C_TIME", "13:45:06.5000"}, {"C_STAMP", "1858-11-17 00:00:00"}, {"C_CHAR", "ab   "},
            {"C_VARCHAR", "hello"}, {"C_BOOL", "true"}, {"C_ARRAY", "<null>"},
        };
        // The declared scale is kept even for zero, so 0 in DECIMAL(4,1) reads "0.0". The empty
        // VARCHAR must read as "", apart from the "<null>" of the blob.
        const std::map<std::string, std::string> second = {
            {"C_SMALL", "-32768"}, {"C_INT", "-2147483648"}, {"C_BIG", "-9223372036854775808"},
            {"C_NUM", "-0.05"}, {"C_NUM18", "0.0001"}, {"C_DEC", "0.0"}, {"C_FLOAT", "-0.25"},
            {"C_DOUBLE", "1e+300"}, {"C_DATE", "0001-01-01"}, {"C_TIME", "23:59:59.9999"},
            {"C_STAMP", "9999-12-31 23:59:59"}, {"C_CHAR", "abcde"}, {"C_VARCHAR", ""},
            {"C_BLOB", "<null>"}, {"C_BOOL", "false"},
        };
        // The at() call throws for a column that is not in the row, so a missing column fails the
        // test instead of being added as an empty string.
        for (const auto& [column, value] : first)
            EXPECT_EQ(rows[0].at(column), value) << column;
        for (const auto& [column, value] : second)
            EXPECT_EQ(rows[1].at(column), value) << column;
        // A blob column reads as two groups of eight hexadecimal digits, not as its content
        // 'text', so only the form can be compared.
        EXPECT_TRUE(std::regex_match(rows[0].at("C_BLOB"), std::regex("[0-9A-F]{8}:[0-9A-F]{8}")))
            << rows[0].at("C_BLOB");
        for (const auto& [column, value] : rows[2]) {
            if (column != "N") {
                EXPECT_EQ(value, "<null>") << column;
            }
        }
    }
}

TEST_F(StatementTest, SelectStarOverManyColumns)
{
    const auto rows = rowsOf("SELECT * FROM WIDE");
    ASSERT_EQ(rows.size(), 1u);
    // The forty names are all different, so the size of the map equals the number of columns read.
    ASSERT_EQ(rows[0].size(), 40u);
    EXPECT_EQ(rows[0].at("C1"), "1");
    EXPECT_EQ(rows[0].at("C33"), "33");
    EXPECT_EQ(rows[0].at("C39"), "39");
    EXPECT_EQ(rows[0].at("C40"), "<null>");
}

// The reason this layer exists: NULLs in NOT NULL columns read as NULL.
TEST_F(StatementTest, NullsInNotNullColumnsAreSeen)
{
    const auto rows = rowsOf("SELECT * FROM HOLEY ORDER BY ID");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("NAME"), "full");
    EXPECT_EQ(rows[0].at("QTY"), "5");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(rows[i].at("NAME"), "<null>");
        EXPECT_EQ(rows[i].at("QTY"), "<null>");
    }
    Q.setSQL({"SELECT QTY, NAME FROM HOLEY WHERE ID = 2"});
    Q.ExecQuery();
    // Field names are found whatever their case. On a NULL the typed readers return 0 or an empty
    // string, so only isNull tells it from a real zero or empty value.
    EXPECT_TRUE(Q.FieldByName("qty").isNull());
    EXPECT_EQ(Q.FieldByName("QTY").asInteger(), 0);
    EXPECT_EQ(Q.FieldByName("Name").asString(), "");
    EXPECT_EQ(Q.FieldByName("NAME").raw(), "");
    Q.Close();

    // Each string becomes a line with its own line break, so HOLEY and WHERE do not run together.
    // The server itself must also find the two NULL names.
    Q.setSQL({"SELECT COUNT(*) FROM HOLEY", "WHERE NAME IS NULL"});
    Q.ExecQuery();
    EXPECT_EQ(Q.Fields(0).asInteger(), 2);
}

TEST_F(StatementTest, OpenEofCounterAndClose)
{
    // Empty: the first fetch on execute reaches the end.
    Q.setSQL({"SELECT * FROM EMPTY_ONE"});
    Q.ExecQuery();
    // Open and Eof are separate states: a statement at its end is still open and must be closed
    // before it can run again.
    EXPECT_TRUE(Q.Open());
    EXPECT_TRUE(Q.Eof());
    EXPECT_EQ(Q.RecordCount(), 0);
    EXPECT_EQ(errorOf([&] { Q.ExecQuery(); }), "IBSQL Open");
    Q.Close();

    // One row: the values stay readable after the end is reached.
    Q.setSQL({"SELECT * FROM SINGLE"});
    Q.ExecQuery();
    // RecordCount is the number of rows fetched so far, not the size of the result: over the three
    // rows of MANY it is 1 after ExecQuery and 3 at the end.
    EXPECT_EQ(Q.RecordCount(), 1);
    EXPECT_FALSE(Q.Eof());
    Q.Next();
    EXPECT_TRUE(Q.Eof());
    EXPECT_EQ(Q.RecordCount(), 1);
    // Another Next at the end raises no error and changes neither the count nor the values of the
    // last row.
    Q.Next();
    EXPECT_EQ(Q.RecordCount(), 1);
    EXPECT_EQ(Q.Fields(0).asInteger(), 7);
    EXPECT_EQ(Q.FieldByName("name").asString(), "seven   ");
    EXPECT_EQ(errorOf([&] { Q.FieldByName("nope"); }), "Field 'nope' not found");

    // Close: cursor gone, flags cleared, still prepared; run again without a new prepare.
    Q.Close();
    EXPECT_FALSE(Q.Open());
    EXPECT_FALSE(Q.Eof());
    EXPECT_EQ(Q.RecordCount(), 0);
    EXPECT_TRUE(Q.Prepared());
    EXPECT_EQ(errorOf([&] { Q.Next(); }), "IBSQL Closed");
    Q.ExecQuery();
    EXPECT_EQ(Q.RecordCount(), 1);

    // A text change unprepares but leaves the open flag alone.
    Q.clearSQL();
    Q.addSQL("SELECT * FROM MANY");
    EXPECT_FALSE(Q.Prepared());
    EXPECT_TRUE(Q.Open());
    EXPECT_EQ(errorOf([&] { Q.ExecQuery(); }), "IBSQL Open");
    Q.Close();
    // The new text is prepared here and the row with 1 fetched. The three Next calls then read 2,
    // read 3 and meet the end, leaving 3 in the field.
    Q.ExecQuery();
    Q.Next();
    Q.Next();
    Q.Next();
    EXPECT_TRUE(Q.Eof());
    EXPECT_EQ(Q.RecordCount(), 3);
    EXPECT_EQ(Q.Fields(0).asInteger(), 3);

    // Four executions succeeded but only three texts were prepared, because SINGLE ran a second
    // time after Close without a new prepare. The refused calls added nothing.
    EXPECT_EQ(sent, (std::vector<std::string>{"SELECT * FROM EMPTY_ONE\r\n", "SELECT * FROM SINGLE\r\n",
                                              "SELECT * FROM MANY\r\n"}));
}

TEST_F(StatementTest, Failures)
{
    // A prepare the server rejects leaves the statement unprepared and closed.
    Q.setSQL({"SELECT * FROM NO_SUCH_TABLE"});
    // A plain try block is used because the exception itself is examined; FAIL returns from the
    // test if nothing was thrown.
    try {
        Q.ExecQuery();
        FAIL() << "prepared";
    } catch (const ibx::EIBInterBaseError& e) {
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
        EXPECT_EQ(e.sqlCode(), -204);
        // Each error of the vector with its arguments, so that callers decide by code.
        const std::vector<ibx::StatusError> expected = {{isc_dsql_error, {}},
                                                        {isc_sqlerr, {"-204"}},
                                                        {isc_dsql_relation_err, {}},
                                                        {isc_random, {"NO_SUCH_TABLE"}},
                                                        {isc_dsql_line_col_error, {"1", "15"}}};
        // The last entry is the line and column of the unknown name: "SELECT * FROM " takes 14
        // characters, so the table name begins at column 15.
        EXPECT_EQ(e.status(), expected);
        EXPECT_EQ(e.ibErrorCode(), isc_dsql_error);
        // This check must be fatal, since the next line dereferences the pointer; find returns
        // null for a code that the vector lacks.
        ASSERT_NE(e.find(isc_random), nullptr);
        EXPECT_EQ(e.find(isc_random)->arguments, std::vector<std::string>{"NO_SUCH_TABLE"});
        EXPECT_EQ(e.find(isc_bad_proc_BLR), nullptr);
    }
    EXPECT_FALSE(Q.Prepared());
    EXPECT_FALSE(Q.Open());
    // The observer is told of the text even when the server then rejects it.
    EXPECT_EQ(sent.size(), 1u);

    // A fetch error closes the statement.
    Q.setSQL({"SELECT 1 / (ID - ID) FROM MANY"});
    // ID - ID is 0 in every row, so the division fails on the first fetch, which ExecQuery makes
    // itself. The prepare had succeeded, hence the statement stays prepared.
    EXPECT_THROW(Q.ExecQuery(), ibx::EIBInterBaseError);
    EXPECT_FALSE(Q.Open());
    EXPECT_TRUE(Q.Prepared());

    // No parameters: with the check, before the server sees the text; without, from its description.
    Q.setSQL({"SELECT * FROM MANY WHERE ID = :ID"});
    EXPECT_EQ(errorOf([&] { Q.ExecQuery(); }), "Statements with parameters are not supported");
    Q.setRefusesParameterMarkers(false);
    Q.setSQL({"SELECT * FROM MANY WHERE ID = ?"});
    EXPECT_EQ(errorOf([&] { Q.ExecQuery(); }), "Statements with parameters are not supported");
    EXPECT_FALSE(Q.Prepared());
    Q.setRefusesParameterMarkers(true);
    // Markers inside strings and comments are no parameters.
    Q.setSQL({"SELECT 'a:b?' -- c:d?", "/* :e ? */ FROM MANY WHERE \"x:\" = 'x:'"});
    // The first line's comment ends at its line break, so FROM on the second line is still read.
    // In dialect 1 "x:" is a string equal to 'x:', so the condition holds and a row comes back.
    Q.ExecQuery();
    EXPECT_EQ(Q.Fields(0).asString(), "a:b?");
    Q.Close();

    // Not in a transaction.
    c->TR.Commit();
    Q.setSQL({"SELECT * FROM MANY"});
    // The attachment is still open here, so the missing transaction alone is what stops the
    // execution.
    EXPECT_EQ(errorOf([&] { Q.ExecQuery(); }), "Transaction is not active");
}

// The transaction's end closes the statement's cursor.
TEST_F(StatementTest, CommitClosesTheCursor)
{
    Q.setSQL({"SELECT * FROM MANY"});
    Q.ExecQuery();
    // The commit comes while the cursor is on the first of three rows. The prepared statement
    // survives it, but running it again needs a new transaction and starts counting at 1.
    c->TR.Commit();
    EXPECT_FALSE(Q.Open());
    EXPECT_TRUE(Q.Prepared());
    c->TR.StartTransaction();
    Q.ExecQuery();
    EXPECT_EQ(Q.RecordCount(), 1);
}

} // namespace

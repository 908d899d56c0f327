// Connect, login, dialect, transaction start, disconnect and the end of the objects,
// on real databases through the embedded engine.
#include "fixture.h"
#include "suite_database.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>

#include <ibase.h>

namespace {

using datest::Connection;
using datest::countRows;
using datest::errorOf;

// The connection asks 4.0 and later for values with a time zone in their extended form.
const char* const kBind = "set_bind=TIME ZONE TO EXTENDED";

// One row to start with, so the tests that commit a further insert expect a count of 2. It serves
// both as the fixture's template argument and as a plain function for tests that build their own
// file.
fixture::Script oneTable()
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20))", "INSERT INTO T VALUES (1, 'one')"};
    return s;
}

using ConnectionTest = fixture::SuiteDatabase<oneTable>;

TEST_F(ConnectionTest, LoginFillsTheUserNameLineAndKeepsThePasswordApart)
{
    Connection c(path());
    // The answer must be in place before open(), because the prompt is called while connecting.
    // The prompt also records what it was offered, which the checks below read.
    c.prompt.answer = ibx::LoginPrompt::Answer{"SYSDBA", "secret"};
    c.open();
    ASSERT_EQ(c.prompt.calls.size(), 1u);
    EXPECT_EQ(c.prompt.calls[0].databaseName, path());
    EXPECT_EQ(c.prompt.calls[0].userName, "");
    EXPECT_EQ(c.prompt.calls[0].password, "");
    EXPECT_TRUE(c.prompt.calls[0].userNameEditable);
    // Comparing the whole list shows two things: the user name is appended after the lines already
    // there, and no password line has been added.
    EXPECT_EQ(c.DB.Params(), (std::vector<std::string>{"no_garbage_collect=1", kBind, "user_name=SYSDBA"}));
    EXPECT_TRUE(c.TR.Active());

    // The next connect shows the last user name; the line is replaced, not added.
    c.DB.Close();
    // The other spelling makes the replacement visible: the list keeps its three lines, and the
    // last one changes from SYSDBA to sysdba.
    c.prompt.answer = ibx::LoginPrompt::Answer{"sysdba", ""};
    c.DB.Open();
    ASSERT_EQ(c.prompt.calls.size(), 2u);
    EXPECT_EQ(c.prompt.calls[1].userName, "SYSDBA");
    // The earlier password was "secret", yet the second prompt starts blank: only the user name is
    // carried over between connects.
    EXPECT_EQ(c.prompt.calls[1].password, "");
    EXPECT_EQ(c.DB.Params(), (std::vector<std::string>{"no_garbage_collect=1", kBind, "user_name=sysdba"}));
}

TEST_F(ConnectionTest, RefusedConnects)
{
    {
        Connection c("");
        EXPECT_EQ(errorOf([&] { c.DB.Open(); }), "Database name is missing");
        // The missing name is noticed before the login, so the user is never asked for a password
        // that could not be used.
        EXPECT_TRUE(c.prompt.calls.empty());
        EXPECT_FALSE(c.DB.Connected());
    }
    {
        Connection c(path());
        // An answer without a value stands for a cancelled login.
        c.prompt.answer.reset();
        EXPECT_EQ(errorOf([&] { c.DB.Open(); }), "Operation cancelled at user's request");
        EXPECT_EQ(c.prompt.calls.size(), 1u);
        // A cancelled login leaves the parameters as they were, with no user name line.
        EXPECT_EQ(c.DB.Params(), (std::vector<std::string>{"no_garbage_collect=1", kBind}));
        EXPECT_FALSE(c.DB.Connected());
        EXPECT_EQ(errorOf([&] { c.TR.StartTransaction(); }), "Cannot perform operation -- DB is not open");
    }
}

// A client-library failure: its lines joined by CR LF, no trailing ".", the SQL code carried.
TEST_F(ConnectionTest, MissingFileGivesTheLibrarysText)
{
    // Nothing is built at this path, so the login goes through and the failure comes from the
    // engine's attempt to open the file.
    const std::string missing = fixture::tempPath("missing");
    Connection c(missing);
    c.prompt.answer = ibx::LoginPrompt::Answer{"Someone", "pw"};
    try {
        c.DB.Open();
        FAIL() << "connected";
    } catch (const ibx::EIBInterBaseError& e) {
        const std::string text = e.what();
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test.
        EXPECT_EQ(text.rfind("I/O error during \"open\" operation for file \"" + missing + "\"\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("\r\nError while trying to open file\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.');
        // Visits each LF and requires a CR just before it. The search has to resume at i + 1, or
        // it would find the same LF for ever.
        for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
            EXPECT_EQ(text[i - 1], '\r') << text;
        EXPECT_EQ(e.sqlCode(), -902);
        EXPECT_EQ(e.ibErrorCode(), isc_io_error);
        // This must be an ASSERT: with an empty list the test has to stop here, before the next
        // line indexes element 0.
        ASSERT_FALSE(e.status().empty());
        EXPECT_EQ(e.status()[0], (ibx::StatusError{isc_io_error, {"open", missing}}));
    }
    EXPECT_FALSE(c.DB.Connected());
    // The user name stays for the next prompt.
    EXPECT_EQ(c.DB.Params().back(), "user_name=Someone");
}

TEST_F(ConnectionTest, DialectThreeDatabaseIsUsedWithDialectOne)
{
    // The second argument is the dialect the connection asks for. The database keeps its own, 3,
    // so the two getters differ while connected.
    Connection c(path(), 1);
    c.open();
    EXPECT_EQ(c.DB.DBSQLDialect(), 3);
    EXPECT_EQ(c.DB.SQLDialect(), 1);
    // In dialect 1 a double-quoted text is a string literal, and COUNT(*) is 32-bit.
    ibx::TIBSQL q;
    q.setDatabase(&c.DB);
    q.setTransaction(&c.TR);
    q.setSQL({"SELECT \"abc\", COUNT(*) FROM T"});
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).asString(), "abc");
    EXPECT_EQ(q.Fields(1).column().type, SQL_LONG);

    c.DB.Close();
    // The database's dialect is not remembered after closing: the getter goes from 3 back to 1.
    EXPECT_EQ(c.DB.DBSQLDialect(), 1);
}

TEST(Connection, DialectOneDatabaseLowersTheConnectionsDialect)
{
    fixture::Script s;
    s.dialect = 1;
    s.ddl = {"CREATE TABLE T (C INTEGER)"};
    const std::string path = fixture::tempPath("dialect1");
    fixture::build(path, s);
    // The reverse of the test above: 3 is asked for, the database has 1, and both getters end at
    // 1. Taken together, the lower of the two dialects is the one in use.
    Connection c(path, 3);
    c.open();
    EXPECT_EQ(c.DB.DBSQLDialect(), 1);
    EXPECT_EQ(c.DB.SQLDialect(), 1);
}

TEST_F(ConnectionTest, RefusedTransactionStartsAndNameChanges)
{
    Connection c(path());
    c.open();
    // open() has already started the transaction, so a second start is refused and not nested.
    EXPECT_EQ(errorOf([&] { c.TR.StartTransaction(); }), "Transaction is active");
    EXPECT_EQ(errorOf([&] { c.DB.setDatabaseName("other"); }), "Cannot perform operation -- DB is currently open");

    ibx::TIBTransaction lone;
    EXPECT_EQ(errorOf([&] { lone.StartTransaction(); }), "No databases are listed in transaction component");
}

// Closing the connection commits the transaction and closes what is bound to it.
TEST(Connection, DisconnectCommitsAndClosesBoundObjects)
{
    // The insert below gets committed, so the test works on a file built here and leaves the
    // fixture's database unchanged.
    const std::string path = fixture::tempPath("disconnect");
    fixture::build(path, oneTable());
    Connection c(path);
    c.open();
    ibx::TIBSQL q;
    q.setDatabase(&c.DB);
    q.setTransaction(&c.TR);
    q.setSQL({"INSERT INTO T VALUES (2, 'two')"});
    // Nothing commits this insert explicitly. The count of 2 at the end can come only from the
    // commit done by closing.
    q.ExecQuery();
    ibx::TIBQuery query("qAll");
    query.setDatabase(&c.DB);
    query.setTransaction(&c.TR);
    query.setSQL({"SELECT * FROM T"});
    query.Open();
    ibx::TIBSQL select;
    select.setDatabase(&c.DB);
    select.setTransaction(&c.TR);
    select.setSQL({"SELECT * FROM T"});
    // The rows are deliberately left unread, so the statement still has an open cursor when the
    // connection closes.
    select.ExecQuery();

    c.DB.Close();
    EXPECT_FALSE(c.DB.Connected());
    EXPECT_FALSE(c.TR.Active());
    EXPECT_FALSE(query.Active());
    EXPECT_FALSE(select.Open());
    EXPECT_FALSE(select.Prepared());
    EXPECT_FALSE(q.Prepared());
    // The statement is still bound to its database, so the error is about the closed connection
    // and not a missing assignment.
    EXPECT_EQ(errorOf([&] { select.ExecQuery(); }), "Cannot perform operation -- DB is not open");

    c.open();
    EXPECT_EQ(countRows(c, "SELECT COUNT(*) FROM T"), 2);
}

// Destroying the objects commits silently, whatever order they go in.
TEST(Connection, DestructionCommits)
{
    const std::string path = fixture::tempPath("destroy");
    fixture::build(path, oneTable());
    {
        Connection c(path);
        c.open();
        // Declared after the connection, q is destroyed before it, as C++ destroys locals in
        // reverse order. The next block covers the opposite order.
        ibx::TIBSQL q;
        q.setDatabase(&c.DB);
        q.setTransaction(&c.TR);
        // The new table is not used in this block. The insert in the next one works only if the
        // destructors here have committed the CREATE TABLE.
        for (const char* sql : {"CREATE TABLE MADE_HERE (C INTEGER)", "INSERT INTO T VALUES (3, 'three')"}) {
            q.setSQL({sql});
            q.ExecQuery();
        }
    }
    {
        // The connection first: statement and transaction outlive it.
        auto c = std::make_unique<Connection>(path);
        c->open();
        auto q = std::make_unique<ibx::TIBSQL>();
        q->setDatabase(&c->DB);
        q->setTransaction(&c->TR);
        q->setSQL({"INSERT INTO MADE_HERE VALUES (7)"});
        q->ExecQuery();
        // This transaction is never started. It is tied to the connection only as its default
        // database, a link that must be cleared as well.
        auto tr = std::make_unique<ibx::TIBTransaction>();
        tr->setDefaultDatabase(&c->DB);
        // Both objects hold the address of a database that is now destroyed. Its end has to reset
        // their pointers, or the calls below would use freed memory.
        c.reset();
        EXPECT_EQ(q->Database(), nullptr);
        EXPECT_EQ(tr->DefaultDatabase(), nullptr);
        EXPECT_EQ(errorOf([&] { q->ExecQuery(); }), "Database not assigned");
    }
    Connection c(path);
    c.open();
    // One scripted row and one from the first block make 2. The sum of 7 proves that the second
    // block's insert was committed too.
    EXPECT_EQ(countRows(c, "SELECT COUNT(*) FROM T"), 2);
    EXPECT_EQ(countRows(c, "SELECT SUM(C) FROM MADE_HERE"), 7);
}

} // namespace

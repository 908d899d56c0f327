// The builder must really leave NULLs in columns that the catalogue declares NOT NULL.
#include "direct.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

using fixture::direct::Attachment;
using fixture::direct::Transaction;

// Takes a path or a server name. The transaction is declared after the attachment, so it is
// destroyed first and rolls back while the attachment still exists.
std::optional<std::int64_t> queryOn(const std::string& name, const std::string& sql)
{
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), name);
    Transaction tr(db);
    return tr.queryInteger(sql, 3);
}

// A NULL result makes value() throw, which fails the test instead of passing for zero.
std::int64_t count(const std::string& path, const std::string& sql)
{
    return queryOn(path, sql).value();
}

// The catalogue stores unquoted names in upper case, so both arguments must be given that way. The
// flag is 1 for a column declared NOT NULL itself and NULL for one without that declaration.
std::string columnFlag(const std::string& table, const std::string& column)
{
    return "SELECT RDB$NULL_FLAG FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '" + table +
           "' AND RDB$FIELD_NAME = '" + column + "'";
}

TEST(Fixture, DemoHasNullsInNotNullColumns)
{
    const auto path = fixture::tempPath("demo");
    fixture::build(path, fixture::demo());

    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM CUSTOMER WHERE NAME IS NULL"), 2);
    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM CUSTOMER"), 5);
    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM ORDERS WHERE SHIPPED_ON IS NULL"), 3);
    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM SHIPMENT"), 0);
    // Together with the first count this is the point of the fixture: two customers have no name
    // although the column is declared NOT NULL.
    EXPECT_EQ(queryOn(path, columnFlag("CUSTOMER", "NAME")), 1);
    EXPECT_EQ(queryOn(path, columnFlag("ORDERS", "SHIPPED_ON")), 1);
    // A column left nullable shows that the flag is not simply set everywhere.
    EXPECT_EQ(queryOn(path, columnFlag("ORDERS", "PRODUCT_ID")), std::nullopt);
    // Nothing is left in limbo.
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), path);
    EXPECT_TRUE(db.limboTransactions().empty());
}

// The NOT NULL change is made on the domain here, so it reaches the column without any ALTER
// TABLE.
TEST(Fixture, DomainNotNullWithNulls)
{
    fixture::Script s;
    s.ddl = {"CREATE DOMAIN D_CODE VARCHAR(10)", "CREATE TABLE T (ID INTEGER, CODE D_CODE)",
             "INSERT INTO T VALUES (1, 'a')"};
    s.limboDml = {"INSERT INTO T VALUES (2, NULL)"};
    s.setNotNull = {"ALTER DOMAIN D_CODE SET NOT NULL"};
    // Runs after the change and must satisfy it, hence a real value.
    s.after = {"INSERT INTO T VALUES (3, 'c')"};
    const auto path = fixture::tempPath("domain");
    fixture::build(path, s);

    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM T WHERE CODE IS NULL"), 1);
    // One row each from the ddl, limbo and after steps; a lost limbo commit would give 2.
    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM T"), 3);
    EXPECT_EQ(queryOn(path, "SELECT RDB$NULL_FLAG FROM RDB$FIELDS WHERE RDB$FIELD_NAME = 'D_CODE'"), 1);
    // The column's own flag stays NULL because the constraint is stored with the domain.
    EXPECT_EQ(queryOn(path, columnFlag("T", "CODE")), std::nullopt);
}

// Checks that the dialect survives the trip through the script file into the new database. The
// only row comes from the limbo step.
TEST(Fixture, DialectOneDatabase)
{
    fixture::Script s;
    s.dialect = 1;
    s.ddl = {"CREATE TABLE T (C INTEGER)"};
    s.limboDml = {"INSERT INTO T VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE T ALTER C SET NOT NULL"};
    const auto path = fixture::tempPath("dialect1");
    fixture::build(path, s);

    EXPECT_EQ(count(path, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"), 1);
    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM T WHERE C IS NULL"), 1);
}

TEST(Fixture, FailuresAreLoud)
{
    fixture::Script s;
    // Each statement is committed by itself, so the second one meets a table that already exists.
    s.ddl = {"CREATE TABLE T (C INTEGER)", "CREATE TABLE T (C INTEGER)"};
    // The output names the statement that failed.
    try {
        fixture::build(fixture::tempPath("broken"), s);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // The builder prints the failing statement to its error stream, and build puts that output
        // into the exception.
        EXPECT_NE(text.find("CREATE TABLE T (C INTEGER)"), std::string::npos) << text;
    }

    // NULLs the server refuses to hide: the builder must not report success.
    fixture::Script clean;
    // This NULL is committed in the ddl step, not left in limbo, so ignoring limbo rows does not
    // hide it from the ALTER.
    clean.ddl = {"CREATE TABLE T (C INTEGER)", "INSERT INTO T VALUES (NULL)"};
    clean.setNotNull = {"ALTER TABLE T ALTER C SET NOT NULL"};
    EXPECT_THROW(fixture::build(fixture::tempPath("refused"), clean), std::runtime_error);
}

TEST(Fixture, ExistingFileIsReplaced)
{
    const auto path = fixture::tempPath("again");
    fixture::Script first;
    first.ddl = {"CREATE TABLE FIRST_ONE (C INTEGER)"};
    fixture::build(path, first);
    fixture::Script second;
    second.ddl = {"CREATE TABLE SECOND_ONE (C INTEGER)"};
    fixture::build(path, second);
    // The scripts differ, so they have separate masters; the second copy must overwrite the whole
    // file, leaving no trace of the first table.
    EXPECT_EQ(count(path, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'FIRST_ONE'"), 0);
}

// The server opens what the builder made, and the test user can log in.
TEST(Fixture, ServerOpensBuiltDatabase)
{
    // Asked for first, so missing variables end the test before anything is built.
    const auto login = fixture::serverLogin();
    const auto path = fixture::tempPath("served");
    fixture::build(path, fixture::demo());
    // The localhost prefix sends this attachment through the server, unlike the plain paths used
    // by the other tests.
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), fixture::serverName(path), login.user,
                                 login.password);
    Transaction tr(db);
    // RDB$DATABASE holds exactly one row in every database.
    EXPECT_EQ(tr.queryInteger("SELECT COUNT(*) FROM RDB$DATABASE", 3), 1);
}

} // namespace

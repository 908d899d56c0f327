// nullcheck-cli when its server is killed in the middle of a statement: the tables left
// are reported as problems and the program ends normally. The program runs under
// valgrind (see CMakeLists.txt), which sees the client library's own writes to
// handle cells that were freed.
#include "process.h"

#include "fixture.h"
#include "dataaccess/ibx.h"
#include "private_server.h"
#include "suite_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using clitest::Child;

constexpr int kTables = 4;

// Tables of equal size, each taking the server a while to count: once the first is
// done, the others are still to come when the server dies.
fixture::Script bigTables()
{
    fixture::Script s;
    for (int t = 1; t <= kTables; ++t) {
        const std::string name = "T" + std::to_string(t);
        s.ddl.push_back("CREATE TABLE " + name +
                        " (A INTEGER NOT NULL, B INTEGER NOT NULL, C INTEGER NOT NULL, D VARCHAR(20) NOT NULL)");
        s.ddl.push_back("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 200000) DO BEGIN "
                        "INSERT INTO " + name + " VALUES (:I, :I, :I, 'row'); I = I + 1; END END");
        s.ddl.push_back("GRANT SELECT ON " + name + " TO PUBLIC");
    }
    return s;
}

// Waits, through an attachment of its own, until another attachment has a count
// statement under way on the server; closes its attachment before returning.
bool awaitRunningCount(const std::string& database, const fixture::ServerLogin& login)
{
    ibx::TIBDatabase db;
    ibx::TIBTransaction tr;
    db.setLoginPrompt(false);
    db.setParams({"user_name=" + login.user, "password=" + login.password});
    db.setDatabaseName(database);
    db.setDefaultTransaction(&tr);
    db.Open();
    ibx::TIBSQL q;
    q.setDatabase(&db);
    q.setTransaction(&tr);
    q.setSQL({"SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE <> 0 "
              "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'COUNT('"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // Each transaction sees a fresh snapshot of the monitoring tables.
        tr.StartTransaction();
        q.ExecQuery();
        const bool running = q.Fields(0).asInt64() > 0;
        q.Close();
        tr.Commit();
        if (running)
            return true;
    }
    return false;
}

using ServerLossTest = fixture::SuiteDatabase<bigTables>;

TEST_F(ServerLossTest, ServerKilledDuringAStatement)
{
    fixture::PrivateServer server;
    const fixture::ServerLogin login = fixture::serverLogin();
    // One attachment, so that "table 2" means the first one is done; a terminal,
    // so that progress is shown.
    Child cli({"-j1", "-u", login.user, server.name(path())}, {{"ISC_PASSWORD", login.password}}, true);
    ASSERT_TRUE(cli.waitForStderr("table 2 of " + std::to_string(kTables), std::chrono::seconds(120)));
    // The kill lands while a statement runs: its handle is then one the library
    // cannot free.
    ASSERT_TRUE(awaitRunningCount(server.name(path()), login));
    server.kill();
    const clitest::Result r = cli.finish();
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("connection"), std::string::npos) << r.out;
}

} // namespace

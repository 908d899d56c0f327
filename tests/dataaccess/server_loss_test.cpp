// Connections, transactions and statements that outlive their server: a server
// killed while they are open, then the objects destroyed in different orders, a
// new attachment, and the process's end. Run under valgrind by ctest (the
// client library writes to the handle cells it was given; only valgrind sees
// writes made by code that was not built with a sanitizer).
#include "fixture.h"
#include "private_server.h"
#include "suite_database.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using datest::Connection;

constexpr int kPort = 3061;

fixture::Script rows()
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (ID INTEGER NOT NULL)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 5000) DO BEGIN "
        "INSERT INTO T VALUES (:I); I = I + 1; END END",
        "GRANT SELECT ON T TO PUBLIC",
    };
    return s;
}

enum class Part { Statements, Transaction, Database };

struct Order {
    const char* name;
    std::vector<Part> parts;
};

class ServerLossTest : public fixture::SuiteDatabase<rows>, public ::testing::WithParamInterface<Order> {};

TEST_P(ServerLossTest, ObjectsOutliveAKilledServerInAnyOrder)
{
    {
        // The embedded engine made the file; now only the private server opens it.
        fixture::PrivateServer server(kPort);
        const fixture::ServerLogin login = fixture::serverLogin();
        fixture::ScriptedPrompt prompt;
        prompt.answer = ibx::LoginPrompt::Answer{login.user, login.password};
        auto db = std::make_unique<ibx::TIBDatabase>();
        auto tr = std::make_unique<ibx::TIBTransaction>();
        db->setSQLDialect(3);
        db->setPrompt(&prompt);
        db->setDefaultTransaction(tr.get());
        db->setDatabaseName(server.name(path()));
        db->Open();
        tr->StartTransaction();

        auto statement = [&](const std::string& sql) {
            auto q = std::make_unique<ibx::TIBSQL>();
            q->setDatabase(db.get());
            q->setTransaction(tr.get());
            q->setSQL({sql});
            return q;
        };
        auto cursor = statement("SELECT ID FROM T");
        cursor->ExecQuery();
        auto prepared = statement("SELECT COUNT(*) FROM T");
        prepared->Prepare();
        auto query = std::make_unique<ibx::TIBQuery>("q");
        query->setDatabase(db.get());
        query->setTransaction(tr.get());
        query->setSQL({"SELECT ID FROM T WHERE ID < 10"});
        query->Open();

        server.kill();
        EXPECT_THROW(prepared->ExecQuery(), ibx::EIBInterBaseError);

        for (Part part : GetParam().parts) {
            switch (part) {
            case Part::Statements:
                cursor.reset();
                prepared.reset();
                query.reset();
                break;
            case Part::Transaction:
                tr.reset();
                break;
            case Part::Database:
                db.reset();
                break;
            }
        }
    }

    // The library still works: another attachment, through the embedded engine.
    Connection again(path(), 3);
    again.open();
    EXPECT_EQ(datest::countRows(again, "SELECT COUNT(*) FROM T"), 5000);
    // Leaving the scope ends the last objects, and with them the loaded library.
}

INSTANTIATE_TEST_SUITE_P(Orders, ServerLossTest,
                         ::testing::Values(Order{"StatementsFirst", {Part::Statements, Part::Transaction, Part::Database}},
                                           Order{"DatabaseFirst", {Part::Database, Part::Transaction, Part::Statements}},
                                           Order{"TransactionFirst", {Part::Transaction, Part::Database, Part::Statements}},
                                           Order{"StatementsLast", {Part::Database, Part::Statements, Part::Transaction}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

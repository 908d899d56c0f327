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

// An attachment through `name` with its transaction, an open cursor, a prepared
// statement and an open query, each of which can be dropped on its own.
struct OpenObjects {
    OpenObjects(const std::string& name, ibx::LoginPrompt& prompt)
    {
        db->setSQLDialect(3);
        db->setPrompt(&prompt);
        db->setDefaultTransaction(tr.get());
        db->setDatabaseName(name);
        db->Open();
        tr->StartTransaction();
        cursor = statement("SELECT ID FROM T");
        cursor->ExecQuery();
        prepared = statement("SELECT COUNT(*) FROM T");
        prepared->Prepare();
        query->setDatabase(db.get());
        query->setTransaction(tr.get());
        query->setSQL({"SELECT ID FROM T WHERE ID < 10"});
        query->Open();
    }

    std::unique_ptr<ibx::TIBSQL> statement(const std::string& sql)
    {
        auto q = std::make_unique<ibx::TIBSQL>();
        q->setDatabase(db.get());
        q->setTransaction(tr.get());
        q->setSQL({sql});
        return q;
    }

    void drop(Part part)
    {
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

    std::unique_ptr<ibx::TIBDatabase> db = std::make_unique<ibx::TIBDatabase>();
    std::unique_ptr<ibx::TIBTransaction> tr = std::make_unique<ibx::TIBTransaction>();
    std::unique_ptr<ibx::TIBSQL> cursor;
    std::unique_ptr<ibx::TIBSQL> prepared;
    std::unique_ptr<ibx::TIBQuery> query = std::make_unique<ibx::TIBQuery>("q");
};

class ServerLossTest : public fixture::SuiteDatabase<rows>, public ::testing::WithParamInterface<Order> {};

TEST_P(ServerLossTest, ObjectsOutliveAKilledServerInAnyOrder)
{
    {
        // The embedded engine made the file; now only the private server opens it.
        fixture::PrivateServer server;
        const fixture::ServerLogin login = fixture::serverLogin();
        fixture::ScriptedPrompt prompt;
        prompt.answer = ibx::LoginPrompt::Answer{login.user, login.password};
        OpenObjects open(server.name(path()), prompt);

        server.kill();
        EXPECT_THROW(open.prepared->ExecQuery(), ibx::EIBInterBaseError);
        for (Part part : GetParam().parts)
            open.drop(part);
    }

    // The library still works: another attachment, through the embedded engine.
    Connection again(path(), 3);
    again.open();
    EXPECT_EQ(datest::countRows(again, "SELECT COUNT(*) FROM T"), 5000);
    // The process's end follows, with the cells the library may still write to.
}

INSTANTIATE_TEST_SUITE_P(Orders, ServerLossTest,
                         ::testing::Values(Order{"StatementsFirst", {Part::Statements, Part::Transaction, Part::Database}},
                                           Order{"DatabaseFirst", {Part::Database, Part::Transaction, Part::Statements}},
                                           Order{"TransactionFirst", {Part::Transaction, Part::Database, Part::Statements}},
                                           Order{"StatementsLast", {Part::Database, Part::Statements, Part::Transaction}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "connection.h"

namespace nullcheck {

void setupConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR)
{
    // Statements are written for dialect 1 whatever the database's own dialect.
    DB.setSQLDialect(1);
    // A checking session only reads; it should not sweep other users' garbage.
    DB.setParams({"no_garbage_collect=1"});
    DB.setLoginPrompt(true);
    DB.setDefaultTransaction(&TR);

    TR.setDefaultDatabase(&DB);
    // Latest committed versions, never wait on another transaction's locks.
    TR.setParams({"read_committed", "rec_version", "nowait"});
}

void openDatabase(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, const std::string& databaseName)
{
    if (DB.Connected())
        DB.setConnected(false);
    DB.setDatabaseName(databaseName);
    DB.setConnected(true);
    TR.StartTransaction();
}

} // namespace nullcheck

#include "windowcheck/connection.h"

namespace nullcheck {

void wireConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, std::vector<std::string> transactionParams)
{
    // Values with a time zone as UTC with their offset: the zone's name would need
    // the engine's own table of zones.
    DB.setParams({"no_garbage_collect=1", "set_bind=TIME ZONE TO EXTENDED"});
    DB.setLoginPrompt(true);
    DB.setDefaultTransaction(&TR);
    TR.setParams(std::move(transactionParams));
}

void setupConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR)
{
    // Statements are written for dialect 1 whatever the database's own dialect.
    DB.setSQLDialect(1);
    // Latest committed versions, never wait on another transaction's locks.
    wireConnection(DB, TR, {"read_committed", "rec_version", "nowait"});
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

#include "windowlogic/connection.h"

#include "dataaccess/reading.h"

namespace nullcheck::windowlogic {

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

} // namespace nullcheck::windowlogic

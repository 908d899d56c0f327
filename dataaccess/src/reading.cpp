#include "dataaccess/reading.h"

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

} // namespace nullcheck

// The connection and its transaction: fixed settings and the open operation.
#pragma once

#include "ibx.h"

#include <string>

namespace nullcheck {

// Gives DB and TR their fixed settings: dialect 1, "no_garbage_collect=1",
// login prompt on, TR as DB's default transaction and read committed,
// record version, no wait.
void setupConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR);

// Closes any earlier connection, sets the name unchanged, connects through the
// credentials prompt and starts the transaction. A failure ends it at that step.
void openDatabase(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, const std::string& databaseName);

} // namespace nullcheck

// The connection and its transaction: fixed settings and the open operation.
#pragma once

#include "dataaccess/ibx.h"

#include <string>
#include <vector>

namespace nullcheck {

// Makes TR DB's default transaction with `transactionParams`, with what every
// reader of a checked database asks for: no garbage collection (it only reads,
// other users' garbage is theirs to sweep) and the login through the prompt.
void wireConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, std::vector<std::string> transactionParams);

// Gives DB and TR the window's settings: wired as above, dialect 1, read
// committed, record version, no wait.
void setupConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR);

// Closes any earlier connection, sets the name unchanged, connects through the
// credentials prompt and starts the transaction. A failure ends it at that step.
void openDatabase(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, const std::string& databaseName);

} // namespace nullcheck

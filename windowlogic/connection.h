// The connection and its transaction: fixed settings and the open operation.
#pragma once

#include "dataaccess/ibx.h"

#include <string>

namespace nullcheck::windowlogic {

// Gives DB and TR the window's settings: wired as every reader is
// (wireConnection), dialect 1, read committed, record version, no wait.
void setupConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR);

// Closes any earlier connection, sets the name unchanged, connects through the
// credentials prompt and starts the transaction. A failure ends it at that step.
void openDatabase(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, const std::string& databaseName);

} // namespace nullcheck::windowlogic

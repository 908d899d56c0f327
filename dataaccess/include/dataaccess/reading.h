// How every reader of a checked database connects, whatever its transaction.
#pragma once

#include "dataaccess/ibx.h"

#include <string>
#include <vector>

namespace nullcheck {

// Makes TR DB's default transaction with `transactionParams`, with what every
// reader of a checked database asks for: no garbage collection (it only reads,
// other users' garbage is theirs to sweep) and the login through the prompt.
void wireConnection(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, std::vector<std::string> transactionParams);

} // namespace nullcheck

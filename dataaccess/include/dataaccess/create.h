// An empty database made by the loaded client library's own engine, for a
// scratch file of that engine's version.
#pragma once

#include <string>

namespace ibx {

// Creates the file with the engine's defaults and detaches. Throws
// EIBInterBaseError with the engine's reason.
void createDatabase(const std::string& name, const std::string& user, const std::string& password);

} // namespace ibx

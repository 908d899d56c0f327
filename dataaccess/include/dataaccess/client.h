// Which client library the connections load, chosen before the first one.
#pragma once

#include <string>

namespace ibx {

// The file that the first connection loads: a caller's choice made before it,
// by default FIREBIRD's installation's (see clientLibraryIn), else
// libfbclient.so.2 from the system's search path.
void chooseClientLibrary(const std::string& fileName);
std::string chosenClientLibrary();

struct ClientLibraryInfo {
    std::string file;    // as the system's loader found it
    std::string version; // what the library says it is: "LI-V5.0.4.1812 Firebird 5.0"
};

// Loads the chosen library where no connection has yet, and says what it is.
// Throws EIBClientError when the file cannot be loaded.
ClientLibraryInfo loadedClientLibrary();

} // namespace ibx

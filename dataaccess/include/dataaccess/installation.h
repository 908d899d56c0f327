// Where a Firebird installation keeps its client library, and the reverse.
#pragma once

#include <string>

namespace ibx {

// The client library of the installation at `root`: its lib/libfbclient.so*,
// else a flat runtime folder's own libfbclient.so* (libfbclient.so.2 first);
// empty when it has none.
std::string clientLibraryIn(const std::string& root);

// The root of the installation that holds this client library file: the
// folder with firebird.conf, the library's own or its parent when the library
// sits in lib/. Empty for a bare name (the system's search path) or a library
// without an engine's settings beside it.
std::string installationOf(const std::string& libraryFile);

} // namespace ibx

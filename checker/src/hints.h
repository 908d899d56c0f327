// Advice added to an open failure that the user can act on.
#pragma once

#include <exception>
#include <string>

namespace nullcheck::checker {

// The problem text for a failed embedded open of `file`: the error's own text
// and, when the engine could not use its lock directory because this user may
// not, how to get access: join the directory's group, or go through the server.
std::string embeddedOpenProblem(const std::exception& error, const std::string& file);

// For an engine's "unsupported on-disk structure ... found 13.1, support 12.2":
// a line naming the Firebird version that made the file and the one that the
// client library holds, and what to load instead. Empty for any other error.
std::string odsHint(const std::exception& error, const std::string& clientLibrary, const std::string& clientVersion);

} // namespace nullcheck::checker

// Advice added to an open failure that the user can act on.
#pragma once

#include <exception>
#include <string>

namespace nullcheck::cli {

// The problem text for a failed embedded open of `file`: the error's own text
// and, when the engine could not use its lock directory because this user may
// not, how to get access: join the directory's group, or go through the server.
std::string embeddedOpenProblem(const std::exception& error, const std::string& file);

} // namespace nullcheck::cli

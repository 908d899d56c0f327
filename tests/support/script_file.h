// The file through which a Script travels to the builder process.
#pragma once

#include "fixture.h"

#include <string>

namespace fixture {

void writeScript(const std::string& file, const Script& script);
// Throws std::runtime_error when the file is missing or malformed.
Script readScript(const std::string& file);

} // namespace fixture

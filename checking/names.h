// Catalogue names: fixed-width, blank-padded text as the server delivers it.
#pragma once

#include <string>

namespace nullcheck {

// Trailing characters of code 32 or less removed, as catalogue names are padded.
std::string trimRight(const std::string& name);

// Upper-case letter first, then upper-case letters, digits, "_" and "$": a name
// that means the same unquoted (the server folds unquoted names to upper case).
bool isPlainIdentifier(const std::string& name);

} // namespace nullcheck

// Catalogue names: fixed-width, blank-padded text as the server delivers it.
#pragma once

#include <string>

namespace nullcheck {

// Trailing characters of code 32 or less removed: the window's rule for names.
std::string trimRight(const std::string& name);

// Trailing blanks removed and every other byte kept: the catalogue pads its
// names with blanks only, and a name may itself end in a tab or another
// control byte ("T" and "T<TAB>" are two tables).
std::string trimPadding(const std::string& name);

// Upper-case letter first, then upper-case letters, digits, "_" and "$": a name
// that means the same unquoted (the server folds unquoted names to upper case).
bool isPlainIdentifier(const std::string& name);

} // namespace nullcheck

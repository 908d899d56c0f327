// Column defaults as the fix script may use them.
#pragma once

#include <vector>
#include <string>

namespace nullcheck::checker {

struct DeclaredDefault {
    // One literal or context variable ("0", "'new'", "DATE '2020-01-01'",
    // "CURRENT_TIMESTAMP"), without comments or line breaks: text that cannot
    // change a statement around it. Empty when there is none to use.
    std::string value;
    // A default other than NULL is declared, but not in such a form.
    bool unusable = false;
};

// From a default's source text as the catalogue keeps it (RDB$DEFAULT_SOURCE:
// "DEFAULT 0 -- note", comments and line breaks as written); a string literal
// as utf8Literal() gives it with `withoutCharset`, the compiled form's.
DeclaredDefault declaredDefault(const std::string& defaultSource, std::vector<std::string> withoutCharset = {});

} // namespace nullcheck::checker

// The pieces of SQL text as the server's parser sees them: enough to tell a
// word, a literal or a quoted name from a comment, with no I/O and no grammar.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nullcheck::sqltext {

enum class TokenKind {
    Blank,        // white space and control bytes
    Comment,      // -- to the end of its line (line break included), or /* ... */
    Word,         // a letter or "_", then letters, digits, "_" and "$"
    Number,       // 12, 1.5, .5, 1.5e-3, 0x1F
    String,       // '...' ('' inside), X'...', or q'<...>' with any delimiter
    Name,         // "..." ("" inside): a delimited name, or a literal in dialect 1
    Symbol,       // any other single byte
    Unterminated, // a comment, string, name or q-string left open: the rest of the text
};

struct Token {
    TokenKind kind;
    std::string_view text; // a view into the text given
    std::size_t offset;
};

// A letter, digit, "_" or "$": part of an unquoted word.
bool isWordPart(char c);

// Every byte of `sql` in exactly one token, in order.
std::vector<Token> tokens(std::string_view sql);

} // namespace nullcheck::sqltext

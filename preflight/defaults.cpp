#include "preflight/defaults.h"

#include "preflight/sql.h"

#include "dataaccess/text.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

namespace nullcheck::preflight {

namespace {

enum class Kind { Word, Number, String, Symbol };

struct Token {
    Kind kind;
    std::string text;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isWordPart(char c)
{
    return isWordStart(c) || isDigit(c) || c == '$';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// End of the quoted string that starts at `i`, a doubled quote standing for one.
std::optional<std::size_t> stringEnd(const std::string& s, std::size_t i)
{
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != '\'')
            continue;
        if (j + 1 < s.size() && s[j + 1] == '\'')
            ++j;
        else
            return j + 1;
    }
    return std::nullopt;
}

// End of the number that starts at `i`: 0x1F, 12, 1.5, .5, 1.5e-3.
std::size_t numberEnd(const std::string& s, std::size_t i)
{
    const auto digits = [&s](std::size_t j, bool (*part)(char)) {
        while (j < s.size() && part(s[j]))
            ++j;
        return j;
    };
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0)
        return digits(i + 2, isHexDigit);
    std::size_t j = digits(i, isDigit);
    if (j < s.size() && s[j] == '.')
        j = digits(j + 1, isDigit);
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        if (k < s.size() && isDigit(s[k]))
            j = digits(k, isDigit);
    }
    return j;
}

// The text's tokens, comments and white space left out; nullopt for anything
// outside the few kinds a default value is made of.
std::optional<std::vector<Token>> tokens(const std::string& s)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        std::optional<std::size_t> end;
        Kind kind = Kind::Symbol;
        if (static_cast<unsigned char>(c) <= ' ') {
            ++i;
            continue;
        }
        if (s.compare(i, 2, "--") == 0) {
            i = std::min(s.find('\n', i), s.size());
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            const std::size_t close = s.find("*/", i + 2);
            if (close == std::string::npos)
                return std::nullopt;
            i = close + 2;
            continue;
        }
        if (c == '\'') {
            kind = Kind::String;
            end = stringEnd(s, i);
        } else if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
            kind = Kind::Number;
            end = numberEnd(s, i);
        } else if ((c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'') {
            kind = Kind::String; // a binary string: X'41'
            end = stringEnd(s, i + 1);
        } else if (isWordStart(c)) {
            kind = Kind::Word;
            end = i + 1;
            while (*end < s.size() && isWordPart(s[*end]))
                ++*end;
        } else if (c == '-' || c == '(' || c == ')') {
            end = i + 1;
        }
        if (!end)
            return std::nullopt;
        out.push_back({kind, s.substr(i, *end - i)});
        i = *end;
    }
    return out;
}

bool isWord(const Token& t, const char* word)
{
    return t.kind == Kind::Word && ibx::text::equalsIgnoringCase(t.text, word);
}

bool isAnyWord(const Token& t, std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        if (isWord(t, w))
            return true;
    }
    return false;
}

// A literal that stays on its line and reads the same in a comment.
bool isPlainString(const Token& t)
{
    return t.kind == Kind::String && printable(t.text) == t.text;
}

bool isSymbol(const Token& t, char c)
{
    return t.kind == Kind::Symbol && t.text.size() == 1 && t.text[0] == c;
}

// The forms of a default value: a number (signed or not), a string (with a
// character set introducer or not), a typed date or time literal, a Boolean,
// and the context variables, the time ones with their precision.
std::string valueOf(const std::vector<Token>& t, std::vector<std::string>& withoutCharset)
{
    const std::size_t n = t.size();
    if (n == 1 && isPlainString(t[0])) {
        // Bytes written without a character set may not be fit for a script.
        const std::string literal = utf8Literal(t[0].text, withoutCharset);
        return printable(literal) == literal ? literal : std::string();
    }
    if (n == 1 && (t[0].kind == Kind::Number || isAnyWord(t[0], {"TRUE", "FALSE"})))
        return t[0].text;
    if (n == 1 && isAnyWord(t[0], {"USER", "CURRENT_USER", "CURRENT_ROLE", "CURRENT_DATE", "CURRENT_TIME",
                                   "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP", "CURRENT_CONNECTION",
                                   "CURRENT_TRANSACTION"}))
        return t[0].text;
    if (n == 2 && isSymbol(t[0], '-') && t[1].kind == Kind::Number)
        return "-" + t[1].text;
    if (n == 2 && isPlainString(t[1]) &&
        (isAnyWord(t[0], {"DATE", "TIME", "TIMESTAMP"}) || (t[0].kind == Kind::Word && t[0].text[0] == '_')))
        return t[0].text + " " + t[1].text;
    if (n == 4 && isAnyWord(t[0], {"CURRENT_TIME", "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP"}) &&
        isSymbol(t[1], '(') && t[2].kind == Kind::Number && isSymbol(t[3], ')') &&
        t[2].text.find_first_not_of("0123456789") == std::string::npos)
        return t[0].text + "(" + t[2].text + ")";
    return {};
}

} // namespace

DeclaredDefault declaredDefault(const std::string& defaultSource, std::vector<std::string> withoutCharset)
{
    std::optional<std::vector<Token>> t = tokens(defaultSource);
    if (t && !t->empty() && isWord(t->front(), "DEFAULT"))
        t->erase(t->begin());
    if (t && (t->empty() || (t->size() == 1 && isWord(t->front(), "NULL"))))
        return {};
    DeclaredDefault result;
    if (t)
        result.value = valueOf(*t, withoutCharset);
    result.unusable = result.value.empty();
    return result;
}

} // namespace nullcheck::preflight

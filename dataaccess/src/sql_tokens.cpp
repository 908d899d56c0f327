#include "dataaccess/sql_tokens.h"

#include "dataaccess/text.h"

#include <algorithm>
#include <utility>

namespace nullcheck::sqltext {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::size_t skip(std::string_view s, std::size_t i, bool (*part)(char))
{
    while (i < s.size() && part(s[i]))
        ++i;
    return i;
}

// End of the text quoted by `q` that starts at `i`, a doubled quote standing for one.
std::size_t quotedEnd(std::string_view s, std::size_t i, char q)
{
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != q)
            continue;
        if (j + 1 < s.size() && s[j + 1] == q)
            ++j;
        else
            return j + 1;
    }
    return npos;
}

// End of q'<text>' that starts at `i`: the delimiter closes as it opened,
// a bracket by its partner.
std::size_t alternativeQuoteEnd(std::string_view s, std::size_t i)
{
    if (i + 2 >= s.size())
        return npos;
    constexpr std::string_view opens = "([{<";
    constexpr std::string_view closes = ")]}>";
    const auto pair = opens.find(s[i + 2]);
    const char close = pair == npos ? s[i + 2] : closes[pair];
    for (std::size_t j = i + 3; j + 1 < s.size(); ++j) {
        if (s[j] == close && s[j + 1] == '\'')
            return j + 2;
    }
    return npos;
}

// End of the number that starts at `i`: 0x1F, 12, 1.5, .5, 1.5e-3.
std::size_t numberEnd(std::string_view s, std::size_t i)
{
    if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X")
        return skip(s, i + 2, isHexDigit);
    std::size_t j = skip(s, i, isDigit);
    if (j < s.size() && s[j] == '.')
        j = skip(s, j + 1, isDigit);
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        if (k < s.size() && isDigit(s[k]))
            j = skip(s, k, isDigit);
    }
    return j;
}

// X'41' or q'{...}': a quote right after the (lower-case) letter.
bool startsQuote(std::string_view s, std::size_t i, char letter)
{
    return ibx::text::lowerAscii(s[i]) == letter && i + 1 < s.size() && s[i + 1] == '\'';
}

// The kind and end of the token that starts at `i`; npos: it runs to the end, open.
std::pair<TokenKind, std::size_t> next(std::string_view s, std::size_t i)
{
    const char c = s[i];
    if (isBlank(c))
        return {TokenKind::Blank, std::find_if_not(s.begin() + i, s.end(), isBlank) - s.begin()};
    if (s.substr(i, 2) == "--") {
        const std::size_t lineBreak = s.find('\n', i);
        return {TokenKind::Comment, lineBreak == npos ? s.size() : lineBreak + 1};
    }
    if (s.substr(i, 2) == "/*") {
        const std::size_t close = s.find("*/", i + 2);
        return {TokenKind::Comment, close == npos ? npos : close + 2};
    }
    if (startsQuote(s, i, 'q'))
        return {TokenKind::String, alternativeQuoteEnd(s, i)};
    if (startsQuote(s, i, 'x'))
        return {TokenKind::String, quotedEnd(s, i + 1, '\'')};
    if (c == '\'' || c == '"')
        return {c == '"' ? TokenKind::Name : TokenKind::String, quotedEnd(s, i, c)};
    if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1])))
        return {TokenKind::Number, numberEnd(s, i)};
    if (isWordStart(c))
        return {TokenKind::Word, skip(s, i + 1, isWordPart)};
    return {TokenKind::Symbol, i + 1};
}

} // namespace

bool isWordPart(char c)
{
    return isWordStart(c) || isDigit(c) || c == '$';
}

std::vector<Token> tokens(std::string_view sql)
{
    std::vector<Token> out;
    // About one token in four bytes: growing to a statement of 60 KB costs
    // several times the reading.
    out.reserve(sql.size() / 4);
    std::size_t i = 0;
    while (i < sql.size()) {
        auto [kind, end] = next(sql, i);
        if (end == npos) {
            kind = TokenKind::Unterminated;
            end = sql.size();
        }
        out.push_back({kind, sql.substr(i, end - i), i});
        i = end;
    }
    return out;
}

} // namespace nullcheck::sqltext

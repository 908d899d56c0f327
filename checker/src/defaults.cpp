#include "defaults.h"

#include "checker/sql.h"

#include "dataaccess/sql_tokens.h"
#include "dataaccess/text.h"

#include <initializer_list>
#include <optional>
#include <vector>

namespace nullcheck::checker {

namespace {

using sqltext::TokenKind;

// A token that outlives the text it was read from.
struct Token {
    TokenKind kind;
    std::string text;
};

// The kinds a default value is made of.
bool takes(const sqltext::Token& t)
{
    switch (t.kind) {
    case TokenKind::Word:
    case TokenKind::Number:
        return true;
    case TokenKind::String: // a q-string is none of a default's forms
        return ibx::text::lowerAscii(t.text[0]) != 'q';
    case TokenKind::Symbol:
        return t.text == "-" || t.text == "(" || t.text == ")";
    default:
        return false;
    }
}

// The text's tokens, comments and white space left out; nullopt for anything
// outside the few kinds a default value is made of.
std::optional<std::vector<Token>> tokens(const std::string& s)
{
    std::vector<Token> out;
    for (const sqltext::Token& t : sqltext::tokens(s)) {
        if (t.kind == TokenKind::Blank || t.kind == TokenKind::Comment)
            continue;
        if (!takes(t))
            return std::nullopt;
        out.push_back({t.kind, std::string(t.text)});
    }
    return out;
}

bool isWord(const Token& t, const char* word)
{
    return t.kind == TokenKind::Word && ibx::text::equalsIgnoringCase(t.text, word);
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
    return t.kind == TokenKind::String && printable(t.text) == t.text;
}

bool isSymbol(const Token& t, char c)
{
    return t.kind == TokenKind::Symbol && t.text.size() == 1 && t.text[0] == c;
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
    if (n == 1 && (t[0].kind == TokenKind::Number || isAnyWord(t[0], {"TRUE", "FALSE"})))
        return t[0].text;
    if (n == 1 && isAnyWord(t[0], {"USER", "CURRENT_USER", "CURRENT_ROLE", "CURRENT_DATE", "CURRENT_TIME",
                                   "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP", "CURRENT_CONNECTION",
                                   "CURRENT_TRANSACTION"}))
        return t[0].text;
    if (n == 2 && isSymbol(t[0], '-') && t[1].kind == TokenKind::Number)
        return "-" + t[1].text;
    if (n == 2 && isPlainString(t[1]) &&
        (isAnyWord(t[0], {"DATE", "TIME", "TIMESTAMP"}) || (t[0].kind == TokenKind::Word && t[0].text[0] == '_')))
        return t[0].text + " " + t[1].text;
    if (n == 4 && isAnyWord(t[0], {"CURRENT_TIME", "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP"}) &&
        isSymbol(t[1], '(') && t[2].kind == TokenKind::Number && isSymbol(t[3], ')') &&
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

} // namespace nullcheck::checker

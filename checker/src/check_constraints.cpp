/*
 * Turns the CHECK sources in the catalogue into conditions that can be pasted into a SELECT, and
 * builds the aggregate that counts the rows breaking one. loadConditions runs two catalogue
 * statements and hands their rows to condition, which has conditionText cut the source down token
 * by token and then adapts its literals with the help of the compiled form. A source that cannot
 * be used still yields an entry, with its problem filled and its text empty, so violationCount is
 * only for entries without a problem.
 */
#include "check_constraints.h"

#include "attachment.h"
#include "catalogue_sql.h"

#include "dataaccess/names.h"
#include "dataaccess/sql_tokens.h"
#include "dataaccess/text.h"

#include <functional>

namespace nullcheck::checker {

namespace {

using sqltext::Token;
using sqltext::TokenKind;

constexpr const char* kBlanks = " \t\r\n";

bool isSymbol(const Token& t, char c)
{
    return t.kind == TokenKind::Symbol && t.text[0] == c;
}

// Where a CHECK's condition starts: past the word CHECK, with only blanks and
// comments before it; npos where the source does not start so.
std::size_t conditionStart(const std::vector<Token>& t)
{
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind == TokenKind::Word && ibx::text::equalsIgnoringCase(t[i].text, "CHECK"))
            return i + 1;
        const bool blank = t[i].kind == TokenKind::Blank && t[i].text.find_first_not_of(kBlanks) == std::string::npos;
        if (!blank && t[i].kind != TokenKind::Comment)
            break;
    }
    return std::string::npos;
}

// A token as the condition's text has it: a comment as one blank, VALUE as
// the column that a domain's CHECK is evaluated on.
std::string conditionPiece(const Token& t, const std::string& value)
{
    // The blank keeps words apart that only a comment separates, and a line comment left in would
    // swallow whatever the statement puts after the condition.
    if (t.kind == TokenKind::Comment)
        return " ";
    if (t.kind == TokenKind::Word && !value.empty() && ibx::text::equalsIgnoringCase(t.text, "VALUE"))
        return value;
    return std::string(t.text);
}

// The condition from token `start` on; nullopt for a second statement, an
// unbalanced parenthesis or text left open.
std::optional<std::string> conditionBody(const std::vector<Token>& t, std::size_t start, const std::string& value)
{
    std::string out;
    int depth = 0;
    for (std::size_t i = start; i < t.size(); ++i) {
        if (t[i].kind == TokenKind::Unterminated || isSymbol(t[i], ';'))
            return std::nullopt;
        depth += isSymbol(t[i], '(') ? 1 : isSymbol(t[i], ')') ? -1 : 0;
        // A total of zero at the end is not enough: "(A)) OR ((B)" balances, yet its second ")"
        // takes the depth to -1 and would close the parenthesis that violationCount opens.
        if (depth < 0)
            return std::nullopt;
        out += conditionPiece(t[i], value);
    }
    return depth == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Reads fields 2 to 4 (source, missing, compiled), which both CHECK statements return at the same
// positions.
Condition condition(const ibx::TIBSQL& Q, const Sql& sql, const std::string& name, const std::string& column,
                    const std::string& value)
{
    Condition c{name, column, {}, {}, {}};
    // Tested before field 2, which is NULL for a missing source as well as for one that is too
    // long.
    if (Q.Fields(3).asInteger() != 0) {
        c.problem = "its source text is missing: the condition cannot be evaluated";
        return c;
    }
    if (Q.Fields(2).isNull()) {
        c.problem = "its source text is longer than 8191 characters: the condition is not evaluated";
        return c;
    }
    c.source = Q.Fields(2).asString();
    if (const auto text = conditionText(c.source, value))
        c.text = sql.utf8Literals(*text, literalsWithoutCharset(Q.Fields(4).asString()));
    else
        c.problem = "its source text is not one condition that a statement can take: " + printable(c.source);
    return c;
}

} // namespace

std::optional<std::string> conditionText(const std::string& source, const std::string& value)
{
    const std::vector<Token> t = sqltext::tokens(source);
    const std::size_t start = conditionStart(t);
    const auto body = start == std::string::npos ? std::nullopt : conditionBody(t, start, value);
    const std::size_t first = body ? body->find_first_not_of(kBlanks) : std::string::npos;
    // Also npos where nothing but blanks or comments follows the keyword.
    if (first == std::string::npos)
        return std::nullopt;
    return body->substr(first, body->find_last_not_of(kBlanks) + 1 - first);
}

std::map<std::string, std::vector<Condition>> loadConditions(ibx::TIBSQL& Q, const Sql& sql)
{
    std::map<std::string, std::vector<Condition>> byTable;
    const auto add = [&](const std::string& table, Condition c, const std::vector<std::string>& names) {
        // An earlier problem is kept; the names are tested only for a condition that is usable so
        // far.
        if (c.problem.empty())
            c.problem = sql.unevaluable(names);
        if (!c.problem.empty())
            c.text.clear();
        byTable[table].push_back(std::move(c));
    };
    eachRow(Q, tableChecksText(), [&] {
        const std::string table = trimPadding(Q.Fields(0).asString());
        add(table, condition(Q, sql, trimPadding(Q.Fields(1).asString()), {}, {}), {table});
    });
    // A domain used by two columns gives two entries, each with its own column in place of VALUE.
    // They follow the table's own CHECKs.
    eachRow(Q, domainChecksText(), [&] {
        const std::string table = trimPadding(Q.Fields(0).asString());
        const std::string column = trimPadding(Q.Fields(5).asString());
        const std::string value = sql.underOwnName(table).column(column);
        add(table, condition(Q, sql, trimPadding(Q.Fields(1).asString()), column, value), {table, column});
    });
    return byTable;
}

std::string violationCount(const std::string& conditionText)
{
    // For Q > 0 and the values 5, 0 and NULL the count is 1: NOT of unknown stays unknown, so CASE
    // gives NULL, which COUNT skips. The inner parentheses make NOT cover a whole "A OR B".
    return "COUNT(CASE WHEN NOT (" + conditionText + ") THEN 1 END)";
}

} // namespace nullcheck::checker

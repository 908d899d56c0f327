#include "preflight/checks.h"

#include "preflight/attachment.h"

#include "dataaccess/names.h"
#include "dataaccess/sql_tokens.h"
#include "dataaccess/text.h"

#include <functional>

namespace nullcheck::preflight {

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
        if (depth < 0)
            return std::nullopt;
        out += conditionPiece(t[i], value);
    }
    return depth == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// Source texts are blobs; the cast makes them text, too long ones NULL. Then
// the compiled form, for the character sets of its literals.
const char* const kSourceText =
    "CASE WHEN CHAR_LENGTH(%) <= 8191 THEN CAST(% AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) END, % IS NULL, ";
const char* const kCompiledText =
    "CAST(CASE WHEN OCTET_LENGTH(%) <= 32000 THEN % END AS VARCHAR(32000) CHARACTER SET OCTETS)";

std::string filledIn(std::string text, const std::string& blob)
{
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at + blob.size()))
        text.replace(at, 1, blob);
    return text;
}

std::string sourceItems(const std::string& source, const std::string& compiled)
{
    return filledIn(kSourceText, source) + filledIn(kCompiledText, compiled);
}

// User tables only, external and global temporary tables left out: the engine
// would create a missing external file, and a new attachment sees no rows of a
// temporary table. A CHECK makes a before-insert (type 1) and a before-update
// trigger with the same source.
std::string tableChecksText()
{
    return "SELECT rc.RDB$RELATION_NAME, rc.RDB$CONSTRAINT_NAME, " + sourceItems("tr.RDB$TRIGGER_SOURCE", "tr.RDB$TRIGGER_BLR") +
           " FROM RDB$RELATION_CONSTRAINTS rc"
           " JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rc.RDB$RELATION_NAME"
           " JOIN RDB$CHECK_CONSTRAINTS cc ON cc.RDB$CONSTRAINT_NAME = rc.RDB$CONSTRAINT_NAME"
           " JOIN RDB$TRIGGERS tr ON tr.RDB$TRIGGER_NAME = cc.RDB$TRIGGER_NAME"
           " WHERE rc.RDB$CONSTRAINT_TYPE = 'CHECK' AND tr.RDB$TRIGGER_TYPE = 1"
           " AND COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL"
           " AND r.RDB$EXTERNAL_FILE IS NULL AND COALESCE(r.RDB$RELATION_TYPE, 0) NOT IN (4, 5)"
           " ORDER BY rc.RDB$RELATION_NAME, rc.RDB$CONSTRAINT_NAME";
}

std::string domainChecksText()
{
    return "SELECT rf.RDB$RELATION_NAME, f.RDB$FIELD_NAME, " + sourceItems("f.RDB$VALIDATION_SOURCE", "f.RDB$VALIDATION_BLR") +
           ", rf.RDB$FIELD_NAME"
           " FROM RDB$RELATIONS r"
           " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = r.RDB$RELATION_NAME"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE f.RDB$VALIDATION_BLR IS NOT NULL AND f.RDB$COMPUTED_BLR IS NULL"
           " AND COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL"
           " AND r.RDB$EXTERNAL_FILE IS NULL AND COALESCE(r.RDB$RELATION_TYPE, 0) NOT IN (4, 5)"
           " ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION";
}

Condition condition(const ibx::TIBSQL& Q, const Sql& sql, const std::string& name, const std::string& column,
                    const std::string& value)
{
    Condition c{name, column, {}, {}, {}};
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
    if (first == std::string::npos)
        return std::nullopt;
    return body->substr(first, body->find_last_not_of(kBlanks) + 1 - first);
}

std::map<std::string, std::vector<Condition>> loadConditions(ibx::TIBSQL& Q, const Sql& sql)
{
    std::map<std::string, std::vector<Condition>> byTable;
    const auto add = [&](const std::string& table, Condition c, const std::vector<std::string>& names) {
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
    return "COUNT(CASE WHEN NOT (" + conditionText + ") THEN 1 END)";
}

} // namespace nullcheck::preflight

#include "preflight/checks.h"

#include "preflight/attachment.h"

#include "dataaccess/names.h"

#include <functional>

namespace nullcheck::preflight {

namespace {

bool sameWord(const std::string& word, const char* upper)
{
    std::string folded = word;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return folded == upper;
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
    std::string out;
    bool keyword = false;
    int depth = 0;
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        std::size_t end = i + 1;
        std::string piece;
        if (c == '-' && i + 1 < source.size() && source[i + 1] == '-') {
            end = source.find('\n', i);
            end = end == std::string::npos ? source.size() : end + 1;
            piece = " ";
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            end = source.find("*/", i + 2);
            if (end == std::string::npos)
                return std::nullopt;
            end += 2;
            piece = " ";
        } else if ((c == 'q' || c == 'Q') && i + 1 < source.size() && source[i + 1] == '\'' &&
                   (i == 0 || !isWordPart(source[i - 1]))) {
            end = alternativeQuoteEnd(source, i);
        } else if (c == '\'' || c == '"') {
            end = quotedEnd(source, i, c);
        } else if (isWordPart(c)) {
            while (end < source.size() && isWordPart(source[end]))
                ++end;
            const std::string word = source.substr(i, end - i);
            if (!keyword) {
                if (!sameWord(word, "CHECK"))
                    return std::nullopt;
                keyword = true;
                i = end;
                continue;
            }
            piece = !value.empty() && sameWord(word, "VALUE") ? value : word;
        } else if (c == ';') {
            return std::nullopt;
        } else if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            if (depth < 0)
                return std::nullopt;
        }
        if (end == std::string::npos)
            return std::nullopt;
        if (piece.empty())
            piece = source.substr(i, end - i);
        const bool blank = piece.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!keyword && !blank)
            return std::nullopt;
        if (keyword)
            out += piece;
        i = end;
    }
    const auto first = out.find_first_not_of(" \t\r\n");
    if (!keyword || depth != 0 || first == std::string::npos)
        return std::nullopt;
    return out.substr(first, out.find_last_not_of(" \t\r\n") + 1 - first);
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

#include "preflight/checks.h"

#include "preflight/attachment.h"
#include "preflight/catalogue_sql.h"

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

#include "keys.h"

#include "table_scan.h"
#include "values.h"

#include "dataaccess/text.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace nullcheck::checker {

namespace {

// The key's parts as the statement names them: columns qualified by the table's
// own name; an expression as stored (unqualified, or qualified by that name),
// its literals as they were meant, closed on a line of its own since it may end
// in a comment.
std::vector<std::string> keyItems(const Sql& sql, const UniqueKey& key)
{
    if (key.columns.empty())
        return {"(" + key.expressionText + "\n)"};
    std::vector<std::string> items;
    for (const auto& c : key.columns)
        items.push_back(sql.column(c));
    return items;
}

std::string joined(const std::vector<std::string>& items, const std::string& between, const std::string& after = {})
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? between : "") + items[i] + after;
    return out;
}

// A key whose parts are all NULL is never a duplicate; one with some NULL parts is.
std::string notAllNull(const std::vector<std::string>& items)
{
    return "(" + joined(items, " OR ", " IS NOT NULL") + ")";
}

std::string trimmedFront(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// The stored condition without its leading WHERE.
std::string conditionClause(const std::string& condition)
{
    const std::string text = trimmedFront(condition);
    const bool where = text.size() > 5 && ibx::text::equalsIgnoringCase(text.substr(0, 5), "WHERE") &&
                       !std::isalnum(static_cast<unsigned char>(text[5])) && text[5] != '_' && text[5] != '$';
    return where ? trimmedFront(text.substr(5)) : text;
}

// The rows a key holds: a partial index only those its condition is true for
// (its columns unqualified, as the one table's), closed on a line of its own
// since it may end in a comment.
std::string keyRows(const std::vector<std::string>& items, const UniqueKey& key)
{
    const std::string rows = notAllNull(items);
    return key.condition.empty() ? rows : rows + " AND (" + conditionClause(key.condition) + "\n)";
}

// The key values held by more than one row, from a natural read and a sort.
std::string duplicatedValues(const Sql& sql, const UniqueKey& key, const std::string& select)
{
    const std::vector<std::string> items = keyItems(sql, key);
    return select + " FROM " + sql.from(key.table) + " WHERE " + keyRows(items, key) + " GROUP BY " +
           joined(items, ", ") + " HAVING COUNT(*) > 1 PLAN SORT (" + sql.qualifier() + " NATURAL)";
}

std::string keyDescription(const UniqueKey& key)
{
    std::string what = key.primary ? "primary key" : key.constraint.empty() ? "unique index" : "unique constraint";
    if (key.inactive)
        what = "inactive " + what;
    if (!key.constraint.empty() && key.constraint != key.index)
        what += " (index " + displayName(key.index) + ")";
    const std::string rows =
        key.condition.empty() ? std::string() : ", among the rows " + printable("WHERE " + conditionClause(key.condition));
    if (key.columns.empty())
        return what + " on the expression " + printable(key.expression) + rows;
    std::string columns;
    for (std::size_t i = 0; i < key.columns.size(); ++i)
        columns += (i ? ", " : "") + displayName(key.columns[i]);
    return what + " on " + columns + rows;
}

// Every row that shares its key value with another, for a DBA to look at. The
// counts meet the rows by RDB$DB_KEY, so that no name of the table's own can
// clash with the few that the counts are given.
std::string listing(const Sql& sql, const UniqueKey& key)
{
    const std::vector<std::string> items = keyItems(sql, key);
    std::string order;
    if (key.columns.empty()) {
        order = "d.KEY_VALUE";
    } else {
        for (std::size_t i = 0; i < key.columns.size(); ++i)
            order += (i ? ", r." : "r.") + sql.ident(key.columns[i]);
    }
    // The inner read names the table as the key's expression may.
    const std::string value = key.columns.empty() ? ", " + items[0] + " AS KEY_VALUE" : "";
    return "SELECT r.* FROM " + sql.ident(key.table) + " r JOIN (SELECT " + sql.qualifier() +
           ".RDB$DB_KEY AS ROW_KEY, COUNT(*) OVER (PARTITION BY " + joined(items, ", ") + ") AS DUPLICATES" + value +
           " FROM " + sql.from(key.table) + " WHERE " + keyRows(items, key) +
           ") d ON d.ROW_KEY = r.RDB$DB_KEY WHERE d.DUPLICATES > 1 ORDER BY " + order + ";";
}

} // namespace

bool readsNaturally(const std::string& plan)
{
    return plan.find("INDEX (") == std::string::npos && plan.find(" ORDER ") == std::string::npos;
}

namespace {

void executeNaturally(ibx::TIBSQL& Q, const std::string& text)
{
    Q.Close();
    setText(Q, text);
    const std::string plan = Q.Plan();
    if (!readsNaturally(plan))
        throw std::runtime_error("the engine would read it through an index (" + plan + ")");
    Q.ExecQuery();
}

// Every row of the open statement as a key value, one part per field; closes it.
std::vector<Key> fetchValues(ibx::TIBSQL& Q)
{
    std::vector<Key> values;
    while (!Q.Eof()) {
        Key value;
        for (int i = 0; i < Q.FieldCount(); ++i)
            value.push_back(keyValue(Q.Fields(i), false));
        values.push_back(std::move(value));
        Q.Next();
    }
    Q.Close();
    return values;
}

} // namespace

std::vector<std::int64_t> countsNaturally(Attachment& attachment, const std::string& text)
{
    ibx::TIBSQL& Q = attachment.statement();
    const Attachment::Busy busy(attachment);
    executeNaturally(Q, text);
    std::vector<std::int64_t> counts;
    for (int i = 0; i < Q.FieldCount(); ++i)
        counts.push_back(Q.Fields(i).asInt64());
    Q.Close();
    return counts;
}

NaturalCount countNaturally(Attachment& attachment, const std::string& text)
{
    const std::vector<std::int64_t> counts = countsNaturally(attachment, text);
    return {counts.at(0), counts.at(1)};
}

std::vector<Key> valuesNaturally(Attachment& attachment, const std::string& text)
{
    ibx::TIBSQL& Q = attachment.statement();
    const Attachment::Busy busy(attachment);
    executeNaturally(Q, text);
    return fetchValues(Q);
}

namespace {

// The finding of an expression key that cannot be computed for some row: the
// index cannot be built, and its duplicates cannot be counted.
Finding unbuildable(Attachment& attachment, const Sql& sql, const UniqueKey& key, const std::exception& error)
{
    Finding f;
    f.check = Check::Keys;
    f.table = key.table;
    f.name = key.name();
    f.restore = key.inactive ? RestoreEffect::Keeps : RestoreEffect::Fails;
    const std::string what = "the " + keyDescription(key) + " cannot be built";
    const std::string function = refusedFunction(error);
    if (function.empty()) {
        f.count = rowsRaising(attachment, sql, key.table, keyItems(sql, key).front());
        f.detail = what + ": its expression raises an error for " + plural(f.count, "row", "rows") + " (" +
                   oneLine(error.what()) + ")";
    } else {
        f.count = countNaturally(attachment, "SELECT COUNT(*), 0 FROM " + sql.from(key.table)).values;
        f.detail = what + ": its expression " + callsRefused(function);
    }
    return f;
}

// Whether the restore goes on past a PRIMARY KEY or UNIQUE index that it
// cannot build, as 5.0.2 and later do, instead of stopping there: that of the
// major version `restoredBy` (an upgrade's target, the runtimes' 4.0.7 and
// 5.0.4), else the engine's own.
bool goesOnPastConstraints(Attachment& attachment, const std::string& restoredBy)
{
    if (!restoredBy.empty())
        return restoredBy != "4.0";
    int major = 0, minor = 0, release = 0;
    const std::string version = attachment.database().ServerVersion(); // "LI-V5.0.4.1812 Firebird 5.0"
    if (std::sscanf(version.c_str(), "%*2c-V%d.%d.%d", &major, &minor, &release) != 3)
        return false;
    return major > 5 || (major == 5 && (minor > 0 || release >= 2));
}

} // namespace

std::string unbuiltIndexEffect(Attachment& attachment, const std::string& index, bool uniqueConstraint,
                               const std::string& restoredBy)
{
    if (uniqueConstraint && !goesOnPastConstraints(attachment, restoredBy))
        return "; the restore stops at its index and leaves the database shut down";
    return "; the restore leaves " + index + " inactive and the database offline";
}

std::string keyName(std::size_t i)
{
    return "K" + std::to_string(i);
}

std::string countedValue(const UniqueKey& key, const std::vector<std::string>& parts)
{
    if (key.values == KeyValues::TwoPacked)
        return "(" + parts.at(0) + " * 4294967296 + (" + parts.at(1) + " + 2147483648))";
    return parts.at(0);
}

bool countedInScan(const UniqueKey& key)
{
    return key.values != KeyValues::Grouped && key.condition.empty() && key.problem.empty();
}

bool ranged(const UniqueKey& key)
{
    return key.values == KeyValues::OneInteger;
}

std::vector<std::string> valueCountItems(const Sql& sql, const UniqueKey& key, bool range)
{
    const std::vector<std::string> parts = keyItems(sql.underOwnName(key.table), key);
    const std::string value = countedValue(key, parts);
    const std::string someSet = parts.size() == 1 ? parts[0] : "COALESCE(" + joined(parts, ", ") + ")";
    std::vector<std::string> items = {"COUNT(" + someSet + ")", "COUNT(" + value + ")", "COUNT(DISTINCT " + value + ")"};
    if (range && ranged(key))
        items.insert(items.end(), {"MIN(" + value + ")", "MAX(" + value + ")"});
    return items;
}

std::vector<std::string> rangeItems(const std::string& column)
{
    return {"MIN(" + column + ")", "MAX(" + column + ")"};
}

ValueCounts valueCounts(const std::vector<std::int64_t>& items)
{
    ValueCounts counts{items.at(0), items.at(1), items.at(2), std::nullopt};
    if (items.size() == 5)
        counts.range = ValueRange(items[3], items[4]);
    return counts;
}

ValueCounts countValues(Attachment& attachment, const Sql& aliased, const UniqueKey& key, bool range)
{
    const Sql sql = aliased.underOwnName(key.table);
    const std::string rows = sql.from(key.table) + " WHERE " + keyRows(keyItems(sql, key), key);
    return valueCounts(countsNaturally(attachment, "SELECT " + joined(valueCountItems(sql, key, range), ", ") +
                                                       " FROM " + rows + " PLAN (" + sql.qualifier() + " NATURAL)"));
}

std::optional<Finding> findDuplicates(Attachment& attachment, const Sql& aliased, const UniqueKey& key,
                                      long long rowsLimit, const std::string& restoredBy,
                                      const std::optional<ValueCounts>& counted)
{
    // Under the table's own name, which an expression may use.
    const Sql sql = aliased.underOwnName(key.table);
    if (key.values != KeyValues::Grouped && (counted ? *counted : countValues(attachment, sql, key)).allDistinct())
        return std::nullopt;
    NaturalCount count;
    try {
        count = countNaturally(attachment, "SELECT COUNT(*), SUM(d.N - 1) FROM (" +
                                               duplicatedValues(sql, key, "SELECT COUNT(*) AS N") + ") d");
    } catch (const std::exception& e) {
        attachment.statement().Close();
        if (!key.columns.empty() || !isEvaluationError(e))
            throw;
        return unbuildable(attachment, sql, key, e);
    }
    return duplicatesFound(attachment, aliased, key, count, rowsLimit, restoredBy);
}

std::optional<Finding> duplicatesFound(Attachment& attachment, const Sql& aliased, const UniqueKey& key,
                                       NaturalCount count, long long rowsLimit, const std::string& restoredBy)
{
    const auto [values, rows] = count;
    if (values == 0)
        return std::nullopt;

    const Sql sql = aliased.underOwnName(key.table);
    Finding f;
    f.check = Check::Keys;
    f.table = key.table;
    f.name = key.name();
    f.count = rows;
    // A restore carries an inactive index over as it is, and does not build it.
    f.restore = key.inactive ? RestoreEffect::Keeps : RestoreEffect::Fails;
    f.detail = plural(rows, "row", "rows") + " beyond one per key value (" + plural(values, "value", "values") +
               " held more than once) under the " + keyDescription(key);
    f.detail += key.inactive ? "; the index cannot be made active while they are there"
                             : unbuiltIndexEffect(attachment, "the index", !key.constraint.empty(), restoredBy);
    if (rowsLimit <= 0)
        return f;
    f.keyColumns = key.columns.empty() ? std::vector<std::string>{key.expression} : key.columns;
    const std::vector<std::string> items = keyItems(sql, key);
    f.keys = valuesNaturally(attachment, duplicatedValues(sql, key, "SELECT FIRST " + std::to_string(rowsLimit) + " " +
                                                                        joined(items, ", ")));
    f.select = sql.printed(listing(sql, key));
    return f;
}

} // namespace nullcheck::checker

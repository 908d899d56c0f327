/*
 * Gathers what a table scan evaluates besides NULL counts: conditions and columns to read back.
 * loadRowCatalogue fills the maps, addRowTables extends the table list with tables known only from
 * them, and rowChecks picks out one table's share. The catalogue must therefore be loaded before
 * the other two are called.
 */
#include "preflight/rows.h"

#include "preflight/attachment.h"
#include "preflight/values.h"

#include "dataaccess/names.h"

#include <algorithm>
#include <set>

namespace nullcheck::preflight {

namespace {

// Ordering by segment position makes keyColumns follow the column order of the key.
const char* const kPrimaryKeysText =
    "SELECT rc.RDB$RELATION_NAME, s.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS rc"
    " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
    " WHERE rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' ORDER BY rc.RDB$RELATION_NAME, s.RDB$FIELD_POSITION";

} // namespace

RowCatalogue loadRowCatalogue(ibx::TIBSQL& Q, const Sql& sql, bool checks, bool values)
{
    // A part not asked for stays an empty map, which the functions below treat as nothing to
    // evaluate.
    RowCatalogue rows;
    if (checks)
        rows.conditions = loadConditions(Q, sql);
    if (values)
        rows.values = loadValueColumns(Q, sql);
    return rows;
}

void addRowTables(std::vector<Table>& tables, const RowCatalogue& rows, ibx::TIBSQL& Q, const Sql& sql)
{
    std::set<std::string> known;
    for (const auto& t : tables)
        known.insert(t.name);
    // Keyed by name, so a table found in both maps is added once.
    std::map<std::string, Table> added;
    for (const auto& [name, conditions] : rows.conditions) {
        if (!known.count(name) && !conditions.empty())
            added[name].name = name;
    }
    for (const auto& [name, columns] : rows.values) {
        if (!known.count(name) && !columns.empty())
            added[name].name = name;
    }
    if (added.empty())
        return;
    execute(Q, kPrimaryKeysText);
    while (!Q.Eof()) {
        // Trimmed because padded names would not match the map's keys; rows of tables not being
        // added are skipped.
        const auto found = added.find(trimPadding(Q.Fields(0).asString()));
        if (found != added.end())
            found->second.keyColumns.push_back(trimPadding(Q.Fields(1).asString()));
        Q.Next();
    }
    Q.Close();
    for (auto& [name, table] : added) {
        if (!sql.usable(name))
            table.problem = "not checkable on a dialect-1 database: the name is not a plain identifier";
        // One unusable column drops the whole key, since the remaining columns alone need not
        // identify a row. With ID usable and a second column not, keyColumns ends up empty.
        if (!std::all_of(table.keyColumns.begin(), table.keyColumns.end(),
                         [&sql](const std::string& c) { return sql.usable(c); }))
            table.keyColumns.clear();
        tables.push_back(std::move(table));
    }
    // The new tables were appended at the end, so the name order has to be restored.
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
}

RowChecks rowChecks(const RowCatalogue& rows, const Table& table, bool nulls)
{
    RowChecks checks;
    checks.nulls = nulls;
    if (const auto found = rows.conditions.find(table.name); found != rows.conditions.end())
        checks.conditions = found->second;
    if (const auto found = rows.values.find(table.name); found != rows.values.end())
        checks.valueColumns = found->second;
    return checks;
}

} // namespace nullcheck::preflight

#include "parents.h"

#include <algorithm>
#include <utility>

namespace nullcheck::checker {

bool sharesSort(const UniqueKey& key, const ForeignKey& fk)
{
    return !key.columns.empty() && key.condition.empty() && key.problem.empty() && fk.problem.empty() &&
           fk.typedAsParent && fk.parentIndex == key.index;
}

void ChildRanges::candidate(const ForeignKey& fk)
{
    std::lock_guard lock(mutex_);
    if (entries_.try_emplace(&fk).second)
        byTable_[fk.table].push_back(&fk);
}

std::vector<const ForeignKey*> ChildRanges::expect(const std::string& table)
{
    std::lock_guard lock(mutex_);
    const auto found = byTable_.find(table);
    if (found == byTable_.end())
        return {};
    for (const ForeignKey* fk : found->second)
        entries_[fk].state = State::Expected;
    return std::exchange(found->second, {});
}

void ChildRanges::take(const ForeignKey& fk, const std::optional<ValueRange>& range)
{
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[&fk];
    entry.state = State::Taken;
    entry.range = range;
}

bool ChildRanges::pending(const std::vector<const ForeignKey*>& fks) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(fks.begin(), fks.end(), [this](const ForeignKey* fk) {
        const auto found = entries_.find(fk);
        return found != entries_.end() && found->second.state == State::Expected;
    });
}

std::optional<ValueRange> ChildRanges::taken(const ForeignKey& fk) const
{
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(&fk);
    return found == entries_.end() ? std::nullopt : found->second.range;
}

namespace {

// The parent's rows under its key (some part not NULL), S NULL: a key with
// NULL parts repeats, and names no parent for a child (whose parts are all set).
std::string parentRows(const Sql& sql, const UniqueKey& key)
{
    std::string select = "SELECT ";
    std::string where;
    for (std::size_t i = 0; i < key.columns.size(); ++i) {
        select += "p." + sql.ident(key.columns[i]) + " AS " + keyName(i) + ", ";
        where += (i ? " OR p." : "p.") + sql.ident(key.columns[i]) + " IS NOT NULL";
    }
    return select + "CAST(NULL AS INTEGER) AS S FROM " + sql.ident(key.table) + " p WHERE (" + where + ")";
}

// A child's columns in the order of the key's, as read from "t".
std::vector<std::string> childParts(const Sql& sql, const UniqueKey& key, const ForeignKey& fk)
{
    std::vector<std::string> parts;
    for (const auto& column : key.columns) {
        const auto at = std::find(fk.parentColumns.begin(), fk.parentColumns.end(), column);
        parts.push_back("t." + sql.ident(fk.columns[at - fk.parentColumns.begin()]));
    }
    return parts;
}

// A child's complete foreign-key values, S 1, in the order of the key's columns.
std::string childRows(const Sql& sql, const UniqueKey& key, const ForeignKey& fk)
{
    std::string select = "SELECT ";
    std::string where;
    for (const std::string& column : childParts(sql, key, fk)) {
        select += column + ", ";
        where += (where.empty() ? "" : " AND ") + column + " IS NOT NULL";
    }
    return select + "1 FROM " + sql.ident(fk.table) + " t WHERE " + where;
}

std::string allRows(const Sql& sql, const UniqueKey& key, const std::vector<const ForeignKey*>& children)
{
    std::string rows = parentRows(sql, key);
    for (const ForeignKey* fk : children)
        rows += " UNION ALL " + childRows(sql, key, *fk);
    return rows;
}

// Per key value: P parent rows, N rows in all. P > 1 repeats the key; P = 0
// is a value that children name and no parent holds.
std::string countText(const UniqueKey& key, const std::string& rows)
{
    std::string group;
    for (std::size_t i = 0; i < key.columns.size(); ++i)
        group += (i ? ", k." : "k.") + keyName(i);
    return "SELECT SUM(IIF(g.P > 1, 1, 0)), SUM(IIF(g.P > 1, g.P - 1, 0)), SUM(IIF(g.P = 0, 1, 0)),"
           " SUM(IIF(g.P = 0, g.N, 0)) FROM (SELECT COUNT(*) - COUNT(k.S) AS P, COUNT(*) AS N FROM (" +
           rows + ") k GROUP BY " + group + ") g";
}

// The children's foreign keys by their table, in the order first met.
std::vector<std::vector<const ForeignKey*>> byTable(const std::vector<const ForeignKey*>& children)
{
    std::vector<std::vector<const ForeignKey*>> tables;
    for (const ForeignKey* fk : children) {
        const auto same = std::find_if(tables.begin(), tables.end(),
                                       [fk](const auto& t) { return t.front()->table == fk->table; });
        if (same == tables.end())
            tables.push_back({fk});
        else
            same->push_back(fk);
    }
    return tables;
}

// The key's values as countedValue gives them, in columns V0, V1, ...: the
// parent's in each; each child table's read once, its foreign keys' values
// side by side, NULL where it has fewer. A table with two foreign keys to the
// parent is read once, not twice.
std::string countedRows(const Sql& sql, const UniqueKey& key, const std::vector<std::vector<const ForeignKey*>>& tables,
                        std::size_t columns)
{
    std::vector<std::string> parts;
    for (const auto& column : key.columns)
        parts.push_back("p." + sql.ident(column));
    const std::string parent = countedValue(key, parts);
    std::string rows = "SELECT ";
    for (std::size_t i = 0; i < columns; ++i)
        rows += (i ? ", " : "") + parent + " AS V" + std::to_string(i);
    rows += " FROM " + sql.ident(key.table) + " p";
    for (const auto& fks : tables) {
        rows += " UNION ALL SELECT ";
        for (std::size_t i = 0; i < columns; ++i)
            rows += (i ? ", " : "") + (i < fks.size() ? countedValue(key, childParts(sql, key, *fks[i])) : "NULL");
        rows += " FROM " + sql.ident(fks.front()->table) + " t";
    }
    return rows;
}

// The ranges of `fks`, all of one table, read once, side by side.
std::vector<ValueRange> readRanges(Attachment& attachment, const Sql& sql, const UniqueKey& key,
                                   const std::vector<const ForeignKey*>& fks)
{
    std::string items;
    for (const ForeignKey* fk : fks) {
        for (const std::string& item : rangeItems(childParts(sql, key, *fk).at(0)))
            items += (items.empty() ? "" : ", ") + item;
    }
    const std::vector<std::int64_t> n = countsNaturally(
        attachment, "SELECT " + items + " FROM " + sql.ident(fks.front()->table) + " t PLAN (t NATURAL)");
    std::vector<ValueRange> read;
    for (std::size_t i = 0; i + 1 < n.size(); i += 2)
        read.emplace_back(n[i], n[i + 1]);
    return read;
}

// Whether every complete value of the children's foreign keys lies within
// `range`: each child table's ranges as its scan took them, else read here;
// no sort. Stops at the first table that has a value outside.
bool withinRange(Attachment& attachment, const Sql& sql, const UniqueKey& key,
                 const std::vector<std::vector<const ForeignKey*>>& tables, const ValueRange& range,
                 const ChildRanges* ranges)
{
    const auto inside = [&range](const ValueRange& child) {
        return child.first >= range.first && child.second <= range.second;
    };
    for (const auto& fks : tables) {
        std::vector<ValueRange> children;
        for (const ForeignKey* fk : fks) {
            if (const auto taken = ranges ? ranges->taken(*fk) : std::nullopt)
                children.push_back(*taken);
        }
        if (children.size() < fks.size())
            children = readRanges(attachment, sql, key, fks);
        if (!std::all_of(children.begin(), children.end(), inside))
            return false;
    }
    return true;
}

// For a key whose values are counted: whether no value repeats and every
// child's value is the parent's, from counts of distinct values, which the
// engine takes as it reads, far lighter than the grouping: those of each
// column of countedRows, each the parent's and some children's, against the
// parent's own. A child's value with a NULL part names no parent, and counts as none.
bool allFound(Attachment& attachment, const Sql& sql, const UniqueKey& key,
              const std::vector<const ForeignKey*>& children, const std::optional<ValueCounts>& counted,
              const ChildRanges* ranges)
{
    const ValueCounts parents = counted ? *counted : countValues(attachment, sql, key, true);
    if (!parents.allDistinct())
        return false;
    const auto tables = byTable(children);
    if (parents.fillsRange() && withinRange(attachment, sql, key, tables, *parents.range, ranges))
        return true;
    std::size_t columns = 0;
    for (const auto& fks : tables)
        columns = std::max(columns, fks.size());
    std::string counts;
    for (std::size_t i = 0; i < columns; ++i)
        counts += (i ? ", " : "") + std::string("COUNT(DISTINCT k.V") + std::to_string(i) + ")";
    const std::vector<std::int64_t> all = countsNaturally(
        attachment, "SELECT " + counts + " FROM (" + countedRows(sql, key, tables, columns) + ") k");
    return std::all_of(all.begin(), all.end(), [&parents](std::int64_t n) { return n == parents.distinct; });
}

} // namespace

ParentCounts countWithParent(Attachment& attachment, const Sql& sql, const UniqueKey& key,
                             const std::vector<const ForeignKey*>& children,
                             const std::optional<ValueCounts>& counted, const ChildRanges* ranges)
{
    if (key.values != KeyValues::Grouped && allFound(attachment, sql, key, children, counted, ranges))
        return {};
    ParentCounts counts;
    for (std::size_t first = 0; first < children.size(); first += kChildrenPerGrouping) {
        const std::size_t end = std::min(children.size(), first + kChildrenPerGrouping);
        const std::vector<const ForeignKey*> some(children.begin() + first, children.begin() + end);
        const std::vector<std::int64_t> n = countsNaturally(attachment, countText(key, allRows(sql, key, some)));
        if (first == 0)
            counts.duplicates = {n.at(0), n.at(1)};
        counts.missing = counts.missing || n.at(2) > 0;
    }
    return counts;
}

} // namespace nullcheck::checker

/*
 * Counts the child rows of a foreign key that have no parent, and turns them into a finding.
 * findOrphans wraps the grouped query from missingValues in an outer count and stops there when no
 * value is missing. Otherwise it fills in the finding and, with a positive row limit, runs the
 * same grouping again to fetch sample values and adds a listing query for the reader to run.
 */
#include "references.h"

#include "keys.h"

namespace nullcheck::checker {

namespace {

// "a.C1 IS NOT NULL AND a.C2 IS NOT NULL"
std::string allNotNull(const Sql& sql, const std::string& alias, const std::vector<std::string>& columns)
{
    // Expects at least one column: an empty list gives an empty string, which would leave a bare
    // WHERE in the SQL.
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i)
        out += (i ? " AND " : "") + alias + "." + sql.ident(columns[i]) + " IS NOT NULL";
    return out;
}

// The child's complete foreign-key values (P = 0) and the parent's keys (P = 1)
// in one sort: a value whose group holds no parent key is missing.
std::string missingValues(const Sql& sql, const ForeignKey& fk, const std::string& select)
{
    std::string child = "SELECT ";
    std::string parent = "SELECT ";
    std::string group;
    for (std::size_t i = 0; i < fk.columns.size(); ++i) {
        // Only the child's half names the columns, since a UNION takes its names from the first
        // SELECT. The parent's columns match by position, so both lists must run in the same
        // order.
        child += "t." + sql.ident(fk.columns[i]) + " AS " + keyName(i) + ", ";
        parent += "p." + sql.ident(fk.parentColumns[i]) + ", ";
        group += (i ? ", k." : "k.") + keyName(i);
    }
    // GROUP BY puts NULLs together in one group, so without this filter rows with a NULL part
    // would count as a missing value.
    child += "0 AS P FROM " + sql.ident(fk.table) + " t WHERE " + allNotNull(sql, "t", fk.columns);
    parent += "1 FROM " + sql.ident(fk.parentTable) + " p WHERE " + allNotNull(sql, "p", fk.parentColumns);
    // UNION ALL keeps repeated child rows, so a COUNT(*) per group gives the rows behind each
    // value.
    return select + " FROM (" + child + " UNION ALL " + parent + ") k GROUP BY " + group + " HAVING MAX(k.P) = 0";
}

// Every orphan row, for a DBA to look at.
std::string listing(const Sql& sql, const ForeignKey& fk)
{
    std::string match;
    std::string order;
    for (std::size_t i = 0; i < fk.columns.size(); ++i) {
        match += (i ? " AND p." : "p.") + sql.ident(fk.parentColumns[i]) + " = t." + sql.ident(fk.columns[i]);
        order += (i ? ", t." : "t.") + sql.ident(fk.columns[i]);
    }
    // A comparison with NULL is never true, so NOT EXISTS alone would also list rows with a NULL
    // part.
    return "SELECT t.* FROM " + sql.ident(fk.table) + " t WHERE " + allNotNull(sql, "t", fk.columns) +
           " AND NOT EXISTS (SELECT 1 FROM " + sql.ident(fk.parentTable) + " p WHERE " + match + ") ORDER BY " +
           order + ";";
}

std::string columnList(const std::vector<std::string>& columns)
{
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i)
        out += (i ? ", " : "") + displayName(columns[i]);
    return out;
}

} // namespace

std::optional<Finding> findOrphans(Attachment& attachment, const Sql& sql, const ForeignKey& fk, long long rowsLimit)
{
    // One group per missing value: child values 5, 5, 7, 9 against a parent holding 7 leave groups
    // 5 (N = 2) and 9 (N = 1), so values is 2 and rows is 3.
    const auto [values, rows] =
        countNaturally(attachment, "SELECT COUNT(*), SUM(d.N) FROM (" + missingValues(sql, fk, "SELECT COUNT(*) AS N") + ") d");
    // Tested before rows is used, as SUM over no groups is NULL.
    if (values == 0)
        return std::nullopt;

    Finding f;
    f.check = Check::References;
    f.table = fk.table;
    f.name = fk.constraint;
    f.count = rows;
    // A restore carries an inactive foreign key over as it is, and does not check it.
    f.restore = fk.inactive ? RestoreEffect::Keeps : RestoreEffect::Fails;
    f.detail = plural(rows, "row names", "rows name") + " no parent row (" + plural(values, "value", "values") +
               " missing) through the " + std::string(fk.inactive ? "inactive " : "") + "foreign key on " +
               columnList(fk.columns) + " to " + displayName(fk.parentTable) + " (" + columnList(fk.parentColumns) +
               ")";
    f.detail += fk.inactive ? "; it cannot be made active while they are there"
                            : unbuiltIndexEffect(attachment, "the foreign key", false);
    if (rowsLimit <= 0)
        return f;
    f.keyColumns = fk.columns;
    std::string items;
    for (std::size_t i = 0; i < fk.columns.size(); ++i)
        items += (i ? ", k." : "k.") + keyName(i);
    // FIRST limits groups, so a value that many rows share takes one place.
    f.keys = valuesNaturally(attachment, missingValues(sql, fk, "SELECT FIRST " + std::to_string(rowsLimit) + " " + items));
    f.select = sql.printed(listing(sql, fk));
    return f;
}

} // namespace nullcheck::checker

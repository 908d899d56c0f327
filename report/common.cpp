/*
 * Counts a finished report and words the counts for people. totals walks the tables once, and
 * summarize builds its sentence from those counts together with the problems and flags of the
 * report, so both calls have to be given the same report. The remaining functions word single
 * pieces: a name, a NULL count, a line of keys, a duration. They all return new values and keep no
 * state between calls.
 */
#include "report/common.h"

#include "preflight/sql.h"

#include <cstdio>

namespace nullcheck::preflight {

std::string qualified(const std::string& table, const std::string& column)
{
    return column.empty() ? displayName(table) : displayName(table) + "." + displayName(column);
}

// Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays. The
// bounds test comes before the look at the next character.
std::string oneLineBreak(const std::string& message)
{
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;
        out += message[i];
    }
    return out;
}

bool offending(const ColumnResult& c)
{
    // An absent count means the column was not counted, which is different from a count of zero;
    // neither is offending.
    return c.nulls && *c.nulls > 0;
}

std::string nullsText(const ColumnResult& column, const TableResult& table)
{
    const std::string nulls = plural(column.nulls.value_or(0), "NULL", "NULLs");
    return table.rows ? nulls + " in " + plural(*table.rows, "row", "rows") : nulls;
}

Totals totals(const Report& report)
{
    Totals t;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        // Tables and results are paired by index, so results needs an entry for each table.
        const TableResult& r = report.results[i];
        ++t.tables;
        t.columns += static_cast<std::int64_t>(report.tables[i].columns.size());
        t.tablesChecked += r.status == TableStatus::Checked;
        t.tablesSkipped += r.status == TableStatus::Skipped;
        t.tablesNotChecked += r.status == TableStatus::Failed || r.status == TableStatus::NotChecked;
        bool any = false;
        for (const auto& c : r.columns) {
            t.columnsChecked += c.nulls.has_value();
            // Uncounted columns are added for checked tables only; a failed or unreached table is
            // already counted as a whole in tablesNotChecked.
            t.columnsNotChecked += r.status == TableStatus::Checked && !c.nulls;
            any = any || offending(c);
            t.offendingColumns += offending(c);
        }
        t.offendingTables += any;
    }
    // A problem that names a table but no column adds to the tables not checked, on top of those
    // found in the loop above.
    for (const Problem& p : report.problems)
        t.tablesNotChecked += !p.table.empty() && p.column.empty();
    return t;
}

namespace {

std::string keyText(const KeyValue& v)
{
    // A NULL key value stays unquoted, so it differs from the quoted text 'NULL'.
    if (!v.text)
        return "NULL";
    return v.quoted ? printable(quoteLiteral(*v.text)) : printable(*v.text);
}

} // namespace

std::string keysLine(const Table& table, const ColumnResult& column, long long limit)
{
    std::string names;
    if (table.keyColumns.empty()) {
        names = "RDB$DB_KEY";
    } else {
        for (std::size_t i = 0; i < table.keyColumns.size(); ++i)
            names += (i ? ", " : "") + displayName(table.keyColumns[i]);
    }
    std::string line = "  keys (" + names + "):";
    for (std::size_t k = 0; k < column.keys.size(); ++k) {
        const Key& key = column.keys[k];
        line += k ? ", " : " ";
        if (key.size() == 1) {
            line += keyText(key[0]);
        } else {
            line += "(";
            for (std::size_t f = 0; f < key.size(); ++f)
                line += (f ? ", " : "") + keyText(key[f]);
            line += ")";
        }
    }
    // The dots need both more NULLs than keys and a list filled to the limit. With limit 5, 5 keys
    // for 9 NULLs end in ", ..."; 3 keys for 9 NULLs do not.
    if (column.nulls && *column.nulls > static_cast<std::int64_t>(column.keys.size()) &&
        static_cast<long long>(column.keys.size()) == limit)
        line += ", ...";
    return line;
}

std::string elapsedText(double seconds)
{
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", seconds);
    return elapsed;
}

Summary summarize(const Report& report, const Totals& t)
{
    const auto problems = static_cast<std::int64_t>(report.allProblems().size());
    const std::string problemsText = plural(problems, "problem", "problems");
    const std::string skipped = plural(t.tablesSkipped, "table", "tables") + " skipped";
    // Without the catalogue nothing is known about what there is to check.
    if (!report.catalogueRead)
        return {(report.interrupted ? "Interrupted before the catalogue was read: nothing was checked"
                                    : "Nothing was checked") +
                    (problems > 0 ? (report.interrupted ? "; " : ": ") + problemsText : "") + ".",
                true};
    // With no column counted, any problem or unchecked table makes this a shortfall; otherwise
    // there was simply nothing to check.
    if (t.columnsChecked == 0) {
        if (problems > 0 || t.tablesNotChecked > 0)
            return {"Nothing was checked" + (problems > 0 ? ": " + problemsText : "") + ".", true};
        return {"Nothing to check: " + (t.tablesSkipped > 0 ? skipped : "no NOT NULL columns") + ".", false};
    }
    std::string lead;
    if (t.tablesNotChecked > 0)
        lead = plural(t.tablesNotChecked, "table", "tables");
    if (t.columnsNotChecked > 0)
        lead += (lead.empty() ? "" : " and ") + plural(t.columnsNotChecked, "column", "columns");
    std::string text = lead.empty() ? "Checked " : lead + " could not be checked; checked ";
    text += plural(t.columnsChecked, "column", "columns") + " in " + plural(t.tablesChecked, "table", "tables") + ": ";
    if (t.offendingColumns > 0)
        text += plural(t.offendingColumns, "column", "columns") + " in " +
                plural(t.offendingTables, "table", "tables") + (t.offendingColumns == 1 ? " holds" : " hold") +
                " NULLs";
    else
        text += lead.empty() ? "no NULLs found" : "none of them holds NULLs";
    if (t.tablesSkipped > 0)
        text += "; " + skipped;
    if (problems > 0)
        text += "; " + problemsText;
    // A lead exists only when a table or column was left unchecked, so it doubles as the shortfall
    // flag.
    return {text + ".", !lead.empty()};
}

} // namespace nullcheck::preflight

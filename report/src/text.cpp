/*
 * Renders a report as plain text. writeText fixes the order: engine header, columns with NULLs,
 * findings, skipped tables, problems, summary and, after an interruption, a closing INCOMPLETE
 * line. The helpers write straight to the stream and print nothing when they have nothing to tell.
 * Key lines and SELECTs appear only when the rows limit is above zero.
 */
#include "common.h"
#include "report/report.h"

#include "dataaccess/display.h"

namespace nullcheck::report {

using namespace checker;

namespace {

void textOffenders(std::ostream& out, const Report& report)
{
    // The same indexes address tables and results, so both lists, and their columns, must have
    // equal length and order.
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const Table& table = report.tables[i];
        const TableResult& result = report.results[i];
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const ColumnResult& column = result.columns[c];
            if (!offending(column))
                continue;
            out << qualified(table.name, table.columns[c].name) << ": " << nullsText(column, result) << "\n";
            if (report.rowsLimit > 0) {
                out << keysLine(table, column, report.rowsLimit) << "\n";
                out << "  " << printable(column.select) << "\n";
            }
        }
    }
}

// Grouped by table, as the report's findings come.
void textFindings(std::ostream& out, const Report& report)
{
    for (const Finding& f : report.findings) {
        out << findingLine(f, report) << "\n";
        if (report.rowsLimit > 0 && !f.keys.empty())
            out << findingKeysLine(f, report.rowsLimit) << "\n";
        if (report.rowsLimit > 0 && !f.select.empty())
            out << "  " << printable(f.select) << "\n";
    }
}

void textProblems(std::ostream& out, const Report& report)
{
    for (const Problem& p : report.allProblems()) {
        // Line breaks are unified first and then exempted from the replacement of unprintable
        // characters, since the loop below needs them.
        const std::string message = printable(oneLineBreak(p.message), "\n");
        std::string indented;
        // Continuation lines are indented to stay visibly part of the problem: "a", break, "b"
        // puts four spaces before the b.
        for (const char ch : message) {
            indented += ch;
            if (ch == '\n')
                indented += "    ";
        }
        // A named object comes first, with its table if it has one; a problem without name or
        // table concerns the run; the rest point at a column.
        if (!p.name.empty())
            out << "could not check " << (p.table.empty() ? "" : displayName(p.table) + " ") << displayName(p.name)
                << ": " << indented << "\n";
        else if (p.table.empty())
            out << "error: " << indented << "\n";
        else
            out << "could not check " << qualified(p.table, p.column) << ": " << indented << "\n";
    }
}

// Which engine and client library read the database, as far as known.
void textHeader(std::ostream& out, const EngineInfo& engine)
{
    // Without a client library there is no header at all, even if a server version is set.
    if (engine.clientLibrary.empty())
        return;
    if (!engine.serverVersion.empty())
        out << "Server " << printable(engine.serverVersion) << ", ODS " << engine.ods << "; client library ";
    else
        out << "Client library ";
    out << printable(engine.clientLibrary) << ", " << printable(engine.clientVersion) << ".\n";
}

} // namespace

void writeText(std::ostream& out, const Report& report)
{
    textHeader(out, report.engine);
    textOffenders(out, report);
    textFindings(out, report);
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        if (report.results[i].status == TableStatus::Skipped)
            out << "skipped " << displayName(report.tables[i].name) << ": " << report.tables[i].skipReason << "\n";
    }
    textProblems(out, report);
    // Computed once, so that the summary and the INCOMPLETE line agree on their numbers.
    const Totals t = totals(report);
    for (const auto& line : summaryLines(report, t))
        out << line << "\n";
    // The unread catalogue is tested first because table totals would mean nothing then. An
    // interrupted run of NULL counts alone reports tables, such as "3 of 8 tables checked"; with
    // restore checks the subjects are counted as well.
    if (report.interrupted && !report.catalogueRead)
        out << "INCOMPLETE: interrupted before the catalogue was read.\n";
    else if (report.interrupted && !report.restoreChecks())
        out << "INCOMPLETE: interrupted; " << t.tablesChecked << " of " << t.tables << " tables checked.\n";
    else if (report.interrupted) {
        const RestoreSummary r = summarizeRestore(report, t);
        out << "INCOMPLETE: interrupted; " << t.tablesChecked << " of " << t.tables << " tables and "
            << r.subjectsChecked << " of " << r.subjects << " keys, indexes and objects checked.\n";
    }
}

} // namespace nullcheck::report

/*
 * Builds the report as JSON text by hand. Small functions each return one finished fragment, and
 * writeJson gathers those for tables, problems and findings before it streams the members in a
 * fixed order. Names, messages and values from the database pass through jsonString, which does
 * the escaping, while the fixed names of checks, statuses and effects are put between quotes
 * directly. The summary takes its numbers from totals and its sentences from summaryLines, so it
 * agrees with the shared wording.
 */
#include "common.h"
#include "report/report.h"

#include "dataaccess/display.h"

#include <cstdio>

namespace nullcheck::report {

using namespace checker;

namespace {

std::string json(std::int64_t n)
{
    return std::to_string(n);
}

// An empty text becomes null, so readers cannot tell an empty value from an absent one.
std::string jsonOrNull(const std::string& text)
{
    return text.empty() ? "null" : jsonString(text);
}

// Gives one inner array per key, even for a key of one field. Values are strings whatever their
// SQL type, and SQL NULL is null: the keys 4 and NULL read [["4"], [null]].
std::string jsonKeys(const std::vector<Key>& keys)
{
    std::string out = "[";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        out += k ? ", [" : "[";
        for (std::size_t f = 0; f < keys[k].size(); ++f) {
            const KeyValue& v = keys[k][f];
            out += (f ? ", " : "") + (v.text ? jsonString(*v.text) : "null");
        }
        out += "]";
    }
    return out + "]";
}

const char* statusName(TableStatus status)
{
    // An unreached table breaks out to the final return, which also covers a value outside the
    // enum.
    switch (status) {
    case TableStatus::Checked:
        return "checked";
    case TableStatus::Failed:
        return "failed";
    case TableStatus::Skipped:
        return "skipped";
    case TableStatus::NotChecked:
        break;
    }
    return "not_checked";
}

std::string jsonColumn(const Report& report, const Column& column, const ColumnResult& counted)
{
    std::string out = "{\"column\": " + jsonString(column.name) +
                      ", \"nulls\": " + (counted.nulls ? json(*counted.nulls) : "null");
    // The method is left out when there is no count, as nothing was counted by index or scan.
    if (counted.nulls)
        out += std::string(", \"method\": \"") + (counted.method == CountMethod::Index ? "index" : "scan") + "\"";
    out += ", \"default\": " + jsonOrNull(column.defaultValue);
    if (!column.problem.empty())
        out += ", \"error\": " + jsonString(column.problem);
    // Keys and the query for them appear only when rows were asked for and the column holds NULLs.
    if (report.rowsLimit > 0 && offending(counted))
        out += ", \"keys\": " + jsonKeys(counted.keys) + ", \"select\": " +
               jsonString(counted.select);
    return out + "}";
}

std::string jsonTable(const Report& report, std::size_t i)
{
    const Table& table = report.tables[i];
    const TableResult& result = report.results[i];
    // A row count is given only for a checked table that has one; otherwise rows is null, so a
    // failed table does not look like an empty one.
    std::string out = "{\"table\": " + jsonString(table.name) + ", \"status\": \"" + statusName(result.status) +
                      "\", \"rows\": " +
                      (result.status == TableStatus::Checked && result.rows ? json(*result.rows) : "null");
    if (result.status == TableStatus::Failed)
        out += ", \"error\": " + jsonString(oneLineBreak(result.error));
    if (result.status == TableStatus::Skipped)
        out += ", \"reason\": " + jsonString(table.skipReason);
    out += ", \"key_columns\": [";
    // When this applies the loop after it has nothing to add, so key_columns is never an empty
    // array.
    if (table.keyColumns.empty())
        out += jsonString("RDB$DB_KEY");
    for (std::size_t k = 0; k < table.keyColumns.size(); ++k)
        out += (k ? ", " : "") + jsonString(table.keyColumns[k]);
    out += "], \"columns\": [";
    // Columns and their results are paired by position. Each object goes on a line of its own, and
    // a table without columns closes its array on the same line.
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        out += (c ? ",\n      " : "\n      ") + jsonColumn(report, table.columns[c], result.columns[c]);
    return out + (table.columns.empty() ? "]}" : "\n    ]}");
}

// A restore run's verdict and counts, after the NULL counts.
std::string jsonRestore(const Report& report, const Totals& t)
{
    // The members start with a comma because they continue the summary object; a run without
    // restore checks adds nothing and the object stays valid.
    if (!report.restoreChecks())
        return {};
    const RestoreSummary r = summarizeRestore(report, t);
    return ", \"verdict\": " + jsonString(verdictName(r.verdict)) + ", \"findings\": " +
           json(static_cast<std::int64_t>(report.findings.size())) + ", \"subjects\": " + json(r.subjects) +
           ", \"subjects_checked\": " + json(r.subjectsChecked);
}

// What an upgrade run moves to, and whether the trial in the target engine ran.
std::string jsonUpgrade(const Report& report)
{
    // Reads the upgrade target without a test, so it may be called only when report.upgrade is
    // set, as writeJson makes sure.
    const UpgradeTarget& u = *report.upgrade;
    const std::string why = trialNotRun(report);
    const std::string trial = why.empty() ? "null" : jsonString(why);
    return "{\"to\": " + jsonString(u.version) + ", \"target_engine\": " + jsonOrNull(u.engine) +
           ", \"changes\": " + json(report.countEffect(RestoreEffect::Changes)) +
           ", \"breaks_later\": " + json(report.countEffect(RestoreEffect::BreaksLater)) + ", \"trial\": " + trial +
           "}";
}

std::string jsonSummary(const Report& report, const Totals& t, std::size_t problems)
{
    // What the catalogue lists is unknown until it has been read.
    const auto listed = [&report](std::int64_t n) { return report.catalogueRead ? json(n) : "null"; };
    // The summary lines are whole sentences, so a space between them is enough to make one text.
    std::string text;
    for (const auto& line : summaryLines(report, t))
        text += (text.empty() ? "" : " ") + line;
    return "{\"text\": " + jsonString(text) + ", \"tables\": " + listed(t.tables) +
           ", \"tables_checked\": " + json(t.tablesChecked) + ", \"tables_skipped\": " + listed(t.tablesSkipped) +
           ", \"columns\": " + listed(t.columns) + ", \"columns_checked\": " + json(t.columnsChecked) +
           ", \"offending_columns\": " + json(t.offendingColumns) +
           ", \"offending_tables\": " + json(t.offendingTables) + ", \"problems\": " + std::to_string(problems) +
           jsonRestore(report, t) + "}";
}

std::string jsonProblem(const Problem& problem)
{
    // Unlike table and column, which turn into null, an empty name leaves its member out
    // altogether.
    const std::string name = problem.name.empty() ? std::string() : ", \"name\": " + jsonString(problem.name);
    return "{\"table\": " + jsonOrNull(problem.table) + ", \"column\": " + jsonOrNull(problem.column) + name +
           ", \"message\": " + jsonString(oneLineBreak(problem.message)) + "}";
}

std::string jsonFinding(const Report& report, const Finding& f)
{
    std::string out = "{\"check\": \"" + std::string(checkName(f.check)) + "\", \"table\": " + jsonOrNull(f.table) +
                      ", \"name\": " + jsonString(f.name);
    if (!f.column.empty())
        out += ", \"column\": " + jsonString(f.column);
    out += ", \"count\": " + json(f.count) + ", \"restore\": \"" + restoreName(f.restore) +
           "\", \"detail\": " + jsonString(oneLineBreak(f.detail));
    // A finding may have a query without keys or keys without a query. Either one brings in all
    // three members, with an empty array or null for what is lacking.
    if (report.rowsLimit > 0 && (!f.keys.empty() || !f.select.empty())) {
        out += ", \"key_columns\": [";
        for (std::size_t k = 0; k < f.keyColumns.size(); ++k)
            out += (k ? ", " : "") + jsonString(f.keyColumns[k]);
        out += "], \"keys\": " + jsonKeys(f.keys) + ", \"select\": " + jsonOrNull(f.select);
    }
    return out + "}";
}

// Elements of an array, one per line at this indent; "[]" when there are none.
std::string jsonArray(const std::vector<std::string>& elements, const std::string& indent)
{
    // The indent is that of the closing bracket, and elements sit two spaces deeper: with an
    // indent of two, they start at column four.
    if (elements.empty())
        return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < elements.size(); ++i)
        out += (i ? ",\n" : "\n") + indent + "  " + elements[i];
    return out + "\n" + indent + "]";
}

// A string, or null where it is not known.
std::string jsonKnown(const std::string& text)
{
    return text.empty() ? "null" : jsonString(text);
}

std::string jsonEngine(const EngineInfo& engine)
{
    return "{\"client_library\": " + jsonKnown(engine.clientLibrary) +
           ", \"client_version\": " + jsonKnown(engine.clientVersion) +
           ", \"server_version\": " + jsonKnown(engine.serverVersion) + ", \"ods\": " + jsonKnown(engine.ods) + "}";
}

} // namespace

void writeJson(std::ostream& out, const Report& report)
{
    // Fetched once, so the number of problems in the summary matches the length of the problems
    // array.
    const auto problems = report.allProblems();
    std::vector<std::string> tables, problemObjects;
    for (std::size_t i = 0; i < report.tables.size(); ++i)
        tables.push_back(jsonTable(report, i));
    for (const Problem& p : problems)
        problemObjects.push_back(jsonProblem(p));

    out << "{\n";
    out << "  \"database\": " << jsonString(report.database) << ",\n";
    out << "  \"columns\": \"" << (report.columnSet == ColumnSet::Declared ? "declared" : "window") << "\",\n";
    // The checks and findings members exist only for a run with restore checks; a plain NULL run
    // omits them rather than leaving them empty.
    if (report.restoreChecks()) {
        out << "  \"checks\": [";
        for (std::size_t i = 0; i < report.checks.size(); ++i)
            out << (i ? ", \"" : "\"") << checkName(report.checks[i]) << "\"";
        out << "],\n";
    }
    out << "  \"dialect\": " << report.dialect << ",\n";
    out << "  \"engine\": " << jsonEngine(report.engine) << ",\n";
    out << "  \"complete\": " << (report.interrupted ? "false" : "true") << ",\n";
    out << "  \"exit_code\": " << report.exitCode() << ",\n";
    out << "  \"elapsed_seconds\": " << elapsedText(report.elapsedSeconds) << ",\n";
    out << "  \"summary\": " << jsonSummary(report, totals(report), problems.size()) << ",\n";
    out << "  \"tables\": " << jsonArray(tables, "  ") << ",\n";
    if (report.restoreChecks()) {
        std::vector<std::string> findings;
        for (const Finding& f : report.findings)
            findings.push_back(jsonFinding(report, f));
        out << "  \"findings\": " << jsonArray(findings, "  ") << ",\n";
    }
    if (report.upgrade)
        out << "  \"upgrade\": " << jsonUpgrade(report) << ",\n";
    // The one member without a trailing comma. The optional members above end in a comma, so
    // whatever is added must stay before this line to keep the JSON valid.
    out << "  \"problems\": " << jsonArray(problemObjects, "  ") << "\n";
    out << "}\n";
}

// A JSON string: UTF-8 passes through; control characters, and bytes that are
// not UTF-8 (read as Latin-1), become \u escapes.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // Taken as unsigned so that bytes from 0x80 up do not turn negative, which would pass the
        // test for control characters and print too many hex digits.
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
            out += buffer;
        } else {
            // Copies the whole sequence at once and moves past it. The continue skips the single
            // step below, which would otherwise jump over the next character.
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

} // namespace nullcheck::report

/*
 * Turns a finished Report into text, JSON or JUnit XML, writes an SQL script of UPDATEs for the
 * columns that hold NULLs, and works out the exit code. writeReport picks one of three writers,
 * which share totals and summarize, so that they give the same closing sentence. The code relies
 * on parallel vectors: report.tables[i] goes with report.results[i], and a table's columns[c] with
 * its result's columns[c]. The Report is only read, and derived lists such as allProblems are
 * built anew at each call. Texts are escaped where they enter the output, by printable, jsonString
 * or xmlText according to the format.
 */
#include "report.h"

#include "sql.h"

#include <cstdio>
#include <string>

namespace nullcheck::cli {

namespace {

// The singular is for exactly 1, so 0 gives "0 tables" and 1 gives "1 table".
std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An empty column stands for the table as a whole, as in a problem that concerns no single column.
std::string qualified(const std::string& table, const std::string& column)
{
    return column.empty() ? displayName(table) : displayName(table) + "." + displayName(column);
}

// Client-library texts separate their lines by CR LF.
std::string oneLineBreak(const std::string& message)
{
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR
        // stays. The length test keeps a CR at the very end from reading past the text.
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;
        out += message[i];
    }
    return out;
}

// A column without a count is not offending: "not counted" is kept apart from "counted, zero
// found", and the totals report it separately.
bool offending(const ColumnResult& c)
{
    return c.nulls && *c.nulls > 0;
}

// "2 NULLs in 6 rows"; without the rows where no scan read them.
std::string nullsText(const ColumnResult& column, const TableResult& table)
{
    const std::string nulls = plural(column.nulls.value_or(0), "NULL", "NULLs");
    return table.rows ? nulls + " in " + plural(*table.rows, "row", "rows") : nulls;
}

struct Totals {
    std::int64_t tables = 0, tablesChecked = 0, tablesSkipped = 0, columns = 0, columnsChecked = 0;
    std::int64_t offendingColumns = 0, offendingTables = 0;
    // Listed but not counted (skipped tables aside), and named tables that do not exist.
    std::int64_t tablesNotChecked = 0, columnsNotChecked = 0;
};

// Sums up the tables and their results in one pass; the comparisons add 1 when true and 0 when
// false.
Totals totals(const Report& report)
{
    Totals t;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const TableResult& r = report.results[i];
        ++t.tables;
        t.columns += static_cast<std::int64_t>(report.tables[i].columns.size());
        t.tablesChecked += r.status == TableStatus::Checked;
        t.tablesSkipped += r.status == TableStatus::Skipped;
        t.tablesNotChecked += r.status == TableStatus::Failed || r.status == TableStatus::NotChecked;
        bool any = false;
        for (const auto& c : r.columns) {
            t.columnsChecked += c.nulls.has_value();
            // Looks only inside checked tables. The columns of a failed or unreached table are
            // left out, because tablesNotChecked already stands for them.
            t.columnsNotChecked += r.status == TableStatus::Checked && !c.nulls;
            any = any || offending(c);
            t.offendingColumns += offending(c);
        }
        // Added once per table, after its columns: a table with three offending columns adds 3 to
        // offendingColumns and 1 here.
        t.offendingTables += any;
    }
    // Reads the run's own problems rather than allProblems(), which also lists the failed tables;
    // those were counted in the loop above and would be counted twice.
    for (const Problem& p : report.problems)
        t.tablesNotChecked += !p.table.empty() && p.column.empty();
    return t;
}

std::string keyText(const KeyValue& v)
{
    // A key value without text is a database NULL and is written bare. Where v.quoted is set, a
    // text that happens to read NULL appears as a literal and can be told from it.
    if (!v.text)
        return "NULL";
    return v.quoted ? printable(quoteLiteral(*v.text)) : printable(*v.text);
}

// Builds a line such as "  keys (ID): 3, 7, ..." for a one-column key, or "  keys (A, B): (1, 2),
// (1, 3)" for a composite one. The limit is the report's rowsLimit.
std::string keysLine(const Table& table, const ColumnResult& column, long long limit)
{
    std::string names;
    // A table without key columns has its rows named by RDB$DB_KEY, Firebird's built-in row
    // identifier. jsonTable makes the same substitution, so change both together.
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
    // The dots mean that the limit cut the list short. With 12 NULLs, 5 keys and a limit of 5 they
    // appear; with 5 NULLs and 5 keys the list is whole, and with 3 keys under a limit of 5 the
    // limit was not what ended it.
    if (column.nulls && *column.nulls > static_cast<std::int64_t>(column.keys.size()) &&
        static_cast<long long>(column.keys.size()) == limit)
        line += ", ...";
    return line;
}

// Seconds with three decimals, so 1.23456 gives "1.235"; snprintf cuts off what would not fit the
// buffer.
std::string elapsedText(double seconds)
{
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", seconds);
    return elapsed;
}

struct Summary {
    std::string text;
    bool shortfall = false; // something listed or named could not be checked
};

// What could not be checked comes first, and "no NULLs found" only when every
// listed column was counted.
Summary summarize(const Report& report, const Totals& t)
{
    // Counts failed tables and column problems as well as the run's own, so a failed table shows
    // up both among what could not be checked and in this number.
    const auto problems = static_cast<std::int64_t>(report.allProblems().size());
    const std::string problemsText = plural(problems, "problem", "problems");
    const std::string skipped = plural(t.tablesSkipped, "table", "tables") + " skipped";
    // With no column counted, a problem or an unchecked table makes this a shortfall. Otherwise
    // there was nothing to do, which is not an error, and junitRun adds no summary case for it.
    if (t.columnsChecked == 0) {
        if (problems > 0 || t.tablesNotChecked > 0)
            return {"Nothing was checked" + (problems > 0 ? ": " + problemsText : "") + ".", true};
        return {"Nothing to check: " + (t.tablesSkipped > 0 ? skipped : "no NOT NULL columns") + ".", false};
    }
    // Serves as text and as flag: while it is empty, nothing was left unchecked. One failed table,
    // two uncounted columns and one offending column can give "1 table and 2 columns could not be
    // checked; checked 5 columns in 2 tables: 1 column in 1 table holds NULLs; 3 problems."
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
    return {text + ".", !lead.empty()};
}

void textOffenders(std::ostream& out, const Report& report, const Sql& sql)
{
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const Table& table = report.tables[i];
        const TableResult& result = report.results[i];
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const ColumnResult& column = result.columns[c];
            if (!offending(column))
                continue;
            out << qualified(table.name, table.columns[c].name) << ": " << nullsText(column, result) << "\n";
            // Keys and the statement that lists the rows are shown only when a row limit was set;
            // without one the count stands alone.
            if (report.rowsLimit > 0) {
                out << keysLine(table, column, report.rowsLimit) << "\n";
                out << "  " << printable(sql.listing(table.name, table.columns[c].name, table.keyColumns))
                    << "\n";
            }
        }
    }
}

void textProblems(std::ostream& out, const Report& report)
{
    for (const Problem& p : report.allProblems()) {
        // Line pairs are reduced first, since printable is told to let only "\n" through and would
        // otherwise show the CR before it as an escape. The loop below then indents each
        // continuation line by four spaces, so that it reads as part of the same problem.
        const std::string message = printable(oneLineBreak(p.message), "\n");
        std::string indented;
        for (const char ch : message) {
            indented += ch;
            if (ch == '\n')
                indented += "    ";
        }
        if (p.table.empty())
            out << "error: " << indented << "\n";
        else
            out << "could not check " << qualified(p.table, p.column) << ": " << indented << "\n";
    }
}

// Findings come first, then skipped tables and problems, with the summary after them so that it is
// still in view when a long report has scrolled by. An interrupted run adds one more line, whose
// total includes skipped and failed tables.
void writeText(std::ostream& out, const Report& report)
{
    textOffenders(out, report, Sql(report.dialect));
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        if (report.results[i].status == TableStatus::Skipped)
            out << "skipped " << displayName(report.tables[i].name) << ": " << report.tables[i].skipReason << "\n";
    }
    textProblems(out, report);
    const Totals t = totals(report);
    out << summarize(report, t).text << "\n";
    if (report.interrupted)
        out << "INCOMPLETE: interrupted; " << t.tablesChecked << " of " << t.tables << " tables checked.\n";
}

std::string json(std::int64_t n)
{
    return std::to_string(n);
}

// Fields such as a column's default or a problem's table use the empty string for "none"; it
// becomes null here rather than "".
std::string jsonOrNull(const std::string& text)
{
    return text.empty() ? "null" : jsonString(text);
}

// Each key is an array, even with one column, and its values are strings: keys 3 and 7 give
// [["3"], ["7"]]. Readers thus meet one shape, unlike the text line, which leaves out the
// parentheses for a single value.
std::string jsonKeys(const ColumnResult& counted)
{
    std::string out = "[";
    for (std::size_t k = 0; k < counted.keys.size(); ++k) {
        out += k ? ", [" : "[";
        for (std::size_t f = 0; f < counted.keys[k].size(); ++f) {
            const KeyValue& v = counted.keys[k][f];
            out += (f ? ", " : "") + (v.text ? jsonString(*v.text) : "null");
        }
        out += "]";
    }
    return out + "]";
}

const char* statusName(TableStatus status)
{
    // Without a default label, compilers can warn when a status is added and not handled here.
    // NotChecked shares the return after the switch, so that each path yields a name.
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

std::string jsonColumn(const Report& report, const Table& table, const Column& column, const ColumnResult& counted)
{
    std::string out = "{\"column\": " + jsonString(column.name) +
                      ", \"nulls\": " + (counted.nulls ? json(*counted.nulls) : "null");
    // The method is written only beside a real count, as it says how that count was made.
    if (counted.nulls)
        out += std::string(", \"method\": \"") + (counted.method == CountMethod::Index ? "index" : "scan") + "\"";
    out += ", \"default\": " + jsonOrNull(column.defaultValue);
    if (!column.problem.empty())
        out += ", \"error\": " + jsonString(column.problem);
    // Readers must expect "keys" and "select" to be absent: they need both a row limit and at
    // least one NULL.
    if (report.rowsLimit > 0 && offending(counted))
        out += ", \"keys\": " + jsonKeys(counted) + ", \"select\": " +
               jsonString(Sql(report.dialect).listing(table.name, column.name, table.keyColumns));
    return out + "}";
}

std::string jsonTable(const Report& report, std::size_t i)
{
    const Table& table = report.tables[i];
    const TableResult& result = report.results[i];
    // "rows" is null unless the table was checked and its rows were in fact read, so it does not
    // stand for an empty table.
    std::string out = "{\"table\": " + jsonString(table.name) + ", \"status\": \"" + statusName(result.status) +
                      "\", \"rows\": " +
                      (result.status == TableStatus::Checked && result.rows ? json(*result.rows) : "null");
    if (result.status == TableStatus::Failed)
        out += ", \"error\": " + jsonString(oneLineBreak(result.error));
    if (result.status == TableStatus::Skipped)
        out += ", \"reason\": " + jsonString(table.skipReason);
    out += ", \"key_columns\": [";
    if (table.keyColumns.empty())
        out += jsonString("RDB$DB_KEY");
    for (std::size_t k = 0; k < table.keyColumns.size(); ++k)
        out += (k ? ", " : "") + jsonString(table.keyColumns[k]);
    out += "], \"columns\": [";
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        out += (c ? ",\n      " : "\n      ") + jsonColumn(report, table, table.columns[c], result.columns[c]);
    // The closing bracket is indented by four spaces to line up with the place where jsonArray
    // puts each table.
    return out + (table.columns.empty() ? "]}" : "\n    ]}");
}

std::string jsonSummary(const Report& report, const Totals& t, std::size_t problems)
{
    return "{\"text\": " + jsonString(summarize(report, t).text) + ", \"tables\": " + json(t.tables) +
           ", \"tables_checked\": " + json(t.tablesChecked) + ", \"tables_skipped\": " + json(t.tablesSkipped) +
           ", \"columns\": " + json(t.columns) + ", \"columns_checked\": " + json(t.columnsChecked) +
           ", \"offending_columns\": " + json(t.offendingColumns) +
           ", \"offending_tables\": " + json(t.offendingTables) + ", \"problems\": " + std::to_string(problems) +
           "}";
}

std::string jsonProblem(const Problem& problem)
{
    // A null table marks a problem of the run itself, a null column one that concerns the whole
    // table.
    return "{\"table\": " + jsonOrNull(problem.table) + ", \"column\": " + jsonOrNull(problem.column) +
           ", \"message\": " + jsonString(oneLineBreak(problem.message)) + "}";
}

// Elements of an array, one per line at this indent; "[]" when there are none.
std::string jsonArray(const std::vector<std::string>& elements, const std::string& indent)
{
    if (elements.empty())
        return "[]";
    // With an indent of two spaces, elements start at four and the closing bracket returns to two.
    // Elements must be finished JSON, as they are inserted unchanged.
    std::string out = "[";
    for (std::size_t i = 0; i < elements.size(); ++i)
        out += (i ? ",\n" : "\n") + indent + "  " + elements[i];
    return out + "\n" + indent + "]";
}

void writeJson(std::ostream& out, const Report& report)
{
    const auto problems = report.allProblems();
    std::vector<std::string> tables, problemObjects;
    for (std::size_t i = 0; i < report.tables.size(); ++i)
        tables.push_back(jsonTable(report, i));
    for (const Problem& p : problems)
        problemObjects.push_back(jsonProblem(p));

    out << "{\n";
    out << "  \"database\": " << jsonString(report.database) << ",\n";
    out << "  \"columns\": \"" << (report.columnSet == ColumnSet::Declared ? "declared" : "window") << "\",\n";
    out << "  \"dialect\": " << report.dialect << ",\n";
    // Only an interruption makes this false; failed tables show in the exit code and under
    // "problems" instead.
    out << "  \"complete\": " << (report.interrupted ? "false" : "true") << ",\n";
    out << "  \"exit_code\": " << report.exitCode() << ",\n";
    out << "  \"elapsed_seconds\": " << elapsedText(report.elapsedSeconds) << ",\n";
    out << "  \"summary\": " << jsonSummary(report, totals(report), problems.size()) << ",\n";
    out << "  \"tables\": " << jsonArray(tables, "  ") << ",\n";
    out << "  \"problems\": " << jsonArray(problemObjects, "  ") << "\n";
    out << "}\n";
}

struct JunitCounts {
    std::int64_t tests = 0, failures = 0, errors = 0, skipped = 0;

    void add(const JunitCounts& other)
    {
        tests += other.tests;
        failures += other.failures;
        errors += other.errors;
        skipped += other.skipped;
    }
};

std::string junitAttributes(const JunitCounts& n)
{
    return "tests=\"" + std::to_string(n.tests) + "\" failures=\"" + std::to_string(n.failures) + "\" errors=\"" +
           std::to_string(n.errors) + "\" skipped=\"" + std::to_string(n.skipped) + "\"";
}

// One test case: with `element` ("<error .../>"), or passed when it is empty.
std::string junitCase(const std::string& classname, const std::string& name, const std::string& element)
{
    // Names are escaped here, but the element is inserted as it stands, so callers must pass
    // finished XML.
    const std::string open = "    <testcase classname=\"" + xmlText(classname) + "\" name=\"" + xmlText(name) + "\"";
    return element.empty() ? open + "/>\n" : open + ">\n      " + element + "\n    </testcase>\n";
}

std::string junitError(const std::string& message, const char* type)
{
    // The type is not escaped and has to be a plain literal, as it is at each call here.
    return "<error message=\"" + xmlText(message) + "\" type=\"" + type + "\"/>";
}

// A column's outcome as an element, and the count it adds to.
std::string junitOutcome(const Report& report, std::size_t i, std::size_t c, JunitCounts& n)
{
    const Table& table = report.tables[i];
    const TableResult& result = report.results[i];
    const Column& column = table.columns[c];
    const ColumnResult& counted = result.columns[c];
    // The order of these tests matters. A column's own problem is an error even in a skipped or
    // unreached table, and a failed table repeats its error for each of its columns. Only what
    // passes both tests is judged by its count.
    if (result.status == TableStatus::Failed || !column.problem.empty()) {
        ++n.errors;
        return junitError(result.status == TableStatus::Failed ? result.error : column.problem, "not checked");
    }
    if (result.status == TableStatus::NotChecked || result.status == TableStatus::Skipped) {
        ++n.skipped;
        const std::string why = result.status == TableStatus::Skipped ? table.skipReason : "interrupted";
        return "<skipped message=\"" + xmlText(why) + "\"/>";
    }
    // An empty result makes junitCase write a passed test.
    if (!offending(counted))
        return {};
    ++n.failures;
    const std::string message = nullsText(counted, result);
    // The attribute holds just the count, such as "2 NULLs in 6 rows"; the body repeats it and,
    // with a row limit, adds the keys and the listing statement.
    std::string body = message;
    if (report.rowsLimit > 0)
        body += "\n" + keysLine(table, counted, report.rowsLimit) + "\n  " +
                Sql(report.dialect).listing(table.name, column.name, table.keyColumns);
    return "<failure message=\"" + xmlText(message) + "\" type=\"NULL in NOT NULL column\">" + xmlText(body) +
           "</failure>";
}

std::string junitSuite(const std::string& name, const std::string& cases, const JunitCounts& n)
{
    return "  <testsuite name=\"" + xmlText(name) + "\" " + junitAttributes(n) + ">\n" + cases + "  </testsuite>\n";
}

std::string junitTable(const Report& report, std::size_t i, JunitCounts& total)
{
    const Table& table = report.tables[i];
    JunitCounts n;
    std::string cases;
    // Cases are collected before the suite is written, because the counts belong in its opening
    // tag and junitOutcome raises them in n along the way. The test count itself is kept here.
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        ++n.tests;
        cases += junitCase(table.name, table.columns[c].name, junitOutcome(report, i, c, n));
    }
    total.add(n);
    return junitSuite(table.name, cases, n);
}

// The run itself: first what could not be checked, then the problems that
// belong to no table (connection, unknown table) and an interruption.
std::string junitRun(const Report& report, JunitCounts& total)
{
    std::vector<std::string> errors;
    const Summary summary = summarize(report, totals(report));
    if (summary.shortfall)
        errors.push_back(junitCase("nullcheck", "summary", junitError(summary.text, "not checked")));
    // Uses the run's own problems, since failed tables and column problems already appear as
    // errors in the suites of their tables.
    for (const Problem& p : report.problems)
        errors.push_back(
            junitCase("nullcheck", p.table.empty() ? "run" : p.table, junitError(p.message, "not checked")));
    if (report.interrupted)
        errors.push_back(junitCase("nullcheck", "complete", junitError("interrupted", "incomplete")));
    // A run without such errors gets no suite of its own and leaves the total unchanged.
    if (errors.empty())
        return {};
    JunitCounts n;
    // Each case gathered here is an error, so both counts equal the size of the list.
    n.tests = n.errors = static_cast<std::int64_t>(errors.size());
    total.add(n);
    std::string cases;
    for (const auto& e : errors)
        cases += e;
    return junitSuite("nullcheck", cases, n);
}

void writeJunit(std::ostream& out, const Report& report)
{
    JunitCounts total;
    // The suites are built before anything is written: junitRun and junitTable fill in the total
    // that the root element needs in its attributes.
    std::string suites = junitRun(report, total);
    for (std::size_t i = 0; i < report.tables.size(); ++i)
        suites += junitTable(report, i, total);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"" << xmlText("nullcheck " + report.database) << "\" " << junitAttributes(total)
        << " time=\"" << elapsedText(report.elapsedSeconds) << "\">\n"
        << suites << "</testsuites>\n";
}

} // namespace

// A JSON string: UTF-8 passes through; control characters, and bytes that are
// not UTF-8 (read as Latin-1), become \u escapes.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // As a signed char, a byte from 0x80 up would be negative and pass the test for control
        // characters below.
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
            // Copies the whole character at once and steps over it; going on to the ++i below
            // would skip a byte.
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// XML 1.0 cannot carry most control characters even escaped: they become \xNN.
std::string xmlText(const std::string& text)
{
    std::string out;
    // Tab and line break are let through here and then written as character references, because an
    // XML parser turns raw ones in an attribute value into spaces. Each character is replaced
    // once, so the ampersand of a reference is not escaped again.
    for (const char c : printable(oneLineBreak(text), "\t\n")) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\t':
            out += "&#9;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void writeReport(std::ostream& out, const Report& report, Format format)
{
    switch (format) {
    case Format::Text:
        writeText(out, report);
        break;
    case Format::Json:
        writeJson(out, report);
        break;
    case Format::Junit:
        writeJunit(out, report);
        break;
    }
}

namespace {

// A table's UPDATE with notes on its offending columns; empty when it has none.
std::string fixStatement(const Sql& sql, const Table& table, const TableResult& result)
{
    std::vector<std::pair<std::string, std::string>> values;
    // One offending column without a default makes this false, and then the table's whole UPDATE
    // is commented out, as its columns share a single statement.
    bool complete = true;
    std::string notes;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const Column& column = table.columns[c];
        if (!offending(result.columns[c]))
            continue;
        // The placeholder depends on the default's text alone; defaultUnusable just changes the
        // note, telling a default that cannot be written from one that was not declared.
        const bool missing = column.defaultValue.empty();
        notes += "-- " + qualified(table.name, column.name) + ": " + nullsText(result.columns[c], result) +
                 (column.defaultUnusable ? ", its default is not a single value that can be written here"
                  : missing              ? ", no default declared"
                                         : "") +
                 "\n";
        values.emplace_back(column.name, missing ? "<value>" : column.defaultValue);
        complete = complete && !missing;
    }
    if (values.empty())
        return {};
    // A line break inside a name must not end the comment.
    return notes + (complete ? sql.update(table.name, values) : "-- " + printable(sql.update(table.name, values)));
}

} // namespace

void writeFixScript(std::ostream& out, const Report& report)
{
    const Sql sql(report.dialect);
    // The database name goes through printable so that a line break in it cannot end the comment
    // and leave the rest as SQL.
    out << "-- Written by nullcheck-cli for " << printable(report.database) << "; nothing in it has been run.\n";
    out << "-- Each UPDATE gives the columns their declared defaults where they hold NULL; a table's\n";
    out << "-- columns go in one statement, since the server checks every NOT NULL column of a row it\n";
    out << "-- updates. A statement with a column without a usable default is commented out: put in\n";
    out << "-- the value for each <value>, then remove the \"--\".\n";
    if (report.interrupted)
        out << "-- The check was interrupted: tables it did not reach are not here.\n";
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const std::string statement = fixStatement(sql, report.tables[i], report.results[i]);
        if (!statement.empty())
            out << "\n" << statement << "\n";
    }
    out << "\nCOMMIT;\n";
}

// The first match decides: interruption, then 2 for problems, then 1 for NULLs, then 0. A run that
// finds NULLs and also has a failed table therefore returns 2, not 1.
int Report::exitCode() const
{
    if (interrupted)
        return interruptedExitCode;
    if (!allProblems().empty())
        return 2;
    for (const auto& r : results) {
        for (const auto& c : r.columns) {
            if (offending(c))
                return 1;
        }
    }
    return 0;
}

// Returns a new list, the run's own problems first and then those of the tables in report order.
std::vector<Problem> Report::allProblems() const
{
    std::vector<Problem> all = problems;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (results[i].status == TableStatus::Failed) {
            all.push_back({tables[i].name, {}, results[i].error});
            // A failed table gives a single entry; problems of its columns are not added, which
            // keeps the problem count from growing with the number of columns.
            continue;
        }
        for (const auto& c : tables[i].columns) {
            if (!c.problem.empty())
                all.push_back({tables[i].name, c.name, c.problem});
        }
    }
    return all;
}

} // namespace nullcheck::cli

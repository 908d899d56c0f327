#include "report.h"

#include "sql.h"

#include <cstdio>
#include <string>

namespace nullcheck::cli {

namespace {

std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string qualified(const std::string& table, const std::string& column)
{
    return column.empty() ? displayName(table) : displayName(table) + "." + displayName(column);
}

// Client-library texts separate their lines by CR LF.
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
    return c.nulls && *c.nulls > 0;
}

// "2 NULLs in 6 rows"; without the rows where no scan read them.
std::string nullsText(const ColumnResult& column, const TableResult& table)
{
    const std::string nulls = plural(column.nulls.value_or(0), "NULL", "NULLs");
    return table.rows ? nulls + " in " + plural(*table.rows, "row", "rows") : nulls;
}

struct Totals {
    std::int64_t tables = 0, tablesChecked = 0, columns = 0, columnsChecked = 0;
    std::int64_t offendingColumns = 0, offendingTables = 0;
};

Totals totals(const Report& report)
{
    Totals t;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const TableResult& r = report.results[i];
        ++t.tables;
        t.columns += static_cast<std::int64_t>(report.tables[i].columns.size());
        if (r.status == TableStatus::Checked)
            ++t.tablesChecked;
        bool any = false;
        for (const auto& c : r.columns) {
            if (c.nulls)
                ++t.columnsChecked;
            if (offending(c)) {
                ++t.offendingColumns;
                any = true;
            }
        }
        if (any)
            ++t.offendingTables;
    }
    return t;
}

std::string keyText(const KeyValue& v)
{
    if (!v.text)
        return "NULL";
    return v.quoted ? printable(quoteLiteral(*v.text)) : printable(*v.text);
}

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
    if (column.nulls && *column.nulls > static_cast<std::int64_t>(column.keys.size()) &&
        static_cast<long long>(column.keys.size()) == limit)
        line += ", ...";
    return line;
}

void writeText(std::ostream& out, const Report& report)
{
    const Sql sql(report.dialect);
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
                out << "  " << printable(sql.listing(table.name, table.columns[c].name, table.keyColumns))
                    << "\n";
            }
        }
    }
    for (const Problem& p : report.allProblems()) {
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
    const Totals t = totals(report);
    out << "Checked " << plural(t.columnsChecked, "column", "columns") << " in "
        << plural(t.tablesChecked, "table", "tables") << ": ";
    if (t.offendingColumns == 0)
        out << "no NULLs found";
    else
        out << plural(t.offendingColumns, "column", "columns") << " in "
            << plural(t.offendingTables, "table", "tables") << (t.offendingColumns == 1 ? " holds" : " hold")
            << " NULLs";
    const auto problems = report.allProblems().size();
    if (problems > 0)
        out << "; " << plural(static_cast<std::int64_t>(problems), "problem", "problems");
    out << ".\n";
    if (report.interrupted)
        out << "INCOMPLETE: interrupted; " << t.tablesChecked << " of " << t.tables << " tables checked.\n";
}

// A JSON string: UTF-8 passes through; control characters, and bytes that are
// not UTF-8 (read as Latin-1), become \u escapes.
std::string json(const std::string& text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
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
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string json(std::int64_t n)
{
    return std::to_string(n);
}

std::string jsonKey(const KeyValue& v)
{
    return v.text ? json(*v.text) : "null";
}

const char* statusName(TableStatus status)
{
    switch (status) {
    case TableStatus::Checked:
        return "checked";
    case TableStatus::Failed:
        return "failed";
    case TableStatus::NotChecked:
        break;
    }
    return "not_checked";
}

void writeJson(std::ostream& out, const Report& report)
{
    const Sql sql(report.dialect);
    const Totals t = totals(report);
    const auto problems = report.allProblems();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", report.elapsedSeconds);

    out << "{\n";
    out << "  \"database\": " << json(report.database) << ",\n";
    out << "  \"columns\": \"" << (report.columnSet == ColumnSet::Declared ? "declared" : "window") << "\",\n";
    out << "  \"dialect\": " << report.dialect << ",\n";
    out << "  \"complete\": " << (report.interrupted ? "false" : "true") << ",\n";
    out << "  \"exit_code\": " << report.exitCode() << ",\n";
    out << "  \"elapsed_seconds\": " << elapsed << ",\n";
    out << "  \"summary\": {\"tables\": " << t.tables << ", \"tables_checked\": " << t.tablesChecked
        << ", \"columns\": " << t.columns << ", \"columns_checked\": " << t.columnsChecked
        << ", \"offending_columns\": " << t.offendingColumns << ", \"offending_tables\": " << t.offendingTables
        << ", \"problems\": " << problems.size() << "},\n";
    out << "  \"tables\": [";
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const Table& table = report.tables[i];
        const TableResult& result = report.results[i];
        out << (i ? ",\n" : "\n") << "    {\"table\": " << json(table.name) << ", \"status\": \""
            << statusName(result.status) << "\", \"rows\": "
            << (result.status == TableStatus::Checked && result.rows ? json(*result.rows) : "null");
        if (result.status == TableStatus::Failed)
            out << ", \"error\": " << json(oneLineBreak(result.error));
        out << ", \"key_columns\": [";
        if (table.keyColumns.empty())
            out << json("RDB$DB_KEY");
        for (std::size_t k = 0; k < table.keyColumns.size(); ++k)
            out << (k ? ", " : "") << json(table.keyColumns[k]);
        out << "], \"columns\": [";
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const Column& column = table.columns[c];
            const ColumnResult& counted = result.columns[c];
            out << (c ? ",\n" : "\n") << "      {\"column\": " << json(column.name)
                << ", \"nulls\": " << (counted.nulls ? json(*counted.nulls) : "null");
            if (counted.nulls)
                out << ", \"method\": \"" << (counted.method == CountMethod::Index ? "index" : "scan") << "\"";
            out << ", \"default\": " << (column.defaultValue.empty() ? "null" : json(column.defaultValue));
            if (!column.problem.empty())
                out << ", \"error\": " << json(column.problem);
            if (report.rowsLimit > 0 && offending(counted)) {
                out << ", \"keys\": [";
                for (std::size_t k = 0; k < counted.keys.size(); ++k) {
                    out << (k ? ", " : "") << "[";
                    for (std::size_t f = 0; f < counted.keys[k].size(); ++f)
                        out << (f ? ", " : "") << jsonKey(counted.keys[k][f]);
                    out << "]";
                }
                out << "], \"select\": " << json(sql.listing(table.name, column.name, table.keyColumns));
            }
            out << "}";
        }
        out << (table.columns.empty() ? "]}" : "\n    ]}");
    }
    out << (report.tables.empty() ? "],\n" : "\n  ],\n");
    out << "  \"problems\": [";
    for (std::size_t p = 0; p < problems.size(); ++p) {
        const Problem& problem = problems[p];
        out << (p ? ",\n" : "\n") << "    {\"table\": " << (problem.table.empty() ? "null" : json(problem.table))
            << ", \"column\": " << (problem.column.empty() ? "null" : json(problem.column))
            << ", \"message\": " << json(oneLineBreak(problem.message)) << "}";
    }
    out << (problems.empty() ? "]\n" : "\n  ]\n");
    out << "}\n";
}

// XML 1.0 cannot carry most control characters even escaped: they become \xNN.
std::string xml(const std::string& text)
{
    std::string out;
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

void writeJunit(std::ostream& out, const Report& report)
{
    const Sql sql(report.dialect);
    const auto problems = report.allProblems();
    std::int64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    std::string suites;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const Table& table = report.tables[i];
        const TableResult& result = report.results[i];
        std::int64_t sFailures = 0, sErrors = 0, sSkipped = 0;
        std::string cases;
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const Column& column = table.columns[c];
            const ColumnResult& counted = result.columns[c];
            cases += "    <testcase classname=\"" + xml(table.name) + "\" name=\"" + xml(column.name) + "\"";
            if (result.status == TableStatus::Failed || !column.problem.empty()) {
                const std::string message = result.status == TableStatus::Failed ? result.error : column.problem;
                cases += ">\n      <error message=\"" + xml(message) + "\" type=\"not checked\"/>\n    </testcase>\n";
                ++sErrors;
            } else if (result.status == TableStatus::NotChecked) {
                cases += ">\n      <skipped message=\"interrupted\"/>\n    </testcase>\n";
                ++sSkipped;
            } else if (offending(counted)) {
                const std::string message = nullsText(counted, result);
                std::string body = message;
                if (report.rowsLimit > 0)
                    body += "\n" + keysLine(table, counted, report.rowsLimit) + "\n  " +
                            sql.listing(table.name, column.name, table.keyColumns);
                cases += ">\n      <failure message=\"" + xml(message) + "\" type=\"NULL in NOT NULL column\">" +
                         xml(body) + "</failure>\n    </testcase>\n";
                ++sFailures;
            } else {
                cases += "/>\n";
            }
        }
        const auto count = static_cast<std::int64_t>(table.columns.size());
        suites += "  <testsuite name=\"" + xml(table.name) + "\" tests=\"" + std::to_string(count) +
                  "\" failures=\"" + std::to_string(sFailures) + "\" errors=\"" + std::to_string(sErrors) +
                  "\" skipped=\"" + std::to_string(sSkipped) + "\">\n" + cases + "  </testsuite>\n";
        tests += count;
        failures += sFailures;
        errors += sErrors;
        skipped += sSkipped;
    }
    // Problems of the run itself, such as a failed connection or an unknown table.
    std::string cases;
    std::int64_t runErrors = 0;
    for (const Problem& p : report.problems) {
        ++runErrors;
        cases += "    <testcase classname=\"nullcheck\" name=\"" +
                 xml(p.table.empty() ? "run" : p.table) + "\">\n      <error message=\"" + xml(p.message) +
                 "\" type=\"not checked\"/>\n    </testcase>\n";
    }
    if (report.interrupted) {
        ++runErrors;
        cases += "    <testcase classname=\"nullcheck\" name=\"complete\">\n      <error message=\"interrupted\" "
                 "type=\"incomplete\"/>\n    </testcase>\n";
    }
    if (runErrors > 0) {
        suites += "  <testsuite name=\"nullcheck\" tests=\"" + std::to_string(runErrors) + "\" failures=\"0\" errors=\"" +
                  std::to_string(runErrors) + "\" skipped=\"0\">\n" + cases + "  </testsuite>\n";
        tests += runErrors;
        errors += runErrors;
    }
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.3f", report.elapsedSeconds);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"" << xml("nullcheck " + report.database) << "\" tests=\"" << tests
        << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped
        << "\" time=\"" << elapsed << "\">\n"
        << suites << "</testsuites>\n";
}

} // namespace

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

void writeFixScript(std::ostream& out, const Report& report)
{
    const Sql sql(report.dialect);
    out << "-- Written by nullcheck-cli for " << printable(report.database) << "; nothing in it has been run.\n";
    out << "-- Each UPDATE gives the columns their declared defaults where they hold NULL; a table's\n";
    out << "-- columns go in one statement, since the server checks every NOT NULL column of a row it\n";
    out << "-- updates. A statement with a column without default is commented out: put in the\n";
    out << "-- value for each <value>, then remove the \"--\".\n";
    if (report.interrupted)
        out << "-- The check was interrupted: tables it did not reach are not here.\n";
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const Table& table = report.tables[i];
        const TableResult& result = report.results[i];
        std::vector<std::pair<std::string, std::string>> values;
        bool complete = true;
        std::string notes;
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            const Column& column = table.columns[c];
            if (!offending(result.columns[c]))
                continue;
            notes += "-- " + qualified(table.name, column.name) + ": " + nullsText(result.columns[c], result) +
                     (column.defaultValue.empty() ? ", no default declared" : "") + "\n";
            values.emplace_back(column.name, column.defaultValue.empty() ? "<value>" : column.defaultValue);
            complete = complete && !column.defaultValue.empty();
        }
        if (values.empty())
            continue;
        out << "\n" << notes;
        if (complete) {
            out << sql.update(table.name, values) << "\n";
        } else {
            // A line break inside a name must not end the comment.
            out << "-- " << printable(sql.update(table.name, values)) << "\n";
        }
    }
    out << "\nCOMMIT;\n";
}

int Report::exitCode() const
{
    if (interrupted)
        return 130;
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

std::vector<Problem> Report::allProblems() const
{
    std::vector<Problem> all = problems;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (results[i].status == TableStatus::Failed) {
            all.push_back({tables[i].name, {}, results[i].error});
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

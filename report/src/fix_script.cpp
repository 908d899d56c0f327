#include "common.h"
#include "report/report.h"

#include "checker/sql.h"

namespace nullcheck::report {

using namespace checker;

namespace {

// A table's UPDATE with notes on its offending columns; empty when it has none,
// the notes alone when only identity columns offend.
std::string fixStatement(const Sql& sql, const Table& table, const TableResult& result)
{
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> identities;
    bool complete = true;
    std::string notes;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const Column& column = table.columns[c];
        if (!offending(result.columns[c]))
            continue;
        const std::string note = "-- " + qualified(table.name, column.name) + ": " + nullsText(result.columns[c], result);
        // The engine numbers an identity column's rows itself: no value of ours belongs there.
        if (!column.identity.empty()) {
            notes += note + ", an identity column (GENERATED " + column.identity +
                     "): it gets no value here, and its rows no UPDATE, which they would fail; insert them again\n";
            identities.push_back(column.name);
            continue;
        }
        const bool missing = column.defaultValue.empty();
        notes += note +
                 (column.defaultUnusable ? ", its default is not a single value that can be written here"
                  : missing              ? ", no default declared"
                                         : "") +
                 "\n";
        values.emplace_back(column.name, missing ? "<value>" : column.defaultValue);
        complete = complete && !missing;
    }
    if (values.empty())
        return notes;
    // A line break inside a name must not end the comment.
    const std::string update = sql.update(table.name, values, identities);
    return notes + (complete ? update : "-- " + printable(update));
}

} // namespace

void writeFixScript(std::ostream& out, const Report& report)
{
    const Sql sql(report.dialect);
    out << "-- Written by nullcheck-cli for " << printable(report.database) << "; nothing in it has been run.\n";
    out << "-- Each UPDATE gives the columns their declared defaults where they hold NULL; a table's\n";
    out << "-- columns go in one statement, since the server checks every NOT NULL column of a row it\n";
    out << "-- updates. A statement with a column without a usable default is commented out: put in\n";
    out << "-- the value for each <value>, then remove the \"--\". Identity columns get no value.\n";
    if (report.interrupted)
        out << "-- The check was interrupted: tables it did not reach are not here.\n";
    std::string body;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const std::string statement = fixStatement(sql, report.tables[i], report.results[i]);
        if (!statement.empty())
            body += "\n" + statement + "\n";
    }
    // Dialect 1 cannot write a double-quoted name, commented-out statements' included;
    // dialect 3 reads the plain names and the defaults' literals as dialect 1 does.
    if (report.dialect < 3 && body.find('"') != std::string::npos)
        out << "SET SQL DIALECT 3;\n";
    out << body << "\nCOMMIT;\n";
}

} // namespace nullcheck::report

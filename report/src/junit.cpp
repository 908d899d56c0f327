/*
 * Renders a finished report as JUnit XML and defines the XML escaping it relies on. The suites are
 * built first, as strings, because the opening testsuites tag carries totals that are known only
 * after the last suite has been counted. A builder that emits a suite fills counts of its own,
 * adds them to the shared total and wraps its cases with junitSuite. Run-level errors come first,
 * then one suite per table, then one per requested check other than Nulls.
 */
#include "common.h"
#include "report/report.h"

#include "dataaccess/display.h"

namespace nullcheck::report {

using namespace checker;

namespace {

// A case raises tests by one and at most one of the other three, so passed cases are tests minus
// failures, errors and skipped.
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
    // The names are escaped here, but element is inserted as it stands, so the caller must hand
    // over finished XML.
    const std::string open = "    <testcase classname=\"" + xmlText(classname) + "\" name=\"" + xmlText(name) + "\"";
    return element.empty() ? open + "/>\n" : open + ">\n      " + element + "\n    </testcase>\n";
}

// Only the message is escaped; type goes in raw, which holds as long as callers pass fixed words
// without markup characters.
std::string junitError(const std::string& message, const char* type)
{
    return "<error message=\"" + xmlText(message) + "\" type=\"" + type + "\"/>";
}

// A column's outcome as an element, and the count it adds to.
std::string junitOutcome(const Report& report, std::size_t i, std::size_t c, JunitCounts& n)
{
    // Tables and results run in parallel, as do their columns: i and c must pick the same table
    // and column on both sides.
    const Table& table = report.tables[i];
    const TableResult& result = report.results[i];
    const Column& column = table.columns[c];
    const ColumnResult& counted = result.columns[c];
    // This order decides the verdict. A failed table marks each of its columns as an error, and
    // the table's error hides a problem of the column itself; NULL counts are looked at only when
    // neither applies.
    if (result.status == TableStatus::Failed || !column.problem.empty()) {
        ++n.errors;
        return junitError(result.status == TableStatus::Failed ? result.error : column.problem, "not checked");
    }
    if (result.status == TableStatus::NotChecked || result.status == TableStatus::Skipped) {
        ++n.skipped;
        const std::string why = result.status == TableStatus::Skipped ? table.skipReason : "interrupted";
        return "<skipped message=\"" + xmlText(why) + "\"/>";
    }
    // The empty string makes junitCase write a passed test case, and no count is raised.
    if (!offending(counted))
        return {};
    ++n.failures;
    const std::string message = nullsText(counted, result);
    std::string body = message;
    // With a limit of 0 the body is the message alone; otherwise the keys of offending rows and
    // the SELECT that lists them follow it.
    if (report.rowsLimit > 0)
        body += "\n" + keysLine(table, counted, report.rowsLimit) + "\n  " + counted.select;
    return "<failure message=\"" + xmlText(message) + "\" type=\"NULL in NOT NULL column\">" + xmlText(body) +
           "</failure>";
}

// The cases are already XML and are inserted unescaped; only the suite name still needs escaping.
std::string junitSuite(const std::string& name, const std::string& cases, const JunitCounts& n)
{
    return "  <testsuite name=\"" + xmlText(name) + "\" " + junitAttributes(n) + ">\n" + cases + "  </testsuite>\n";
}

std::string junitTable(const Report& report, std::size_t i, JunitCounts& total)
{
    const Table& table = report.tables[i];
    JunitCounts n;
    std::string cases;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        // The test is counted here, while junitOutcome raises the matching failure, error or skip
        // in the same n.
        ++n.tests;
        cases += junitCase(table.name, table.columns[c].name, junitOutcome(report, i, c, n));
    }
    total.add(n);
    return junitSuite(table.name, cases, n);
}

// One suite per restore check: a test case per constraint, index or object it
// looked at (classname its table), failed by its findings; a finding of a check
// that names no subjects is a test case of its own.
std::string junitRestoreCheck(const Report& report, Check check, JunitCounts& total)
{
    JunitCounts n;
    std::string cases;
    // The message attribute joins the finding with what it means for the restore; the body repeats
    // only the detail, then adds keys and SELECT if rows were asked for and the finding has them.
    const auto failure = [&](const Finding& f) {
        std::string body = f.detail;
        if (report.rowsLimit > 0 && !f.keys.empty())
            body += "\n" + findingKeysLine(f, report.rowsLimit);
        if (report.rowsLimit > 0 && !f.select.empty())
            body += "\n  " + f.select;
        return "<failure message=\"" + xmlText(f.detail + "; " + mover(report) + " " + restoreName(f.restore)) +
               "\" type=\"" + checkName(check) + "\">" + xmlText(body) + "</failure>";
    };
    // Marks findings already attached to a subject, so that the second loop writes just those left
    // over.
    std::vector<bool> told(report.findings.size(), false);
    for (const Subject& s : report.subjects) {
        if (s.check != check)
            continue;
        ++n.tests;
        std::string element;
        if (s.status == TableStatus::Failed) {
            ++n.errors;
            element = junitError(s.error, "not checked");
        } else if (s.status != TableStatus::Checked) {
            ++n.skipped;
            element = "<skipped message=\"" + xmlText(s.status == TableStatus::Skipped ? s.error : "interrupted") +
                      "\"/>";
        }
        // A finding belongs to a subject when check, table and name all agree. Several may match:
        // with two, the case holds two failure elements but counts as one test and one failure.
        for (std::size_t i = 0; i < report.findings.size(); ++i) {
            const Finding& f = report.findings[i];
            if (f.check != check || f.table != s.table || f.name != s.name)
                continue;
            told[i] = true;
            // Must come before the append below. A subject that already counts as an error or
            // skipped keeps that count, even though the failure element is still added to its
            // case.
            if (element.empty())
                ++n.failures;
            element += (element.empty() ? "" : "\n      ") + failure(f);
        }
        cases += junitCase(s.table.empty() ? checkName(check) : s.table, s.name, element);
    }
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        const Finding& f = report.findings[i];
        if (f.check != check || told[i])
            continue;
        ++n.tests;
        ++n.failures;
        // The case is named after the column if the finding has one, otherwise after the finding's
        // own name.
        cases += junitCase(f.table.empty() ? checkName(check) : f.table, f.column.empty() ? f.name : f.column, failure(f));
    }
    // A check without subjects or findings still yields one passed case, so its suite is not
    // empty.
    if (n.tests == 0) {
        ++n.tests;
        cases += junitCase(checkName(check), "nothing to check", {});
    }
    total.add(n);
    return junitSuite(checkName(check), cases, n);
}

// The run itself: first what could not be checked, then the problems that
// belong to no table (connection, unknown table) and an interruption.
std::string junitRun(const Report& report, JunitCounts& total)
{
    // The cases are collected before any count is set, because their number is both the test count
    // and the error count.
    std::vector<std::string> errors;
    const Summary summary = summarize(report, totals(report));
    if (summary.shortfall)
        errors.push_back(junitCase("nullcheck", "summary", junitError(summary.text, "not checked")));
    // Problems of single columns are not repeated here, as junitOutcome reports them within their
    // table's suite.
    for (const Problem& p : report.problems)
        errors.push_back(junitCase("nullcheck", !p.name.empty() ? p.name : p.table.empty() ? "run" : p.table,
                                   junitError(p.message, "not checked")));
    if (report.interrupted)
        errors.push_back(junitCase("nullcheck", "complete", junitError("interrupted", "incomplete")));
    // Without errors the whole suite is left out rather than written as a passed one.
    if (errors.empty())
        return {};
    JunitCounts n;
    n.tests = n.errors = static_cast<std::int64_t>(errors.size());
    total.add(n);
    std::string cases;
    for (const auto& e : errors)
        cases += e;
    return junitSuite("nullcheck", cases, n);
}

} // namespace

void writeJunit(std::ostream& out, const Report& report)
{
    JunitCounts total;
    // Each call adds to total while returning its text, so all of them must run before the header
    // below is written.
    std::string suites = junitRun(report, total);
    for (std::size_t i = 0; i < report.tables.size(); ++i)
        suites += junitTable(report, i, total);
    for (const Check check : report.checks) {
        // NULL results are already in the table suites.
        if (check != Check::Nulls)
            suites += junitRestoreCheck(report, check, total);
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"" << xmlText("nullcheck " + report.database) << "\" " << junitAttributes(total)
        << " time=\"" << elapsedText(report.elapsedSeconds) << "\">\n"
        << suites << "</testsuites>\n";
}

// XML 1.0 cannot carry most control characters even escaped: they become \xNN.
std::string xmlText(const std::string& text)
{
    std::string out;
    // Unprintable characters are replaced first; tab and line break are exempt so that the switch
    // can turn them into character references.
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
        // A parser turns a literal line break or tab in an attribute value into a space; as
        // references they survive, and the message keeps its lines.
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

} // namespace nullcheck::report

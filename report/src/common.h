// What the report writers share: counting, wording and the summary line.
#pragma once

#include "checker/model.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace nullcheck::report {

using namespace checker;

// "T.C", each name as displayName shows it; "T" without a column.
std::string qualified(const std::string& table, const std::string& column);
bool offending(const ColumnResult& c);
// "2 NULLs in 6 rows"; without the rows where no scan read them.
std::string nullsText(const ColumnResult& column, const TableResult& table);

struct Totals {
    std::int64_t tables = 0, tablesChecked = 0, tablesSkipped = 0, columns = 0, columnsChecked = 0;
    std::int64_t offendingColumns = 0, offendingTables = 0;
    // Listed but not counted (skipped tables aside), and named tables that do not exist.
    std::int64_t tablesNotChecked = 0, columnsNotChecked = 0;
};

Totals totals(const Report& report);

// "  keys (ID): 4, 5" for an offending column.
std::string keysLine(const Table& table, const ColumnResult& column, long long limit);
std::string elapsedText(double seconds);

struct Summary {
    std::string text;
    bool shortfall = false; // something listed or named could not be checked
};

// What could not be checked comes first, and "no NULLs found" only when every
// listed column was counted.
Summary summarize(const Report& report, const Totals& t);

// The restore checks' part of the summary, for a run that asked for any.
struct RestoreSummary {
    Verdict verdict = Verdict::Unknown;
    std::string checked;   // "Restore checks (keys, indexes): 3 keys and 5 indexes checked: 1 finding in 1 table."
    std::string outcome;   // "A restore would fail: ..."
    std::int64_t subjects = 0, subjectsChecked = 0;
};
RestoreSummary summarizeRestore(const Report& report, const Totals& t);

// The whole summary: the NULL line where nulls was asked for, then the
// restore checks' lines; one line where only nulls was asked for.
std::vector<std::string> summaryLines(const Report& report, const Totals& t);

// "TABLE: keys NAME: what; a restore fails"
std::string findingLine(const Finding& finding, const Report& report);
// Why the trial in the target engine was not run ("not run: ..."); empty: it ran, or none was asked for.
std::string trialNotRun(const Report& report);
// "a restore", or "an upgrade to 5.0".
std::string mover(const Report& report);
// "  values (A, B): (1, NULL), ..." for a finding with keys.
std::string findingKeysLine(const Finding& finding, long long limit);

void writeText(std::ostream& out, const Report& report);
void writeJson(std::ostream& out, const Report& report);
void writeJunit(std::ostream& out, const Report& report);

} // namespace nullcheck::report

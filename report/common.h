// What the report writers share: counting, wording and the summary line.
#pragma once

#include "preflight/model.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace nullcheck::preflight {

// "T.C", each name as displayName shows it; "T" without a column.
std::string qualified(const std::string& table, const std::string& column);
// Client-library texts separate their lines by CR LF.
std::string oneLineBreak(const std::string& message);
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

void writeText(std::ostream& out, const Report& report);
void writeJson(std::ostream& out, const Report& report);
void writeJunit(std::ostream& out, const Report& report);

} // namespace nullcheck::preflight

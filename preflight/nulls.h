// One table's natural scan: the NULL counts of its checked columns, and with
// them the rows that break a CHECK and the values that cannot be read back.
#pragma once

#include "preflight/attachment.h"
#include "preflight/checks.h"
#include "preflight/model.h"
#include "preflight/sql.h"

#include <string>
#include <vector>

namespace nullcheck::preflight {

// What the scan of one table evaluates.
struct RowChecks {
    bool nulls = true;                     // the NULLs of Table::columns (index counts included)
    std::vector<Condition> conditions;     // checks: the table's CHECKs and its columns' domain CHECKs
    std::vector<std::string> valueColumns; // values: the columns to read back in their declared type
};

struct RowsOutcome {
    TableResult result;            // the NULL counts; rows where a scan ran
    std::vector<Finding> findings; // checks and values, in the order of RowChecks
    std::vector<Problem> problems; // conditions that cannot be evaluated (named by the condition);
                                   // unreadable values that no values check asked for (no name)
};

// Every item of `checks` in as few statements as the server's limits allow, one
// natural scan of the table each. A statement that fails on a value it cannot
// read is run again row by row, each item on its own, so that the other items
// still count and the unreadable values are counted per column. When rowsLimit
// > 0, up to that many keys per finding and a statement that lists them all.
// Throws database errors.
RowsOutcome checkRows(Attachment& attachment, const Sql& sql, const Table& table, const RowChecks& checks,
                      ScanMode mode, long long rowsLimit);

// A table's result before any worker has reached it.
TableResult notChecked(const Table& table);

} // namespace nullcheck::preflight

// One table's natural scan: the NULL counts of its checked columns, and with
// them the rows that break a CHECK and the values that cannot be read back.
#pragma once

#include "attachment.h"
#include "check_constraints.h"
#include "constraints.h"
#include "keys.h"
#include "checker/model.h"
#include "checker/sql.h"

#include <optional>
#include <string>
#include <vector>

namespace nullcheck::checker {

// An active expression index: the restore computes its key from every row.
struct IndexExpression {
    std::string index;
    std::string source; // as stored, "(F(X))", comments and all
};

// A key whose values a scan counts, and whether their range too.
struct CountedKey {
    const UniqueKey* key;
    bool range = false;
};

// What the scan of one table evaluates.
struct ScanSubjects {
    bool nulls = true;                     // the NULLs of Table::columns (index counts included)
    std::vector<Condition> conditions;     // checks: the table's CHECKs and its columns' domain CHECKs
    std::vector<std::string> valueColumns; // values: the columns to read back in their declared type
    std::vector<IndexExpression> expressions; // indexes: the keys the restore's index build computes
    std::vector<CountedKey> keys;          // keys whose values it counts for their checks (countedInScan)
    std::vector<const ForeignKey*> ranges; // one-column foreign keys whose rangeItems it takes for their parents
};

struct RowsOutcome {
    TableResult result;            // the NULL counts; rows where a scan ran
    std::vector<Finding> findings; // checks, index expressions and values, in the order of ScanSubjects
    std::vector<Problem> problems; // conditions and expressions that cannot be evaluated (named by them);
                                   // unreadable values that no values check asked for (no name)
    std::vector<std::optional<ValueCounts>> keyCounts; // per ScanSubjects::keys; none where counted row by row
    std::vector<std::optional<ValueRange>> ranges;     // per ScanSubjects::ranges; the same
};

// Every item of `checks` in as few statements as the server's limits allow, one
// natural scan of the table each, read under the table's own name. A statement
// that fails on a value it cannot read, or on a CHECK or an index expression
// that raises an error for some row, is run again row by row, each item on its
// own, so that the other items still count: unreadable values per column, rows
// for which a CHECK or an expression raises per CHECK and per index. A CHECK or
// an expression over an external function that the engine refuses is a finding
// that names the function. When rowsLimit
// > 0, up to that many keys per finding and a statement that lists them all.
// Throws database errors.
RowsOutcome scanTable(Attachment& attachment, const Sql& sql, const Table& table, const ScanSubjects& checks,
                      ScanMode mode, long long rowsLimit);

// The rows of `table` for which `expression` raises an error, counted row by row.
std::int64_t rowsRaising(Attachment& attachment, const Sql& sql, const std::string& table,
                         const std::string& expression);

// A table's result before any worker has reached it.
TableResult notChecked(const Table& table);

} // namespace nullcheck::checker

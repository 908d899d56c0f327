// What each table's scan evaluates for the checks `checks` and `values`, read
// from the catalogue once for the run.
#pragma once

#include "check_constraints.h"
#include "checker/model.h"
#include "table_scan.h"
#include "restore.h"
#include "scheduler.h"
#include "checker/sql.h"

#include "dataaccess/ibx.h"

#include <map>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct RowCatalogue {
    std::map<std::string, std::vector<Condition>> conditions; // by table; read when checks are asked for
    std::map<std::string, std::vector<std::string>> values;   // by table; read when values are asked for
    std::map<std::string, std::vector<IndexExpression>> expressions; // by table; read when indexes are asked for
};

// One pass over the catalogue for each of the three that is asked for.
RowCatalogue loadRowCatalogue(ibx::TIBSQL& Q, const Sql& sql, bool checks, bool values, bool indexes);

// The tables that `rows` names and `known` lacks (those without NOT NULL
// columns, or every one when NULLs are not counted), in name order, with their
// primary key and no column to count. One pass for the keys, and only when
// there is such a table.
std::vector<Table> rowOnlyTables(const std::vector<Table>& known, const RowCatalogue& rows, ibx::TIBSQL& Q);

// What the scan of `table` evaluates: its NULL counts when `nulls` holds, its
// conditions, its columns to read back and its index expressions.
ScanSubjects rowChecks(const RowCatalogue& rows, const Table& table, bool nulls);

// One unit of work per table scan: each of `tables` counts its NULLs into
// `results` (when `nulls` holds) and evaluates its CHECKs and columns to read
// back; each of `rowOnly` evaluates only those. Each CHECK, each column read
// back and each active expression index is a subject of `restore`, with its finding.
// Each of `keys` runs after the scan of its table, which counts its values;
// one whose table is not scanned is a unit of its own. Each scan takes the
// ranges of its table's candidates in `ranges` (may be null).
Units scanUnits(const std::vector<Table>& tables, Results& results, const std::vector<Table>& rowOnly,
                const RowCatalogue& rows, bool nulls, RestoreResults& restore,
                std::vector<std::unique_ptr<KeyUnit>> keys, const std::shared_ptr<ChildRanges>& ranges);

} // namespace nullcheck::checker

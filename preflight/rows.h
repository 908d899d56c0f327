// What each table's scan evaluates for the checks `checks` and `values`, read
// from the catalogue once for the run.
#pragma once

#include "preflight/checks.h"
#include "preflight/model.h"
#include "preflight/nulls.h"
#include "preflight/sql.h"

#include "dataaccess/ibx.h"

#include <map>
#include <string>
#include <vector>

namespace nullcheck::preflight {

struct RowCatalogue {
    std::map<std::string, std::vector<Condition>> conditions; // by table; read when checks are asked for
    std::map<std::string, std::vector<std::string>> values;   // by table; read when values are asked for
};

// One pass over the catalogue for each of the two that is asked for.
RowCatalogue loadRowCatalogue(ibx::TIBSQL& Q, const Sql& sql, bool checks, bool values);

// Adds to `tables` (kept in name order) each table that `rows` names and
// `tables` lacks (one without NOT NULL columns), with its primary key and no
// column to count; on a dialect-1 database a name that is not a plain
// identifier makes it a problem, as the catalogue's own tables. One pass for
// the keys, and only when a table is added.
void addRowTables(std::vector<Table>& tables, const RowCatalogue& rows, ibx::TIBSQL& Q, const Sql& sql);

// What the scan of `table` evaluates: its NULL counts when `nulls` holds, its
// conditions and its columns to read back.
RowChecks rowChecks(const RowCatalogue& rows, const Table& table, bool nulls);

} // namespace nullcheck::preflight

// Reads from the system tables which columns of which tables get checked.
#pragma once

#include "checker/model.h"

#include "dataaccess/ibx.h"

#include <optional>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct Catalogue {
    std::vector<Table> tables;     // tables with columns to check, in name order
    std::set<std::string> relations; // every table and view name, without padding blanks
};

// `Q` runs on DB and TR, one statement after another. Given the names of -t,
// it reads little more than what those tables need.
Catalogue loadCatalogue(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, ibx::TIBSQL& Q, ColumnSet columnSet,
                        const std::vector<std::string>& only);

// The catalogue's name for a name given with -t: as stored, else in upper case.
std::optional<std::string> findRelation(const Catalogue& catalogue, const std::string& given);

// Keeps the named tables (exact catalogue name, else the name in upper case);
// a name that matches no table or view becomes a problem.
void selectTables(Catalogue& catalogue, const std::vector<std::string>& names, std::vector<Problem>& problems);

// Field `index` of the statement's row as a catalogue name: without its padding blanks.
std::string catalogueName(const ibx::TIBSQL& Q, int index);

// 1 / the selectivity of a unique index: rows as of its last statistics; 0 when unknown.
std::int64_t rowsBySelectivity(const ibx::FieldValue& selectivity);

// Whether the file's catalogue has partial indexes (RDB$INDICES.RDB$CONDITION_BLR
// and _SOURCE): ODS 13.1 (Firebird 5.0) on; selecting them on an older file fails.
bool hasIndexConditions(ibx::TIBDatabase& DB);

} // namespace nullcheck::checker

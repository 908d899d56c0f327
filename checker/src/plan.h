// How each column of a table gets counted: through an index that leads with
// it (the engine keeps NULL keys in its indexes, so it counts them without
// reading the table), or in the one scan that the table's other columns share.
#pragma once

#include "checker/model.h"

#include <cstddef>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct TablePlan {
    std::vector<std::size_t> byIndex; // positions in Table::columns
    std::vector<std::size_t> byScan;  // positions in Table::columns, in table order
};

// Columns that cannot be checked are in neither list.
TablePlan planTable(const Table& table, ScanMode mode);

// Whether the engine's plan for Sql::nullCount reads through an index and not
// the whole table.
bool readsThroughIndex(const std::string& plan);

} // namespace nullcheck::checker

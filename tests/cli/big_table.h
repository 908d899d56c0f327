// A database whose largest table takes seconds to scan, for tests that must
// act while nullcheck-cli reads it.
#pragma once

#include <string>

namespace clitest {

// BIG: side^3 rows in three NOT NULL columns, checked first as the largest
// table; then SMALL1 and SMALL2, empty. `reader`, when given, is granted
// SELECT on every table.
void buildBigTable(const std::string& path, int side, const std::string& reader = {});

// Runs `insert` on the database at `path` with forced writes off: bulk rows
// without a disk sync per page.
void addRows(const std::string& path, const std::string& insert);

} // namespace clitest

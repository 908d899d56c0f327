// The catalogue of what the restore's index build enforces: unique keys,
// foreign keys and inactive indexes, read in one pass per system table.
#pragma once

#include "checker/model.h"

#include "dataaccess/ibx.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nullcheck::checker {

// How a key's values can be told apart in a count of distinct values, which
// is far lighter than grouping them. Only values that are equal when their
// bytes are: integers, dates and times, booleans. Text, floating and
// decimal-float values that compare equal may be stored apart (a collation,
// -0.0, 1.0 and 1.00), and only the grouping counts them as the index does.
enum class KeyValues {
    Grouped,   // only by grouping
    OneColumn, // one column of such a type: its own values
    OneInteger, // one SMALLINT, INTEGER or BIGINT column of scale 0: as OneColumn, and its values can fill a range
    TwoPacked, // two SMALLINT or INTEGER columns of scale 0: packed into one BIGINT
};

// A primary key, a unique constraint or a unique index, active or not.
struct UniqueKey {
    std::string table;
    std::string index;
    std::string constraint; // the PRIMARY KEY or UNIQUE constraint; empty for a plain unique index
    bool primary = false;
    bool inactive = false;
    std::vector<std::string> columns; // segments in order; empty for an expression index
    std::string expression;           // an expression index's source, as stored
    std::string expressionText;       // as a statement takes it: its literals as they were meant (Sql::utf8Literals)
    std::string condition;            // a partial index's WHERE clause, as stored; empty for none
    KeyValues values = KeyValues::Grouped;
    std::string problem;              // why it cannot be checked; empty when it can

    // The constraint's name, else the index's.
    const std::string& name() const { return constraint.empty() ? index : constraint; }
};

struct ForeignKey {
    std::string table;
    std::string constraint;
    std::string index;
    std::vector<std::string> columns;
    std::string parentTable;
    std::string parentIndex;
    std::vector<std::string> parentColumns; // in the order of `columns`
    bool inactive = false; // its index: the engine does not enforce it
    // Each column compares as its parent column does: same type, length,
    // scale, character set and collation.
    bool typedAsParent = false;
    std::string problem;
};

struct IndexInfo {
    std::string table;
    std::string index;
    std::string constraint;     // the constraint it serves; empty for none
    std::string constraintType; // "PRIMARY KEY", "UNIQUE", "FOREIGN KEY"; empty for none
    bool unique = false;
    bool inactive = false;
    bool expression = false; // an expression index (no segments)
};

// Size of a table for the order of work, as Table holds it.
struct TableSize {
    std::int64_t pointerPages = 0;
    std::int64_t estimatedRows = 0;
};

struct Constraints {
    std::vector<UniqueKey> keys;          // in table, then name order
    std::vector<ForeignKey> foreignKeys;  // in table, then name order
    std::vector<IndexInfo> indexes;       // every index, in table, then name order
    std::map<std::string, TableSize> sizes; // by table
};

// Reads every user table's keys on Q; `only` (names of -t as the catalogue
// stores them; nullptr: every table) keeps those of the named tables, a
// foreign key by its own table. Global temporary tables are left out: no attachment sees
// another's rows. On a dialect-1 database a key over an expression or with a
// condition on a table whose name dialect 1 cannot write gets a problem.
Constraints loadConstraints(ibx::TIBSQL& Q, int dialect, const std::vector<std::string>* only);

} // namespace nullcheck::checker

// The engine's statements on the system tables, each written once. Where a
// statement takes `onlyTables`, it is a list of literals for an IN list (the
// tables -t names); "" reads every table.
#pragma once

#include <string>

namespace nullcheck::checker {

// Name and id of every relation, tables and views.
std::string relationsText();

// User tables, views left out: name, id and type (4 and 5: global temporary).
std::string userTablesText();

// Global temporary tables (types 4 and 5) and external tables: name, type, file.
std::string specialTablesText();

// Pointer pages per relation id in one pass over the page inventory: a
// catalogue read, no table is scanned.
std::string pointerPagesText();

// Columns NOT NULL on themselves or their domain, of user tables, computed
// columns left out: table, column, then the default's fields (defaultItems).
std::string declaredColumnsText(const std::string& onlyTables);

// Defaults of the columns that the window's selection can name, fields as above.
std::string flaggedDefaultsText(const std::string& onlyTables);

// Every index with its first segment, unique flag, statistics, inactive flag
// and 1 for a partial index; inactive indexes only where unique.
std::string indexLeadsText(const std::string& onlyTables, bool conditions);

// Primary-key columns by table, in key order.
std::string primaryKeysText(const std::string& onlyTables = {});

// Every user index with the constraint it serves (name, table, unique,
// inactive, parent index, expression source, constraint, its type, statistics,
// condition source).
std::string indexConstraintsText(bool conditions);

// The compiled form of each expression index, for the character sets of its literals.
std::string indexExpressionsCompiledText();

// Every index segment, by index in position order.
std::string indexSegmentsText();

// The active expression indexes that the restore builds: table, index, source.
std::string activeExpressionsText();

// The columns of `table` whose computed value calls the external function `function`.
std::string columnsCallingText(const std::string& table, const std::string& function);

// CHECK constraints of the tables a new attachment reads: table, name, then
// the condition's fields (source, missing, compiled).
std::string tableChecksText();

// Domain CHECKs by column, fields as above, then the column.
std::string domainChecksText();

// Columns whose stored values an older format may hold unreadable: table, column.
std::string valueColumnsText();

} // namespace nullcheck::checker

// What a run checks and what it found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::cli {

enum class ColumnSet { Declared, Window };

// Auto counts a column through an index that leads with it where there is one;
// All scans every table (for a suspect index).
enum class ScanMode { Auto, All };

struct Column {
    std::string name;         // catalogue name, trimmed
    std::string defaultValue; // declared default expression of the column or its domain; empty: none
    std::string problem;      // why it cannot be checked; empty when it can
    bool indexed = false;     // the first segment of an active index
};

struct Table {
    std::string name; // catalogue name, trimmed
    std::vector<Column> columns;
    std::vector<std::string> keyColumns; // primary key in order; empty: rows are named by RDB$DB_KEY
    // Size estimate for the order of work: pointer pages, then rows by the
    // selectivity of a unique index, then the number of columns.
    std::int64_t pointerPages = 0;
    std::int64_t estimatedRows = 0;
    std::string problem; // why the table cannot be checked at all; empty when it can
};

struct KeyValue {
    std::optional<std::string> text; // nullopt: NULL
    bool quoted = false;             // a string value, shown as a literal
};
using Key = std::vector<KeyValue>;

enum class CountMethod { Scan, Index };

struct ColumnResult {
    std::optional<std::int64_t> nulls; // nullopt: not counted
    CountMethod method = CountMethod::Scan;
    std::vector<Key> keys;             // up to the --rows limit
};

enum class TableStatus { NotChecked, Checked, Failed };

struct TableResult {
    TableStatus status = TableStatus::NotChecked;
    std::optional<std::int64_t> rows;  // nullopt: not read, every column was counted through an index
    std::vector<ColumnResult> columns; // parallel to Table::columns
    std::string error;                 // for Failed
};

struct Problem {
    std::string table;  // empty: the run as a whole
    std::string column; // empty: the whole table
    std::string message;
};

struct Report {
    std::string database;
    ColumnSet columnSet = ColumnSet::Declared;
    int dialect = 0;
    bool interrupted = false;
    long long rowsLimit = 0;
    double elapsedSeconds = 0;
    std::vector<Table> tables; // in name order
    std::vector<TableResult> results;
    std::vector<Problem> problems; // besides failed tables and unusable columns

    // 130 interrupted, 2 something could not be checked, 1 NULLs found, 0 none.
    int exitCode() const;
    // Every problem: the run's own, then per table and column, in table order.
    std::vector<Problem> allProblems() const;
};

} // namespace nullcheck::cli

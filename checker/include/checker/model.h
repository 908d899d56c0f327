// What a run checks and what it found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct Credentials {
    std::string user;
    std::string password;
};

enum class ColumnSet { Declared, Window };

// Auto counts a column through an index that leads with it where there is one;
// All scans every table (for a suspect index).
enum class ScanMode { Auto, All };

struct Column {
    std::string name;         // catalogue name without its padding blanks
    std::string defaultValue; // the declared default of the column or its domain as one value; empty: none usable
    bool defaultUnusable = false; // a default is declared but is not a value that a statement may take as it is
    std::string problem;      // why it cannot be checked; empty when it can
    bool indexed = false;     // the first segment of an active index
    std::string identity = {}; // "ALWAYS" or "BY DEFAULT" for an identity column (GENERATED ... AS IDENTITY); empty: none
};

struct Table {
    std::string name; // catalogue name without its padding blanks
    std::vector<Column> columns;
    std::vector<std::string> keyColumns; // primary key in order; empty: rows are named by RDB$DB_KEY
    // Size estimate for the order of work: pointer pages, then rows by the
    // selectivity of a unique index, then the number of columns.
    std::int64_t pointerPages = 0;
    std::int64_t estimatedRows = 0;
    std::string problem; // why the table cannot be checked at all; empty when it can
    std::string skipReason; // why the table is left out by design (a global temporary table); empty: checked
    // The external file that the table reads, when it could not be looked at from
    // here (a server's file): the server reads a missing one as empty.
    std::string unseenExternalFile;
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
    std::string select{};              // with --rows, for an offending column: the SELECT that lists them all
};

enum class TableStatus { NotChecked, Checked, Failed, Skipped };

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
    std::string name{}; // the constraint, index or object that a restore check could not check; empty: none
};

// What a run checks (--checks); Nulls is the NULL count, the others the
// restore checks, which report findings; those after Objects are what a move
// to a newer major version meets besides (--checks upgrade).
enum class Check {
    Nulls,
    Keys,
    References,
    CheckConstraints,
    Values,
    Indexes,
    Objects,
    ExternalFunctions, // legacy UDFs and what uses them
    FssLengths,        // UNICODE_FSS values longer in characters than declared
    SystemDomains,     // user columns on system domains whose type changes
    ReservedWords,     // names that became reserved words, unquoted
    DateLiterals,      // DATE 'NOW' and the like
    Dialect,           // a dialect-1 database
    TargetTrial,       // the metadata restored by the target engine (--target-engine)
};

// The checks that --checks upgrade adds to the restore checks.
inline constexpr Check kUpgradeChecks[] = {Check::ExternalFunctions, Check::FssLengths,  Check::SystemDomains,
                                           Check::ReservedWords,     Check::DateLiterals, Check::Dialect,
                                           Check::TargetTrial};

// The major version that a database moves to (--upgrade-to), and the
// installation or runtime of that version to try it in (--target-engine).
struct UpgradeTarget {
    std::string version; // "4.0" or "5.0"
    std::string engine;  // empty: none given, the trial is not run
};

// "1 row", "2 rows".
std::string plural(std::int64_t n, const char* one, const char* many);

// The name of a check on the command line and in the reports ("nulls", "keys", ...).
const char* checkName(Check check);

// What a restore does with what a finding is about.
enum class RestoreEffect {
    Fails,     // gbak -c stops, or leaves an index off and the database offline
    DropsRows, // the rows are lost (gbak -c -o), without a word
    Keeps,     // restored as it is, still broken
    // Only a move to another major version:
    Changes,     // restored, but a type or a behaviour changes silently
    BreaksLater, // restored, but recompiling the object (an ALTER, an extracted script) fails
};

// "fails", "drops rows", "keeps", "changes" or "breaks later".
const char* restoreName(RestoreEffect effect);

// What a restore would do, as far as the restore checks see.
enum class Verdict {
    Fails,     // a finding stops it, or NULLs in NOT NULL columns do
    DropsRows, // it loses rows without a word
    Unknown,   // nothing stops it, but not everything could be checked
    Keeps,     // it succeeds and carries what was found over as it is
    Succeeds,
};

// "fails", "drops rows", "unknown", "keeps" or "succeeds".
const char* verdictName(Verdict verdict);

struct Finding {
    Check check = Check::Keys;
    std::string table;  // catalogue name without padding blanks; empty for objects
    std::string name;   // the constraint's, index's or object's name; the column's for values
    std::string column; // values: the column; empty otherwise
    std::int64_t count = 0; // offending rows (keys: rows beyond one per key value); 1 for an object or index
    RestoreEffect restore = RestoreEffect::Fails;
    std::string detail; // one line on what is wrong, for the reports
    // With --rows: the key columns that name an offending row (primary key, or
    // RDB$DB_KEY), up to that many keys, and a SELECT that lists them all.
    std::vector<std::string> keyColumns;
    std::vector<Key> keys;
    std::string select;
};

// A finding without keys; `count` offending rows, or 1 for an object.
Finding finding(Check check, std::string table, std::string name, RestoreEffect effect, std::string detail,
                std::int64_t count = 1);

// A constraint, index or object that a restore check looks at, and how far it got.
struct Subject {
    Check check = Check::Keys;
    std::string table; // empty for objects
    std::string name;
    TableStatus status = TableStatus::NotChecked; // Checked, Failed, or NotChecked when interrupted
    std::string error;                            // for Failed
};

// Which client library and engine read the database; empty what is not known
// (no library loaded, no connection made).
struct EngineInfo {
    std::string clientLibrary; // the file the loader found
    std::string clientVersion; // "LI-V5.0.4.1812 Firebird 5.0"
    std::string serverVersion; // the engine's or server's own
    std::string ods;           // the database's on-disk structure, "13.1"
};

struct Report {
    std::string database;
    EngineInfo engine;
    ColumnSet columnSet = ColumnSet::Declared;
    int dialect = 0;
    bool interrupted = false;
    bool catalogueRead = false; // tables and columns hold what the catalogue lists
    int interruptedExitCode = 130; // 143 when SIGTERM stopped the run
    long long rowsLimit = 0;
    double elapsedSeconds = 0;
    std::vector<Table> tables; // in name order
    std::vector<TableResult> results;
    std::vector<Problem> problems; // besides failed tables and unusable columns
    std::vector<Check> checks{Check::Nulls}; // the checks that were asked for
    std::vector<Finding> findings; // of every check but Nulls, in table order
    std::vector<Subject> subjects; // what the restore checks looked at, in table order
    std::optional<UpgradeTarget> upgrade; // set for --checks upgrade: the findings say what the move does

    bool asked(Check check) const;
    // Checks other than Nulls were asked for.
    bool restoreChecks() const;

    // A NOT NULL column holds NULLs, where nulls was asked for.
    bool nullsFound() const;
    // A restore finding with this effect.
    bool anyEffect(RestoreEffect effect) const;
    // The findings with this effect.
    std::int64_t countEffect(RestoreEffect effect) const;
    // Whether a restore would succeed; for a run with restore checks.
    Verdict verdict() const;

    // interruptedExitCode when interrupted, 2 something could not be checked, 1 NULLs found, 0 none.
    int exitCode() const;
    // Every problem: the run's own, then per table and column, in table order.
    std::vector<Problem> allProblems() const;
};

} // namespace nullcheck::checker

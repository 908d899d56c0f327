// What a move to a newer major version (a backup restored by its engine)
// meets besides what any restore meets: legacy external functions and what
// uses them, UNICODE_FSS values longer than declared, columns on system
// domains, words that became reserved, prefixed date literals, dialect 1.
#pragma once

#include "attachment.h"
#include "checker/model.h"
#include "restore.h"
#include "scheduler.h"
#include "checker/sql.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nullcheck::checker {

// A UNICODE_FSS column of a table, counted for values longer in characters than declared.
struct FssColumn {
    std::string table;
    std::string column;
    std::int64_t length = 0; // declared, in characters
    bool fixed = false;      // CHAR, not VARCHAR
};

// What the catalogue shows of the move, read in the catalogue's transaction.
struct UpgradeCatalogue {
    std::vector<std::pair<Subject, std::vector<Finding>>> checked; // every subject, with its findings
    std::vector<FssColumn> fss;
};

// Reads what the upgrade checks look at on the catalogue, and finds what the
// catalogue alone shows (all but the FSS values, which are counted per table).
UpgradeCatalogue readUpgradeCatalogue(ibx::TIBSQL& statement, int dialect, const UpgradeTarget& target);

// Puts what the catalogue showed into `results`; returns a unit per table with
// UNICODE_FSS columns, each column a subject of `results`.
Units upgradeUnits(const UpgradeCatalogue& catalogue, const UpgradeTarget& target, RestoreResults& results);

// Without a target engine, the trial of the metadata in it: a subject not
// run, with the reason (with one, targetTrialUnit runs it).
void joinTargetTrial(const UpgradeTarget& target, RestoreResults& results);

// Words that `target` reserves and Firebird 3.0 does not; upper case.
const std::vector<std::string>& newReservedWords(const std::string& version);

// Where a source's unquoted words are, outside literals, comments and quoted
// names; each with what follows it (after blanks and comments): a literal,
// quotes and all, or a parenthesis.
struct SourceWord {
    std::string word;        // upper case
    std::string nextLiteral; // empty: none follows
    bool call = false;       // "(" follows
};
std::vector<SourceWord> sourceWords(const std::string& source);

} // namespace nullcheck::checker

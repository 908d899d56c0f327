// One natural read and sort of a parent key's table serving its own duplicate
// count and the orphan count of the foreign keys that point at it, each
// child's values read once into the same sort.
#pragma once

#include "attachment.h"
#include "constraints.h"
#include "keys.h"
#include "checker/sql.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::checker {

// Whether `fk`'s orphans can be counted in the sort of `key`: a column key
// without a condition, the one `fk` points at, each column compared as the
// parent's (a sort of values of several types would compare them as their
// common type, which the restore does not).
bool sharesSort(const UniqueKey& key, const ForeignKey& fk);

// A grouping's share of the children. Its sort holds every row it reads, and
// spills to the engine's temporary folder: three keep it at four tables' rows
// where one foreign key alone sorts two, and spare most of the parent's
// re-reads (as fast as twelve in one sort, measured).
inline constexpr std::size_t kChildrenPerGrouping = 3;

// The least and greatest values of foreign keys whose parent key may fill
// its range, taken by their tables' scans, which read them anyway, for the
// parent's check; shared across the attachments.
class ChildRanges {
public:
    // `fk`'s parent may fill its range: a scan of its table can take its range.
    void candidate(const ForeignKey& fk);
    // The candidates of `table`, whose scan is to take their ranges.
    std::vector<const ForeignKey*> expect(const std::string& table);
    // What the scan took: rangeItems' values, or nothing where it could not.
    void take(const ForeignKey& fk, const std::optional<ValueRange>& range);
    // Whether some scan is still to take the range of one of `fks`.
    bool pending(const std::vector<const ForeignKey*>& fks) const;
    // The range a scan took for `fk`, if any.
    std::optional<ValueRange> taken(const ForeignKey& fk) const;

private:
    enum class State { Candidate, Expected, Taken };
    struct Entry {
        State state = State::Candidate;
        std::optional<ValueRange> range;
    };
    mutable std::mutex mutex_;
    std::map<const ForeignKey*, Entry> entries_;
    std::map<std::string, std::vector<const ForeignKey*>> byTable_; // the candidates, for expect
};

struct ParentCounts {
    NaturalCount duplicates; // as findDuplicates counts them
    bool missing = false;    // some child names a value that no parent row holds
};

// The counts of `key` and of `children` (each sharesSort with it), grouped
// three children at a time; for a key whose values are counted, only after
// counts of distinct values (the parent's, then all of them) find something:
// they rule most out at a fraction of the cost, and their sorts keep each value once.
// A key whose values fill their range needs no sort at all where every
// child's value lies within it (`ranges`: those its scans took, the others
// read here).
// `counted`: the key's ValueCounts, where the table's scan took them.
ParentCounts countWithParent(Attachment& attachment, const Sql& sql, const UniqueKey& key,
                             const std::vector<const ForeignKey*>& children,
                             const std::optional<ValueCounts>& counted, const ChildRanges* ranges);

} // namespace nullcheck::checker

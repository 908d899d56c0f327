// Duplicates under a unique key, as the restore's index build would count
// them: read naturally and sorted, never asked of the index under test.
#pragma once

#include "attachment.h"
#include "constraints.h"
#include "checker/model.h"
#include "checker/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nullcheck::checker {

// What a count-first statement gives: the offending values, and the rows holding them.
struct NaturalCount {
    std::int64_t values = 0;
    std::int64_t rows = 0;
};

// The least and greatest of some values.
using ValueRange = std::pair<std::int64_t, std::int64_t>;

// A counted key's rows (values not Grouped) as a count of distinct values
// sees them: those with some part set, those with every part set, and the
// distinct values of these.
struct ValueCounts {
    std::int64_t rows = 0;
    std::int64_t values = 0;
    std::int64_t distinct = 0;
    // A OneInteger key's least and greatest values, where they were asked for.
    std::optional<ValueRange> range;

    // No value repeats and none has a NULL part: only then is the grouping spared.
    bool allDistinct() const { return rows == values && values == distinct; }
    // Every whole number from the least value to the greatest is a value:
    // any number in that range names a row.
    bool fillsRange() const
    {
        // Unsigned: the span of two 64-bit values wraps, never overflows.
        return range && distinct > 0 && allDistinct() &&
               static_cast<std::uint64_t>(range->second) - static_cast<std::uint64_t>(range->first) ==
                   static_cast<std::uint64_t>(distinct - 1);
    }
};

// The finding for `key` when rows share a key value; with rowsLimit > 0 it
// carries up to that many of the shared values. Throws database errors, and
// when the engine would read the table through an index.
// `counted`: the key's ValueCounts, where the table's scan took them.
std::optional<Finding> findDuplicates(Attachment& attachment, const Sql& sql, const UniqueKey& key, long long rowsLimit,
                                      const std::string& restoredBy = {},
                                      const std::optional<ValueCounts>& counted = std::nullopt);

// What a natural count of `key`'s repeated values (values held more than once,
// rows beyond one per value) finds; as findDuplicates from there on.
std::optional<Finding> duplicatesFound(Attachment& attachment, const Sql& sql, const UniqueKey& key,
                                       NaturalCount count, long long rowsLimit, const std::string& restoredBy = {});

// How a finding's detail ends for an active index that the restore cannot
// build (a unique key's duplicates, a foreign key's orphans): what the engine
// in use does with `index` ("the index", "the foreign key"), or the restore of
// the major version `restoredBy` (an upgrade's target).
std::string unbuiltIndexEffect(Attachment& attachment, const std::string& index, bool uniqueConstraint,
                               const std::string& restoredBy = {});

// What a count of distinct values counts for `key` (values not Grouped), from
// its parts as the statement names them: NULL where some part is.
std::string countedValue(const UniqueKey& key, const std::vector<std::string>& parts);

// Whether a natural read of all of a table's rows (its scan) can count `key`'s
// values: counted, and without a condition that picks its rows.
bool countedInScan(const UniqueKey& key);

// Whether ValueCounts of `key` can carry its range: a OneInteger key.
bool ranged(const UniqueKey& key);

// The aggregates that give ValueCounts over the key's table, read under its
// own name: three, and the two of its range where `range` holds and the key is ranged.
std::vector<std::string> valueCountItems(const Sql& sql, const UniqueKey& key, bool range);

// The aggregates of the range of a foreign key's values, read from its one
// `column`: MIN and MAX. A table without a value gives 0 and 0: where the
// parent holds 0 that is rightly found, and elsewhere the values are sorted after all.
std::vector<std::string> rangeItems(const std::string& column);

// ValueCounts from the values of valueCountItems.
ValueCounts valueCounts(const std::vector<std::int64_t>& items);

// ValueCounts from a natural read of the key's rows of its own.
ValueCounts countValues(Attachment& attachment, const Sql& sql, const UniqueKey& key, bool range = false);

// The name a statement gives the i-th part of a key value: K0, K1, ...
std::string keyName(std::size_t i);

// Whether a plan reads every table of the statement naturally, no index used.
bool readsNaturally(const std::string& plan);

// The two counts of `text` (two integer columns, one row), read after making sure
// that its plan uses no index; a statement of its own under the statement timeout.
NaturalCount countNaturally(Attachment& attachment, const std::string& text);
// Every integer column of the one row of `text`, under the same rules.
std::vector<std::int64_t> countsNaturally(Attachment& attachment, const std::string& text);

// Every row of `text` as a key value, one part per field, under the same rules.
std::vector<Key> valuesNaturally(Attachment& attachment, const std::string& text);

} // namespace nullcheck::checker

// The restore checks as units of work for the scheduler, and what they find.
#pragma once

#include "constraints.h"
#include "keys.h"
#include "parents.h"
#include "checker/model.h"
#include "scheduler.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::checker {

// The findings and the subjects of the restore checks as the workers fill them
// in, readable from any thread at any time.
class RestoreResults {
public:
    // A subject to be checked; returns its number.
    std::size_t add(Subject subject);
    void checked(std::size_t subject, std::optional<Finding> finding);
    void failed(std::size_t subject, const std::string& why);
    // A subject checked at once, with what was found (nothing, one or more).
    void addChecked(Subject subject, const std::vector<Finding>& findings);

    // Findings by table (those without one last), then check and name.
    std::vector<Finding> findings() const;
    // Subjects in the same order.
    std::vector<Subject> subjects() const;

private:
    mutable std::mutex mutex_;
    std::vector<Subject> subjects_;
    std::vector<Finding> findings_;
};

// The unit of a key whose values a scan of its table can count (countedInScan):
// run after that scan, on its attachment, with what it counted, it spares a read.
class KeyUnit : public Unit {
public:
    virtual const UniqueKey& key() const = 0;
    // Whether it needs the key's range (ValueCounts::range) as well.
    virtual bool countsRange() const = 0;
    // Whether, given what the scan counted, it would rather run once scans
    // still to come have taken its children's ranges.
    virtual bool waitsForScans(const std::optional<ValueCounts>& counted) const = 0;
    // As run, given the key's ValueCounts where a scan took them.
    virtual void runCounted(Attachment& attachment, const Sql& sql, const RunSettings& settings,
                            const std::optional<ValueCounts>& counted) = 0;
};

struct RestoreUnits {
    Units units;
    std::vector<std::unique_ptr<KeyUnit>> counted; // each after its table's scan, else a unit of its own
    std::shared_ptr<ChildRanges> ranges;           // the children's ranges for the scans to take
};

// For each check asked for: a sort per unique key (keys), which counts up to
// three of the foreign keys that point at it (references) as well, the others
// each a sort with their parent; the inactive indexes (indexes) are read from
// the catalogue and go into `results` at once.
RestoreUnits restoreUnits(const Constraints& constraints, const std::vector<Check>& checks, RestoreResults& results);

} // namespace nullcheck::checker

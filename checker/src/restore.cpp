#include "restore.h"

#include "indexes.h"
#include "keys.h"
#include "parents.h"
#include "references.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace nullcheck::checker {

namespace {

// Table first, those without one (objects) last; then check and name.
template <typename T>
bool before(const T& a, const T& b)
{
    return std::make_tuple(a.table.empty(), a.table, a.check, a.name) <
           std::make_tuple(b.table.empty(), b.table, b.check, b.name);
}

bool asked(const std::vector<Check>& checks, Check check)
{
    return std::find(checks.begin(), checks.end(), check) != checks.end();
}

// Sorting and sorting against another table cost several scans of what they read.
constexpr std::int64_t kSortWeight = 4;

WorkSize sortSize(const Constraints& constraints, const std::vector<std::string>& tables, std::size_t columns)
{
    WorkSize size;
    for (const auto& table : tables) {
        const auto found = constraints.sizes.find(table);
        if (found == constraints.sizes.end())
            continue;
        size.pages += kSortWeight * found->second.pointerPages;
        size.rows += kSortWeight * found->second.estimatedRows;
    }
    size.columns = static_cast<std::int64_t>(columns);
    return size;
}

// A sort of a table's rows: a unique key's duplicates, and the orphans of the
// foreign keys sorted with it. Without a key, one foreign key sorted with its parent.
class SortUnit : public KeyUnit {
public:
    SortUnit(const UniqueKey* key, std::optional<std::size_t> keySubject, WorkSize size, RestoreResults& results)
        : key_(key), keySubject_(keySubject), size_(size), results_(results)
    {
    }
    // A foreign key counted in this sort; `more` is what it adds to the work.
    void add(const ForeignKey& fk, std::size_t subject, const WorkSize& more)
    {
        children_.push_back({&fk, subject});
        size_.add(more);
    }
    std::size_t children() const { return children_.size(); }
    // Whether its key's values can be counted by a scan of its table.
    bool countedKey() const { return key_ && countedInScan(*key_); }

    WorkSize size() const override { return size_; }
    const std::string& table() const override { return key_ ? key_->table : children_.front().fk->table; }
    const UniqueKey& key() const override { return *key_; }
    // A range that the key's values fill spares sorting its children's.
    bool countsRange() const override { return key_ && ranged(*key_) && !children_.empty(); }
    bool waitsForScans(const std::optional<ValueCounts>& counted) const override
    {
        return countsRange() && counted && counted->fillsRange() && ranges_->pending(foreignKeys());
    }
    // Where the children's scans are to take their ranges.
    void rangesFrom(std::shared_ptr<ChildRanges> ranges)
    {
        ranges_ = std::move(ranges);
        for (const Child& child : children_)
            ranges_->candidate(*child.fk);
    }
    void run(Attachment& attachment, const Sql& sql, const RunSettings& settings) override
    {
        runCounted(attachment, sql, settings, std::nullopt);
    }
    void runCounted(Attachment& attachment, const Sql& sql, const RunSettings& settings,
                    const std::optional<ValueCounts>& counted) override
    {
        if (!key_) {
            const ForeignKey& fk = *children_.front().fk;
            if (!fk.problem.empty())
                throw std::runtime_error(fk.problem);
            results_.checked(children_.front().subject, findOrphans(attachment, sql, fk, settings.rowsLimit));
            return;
        }
        if (!key_->problem.empty())
            throw std::runtime_error(key_->problem);
        if (children_.empty()) {
            results_.checked(*keySubject_,
                             findDuplicates(attachment, sql, *key_, settings.rowsLimit, settings.restoredBy, counted));
            return;
        }
        runShared(attachment, sql, settings, counted);
    }
    void fail(const std::string& why) override
    {
        if (keySubject_)
            results_.failed(*keySubject_, why);
        for (const Child& child : children_)
            results_.failed(child.subject, why);
    }

private:
    struct Child {
        const ForeignKey* fk;
        std::size_t subject;
    };

    // One sort for all; which child names a missing parent, the rare case, each
    // on its own. Recorded once all is known: a later statement that fails
    // fails every subject of the unit, none left half checked.
    void runShared(Attachment& attachment, const Sql& sql, const RunSettings& settings,
                   const std::optional<ValueCounts>& counted)
    {
        const ParentCounts counts = countWithParent(attachment, sql, *key_, foreignKeys(), counted, ranges_.get());
        std::optional<Finding> duplicates;
        if (keySubject_)
            duplicates = duplicatesFound(attachment, sql, *key_, counts.duplicates, settings.rowsLimit, settings.restoredBy);
        std::vector<std::optional<Finding>> orphans(children_.size());
        for (std::size_t i = 0; i < children_.size() && counts.missing; ++i)
            orphans[i] = findOrphans(attachment, sql, *children_[i].fk, settings.rowsLimit);
        if (keySubject_)
            results_.checked(*keySubject_, std::move(duplicates));
        for (std::size_t i = 0; i < children_.size(); ++i)
            results_.checked(children_[i].subject, std::move(orphans[i]));
    }

    std::vector<const ForeignKey*> foreignKeys() const
    {
        std::vector<const ForeignKey*> fks;
        for (const Child& child : children_)
            fks.push_back(child.fk);
        return fks;
    }

    const UniqueKey* key_; // null: one foreign key alone
    std::optional<std::size_t> keySubject_; // empty: the key is read for its children only
    WorkSize size_;
    RestoreResults& results_;
    std::vector<Child> children_;
    std::shared_ptr<ChildRanges> ranges_; // set where countsRange
};

// The key units (one per key, keys or not asked: a parent read for its
// children) and each foreign key in the sort of the key it points at, or alone.
class SortPlanner {
public:
    SortPlanner(const Constraints& constraints, RestoreResults& results, std::vector<std::unique_ptr<SortUnit>>& units)
        : constraints_(constraints), results_(results), units_(units)
    {
    }
    void addKey(const UniqueKey& key)
    {
        const std::size_t subject = results_.add({Check::Keys, key.table, key.name(), {}, {}});
        open(&key, subject);
    }
    void addForeignKey(const ForeignKey& fk)
    {
        const std::size_t subject = results_.add({Check::References, fk.table, fk.constraint, {}, {}});
        const WorkSize size = sortSize(constraints_, {fk.table}, fk.columns.size());
        SortUnit* unit = sortFor(fk);
        if (unit) {
            unit->add(fk, subject, size);
            return;
        }
        auto alone = std::make_unique<SortUnit>(nullptr, std::nullopt, sortSize(constraints_, {fk.parentTable}, 0),
                                                results_);
        alone->add(fk, subject, size);
        units_.push_back(std::move(alone));
    }

private:
    SortUnit* open(const UniqueKey* key, std::optional<std::size_t> subject)
    {
        auto unit = std::make_unique<SortUnit>(
            key, subject, sortSize(constraints_, {key->table}, std::max<std::size_t>(1, key->columns.size())),
            results_);
        SortUnit* opened = unit.get();
        units_.push_back(std::move(unit));
        open_[key->index] = opened;
        return opened;
    }
    // The unit of the key `fk` points at, with room; null when it shares no sort.
    SortUnit* sortFor(const ForeignKey& fk)
    {
        const auto key = std::find_if(constraints_.keys.begin(), constraints_.keys.end(),
                                      [&](const UniqueKey& k) { return k.index == fk.parentIndex; });
        if (key == constraints_.keys.end() || !sharesSort(*key, fk))
            return nullptr;
        const auto found = open_.find(key->index);
        // A key counted distinct first takes all its children: that sort keeps
        // each value once.
        if (found != open_.end() && (key->values != KeyValues::Grouped || found->second->children() < kChildrenPerGrouping))
            return found->second;
        return open(&*key, std::nullopt);
    }

    const Constraints& constraints_;
    RestoreResults& results_;
    std::vector<std::unique_ptr<SortUnit>>& units_;
    std::map<std::string, SortUnit*> open_; // by the key's index: the unit taking its children
};

} // namespace

std::size_t RestoreResults::add(Subject subject)
{
    std::lock_guard lock(mutex_);
    subjects_.push_back(std::move(subject));
    return subjects_.size() - 1;
}

void RestoreResults::checked(std::size_t subject, std::optional<Finding> finding)
{
    std::lock_guard lock(mutex_);
    subjects_[subject].status = TableStatus::Checked;
    if (finding)
        findings_.push_back(std::move(*finding));
}

void RestoreResults::failed(std::size_t subject, const std::string& why)
{
    std::lock_guard lock(mutex_);
    subjects_[subject].status = TableStatus::Failed;
    subjects_[subject].error = why;
}

void RestoreResults::addChecked(Subject subject, const std::vector<Finding>& findings)
{
    std::lock_guard lock(mutex_);
    subject.status = TableStatus::Checked;
    subjects_.push_back(std::move(subject));
    findings_.insert(findings_.end(), findings.begin(), findings.end());
}

std::vector<Finding> RestoreResults::findings() const
{
    std::lock_guard lock(mutex_);
    std::vector<Finding> sorted = findings_;
    std::stable_sort(sorted.begin(), sorted.end(), before<Finding>);
    return sorted;
}

std::vector<Subject> RestoreResults::subjects() const
{
    std::lock_guard lock(mutex_);
    std::vector<Subject> sorted = subjects_;
    std::stable_sort(sorted.begin(), sorted.end(), before<Subject>);
    return sorted;
}

RestoreUnits restoreUnits(const Constraints& constraints, const std::vector<Check>& checks, RestoreResults& results)
{
    RestoreUnits out;
    std::vector<std::unique_ptr<SortUnit>> sortUnits;
    SortPlanner sorts(constraints, results, sortUnits);
    if (asked(checks, Check::Keys)) {
        for (const UniqueKey& key : constraints.keys)
            sorts.addKey(key);
    }
    if (asked(checks, Check::References)) {
        for (const ForeignKey& fk : constraints.foreignKeys)
            sorts.addForeignKey(fk);
    }
    if (asked(checks, Check::Indexes)) {
        const std::vector<Finding> inactive = findInactiveIndexes(constraints);
        for (const IndexInfo& index : constraints.indexes) {
            // The scan of its table computes an active expression index's keys.
            if (index.expression && !index.inactive)
                continue;
            std::vector<Finding> mine;
            for (const Finding& f : inactive) {
                if (f.table == index.table && f.name == index.index)
                    mine.push_back(f);
            }
            results.addChecked({Check::Indexes, index.table, index.index, {}, {}}, mine);
        }
    }
    out.ranges = std::make_shared<ChildRanges>();
    for (auto& unit : sortUnits) {
        if (unit->countsRange())
            unit->rangesFrom(out.ranges);
        if (unit->countedKey())
            out.counted.push_back(std::move(unit));
        else
            out.units.push_back(std::move(unit));
    }
    return out;
}

} // namespace nullcheck::checker

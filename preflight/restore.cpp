/*
 * Turns the keys, foreign keys and indexes of a database into check results. restoreUnits
 * registers a subject for each key and foreign key and wraps it in a unit that remembers the
 * subject's index. When a unit runs, it queries through its attachment and writes the outcome back
 * under that index, and a failure takes the same route through fail(). Indexes need no unit: they
 * are judged from the loaded constraints and stored at once. A mutex guards the shared results,
 * and readers get sorted copies.
 */
#include "preflight/restore.h"

#include "preflight/indexes.h"
#include "preflight/keys.h"
#include "preflight/references.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace nullcheck::preflight {

namespace {

// Table first, those without one (objects) last; then check and name.
template <typename T>
bool before(const T& a, const T& b)
{
    // The empty() flag has to come first: false sorts before true, whereas an empty name compared
    // directly would sort ahead of the others.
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
    // A table without a recorded size adds nothing. One with 100 pointer pages and 5000 rows adds
    // 400 and 20000, and a table listed twice, as in a self-referencing foreign key, counts twice.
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

// Holds references to the key and the results, so both the Constraints and the RestoreResults must
// outlive the unit.
class KeyUnit : public Unit {
public:
    KeyUnit(const UniqueKey& key, WorkSize size, std::size_t subject, RestoreResults& results)
        : key_(key), size_(size), subject_(subject), results_(results)
    {
    }
    WorkSize size() const override { return size_; }
    const std::string& table() const override { return key_.table; }
    void run(Attachment& attachment, const Sql& sql, const RunSettings& settings) override
    {
        // A key that carries a problem is never queried. The exception takes the reason out, and
        // the subject changes only when fail() is called with it.
        if (!key_.problem.empty())
            throw std::runtime_error(key_.problem);
        results_.checked(subject_, findDuplicates(attachment, sql, key_, settings.rowsLimit, settings.restoredBy));
    }
    void fail(const std::string& why) override { results_.failed(subject_, why); }

private:
    const UniqueKey& key_;
    WorkSize size_;
    std::size_t subject_;
    RestoreResults& results_;
};

// Works as KeyUnit does, with the same lifetimes. It reports the referencing table as its own,
// though its size also counts the parent table.
class ReferenceUnit : public Unit {
public:
    ReferenceUnit(const ForeignKey& fk, WorkSize size, std::size_t subject, RestoreResults& results)
        : fk_(fk), size_(size), subject_(subject), results_(results)
    {
    }
    WorkSize size() const override { return size_; }
    const std::string& table() const override { return fk_.table; }
    void run(Attachment& attachment, const Sql& sql, const RunSettings& settings) override
    {
        if (!fk_.problem.empty())
            throw std::runtime_error(fk_.problem);
        results_.checked(subject_, findOrphans(attachment, sql, fk_, settings.rowsLimit));
    }
    void fail(const std::string& why) override { results_.failed(subject_, why); }

private:
    const ForeignKey& fk_;
    WorkSize size_;
    std::size_t subject_;
    RestoreResults& results_;
};

} // namespace

// Returns an index rather than a reference, since a later push_back may move the elements.
std::size_t RestoreResults::add(Subject subject)
{
    std::lock_guard lock(mutex_);
    subjects_.push_back(std::move(subject));
    return subjects_.size() - 1;
}

// The index must come from add(). Checked means the query completed, so the status is the same
// with or without a finding.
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

// Stores the subject and its findings under one lock, so no reader sees the subject before its
// findings are in.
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
    // Stable, so findings equal in table, check and name keep the order in which they arrived.
    std::stable_sort(sorted.begin(), sorted.end(), before<Finding>);
    return sorted;
}

std::vector<Subject> RestoreResults::subjects() const
{
    std::lock_guard lock(mutex_);
    // Sorts a copy because units address subjects_ by position; reordering the original would send
    // their outcomes to the wrong subject.
    std::vector<Subject> sorted = subjects_;
    std::stable_sort(sorted.begin(), sorted.end(), before<Subject>);
    return sorted;
}

Units restoreUnits(const Constraints& constraints, const std::vector<Check>& checks, RestoreResults& results)
{
    Units units;
    if (asked(checks, Check::Keys)) {
        for (const UniqueKey& key : constraints.keys) {
            // Registered before the unit exists, so the key is listed even if its unit never runs.
            const std::size_t subject = results.add({Check::Keys, key.table, key.name(), {}, {}});
            // A key with no columns listed still counts as one column in the size.
            units.push_back(std::make_unique<KeyUnit>(
                key, sortSize(constraints, {key.table}, std::max<std::size_t>(1, key.columns.size())), subject,
                results));
        }
    }
    if (asked(checks, Check::References)) {
        for (const ForeignKey& fk : constraints.foreignKeys) {
            const std::size_t subject = results.add({Check::References, fk.table, fk.constraint, {}, {}});
            units.push_back(std::make_unique<ReferenceUnit>(
                fk, sortSize(constraints, {fk.table, fk.parentTable}, fk.columns.size()), subject, results));
        }
    }
    if (asked(checks, Check::Indexes)) {
        // Computed once for all indexes; the loop then picks out each index's share by table and
        // name.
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
            // An index without findings is added too, with an empty list, so it shows up as
            // checked.
            results.addChecked({Check::Indexes, index.table, index.index, {}, {}}, mine);
        }
    }
    return units;
}

} // namespace nullcheck::preflight

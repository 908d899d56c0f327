#include "units.h"

#include "attachment.h"
#include "catalogue_sql.h"
#include "values.h"

#include "dataaccess/names.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace nullcheck::checker {

namespace {

std::map<std::string, std::vector<IndexExpression>> loadExpressions(ibx::TIBSQL& Q)
{
    std::map<std::string, std::vector<IndexExpression>> byTable;
    eachRow(Q, activeExpressionsText(), [&] {
        byTable[trimPadding(Q.Fields(0).asString())].push_back(
            {trimPadding(Q.Fields(1).asString()), Q.Fields(2).isNull() ? std::string() : Q.Fields(2).asString()});
    });
    return byTable;
}

// The names of the tables that some entry of `byTable` concerns.
template <typename T>
void addNamed(const std::map<std::string, std::vector<T>>& byTable, const std::set<std::string>& have,
              std::map<std::string, Table>& added)
{
    for (const auto& [name, entries] : byTable) {
        if (!have.count(name) && !entries.empty())
            added[name].name = name;
    }
}

} // namespace

RowCatalogue loadRowCatalogue(ibx::TIBSQL& Q, const Sql& sql, bool checks, bool values, bool indexes)
{
    RowCatalogue rows;
    if (checks)
        rows.conditions = loadConditions(Q, sql);
    if (values)
        rows.values = loadValueColumns(Q);
    if (indexes)
        rows.expressions = loadExpressions(Q);
    return rows;
}

std::vector<Table> rowOnlyTables(const std::vector<Table>& known, const RowCatalogue& rows, ibx::TIBSQL& Q)
{
    std::set<std::string> have;
    for (const auto& t : known)
        have.insert(t.name);
    std::map<std::string, Table> added;
    addNamed(rows.conditions, have, added);
    addNamed(rows.values, have, added);
    addNamed(rows.expressions, have, added);
    std::vector<Table> tables;
    if (added.empty())
        return tables;
    execute(Q, primaryKeysText());
    while (!Q.Eof()) {
        const auto found = added.find(trimPadding(Q.Fields(0).asString()));
        if (found != added.end())
            found->second.keyColumns.push_back(trimPadding(Q.Fields(1).asString()));
        Q.Next();
    }
    Q.Close();
    for (auto& [name, table] : added) {
        tables.push_back(std::move(table));
    }
    return tables;
}

ScanSubjects rowChecks(const RowCatalogue& rows, const Table& table, bool nulls)
{
    ScanSubjects checks;
    checks.nulls = nulls;
    if (const auto found = rows.conditions.find(table.name); found != rows.conditions.end())
        checks.conditions = found->second;
    if (const auto found = rows.values.find(table.name); found != rows.values.end())
        checks.valueColumns = found->second;
    if (const auto found = rows.expressions.find(table.name); found != rows.expressions.end())
        checks.expressions = found->second;
    return checks;
}

namespace {

// Why no statement can read `table` when one failed on `function`, an external
// function that the engine refuses: the computed columns that call it, from
// the catalogue (every statement that names the table compiles them).
std::string unreadableTable(ibx::TIBSQL& Q, const std::string& table, const std::string& function,
                            const std::exception& error)
{
    std::string columns;
    eachRow(Q, columnsCallingText(table, function),
            [&] { columns += (columns.empty() ? "" : ", ") + displayName(trimPadding(Q.Fields(0).asString())); });
    const std::string what = columns.empty() ? "it" : "its computed column " + columns;
    return "no statement can read the table: " + what + " " + callsRefused(function) + " (" + oneLine(error.what()) +
           "); gbak backs the table up and restores it as it is";
}

// A table's scan: its NULL counts (when it is one of the report's tables) and
// its CHECKs and columns read back, each a subject of the restore checks;
// then the units of its keys, with their values as the scan counted them.
class ScanUnit : public Unit {
public:
    ScanUnit(const Table& table, std::optional<std::size_t> index, ScanSubjects checks, Results& results,
             RestoreResults& restore, std::vector<std::unique_ptr<KeyUnit>> keys,
             const std::shared_ptr<ChildRanges>& ranges)
        : table_(table), index_(index), checks_(std::move(checks)), results_(results), restore_(restore),
          keys_(std::move(keys)), ranges_(ranges)
    {
        if (ranges_ && table_.skipReason.empty() && table_.problem.empty())
            checks_.ranges = ranges_->expect(table_.name);
        for (const auto& unit : keys_)
            checks_.keys.push_back({&unit->key(), unit->countsRange()});
        for (const auto& c : checks_.conditions)
            subjects_.push_back(restore_.add({Check::CheckConstraints, table_.name, c.name, {}, {}}));
        for (const auto& column : checks_.valueColumns)
            subjects_.push_back(restore_.add({Check::Values, table_.name, column, {}, {}}));
        for (const auto& x : checks_.expressions)
            subjects_.push_back(restore_.add({Check::Indexes, table_.name, x.index, {}, {}}));
    }

    WorkSize size() const override
    {
        const std::size_t items = (checks_.nulls ? table_.columns.size() : 0) + checks_.conditions.size() +
                                  checks_.valueColumns.size() + checks_.expressions.size();
        WorkSize size{table_.pointerPages, table_.estimatedRows, static_cast<std::int64_t>(items)};
        for (const auto& unit : keys_)
            size.add(unit->size());
        return size;
    }
    const std::string& table() const override { return table_.name; }

    // The scan, then its keys; a key that would rather wait for other
    // tables' scans sends the unit back to the end of the queue, once.
    void run(Attachment& attachment, const Sql& sql, const RunSettings& settings) override
    {
        if (!scanned_) {
            counted_ = scan(attachment, sql, settings);
            scanned_ = true;
        }
        for (; keysRun_ < keys_.size(); ++keysRun_) {
            if (!sentBack_ && keys_[keysRun_]->waitsForScans(counted_.at(keysRun_))) {
                sentBack_ = true;
                return;
            }
            keys_[keysRun_]->runCounted(attachment, sql, settings, counted_.at(keysRun_));
        }
    }
    // A run that returns with keys left has sent them back.
    bool comesBack() const override { return keysRun_ < keys_.size(); }

    void fail(const std::string& why) override
    {
        if (!scanned_) {
            failScan(why);
            takeRanges({});
        }
        for (std::size_t i = keysRun_; i < keys_.size(); ++i)
            keys_[i]->fail(why);
    }

private:
    // The scan's own work; the keys' counts it took. The ranges it took go to their parents.
    std::vector<std::optional<ValueCounts>> scan(Attachment& attachment, const Sql& sql, const RunSettings& settings)
    {
        if (!table_.skipReason.empty()) {
            if (index_) {
                TableResult skipped = notChecked(table_);
                skipped.status = TableStatus::Skipped;
                results_.set(*index_, std::move(skipped));
            }
            return std::vector<std::optional<ValueCounts>>(keys_.size());
        }
        if (!table_.problem.empty())
            throw std::runtime_error(table_.problem);
        RowsOutcome out;
        try {
            out = scanTable(attachment, sql, table_, checks_, settings.scan, settings.rowsLimit);
        } catch (const std::exception& e) {
            const std::string function = refusedFunction(e);
            if (function.empty())
                throw;
            attachment.statement().Close();
            throw std::runtime_error(unreadableTable(attachment.statement(), table_.name, function, e));
        }
        takeRanges(out.ranges);
        std::size_t s = 0;
        for (const auto& c : checks_.conditions)
            record(subjects_[s++], Check::CheckConstraints, c.name, c.column, out);
        for (const auto& column : checks_.valueColumns)
            record(subjects_[s++], Check::Values, column, column, out);
        for (const auto& x : checks_.expressions)
            record(subjects_[s++], Check::Indexes, x.index, {}, out);
        if (!index_)
            return out.keyCounts;
        // What no subject took: values of a NOT NULL column that cannot be read
        // while values were not asked for. The table fails, as a read that fails does.
        std::string unread;
        for (const auto& p : out.problems) {
            if (p.name.empty())
                unread += (unread.empty() ? "" : "; ") + displayName(p.column) + ": " + p.message;
        }
        if (!unread.empty()) {
            failScan(unread);
            return out.keyCounts;
        }
        results_.set(*index_, std::move(out.result));
        return out.keyCounts;
    }

    // Each of checks_.ranges: what the scan took, else none.
    void takeRanges(const std::vector<std::optional<ValueRange>>& taken)
    {
        for (std::size_t i = 0; i < checks_.ranges.size(); ++i)
            ranges_->take(*checks_.ranges[i], i < taken.size() ? taken[i] : std::nullopt);
    }

    void failScan(const std::string& why)
    {
        if (index_) {
            TableResult failed = notChecked(table_);
            failed.status = TableStatus::Failed;
            failed.error = why;
            results_.set(*index_, std::move(failed));
        }
        for (const std::size_t subject : subjects_)
            restore_.failed(subject, why);
    }

    void record(std::size_t subject, Check check, const std::string& name, const std::string& column,
                const RowsOutcome& out)
    {
        for (const auto& p : out.problems) {
            if (p.name == name && p.column == column) {
                restore_.failed(subject, p.message);
                return;
            }
        }
        std::optional<Finding> found;
        for (const auto& f : out.findings) {
            if (f.check == check && f.name == name && f.column == column)
                found = f;
        }
        restore_.checked(subject, std::move(found));
    }

    const Table& table_;
    std::optional<std::size_t> index_;
    ScanSubjects checks_;
    Results& results_;
    RestoreResults& restore_;
    std::vector<std::size_t> subjects_;
    std::vector<std::unique_ptr<KeyUnit>> keys_;
    std::shared_ptr<ChildRanges> ranges_;
    bool scanned_ = false;
    std::vector<std::optional<ValueCounts>> counted_; // per key, once scanned
    std::size_t keysRun_ = 0;
    bool sentBack_ = false;
};

// The key units of `table` that its scan counts, taken out of `keys`; none
// when the scan reads nothing of its own (skipped, or failing at once).
std::vector<std::unique_ptr<KeyUnit>> keysOf(const Table& table, std::vector<std::unique_ptr<KeyUnit>>& keys)
{
    std::vector<std::unique_ptr<KeyUnit>> taken;
    if (!table.skipReason.empty() || !table.problem.empty())
        return taken;
    for (auto& unit : keys) {
        if (unit && unit->key().table == table.name)
            taken.push_back(std::move(unit));
    }
    std::erase(keys, nullptr);
    return taken;
}

} // namespace

Units scanUnits(const std::vector<Table>& tables, Results& results, const std::vector<Table>& rowOnly,
                const RowCatalogue& rows, bool nulls, RestoreResults& restore,
                std::vector<std::unique_ptr<KeyUnit>> keys, const std::shared_ptr<ChildRanges>& ranges)
{
    Units units;
    for (std::size_t i = 0; i < tables.size(); ++i)
        units.push_back(std::make_unique<ScanUnit>(tables[i], i, rowChecks(rows, tables[i], nulls), results, restore,
                                                   keysOf(tables[i], keys), ranges));
    for (const Table& table : rowOnly)
        units.push_back(std::make_unique<ScanUnit>(table, std::nullopt, rowChecks(rows, table, false), results, restore,
                                                   keysOf(table, keys), ranges));
    for (auto& unit : keys)
        units.push_back(std::move(unit));
    return units;
}

} // namespace nullcheck::checker

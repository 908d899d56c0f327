#include "preflight/nulls.h"

#include "preflight/plan.h"
#include "preflight/values.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace nullcheck::preflight {

namespace {

// Counts the columns of `byIndex` through their indexes; returns those that the
// optimizer would answer by reading the table, for the scan.
std::vector<std::size_t> countThroughIndexes(Attachment& attachment, const Sql& sql, const Table& table,
                                             const std::vector<std::size_t>& byIndex, TableResult& result)
{
    ibx::TIBSQL& Q = attachment.statement();
    std::vector<std::size_t> refused;
    for (const std::size_t i : byIndex) {
        const Attachment::Busy busy(attachment);
        Q.Close();
        Q.setSQL({sql.nullCount(table.name, table.columns[i].name)});
        // The optimizer has the last word.
        if (!readsThroughIndex(Q.Plan())) {
            refused.push_back(i);
            continue;
        }
        Q.ExecQuery();
        result.columns[i].nulls = Q.Fields(0).asInt64();
        result.columns[i].method = CountMethod::Index;
        Q.Close();
    }
    return refused;
}

// The aggregate items of one table's scan, each also as the predicate that a
// row-by-row count tests (COUNT(e) counts the rows where e IS NOT NULL).
// Equal items are one: a NOT NULL column read back for values is counted once.
class ScanItems {
public:
    std::size_t add(const std::string& aggregate, const std::string& predicate)
    {
        for (std::size_t i = 0; i < aggregates_.size(); ++i) {
            if (aggregates_[i] == aggregate)
                return i;
        }
        aggregates_.push_back(aggregate);
        predicates_.push_back(predicate);
        return aggregates_.size() - 1;
    }
    std::size_t addColumn(const Sql& sql, const std::string& column)
    {
        return add("COUNT(" + sql.column(column) + ")", sql.column(column) + " IS NOT NULL");
    }
    const std::vector<std::string>& aggregates() const { return aggregates_; }
    const std::string& predicate(std::size_t i) const { return predicates_[i]; }

private:
    std::vector<std::string> aggregates_;
    std::vector<std::string> predicates_;
};

struct Tallies {
    std::optional<std::int64_t> rows;
    std::vector<std::int64_t> counts; // per item
    std::vector<std::int64_t> errors; // per item: rows whose value could not be read
    std::string valueError;           // the first unreadable value's message
};

// One pass over the table that tests each item's predicate on each row in a
// block of its own, so that a value the engine cannot read counts as an error
// of that item instead of ending the statement.
std::string perRowBlock(const Sql& sql, const std::string& table, const std::vector<std::string>& predicates)
{
    const std::string counter = sql.dialect() >= 3 ? " BIGINT" : " INTEGER";
    const std::string from = " FROM " + sql.ident(table) + " t";
    std::string outputs = "N0" + counter;
    std::string start = "N0 = 0;";
    std::string body;
    for (std::size_t j = 0; j < predicates.size(); ++j) {
        const std::string v = "V" + std::to_string(j);
        const std::string e = "E" + std::to_string(j);
        outputs += ", " + v + counter + ", " + e + counter;
        start += " " + v + " = 0; " + e + " = 0;";
        body += " BEGIN X = NULL; SELECT 1" + from + " WHERE t.RDB$DB_KEY = :K AND (" + predicates[j] +
                ") INTO :X; IF (X IS NOT NULL) THEN " + v + " = " + v + " + 1; " + kValueErrorHandler + " " + e +
                " = " + e + " + 1; END";
    }
    return "EXECUTE BLOCK RETURNS (" + outputs +
           ") AS DECLARE K CHAR(8) CHARACTER SET OCTETS; DECLARE X INTEGER; BEGIN " + start +
           " FOR SELECT t.RDB$DB_KEY" + from + " INTO :K DO BEGIN N0 = N0 + 1;" + body + " END SUSPEND; END";
}

// Counts `items` (indexes into `all`) row by row, in blocks under the server's text limit.
void countPerRow(Attachment& attachment, const Sql& sql, const Table& table, const ScanItems& all,
                 const std::vector<std::size_t>& items, Tallies& tallies)
{
    ibx::TIBSQL& Q = attachment.statement();
    std::size_t next = 0;
    while (next < items.size()) {
        std::vector<std::string> predicates;
        std::vector<std::size_t> batch;
        std::string text;
        while (next < items.size()) {
            predicates.push_back(all.predicate(items[next]));
            std::string longer = perRowBlock(sql, table.name, predicates);
            if (longer.size() > Sql::kMaxText && !batch.empty()) {
                predicates.pop_back();
                break;
            }
            text = std::move(longer);
            batch.push_back(items[next++]);
        }
        const Attachment::Busy busy(attachment);
        execute(Q, text);
        tallies.rows = Q.Fields(0).asInt64();
        for (std::size_t j = 0; j < batch.size(); ++j) {
            tallies.counts[batch[j]] = Q.Fields(static_cast<int>(1 + 2 * j)).asInt64();
            tallies.errors[batch[j]] = Q.Fields(static_cast<int>(2 + 2 * j)).asInt64();
        }
        Q.Close();
    }
}

// Every item in as few natural scans as the server's limits allow; a statement
// that fails on a value it read is counted again row by row.
Tallies scan(Attachment& attachment, const Sql& sql, const Table& table, const ScanItems& items)
{
    ibx::TIBSQL& Q = attachment.statement();
    Tallies tallies;
    tallies.counts.assign(items.aggregates().size(), 0);
    tallies.errors.assign(items.aggregates().size(), 0);
    if (items.aggregates().empty())
        return tallies;
    for (const auto& statement : sql.aggregates(table.name, items.aggregates())) {
        const Attachment::Busy busy(attachment);
        try {
            execute(Q, statement.text);
        } catch (const std::exception& e) {
            Q.Close();
            if (!isValueError(e))
                throw;
            if (tallies.valueError.empty())
                tallies.valueError = e.what();
            countPerRow(attachment, sql, table, items, statement.columns, tallies);
            continue;
        }
        tallies.rows = Q.Fields(0).asInt64();
        for (std::size_t k = 0; k < statement.columns.size(); ++k)
            tallies.counts[statement.columns[k]] = Q.Fields(static_cast<int>(k + 1)).asInt64();
        Q.Close();
    }
    return tallies;
}

// Whether the server takes `text`, prepared and not run.
bool prepares(Attachment& attachment, const std::string& text, std::string& error)
{
    ibx::TIBSQL& Q = attachment.statement();
    const Attachment::Busy busy(attachment);
    Q.Close();
    try {
        Q.setSQL({text});
        Q.Prepare();
        return true;
    } catch (const ibx::EIBError& e) {
        error = e.what();
        return false;
    }
}

// The conditions that can go into a statement; the others are problems of their constraint.
std::vector<std::size_t> conditionsWithText(const Table& table, const std::vector<Condition>& conditions,
                                            std::vector<Problem>& problems)
{
    std::vector<std::size_t> usable;
    for (std::size_t k = 0; k < conditions.size(); ++k) {
        const Condition& c = conditions[k];
        if (c.problem.empty())
            usable.push_back(k);
        else
            problems.push_back({table.name, c.column, "CHECK " + displayName(c.name) + ": " + c.problem, c.name});
    }
    return usable;
}

// Whether the server takes every statement of the scan, prepared and not run.
bool allPrepare(Attachment& attachment, const std::vector<Sql::CountStatement>& statements)
{
    std::string error;
    for (const auto& statement : statements) {
        if (!prepares(attachment, statement.text, error))
            return false;
    }
    return true;
}

// Of `usable`, the conditions that a statement takes on their own; the others
// (a name the table's alias hides, say) become problems of their constraint.
std::vector<std::size_t> preparedAlone(Attachment& attachment, const Sql& sql, const Table& table,
                                       const std::vector<Condition>& conditions,
                                       const std::vector<std::size_t>& usable, std::vector<Problem>& problems)
{
    std::vector<std::size_t> kept;
    std::string error;
    for (const std::size_t k : usable) {
        const Condition& c = conditions[k];
        const std::string one = "SELECT " + violationCount(c.text) + " FROM " + sql.ident(table.name) + " t";
        if (prepares(attachment, one, error))
            kept.push_back(k);
        else
            problems.push_back({table.name, c.column,
                                "CHECK " + displayName(c.name) + " cannot be evaluated here (" + printable(c.source) +
                                    "): " + oneLine(error),
                                c.name});
    }
    attachment.statement().Close();
    return kept;
}

std::vector<std::string> keyColumnsOf(const Table& table)
{
    return table.keyColumns.empty() ? std::vector<std::string>{"RDB$DB_KEY"} : table.keyColumns;
}

// The keys of every row in which `column` cannot be read, in key order: a
// block that reads the value of each row on its own.
std::string unreadableRows(const Sql& sql, const Table& table, const std::string& column)
{
    const std::string from = " FROM " + sql.ident(table.name) + " t";
    std::string outputs;
    std::string selected = "t.RDB$DB_KEY";
    std::string into = ":K";
    std::string order;
    if (table.keyColumns.empty()) {
        outputs = "DB_KEY CHAR(8) CHARACTER SET OCTETS";
        into += ", :DB_KEY";
        selected += ", t.RDB$DB_KEY";
    }
    for (std::size_t i = 0; i < table.keyColumns.size(); ++i) {
        const std::string o = "K" + std::to_string(i + 1);
        outputs += (i ? ", " : "") + o + " TYPE OF COLUMN " + sql.ident(table.name) + "." +
                   sql.ident(table.keyColumns[i]);
        selected += ", " + sql.column(table.keyColumns[i]);
        into += ", :" + o;
        order += (i ? ", " : " ORDER BY ") + sql.column(table.keyColumns[i]);
    }
    return "EXECUTE BLOCK RETURNS (" + outputs +
           ") AS DECLARE K CHAR(8) CHARACTER SET OCTETS; DECLARE X INTEGER; DECLARE BAD INTEGER; BEGIN FOR SELECT " +
           selected + from + order + " INTO " + into + " DO BEGIN BAD = 0; BEGIN SELECT 1" + from +
           " WHERE t.RDB$DB_KEY = :K AND " + sql.column(column) + " IS NOT NULL INTO :X; " + kValueErrorHandler +
           " BAD = 1; END IF (BAD = 1) THEN SUSPEND; END END";
}

// Up to `limit` rows of `text`, each row a key.
std::vector<Key> readKeyRows(Attachment& attachment, const std::string& text, bool dbKey, long long limit)
{
    ibx::TIBSQL& Q = attachment.statement();
    const Attachment::Busy busy(attachment);
    std::vector<Key> keys;
    execute(Q, text);
    while (!Q.Eof() && static_cast<long long>(keys.size()) < limit) {
        Key key;
        for (int f = 0; f < Q.FieldCount(); ++f)
            key.push_back(keyValue(Q.Fields(f), dbKey));
        keys.push_back(std::move(key));
        Q.Next();
    }
    Q.Close();
    return keys;
}

// The keys of up to rowsLimit offending rows of each offending column.
void readKeys(Attachment& attachment, const Sql& sql, const Table& table, long long rowsLimit, TableResult& result)
{
    ibx::TIBSQL& Q = attachment.statement();
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        ColumnResult& column = result.columns[i];
        if (!column.nulls || *column.nulls == 0)
            continue;
        const Attachment::Busy busy(attachment);
        execute(Q, sql.keys(table.name, table.columns[i].name, table.keyColumns, rowsLimit));
        while (!Q.Eof()) {
            Key key;
            for (int f = 0; f < Q.FieldCount(); ++f)
                key.push_back(keyValue(Q.Fields(f), table.keyColumns.empty()));
            column.keys.push_back(std::move(key));
            Q.Next();
        }
        Q.Close();
    }
}

} // namespace

RowsOutcome checkRows(Attachment& attachment, const Sql& sql, const Table& table, const RowChecks& checks,
                      ScanMode mode, long long rowsLimit)
{
    RowsOutcome out;
    TableResult& result = out.result;
    result.columns.resize(table.columns.size());

    ScanItems items;
    std::vector<std::pair<std::size_t, std::size_t>> nullItems; // column, item
    if (checks.nulls) {
        const TablePlan plan = planTable(table, mode);
        std::vector<std::size_t> scanned = plan.byScan;
        for (const std::size_t i : countThroughIndexes(attachment, sql, table, plan.byIndex, result))
            scanned.push_back(i);
        std::sort(scanned.begin(), scanned.end());
        // Where every column went through an index, the row count is not worth a scan.
        for (const std::size_t i : scanned)
            nullItems.emplace_back(i, items.addColumn(sql, table.columns[i].name));
    }
    std::vector<std::size_t> valueItems;
    for (const auto& column : checks.valueColumns)
        valueItems.push_back(items.addColumn(sql, column));
    // A condition that the server refuses would fail the whole statement: one
    // prepare of the scan shows whether any does, then each is tried alone.
    const ScanItems withoutConditions = items;
    std::vector<std::size_t> conditions = conditionsWithText(table, checks.conditions, out.problems);
    std::vector<std::size_t> conditionItems;
    const auto addConditions = [&] {
        items = withoutConditions;
        conditionItems.clear();
        for (const std::size_t k : conditions) {
            const std::string& text = checks.conditions[k].text;
            conditionItems.push_back(items.add(violationCount(text), "NOT (" + text + ")"));
        }
    };
    addConditions();
    if (!conditions.empty() && !allPrepare(attachment, sql.aggregates(table.name, items.aggregates()))) {
        conditions = preparedAlone(attachment, sql, table, checks.conditions, conditions, out.problems);
        addConditions();
    }

    const Tallies tallies = scan(attachment, sql, table, items);
    result.rows = tallies.rows;
    const std::int64_t rows = tallies.rows.value_or(0);
    for (const auto& [column, item] : nullItems)
        result.columns[column].nulls = rows - tallies.counts[item] - tallies.errors[item];

    if (result.rows == 0 && !table.unseenExternalFile.empty())
        throw std::runtime_error("no rows in its external file " + table.unseenExternalFile +
                                 ": a missing file reads as empty (the engine creates it, empty)");
    if (rowsLimit > 0 && checks.nulls)
        readKeys(attachment, sql, table, rowsLimit, result);

    const bool dbKey = table.keyColumns.empty();
    for (std::size_t n = 0; n < conditions.size(); ++n) {
        const Condition& c = checks.conditions[conditions[n]];
        const std::size_t item = conditionItems[n];
        if (tallies.errors[item] > 0)
            out.problems.push_back({table.name, c.column,
                                    "CHECK " + displayName(c.name) + " could not be evaluated for " +
                                        std::to_string(tallies.errors[item]) +
                                        " rows, which hold values that cannot be read (" +
                                        oneLine(tallies.valueError) + "); it is false for " +
                                        std::to_string(tallies.counts[item]) + " of the others",
                                    c.name});
        if (tallies.counts[item] == 0)
            continue;
        Finding f;
        f.check = Check::Checks;
        f.table = table.name;
        f.name = c.name;
        f.column = c.column;
        f.count = tallies.counts[item];
        f.restore = RestoreEffect::Keeps;
        f.detail = (c.column.empty() ? "" : "domain CHECK of " + displayName(c.column) + ": ") + printable(c.source) +
                   " is false";
        if (rowsLimit > 0) {
            const std::string where = "NOT (" + c.text + ")";
            f.keyColumns = keyColumnsOf(table);
            f.keys = readKeyRows(attachment, sql.keysWhere(table.name, where, table.keyColumns, rowsLimit), dbKey, rowsLimit);
            // Whole rows would fail to read where some value cannot be read.
            f.select = sql.listingWhere(table.name, where, table.keyColumns, tallies.valueError.empty());
        }
        out.findings.push_back(std::move(f));
    }

    std::vector<bool> reported(items.aggregates().size(), false);
    for (std::size_t v = 0; v < checks.valueColumns.size(); ++v) {
        const std::size_t item = valueItems[v];
        if (tallies.errors[item] == 0)
            continue;
        reported[item] = true;
        Finding f;
        f.check = Check::Values;
        f.table = table.name;
        f.name = checks.valueColumns[v];
        f.column = checks.valueColumns[v];
        f.count = tallies.errors[item];
        f.restore = RestoreEffect::Fails;
        f.detail = "values that cannot be read back in the column's declared type; the backup fails on them (" +
                   oneLine(tallies.valueError) + ")";
        if (rowsLimit > 0) {
            const std::string listing = unreadableRows(sql, table, f.column);
            f.keyColumns = keyColumnsOf(table);
            f.keys = readKeyRows(attachment, listing, dbKey, rowsLimit);
            f.select = listing + ";";
        }
        out.findings.push_back(std::move(f));
    }
    for (const auto& [column, item] : nullItems) {
        if (tallies.errors[item] > 0 && !reported[item])
            out.problems.push_back({table.name, table.columns[column].name,
                                    std::to_string(tallies.errors[item]) +
                                        " values cannot be read back in the column's declared type (" +
                                        oneLine(tallies.valueError) + "): they are not NULL, and a backup fails on them",
                                    {}});
    }
    result.status = TableStatus::Checked;
    return out;
}

TableResult notChecked(const Table& table)
{
    TableResult result;
    result.columns.resize(table.columns.size());
    return result;
}

} // namespace nullcheck::preflight

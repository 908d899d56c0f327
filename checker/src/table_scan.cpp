#include "table_scan.h"

#include "plan.h"
#include "values.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace nullcheck::checker {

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
        setText(Q, sql.nullCount(table.name, table.columns[i].name));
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
// row-by-row count tests (COUNT(e) counts the rows where e IS NOT NULL; none
// for a count of distinct values, which no row tells), and
// whether any error of its row counts against it (a CHECK, an expression) or
// only an unreadable value (a column). Equal items are one: a NOT NULL column
// read back for values is counted once.
class ScanItems {
public:
    std::size_t add(const std::string& aggregate, const std::string& predicate, bool raises = false)
    {
        for (std::size_t i = 0; i < aggregates_.size(); ++i) {
            if (aggregates_[i] == aggregate)
                return i;
        }
        aggregates_.push_back(aggregate);
        predicates_.push_back(predicate);
        raises_.push_back(raises);
        return aggregates_.size() - 1;
    }
    std::size_t addColumn(const Sql& sql, const std::string& column)
    {
        return add("COUNT(" + sql.column(column) + ")", sql.column(column) + " IS NOT NULL");
    }
    const std::vector<std::string>& aggregates() const { return aggregates_; }
    const std::string& predicate(std::size_t i) const { return predicates_[i]; }
    bool raises(std::size_t i) const { return raises_[i]; }

private:
    std::vector<std::string> aggregates_;
    std::vector<std::string> predicates_;
    std::vector<bool> raises_;
};

struct Tallies {
    std::optional<std::int64_t> rows;
    std::vector<std::int64_t> counts;    // per item
    std::vector<std::int64_t> errors;    // per item: rows for which it could not be evaluated
    std::vector<std::string> messages;   // per item with errors: the first one's message
    std::vector<char> uncounted;         // per item: without a predicate, in a statement counted row by row
    bool unreadable = false;             // some value of the table cannot be read
};

const char* handlerOf(bool raises)
{
    return raises ? "WHEN ANY DO" : kValueErrorHandler;
}

// One pass over the table that tests each item's predicate on each row in a
// block of its own, so that an error counts against that item instead of
// ending the statement.
std::string perRowBlock(const Sql& sql, const std::string& table, const ScanItems& all,
                        const std::vector<std::size_t>& items)
{
    const std::string counter = sql.dialect() >= 3 ? " BIGINT" : " INTEGER";
    const std::string from = " FROM " + sql.from(table);
    const std::string key = sql.qualifier() + ".RDB$DB_KEY";
    std::string outputs = "N0" + counter;
    std::string start = "N0 = 0;";
    std::string body;
    for (std::size_t j = 0; j < items.size(); ++j) {
        const std::string v = "V" + std::to_string(j);
        const std::string e = "E" + std::to_string(j);
        outputs += ", " + v + counter + ", " + e + counter;
        start += " " + v + " = 0; " + e + " = 0;";
        body += " BEGIN X = NULL; SELECT 1" + from + " WHERE " + key + " = :K AND (" + all.predicate(items[j]) +
                ") INTO :X; IF (X IS NOT NULL) THEN " + v + " = " + v + " + 1; " + handlerOf(all.raises(items[j])) +
                " " + e + " = " + e + " + 1; END";
    }
    return "EXECUTE BLOCK RETURNS (" + outputs +
           ") AS DECLARE K CHAR(8) CHARACTER SET OCTETS; DECLARE X INTEGER; BEGIN " + start + " FOR SELECT " + key +
           from + " INTO :K DO BEGIN N0 = N0 + 1;" + body + " END SUSPEND; END";
}

// Counts `items` (indexes into `all`) row by row, in blocks under the server's text limit.
void countPerRow(Attachment& attachment, const Sql& sql, const Table& table, const ScanItems& all,
                 const std::vector<std::size_t>& items, Tallies& tallies)
{
    // With no item, the block runs once to count the rows, unless an earlier
    // statement has counted them.
    if (items.empty() && tallies.rows)
        return;
    ibx::TIBSQL& Q = attachment.statement();
    std::size_t next = 0;
    do {
        std::vector<std::size_t> batch;
        std::string text = perRowBlock(sql, table.name, all, batch);
        while (next < items.size()) {
            batch.push_back(items[next]);
            std::string longer = perRowBlock(sql, table.name, all, batch);
            if (longer.size() > Sql::kMaxText && batch.size() > 1) {
                batch.pop_back();
                break;
            }
            text = std::move(longer);
            ++next;
        }
        const Attachment::Busy busy(attachment);
        execute(Q, text);
        tallies.rows = Q.Fields(0).asInt64();
        for (std::size_t j = 0; j < batch.size(); ++j) {
            tallies.counts[batch[j]] = Q.Fields(static_cast<int>(1 + 2 * j)).asInt64();
            tallies.errors[batch[j]] = Q.Fields(static_cast<int>(2 + 2 * j)).asInt64();
        }
        Q.Close();
    } while (next < items.size());
}

// The error of the first row for which `predicate` cannot be evaluated: the
// statement reads up to that row and fails there.
std::string firstError(Attachment& attachment, const Sql& sql, const Table& table, const std::string& predicate)
{
    ibx::TIBSQL& Q = attachment.statement();
    const Attachment::Busy busy(attachment);
    try {
        execute(Q, "SELECT COUNT(*) FROM " + sql.from(table.name) + " WHERE (" + predicate + ") IS NULL");
    } catch (const std::exception& e) {
        Q.Close();
        if (!isEvaluationError(e))
            throw;
        return e.what();
    }
    Q.Close();
    return {};
}

// Whether `error` of a statement over `columns` is one that a count row by row gets past.
bool countsRowByRow(const std::exception& error, const ScanItems& items, const std::vector<std::size_t>& columns)
{
    if (isValueError(error))
        return true;
    const bool raises = std::any_of(columns.begin(), columns.end(), [&items](std::size_t i) { return items.raises(i); });
    return raises && isEvaluationError(error);
}

// Every item in as few natural scans as the server's limits allow; a statement
// that fails on a row is counted again row by row. With `rows`, the table's
// rows are counted even when there is no item.
Tallies scan(Attachment& attachment, const Sql& sql, const Table& table, const ScanItems& items, bool rows)
{
    ibx::TIBSQL& Q = attachment.statement();
    Tallies tallies;
    const std::size_t n = items.aggregates().size();
    tallies.counts.assign(n, 0);
    tallies.errors.assign(n, 0);
    tallies.messages.assign(n, {});
    tallies.uncounted.assign(n, 0);
    if (n == 0 && !rows)
        return tallies;
    for (const auto& statement : sql.aggregates(table.name, items.aggregates())) {
        const Attachment::Busy busy(attachment);
        try {
            execute(Q, statement.text);
        } catch (const std::exception& e) {
            Q.Close();
            if (!countsRowByRow(e, items, statement.columns))
                throw;
            std::vector<std::size_t> perRow;
            for (const std::size_t i : statement.columns) {
                if (items.predicate(i).empty())
                    tallies.uncounted[i] = 1;
                else
                    perRow.push_back(i);
            }
            countPerRow(attachment, sql, table, items, perRow, tallies);
            continue;
        }
        tallies.rows = Q.Fields(0).asInt64();
        for (std::size_t k = 0; k < statement.columns.size() && k < n; ++k)
            tallies.counts[statement.columns[k]] = Q.Fields(static_cast<int>(k + 1)).asInt64();
        Q.Close();
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (tallies.errors[i] == 0)
            continue;
        tallies.messages[i] = firstError(attachment, sql, table, items.predicate(i));
        tallies.unreadable = tallies.unreadable || !items.raises(i);
    }
    return tallies;
}

// Whether the server takes `text`, prepared and not run; else the error it gave.
std::optional<std::string> refusal(Attachment& attachment, const std::string& text, std::string* function = nullptr)
{
    ibx::TIBSQL& Q = attachment.statement();
    const Attachment::Busy busy(attachment);
    Q.Close();
    try {
        setText(Q, text);
        Q.Prepare();
        return std::nullopt;
    } catch (const ibx::EIBError& e) {
        if (function)
            *function = refusedFunction(e);
        return std::string(e.what());
    }
}

// A CHECK or an index expression that the scan evaluates for each row.
struct Evaluated {
    Check check = Check::CheckConstraints; // Checks: a condition; Indexes: an index expression
    std::size_t of = 0;          // into ScanSubjects::conditions or ScanSubjects::expressions
    std::string aggregate;
    std::string predicate;       // true where the row offends: a false CHECK
    std::string refused;         // the external function the engine refuses to call; then not scanned
    std::size_t item = 0;        // into the scan's items
};

std::string expressionText(const Sql& sql, const IndexExpression& e)
{
    // Closed on a line of its own: the source may end in a comment. A
    // dialect-1 double-quoted literal is written single-quoted, which keeps
    // the statement in dialect 1.
    return "(" + (sql.dialect() < 3 ? sql.utf8Literals(e.source) : e.source) + "\n)";
}

// The conditions that can go into a statement and every index expression; the
// conditions without a usable text are problems of their constraint.
std::vector<Evaluated> evaluatedItems(const Sql& sql, const Table& table, const ScanSubjects& checks,
                                      std::vector<Problem>& problems)
{
    std::vector<Evaluated> all;
    for (std::size_t k = 0; k < checks.conditions.size(); ++k) {
        const Condition& c = checks.conditions[k];
        if (c.problem.empty())
            all.push_back({Check::CheckConstraints, k, violationCount(c.text), "NOT (" + c.text + ")", {}, 0});
        else
            problems.push_back({table.name, c.column, "CHECK " + displayName(c.name) + ": " + c.problem, c.name});
    }
    const std::string unevaluable = sql.unevaluable({table.name});
    for (std::size_t k = 0; k < checks.expressions.size(); ++k) {
        const IndexExpression& x = checks.expressions[k];
        if (!unevaluable.empty()) {
            problems.push_back({table.name, {}, "the expression of index " + displayName(x.index) + ": " + unevaluable,
                                x.index});
            continue;
        }
        const std::string e = expressionText(sql, x);
        all.push_back({Check::Indexes, k, "COUNT(" + e + ")", e + " IS NOT NULL", {}, 0});
    }
    return all;
}

// Whether the server takes every statement of the scan, prepared and not run.
bool allPrepare(Attachment& attachment, const std::vector<Sql::CountStatement>& statements)
{
    return std::all_of(statements.begin(), statements.end(),
                       [&attachment](const auto& s) { return !refusal(attachment, s.text); });
}

// Of `all`, those that a statement takes on their own, and those over an
// external function that the engine refuses (marked); the others become
// problems of their constraint or index.
std::vector<Evaluated> preparedAlone(Attachment& attachment, const Sql& sql, const Table& table,
                                     const ScanSubjects& checks, std::vector<Evaluated> all, std::vector<Problem>& problems)
{
    std::vector<Evaluated> kept;
    for (Evaluated& ev : all) {
        std::string function;
        const auto error =
            refusal(attachment, "SELECT " + ev.aggregate + " FROM " + sql.from(table.name), &function);
        ev.refused = function;
        if (!error || !function.empty()) {
            kept.push_back(std::move(ev));
        } else if (ev.check == Check::CheckConstraints) {
            const Condition& c = checks.conditions[ev.of];
            problems.push_back({table.name, c.column,
                                "CHECK " + displayName(c.name) + " cannot be evaluated here (" + printable(c.source) +
                                    "): " + oneLine(*error),
                                c.name});
        } else {
            const IndexExpression& x = checks.expressions[ev.of];
            problems.push_back({table.name, {},
                                "the expression " + printable(x.source) + " of index " + displayName(x.index) +
                                    " cannot be evaluated here: " + oneLine(*error),
                                x.index});
        }
    }
    attachment.statement().Close();
    return kept;
}

// Marks the index expressions over an external function that the engine
// refuses; whether there is none. Such an index fails every statement that
// could use an index of the table (a WHERE, a GROUP BY): the engine compiles
// each index's expression while it plans them.
bool markRefused(Attachment& attachment, const Sql& sql, const Table& table, std::vector<Evaluated>& all)
{
    bool none = true;
    for (Evaluated& ev : all) {
        if (ev.check != Check::Indexes)
            continue;
        refusal(attachment, "SELECT " + ev.aggregate + " FROM " + sql.from(table.name), &ev.refused);
        none = none && ev.refused.empty();
    }
    attachment.statement().Close();
    return none;
}

std::vector<std::string> keyColumnsOf(const Table& table)
{
    return table.keyColumns.empty() ? std::vector<std::string>{"RDB$DB_KEY"} : table.keyColumns;
}

// The keys of every row, in key order, for which `predicate` cannot be
// evaluated (an error that `raises` counts: any, else an unreadable value),
// or with `whereTrue` also where it holds: a block that tests each row on its own.
std::string offendingRows(const Sql& sql, const Table& table, const std::string& predicate, bool raises,
                          bool whereTrue)
{
    const std::string from = " FROM " + sql.from(table.name);
    const std::string key = sql.qualifier() + ".RDB$DB_KEY";
    std::string outputs;
    std::string selected = key;
    std::string into = ":K";
    std::string order;
    if (table.keyColumns.empty()) {
        outputs = "DB_KEY CHAR(8) CHARACTER SET OCTETS";
        into += ", :DB_KEY";
        selected += ", " + key;
    }
    for (std::size_t i = 0; i < table.keyColumns.size(); ++i) {
        const std::string o = "K" + std::to_string(i + 1);
        outputs += (i ? ", " : "") + o + " TYPE OF COLUMN " + sql.ident(table.name) + "." +
                   sql.ident(table.keyColumns[i]);
        selected += ", " + sql.column(table.keyColumns[i]);
        into += ", :" + o;
        order += (i ? ", " : " ORDER BY ") + sql.column(table.keyColumns[i]);
    }
    const std::string held = whereTrue ? " IF (X IS NOT NULL) THEN BAD = 1;" : "";
    return "EXECUTE BLOCK RETURNS (" + outputs +
           ") AS DECLARE K CHAR(8) CHARACTER SET OCTETS; DECLARE X INTEGER; DECLARE BAD INTEGER; BEGIN FOR SELECT " +
           selected + from + order + " INTO " + into + " DO BEGIN BAD = 0; BEGIN X = NULL; SELECT 1" + from +
           " WHERE " + key + " = :K AND (" + predicate + ") INTO :X;" + held + " " + handlerOf(raises) +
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

// What the findings of one scan share.
struct ScanContext {
    Attachment& attachment;
    const Sql& sql;
    const Table& table;
    const ScanSubjects& checks;
    const Tallies& tallies;
    long long rowsLimit;
};

// With --rows: the keys of the rows that `listing` (a block) names, and the block to run.
void listRows(const ScanContext& s, Finding& f, const std::string& listing)
{
    f.keyColumns = keyColumnsOf(s.table);
    f.keys = readKeyRows(s.attachment, listing, s.table.keyColumns.empty(), s.rowsLimit);
    f.select = listing + ";";
}

// A finding of the scanned table about `name`.
Finding tableFinding(const ScanContext& s, Check check, const std::string& name, const std::string& column,
                     RestoreEffect restore)
{
    Finding f;
    f.check = check;
    f.table = s.table.name;
    f.name = name;
    f.column = column;
    f.restore = restore;
    return f;
}

std::string raisedText(std::int64_t rows, const std::string& message)
{
    return "raises an error for " + plural(rows, "row", "rows") + " (" + oneLine(message) + ")";
}

// A CHECK's finding: the rows for which it is false, and those for which it raises.
std::optional<Finding> conditionFinding(const ScanContext& s, const Evaluated& ev)
{
    const Condition& c = s.checks.conditions[ev.of];
    Finding f = tableFinding(s, Check::CheckConstraints, c.name, c.column, RestoreEffect::Keeps);
    const std::string what = (c.column.empty() ? "" : "domain CHECK of " + displayName(c.column) + ": ") +
                             printable(c.source);
    if (!ev.refused.empty()) {
        f.count = s.tallies.rows.value_or(0);
        f.detail = what + " " + callsRefused(ev.refused) + ": every insert and update of the table fails on it";
        return f;
    }
    const std::int64_t falseRows = s.tallies.counts[ev.item];
    const std::int64_t raised = s.tallies.errors[ev.item];
    if (falseRows + raised == 0)
        return std::nullopt;
    f.count = falseRows + raised;
    f.detail = what + " is false";
    if (raised > 0)
        f.detail = what + (falseRows ? " is false for " + plural(falseRows, "row", "rows") + " and " : " ") +
                   raisedText(raised, s.tallies.messages[ev.item]);
    if (s.rowsLimit <= 0)
        return f;
    if (raised > 0) {
        listRows(s, f, offendingRows(s.sql, s.table, ev.predicate, true, true));
        return f;
    }
    f.keyColumns = keyColumnsOf(s.table);
    f.keys = readKeyRows(s.attachment, s.sql.keysWhere(s.table.name, ev.predicate, s.table.keyColumns, s.rowsLimit),
                         s.table.keyColumns.empty(), s.rowsLimit);
    // Whole rows would fail to read where some value cannot be read.
    f.select = s.sql.listingWhere(s.table.name, ev.predicate, s.table.keyColumns, !s.tallies.unreadable);
    return f;
}

// An index expression's finding: the rows whose key cannot be computed, so
// that the restore's index build fails (gbak -c leaves the index inactive and
// the database offline, exit 2).
std::optional<Finding> expressionFinding(const ScanContext& s, const Evaluated& ev)
{
    const IndexExpression& x = s.checks.expressions[ev.of];
    Finding f = tableFinding(s, Check::Indexes, x.index, {}, RestoreEffect::Fails);
    const std::string effect = ": the restore cannot build the index, leaves it inactive and the database offline";
    if (!ev.refused.empty()) {
        f.count = s.tallies.rows.value_or(0);
        f.detail = "the expression " + printable(x.source) + " " + callsRefused(ev.refused) + effect;
        return f;
    }
    f.count = s.tallies.errors[ev.item];
    if (f.count == 0)
        return std::nullopt;
    f.detail = "the expression " + printable(x.source) + " " + raisedText(f.count, s.tallies.messages[ev.item]) + effect;
    if (s.rowsLimit > 0)
        listRows(s, f, offendingRows(s.sql, s.table, ev.predicate, true, false));
    return f;
}

} // namespace

namespace {

// The findings of the values check: the columns with values that cannot be read.
void valueFindings(const ScanContext& s, const ScanItems& items, const std::vector<std::size_t>& valueItems,
                   RowsOutcome& out)
{
    for (std::size_t v = 0; v < s.checks.valueColumns.size(); ++v) {
        const std::size_t item = valueItems[v];
        if (s.tallies.errors[item] == 0)
            continue;
        const std::string& column = s.checks.valueColumns[v];
        Finding f = tableFinding(s, Check::Values, column, column, RestoreEffect::Fails);
        f.count = s.tallies.errors[item];
        f.detail = "values that cannot be read back in the column's declared type; the backup fails on them (" +
                   oneLine(s.tallies.messages[item]) + ")";
        if (s.rowsLimit > 0)
            listRows(s, f, offendingRows(s.sql, s.table, items.predicate(item), false, false));
        out.findings.push_back(std::move(f));
    }
}

} // namespace

namespace {

using NullItems = std::vector<std::pair<std::size_t, std::size_t>>; // column, item

// Counts what it can through indexes and makes the rest of the NULL counts scan items.
NullItems addNullItems(Attachment& attachment, const Sql& aliased, const Sql& sql, const Table& table, ScanMode mode,
                       ScanItems& items, TableResult& result)
{
    const TablePlan plan = planTable(table, mode);
    std::vector<std::size_t> scanned = plan.byScan;
    for (const std::size_t i : countThroughIndexes(attachment, aliased, table, plan.byIndex, result))
        scanned.push_back(i);
    std::sort(scanned.begin(), scanned.end());
    // Where every column went through an index, the row count is not worth a scan.
    NullItems nullItems;
    for (const std::size_t i : scanned)
        nullItems.emplace_back(i, items.addColumn(sql, table.columns[i].name));
    return nullItems;
}

// A condition or an expression that the server refuses would fail the whole
// statement: one prepare of the scan shows whether any does, then each is tried alone.
// Returns whether any is refused.
bool addEvaluated(Attachment& attachment, const Sql& sql, const Table& table, const ScanSubjects& checks,
                  std::vector<Evaluated>& evaluated, ScanItems& items, std::vector<Problem>& problems)
{
    const ScanItems plain = items;
    const auto add = [&] {
        items = plain;
        for (Evaluated& ev : evaluated) {
            if (ev.refused.empty())
                ev.item = items.add(ev.aggregate, ev.predicate, true);
        }
    };
    add();
    if (!evaluated.empty() && !allPrepare(attachment, sql.aggregates(table.name, items.aggregates()))) {
        evaluated = preparedAlone(attachment, sql, table, checks, std::move(evaluated), problems);
        add();
    }
    return std::any_of(evaluated.begin(), evaluated.end(), [](const Evaluated& ev) { return !ev.refused.empty(); });
}

using KeyItems = std::vector<std::vector<std::size_t>>; // per key: its valueCountItems; per foreign key: its rangeItems

// Each subject's aggregates added to `items`, grouped per subject.
template <typename Subject, typename Aggregates>
KeyItems addGroups(const std::vector<Subject>& subjects, Aggregates aggregatesOf, ScanItems& items)
{
    KeyItems added;
    for (const Subject& subject : subjects) {
        added.emplace_back();
        for (const std::string& aggregate : aggregatesOf(subject))
            added.back().push_back(items.add(aggregate, {}));
    }
    return added;
}

// The values of each group of items; none where some item was not counted
// in a statement or could not be read for some row.
std::vector<std::optional<std::vector<std::int64_t>>> itemValues(const Tallies& tallies, const KeyItems& groups)
{
    std::vector<std::optional<std::vector<std::int64_t>>> all;
    for (const auto& group : groups) {
        const bool whole = std::all_of(group.begin(), group.end(), [&tallies](std::size_t i) {
            return !tallies.uncounted[i] && tallies.errors[i] == 0;
        });
        std::vector<std::int64_t> values;
        for (const std::size_t i : group)
            values.push_back(tallies.counts[i]);
        all.push_back(whole ? std::optional(values) : std::nullopt);
    }
    return all;
}

void takeKeyCounts(const Tallies& tallies, const KeyItems& keyItems, const KeyItems& rangeGroups, RowsOutcome& out)
{
    for (const auto& values : itemValues(tallies, keyItems))
        out.keyCounts.push_back(values ? std::optional(valueCounts(*values)) : std::nullopt);
    for (const auto& values : itemValues(tallies, rangeGroups))
        out.ranges.push_back(values ? std::optional(ValueRange(values->at(0), values->at(1))) : std::nullopt);
}

// The rows and NULL counts from the scan's tallies.
void takeCounts(const Table& table, const Tallies& tallies, const NullItems& nullItems, TableResult& result)
{
    result.rows = tallies.rows;
    const std::int64_t rows = tallies.rows.value_or(0);
    for (const auto& [column, item] : nullItems)
        result.columns[column].nulls = rows - tallies.counts[item] - tallies.errors[item];
    if (result.rows == 0 && !table.unseenExternalFile.empty())
        throw std::runtime_error("no rows in its external file " + table.unseenExternalFile +
                                 ": a missing file reads as empty (the engine creates it, empty)");
}

// Unreadable values in a NOT NULL column that no values check reports: a problem.
void unreadableNullColumns(const ScanContext& s, const NullItems& nullItems, const std::vector<std::size_t>& valueItems,
                           RowsOutcome& out)
{
    const std::set<std::size_t> reported(valueItems.begin(), valueItems.end());
    for (const auto& [column, item] : nullItems) {
        if (s.tallies.errors[item] > 0 && !reported.count(item))
            out.problems.push_back({s.table.name, s.table.columns[column].name,
                                    std::to_string(s.tallies.errors[item]) +
                                        " values cannot be read back in the column's declared type (" +
                                        oneLine(s.tallies.messages[item]) +
                                        "): they are not NULL, and a backup fails on them",
                                    {}});
    }
}

void addFindings(const ScanContext& context, const std::vector<Evaluated>& evaluated, const ScanItems& items,
                 const NullItems& nullItems, const std::vector<std::size_t>& valueItems, RowsOutcome& out)
{
    for (const Evaluated& ev : evaluated) {
        auto f = ev.check == Check::CheckConstraints ? conditionFinding(context, ev) : expressionFinding(context, ev);
        if (f)
            out.findings.push_back(std::move(*f));
    }
    valueFindings(context, items, valueItems, out);
    unreadableNullColumns(context, nullItems, valueItems, out);
}

} // namespace

RowsOutcome scanTable(Attachment& attachment, const Sql& aliased, const Table& table, const ScanSubjects& checks,
                      ScanMode mode, long long rowsLimit)
{
    // The scan reads the table under its own name, which CHECKs and index
    // expressions may use; the counts through an index keep the alias their plan test expects.
    const Sql sql = aliased.underOwnName(table.name);
    RowsOutcome out;
    out.result.columns.resize(table.columns.size());

    std::vector<Evaluated> evaluated = evaluatedItems(sql, table, checks, out.problems);
    // Where an index cannot be compiled, no count goes through an index.
    const bool indexesUsable = markRefused(attachment, sql, table, evaluated);
    ScanItems items;
    const NullItems nullItems =
        checks.nulls ? addNullItems(attachment, aliased, sql, table, indexesUsable ? mode : ScanMode::All, items,
                                    out.result)
                     : NullItems{};
    std::vector<std::size_t> valueItems;
    for (const auto& column : checks.valueColumns)
        valueItems.push_back(items.addColumn(sql, column));
    const KeyItems keyItems = addGroups(
        checks.keys, [&sql](const CountedKey& k) { return valueCountItems(sql, *k.key, k.range); }, items);
    const KeyItems rangeGroups = addGroups(
        checks.ranges, [&sql](const ForeignKey* fk) { return rangeItems(sql.column(fk->columns.at(0))); }, items);
    const bool anyRefused = addEvaluated(attachment, sql, table, checks, evaluated, items, out.problems);

    const Tallies tallies = scan(attachment, sql, table, items, anyRefused);
    takeCounts(table, tallies, nullItems, out.result);
    takeKeyCounts(tallies, keyItems, rangeGroups, out);
    if (rowsLimit > 0 && checks.nulls)
        readKeys(attachment, aliased, table, rowsLimit, out.result);

    addFindings({attachment, sql, table, checks, tallies, rowsLimit}, evaluated, items, nullItems, valueItems, out);
    out.result.status = TableStatus::Checked;
    return out;
}

std::int64_t rowsRaising(Attachment& attachment, const Sql& sql, const std::string& table,
                         const std::string& expression)
{
    Table t;
    t.name = table;
    ScanItems items;
    items.add("COUNT(" + expression + ")", expression + " IS NOT NULL", true);
    Tallies tallies;
    tallies.counts.assign(1, 0);
    tallies.errors.assign(1, 0);
    countPerRow(attachment, sql.underOwnName(table), t, items, {0}, tallies);
    return tallies.errors[0];
}

TableResult notChecked(const Table& table)
{
    TableResult result;
    result.columns.resize(table.columns.size());
    return result;
}

} // namespace nullcheck::checker

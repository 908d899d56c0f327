#include "preflight/nulls.h"

#include "preflight/plan.h"

#include <algorithm>
#include <stdexcept>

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

// Counts the columns of `scanned` (in table order) by scanning; the scan reads the row count too.
void countByScan(Attachment& attachment, const Sql& sql, const Table& table, const std::vector<std::size_t>& scanned,
                 TableResult& result)
{
    ibx::TIBSQL& Q = attachment.statement();
    std::vector<std::string> names;
    for (const std::size_t i : scanned)
        names.push_back(table.columns[i].name);
    if (names.empty())
        return;
    for (const auto& statement : sql.counts(table.name, names)) {
        const Attachment::Busy busy(attachment);
        execute(Q, statement.text);
        const std::int64_t rows = Q.Fields(0).asInt64();
        result.rows = rows;
        for (std::size_t k = 0; k < statement.columns.size(); ++k) {
            const std::int64_t nonNull = Q.Fields(static_cast<int>(k + 1)).asInt64();
            result.columns[scanned[statement.columns[k]]].nulls = rows - nonNull;
        }
        Q.Close();
    }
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

TableResult countNulls(Attachment& attachment, const Sql& sql, const Table& table, ScanMode mode,
                       long long rowsLimit)
{
    TableResult result;
    result.columns.resize(table.columns.size());
    const TablePlan plan = planTable(table, mode);

    std::vector<std::size_t> scanned = plan.byScan;
    for (const std::size_t i : countThroughIndexes(attachment, sql, table, plan.byIndex, result))
        scanned.push_back(i);
    std::sort(scanned.begin(), scanned.end());
    // Where every column went through an index, the row count is not worth a scan.
    countByScan(attachment, sql, table, scanned, result);

    if (result.rows == 0 && !table.unseenExternalFile.empty())
        throw std::runtime_error("no rows in its external file " + table.unseenExternalFile +
                                 ": a missing file reads as empty (the engine creates it, empty)");
    if (rowsLimit > 0)
        readKeys(attachment, sql, table, rowsLimit, result);
    result.status = TableStatus::Checked;
    return result;
}

TableResult notChecked(const Table& table)
{
    TableResult result;
    result.columns.resize(table.columns.size());
    return result;
}

} // namespace nullcheck::preflight

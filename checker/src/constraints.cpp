#include "constraints.h"

#include "attachment.h"
#include "catalogue.h"
#include "catalogue_sql.h"
#include "checker/sql.h"

#include "dataaccess/names.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>
#include <utility>

namespace nullcheck::checker {

namespace {

// The type fields of a segment's row, one text; NULLs as "-".
std::string segmentType(const ibx::TIBSQL& Q)
{
    std::string type;
    for (int i = 2; i < 9; ++i)
        type += (Q.Fields(i).isNull() ? std::string("-") : std::to_string(Q.Fields(i).asInt64())) + ",";
    return type;
}

struct IndexRow {
    std::string table;
    bool unique = false;
    bool inactive = false;
    std::string parentIndex; // a foreign key's: the parent's unique index
    std::string expression;
    std::vector<std::string> withoutCharset; // the expression's literals in character set NONE
    std::string condition;
    std::string constraint;
    std::string constraintType;
    std::vector<std::string> columns; // its segments in order; none for an expression
    std::vector<std::string> types;   // segmentType of each column
};

using IndexRows = std::map<std::string, IndexRow>; // by index name

// Every user table with its size; global temporary tables left out.
void readSizes(ibx::TIBSQL& Q, Constraints& c)
{
    std::map<std::int64_t, std::string> tableById;
    eachRow(Q, userTablesText(), [&] {
        const std::int64_t type = Q.Fields(2).asInt64();
        if (type == 4 || type == 5)
            return;
        const std::string table = catalogueName(Q, 0);
        tableById[Q.Fields(1).asInt64()] = table;
        c.sizes[table];
    });
    eachRow(Q, pointerPagesText(), [&] {
        const auto table = tableById.find(Q.Fields(0).asInt64());
        if (table != tableById.end() && c.sizes.count(table->second))
            c.sizes[table->second].pointerPages = Q.Fields(1).asInt64();
    });
}

// The indices of the tables in `c.sizes`; a unique one raises its table's row estimate.
IndexRows readIndices(ibx::TIBSQL& Q, Constraints& c)
{
    IndexRows indices;
    eachRow(Q, indexConstraintsText(hasIndexConditions(*Q.Database())), [&] {
        IndexRow row;
        row.table = catalogueName(Q, 1);
        if (!c.sizes.count(row.table))
            return;
        row.unique = Q.Fields(2).asInt64() == 1;
        row.inactive = Q.Fields(3).asInt64() != 0;
        row.parentIndex = catalogueName(Q, 4);
        // The source as stored, padding and all: an expression may end in a comment.
        row.expression = Q.Fields(5).asString();
        row.condition = Q.Fields(9).asString();
        row.constraint = catalogueName(Q, 6);
        row.constraintType = catalogueName(Q, 7);
        if (row.unique)
            c.sizes[row.table].estimatedRows =
                std::max(c.sizes[row.table].estimatedRows, rowsBySelectivity(Q.Fields(8)));
        indices[catalogueName(Q, 0)] = std::move(row);
    });
    return indices;
}

// Each index's compiled expression and segments.
void readIndexParts(ibx::TIBSQL& Q, IndexRows& indices)
{
    eachRow(Q, indexExpressionsCompiledText(), [&] {
        const auto index = indices.find(catalogueName(Q, 0));
        if (index != indices.end())
            index->second.withoutCharset = literalsWithoutCharset(Q.Fields(1).asString());
    });
    eachRow(Q, indexSegmentsText(), [&] {
        const auto index = indices.find(catalogueName(Q, 0));
        if (index != indices.end()) {
            index->second.columns.push_back(catalogueName(Q, 1));
            index->second.types.push_back(segmentType(Q));
        }
    });
}

// The n-th of segmentType's fields.
std::string typeField(const std::string& segmentType, std::size_t n)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        start = segmentType.find(',', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    return segmentType.substr(start, segmentType.find(',', start) - start);
}

// RDB$FIELD_TYPE: SMALLINT 7, INTEGER 8, DATE 12, TIME 13, BIGINT 16 (also
// NUMERIC and DECIMAL on these four), BOOLEAN 23, INT128 26, TIMESTAMP 35.
bool exactType(const std::string& segmentType)
{
    static const std::set<std::string> exact = {"7", "8", "12", "13", "16", "23", "26", "35"};
    return exact.count(typeField(segmentType, 0)) > 0;
}

// SMALLINT or INTEGER of scale 0 (two of them pack into one BIGINT without
// loss), or with `bigint` also BIGINT: whole numbers that fit in 64 bits.
bool wholeType(const std::string& segmentType, bool bigint)
{
    const std::string type = typeField(segmentType, 0);
    return (type == "7" || type == "8" || (bigint && type == "16")) && typeField(segmentType, 3) == "0";
}

// One exact column; or, where BIGINT exists (dialect 3), two packable ones.
KeyValues countedAs(const std::vector<std::string>& types, int dialect)
{
    if (types.size() == 1 && wholeType(types.front(), true))
        return KeyValues::OneInteger;
    if (types.size() == 1 && exactType(types.front()))
        return KeyValues::OneColumn;
    if (types.size() == 2 && dialect >= 3 && wholeType(types[0], false) && wholeType(types[1], false))
        return KeyValues::TwoPacked;
    return KeyValues::Grouped;
}

UniqueKey uniqueKey(const std::string& index, const IndexRow& row, const Sql& sql)
{
    UniqueKey key;
    key.table = row.table;
    key.index = index;
    key.constraint = row.constraint;
    key.primary = row.constraintType == "PRIMARY KEY";
    key.inactive = row.inactive;
    key.columns = row.columns;
    if (key.columns.empty()) {
        key.expression = row.expression;
        key.expressionText = sql.utf8Literals(row.expression, row.withoutCharset);
    }
    key.condition = row.condition;
    key.values = countedAs(row.types, sql.dialect());
    if (key.columns.empty() || !key.condition.empty())
        key.problem = sql.unevaluable({key.table});
    return key;
}

ForeignKey foreignKey(const std::string& index, const IndexRow& row, const IndexRows& indices)
{
    ForeignKey fk;
    fk.table = row.table;
    fk.constraint = row.constraint;
    fk.index = index;
    fk.columns = row.columns;
    fk.parentIndex = row.parentIndex;
    fk.inactive = row.inactive;
    const auto parent = indices.find(row.parentIndex);
    if (parent == indices.end()) {
        fk.problem = "its parent key's index " + displayName(row.parentIndex) + " is not in the catalogue";
    } else {
        fk.parentTable = parent->second.table;
        fk.parentColumns = parent->second.columns;
        if (fk.parentColumns.size() != fk.columns.size())
            fk.problem = "its columns do not match its parent key's";
        fk.typedAsParent = row.types == parent->second.types;
    }
    return fk;
}

// Every index of the included tables, and the keys the restore enforces, in table, then name order.
void addIndexes(Constraints& c, const IndexRows& indices, int dialect, const std::vector<std::string>* only)
{
    std::set<std::string> wanted;
    if (only)
        wanted.insert(only->begin(), only->end());
    const Sql sql(dialect);
    for (const auto& [index, row] : indices) {
        if (only && !wanted.count(row.table))
            continue;
        c.indexes.push_back(
            {row.table, index, row.constraint, row.constraintType, row.unique, row.inactive, row.columns.empty()});
        if (row.unique)
            c.keys.push_back(uniqueKey(index, row, sql));
        if (row.constraintType == "FOREIGN KEY")
            c.foreignKeys.push_back(foreignKey(index, row, indices));
    }
    const auto byTableName = [](const auto& a, const auto& b) {
        return std::tie(a.table, a.index) < std::tie(b.table, b.index);
    };
    std::sort(c.keys.begin(), c.keys.end(), byTableName);
    std::sort(c.foreignKeys.begin(), c.foreignKeys.end(), byTableName);
    std::sort(c.indexes.begin(), c.indexes.end(), byTableName);
}

} // namespace

Constraints loadConstraints(ibx::TIBSQL& Q, int dialect, const std::vector<std::string>* only)
{
    Constraints c;
    readSizes(Q, c);
    IndexRows indices = readIndices(Q, c);
    readIndexParts(Q, indices);
    addIndexes(c, indices, dialect, only);
    return c;
}

} // namespace nullcheck::checker

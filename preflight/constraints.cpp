/*
 * Reads the unique keys, foreign keys and indexes of a database's user tables from its system
 * tables, with size figures for each table. The catalogue reads run one after another on the same
 * query object and fill maps keyed by relation id or index name; the results are assembled from
 * those maps afterwards. The order matters: the table pass decides which indexes are kept, and the
 * index pass decides which expressions and segments are. The caller's table list narrows the keys
 * and indexes returned, but not the maps or the sizes.
 */
#include "preflight/constraints.h"

#include "preflight/attachment.h"
#include "preflight/catalogue.h"
#include "preflight/sql.h"

#include "dataaccess/names.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>
#include <utility>

namespace nullcheck::preflight {

namespace {

// User tables, views left out; types 4 and 5 are global temporary tables.
const char* const kTablesText =
    "SELECT RDB$RELATION_NAME, RDB$RELATION_ID, COALESCE(RDB$RELATION_TYPE, 0) FROM RDB$RELATIONS"
    " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL";

// A pointer page lists a table's data pages, so their number grows with the table and gives a
// rough size without reading any of its rows.
const char* const kPointerPagesText =
    "SELECT RDB$RELATION_ID, COUNT(*) FROM RDB$PAGES WHERE RDB$PAGE_TYPE = 4 GROUP BY RDB$RELATION_ID";

// Every user index with the constraint it serves. An expression's source is a
// text blob; the data-access layer reads no blobs, the cast makes it text.
// A partial index's condition (ODS 13.1 on) comes last, NULL for the others.
std::string indicesText(bool conditions)
{
    // The condition column must not be named where the catalogue lacks it, or the whole statement
    // would fail. The NULL cast takes its place so that field 9 exists either way. The LEFT JOIN
    // keeps indexes that serve no constraint.
    return std::string("SELECT i.RDB$INDEX_NAME, i.RDB$RELATION_NAME, COALESCE(i.RDB$UNIQUE_FLAG, 0),"
                       " COALESCE(i.RDB$INDEX_INACTIVE, 0), i.RDB$FOREIGN_KEY,"
                       " CAST(i.RDB$EXPRESSION_SOURCE AS VARCHAR(8191) CHARACTER SET UNICODE_FSS),"
                       " rc.RDB$CONSTRAINT_NAME, rc.RDB$CONSTRAINT_TYPE, i.RDB$STATISTICS, ") +
           (conditions ? "CAST(i.RDB$CONDITION_SOURCE AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)"
                       : "CAST(NULL AS VARCHAR(1))") +
           " FROM RDB$INDICES i"
           " LEFT JOIN RDB$RELATION_CONSTRAINTS rc ON rc.RDB$INDEX_NAME = i.RDB$INDEX_NAME"
           " WHERE COALESCE(i.RDB$SYSTEM_FLAG, 0) = 0";
}

// The compiled form of each expression, for the character sets of its literals;
// a statement of its own, since its width would cost every index's row.
const char* const kExpressionsText =
    "SELECT RDB$INDEX_NAME, CAST(CASE WHEN OCTET_LENGTH(RDB$EXPRESSION_BLR) <= 32000 THEN RDB$EXPRESSION_BLR END"
    " AS VARCHAR(32000) CHARACTER SET OCTETS) FROM RDB$INDICES WHERE RDB$EXPRESSION_BLR IS NOT NULL";

// Each segment with what decides how its values compare: type, length, scale,
// character set and collation (the column's own, else its domain's).
const char* const kSegmentsText =
    "SELECT s.RDB$INDEX_NAME, s.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH,"
    " f.RDB$FIELD_SCALE, f.RDB$FIELD_PRECISION, f.RDB$CHARACTER_SET_ID, COALESCE(rf.RDB$COLLATION_ID, f.RDB$COLLATION_ID)"
    " FROM RDB$INDEX_SEGMENTS s JOIN RDB$INDICES i ON i.RDB$INDEX_NAME = s.RDB$INDEX_NAME"
    " LEFT JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = i.RDB$RELATION_NAME"
    " AND rf.RDB$FIELD_NAME = s.RDB$FIELD_NAME"
    " LEFT JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
    " ORDER BY s.RDB$INDEX_NAME, s.RDB$FIELD_POSITION";

// The type fields of a segment's row, one text; NULLs as "-".
std::string segmentType(const ibx::TIBSQL& Q)
{
    std::string type;
    // Fields 2 to 8 are the seven type items that kSegmentsText selects. The comma after each
    // keeps 1,23 apart from 12,3, and "-" keeps NULL apart from 0: 8, 0, 4, 0, 0, NULL, NULL gives
    // "8,0,4,0,0,-,-,".
    for (int i = 2; i < 9; ++i)
        type += (Q.Fields(i).isNull() ? std::string("-") : std::to_string(Q.Fields(i).asInt64())) + ",";
    return type;
}

// The columns of one index in key order. Both vectors grow together, so the same position in each
// means the same segment. An expression index has no segments and leaves both empty.
struct Segments {
    std::vector<std::string> columns;
    std::vector<std::string> types; // segmentType of each column
};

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
};

} // namespace

// A null `only` means every table, while an empty list means none: sizes are still filled, but no
// key or index is returned.
Constraints loadConstraints(ibx::TIBSQL& Q, int dialect, const std::vector<std::string>* only)
{
    Constraints c;
    std::map<std::int64_t, std::string> tableById;
    eachRow(Q, kTablesText, [&] {
        const std::int64_t type = Q.Fields(2).asInt64();
        if (type == 4 || type == 5)
            return;
        const std::string table = catalogueName(Q, 0);
        tableById[Q.Fields(1).asInt64()] = table;
        // Creates the entry even if nothing is added to it later. Being in sizes is also the test
        // for a table that counts here, so the indexes of views, system tables and temporary
        // tables drop out below.
        c.sizes[table];
    });
    eachRow(Q, kPointerPagesText, [&] {
        const auto table = tableById.find(Q.Fields(0).asInt64());
        if (table != tableById.end() && c.sizes.count(table->second))
            c.sizes[table->second].pointerPages = Q.Fields(1).asInt64();
    });

    std::map<std::string, IndexRow> indices;
    eachRow(Q, indicesText(hasIndexConditions(*Q.Database())), [&] {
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
        // Selectivity of a unique index is about 1 / rows, so 0.004 stands for 250 rows. Missing
        // or zero statistics give 0, and the maximum lets another unique index of the table supply
        // the figure.
        if (row.unique)
            c.sizes[row.table].estimatedRows =
                std::max(c.sizes[row.table].estimatedRows, rowsBySelectivity(Q.Fields(8)));
        // Moved only here, after the last use of row.table. Indexes of tables outside `only` are
        // stored too, since a foreign key may refer to one of them.
        indices[catalogueName(Q, 0)] = std::move(row);
    });
    eachRow(Q, kExpressionsText, [&] {
        const auto index = indices.find(catalogueName(Q, 0));
        if (index != indices.end())
            index->second.withoutCharset = literalsWithoutCharset(Q.Fields(1).asString());
    });
    std::map<std::string, Segments> segments;
    eachRow(Q, kSegmentsText, [&] {
        std::string index = catalogueName(Q, 0);
        if (!indices.count(index))
            return;
        // Rows arrive by segment position, so appending keeps the key order on which the
        // comparison of a foreign key with its parent depends.
        segments[index].columns.push_back(catalogueName(Q, 1));
        segments[index].types.push_back(segmentType(Q));
    });

    std::set<std::string> wanted;
    if (only)
        wanted.insert(only->begin(), only->end());
    const auto included = [&](const std::string& table) { return !only || wanted.count(table); };
    const Sql sql(dialect);
    for (const auto& [index, row] : indices) {
        if (!included(row.table))
            continue;
        // No columns at this point marks an expression index. The lookup with [] adds an empty
        // entry for it, which does no harm as the loop walks indices, not segments.
        c.indexes.push_back(
            {row.table, index, row.constraint, row.constraintType, row.unique, row.inactive, segments[index].columns.empty()});
        if (row.unique) {
            UniqueKey key;
            key.table = row.table;
            key.index = index;
            key.constraint = row.constraint;
            key.primary = row.constraintType == "PRIMARY KEY";
            key.inactive = row.inactive;
            // Copied rather than moved, as foreign keys that refer to this index still need its
            // columns, perhaps in a later round.
            key.columns = segments[index].columns;
            if (key.columns.empty()) {
                key.expression = row.expression;
                key.expressionText = sql.utf8Literals(row.expression, row.withoutCharset);
            }
            key.condition = row.condition;
            // Only keys with an expression or a condition are tested here, because their stored
            // source text would have to go into a statement; a plain column key keeps an empty
            // problem.
            if (key.columns.empty() || !key.condition.empty())
                key.problem = sql.unevaluable({key.table});
            c.keys.push_back(std::move(key));
        }
        if (row.constraintType == "FOREIGN KEY") {
            ForeignKey fk;
            fk.table = row.table;
            fk.constraint = row.constraint;
            fk.index = index;
            fk.columns = segments[index].columns;
            fk.parentIndex = row.parentIndex;
            fk.inactive = row.inactive;
            const auto parent = indices.find(row.parentIndex);
            // The parent is looked up by index name among all kept indexes. When it is not found,
            // parentTable and parentColumns stay unset and the problem text says why.
            if (parent == indices.end()) {
                fk.problem = "its parent key's index " + displayName(row.parentIndex) + " is not in the catalogue";
            } else {
                fk.parentTable = parent->second.table;
                fk.parentColumns = segments[row.parentIndex].columns;
                if (fk.parentColumns.size() != fk.columns.size())
                    fk.problem = "its columns do not match its parent key's";
                // True only if every segment matches its counterpart in type, length, scale,
                // character set and collation, in the same order. An INTEGER column referring to a
                // BIGINT key gives false, which is recorded but not reported as a problem.
                fk.typedAsParent = segments[index].types == segments[row.parentIndex].types;
            }
            c.foreignKeys.push_back(std::move(fk));
        }
    }
    // Orders by table, then by index name within a table. The map gave index order alone: index A
    // on T2 came before index B on T1, and now follows it.
    const auto byTableName = [](const auto& a, const auto& b) {
        return std::tie(a.table, a.index) < std::tie(b.table, b.index);
    };
    std::sort(c.keys.begin(), c.keys.end(), byTableName);
    std::sort(c.foreignKeys.begin(), c.foreignKeys.end(), byTableName);
    std::sort(c.indexes.begin(), c.indexes.end(), byTableName);
    return c;
}

} // namespace nullcheck::preflight

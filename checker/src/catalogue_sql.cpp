#include "catalogue_sql.h"

#include "checker/sql.h"

namespace nullcheck::checker {

namespace {

// " AND column IN ('A', 'B')", or nothing where `list` is empty.
std::string andIn(const char* column, const std::string& list)
{
    return list.empty() ? std::string() : std::string(" AND ") + column + " IN (" + list + ")";
}

// User tables whose rows a new attachment reads (alias r): views left out,
// external and global temporary tables too, since the engine would create a
// missing external file and a new attachment sees no rows of a temporary table.
const char* const kReadableTables =
    "COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL"
    " AND r.RDB$EXTERNAL_FILE IS NULL AND COALESCE(r.RDB$RELATION_TYPE, 0) NOT IN (4, 5)";

// An identity column's kind: 0 GENERATED ALWAYS, 1 BY DEFAULT (3.0 has no
// ALWAYS and may leave the type NULL); -1 for other columns.
std::string identityText()
{
    return "CASE WHEN rf.RDB$GENERATOR_NAME IS NULL THEN -1 ELSE COALESCE(rf.RDB$IDENTITY_TYPE, 1) END";
}

// Default sources are text blobs; the data-access layer reads no blobs, the cast
// makes them text. UNICODE_FSS keeps them free of transliteration errors. A
// longer source (a long comment) would fail the whole read: it comes as NULL,
// with a 1 in the next column. Then the compiled form, for the character set
// of a literal; kept narrow, as every column's row carries it: a longer one (a
// long literal) comes as NULL, its literal then taken as UTF-8 text.
std::string defaultItems()
{
    const std::string source = "COALESCE(rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE)";
    const std::string compiled = "COALESCE(rf.RDB$DEFAULT_VALUE, f.RDB$DEFAULT_VALUE)";
    return "CAST(CASE WHEN CHAR_LENGTH(" + source + ") <= 8191 THEN " + source +
           " END AS VARCHAR(8191) CHARACTER SET UNICODE_FSS), CASE WHEN CHAR_LENGTH(" + source +
           ") > 8191 THEN 1 ELSE 0 END, CAST(CASE WHEN OCTET_LENGTH(" + compiled + ") <= 1024 THEN " + compiled +
           " END AS VARCHAR(1024) CHARACTER SET OCTETS), " + identityText();
}

// Source texts are blobs; the cast makes them text, too long ones NULL. Then
// the compiled form, for the character sets of its literals.
const char* const kSourceText =
    "CASE WHEN CHAR_LENGTH(%) <= 8191 THEN CAST(% AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) END, % IS NULL, ";
const char* const kCompiledText =
    "CAST(CASE WHEN OCTET_LENGTH(%) <= 32000 THEN % END AS VARCHAR(32000) CHARACTER SET OCTETS)";

std::string filledIn(std::string text, const std::string& blob)
{
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at + blob.size()))
        text.replace(at, 1, blob);
    return text;
}

std::string conditionItems(const std::string& source, const std::string& compiled)
{
    return filledIn(kSourceText, source) + filledIn(kCompiledText, compiled);
}

} // namespace

std::string relationsText()
{
    return "SELECT RDB$RELATION_NAME, RDB$RELATION_ID FROM RDB$RELATIONS";
}

std::string userTablesText()
{
    return "SELECT RDB$RELATION_NAME, RDB$RELATION_ID, COALESCE(RDB$RELATION_TYPE, 0) FROM RDB$RELATIONS"
           " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL";
}

std::string specialTablesText()
{
    return "SELECT RDB$RELATION_NAME, RDB$RELATION_TYPE, RDB$EXTERNAL_FILE FROM RDB$RELATIONS"
           " WHERE RDB$RELATION_TYPE IN (4, 5) OR RDB$EXTERNAL_FILE IS NOT NULL";
}

std::string pointerPagesText()
{
    return "SELECT RDB$RELATION_ID, COUNT(*) FROM RDB$PAGES WHERE RDB$PAGE_TYPE = 4 GROUP BY RDB$RELATION_ID";
}

std::string declaredColumnsText(const std::string& onlyTables)
{
    return "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, " + defaultItems() +
           " FROM RDB$RELATIONS r"
           " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = r.RDB$RELATION_NAME"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL"
           " AND f.RDB$COMPUTED_BLR IS NULL"
           " AND (rf.RDB$NULL_FLAG = 1 OR f.RDB$NULL_FLAG = 1)" +
           andIn("r.RDB$RELATION_NAME", onlyTables) + " ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION";
}

std::string flaggedDefaultsText(const std::string& onlyTables)
{
    return "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, " + defaultItems() +
           " FROM RDB$RELATION_FIELDS rf"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE rf.RDB$NULL_FLAG = 1" +
           andIn("rf.RDB$RELATION_NAME", onlyTables);
}

// A unique index's selectivity is 1 / rows as of its last statistics; an
// active index answers IS NULL for the column it leads with. An expression
// index has no segments.
std::string indexLeadsText(const std::string& onlyTables, bool conditions)
{
    return std::string("SELECT i.RDB$RELATION_NAME, s.RDB$FIELD_NAME, i.RDB$UNIQUE_FLAG, i.RDB$STATISTICS,"
                       " COALESCE(i.RDB$INDEX_INACTIVE, 0), ") +
           (conditions ? "CASE WHEN i.RDB$CONDITION_BLR IS NULL THEN 0 ELSE 1 END" : "0") +
           " FROM RDB$INDICES i"
           " LEFT JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME AND s.RDB$FIELD_POSITION = 0"
           " WHERE (COALESCE(i.RDB$INDEX_INACTIVE, 0) = 0 OR i.RDB$UNIQUE_FLAG = 1)" +
           andIn("i.RDB$RELATION_NAME", onlyTables);
}

std::string primaryKeysText(const std::string& onlyTables)
{
    return "SELECT rc.RDB$RELATION_NAME, s.RDB$FIELD_NAME"
           " FROM RDB$RELATION_CONSTRAINTS rc"
           " JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME"
           " WHERE rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'" +
           andIn("rc.RDB$RELATION_NAME", onlyTables) + " ORDER BY rc.RDB$RELATION_NAME, s.RDB$FIELD_POSITION";
}

// An expression's source is a text blob; the data-access layer reads no blobs,
// the cast makes it text. A partial index's condition (ODS 13.1 on) comes
// last, NULL for the others.
std::string indexConstraintsText(bool conditions)
{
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

// A statement of its own, since its width would cost every index's row.
std::string indexExpressionsCompiledText()
{
    return "SELECT RDB$INDEX_NAME, CAST(CASE WHEN OCTET_LENGTH(RDB$EXPRESSION_BLR) <= 32000 THEN RDB$EXPRESSION_BLR"
           " END AS VARCHAR(32000) CHARACTER SET OCTETS) FROM RDB$INDICES WHERE RDB$EXPRESSION_BLR IS NOT NULL";
}

// Each segment with what decides how its values compare: type, length, scale,
// character set and collation (the column's own, else its domain's).
std::string indexSegmentsText()
{
    return "SELECT s.RDB$INDEX_NAME, s.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH,"
           " f.RDB$FIELD_SCALE, f.RDB$FIELD_PRECISION, f.RDB$CHARACTER_SET_ID,"
           " COALESCE(rf.RDB$COLLATION_ID, f.RDB$COLLATION_ID)"
           " FROM RDB$INDEX_SEGMENTS s JOIN RDB$INDICES i ON i.RDB$INDEX_NAME = s.RDB$INDEX_NAME"
           " LEFT JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = i.RDB$RELATION_NAME"
           " AND rf.RDB$FIELD_NAME = s.RDB$FIELD_NAME"
           " LEFT JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " ORDER BY s.RDB$INDEX_NAME, s.RDB$FIELD_POSITION";
}

// The source is a blob; the cast makes it text.
std::string activeExpressionsText()
{
    return std::string("SELECT i.RDB$RELATION_NAME, i.RDB$INDEX_NAME,"
                       " CAST(i.RDB$EXPRESSION_SOURCE AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)"
                       " FROM RDB$INDICES i JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = i.RDB$RELATION_NAME"
                       " WHERE i.RDB$EXPRESSION_BLR IS NOT NULL AND COALESCE(i.RDB$INDEX_INACTIVE, 0) = 0 AND ") +
           kReadableTables + " ORDER BY i.RDB$RELATION_NAME, i.RDB$INDEX_NAME";
}

std::string columnsCallingText(const std::string& table, const std::string& function)
{
    return "SELECT rf.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS rf JOIN RDB$DEPENDENCIES d"
           " ON d.RDB$DEPENDENT_NAME = rf.RDB$FIELD_SOURCE AND d.RDB$DEPENDENT_TYPE = 3"
           " WHERE rf.RDB$RELATION_NAME = " + quoteLiteral(table) + " AND d.RDB$DEPENDED_ON_TYPE = 15"
           " AND d.RDB$DEPENDED_ON_NAME = " + quoteLiteral(function) + " ORDER BY rf.RDB$FIELD_POSITION";
}

// A CHECK makes a before-insert (type 1) and a before-update trigger with the same source.
std::string tableChecksText()
{
    return "SELECT rc.RDB$RELATION_NAME, rc.RDB$CONSTRAINT_NAME, " +
           conditionItems("tr.RDB$TRIGGER_SOURCE", "tr.RDB$TRIGGER_BLR") +
           " FROM RDB$RELATION_CONSTRAINTS rc"
           " JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rc.RDB$RELATION_NAME"
           " JOIN RDB$CHECK_CONSTRAINTS cc ON cc.RDB$CONSTRAINT_NAME = rc.RDB$CONSTRAINT_NAME"
           " JOIN RDB$TRIGGERS tr ON tr.RDB$TRIGGER_NAME = cc.RDB$TRIGGER_NAME"
           " WHERE rc.RDB$CONSTRAINT_TYPE = 'CHECK' AND tr.RDB$TRIGGER_TYPE = 1 AND " +
           kReadableTables + " ORDER BY rc.RDB$RELATION_NAME, rc.RDB$CONSTRAINT_NAME";
}

std::string domainChecksText()
{
    return "SELECT rf.RDB$RELATION_NAME, f.RDB$FIELD_NAME, " +
           conditionItems("f.RDB$VALIDATION_SOURCE", "f.RDB$VALIDATION_BLR") +
           ", rf.RDB$FIELD_NAME"
           " FROM RDB$RELATIONS r"
           " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = r.RDB$RELATION_NAME"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE f.RDB$VALIDATION_BLR IS NOT NULL AND f.RDB$COMPUTED_BLR IS NULL AND " +
           kReadableTables + " ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION";
}

// RDB$FORMAT counts the table's formats; RDB$FIELD_TYPE 261 is a blob.
std::string valueColumnsText()
{
    return std::string("SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME FROM RDB$RELATIONS r"
                       " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = r.RDB$RELATION_NAME"
                       " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
                       " WHERE r.RDB$FORMAT > 1 AND ") +
           kReadableTables +
           " AND f.RDB$COMPUTED_BLR IS NULL AND f.RDB$FIELD_TYPE <> 261 AND f.RDB$DIMENSIONS IS NULL"
           " ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION";
}

} // namespace nullcheck::checker

#include "preflight/catalogue.h"
#include "dataaccess/names.h"

#include "preflight/attachment.h"
#include "preflight/defaults.h"
#include "preflight/sql.h"

#include "windowcheck/scan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <functional>
#include <map>
#include <utility>

namespace nullcheck::preflight {

namespace {

// " AND column IN ('A', 'B')", or nothing where `list` is empty.
std::string andIn(const char* column, const std::string& list)
{
    return list.empty() ? std::string() : std::string(" AND ") + column + " IN (" + list + ")";
}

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
std::string defaultText()
{
    const std::string source = "COALESCE(rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE)";
    const std::string compiled = "COALESCE(rf.RDB$DEFAULT_VALUE, f.RDB$DEFAULT_VALUE)";
    return "CAST(CASE WHEN CHAR_LENGTH(" + source + ") <= 8191 THEN " + source +
           " END AS VARCHAR(8191) CHARACTER SET UNICODE_FSS), CASE WHEN CHAR_LENGTH(" + source +
           ") > 8191 THEN 1 ELSE 0 END, CAST(CASE WHEN OCTET_LENGTH(" + compiled + ") <= 1024 THEN " + compiled +
           " END AS VARCHAR(1024) CHARACTER SET OCTETS), " + identityText();
}

// NOT NULL on the column or on its domain, user tables only, computed columns left out.
std::string declaredColumnsText(const std::string& onlyTables)
{
    return "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, " + defaultText() +
           " FROM RDB$RELATIONS r"
           " JOIN RDB$RELATION_FIELDS rf ON rf.RDB$RELATION_NAME = r.RDB$RELATION_NAME"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL"
           " AND f.RDB$COMPUTED_BLR IS NULL"
           " AND (rf.RDB$NULL_FLAG = 1 OR f.RDB$NULL_FLAG = 1)" +
           andIn("r.RDB$RELATION_NAME", onlyTables) + " ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION";
}

// Defaults of the columns that the window's selection can name.
std::string flaggedDefaultsText(const std::string& onlyTables)
{
    return "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, " + defaultText() +
           " FROM RDB$RELATION_FIELDS rf"
           " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE rf.RDB$NULL_FLAG = 1" +
           andIn("rf.RDB$RELATION_NAME", onlyTables);
}

const char* const kRelationsText = "SELECT RDB$RELATION_NAME, RDB$RELATION_ID FROM RDB$RELATIONS";

// Global temporary tables (types 4 and 5) and external tables.
const char* const kSpecialTablesText =
    "SELECT RDB$RELATION_NAME, RDB$RELATION_TYPE, RDB$EXTERNAL_FILE FROM RDB$RELATIONS"
    " WHERE RDB$RELATION_TYPE IN (4, 5) OR RDB$EXTERNAL_FILE IS NOT NULL";

// Pointer pages per relation in one pass over the page inventory: a catalogue
// read, no table is scanned.
const char* const kPointerPagesText =
    "SELECT RDB$RELATION_ID, COUNT(*) FROM RDB$PAGES WHERE RDB$PAGE_TYPE = 4 GROUP BY RDB$RELATION_ID";

// Every index with its first segment: a unique index's selectivity is 1 / rows
// as of its last statistics; an active index answers IS NULL for the column it
// leads with. An expression index has no segments.

// A partial index holds only the rows its condition holds: 1 in the last field.
std::string indicesText(const std::string& onlyTables, bool conditions)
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

using ColumnKey = std::pair<std::string, std::string>;

struct ColumnTraits {
    DeclaredDefault declared;
    std::string identity;
};

// The default in the row's fields 2 to 4 and the identity in field 5
// (defaultText()): a default too long to read is unusable.
ColumnTraits rowTraits(const ibx::TIBSQL& Q)
{
    const std::int64_t identity = Q.Fields(5).asInt64();
    ColumnTraits traits;
    traits.identity = identity == 0 ? "ALWAYS" : identity > 0 ? "BY DEFAULT" : "";
    traits.declared = Q.Fields(3).asInt64() == 1
                          ? DeclaredDefault{{}, true}
                          : declaredDefault(Q.Fields(2).asString(), literalsWithoutCharset(Q.Fields(4).asString()));
    return traits;
}

Column column(const std::string& name, const ColumnTraits& traits)
{
    Column c;
    c.name = name;
    c.defaultValue = traits.declared.value;
    c.defaultUnusable = traits.declared.unusable;
    c.identity = traits.identity;
    return c;
}

// Appends a column to the last table when it has this name, else to a new table.
void addColumn(std::vector<Table>& tables, const std::string& table, Column column)
{
    if (tables.empty() || tables.back().name != table) {
        tables.emplace_back();
        tables.back().name = table;
    }
    tables.back().columns.push_back(std::move(column));
}

// The window's own selection, run as the window runs it, with the columns' defaults.
std::vector<Table> windowTables(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, ibx::TIBSQL& Q,
                                const std::string& onlyTables)
{
    std::map<ColumnKey, ColumnTraits> defaults;
    eachRow(Q, flaggedDefaultsText(onlyTables), [&] { defaults[{catalogueName(Q, 0), catalogueName(Q, 1)}] = rowTraits(Q); });
    ibx::TIBQuery qFields("qFields");
    ibx::TIBQuery qTables("qTables");
    setupCatalogueQueries(qFields, qTables, DB, TR);
    std::vector<Table> tables;
    qFields.Open();
    qFields.First();
    while (!qFields.Eof()) {
        const std::string table = trimPadding(qFields.FieldByName("RDB$RELATION_NAME").asString());
        const std::string field = trimPadding(qFields.FieldByName("RDB$FIELD_NAME").asString());
        const auto found = defaults.find({table, field});
        addColumn(tables, table, column(field, found == defaults.end() ? ColumnTraits{} : found->second));
        qFields.Next();
    }
    qFields.Close();
    return tables;
}

// A new attachment sees none of the rows of a global temporary table. An
// external file on this machine is looked for before the table is read: the
// engine would create a missing one, empty.
void markSpecial(Table& table, int relationType, const std::string& externalFile, bool local)
{
    if (relationType == 4 || relationType == 5) {
        table.skipReason = "a global temporary table: its rows belong to the attachment that wrote them";
        return;
    }
    if (local && !externalFile.empty() && externalFile[0] == '/') {
        std::error_code error;
        if (!std::filesystem::exists(externalFile, error) && !error)
            table.problem = "its external file " + externalFile + " does not exist";
        return;
    }
    table.unseenExternalFile = externalFile;
}

// The tables of a catalogue by name, for the passes that add to them.
class TableIndex {
public:
    explicit TableIndex(std::vector<Table>& tables)
    {
        for (auto& table : tables)
            byName_[table.name] = &table;
    }
    Table* find(const std::string& relation) const
    {
        const auto found = byName_.find(relation);
        return found == byName_.end() ? nullptr : found->second;
    }

private:
    std::map<std::string, Table*> byName_;
};

// The literals of the tables that -t names, for an IN list; "" reads every table.
// Past 100 names the list would make the statements too long: every table is read.
std::string onlyTablesList(const Catalogue& catalogue, const std::vector<std::string>& only)
{
    std::string list;
    if (only.size() > 100)
        return list;
    for (const auto& given : only) {
        if (const auto relation = findRelation(catalogue, given))
            list += (list.empty() ? "" : ", ") + quoteLiteral(*relation);
    }
    return list;
}

void readPointerPages(ibx::TIBSQL& Q, const TableIndex& tables, const std::map<std::int64_t, std::string>& byId)
{
    eachRow(Q, kPointerPagesText, [&] {
        const auto relation = byId.find(Q.Fields(0).asInt64());
        if (relation == byId.end())
            return;
        if (Table* table = tables.find(relation->second))
            table->pointerPages = Q.Fields(1).asInt64();
    });
}

void readIndices(ibx::TIBSQL& Q, const TableIndex& tables, const std::string& onlyTables, bool conditions)
{
    eachRow(Q, indicesText(onlyTables, conditions), [&] {
        Table* table = tables.find(catalogueName(Q, 0));
        if (!table)
            return;
        // A partial index lacks the rows its condition leaves out: a count through it would miss NULLs.
        if (!Q.Fields(1).isNull() && Q.Fields(4).asInt64() == 0 && Q.Fields(5).asInt64() == 0) {
            const std::string lead = catalogueName(Q, 1);
            for (auto& c : table->columns)
                c.indexed = c.indexed || c.name == lead;
        }
        if (Q.Fields(2).asInt64() == 1)
            table->estimatedRows = std::max(table->estimatedRows, rowsBySelectivity(Q.Fields(3)));
    });
}

} // namespace

std::string catalogueName(const ibx::TIBSQL& Q, int index)
{
    return trimPadding(Q.Fields(index).asString());
}

std::int64_t rowsBySelectivity(const ibx::FieldValue& selectivity)
{
    if (selectivity.isNull())
        return 0;
    const std::string text = selectivity.asString();
    double s = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), s);
    return error == std::errc() && end == text.data() + text.size() && s > 0 ? static_cast<std::int64_t>(1.0 / s)
                                                                              : 0;
}

Catalogue loadCatalogue(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, ibx::TIBSQL& Q, ColumnSet columnSet,
                        const std::vector<std::string>& only)
{
    Catalogue catalogue;
    std::map<std::int64_t, std::string> relationById;
    eachRow(Q, kRelationsText, [&] {
        const std::string relation = catalogueName(Q, 0);
        catalogue.relations.insert(relation);
        relationById[Q.Fields(1).asInt64()] = relation;
    });

    // With -t, only the named tables' rows are read.
    const std::string onlyTables = onlyTablesList(catalogue, only);
    // None of them exists: no condition would read everything.
    if (!only.empty() && only.size() <= 100 && onlyTables.empty())
        return catalogue;

    if (columnSet == ColumnSet::Declared) {
        eachRow(Q, declaredColumnsText(onlyTables),
                [&] { addColumn(catalogue.tables, catalogueName(Q, 0), column(catalogueName(Q, 1), rowTraits(Q))); });
    } else {
        catalogue.tables = windowTables(DB, TR, Q, onlyTables);
    }
    const TableIndex tables(catalogue.tables);

    // The order of work needs sizes only where there is more than one table.
    if (catalogue.tables.size() > 1 && only.size() != 1)
        readPointerPages(Q, tables, relationById);
    readIndices(Q, tables, onlyTables, hasIndexConditions(DB));

    const bool local = isLocalDatabase(DB.DatabaseName());
    eachRow(Q, kSpecialTablesText, [&] {
        if (Table* table = tables.find(catalogueName(Q, 0)))
            markSpecial(*table, static_cast<int>(Q.Fields(1).asInt64()), Q.Fields(2).asString(), local);
    });
    eachRow(Q, primaryKeysText(onlyTables), [&] {
        if (Table* table = tables.find(catalogueName(Q, 0)))
            table->keyColumns.push_back(catalogueName(Q, 1));
    });

    return catalogue;
}

std::optional<std::string> findRelation(const Catalogue& catalogue, const std::string& given)
{
    std::string upper = given;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (catalogue.relations.count(given))
        return given;
    if (catalogue.relations.count(upper))
        return upper;
    return std::nullopt;
}

void selectTables(Catalogue& catalogue, const std::vector<std::string>& names, std::vector<Problem>& problems)
{
    if (names.empty())
        return;
    std::set<std::string> wanted;
    for (const auto& given : names) {
        if (const auto relation = findRelation(catalogue, given))
            wanted.insert(*relation);
        else
            problems.push_back({given, {}, "no such table"});
    }
    std::erase_if(catalogue.tables, [&wanted](const Table& t) { return !wanted.count(t.name); });
}

bool hasIndexConditions(ibx::TIBDatabase& DB)
{
    const std::string ods = DB.ODSVersion();
    int major = 0;
    int minor = 0;
    const char* end = ods.data() + ods.size();
    const auto [dot, error] = std::from_chars(ods.data(), end, major);
    if (error != std::errc() || dot == end || *dot != '.')
        return false;
    std::from_chars(dot + 1, end, minor);
    return major > 13 || (major == 13 && minor >= 1);
}

bool isLocalDatabase(const std::string& database)
{
    return database.empty() || database[0] == '/' || database.find(':') == std::string::npos;
}

} // namespace nullcheck::preflight

#include "catalogue.h"
#include "dataaccess/names.h"

#include "attachment.h"
#include "catalogue_sql.h"
#include "checker/run.h"
#include "defaults.h"
#include "checker/sql.h"

#include "windowlogic/scan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <functional>
#include <map>
#include <utility>

namespace nullcheck::checker {

namespace {

using ColumnKey = std::pair<std::string, std::string>;

struct ColumnTraits {
    DeclaredDefault declared;
    std::string identity;
};

// The default in the row's fields 2 to 4 and the identity in field 5
// (declaredColumnsText): a default too long to read is unusable.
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
    windowlogic::setupCatalogueQueries(qFields, qTables, DB, TR);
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
    eachRow(Q, pointerPagesText(), [&] {
        const auto relation = byId.find(Q.Fields(0).asInt64());
        if (relation == byId.end())
            return;
        if (Table* table = tables.find(relation->second))
            table->pointerPages = Q.Fields(1).asInt64();
    });
}

void readIndices(ibx::TIBSQL& Q, const TableIndex& tables, const std::string& onlyTables, bool conditions)
{
    eachRow(Q, indexLeadsText(onlyTables, conditions), [&] {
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
    eachRow(Q, relationsText(), [&] {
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
    eachRow(Q, specialTablesText(), [&] {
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

} // namespace nullcheck::checker

#include "windowlogic/scan.h"

#include "windowlogic/connection.h"

#include "dataaccess/text.h"

#include <initializer_list>
#include <vector>

namespace nullcheck::windowlogic {

const std::string SummaryFormat = "Found %d fields in %d tables with NOT NULL definition.";

namespace {

const char* const kRelationName = "RDB$RELATION_NAME";

// The two texts differ in their first line only. A pair is left out only when
// every index segment naming its column belongs to an index with a unique flag.
std::vector<std::string> catalogueText(const std::string& selectLine)
{
    return {
        selectLine,
        "from rdb$relation_fields f",
        "left outer join rdb$index_segments s",
        "on f.rdb$field_name = s.rdb$field_name",
        "left join rdb$indices i",
        "on s.rdb$index_name = i.rdb$index_name",
        "where ",
        "f.rdb$relation_name not starting with 'RDB$' and",
        "f.rdb$null_flag = 1 and",
        "rdb$unique_flag is null",
        "",
        "order by f.rdb$relation_name, f.rdb$field_name",
    };
}

} // namespace

void setupCatalogueQueries(ibx::TIBQuery& qFields, ibx::TIBQuery& qTables, ibx::TIBDatabase& DB,
                           ibx::TIBTransaction& TR)
{
    for (ibx::TIBQuery* query : {&qFields, &qTables}) {
        query->setDatabase(&DB);
        query->setTransaction(&TR);
    }
    qFields.setSQL(catalogueText("select distinct f.rdb$relation_name, f.rdb$field_name"));
    qTables.setSQL(catalogueText("select distinct f.rdb$relation_name"));
}

void scanCatalogue(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, ibx::TIBQuery& qFields,
                   ibx::TIBQuery& qTables, const std::string& databaseName, SummaryLine& summary,
                   CandidateList& candidates)
{
    openDatabase(DB, TR, databaseName);
    qFields.Open();
    qFields.Last();
    qTables.Open();
    qTables.Last();
    // Each fill takes the first "%d" left: pairs first, then tables.
    summary.setText(ibx::text::fill(ibx::text::fill(SummaryFormat, std::to_string(qFields.RecordCount())),
                                    std::to_string(qTables.RecordCount())));
    summary.show();
    qTables.First();
    candidates.clear();
    while (!qTables.Eof()) {
        candidates.append(qTables.FieldByName(kRelationName).asString());
        candidates.setTicked(candidates.count() - 1, true);
        qTables.Next();
    }
}

} // namespace nullcheck::windowlogic

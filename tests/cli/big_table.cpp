/*
 * Creates the tables and then fills BIG by cross joining R with itself twice, so the side rows of
 * R become side^3 rows. The fill runs in addRows, on its own attachment and in one transaction,
 * after gfix has switched the file to asynchronous writes.
 */
#include "big_table.h"

#include "direct.h"
#include "fixture.h"

#include <cstdlib>
#include <stdexcept>

namespace clitest {

void buildBigTable(const std::string& path, int side, const std::string& reader)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE BIG (A SMALLINT NOT NULL, B SMALLINT NOT NULL, C SMALLINT NOT NULL)",
        "CREATE TABLE R (N SMALLINT)",
        "CREATE TABLE SMALL1 (A INTEGER NOT NULL)",
        "CREATE TABLE SMALL2 (A INTEGER NOT NULL)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(side) +
            ") DO BEGIN INSERT INTO R VALUES (:I); I = I + 1; END END",
    };
    if (!reader.empty()) {
        for (const char* table : {"BIG", "R", "SMALL1", "SMALL2"})
            s.ddl.push_back(std::string("GRANT SELECT ON ") + table + " TO " + reader);
    }
    const std::string fill = "INSERT INTO BIG SELECT a.N, b.N, c.N FROM R a CROSS JOIN R b CROSS JOIN R c";
    // The key spells out the fill and the whole script, so another side or another reader gives
    // another key.
    std::string key = fill;
    for (const auto& statement : s.ddl)
        key += "\n" + statement;
    fixture::buildOnce(path, key, [&](const std::string& target) {
        fixture::build(target, s);
        addRows(target, fill);
    });
}

void addRows(const std::string& path, const std::string& insert)
{
    const std::string gfix = "gfix -user SYSDBA -write async '" + path + "'";
    // A failed gfix throws before the attach, so no rows go in.
    if (std::system(gfix.c_str()) != 0)
        throw std::runtime_error("failed: " + gfix);
    auto db = fixture::direct::Attachment::attach(ibx::ClientLibrary::acquire(), path);
    fixture::direct::Transaction tr(db);
    tr.execute(insert, 3);
    tr.commit();
}

} // namespace clitest

// nullcheck-cli against real databases whose catalogue, defaults or tables
// could mislead the verdict: names with control bytes, defaults with comments,
// temporary and external tables, runs that check nothing.
#include "process.h"

#include "fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using clitest::Result;
using clitest::runCli;
using nlohmann::json;

json jsonOf(const Result& r)
{
    const json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
}

// The element of `array` whose `key` is `value`; null when there is none.
json entry(const json& array, const char* key, const std::string& value)
{
    for (const auto& e : array) {
        if (e[key] == value)
            return e;
    }
    ADD_FAILURE() << "no " << key << " " << value;
    return nullptr;
}

// (table, column) -> NULL count, for the columns that were counted.
std::map<std::pair<std::string, std::string>, std::int64_t> nullCounts(const json& report)
{
    std::map<std::pair<std::string, std::string>, std::int64_t> counts;
    for (const auto& t : report["tables"]) {
        for (const auto& c : t["columns"]) {
            if (!c["nulls"].is_null())
                counts[{t["table"], c["column"]}] = c["nulls"];
        }
    }
    return counts;
}

// "T" and "T<TAB>" are two tables, "C" and "C<TAB>" two columns; a lone "C\x01"
// is a column of its own.
fixture::Script controlNamesScript()
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (A INTEGER NOT NULL)",
        "CREATE TABLE \"T\t\" (A INTEGER)",
        "CREATE TABLE U (C INTEGER NOT NULL, \"C\t\" INTEGER)",
        "CREATE TABLE V (\"C\x01\" INTEGER)",
        "INSERT INTO T VALUES (1)",
        "INSERT INTO \"T\t\" VALUES (1)",
        "INSERT INTO U VALUES (1, 1)",
        "INSERT INTO V VALUES (1)",
    };
    s.limboDml = {"INSERT INTO \"T\t\" VALUES (NULL)", "INSERT INTO \"T\t\" VALUES (NULL)",
                  "INSERT INTO U VALUES (2, NULL)", "INSERT INTO V VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE \"T\t\" ALTER A SET NOT NULL", "ALTER TABLE U ALTER \"C\t\" SET NOT NULL",
                    "ALTER TABLE V ALTER \"C\x01\" SET NOT NULL"};
    return s;
}

TEST(CliNames, ControlBytesAtTheEndAreKept)
{
    const std::string db = fixture::tempPath("cli-control-names");
    fixture::build(db, controlNamesScript());

    const Result r = runCli({"--format", "json", db});
    EXPECT_EQ(r.code, 1) << r.out;
    const json j = jsonOf(r);
    const std::map<std::pair<std::string, std::string>, std::int64_t> expected = {
        {{"T", "A"}, 0}, {{"T\t", "A"}, 2}, {{"U", "C"}, 0}, {{"U", "C\t"}, 1}, {{"V", "C\x01"}, 1},
    };
    EXPECT_EQ(nullCounts(j), expected);
    EXPECT_EQ(entry(j["tables"], "table", "T")["rows"], 1);
    EXPECT_EQ(entry(j["tables"], "table", "T\t")["rows"], 3);
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];

    const Result text = runCli({db});
    EXPECT_EQ(text.code, 1);
    for (const char* line : {"\n\"T\\x09\".A: 2 NULLs in 3 rows\n", "\nU.\"C\\x09\": 1 NULL in 2 rows\n",
                             "\nV.\"C\\x01\": 1 NULL in 2 rows\n"})
        EXPECT_NE(("\n" + text.out).find(line), std::string::npos) << line << text.out;

    // -t takes the name byte for byte, the control byte included.
    for (const auto& [name, nulls] : std::vector<std::pair<std::string, int>>{{"T\t", 2}, {"T", 0}}) {
        const json one = jsonOf(runCli({"--format", "json", "-t", name, db}));
        ASSERT_EQ(one["tables"].size(), 1u) << one;
        EXPECT_EQ(one["tables"][0]["table"], name);
        EXPECT_EQ(one["tables"][0]["columns"][0]["nulls"], nulls);
    }
}

} // namespace

// nullcheck-cli's JSON report in the tests: parsing, the schema that README.md
// documents, and finding a table or a column in it.
#pragma once

#include "process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

namespace clitest {

using nlohmann::json;

// Every member of `object` is one of `allowed`.
inline void expectMembersAmong(const json& object, std::initializer_list<const char*> allowed, const char* what)
{
    const std::set<std::string> names(allowed.begin(), allowed.end());
    for (const auto& [key, value] : object.items())
        EXPECT_TRUE(names.count(key)) << "undocumented member of " << what << ": " << key;
}

// The whole documented schema, and the summary's counts against the tables.
inline void expectSchema(const json& j)
{
    ASSERT_TRUE(j.is_object());
    // A run of restore checks adds its own members; a run of nulls alone has none of them.
    const bool restore = j.contains("checks");
    if (restore)
        expectMembersAmong(j, {"database", "columns", "checks", "dialect", "engine", "complete", "exit_code",
                               "elapsed_seconds", "summary", "tables", "findings", "problems"},
                           "the report");
    else
        expectMembersAmong(j, {"database", "columns", "dialect", "engine", "complete", "exit_code", "elapsed_seconds",
                               "summary", "tables", "problems"},
                           "the report");
    for (const char* key : {"database", "columns", "dialect", "engine", "complete", "exit_code", "elapsed_seconds",
                            "summary", "tables", "problems"})
        ASSERT_TRUE(j.contains(key)) << key;
    // The client library is known once loaded; the server and the file once connected.
    const json& engine = j["engine"];
    ASSERT_TRUE(engine.is_object());
    expectMembersAmong(engine, {"client_library", "client_version", "server_version", "ods"}, "the engine");
    for (const char* key : {"client_library", "client_version", "server_version", "ods"})
        EXPECT_TRUE(engine.contains(key) && (engine[key].is_string() || engine[key].is_null())) << key;
    EXPECT_TRUE(engine["client_library"].is_string());
    EXPECT_EQ(engine["server_version"].is_null(), j["dialect"] == 0) << engine;
    EXPECT_EQ(engine["ods"].is_null(), j["dialect"] == 0) << engine;
    EXPECT_TRUE(j["database"].is_string());
    EXPECT_TRUE(j["columns"] == "declared" || j["columns"] == "window") << j["columns"];
    EXPECT_TRUE(j["dialect"] == 1 || j["dialect"] == 3 || j["dialect"] == 0) << j["dialect"];
    EXPECT_TRUE(j["complete"].is_boolean());
    const std::set<int> exitCodes = {0, 1, 2, 130, 143};
    EXPECT_TRUE(j["exit_code"].is_number_integer() && exitCodes.count(j["exit_code"].get<int>())) << j["exit_code"];
    EXPECT_TRUE(j["elapsed_seconds"].is_number() && j["elapsed_seconds"] >= 0);

    const json& summary = j["summary"];
    ASSERT_TRUE(summary.is_object());
    EXPECT_TRUE(summary["text"].is_string());
    for (const char* key : {"tables_checked", "columns_checked", "offending_columns", "offending_tables", "problems"})
        EXPECT_TRUE(summary[key].is_number_unsigned()) << key;
    // What the catalogue lists: null where it was not read.
    const bool catalogueRead = !summary["tables"].is_null();
    for (const char* key : {"tables", "tables_skipped", "columns"}) {
        EXPECT_TRUE(catalogueRead ? summary[key].is_number_unsigned()
                                  : summary[key].is_null() && j["tables"].empty())
            << key << ": " << summary[key];
    }
    if (restore) {
        expectMembersAmong(summary, {"text", "tables", "tables_checked", "tables_skipped", "columns", "columns_checked",
                                     "offending_columns", "offending_tables", "problems", "verdict", "findings",
                                     "subjects", "subjects_checked"},
                           "the summary");
        const std::set<std::string> verdicts = {"fails", "drops rows", "keeps", "succeeds", "unknown"};
        EXPECT_TRUE(summary["verdict"].is_string() && verdicts.count(summary["verdict"])) << summary["verdict"];
        for (const char* key : {"findings", "subjects", "subjects_checked"})
            EXPECT_TRUE(summary[key].is_number_unsigned()) << key;
        EXPECT_LE(summary["subjects_checked"], summary["subjects"]);
        const std::set<std::string> names = {"nulls", "keys", "references", "checks", "values", "indexes", "objects"};
        ASSERT_TRUE(j["checks"].is_array());
        for (const auto& c : j["checks"])
            EXPECT_TRUE(c.is_string() && names.count(c)) << c;
        ASSERT_TRUE(j["findings"].is_array());
        EXPECT_EQ(summary["findings"], j["findings"].size());
        const std::set<std::string> effects = {"fails", "drops rows", "keeps"};
        for (const auto& f : j["findings"]) {
            expectMembersAmong(f, {"check", "table", "name", "column", "count", "restore", "detail", "key_columns",
                                   "keys", "select"},
                               "a finding");
            EXPECT_TRUE(f["check"].is_string() && names.count(f["check"]) && f["check"] != "nulls") << f;
            EXPECT_TRUE(f.contains("table") && (f["table"].is_string() || f["table"].is_null())) << f;
            EXPECT_EQ(f["table"].is_null(), f["check"] == "objects") << f;
            EXPECT_TRUE(f["name"].is_string()) << f;
            EXPECT_TRUE(f["check"] != "values" || f.contains("column")) << f;
            EXPECT_TRUE(!f.contains("column") || f["column"].is_string()) << f;
            EXPECT_TRUE(f["count"].is_number_unsigned()) << f;
            EXPECT_TRUE(f["restore"].is_string() && effects.count(f["restore"])) << f;
            EXPECT_TRUE(f["detail"].is_string()) << f;
            EXPECT_EQ(f.contains("keys"), f.contains("key_columns")) << f;
            if (f.contains("keys")) {
                for (const auto& key : f["keys"]) {
                    EXPECT_EQ(key.size(), f["key_columns"].size()) << f;
                    for (const auto& v : key)
                        EXPECT_TRUE(v.is_string() || v.is_null());
                }
                EXPECT_TRUE(f["select"].is_string() || f["select"].is_null()) << f;
            }
        }
    } else {
        expectMembersAmong(summary, {"text", "tables", "tables_checked", "tables_skipped", "columns", "columns_checked",
                                     "offending_columns", "offending_tables", "problems"},
                           "the summary");
    }

    ASSERT_TRUE(j["tables"].is_array());
    std::int64_t checked = 0, skipped = 0, columns = 0, counted = 0, offending = 0, offendingTables = 0;
    for (const auto& t : j["tables"]) {
        ASSERT_TRUE(t.is_object());
        expectMembersAmong(t, {"table", "status", "rows", "error", "reason", "key_columns", "columns"}, "a table");
        EXPECT_TRUE(t["table"].is_string());
        const std::string status = t["status"];
        EXPECT_TRUE(status == "checked" || status == "failed" || status == "skipped" || status == "not_checked")
            << status;
        checked += status == "checked";
        skipped += status == "skipped";
        // Null unless checked, and null where indexes counted every column.
        EXPECT_TRUE(t["rows"].is_null() || (t["rows"].is_number_unsigned() && status == "checked")) << t;
        EXPECT_EQ(t.contains("error"), status == "failed") << t;
        EXPECT_TRUE(!t.contains("error") || t["error"].is_string());
        EXPECT_EQ(t.contains("reason"), status == "skipped") << t;
        EXPECT_TRUE(!t.contains("reason") || t["reason"].is_string());
        ASSERT_TRUE(t["key_columns"].is_array());
        EXPECT_FALSE(t["key_columns"].empty());
        for (const auto& k : t["key_columns"])
            EXPECT_TRUE(k.is_string());
        ASSERT_TRUE(t["columns"].is_array());
        bool any = false;
        for (const auto& c : t["columns"]) {
            ++columns;
            expectMembersAmong(c, {"column", "nulls", "method", "default", "error", "keys", "select"}, "a column");
            EXPECT_TRUE(c["column"].is_string());
            EXPECT_TRUE(c["nulls"].is_number_unsigned() || c["nulls"].is_null()) << c;
            EXPECT_TRUE(c.contains("default") && (c["default"].is_string() || c["default"].is_null())) << c;
            EXPECT_EQ(c.contains("method"), c["nulls"].is_number()) << c;
            EXPECT_TRUE(!c.contains("method") || c["method"] == "index" || c["method"] == "scan") << c;
            EXPECT_TRUE(!c.contains("error") || c["error"].is_string());
            const bool offends = c["nulls"].is_number() && c["nulls"] > 0;
            counted += c["nulls"].is_number();
            offending += offends;
            any = any || offends;
            EXPECT_EQ(c.contains("keys"), c.contains("select")) << c;
            if (c.contains("keys")) {
                EXPECT_TRUE(offends) << c;
                ASSERT_TRUE(c["keys"].is_array());
                for (const auto& key : c["keys"]) {
                    EXPECT_EQ(key.size(), t["key_columns"].size());
                    for (const auto& v : key)
                        EXPECT_TRUE(v.is_string() || v.is_null());
                }
                EXPECT_TRUE(c["select"].is_string());
            }
        }
        offendingTables += any;
    }
    if (catalogueRead) {
        EXPECT_EQ(summary["tables"], j["tables"].size());
        EXPECT_EQ(summary["tables_skipped"], skipped);
        EXPECT_EQ(summary["columns"], columns);
    }
    EXPECT_EQ(summary["tables_checked"], checked);
    EXPECT_EQ(summary["columns_checked"], counted);
    EXPECT_EQ(summary["offending_columns"], offending);
    EXPECT_EQ(summary["offending_tables"], offendingTables);

    ASSERT_TRUE(j["problems"].is_array());
    EXPECT_EQ(summary["problems"], j["problems"].size());
    for (const auto& p : j["problems"]) {
        if (restore)
            expectMembersAmong(p, {"table", "column", "name", "message"}, "a problem");
        else
            expectMembersAmong(p, {"table", "column", "message"}, "a problem");
        EXPECT_TRUE(!p.contains("name") || p["name"].is_string()) << p;
        EXPECT_TRUE(p.contains("table") && (p["table"].is_string() || p["table"].is_null()));
        EXPECT_TRUE(p.contains("column") && (p["column"].is_string() || p["column"].is_null()));
        EXPECT_TRUE(p["message"].is_string());
    }
}

// The run's report on standard output, checked against the schema; an empty
// report when it is not JSON.
inline json parseJson(const Result& r)
{
    try {
        json j = json::parse(r.out);
        expectSchema(j);
        return j;
    } catch (const json::exception& e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out << "\n" << r.err;
        return json::object({{"tables", json::array()}, {"problems", json::array()}});
    }
}

// The element of `array` whose `key` is `value`; a failure and null when there is none.
inline const json& entryIn(const json& array, const char* key, const std::string& value)
{
    for (const auto& e : array) {
        if (e[key] == value)
            return e;
    }
    static const json none;
    ADD_FAILURE() << "no " << key << " " << value;
    return none;
}

inline const json& tableIn(const json& report, const std::string& name)
{
    return entryIn(report["tables"], "table", name);
}

inline const json& columnIn(const json& table, const std::string& name)
{
    return entryIn(table["columns"], "column", name);
}

// The report's tables by name, each column by name.
inline std::map<std::string, std::map<std::string, json>> columnsByTable(const json& report)
{
    std::map<std::string, std::map<std::string, json>> tables;
    for (const auto& t : report["tables"]) {
        for (const auto& c : t["columns"])
            tables[t["table"]][c["column"]] = c;
    }
    return tables;
}

} // namespace clitest

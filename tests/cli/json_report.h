// nullcheck-cli's JSON report in the tests: parsing, validating it against
// docs/report.schema.json, and finding a table or a column in it.
#pragma once

#include "process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace clitest {

using nlohmann::json;

// Where the report `text` breaks docs/report.schema.json, one line per
// violation, as Python's jsonschema (Debian's python3-jsonschema) finds it;
// empty when it holds. A validator that cannot run is a violation too.
inline std::string schemaViolations(const std::string& text)
{
    char path[] = "/tmp/nullcheck-report-XXXXXX.json";
    const int fd = ::mkstemps(path, 5);
    if (fd < 0)
        return "cannot make a file for the report";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const Result r = written ? runProgram(NULLCHECK_PYTHON3, {NULLCHECK_REPORT_VALIDATOR, NULLCHECK_REPORT_SCHEMA, path})
                             : Result{-1, "cannot write the report to " + std::string(path), ""};
    ::unlink(path);
    if (r.code == 0)
        return {};
    return r.out + r.err + (r.out.empty() && r.err.empty() ? "validator exit " + std::to_string(r.code) : "");
}

// What the schema cannot say: the summary's counts against the lists they count,
// and each key against the columns it holds a value of.
inline void expectConsistent(const json& j)
{
    // The server and the file are known once connected.
    const json& engine = j["engine"];
    EXPECT_EQ(engine["server_version"].is_null(), j["dialect"] == 0) << engine;
    EXPECT_EQ(engine["ods"].is_null(), j["dialect"] == 0) << engine;
    const json& summary = j["summary"];
    if (j.contains("checks")) {
        EXPECT_EQ(summary["findings"], j["findings"].size());
        EXPECT_LE(summary["subjects_checked"], summary["subjects"]);
        for (const auto& f : j.value("findings", json::array())) {
            for (const auto& key : f.value("keys", json::array()))
                EXPECT_EQ(key.size(), f["key_columns"].size()) << f;
        }
    }
    std::int64_t checked = 0, skipped = 0, columns = 0, counted = 0, offending = 0, offendingTables = 0;
    for (const auto& t : j["tables"]) {
        checked += t["status"] == "checked";
        skipped += t["status"] == "skipped";
        bool any = false;
        for (const auto& c : t["columns"]) {
            ++columns;
            const bool offends = c["nulls"].is_number() && c["nulls"] > 0;
            counted += c["nulls"].is_number();
            offending += offends;
            any = any || offends;
            for (const auto& key : c.value("keys", json::array()))
                EXPECT_EQ(key.size(), t["key_columns"].size()) << c;
        }
        offendingTables += any;
    }
    if (!summary["tables"].is_null()) {
        EXPECT_EQ(summary["tables"], j["tables"].size());
        EXPECT_EQ(summary["tables_skipped"], skipped);
        EXPECT_EQ(summary["columns"], columns);
    }
    EXPECT_EQ(summary["tables_checked"], checked);
    EXPECT_EQ(summary["columns_checked"], counted);
    EXPECT_EQ(summary["offending_columns"], offending);
    EXPECT_EQ(summary["offending_tables"], offendingTables);
    EXPECT_EQ(summary["problems"], j["problems"].size());
}

// The run's report on standard output, checked against the schema and its
// counts; an empty report when it is not JSON.
inline json parseJson(const Result& r)
{
    try {
        json j = json::parse(r.out);
        const std::string violations = schemaViolations(r.out);
        if (violations.empty())
            expectConsistent(j);
        else
            ADD_FAILURE() << "the report breaks the schema:\n" << violations << r.out;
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

// The Firebird 4.0 or 5.0 installation that a test program runs on
// (NULLCHECK_TEST_ENGINE, from scripts/install-engines.sh): its client library
// in the test process, in the database builder and, through FIREBIRD, in
// nullcheck-cli. One version per program: two cannot share a process.
#pragma once

#include "process.h"

#include "direct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

namespace clitest {

inline const std::string kEngineRoot = NULLCHECK_TEST_ENGINE;
inline const std::string kEngineRelease = NULLCHECK_TEST_RELEASE; // "5.0"
inline const std::string kEngineOds = NULLCHECK_TEST_ODS;         // "13.1"
inline const std::string kEngineLibrary = kEngineRoot + "/lib/libfbclient.so.2";

// A missing runtime fails every test of the program: the process ends before
// any runs (a fatal failure here would only mark them skipped).
class OnTheEngine : public ::testing::Environment {
    void SetUp() override
    {
        if (kEngineRoot.empty()) {
            std::cerr << "Firebird " << kEngineRelease
                      << " is missing: run scripts/install-engines.sh, then configure again\n";
            std::exit(1);
        }
        setenv("FIREBIRD", kEngineRoot.c_str(), 1);
    }
};
inline const auto* const kOnTheEngine = ::testing::AddGlobalTestEnvironment(new OnTheEngine);

// The rows of a table of a database of this version, counted through its engine.
inline std::int64_t rowCount(const std::string& database, const std::string& table, const std::string& where = "1 = 1")
{
    auto db = fixture::direct::Attachment::attach(ibx::ClientLibrary::acquire(), database);
    fixture::direct::Transaction tr(db);
    return tr.queryInteger("SELECT COUNT(*) FROM \"" + table + "\" WHERE " + where, 3).value();
}

// nullcheck-cli with no FIREBIRD: the system's client unless --client-library says otherwise.
inline const Environment kNoEngineRoot = {{"FIREBIRD", ""}};

} // namespace clitest

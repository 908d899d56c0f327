// A test suite whose tests share one database, built before the first of them.
#pragma once

#include "fixture.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace fixture {

// `Make` gives the database's script; path() names its file.
template <Script (*Make)()>
class SuiteDatabase : public ::testing::Test {
protected:
    // A failure here would only mark the suite's tests skipped, which a test run
    // counts as passed: it is kept and raised in each test that asks for the file.
    static void SetUpTestSuite()
    {
        file() = tempPath("suite");
        try {
            build(file(), Make());
        } catch (const std::exception& e) {
            failure() = e.what();
        }
    }
    static const std::string& path()
    {
        if (!failure().empty())
            throw std::runtime_error(failure());
        return file();
    }

private:
    static std::string& file()
    {
        static std::string name;
        return name;
    }
    static std::string& failure()
    {
        static std::string text;
        return text;
    }
};

} // namespace fixture

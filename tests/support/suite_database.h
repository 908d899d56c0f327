// A test suite whose tests share one database, built before the first of them.
#pragma once

#include "fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace fixture {

// `Make` gives the database's script; path() names its file.
template <Script (*Make)()>
class SuiteDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        file() = tempPath("suite");
        build(file(), Make());
    }
    static const std::string& path() { return file(); }

private:
    static std::string& file()
    {
        static std::string name;
        return name;
    }
};

} // namespace fixture

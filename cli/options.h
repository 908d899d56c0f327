// The command line.
#pragma once

#include "checker/model.h"
#include "report/report.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::cli {

using checker::Check;
using checker::ColumnSet;
using report::Format;
using checker::ScanMode;

struct Options {
    std::string database;
    std::optional<std::string> user;
    std::optional<std::string> password;
    ColumnSet columnSet = ColumnSet::Declared;
    std::vector<std::string> tables;
    int jobs = 1;
    Format format = Format::Text;
    long long rows = 0;
    std::optional<std::string> fixScript;
    std::chrono::seconds connectTimeout{30}; // 0: the client library's own limit
    std::chrono::seconds statementTimeout{0}; // 0: none
    ScanMode scan = ScanMode::Auto;
    std::vector<Check> checks{Check::Nulls}; // in the order of Check, each once
    std::optional<std::string> clientLibrary;
    std::optional<checker::UpgradeTarget> upgrade; // --checks upgrade: the version moved to, the target engine
    bool help = false;
    bool version = false;
};

// Throws std::invalid_argument with the text to show. The value of -p/--password
// is wiped from argv once copied, so that process listings do not show it.
Options parseOptions(int argc, char** argv);

extern const char* const kUsage;

// The longest timeout an option takes, in seconds: a week.
inline constexpr long long kMaxTimeout = 7 * 24 * 3600;

} // namespace nullcheck::cli

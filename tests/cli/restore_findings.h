// A restore check's finding as the tests compare it: what the JSON report says
// of it, the detail left out.
#pragma once

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

namespace clitest {

struct Expected {
    std::string check, table, name;
    std::int64_t count;
    std::string restore;
    auto operator<=>(const Expected&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << e.check << " " << e.table << " " << e.name << " " << e.count << " " << e.restore;
}

// The report's findings; an object's, which has no table, with an empty one.
inline std::set<Expected> findingsOf(const nlohmann::json& report)
{
    std::set<Expected> found;
    for (const auto& f : report["findings"])
        found.insert({f["check"], f["table"].is_null() ? "" : f["table"], f["name"], f["count"], f["restore"]});
    return found;
}

} // namespace clitest

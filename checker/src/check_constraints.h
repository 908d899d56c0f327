// CHECK constraints of tables and domains, as conditions that a table's scan
// evaluates for every row.
#pragma once

#include "checker/sql.h"

#include "dataaccess/ibx.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct Condition {
    std::string name;    // the constraint's name, or the domain's
    std::string column;  // the column of a domain's CHECK; empty for a table's
    std::string source;  // as the catalogue keeps it, for the reports ("CHECK (Q > 0)")
    std::string text;    // the condition as a statement takes it; empty when unusable
    std::string problem; // why it cannot be evaluated; empty when it can
};

// The condition of a CHECK source ("CHECK (Q > 0) -- note"): the text after the
// keyword with comments left out, every VALUE token replaced by `value` when
// that is not empty (a domain's CHECK); strings and quoted names are left as they
// are. nullopt when the source is not one balanced condition.
std::optional<std::string> conditionText(const std::string& source, const std::string& value);

// Every CHECK of every user table and every domain CHECK of their columns, by
// table name, each in one pass over the catalogue. A source that cannot be used
// gives a Condition with its problem.
std::map<std::string, std::vector<Condition>> loadConditions(ibx::TIBSQL& Q, const Sql& sql);

// The aggregate that counts the rows for which `condition` is false (unknown passes).
std::string violationCount(const std::string& conditionText);

} // namespace nullcheck::checker

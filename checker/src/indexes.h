// Inactive indexes that stand for a rule: a unique index or a constraint's.
// Nothing enforces that rule meanwhile, and the restore carries the index over.
#pragma once

#include "constraints.h"
#include "checker/model.h"

#include <vector>

namespace nullcheck::checker {

// One finding per inactive unique or constraint index; an inactive plain index
// is harmless and not one. From the catalogue alone.
std::vector<Finding> findInactiveIndexes(const Constraints& constraints);

} // namespace nullcheck::checker

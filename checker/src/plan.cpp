#include "plan.h"

namespace nullcheck::checker {

TablePlan planTable(const Table& table, ScanMode mode)
{
    TablePlan plan;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const Column& column = table.columns[i];
        if (!column.problem.empty())
            continue;
        (mode == ScanMode::Auto && column.indexed ? plan.byIndex : plan.byScan).push_back(i);
    }
    return plan;
}

bool readsThroughIndex(const std::string& plan)
{
    // The count names its table by the alias T; a full read shows as "PLAN (T NATURAL)".
    return plan.rfind("PLAN (T INDEX (", 0) == 0;
}

} // namespace nullcheck::checker

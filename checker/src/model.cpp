/*
 * Gives enum values their fixed words and derives a report's verdict and exit code from its table
 * results, findings and problems. Nothing is cached: each query walks the report's vectors again,
 * so an answer holds only until they change. The verdict and the exit code both rest on
 * allProblems but rank differently: a finding that makes the restore fail outweighs a problem in
 * the verdict, while a problem outweighs findings in the exit code.
 */
#include "checker/model.h"

#include <algorithm>
#include <utility>

namespace nullcheck::checker {

namespace {

// A column without a count is not offending, just like one whose count is 0; the first test also
// guards the dereference.
bool offending(const ColumnResult& c)
{
    return c.nulls && *c.nulls > 0;
}

} // namespace

// Only 1 takes `one`: with "row" and "rows", 0 gives "0 rows" and 1 gives "1 row".
std::string plural(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* checkName(Check check)
{
    switch (check) {
    case Check::Nulls:
        return "nulls";
    case Check::Keys:
        return "keys";
    case Check::References:
        return "references";
    case Check::CheckConstraints:
        return "checks";
    case Check::Values:
        return "values";
    case Check::Indexes:
        return "indexes";
    case Check::Objects:
        return "objects";
    case Check::ExternalFunctions:
        return "external-functions";
    case Check::FssLengths:
        return "fss-lengths";
    case Check::SystemDomains:
        return "system-domains";
    case Check::ReservedWords:
        return "reserved-words";
    case Check::DateLiterals:
        return "date-literals";
    case Check::Dialect:
        return "dialect";
    // The last name is returned after the switch, so each path returns a string, and without a
    // default label a compiler can warn about an enumerator that has no case.
    case Check::TargetTrial:
        break;
    }
    return "target-trial";
}

const char* restoreName(RestoreEffect effect)
{
    switch (effect) {
    case RestoreEffect::Fails:
        return "fails";
    case RestoreEffect::DropsRows:
        return "drops rows";
    case RestoreEffect::Changes:
        return "changes";
    case RestoreEffect::BreaksLater:
        return "breaks later";
    case RestoreEffect::Keeps:
        break;
    }
    return "keeps";
}

const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Fails:
        return "fails";
    case Verdict::DropsRows:
        return "drops rows";
    case Verdict::Unknown:
        return "unknown";
    case Verdict::Keeps:
        return "keeps";
    case Verdict::Succeeds:
        break;
    }
    return "succeeds";
}

bool Report::nullsFound() const
{
    // Without the nulls check, counts that the columns may hold do not make the verdict fail.
    if (!asked(Check::Nulls))
        return false;
    for (std::size_t i = 0; i < tables.size() && i < results.size(); ++i) {
        for (const auto& c : results[i].columns) {
            if (offending(c))
                return true;
        }
    }
    return false;
}

bool Report::anyEffect(RestoreEffect effect) const
{
    for (const Finding& f : findings) {
        if (f.restore == effect)
            return true;
    }
    return false;
}

std::int64_t Report::countEffect(RestoreEffect effect) const
{
    return std::count_if(findings.begin(), findings.end(), [effect](const Finding& f) { return f.restore == effect; });
}

Verdict Report::verdict() const
{
    // The order ranks the outcomes: with both a DropsRows finding and a problem the verdict is
    // DropsRows, and a Fails finding added to them makes it Fails.
    if (anyEffect(RestoreEffect::Fails) || nullsFound())
        return Verdict::Fails;
    if (anyEffect(RestoreEffect::DropsRows))
        return Verdict::DropsRows;
    // After a problem or an interruption the absence of worse findings proves nothing, so neither
    // Keeps nor Succeeds may be claimed.
    if (!allProblems().empty() || interrupted)
        return Verdict::Unknown;
    // Findings of Changes or BreaksLater alone still end in Succeeds.
    return anyEffect(RestoreEffect::Keeps) ? Verdict::Keeps : Verdict::Succeeds;
}

int Report::exitCode() const
{
    if (interrupted)
        return interruptedExitCode;
    // Tested before the findings: one finding beside one failed table gives 2, not 1.
    if (!allProblems().empty())
        return 2;
    if (!findings.empty())
        return 1;
    // NULL counts are held by the columns, so an empty findings list does not rule them out.
    for (const auto& r : results) {
        for (const auto& c : r.columns) {
            if (offending(c))
                return 1;
        }
    }
    return 0;
}

bool Report::asked(Check check) const
{
    for (const Check c : checks) {
        if (c == check)
            return true;
    }
    return false;
}

bool Report::restoreChecks() const
{
    for (const Check c : checks) {
        if (c != Check::Nulls)
            return true;
    }
    return false;
}

std::vector<Problem> Report::allProblems() const
{
    std::vector<Problem> all = problems;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // A failed table gives one problem, its own error; the problems of its columns are left
        // out.
        if (results[i].status == TableStatus::Failed) {
            all.push_back({tables[i].name, {}, results[i].error});
            continue;
        }
        for (const auto& c : tables[i].columns) {
            if (!c.problem.empty())
                all.push_back({tables[i].name, c.name, c.problem});
        }
    }
    for (const Subject& s : subjects) {
        // A subject has no column, so its name goes into the fourth field, by which problems can
        // be told apart per object.
        if (s.status == TableStatus::Failed)
            all.push_back({s.table, {}, s.error, s.name});
    }
    return all;
}

Finding finding(Check check, std::string table, std::string name, RestoreEffect effect, std::string detail,
                std::int64_t count)
{
    Finding f;
    f.check = check;
    f.table = std::move(table);
    f.name = std::move(name);
    f.count = count;
    f.restore = effect;
    f.detail = std::move(detail);
    return f;
}

} // namespace nullcheck::checker

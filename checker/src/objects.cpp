/*
 * Checks stored objects by a trial restore and, where that fails, by having the engine compile
 * each object by itself. staleObjects joins the two sources: refusals become findings, and the
 * trial's error is compared with them. ObjectsUnit then deals the outcome out to subjects by name,
 * and what no object takes goes to the subject of the trial itself. An empty problem name
 * therefore carries meaning: it marks a problem of the check as a whole.
 */
#include "objects.h"

#include "probes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nullcheck::checker {

namespace {

// What the engine's message names after "procedure ", "function " and the like.
std::string namedObject(const std::string& error)
{
    // Kinds are tried in this order, not in the order of the text, and the last mention of a kind
    // counts: "function F calls procedure P: error" gives "P". A dot does not end a name, so
    // PACKAGE.ROUTINE stays whole.
    for (const char* kind : {"procedure ", "function ", "trigger ", "view ", "table "}) {
        const auto at = error.rfind(kind);
        if (at == std::string::npos)
            continue;
        std::string rest = error.substr(at + std::strlen(kind));
        rest = rest.substr(0, rest.find_first_of(" :;\n"));
        if (!rest.empty())
            return rest;
    }
    return {};
}

// Whether one of the findings names what the restore's error names.
bool explains(const std::vector<Finding>& findings, const std::string& named)
{
    // The spaces around the name keep P1 from matching a detail that mentions only P10.
    return std::any_of(findings.begin(), findings.end(), [&named](const Finding& f) {
        return f.name == named || f.detail.find(" " + named + " ") != std::string::npos ||
               f.detail.ends_with(" " + named);
    });
}

} // namespace

ObjectsOutcome staleObjects(Attachment& attachment, const Sql& sql, const TrialRestore& trial)
{
    ObjectsOutcome out;
    if (!trial.problem.empty())
        out.problems.push_back({{}, {}, trial.problem, {}});
    // Read even after a successful trial, since the names become the subjects reported as checked.
    const std::vector<Probe> probes = readProbes(attachment, sql);
    for (const auto& probe : probes) {
        if (std::find(out.objects.begin(), out.objects.end(), probe.name) == out.objects.end())
            out.objects.push_back(probe.name);
    }
    if (trial.restored || trial.interrupted)
        return out;
    for (const auto& probe : probes) {
        // The problem carries the object's name, so that run marks this one object as failed and
        // the others are still compiled.
        if (probe.tooLong) {
            out.problems.push_back({{}, {}, probe.kind + " " + displayName(probe.name) +
                                                " not checked: its compiled form is longer than " +
                                                std::to_string(kLongestBlr) + " bytes", probe.name});
            continue;
        }
        const auto error = refusal(attachment, probe);
        // A refusal that is not the object's own fault leaves no trace here; if no finding names
        // what the trial's error names, the comparison below reports that.
        if (error && ownFault(*error, probe.name))
            out.findings.push_back(staleFinding(probe, error->what()));
    }
    attachment.statement().Close();
    // Without a trial that ran there is no restore error to compare with, but the refusals found
    // above are kept.
    if (!trial.ran)
        return out;
    const std::string named = namedObject(trial.error);
    // Settled before the fallback finding is added, which is built from `named` and would seem to
    // explain the error. With no refusals this is false, so the fallback comes with a problem too.
    const bool explained = explains(out.findings, named);
    if (out.findings.empty()) {
        out.findings.push_back(failingObject(Check::Objects, named, "the metadata-only restore fails: " + trial.error));
    }
    if (!explained)
        out.problems.push_back({{}, {}, "the metadata-only restore fails (" + trial.error +
                                            "), and no object that the engine refuses explains it", {}});
    return out;
}

namespace {

// The problem of that object; of the check as a whole for an empty name.
const Problem* problemOf(const std::vector<Problem>& problems, const std::string& object)
{
    // The first match wins, and the pointer leads into the caller's vector, so it holds only while
    // that is unchanged.
    const auto found = std::find_if(problems.begin(), problems.end(),
                                    [&object](const Problem& p) { return p.name == object; });
    return found == problems.end() ? nullptr : &*found;
}

// Takes the findings of `object` out of `findings`.
std::vector<Finding> claim(std::vector<Finding>& findings, const std::string& object)
{
    std::vector<Finding> mine;
    // Stable, so both groups keep their order: from A, B, A the object A takes both of its
    // findings and B stays. They are copied out before the erase destroys them.
    const auto rest = std::stable_partition(findings.begin(), findings.end(),
                                            [&object](const Finding& f) { return f.name != object; });
    mine.assign(rest, findings.end());
    findings.erase(rest, findings.end());
    return mine;
}

class ObjectsUnit : public Unit {
public:
    // `restore` is kept by reference and must outlive the unit; the other arguments are held by
    // value.
    ObjectsUnit(std::string database, Credentials credentials, std::stop_token stop, RestoreResults& restore,
                TrialBy by)
        : database_(std::move(database)), credentials_(std::move(credentials)), stop_(std::move(stop)),
          restore_(restore), by_(by)
    {
    }
    // The greatest first value there is, so that the unit sorts as the largest.
    WorkSize size() const override { return {std::numeric_limits<std::int64_t>::max(), 0, 0}; }
    const std::string& table() const override { return name_; }

    void run(Attachment& attachment, const Sql& sql, const RunSettings&) override
    {
        const TrialRestore trial = trialRestore(database_, credentials_, stop_, by_);
        // Leaves without adding a subject, so an interrupted trial does not pass for a finished
        // check.
        if (trial.interrupted)
            return;
        const ObjectsOutcome out = staleObjects(attachment, sql, trial);
        std::vector<Finding> unclaimed = out.findings;
        for (const auto& object : out.objects) {
            // A failed object claims nothing: findings under its name stay in `unclaimed` and are
            // reported after the loop.
            if (const Problem* p = problemOf(out.problems, object))
                restore_.failed(restore_.add({Check::Objects, {}, object, {}, {}}), p->message);
            else
                restore_.addChecked({Check::Objects, {}, object, {}, {}}, claim(unclaimed, object));
        }
        // Takes the first nameless problem, which is the trial's own if it has one. The trial's
        // subject is then failed, so each remaining finding gets a subject under its own name.
        if (const Problem* p = problemOf(out.problems, {})) {
            restore_.failed(restore_.add({Check::Objects, {}, kMetadataRestore, {}, {}}), p->message);
            for (const auto& f : unclaimed)
                restore_.addChecked({Check::Objects, {}, f.name, {}, {}}, {f});
            return;
        }
        // Added even when nothing is left over: the trial then counts as checked without findings.
        restore_.addChecked({Check::Objects, {}, kMetadataRestore, {}, {}}, unclaimed);
    }

    void fail(const std::string& why) override
    {
        // The object names are local to run, so the failure is recorded on the trial's subject
        // alone.
        restore_.failed(restore_.add({Check::Objects, {}, kMetadataRestore, {}, {}}), why);
    }

private:
    std::string database_;
    Credentials credentials_;
    std::stop_token stop_;
    RestoreResults& restore_;
    TrialBy by_;
    std::string name_ = "(procedures, triggers, views)";
};

} // namespace

std::unique_ptr<Unit> objectsUnit(std::string database, Credentials credentials, std::stop_token stop,
                                  RestoreResults& restore, TrialBy by)
{
    return std::make_unique<ObjectsUnit>(std::move(database), std::move(credentials), std::move(stop), restore, by);
}

} // namespace nullcheck::checker

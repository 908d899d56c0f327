// The trial of the metadata in a target engine: the source database's own
// metadata-only backup (read-only, as the objects check takes it) restored by a
// Firebird 4.0/5.0 installation or embedded runtime into a private scratch
// file. The restore runs in a child process, nullcheck-cli in its target-trial
// mode with the target's client library: two major versions of the client
// library cannot share one process.
#pragma once

#include "attachment.h"
#include "checker/model.h"
#include "restore.h"
#include "scheduler.h"
#include "trial.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct TargetTrialRequest {
    std::string database; // the source, as the run names it
    Credentials credentials;
    std::string targetRoot; // the target's installation or runtime folder
    std::string helper;     // the nullcheck-cli program that runs the target's side
    TrialBy by = TrialBy::Gbak; // who takes the source's backup
    std::optional<std::chrono::milliseconds> timeout{}; // for the target's side
};

struct TargetTrialOutcome {
    bool ran = false;      // false: a problem says why
    bool restored = false; // the target restored the metadata
    bool interrupted = false;
    std::string version; // the target's, as its client library says ("Firebird 5.0")
    // Each object the target refuses, named by itself (effect fails); where
    // none explains a failed restore, one finding that says what it said.
    std::vector<Finding> findings;
    std::vector<Problem> problems;
};

// The trial, the scratch removed on every way out (an error, a stop request,
// the time limit: the child is killed first). Where the target refuses, an
// attachment of its own reads the names of the source's objects. For a local
// source, gbak opens the file through the embedded engine as this process
// does: in SuperServer mode this process must not hold the file meanwhile.
TargetTrialOutcome trialInTarget(const TargetTrialRequest& request, const std::stop_token& stop);

// The subject that stands for the trial in the reports.
inline constexpr const char* kTargetTrialSubject = "metadata trial";

// The trial as one unit of work, started before the others (it runs in child
// processes beside them), stopped by `stop`: its subject (Check::TargetTrial,
// kTargetTrialSubject), which fails where the trial could not run, with a
// finding per object that the target refuses.
std::unique_ptr<Unit> targetTrialUnit(TargetTrialRequest request, std::stop_token stop, RestoreResults& restore);

} // namespace nullcheck::checker

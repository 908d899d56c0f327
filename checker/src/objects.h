// Procedures, functions, packages, triggers and views whose stored form no longer matches
// what they call, although the catalogue still says it is valid: a restore
// compiles each of them again and stops at the first it refuses.
#pragma once

#include "attachment.h"
#include "checker/model.h"
#include "restore.h"
#include "scheduler.h"
#include "checker/sql.h"
#include "trial.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace nullcheck::checker {

struct ObjectsOutcome {
    std::vector<std::string> objects; // every object's name, once (a packaged routine as PACKAGE.ROUTINE)
    std::vector<Finding> findings;
    // The trial could not run, or no refused object explains its failure (no
    // name); an object that could not be compiled (its name).
    std::vector<Problem> problems;
};

// The objects of the database, and when the trial did not restore them, each
// one that the engine's compiler refuses, named by itself: a view prepared in a
// statement that selects from it, every routine (packaged ones too) and every
// trigger (inactive, on a view, database and DDL triggers too) compiled from its
// stored BLR as a request of its own, never started. An object refused only
// because what it calls is refused is not named: that callee is. Where no
// object is refused, one finding names what the restore's error names; where
// no finding names it, that is a problem too.
ObjectsOutcome staleObjects(Attachment& attachment, const Sql& sql, const TrialRestore& trial);

// The name of the subject that stands for the trial restore itself.
inline constexpr const char* kMetadataRestore = "metadata restore";

// The objects check as one unit of work, started before the others (the trial
// runs in child processes beside them): the trial, stopped by `stop`, then the
// probes on the unit's attachment. Each object is a subject of `restore`, and
// so is the trial restore (kMetadataRestore): it fails where gbak could not
// run, and carries the finding that no object took.
std::unique_ptr<Unit> objectsUnit(std::string database, Credentials credentials, std::stop_token stop,
                                  RestoreResults& restore, TrialBy by = TrialBy::Gbak);

} // namespace nullcheck::checker

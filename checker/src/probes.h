// The objects check's probes: each procedure, function, view and trigger
// compiled by itself, as a restore compiles it, never started.
#pragma once

#include "attachment.h"
#include "checker/model.h"
#include "checker/sql.h"

#include "dataaccess/errors.h"

#include <optional>
#include <string>
#include <vector>

namespace nullcheck::checker {

// An object as the probes compile it: a view by a statement that selects from
// it, every routine and trigger by its own stored BLR.
struct Probe {
    std::string kind; // "procedure", "function", "view", "trigger", "database trigger", "DDL trigger"
    std::string name; // a packaged routine as PACKAGE.ROUTINE
    std::string table; // a trigger's table or view
    std::string statement;
    std::string blr;
    bool tooLong = false; // BLR beyond what a request may hold: not compiled
};

// A request holds at most 32767 bytes of BLR; a table trigger's takes a few more
// around it, and the text read back is one VARCHAR.
inline constexpr int kLongestBlr = 32000;

// Every routine (packaged ones too) and trigger (inactive, on a view, database
// and DDL triggers too) with its stored BLR, and every view.
std::vector<Probe> readProbes(Attachment& attachment, const Sql& sql);

// Compiles the probe; the engine's refusal, nullopt when it compiles.
std::optional<ibx::EIBError> refusal(Attachment& attachment, const Probe& probe);

// Whether a refusal is this object's own: the engine names every stored form
// it parsed on the way, and the innermost one is at fault; one that names none
// is the probe's own.
bool ownFault(const ibx::EIBError& error, const std::string& name);

// The finding for an object whose restore fails.
Finding failingObject(Check check, std::string name, std::string detail);

// The finding for an object refused by itself: its restore fails.
Finding staleFinding(const Probe& probe, const std::string& error);

} // namespace nullcheck::checker

// The trial restore of the objects check: the database's own metadata-only
// backup restored into a scratch file, which fails where the restore of a full
// backup would stop at a stored object.
#pragma once

#include "attachment.h"

#include <stop_token>
#include <string>

namespace nullcheck::checker {

// A folder of its own in the temporary folder (mode 0700), removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& stem = "nullcheck-objects");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// A metadata-only backup of the database and its restore into a scratch file,
// both by the installed gbak, in a private temporary folder that is removed
// again whatever happens.
struct TrialRestore {
    bool ran = false;      // false: it could not run; `problem` says why
    bool restored = false; // the restore succeeded: no object is stale
    bool interrupted = false;
    std::string problem;
    std::string error; // what the failed restore said
};

// Who makes the trial: the gbak on PATH (the system's version), or, for a local
// file under a client library of an installation without a gbak of its version
// (Firebird 4.0/5.0 runtimes), that library's own engine through the services
// API, in this process: a stop request is seen between the backup and the
// restore, which are quick (metadata only).
enum class TrialBy { Gbak, Services };

// Runs gbak twice as child processes: `gbak -b -m -g -nodbtriggers DATABASE
// BACKUP` (no garbage collection, which would rewrite pages of the database,
// and no database trigger, which may write too; through the
// server for host:/path names, the backup file written here) and `gbak -c -m
// SCRATCH` into a local scratch file. The credentials go in the children's
// environment (ISC_USER, ISC_PASSWORD), never on a command line. A stop request
// kills the running child. For a local database the children open the file
// through the embedded engine as this process does (FIREBIRD is inherited): in
// SuperServer mode this process must not hold the file meanwhile.
TrialRestore trialRestore(const std::string& database, const Credentials& credentials,
                          const std::stop_token& stop, TrialBy by = TrialBy::Gbak);

struct BackupStep {
    bool interrupted = false;
    std::string problem; // why there is no backup
};

// The database's own metadata-only backup into `file`, taken as the trial
// takes it (read-only, no database trigger); a stop request kills gbak.
BackupStep metadataBackup(const std::string& database, const Credentials& credentials, const std::string& file,
                          const std::stop_token& stop, TrialBy by);

// gbak's error lines ("gbak: ERROR:..."), joined into one line without gbak's
// closing words; the whole output when there are none.
std::string gbakErrors(const std::string& output);

} // namespace nullcheck::checker

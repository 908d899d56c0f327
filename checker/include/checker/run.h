// The engine's one entry: a request in, the finished report out. What to
// check and how the caller takes part (progress, stop, abandon) come in the
// request; the engine knows no signals and no terminal.
#pragma once

#include "checker/engine_root.h"
#include "checker/model.h"
#include "checker/progress.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nullcheck::checker {

class Attachment;
class RestoreResults;
class Results;
class Unit;
class Warnings;

struct Request {
    std::string database;
    Credentials login;
    std::vector<Check> checks{Check::Nulls}; // in the order of Check, each once
    std::vector<std::string> tables;         // as given; empty: every table
    ColumnSet columnSet = ColumnSet::Declared;
    ScanMode scan = ScanMode::Auto;
    int jobs = 1;
    long long rows = 0;                       // keys listed per offending column or finding
    std::chrono::seconds connectTimeout{30};  // 0: the client library's own limit
    std::chrono::seconds statementTimeout{0}; // 0: none
    std::optional<std::string> clientLibrary; // unset: the one chosen by default
    std::optional<UpgradeTarget> upgrade;     // with --checks upgrade
    // nullcheck-cli, which runs the target engine's side of the trial
    // (--target-engine) in a child; in process, the caller names it.
    std::string trialProgram = "/proc/self/exe";

    RunProgress* progress = nullptr; // unset: none shown
    // Polled a few times a second, from any thread: 0 lets the run go on; any
    // other value stops it, and the report says interrupted, with that exit code.
    std::function<int()> interrupted;
    // Called when a thread stays stuck in the client library after a stop:
    // ends the process. Unset: the run waits.
    std::function<void()> abandon;
};

// A local file opened through the embedded engine, not "host:/path" on a server.
bool isLocalDatabase(const std::string& database);

// Which client library loads and which engine root it reads, before it loads:
// the engine reads its mode once. Several attachments, or the objects check's
// gbak beside this program's own, share a local file only in SuperClassic
// mode: for them a private root, which the caller removes when the program
// ends; null where none is needed or one cannot be made (said in `warnings`).
std::unique_ptr<EngineRoot> chooseEngine(const Request& request, std::vector<std::string>& warnings);

// How long closing the attachments may take. A detach can wait for ever (on a
// server that stopped answering, or in the embedded engine itself), and the
// client library allows no cancel while it runs: past this, the process ends
// and the connections go with it.
inline constexpr std::chrono::seconds kCloseLimit{5};

// Throws std::invalid_argument when target.engine is not an installation or
// embedded runtime of Firebird target.version (a client library and the
// engine plugin of that version).
void checkTargetEngine(const UpgradeTarget& target);

// The target's side of an upgrade's trial, in a child: nullcheck-cli
// --target-trial LIBRARY BACKUP FOLDER restores BACKUP into FOLDER with
// LIBRARY's engine and writes what it found on standard output. Returns the
// exit code.
inline constexpr const char* kTargetTrialMode = "--target-trial";
int targetTrialChild(const std::string& library, const std::string& backup, const std::string& folder);

// One run of the checks. report() may be called from any thread at any time.
class CheckRun {
public:
    explicit CheckRun(Request request);
    ~CheckRun();
    CheckRun(const CheckRun&) = delete;
    CheckRun& operator=(const CheckRun&) = delete;

    // Checks what the request asks; returns once done or stopped. Throws
    // where the client library cannot be loaded: nothing is known then.
    void execute();
    // What is known so far, as the report shows it.
    Report report() const;
    // Messages for standard error from the run's threads.
    std::vector<std::string> warnings() const;
    // Closes the attachments, within `limit` or until `stop` says so. False
    // when one is still closing: the caller must end the process (std::_Exit)
    // without destroying this run.
    bool close(std::chrono::seconds limit, const std::function<bool()>& stop);

private:
    struct Catalogues;
    int interrupted() const;
    void noteLibrary();
    void noteEngine();
    void attachAndRead();
    std::optional<Catalogues> readCatalogue();
    void readInto(Catalogues& read);
    std::vector<Table> listTables(Catalogues& catalogues);
    std::vector<std::unique_ptr<Unit>> planUnits(Catalogues& catalogues, const std::vector<Table>& tables, std::stop_source& objectsStop);
    void checkCatalogue(Catalogues& catalogues);
    void runPlanned(const std::vector<std::unique_ptr<Unit>>& units, std::stop_source& objectsStop);
    void fillSelects(Report& report) const;

    Request request_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    Report report_;                           // the tables once the catalogue is read
    std::unique_ptr<Results> results_;        // once the tables are being checked
    std::unique_ptr<RestoreResults> restore_; // once the restore checks run
    std::unique_ptr<Attachment> first_;
    std::vector<std::unique_ptr<Attachment>> later_;
    std::unique_ptr<Warnings> warnings_;
};

} // namespace nullcheck::checker

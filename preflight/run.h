// The engine's one entry: a request in, the finished report out. What to
// check and how the caller takes part (progress, stop, abandon) come in the
// request; the engine knows no signals and no terminal.
#pragma once

#include "preflight/attachment.h"
#include "preflight/engine_root.h"
#include "preflight/model.h"
#include "preflight/restore.h"
#include "preflight/scheduler.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nullcheck::preflight {

// What a caller shows while the run goes; called from the run's threads.
class RunProgress : public Progress {
public:
    // The work is planned: `total` units, each a "table", or a "check" where
    // keys and the like are checked too.
    virtual void planned(const char* noun, std::size_t total) = 0;
    // A few times a second while the units run.
    virtual void tick() = 0;
    // The units are done, stopped or abandoned.
    virtual void finished() = 0;
};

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

// Which client library loads and which engine root it reads, before it loads:
// the engine reads its mode once. Several attachments, or the objects check's
// gbak beside this program's own, share a local file only in SuperClassic
// mode: for them a private root, which the caller removes when the program
// ends; null where none is needed or one cannot be made (said in `warnings`).
std::unique_ptr<EngineRoot> chooseEngine(const Request& request, std::vector<std::string>& warnings);

// One run of the checks. report() may be called from any thread at any time.
class CheckRun {
public:
    explicit CheckRun(Request request);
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
    Units planUnits(Catalogues& catalogues, const std::vector<Table>& tables, std::stop_source& objectsStop);
    void checkCatalogue(Catalogues& catalogues);
    void runPlanned(const Units& units, std::stop_source& objectsStop);
    void fillSelects(Report& report) const;

    Request request_;
    Clock::time_point start_;
    mutable std::mutex mutex_;
    Report report_;                           // the tables once the catalogue is read
    std::unique_ptr<Results> results_;        // once the tables are being checked
    std::unique_ptr<RestoreResults> restore_; // once the restore checks run
    std::unique_ptr<Attachment> first_;
    std::vector<std::unique_ptr<Attachment>> later_;
    Warnings warnings_;
};

} // namespace nullcheck::preflight

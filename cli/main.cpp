// nullcheck-cli: the NULL check from a shell, for scripts and CI jobs.

#include "preflight/catalogue.h"
#include "preflight/constraints.h"
#include "preflight/nulls.h"
#include "preflight/objects.h"
#include "preflight/restore.h"
#include "preflight/rows.h"
#include "preflight/scheduler.h"
#include "cli/engine_root.h"
#include "cli/hints.h"
#include "cli/options.h"
#include "report/report.h"
#include "preflight/sql.h"

#include "dataaccess/installation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace nullcheck::cli;
using namespace nullcheck::preflight;

// The first SIGINT or SIGTERM that arrived; 0: none.
std::atomic<int> interruptSignal{0};

// What the run knows so far. It lives until the process ends: the signal
// thread may print it at any moment.
struct Outcome {
    Options options;
    Clock::time_point start;
    std::mutex mutex;
    Report report;                    // the tables once the catalogue is read
    std::unique_ptr<Results> results; // once the tables are being checked; never let go
    std::unique_ptr<RestoreResults> restore; // once the restore checks run; never let go
    bool printed = false;
    int exitCode = 2;
};

Outcome& outcome = *new Outcome;

// The private engine root, if any: whichever path ends the program removes it.
std::atomic<EngineRoot*> engineRoot{nullptr};

void removeEngineRoot()
{
    delete engineRoot.exchange(nullptr);
}

// Ends the process at once: for paths on which a thread may still be inside
// the client library, which ordinary exit would wait for or tear down under it.
[[noreturn]] void leave(int code)
{
    removeEngineRoot();
    std::_Exit(code);
}

// A script that cannot be written is a problem of the run.
void writeFixScriptFile(Report& report, const std::string& path)
{
    std::ofstream script(path, std::ios::binary | std::ios::trunc);
    if (script)
        writeFixScript(script, report);
    script.close();
    if (!script)
        report.problems.push_back({{}, {}, "cannot write the fix script " + path});
}

// Writes the fix script and the report of what is known, once; later calls
// return the first one's exit code. A report that cannot be written exits 2.
int printReport()
{
    std::lock_guard lock(outcome.mutex);
    if (outcome.printed)
        return outcome.exitCode;
    outcome.printed = true;
    Report& report = outcome.report;
    if (outcome.results)
        report.results = outcome.results->snapshot();
    for (std::size_t i = report.results.size(); i < report.tables.size(); ++i)
        report.results.push_back(notChecked(report.tables[i]));
    if (outcome.restore) {
        report.findings = outcome.restore->findings();
        report.subjects = outcome.restore->subjects();
    }
    if (const int signal = interruptSignal) {
        report.interrupted = true;
        report.interruptedExitCode = 128 + signal;
    }
    report.elapsedSeconds = std::chrono::duration<double>(Clock::now() - outcome.start).count();
    if (outcome.options.fixScript)
        writeFixScriptFile(report, *outcome.options.fixScript);
    errno = 0;
    writeReport(std::cout, report, outcome.options.format);
    std::cout.flush();
    const int error = errno;
    outcome.exitCode = report.exitCode();
    if (!std::cout) {
        std::cerr << "nullcheck-cli: the report could not be written to standard output"
                  << (error ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
        outcome.exitCode = 2;
    }
    return outcome.exitCode;
}

// How long a second interrupt waits for what is known to be printed: the
// report may be going into a pipe that nobody reads, with the lock held.
constexpr std::chrono::milliseconds kLastPrint{1000};

// A second interrupt: what is known, printed if that can be done at once, and
// the end of the program either way.
[[noreturn]] void endNow()
{
    const auto printed = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([printed] {
            printReport();
            *printed = true;
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no print: only the end is certain.
    }
    const auto end = Clock::now() + kLastPrint;
    while (!*printed && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    leave(128 + interruptSignal);
}

// SIGINT and SIGTERM are blocked in every thread and taken by a thread of its
// own: the embedded engine would otherwise take them as an order to shut down,
// dropping every attachment before the run could close them. The first asks
// for the report so far; a second prints what is known and ends the program.
void catchInterrupts()
{
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    std::thread([interrupts] {
        int signal = 0;
        while (sigwait(&interrupts, &signal) == 0) {
            int none = 0;
            if (!interruptSignal.compare_exchange_strong(none, signal))
                endNow();
        }
    }).detach();
}

// What is known, printed, when a thread stays stuck in the client library.
[[noreturn]] void abandonRun()
{
    leave(printReport());
}

// A closed standard descriptor would be handed to the next file opened (the
// engine's lock file, the database) and the report written into that file. Each gets /dev/null,
// read-only: writes to a closed stdout still fail, as they should.
void occupyClosedDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

// The terminal's settings while the password is read without echo, put back
// by an interrupt too.
termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

void restoreEchoAndDie(int signal)
{
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string readLine(const std::string& prompt)
{
    std::cerr << prompt << std::flush;
    std::string line;
    std::getline(std::cin, line);
    return line;
}

// Turns echo off; false when the terminal keeps echoing.
// The signals that end the program while it waits at the prompt.
constexpr int kPromptEnders[] = {SIGINT, SIGTERM, SIGHUP};

bool echoOffOk()
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return false;
    for (const int signal : kPromptEnders)
        std::signal(signal, restoreEchoAndDie);
    termios quiet = savedTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    echoOff = 1;
    // tcsetattr succeeds when any one change took: read the settings back.
    termios now{};
    return tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0 && tcgetattr(STDIN_FILENO, &now) == 0 &&
           (now.c_lflag & ECHO) == 0;
}

void echoBack()
{
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoOff = 0;
    for (const int signal : kPromptEnders)
        std::signal(signal, SIG_DFL);
}

// Never read with echo on: the password would show on the screen.
std::string askPassword(const std::string& prompt)
{
    // Echo goes off before the prompt shows, so nothing typed at once is echoed.
    if (!echoOffOk()) {
        const int error = errno;
        echoBack();
        throw std::runtime_error("cannot turn off echo on the terminal to read the password (" +
                                 std::string(std::strerror(error)) +
                                 "); give it through ISC_PASSWORD or --password instead");
    }
    const std::string line = readLine(prompt);
    echoBack();
    std::cerr << "\n";
    return line;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

Credentials credentials(const Options& options)
{
    Credentials c;
    c.user = options.user ? *options.user : environment("ISC_USER");
    if (options.password) {
        c.password = *options.password;
    } else if (std::getenv("ISC_PASSWORD")) {
        c.password = environment("ISC_PASSWORD");
    } else if (!isLocalDatabase(options.database) && isatty(STDIN_FILENO)) {
        if (c.user.empty())
            c.user = readLine("User name: ");
        c.password = askPassword("Password for " + printable(c.user) + ": ");
    }
    return c;
}

// "table i of n" (or "check i of n" where keys and the like are checked too)
// and the elapsed time, on a terminal only.
class TerminalProgress : public Progress {
public:
    TerminalProgress(const char* noun, std::size_t total, Clock::time_point start)
        : on_(isatty(STDERR_FILENO) != 0), noun_(noun), total_(total), start_(start)
    {
    }

    void started(const std::string& table) override
    {
        if (!on_)
            return;
        std::lock_guard lock(mutex_);
        ++started_;
        current_ = displayName(table);
        show();
    }

    // Called a few times a second, so the time moves during a long table.
    void refresh()
    {
        if (!on_)
            return;
        std::lock_guard lock(mutex_);
        if (started_ > 0)
            show();
    }

    void clear()
    {
        if (!on_)
            return;
        std::lock_guard lock(mutex_);
        std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    void show()
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
        std::cerr << "\r\x1b[K" << noun_ << " " << started_ << " of " << total_ << ": " << current_.substr(0, 50) << "  "
                  << elapsed << std::flush;
    }

    bool on_;
    const char* noun_;
    std::size_t total_;
    Clock::time_point start_;
    std::mutex mutex_;
    std::size_t started_ = 0;
    std::string current_;
};

// Whether any of the checks that read keys, foreign keys and indexes is asked for.
bool readsConstraints(const Options& options)
{
    for (const Check c : options.checks) {
        if (c == Check::Keys || c == Check::References || c == Check::Indexes)
            return true;
    }
    return false;
}

// The tables that -t names, as the catalogue stores them; nullptr without -t.
std::unique_ptr<std::vector<std::string>> namedTables(const Catalogue& catalogue, const Options& options)
{
    if (options.tables.empty())
        return nullptr;
    auto named = std::make_unique<std::vector<std::string>>();
    for (const auto& given : options.tables) {
        if (const auto relation = findRelation(catalogue, given))
            named->push_back(*relation);
    }
    return named;
}

struct Catalogues {
    Catalogue tables;
    Constraints constraints;
    RowCatalogue rows;           // CHECKs and columns to read back, when checks or values are asked for
    std::vector<Table> rowOnly;  // tables that only those concern
};

bool asked(const Options& options, Check check)
{
    return std::find(options.checks.begin(), options.checks.end(), check) != options.checks.end();
}

// Which engine and file the report is about. For the report only: a server
// that does not answer leaves them unknown, and the check goes on.
void noteEngine(Attachment& first)
{
    try {
        const std::string server = first.database().ServerVersion();
        const std::string ods = first.database().ODSVersion();
        std::lock_guard lock(outcome.mutex);
        outcome.report.engine.serverVersion = server;
        outcome.report.engine.ods = ods;
    } catch (const ibx::EIBError&) {
        // Unknown, as before a connection.
    }
}

// Attaches and reads the catalogue on a thread of its own, so that an
// interrupt and the statement timeout reach the attachment meanwhile.
// Throws what the attach or the read threw; nullopt when interrupted.
std::optional<Catalogues> readCatalogue(Attachment& first)
{
    const Options& options = outcome.options;
    std::optional<Catalogues> catalogue;
    std::exception_ptr failure;
    const auto job = [&](int, std::stop_token stop) {
        try {
            first.open(options.database);
            noteEngine(first);
            if (stop.stop_requested())
                return;
            // The read as a whole counts as one statement for the timeout.
            const Attachment::Busy busy(first);
            Catalogues read;
            read.tables = loadCatalogue(first.database(), first.transaction(), first.statement(), options.columnSet,
                                        options.tables);
            if (readsConstraints(options))
                read.constraints = loadConstraints(first.statement(), first.database().DBSQLDialect(),
                                                   namedTables(read.tables, options).get());
            if (asked(options, Check::Checks) || asked(options, Check::Values) || asked(options, Check::Indexes)) {
                const Sql sql(first.database().DBSQLDialect());
                read.rows = loadRowCatalogue(first.statement(), sql, asked(options, Check::Checks),
                                             asked(options, Check::Values), asked(options, Check::Indexes));
                // Without nulls every table that they concern is scanned for them alone.
                read.rowOnly = rowOnlyTables(asked(options, Check::Nulls) ? read.tables.tables : std::vector<Table>{},
                                             read.rows, first.statement());
            }
            catalogue = std::move(read);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const Watch watch{{&first}, options.statementTimeout, [] { return interruptSignal != 0; }, abandonRun};
    Warnings warnings;
    if (supervise(1, job, watch, warnings))
        return std::nullopt;
    if (failure && first.timedOut())
        throw std::runtime_error("reading the catalogue: " + timeoutMessage(options.statementTimeout));
    if (failure)
        std::rethrow_exception(failure);
    return catalogue;
}

// The gbak on PATH is the system's engine's: a local file read through another
// installation's client library is backed up and restored by that library's
// own engine.
TrialBy trialBy(const ibx::ClientLibrary& library)
{
    std::error_code unknown;
    const auto system = std::filesystem::canonical(ibx::clientLibraryIn(kSystemEngineRoot), unknown);
    if (unknown || !isLocalDatabase(outcome.options.database))
        return TrialBy::Gbak;
    const auto loaded = std::filesystem::canonical(library.file(), unknown);
    return !unknown && loaded == system ? TrialBy::Gbak : TrialBy::Services;
}

// Checks the tables of the catalogue; the report follows. The later
// attachments go into `later`, still open.
int checkCatalogue(Attachment& first, const Credentials& login, Catalogues& catalogues,
                   std::vector<std::unique_ptr<Attachment>>& later)
{
    const Options& options = outcome.options;
    Catalogue& catalogue = catalogues.tables;
    std::vector<Problem> problems;
    if (const auto named = namedTables(catalogue, options)) {
        std::erase_if(catalogues.rowOnly, [&named](const Table& t) {
            return std::find(named->begin(), named->end(), t.name) == named->end();
        });
    }
    selectTables(catalogue, options.tables, problems);
    const bool nulls = asked(options, Check::Nulls);
    // Without nulls no table's NULLs are counted, and the report lists none.
    if (!nulls)
        catalogue.tables.clear();
    const std::vector<Table>& tables = catalogue.tables;
    Results* results = nullptr;
    RestoreResults* restore = nullptr;
    {
        std::lock_guard lock(outcome.mutex);
        outcome.report.tables = tables;
        outcome.report.catalogueRead = true;
        outcome.report.problems = std::move(problems);
        outcome.results = std::make_unique<Results>(tables);
        results = outcome.results.get();
        outcome.restore = std::make_unique<RestoreResults>();
        restore = outcome.restore.get();
    }
    Units units = scanUnits(tables, *results, catalogues.rowOnly, catalogues.rows, nulls, *restore);
    for (auto& unit : restoreUnits(catalogues.constraints, options.checks, *restore))
        units.push_back(std::move(unit));
    // An interrupt kills the objects check's gbak, which no cancel reaches.
    std::stop_source objectsStop;
    if (asked(options, Check::Objects))
        units.push_back(
            objectsUnit(options.database, login, objectsStop.get_token(), *restore, trialBy(first.database().library())));
    TerminalProgress progress(units.size() == tables.size() ? "table" : "check", units.size(), outcome.start);
    const auto interruptRequested = [&progress, &objectsStop] {
        progress.refresh();
        if (interruptSignal)
            objectsStop.request_stop();
        return interruptSignal != 0;
    };
    Warnings warnings;
    if (!interruptSignal) {
        const RunSettings settings{options.database, options.jobs, options.rows, options.connectTimeout, options.scan};
        try {
            runUnits(settings, login, first, units, progress,
                     {{}, options.statementTimeout, interruptRequested, abandonRun}, warnings, later);
        } catch (const std::exception& e) {
            // What was found so far is still reported; the rest is not checked.
            std::lock_guard lock(outcome.mutex);
            outcome.report.problems.push_back({{}, {}, std::string("the run stopped: ") + e.what()});
        }
    }
    progress.clear();
    for (const auto& w : warnings.all())
        std::cerr << "nullcheck-cli: warning: " << printable(w, "\n") << "\n";
    return printReport();
}

int run(const Options& options)
{
    outcome.options = options;
    outcome.start = Clock::now();
    const Credentials login = credentials(options);
    catchInterrupts();
    {
        std::lock_guard lock(outcome.mutex);
        outcome.report.database = options.database;
        outcome.report.columnSet = options.columnSet;
        outcome.report.rowsLimit = options.rows;
        outcome.report.checks = options.checks;
    }
    Attachment first(login, options.connectTimeout);
    const ibx::ClientLibrary& library = first.database().library();
    {
        std::lock_guard lock(outcome.mutex);
        outcome.report.engine.clientLibrary = library.file();
        outcome.report.engine.clientVersion = library.version();
    }
    std::optional<Catalogues> catalogue;
    try {
        catalogue = readCatalogue(first);
    } catch (const std::exception& e) {
        std::lock_guard lock(outcome.mutex);
        const EngineInfo& engine = outcome.report.engine;
        outcome.report.problems.push_back(
            {{},
             {},
             isLocalDatabase(options.database)
                 ? embeddedOpenProblem(e, options.database) + odsHint(e.what(), engine.clientLibrary, engine.clientVersion)
                 : e.what()});
    }
    if (first.database().Connected()) {
        std::lock_guard lock(outcome.mutex);
        outcome.report.dialect = first.database().DBSQLDialect();
    }
    std::vector<std::unique_ptr<Attachment>> later;
    const int code = catalogue ? checkCatalogue(first, login, *catalogue, later) : printReport();
    std::vector<Attachment*> all{&first};
    for (const auto& a : later)
        all.push_back(a.get());
    // An interrupt while they close ends the program as it ends a run.
    const int before = interruptSignal;
    const bool closed = closeAll(all, kCloseLimit, [before] { return interruptSignal != before; });
    const int exitCode = interruptSignal ? 128 + interruptSignal : code;
    if (!closed) {
        if (interruptSignal == before)
            std::cerr << "nullcheck-cli: warning: closing the database did not end within " << kCloseLimit.count()
                      << " s; the program ends without waiting for it\n";
        leave(exitCode);
    }
    return exitCode;
}

// Which client library loads and which engine root it reads, before it loads:
// the engine reads its mode once. Several attachments, or the objects check's
// gbak beside this program's own, share a local file only in SuperClassic mode.
void chooseEngine(const Options& options)
{
    // Pinned before FIREBIRD changes below: the private root's lib/ would
    // otherwise name the library the report shows.
    ibx::ClientLibrary::choose(options.clientLibrary ? *options.clientLibrary : ibx::ClientLibrary::chosen());
    // The user's root wins, its mode included.
    if (!environment("FIREBIRD").empty())
        return;
    const std::string root = options.clientLibrary ? ibx::installationOf(*options.clientLibrary) : kSystemEngineRoot;
    if (isLocalDatabase(options.database) && (options.jobs > 1 || asked(options, Check::Objects))) {
        try {
            engineRoot = EngineRoot::superClassic(root).release();
        } catch (const std::runtime_error& e) {
            std::cerr << "nullcheck-cli: warning: " << printable(e.what(), "\n") << "; the attachments take turns\n";
        }
    }
    // A runtime folder's engine finds its root only through FIREBIRD.
    if (!engineRoot && options.clientLibrary && !root.empty())
        setenv("FIREBIRD", root.c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    occupyClosedDescriptors();
    // A reader that goes away makes the report's write fail (exit 2, said on
    // standard error) instead of ending the program where it stands.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "nullcheck-cli: " << e.what() << "\nTry 'nullcheck-cli --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "nullcheck-cli " NULLCHECK_VERSION "\n";
        return 0;
    }
    try {
        chooseEngine(options);
        const int code = run(options);
        removeEngineRoot();
        return code;
    } catch (const std::exception& e) {
        std::cerr << "nullcheck-cli: " << printable(e.what(), "\n") << "\n";
        removeEngineRoot();
        return 2;
    }
}

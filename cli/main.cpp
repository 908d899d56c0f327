// nullcheck-cli: the NULL check from a shell, for scripts and CI jobs.

#include "catalogue.h"
#include "checker.h"
#include "engine_root.h"
#include "options.h"
#include "report.h"
#include "sql.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace nullcheck::cli;
using Clock = std::chrono::steady_clock;

std::atomic<bool> interruptFlag{false};

// Ctrl-C asks for the report so far; a second one ends the program at once.
// SIGINT is blocked in every thread and taken by a thread of its own: the
// embedded engine would otherwise take it as an order to shut down, dropping
// every attachment before the run could close them.
void catchInterrupt()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread([interrupt] {
        int signal = 0;
        while (sigwait(&interrupt, &signal) == 0) {
            if (interruptFlag.exchange(true))
                std::_Exit(130);
        }
    }).detach();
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

std::string askLine(const std::string& prompt, bool echo)
{
    // Echo goes off before the prompt shows, so nothing typed at once is echoed.
    if (!echo && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        std::signal(SIGINT, restoreEchoAndDie);
        termios quiet = savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::cerr << prompt << std::flush;
    std::string line;
    std::getline(std::cin, line);
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoOff = 0;
        std::signal(SIGINT, SIG_DFL);
        std::cerr << "\n";
    }
    return line;
}

// A server name ("host:/path", "host/port:/path", "inet://..."), not a local file.
bool isRemote(const std::string& database)
{
    return !database.empty() && database[0] != '/' && database.find(':') != std::string::npos;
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
    } else if (isRemote(options.database) && isatty(STDIN_FILENO)) {
        if (c.user.empty())
            c.user = askLine("User name: ", true);
        c.password = askLine("Password for " + printable(c.user) + ": ", false);
    }
    return c;
}

// "table i of n" and the elapsed time, on a terminal only.
class TerminalProgress : public Progress {
public:
    TerminalProgress(std::size_t total, Clock::time_point start)
        : on_(isatty(STDERR_FILENO) != 0), total_(total), start_(start)
    {
    }

    void started(const Table& table) override
    {
        if (!on_)
            return;
        std::lock_guard lock(mutex_);
        ++started_;
        current_ = displayName(table.name);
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
        std::cerr << "\r\x1b[Ktable " << started_ << " of " << total_ << ": " << current_.substr(0, 50) << "  "
                  << elapsed << std::flush;
    }

    bool on_;
    std::size_t total_;
    Clock::time_point start_;
    std::mutex mutex_;
    std::size_t started_ = 0;
    std::string current_;
};

int finish(Report& report, const Options& options, Clock::time_point start)
{
    report.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (options.fixScript) {
        std::ofstream script(*options.fixScript, std::ios::binary | std::ios::trunc);
        if (script)
            writeFixScript(script, report);
        script.close();
        if (!script)
            report.problems.push_back({{}, {}, "cannot write the fix script " + *options.fixScript});
    }
    writeReport(std::cout, report, options.format);
    std::cout.flush();
    return report.exitCode();
}

int run(const Options& options)
{
    const Clock::time_point start = Clock::now();
    const Credentials login = credentials(options);
    catchInterrupt();

    Report report;
    report.database = options.database;
    report.columnSet = options.columnSet;
    report.rowsLimit = options.rows;

    std::unique_ptr<Attachment> first;
    Catalogue catalogue;
    try {
        first = std::make_unique<Attachment>(login);
        first->open(options.database);
        report.dialect = first->DB.DBSQLDialect();
        catalogue = loadCatalogue(first->DB, first->TR, first->Q, options.columnSet, options.tables);
    } catch (const std::exception& e) {
        report.problems.push_back({{}, {}, e.what()});
        if (first)
            first->close();
        return finish(report, options, start);
    }
    selectTables(catalogue, options.tables, report.problems);
    report.tables = std::move(catalogue.tables);

    TerminalProgress progress(report.tables.size(), start);
    std::vector<std::string> warnings;
    bool interrupted = false;
    const auto interruptRequested = [&progress] {
        progress.refresh();
        return interruptFlag.load();
    };
    if (interruptFlag) {
        interrupted = true;
        report.results.resize(report.tables.size());
        for (std::size_t i = 0; i < report.tables.size(); ++i)
            report.results[i].columns.resize(report.tables[i].columns.size());
    } else {
        report.results = checkTables({options.database, options.jobs, options.rows, options.scan}, login, *first, report.tables,
                                     workOrder(report.tables), progress, interruptRequested, interrupted, warnings);
    }
    first->close();
    progress.clear();
    report.interrupted = interrupted;
    for (const auto& w : warnings)
        std::cerr << "nullcheck-cli: warning: " << printable(w, "\n") << "\n";
    return finish(report, options, start);
}

} // namespace

int main(int argc, char** argv)
{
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
    try {
        // Before anything loads the client library: the engine reads its mode once.
        std::unique_ptr<EngineRoot> engineRoot;
        if (!isRemote(options.database) && options.jobs > 1) {
            try {
                engineRoot = EngineRoot::superClassic(kSystemEngineRoot);
            } catch (const std::runtime_error& e) {
                std::cerr << "nullcheck-cli: warning: " << e.what() << "; the attachments take turns\n";
            }
        }
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "nullcheck-cli: " << printable(e.what(), "\n") << "\n";
        return 2;
    }
}

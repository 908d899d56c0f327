// nullcheck-cli: the NULL check from a shell, for scripts and CI jobs.

#include "cli/options.h"
#include "checker/run.h"
#include "report/report.h"

#include "dataaccess/display.h"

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
using namespace nullcheck::checker;
using namespace nullcheck::report;
using Clock = std::chrono::steady_clock;
using nullcheck::displayName;
using nullcheck::printable;

// The first SIGINT or SIGTERM that arrived; 0: none.
std::atomic<int> interruptSignal{0};

// The run and whether its report is out. It lives until the process ends:
// the signal thread may print the report at any moment.
struct Outcome {
    Options options;
    std::unique_ptr<CheckRun> run; // never let go
    std::mutex mutex;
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
    Report report = outcome.run->report();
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
class TerminalProgress : public RunProgress {
public:
    explicit TerminalProgress(Clock::time_point start) : on_(isatty(STDERR_FILENO) != 0), start_(start) {}

    void planned(const char* noun, std::size_t total) override
    {
        std::lock_guard lock(mutex_);
        noun_ = noun;
        total_ = total;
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
    void tick() override
    {
        if (!on_)
            return;
        std::lock_guard lock(mutex_);
        if (started_ > 0)
            show();
    }

    void finished() override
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
    const char* noun_ = "table";
    std::size_t total_ = 0;
    Clock::time_point start_;
    std::mutex mutex_;
    std::size_t started_ = 0;
    std::string current_;
};

// What the options ask of the engine; the login and the hooks come later.
Request requestFor(const Options& options)
{
    Request request;
    request.database = options.database;
    request.checks = options.checks;
    request.tables = options.tables;
    request.columnSet = options.columnSet;
    request.scan = options.scan;
    request.jobs = options.jobs;
    request.rows = options.rows;
    request.connectTimeout = options.connectTimeout;
    request.statementTimeout = options.statementTimeout;
    request.clientLibrary = options.clientLibrary;
    request.upgrade = options.upgrade;
    if (request.upgrade && !request.upgrade->engine.empty())
        nullcheck::checker::checkTargetEngine(*request.upgrade);
    return request;
}

// The exit code that an interrupt asks for; 0: none.
int interruptExitCode()
{
    const int signal = interruptSignal;
    return signal ? 128 + signal : 0;
}

// Checks, prints the report and closes the attachments.
int run(const Options& options, Request request)
{
    outcome.options = options;
    TerminalProgress progress(Clock::now());
    request.login = credentials(options);
    request.progress = &progress;
    request.interrupted = interruptExitCode;
    request.abandon = abandonRun;
    outcome.run = std::make_unique<CheckRun>(std::move(request));
    catchInterrupts();
    outcome.run->execute();
    for (const auto& w : outcome.run->warnings())
        std::cerr << "nullcheck-cli: warning: " << printable(w, "\n") << "\n";
    const int code = printReport();
    // An interrupt while they close ends the program as it ends a run.
    const int before = interruptSignal;
    const bool closed = outcome.run->close(kCloseLimit, [before] { return interruptSignal != before; });
    const int exitCode = interruptSignal ? 128 + interruptSignal : code;
    if (!closed) {
        if (interruptSignal == before)
            std::cerr << "nullcheck-cli: warning: closing the database did not end within " << kCloseLimit.count()
                      << " s; the program ends without waiting for it\n";
        leave(exitCode);
    }
    return exitCode;
}

// The engine's root, chosen before the client library loads.
void chooseEngine(const Request& request)
{
    std::vector<std::string> warnings;
    engineRoot = nullcheck::checker::chooseEngine(request, warnings).release();
    for (const auto& w : warnings)
        std::cerr << "nullcheck-cli: warning: " << printable(w, "\n") << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    occupyClosedDescriptors();
    if (argc == 5 && std::strcmp(argv[1], kTargetTrialMode) == 0)
        return targetTrialChild(argv[2], argv[3], argv[4]);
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
        const Request request = requestFor(options);
        chooseEngine(request);
        const int code = run(options, request);
        removeEngineRoot();
        return code;
    } catch (const std::exception& e) {
        std::cerr << "nullcheck-cli: " << printable(e.what(), "\n") << "\n";
        removeEngineRoot();
        return 2;
    }
}

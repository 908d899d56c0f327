/*
 * Starts programs for the tests, gathers their exit code and output, and prepares files for them.
 * Both Child constructors build a command that the wrapped process child runs; the test may then
 * wait for text, type or send signals, and finish() turns the ending into a Result. A Deadline
 * watches a Child from a second thread, so the Child has to outlive it.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <termios.h>

namespace clitest {

namespace {

std::runtime_error systemError(const std::string& what)
{
    // Reads errno, so call it straight after the call that failed, before anything else can
    // overwrite it.
    return std::runtime_error(what + ": " + std::strerror(errno));
}

nullcheck::process::Command command(const std::string& program, const std::vector<std::string>& args,
                                   const Environment& extra, bool terminal)
{
    using nullcheck::process::Stream;
    nullcheck::process::Command c{{program}, {}, terminal ? Stream::Terminal : Stream::Null, Stream::Capture,
                                  terminal ? Stream::Terminal : Stream::Capture};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.environment = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", std::nullopt}};
    // Applied after the defaults, and by assignment, so a test's own ISC_USER or ISC_PASSWORD
    // replaces the one set above.
    for (const auto& [name, value] : extra)
        c.environment[name] = value;
    return c;
}

} // namespace

Child::Child(const std::vector<std::string>& args, const Environment& extra, bool terminal)
    : Child(NULLCHECK_CLI, args, extra, terminal)
{
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const Environment& extra,
             bool terminal)
    : child_(command(program, args, extra, terminal))
{
}

bool Child::terminalEchoes() const
{
    termios settings{};
    // No terminal is an error, not "false": a test for hidden typing must not pass because there
    // was nothing to type on.
    if (child_.terminal() < 0 || ::tcgetattr(child_.terminal(), &settings) != 0)
        throw systemError("reading the terminal's settings");
    return (settings.c_lflag & ECHO) != 0;
}

bool Child::waitForStderr(const std::string& text, std::chrono::seconds timeout)
{
    return child_.waitForErrors(text, timeout);
}

bool Child::waitForStdout(const std::string& text, std::chrono::seconds timeout)
{
    return child_.waitForOutput(text, timeout);
}

void Child::type(const std::string& text)
{
    child_.type(text);
}

void Child::signal(int number)
{
    child_.signal(number);
}

void Child::closeStdout()
{
    child_.closeOutput();
}

int Child::takeStdout()
{
    return child_.takeOutput();
}

Result Child::finish()
{
    const nullcheck::process::Ending ending = child_.finish();
    return {ending.code, child_.out(), child_.err()};
}

Result runCli(const std::vector<std::string>& args, const Environment& extra)
{
    Child child(args, extra, false);
    return child.finish();
}

Result runProgram(const std::string& program, const std::vector<std::string>& args)
{
    Child child(program, args, {}, false);
    return child.finish();
}

Deadline::Deadline(Child& child, std::chrono::seconds limit)
    : thread_([this, &child, limit] {
          std::unique_lock lock(mutex_);
          // The predicate is checked before sleeping too, so an end() that comes before this
          // thread first waits is not missed. The result is false only if done_ is still unset
          // when the limit is up.
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
              expired_ = true;
              child.signal(SIGKILL);
          }
      })
{
}

Deadline::~Deadline()
{
    end();
}

bool Deadline::end()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Read without the lock, as the thread that writes it has been joined. A second call skips the
    // join and gives the same answer.
    return !expired_;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string engineRootWith(const std::string& folder, const std::string& file, const std::string& extra)
{
    namespace fs = std::filesystem;
    const fs::path installed = NULLCHECK_ENGINE_ROOT;
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(installed)) {
        // Were `file` linked as well, the write below would go through the link into the installed
        // file. A link that already exists makes create_symlink throw, so `folder` must not hold
        // these names yet.
        if (entry.path().filename() != file)
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    }
    // The newline before `extra` keeps it off the last line of a file that ends without one.
    std::ofstream(fs::path(folder) / file) << readFile((installed / file).string()) << "\n" << extra << "\n";
    return folder;
}

} // namespace clitest

// Runs nullcheck-cli as a child process and collects what it writes.
#pragma once

#include "process/child.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

struct Result {
    int code = -1; // exit status; -1 when ended by a signal
    std::string out;
    std::string err;
};

// The environment of the test with ISC_USER=SYSDBA and without ISC_PASSWORD,
// plus `extra`. SYSDBA owns the test databases: without a name the embedded
// engine takes the system user's, which has rights in them only as root.
using Environment = std::map<std::string, std::string>;

class Child {
public:
    // With `terminal`, stdin and stderr are a pseudo-terminal; else stdin is
    // /dev/null and stderr a pipe.
    Child(const std::vector<std::string>& args, const Environment& extra, bool terminal);
    // Another program than nullcheck-cli, the same way.
    Child(const std::string& program, const std::vector<std::string>& args, const Environment& extra, bool terminal);

    // Reads stderr until it holds `text`; false when the child ends or time runs out first.
    bool waitForStderr(const std::string& text, std::chrono::seconds timeout);
    // The same for stdout.
    bool waitForStdout(const std::string& text, std::chrono::seconds timeout);
    // Types on the terminal.
    void type(const std::string& text);
    void signal(int number);
    // Whether the terminal (when there is one) echoes what is typed.
    bool terminalEchoes() const;
    // A reader that goes away: later writes to stdout fail.
    void closeStdout();
    // A reader that stops reading: stdout's pipe, no longer read, for the
    // caller to close.
    int takeStdout();
    Result finish();

private:
    nullcheck::process::Child child_;
};

Result runCli(const std::vector<std::string>& args, const Environment& extra = {});
Result runProgram(const std::string& program, const std::vector<std::string>& args);

// Kills the child when it has not ended in time, so that a hang fails the test.
class Deadline {
public:
    Deadline(Child& child, std::chrono::seconds limit);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // True when the child ended by itself.
    bool end();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// A root directory for the embedded engine in `folder` (made): links to the
// installed root's files, but `file`, which is the installed one with `extra`
// appended. Processes started with FIREBIRD set to it use those settings.
std::string engineRootWith(const std::string& folder, const std::string& file, const std::string& extra);

} // namespace clitest

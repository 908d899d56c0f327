// Runs nullcheck-cli as a child process and collects what it writes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace clitest {

struct Result {
    int code = -1; // exit status; -1 when ended by a signal
    std::string out;
    std::string err;
};

// The environment of the test without ISC_USER / ISC_PASSWORD, plus `extra`.
using Environment = std::map<std::string, std::string>;

class Child {
public:
    // stderr goes to a pseudo-terminal when `terminalStderr`, else to a pipe.
    Child(const std::vector<std::string>& args, const Environment& extra, bool terminalStderr);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads stderr until it holds `text`; false when the child ends or time runs out first.
    bool waitForStderr(const std::string& text, std::chrono::seconds timeout);
    void signal(int number);
    Result finish();

private:
    void pump(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Result result_;
};

Result runCli(const std::vector<std::string>& args, const Environment& extra = {});

} // namespace clitest

// Child processes without a shell: a program and its arguments, the environment
// changed by name, each standard stream inherited, discarded, captured or on a
// pseudo-terminal, and a wait that a stop request or a time limit ends by
// killing the child. posix_spawn, never fork: the callers have the database
// engine and its threads loaded. The child starts with no signal blocked and
// SIGINT, SIGTERM and SIGPIPE at their defaults, whatever this process does
// with them.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nullcheck::process {

enum class Stream {
    Inherit,  // this process's own
    Null,     // /dev/null
    Capture,  // stdout, stderr: a pipe that this side reads
    Output,   // stderr: where stdout goes
    Terminal, // stdin, stderr: one new pseudo-terminal, read and typed on by this side
};

struct Command {
    std::vector<std::string> args; // args[0]: a path, or a name looked up on PATH
    // Changes to this process's environment: a value sets the variable, none removes it.
    std::map<std::string, std::optional<std::string>> environment = {};
    Stream in = Stream::Inherit;
    Stream out = Stream::Inherit;
    Stream err = Stream::Inherit;
};

struct Ending {
    int code = -1;        // exit status; -1 when ended by a signal
    int signal = 0;       // the signal that ended it, 0 when it exited
    bool stopped = false; // killed on a stop request
    bool timedOut = false; // killed when its time ran out
};

using Limit = std::optional<std::chrono::milliseconds>;

class Child {
public:
    // Starts the program; throws std::system_error (code ENOENT: no such program).
    explicit Child(const Command& command);
    // Kills a child that still runs and waits for it.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // Writes onto the pseudo-terminal.
    void type(const std::string& text);
    // The pseudo-terminal's side of this process; -1 without one.
    int terminal() const { return terminal_; }
    // Closes the read end of captured stdout: the child's later writes fail.
    void closeOutput();
    // Hands the read end of captured stdout to the caller, no longer read here.
    int takeOutput();

    // Reads the captured streams until `text` shows on stdout (stderr); false
    // when that stream ends or the time runs out first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForErrors(const std::string& text, std::chrono::milliseconds timeout);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Reads the captured streams to their end and waits for the child, killing
    // it on a stop request or after `limit`.
    Ending finish(const std::stop_token& stop = {}, Limit limit = {});

private:
    using Clock = std::chrono::steady_clock;
    bool waitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds timeout);
    bool pump(int timeoutMs);
    bool reap(int options);
    void drain(std::optional<Clock::time_point> deadline);
    void send(int number);
    int waitMs(std::optional<Clock::time_point> deadline) const;

    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the child ends; -1 where the kernel has none
    int outFd_ = -1;
    int errFd_ = -1;
    int terminal_ = -1;
    std::string out_;
    std::string err_;
    bool errIsTerminal_ = false;
    Ending ending_;
    bool ended_ = false;
};

struct Output {
    Ending ending;
    std::string out;
    std::string err;
};

// Starts the command and finishes it.
Output run(const Command& command, const std::stop_token& stop = {}, Limit limit = {});

} // namespace nullcheck::process

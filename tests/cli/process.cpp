#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

namespace {

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> environmentWith(const Environment& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "ISC_USER" && name != "ISC_PASSWORD" && !extra.count(name))
            env.push_back(entry);
    }
    if (!extra.count("ISC_USER"))
        env.push_back("ISC_USER=SYSDBA");
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> p;
    for (auto& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// The child's standard streams: output to the pipe `out`; input and errors to
// the terminal `terminalName`, or input from /dev/null and errors to `errWrite`.
void plumb(posix_spawn_file_actions_t& actions, const int out[2], int errRead, int errWrite,
           const std::string& terminalName)
{
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!terminalName.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminalName.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, terminalName.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addclose(&actions, errRead);
    if (errWrite >= 0)
        posix_spawn_file_actions_addclose(&actions, errWrite);
}

} // namespace

Child::Child(const std::vector<std::string>& args, const Environment& extra, bool terminal)
    : Child(NULLCHECK_CLI, args, extra, terminal)
{
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const Environment& extra,
             bool terminal)
{
    int out[2];
    if (::pipe(out) != 0)
        throw systemError("pipe");
    int errRead = -1;
    int errWrite = -1;
    std::string terminalName;
    if (terminal) {
        errRead = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (errRead < 0 || ::grantpt(errRead) != 0 || ::unlockpt(errRead) != 0)
            throw systemError("pseudo-terminal");
        terminalName = ::ptsname(errRead);
    } else {
        int err[2];
        if (::pipe(err) != 0)
            throw systemError("pipe");
        errRead = err[0];
        errWrite = err[1];
    }

    posix_spawn_file_actions_t actions;
    plumb(actions, out, errRead, errWrite, terminalName);
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), program);
    std::vector<std::string> env = environmentWith(extra);
    auto argp = pointers(argv);
    auto envp = pointers(env);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (errWrite >= 0)
        ::close(errWrite);
    outFd_ = out[0];
    errFd_ = errRead;
    if (terminal)
        terminalFd_ = ::dup(errRead);
    if (spawned != 0) {
        errno = spawned;
        throw systemError("starting " + program);
    }
}

bool Child::terminalEchoes() const
{
    termios settings{};
    if (terminalFd_ < 0 || ::tcgetattr(terminalFd_, &settings) != 0)
        throw systemError("reading the terminal's settings");
    return (settings.c_lflag & ECHO) != 0;
}

Child::~Child()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
    if (terminalFd_ >= 0)
        ::close(terminalFd_);
}

// Reads whatever is ready on stdout and stderr; a closed or failed stream is dropped.
void Child::pump(int timeoutMs)
{
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // A pseudo-terminal reports EIO once the child has closed it.
            ::close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
}

bool Child::waitForStderr(const std::string& text, std::chrono::seconds timeout)
{
    return waitFor(result_.err, text, timeout);
}

bool Child::waitForStdout(const std::string& text, std::chrono::seconds timeout)
{
    return waitFor(result_.out, text, timeout);
}

bool Child::waitFor(const std::string& stream, const std::string& text, std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (stream.find(text) == std::string::npos) {
        if ((outFd_ < 0 && errFd_ < 0) || std::chrono::steady_clock::now() > end)
            return false;
        pump(100);
    }
    return true;
}

void Child::type(const std::string& text)
{
    if (::write(terminalFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw systemError("typing on the terminal");
}

void Child::signal(int number)
{
    ::kill(pid_, number);
}

void Child::closeStdout()
{
    if (outFd_ >= 0)
        ::close(outFd_);
    outFd_ = -1;
}

int Child::takeStdout()
{
    const int fd = outFd_;
    outFd_ = -1;
    return fd;
}

Result Child::finish()
{
    while (outFd_ >= 0 || errFd_ >= 0) {
        pump(1000);
        // The pseudo-terminal stays open as long as anything holds it; stop once the child is gone.
        int status = 0;
        if (outFd_ < 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pump(0);
            pid_ = -1;
            result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result_;
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            throw systemError("waitpid");
    }
    pid_ = -1;
    result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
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
        if (entry.path().filename() != file)
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    }
    std::ofstream(fs::path(folder) / file) << readFile((installed / file).string()) << "\n" << extra << "\n";
    return folder;
}

} // namespace clitest

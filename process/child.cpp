/*
 * Starts a program through posix_spawn, collects its output and reports how it ended. The Child
 * constructor gathers descriptors in Ends, describes the child's streams and signals in Actions
 * and Attributes, and keeps this side's ends after the spawn. From then on pump() is the one step
 * that moves things forward: it polls both streams and the pidfd, appends what it reads and reaps
 * the child. waitFor(), finish() and drain() are loops around it. A descriptor of -1 means closed
 * or handed on, and poll() ignores it.
 */
#include "process/child.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nullcheck::process {

namespace {

// The code is a parameter because posix_spawnp() returns its error, while the other calls here
// leave theirs in errno.
std::system_error systemError(int code, const std::string& what)
{
    return std::system_error(code, std::generic_category(), what);
}

// Entries named in `changes` are left out first and the new values appended, so no variable
// appears twice: with LANG set to "C" and TZ to none, the old LANG and TZ go and LANG=C is added.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            env.push_back(name + "=" + *value);
    }
    return env;
}

// The pointers lead into the strings themselves, so `texts` must outlive the result and stay
// unchanged. The null at the end is what exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> p;
    for (auto& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// The file descriptors made for a child, closed unless handed on.
struct Ends {
    int outRead = -1, outWrite = -1, errRead = -1, errWrite = -1, terminal = -1;
    std::string terminalName;
    // Also runs when the constructor of Child throws halfway, so a failed start leaves no
    // descriptor open.
    ~Ends()
    {
        for (int fd : {outRead, outWrite, errRead, errWrite, terminal}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    static int take(int& fd)
    {
        const int taken = fd;
        fd = -1;
        return taken;
    }
};

void makePipe(int& read, int& write)
{
    int ends[2];
    // Close-on-exec is set in the same call: between two calls, another thread could start a
    // process that inherits a write end, and the reader would then wait for that process too.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw systemError(errno, "pipe");
    read = ends[0];
    write = ends[1];
}

void makeTerminal(Ends& ends)
{
    // Stored before the checks, so that Ends closes it if a later step fails. O_NOCTTY keeps it
    // from becoming this process's controlling terminal.
    ends.terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (ends.terminal < 0 || ::grantpt(ends.terminal) != 0 || ::unlockpt(ends.terminal) != 0 ||
        ::fcntl(ends.terminal, F_SETFD, FD_CLOEXEC) != 0)
        throw systemError(errno, "pseudo-terminal");
    // Copied at once, as ptsname() may reuse its buffer on the next call.
    ends.terminalName = ::ptsname(ends.terminal);
}

class Actions {
public:
    Actions() { posix_spawn_file_actions_init(&actions_); }
    ~Actions() { posix_spawn_file_actions_destroy(&actions_); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    void open(int fd, const std::string& path, int flags) { posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0); }
    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

private:
    posix_spawn_file_actions_t actions_;
};

// The pipes' write ends (without close-on-exec, as dup2 makes them) become the
// child's streams; everything else of this process is closed on exec.
void plumb(const Command& command, Ends& ends, Actions& actions)
{
    const int terminalFlags = O_RDWR | O_NOCTTY;
    if (command.in == Stream::Null)
        actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    else if (command.in == Stream::Terminal)
        actions.open(STDIN_FILENO, ends.terminalName, terminalFlags);
    // The child carries out the actions in the order they are added, so stdout must be settled
    // before stderr: Stream::Output copies whatever stdout is by then. Inherit adds no action.
    if (command.out == Stream::Null)
        actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    else if (command.out == Stream::Capture)
        actions.dup(ends.outWrite, STDOUT_FILENO);
    if (command.err == Stream::Null)
        actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    else if (command.err == Stream::Capture)
        actions.dup(ends.errWrite, STDERR_FILENO);
    else if (command.err == Stream::Output)
        actions.dup(STDOUT_FILENO, STDERR_FILENO);
    else if (command.err == Stream::Terminal)
        actions.open(STDERR_FILENO, ends.terminalName, terminalFlags);
}

class Attributes {
public:
    Attributes()
    {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, and the mask is inherited as well; both are
        // therefore set explicitly.
        for (int number : {SIGINT, SIGTERM, SIGPIPE})
            sigaddset(&defaults, number);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // Without these flags the mask and the defaults set above would have no effect.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~Attributes() { posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Reads what is there; false once the stream has ended (or failed), and then closes it.
bool readInto(int fd, std::string& text)
{
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Nothing was read, but the stream is still open, so the caller must keep the descriptor.
    if (n < 0 && errno == EINTR)
        return true;
    // A pseudo-terminal reports EIO once the child has closed it.
    ::close(fd);
    return false;
}

} // namespace

Child::Child(const Command& command)
{
    if (command.args.empty())
        throw std::invalid_argument("a child process needs a program");
    // Its destructor closes the write ends in this process, on success too; while one stayed open
    // here, the pipes would never report their end.
    Ends ends;
    if (command.out == Stream::Capture)
        makePipe(ends.outRead, ends.outWrite);
    if (command.err == Stream::Capture)
        makePipe(ends.errRead, ends.errWrite);
    if (command.in == Stream::Terminal || command.err == Stream::Terminal)
        makeTerminal(ends);
    Actions actions;
    plumb(command, ends, actions);
    Attributes attributes;
    std::vector<std::string> args = command.args;
    std::vector<std::string> env = environmentWith(command.environment);
    // The temporary pointer arrays live until the call returns, which is long enough. Nothing
    // after a successful spawn throws, which matters because a constructor that throws does not
    // run ~Child() to kill and reap.
    const int spawned =
        ::posix_spawnp(&pid_, args[0].c_str(), actions.get(), attributes.get(), pointers(args).data(),
                       pointers(env).data());
    if (spawned != 0)
        throw systemError(spawned, "cannot start " + args[0]);
    // The child has not been reaped yet, so its number cannot have passed to another process. On
    // failure this is -1, and pump() and waitMs() fall back to polling waitpid().
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    outFd_ = Ends::take(ends.outRead);
    // A duplicate, so that the reading side can be closed at its end while type() still has
    // terminal_.
    errFd_ = command.err == Stream::Terminal ? ::fcntl(ends.terminal, F_DUPFD_CLOEXEC, 0) : Ends::take(ends.errRead);
    terminal_ = Ends::take(ends.terminal);
    errIsTerminal_ = command.err == Stream::Terminal;
}

Child::~Child()
{
    // SIGKILL cannot be caught or ignored, so the blocking wait comes to an end; without it the
    // child would remain a zombie.
    if (!ended_) {
        send(SIGKILL);
        reap(0);
    }
    for (int fd : {pidfd_, outFd_, errFd_, terminal_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Failures are ignored, as the child may already have ended. finish() also calls this from the
// thread that requests a stop.
void Child::send(int number)
{
    // Through the pidfd a signal never reaches another process that took the number.
    if (pidfd_ >= 0)
        ::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0);
    else if (!ended_)
        ::kill(pid_, number);
}

void Child::signal(int number)
{
    send(number);
}

// Without a pseudo-terminal the write goes to descriptor -1, and the resulting EBADF is thrown.
void Child::type(const std::string& text)
{
    if (::write(terminal_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw systemError(errno, "typing on the terminal");
}

void Child::closeOutput()
{
    if (outFd_ >= 0)
        ::close(outFd_);
    outFd_ = -1;
}

// The caller must close the descriptor. What was read before stays in out() and is not handed
// over.
int Child::takeOutput()
{
    const int fd = outFd_;
    outFd_ = -1;
    return fd;
}

bool Child::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    return waitFor(out_, text, timeout);
}

bool Child::waitForErrors(const std::string& text, std::chrono::milliseconds timeout)
{
    return waitFor(err_, text, timeout);
}

// Searches all the text collected so far, so output that came earlier counts at once. Both streams
// are read meanwhile, which keeps the other pipe from filling up and blocking the child. The clock
// is checked between steps of up to 100 ms, so a wait can slightly overrun.
bool Child::waitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (stream.find(text) == std::string::npos) {
        if ((outFd_ < 0 && errFd_ < 0) || Clock::now() > end)
            return false;
        pump(100);
    }
    return true;
}

bool Child::reap(int options)
{
    int status = 0;
    pid_t reaped = 0;
    do
        reaped = ::waitpid(pid_, &status, options);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    // Set even when waitpid() fails, so that loops waiting for the end stop; ending_ then keeps
    // its code of -1 and signal of 0.
    ended_ = true;
    if (reaped == pid_) {
        // An exit with status 3 gives code 3 and signal 0; a death by SIGKILL gives code -1 and
        // signal 9.
        ending_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ending_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return true;
}

// Waits up to `timeoutMs` (-1: no limit) for output or the child's end, and takes both in.
bool Child::pump(int timeoutMs)
{
    // The pidfd is left out once the child is reaped: it stays readable and would make every later
    // poll return at once.
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {ended_ ? -1 : pidfd_, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeoutMs);
    bool read = false;
    for (int i = 0; i < 2 && ready > 0; ++i) {
        // A hang-up counts as well, since read() must still fetch the remaining bytes and then see
        // the end.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        int& fd = i == 0 ? outFd_ : errFd_;
        if (readInto(fd, i == 0 ? out_ : err_))
            read = true;
        else
            fd = -1;
    }
    // With a pidfd the child is reaped when that becomes readable; without one, each pass asks
    // waitpid().
    if (!ended_ && (pidfd_ < 0 || (ready > 0 && fds[2].revents)))
        reap(WNOHANG);
    return read;
}

// After the child's end: what it left in the pipes, to their end (another
// holder of a pipe is waited for until the deadline), and what the terminal
// holds now.
void Child::drain(std::optional<Clock::time_point> deadline)
{
    // Another process may hold the terminal open, so its end is not waited for: reading stops when
    // a pass brings nothing, and the descriptor is closed.
    if (errIsTerminal_ && errFd_ >= 0) {
        while (errFd_ >= 0 && pump(0)) {
        }
        if (errFd_ >= 0)
            ::close(errFd_);
        errFd_ = -1;
    }
    // Without a deadline this lasts until the last holder of each pipe has closed it, even a
    // process the child left behind.
    while ((outFd_ >= 0 || errFd_ >= 0) && !(deadline && Clock::now() >= *deadline))
        pump(waitMs(deadline));
}

// How long a wait for the child may block: until the deadline; in steps
// where there is no pidfd, as waitpid is then polled.
int Child::waitMs(std::optional<Clock::time_point> deadline) const
{
    long long wait = -1;
    // Rounded up, because 0.4 ms cut to 0 would make the caller spin until the deadline. One
    // already past gives 0.
    if (deadline)
        wait = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count());
    // With 2500 ms left, or no deadline at all, the wait becomes 20 ms.
    if (pidfd_ < 0)
        wait = wait < 0 ? 20 : std::min<long long>(wait, 20);
    return static_cast<int>(wait);
}

Ending Child::finish(const std::stop_token& stop, Limit limit)
{
    std::optional<Clock::time_point> deadline;
    if (limit)
        deadline = Clock::now() + *limit;
    std::atomic<bool> stopped = false;
    {
        // Runs on the thread that requests the stop, hence the atomic flag, or right here if the
        // stop came earlier. Leaving the block waits for a callback still running elsewhere, so
        // none touches `stopped` or this child afterwards.
        const std::stop_callback onStop(stop, [this, &stopped] {
            stopped = true;
            send(SIGKILL);
        });
        while (!ended_) {
            // After the time-out kill the deadline is dropped: being past, it would turn the wait
            // for the child's end into a busy loop.
            pump(waitMs(ending_.timedOut ? std::nullopt : deadline));
            if (!ended_ && !ending_.timedOut && deadline && Clock::now() >= *deadline) {
                ending_.timedOut = true;
                send(SIGKILL);
            }
        }
    }
    ending_.stopped = stopped;
    drain(deadline);
    return ending_;
}

// The texts are copied into the result before `child` is destroyed. A program that cannot be
// started throws from the constructor, so there is no Output for it.
Output run(const Command& command, const std::stop_token& stop, Limit limit)
{
    Child child(command);
    const Ending ending = child.finish(stop, limit);
    return {ending, child.out(), child.err()};
}

} // namespace nullcheck::process

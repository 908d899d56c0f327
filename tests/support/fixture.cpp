/*
 * Builds test databases with a separate builder program and keeps each result as a master file
 * that later calls copy. A build writes its script to a file, makes a key from the bytes, and lets
 * the key pick the master; the builder runs when that master is missing, under a lock that
 * processes with the same key share. Temporary paths come from one folder per process and a common
 * counter. The remaining functions run gbak and supply the login and database name for tests that
 * go through the local server.
 */
#include "fixture.h"

#include "script_file.h"

#include "process/child.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fixture {

namespace {

// Removed when the process ends; files that the server still holds open are
// only unlinked, which the server tolerates.
class TempFolder {
public:
    TempFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nullcheck-test-XXXXXX";
        // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder name.
        // It creates the folder for its owner alone, hence the wider mode set below.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder from " + pattern + ": " +
                                     std::strerror(errno));
        // The server process must reach the files too, whoever it runs as.
        ::chmod(pattern.c_str(), 0777);
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& tempFolder()
{
    // Created at the first call, so a process that asks for no path makes no folder.
    static TempFolder folder;
    return folder.path();
}

std::string uniqueName(const std::string& stem, const char* extension)
{
    // One counter serves every stem and extension: demo-1.fdb may be followed by script-2.txt.
    // Being atomic, it keeps names distinct across threads too.
    static std::atomic<unsigned> counter{0};
    return tempFolder() + "/" + stem + "-" + std::to_string(++counter) + extension;
}

// Runs the builder; its stdout and stderr together.
nullcheck::process::Output runBuilder(const std::string& database, const std::string& scriptFile)
{
    using nullcheck::process::Stream;
    return nullcheck::process::run(
        {{NULLCHECK_FIXTURE_BUILDER, "build", database, scriptFile}, {}, Stream::Inherit, Stream::Capture, Stream::Output});
}

} // namespace

// The exit code is handed back unchecked, so a test can also examine a run that is meant to fail.
GbakRun gbak(const std::vector<std::string>& args)
{
    using nullcheck::process::Stream;
    std::vector<std::string> command{"gbak", "-user", "SYSDBA"};
    command.insert(command.end(), args.begin(), args.end());
    const nullcheck::process::Output run =
        nullcheck::process::run({command, {}, Stream::Null, Stream::Capture, Stream::Output});
    return {run.ending.code, run.out};
}

namespace {

std::string readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened sets the fail state without end-of-file, and that
    // combination throws here.
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + file);
    return bytes;
}

// An exclusive lock on a file, held for the object's life.
class FileLock {
public:
    // flock belongs to the open file description, so two threads that each open the file exclude
    // each other as well. Close-on-exec keeps the builder, started while the lock is held, from
    // inheriting the descriptor and prolonging the lock.
    explicit FileLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // Saved first, because close may overwrite errno.
                const int error = errno;
                ::close(fd_);
                throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(error));
            }
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

} // namespace

void build(const std::string& path, const Script& script)
{
    const std::string scriptFile = uniqueName("script", ".txt");
    writeScript(scriptFile, script);
    std::error_code ignored;
    // The builder loads the client library of the installation that FIREBIRD names.
    const char* engine = std::getenv("FIREBIRD");
    // The key takes the script's contents, not its unique file name, so equal scripts share one
    // master. Another engine installation gives another key.
    const std::string key = readFile(scriptFile) + "\nFIREBIRD=" + (engine ? engine : "");
    try {
        buildOnce(path, key, [&scriptFile](const std::string& target) {
            const nullcheck::process::Output built = runBuilder(target, scriptFile);
            if (built.ending.code != 0)
                throw std::runtime_error("building the test database " + target + " failed:\n" + built.out);
        });
    } catch (...) {
        // The non-throwing overload keeps a failed cleanup from replacing the build error that is
        // rethrown.
        std::filesystem::remove(scriptFile, ignored);
        throw;
    }
    std::filesystem::remove(scriptFile, ignored);
}

void buildOnce(const std::string& path, const std::string& key,
               const std::function<void(const std::string&)>& make)
{
    namespace fs = std::filesystem;
    const fs::path cache = NULLCHECK_FIXTURE_CACHE;
    fs::create_directories(cache);
    // A new builder may build differently: its stamp is part of the key.
    const fs::path builder = NULLCHECK_FIXTURE_BUILDER;
    const std::string stamp = std::to_string(fs::last_write_time(builder).time_since_epoch().count()) + "/" +
                              std::to_string(fs::file_size(builder)) + "\n";
    char name[17];
    // Sixteen hex digits and the terminator fill the 17 bytes: a hash of 0x2a gives
    // 000000000000002a.fdb, with .lock and .building files beside it.
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(stamp + key));
    const fs::path master = cache / (std::string(name) + ".fdb");

    {
        // One process builds while the others with the same key wait for it.
        FileLock lock(cache / (std::string(name) + ".lock"));
        // Tested only once the lock is held: a process that had to wait finds the master its
        // predecessor made and skips the build.
        if (!fs::exists(master)) {
            const fs::path partial = cache / (std::string(name) + ".building");
            std::error_code ignored;
            // A build that was killed may have left this file; holding the lock means nobody is
            // still writing it.
            fs::remove(partial, ignored);
            try {
                make(partial.string());
            } catch (...) {
                fs::remove(partial, ignored);
                throw;
            }
            // The master's name appears only after make has succeeded, so an existing master is a
            // complete one. Both names lie in the same folder, which lets the rename happen in one
            // step.
            fs::rename(partial, master);
        }
    }
    fs::copy_file(master, path, fs::copy_options::overwrite_existing);
    // The server opens it too, whoever it runs as.
    ::chmod(path.c_str(), 0666);
}

std::string tempPath(const std::string& stem)
{
    return uniqueName(stem, ".fdb");
}

ServerLogin serverLogin()
{
    const char* user = std::getenv("NULLCHECK_TEST_USER");
    const char* password = std::getenv("NULLCHECK_TEST_PASSWORD");
    // An empty variable counts as missing.
    if (!user || !*user || !password || !*password)
        throw std::runtime_error(
            "NULLCHECK_TEST_USER and NULLCHECK_TEST_PASSWORD are not set: run the tests through make test, "
            "which starts the server and creates the test user");
    return {user, password};
}

std::string serverName(const std::string& path)
{
    return "localhost:" + path;
}

} // namespace fixture

// nullcheck-bench: wall time of the window's check run, of nullcheck-cli with one
// and two attachments, and of the floor (one SELECT COUNT(*) per table), on a
// database of a given size that is built once and kept in a cache folder.
//
//   nullcheck-bench [--tables N] [--columns N] [--rows N] [--repeat N] CACHE_DIR
//
// Every measured run is a process of its own, started the same way, so each
// figure includes starting the engine and attaching.

#include "checker.h"
#include "connection.h"
#include "fixture.h"
#include "run.h"
#include "scan.h"

#include "ibx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int tables = 20;
    int columns = 10;
    long long rows = 200000;
};

std::string tableName(int t)
{
    char name[16];
    std::snprintf(name, sizeof name, "T%02d", t);
    return name;
}

// Clean rows in bulk through one EXECUTE BLOCK per table; three rows per table
// with a NULL in the last column, which the catalogue declares NOT NULL.
fixture::Script benchScript(const Size& size)
{
    fixture::Script s;
    for (int t = 1; t <= size.tables; ++t) {
        const std::string table = tableName(t);
        std::string columns;
        std::string values;
        std::string nullRow;
        for (int c = 1; c <= size.columns; ++c) {
            const std::string sep = c > 1 ? ", " : "";
            columns += sep + "C" + std::to_string(c) + " INTEGER" + (c < size.columns ? " NOT NULL" : "");
            values += sep + ":I";
            nullRow += sep + (c < size.columns ? "0" : "NULL");
        }
        s.ddl.push_back("CREATE TABLE " + table + " (" + columns + ")");
        s.ddl.push_back("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(size.rows) +
                        ") DO BEGIN INSERT INTO " + table + " VALUES (" + values + "); I = I + 1; END END");
        for (int k = 0; k < 3; ++k)
            s.limboDml.push_back("INSERT INTO " + table + " VALUES (" + nullRow + ")");
        s.setNotNull.push_back("ALTER TABLE " + table + " ALTER C" + std::to_string(size.columns) + " SET NOT NULL");
    }
    return s;
}

std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs a program with stdout to /dev/null; returns its wall time in seconds.
double timed(const std::vector<std::string>& args, int expectedExit)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedExit)
        throw std::runtime_error(args[0] + " " + args[1] + " ended with status " + std::to_string(status));
    return seconds;
}

class FixedPrompt : public ibx::LoginPrompt {
public:
    std::optional<Answer> ask(const std::string&, const std::string&, const std::string&, bool) override
    {
        return Answer{"SYSDBA", ""};
    }
};

class NoSummary : public nullcheck::SummaryLine {
public:
    void setText(const std::string&) override {}
    void show() override {}
};

class Candidates : public nullcheck::CandidateList {
public:
    int count() const override { return static_cast<int>(names_.size()); }
    std::string text(int index) const override { return names_.at(static_cast<std::size_t>(index)).first; }
    bool ticked(int index) const override { return names_.at(static_cast<std::size_t>(index)).second; }
    void clear() override { names_.clear(); }
    void append(const std::string& text) override { names_.emplace_back(text, false); }
    void setTicked(int index, bool on) override { names_.at(static_cast<std::size_t>(index)).second = on; }

private:
    std::vector<std::pair<std::string, bool>> names_;
};

class CountingView : public nullcheck::RunView {
public:
    void clearLog() override { warnings = 0; }
    void appendLog(const std::string&) override { ++warnings; }
    void setCurrentTable(const std::string&) override {}
    void yield() override {}
    void showMessage(const std::string&) override {}
    int warnings = 0;
};

// (a) The window's check run, headless: the catalogue scan with every table ticked, then the run.
int measureWindow(const std::string& database)
{
    FixedPrompt prompt;
    NoSummary summary;
    Candidates candidates;
    CountingView view;
    ibx::TIBDatabase DB;
    ibx::TIBTransaction TR;
    ibx::TIBQuery qFields("qFields");
    ibx::TIBQuery qTables("qTables");
    ibx::TIBSQL Q;
    nullcheck::setupConnection(DB, TR);
    DB.setPrompt(&prompt);
    nullcheck::setupCatalogueQueries(qFields, qTables, DB, TR);
    nullcheck::setupWorkStatement(Q, DB, TR);
    nullcheck::scanCatalogue(DB, TR, qFields, qTables, database, summary, candidates);
    nullcheck::startChecking(DB, qFields, Q, candidates, view);
    DB.Close();
    return view.warnings > 0 ? 0 : 1;
}

// (d) The floor: one SELECT COUNT(*) per table, on an attachment made as nullcheck-cli makes its own.
int measureFloor(const std::string& database, int tables)
{
    const nullcheck::cli::Credentials login{"SYSDBA", ""};
    nullcheck::cli::Attachment attachment(login);
    attachment.open(database);
    ibx::TIBSQL& Q = attachment.Q;
    long long rows = 0;
    for (int t = 1; t <= tables; ++t) {
        Q.setSQL({"SELECT COUNT(*) FROM " + tableName(t)});
        Q.ExecQuery();
        rows += Q.Fields(0).asInt64();
        Q.Close();
    }
    attachment.close();
    std::cout << rows << "\n";
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long long number(const char* text)
{
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (!end || *end || n <= 0)
        throw std::runtime_error(std::string("not a positive number: ") + text);
    return n;
}

int benchmark(int argc, char** argv)
{
    Size size;
    int repeat = 3;
    std::string cacheDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--tables")
            size.tables = static_cast<int>(number(argv[++i]));
        else if (i + 1 < argc && arg == "--columns")
            size.columns = static_cast<int>(number(argv[++i]));
        else if (i + 1 < argc && arg == "--rows")
            size.rows = number(argv[++i]);
        else if (i + 1 < argc && arg == "--repeat")
            repeat = static_cast<int>(number(argv[++i]));
        else if (cacheDir.empty() && arg[0] != '-')
            cacheDir = arg;
        else
            throw std::runtime_error("usage: nullcheck-bench [--tables N] [--columns N] [--rows N] [--repeat N] "
                                     "CACHE_DIR");
    }
    if (cacheDir.empty())
        throw std::runtime_error("CACHE_DIR is missing");
    if (size.tables > 99)
        throw std::runtime_error("at most 99 tables");

    std::filesystem::create_directories(cacheDir);
    const std::string database = std::filesystem::absolute(cacheDir).string() + "/bench-" +
                                 std::to_string(size.tables) + "x" + std::to_string(size.columns) + "x" +
                                 std::to_string(size.rows) + ".fdb";
    if (!std::filesystem::exists(database)) {
        std::cout << "building " << database << " ..." << std::flush;
        const auto start = Clock::now();
        const std::string partial = database + ".building";
        fixture::build(partial, benchScript(size));
        std::filesystem::rename(partial, database);
        std::cout << " " << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    }

    const std::string self = selfPath();
    const std::vector<std::string> floorRun = {self, "--measure-floor", database, std::to_string(size.tables)};
    const std::vector<std::string> windowRun = {self, "--measure-window", database};
    const auto cli = [&database](const char* jobs) {
        return std::vector<std::string>{NULLCHECK_CLI, "-j", jobs, database};
    };

    // One unmeasured pass puts the file into the system's cache.
    timed(floorRun, 0);

    std::vector<double> a, b, c, d;
    for (int r = 0; r < repeat; ++r) {
        a.push_back(timed(windowRun, 0));
        b.push_back(timed(cli("1"), 1));
        c.push_back(timed(cli("2"), 1));
        d.push_back(timed(floorRun, 0));
    }
    const double ma = median(a), mb = median(b), mc = median(c), md = median(d);
    std::printf("%d tables x %d checked columns x %lld rows, median of %d runs, wall time in seconds\n",
                size.tables, size.columns, size.rows, repeat);
    std::printf("(a) window check run, statement per column  %8.3f\n", ma);
    std::printf("(b) nullcheck-cli -j1                       %8.3f\n", mb);
    std::printf("(c) nullcheck-cli -j2                       %8.3f\n", mc);
    std::printf("(d) floor, SELECT COUNT(*) per table        %8.3f\n", md);
    std::printf("a/b %.2f (target >= 5)   b/d %.2f (target <= 1.3)   c/d %.2f (c faster than b: %s)\n", ma / mb,
                mb / md, mc / md, mc < mb ? "yes" : "no");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "--measure-window") == 0)
            return measureWindow(argv[2]);
        if (argc == 4 && std::strcmp(argv[1], "--measure-floor") == 0)
            return measureFloor(argv[2], static_cast<int>(number(argv[3])));
        return benchmark(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "nullcheck-bench: " << e.what() << "\n";
        return 2;
    }
}

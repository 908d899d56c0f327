// nullcheck-bench: wall time of the window's check run, of nullcheck-cli with one
// attachment and with one per core, and of the floor (one SELECT COUNT(*) per
// table), on a database that is built once and kept in a cache folder. On the
// realistic schema also the restore checks (--checks restore) beside what they
// spare a DBA: a trial backup and restore with gbak.
//
// FIREBIRD naming a 4.0 or 5.0 installation runs it all on that version: the
// database is built by its engine, nullcheck-cli loads its client, and the
// trial backup and restore go through its services API (it has no gbak).
//
//   nullcheck-bench [--schema wide|realistic|many] [--tables N] [--columns N] [--rows N]
//                   [--repeat N] CACHE_DIR
//
// Every measured run is a process of its own, started the same way, so each
// figure includes starting the engine and attaching.

#include "process/child.h"
#include "scheduler.h"
#include "windowlogic/connection.h"
#include "fixture.h"
#include "windowlogic/run.h"
#include "dataaccess/names.h"
#include "windowlogic/scan.h"

#include "dataaccess/ibx.h"
#include "dataaccess/service.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

enum class Schema { Wide, Realistic, Many };

struct Size {
    Schema schema = Schema::Wide;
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

// Statements run after the build, on a file with asynchronous writes: bulk rows
// that would take far longer page by page through the builder's synchronous ones.
using Fill = std::vector<std::string>;

// A table of keys BASE; entity tables E1.. with a primary key, two indexed
// foreign keys to BASE and three plain NOT NULL columns; link tables L1.. of
// two key columns only (primary key on both, a foreign key index on the second).
// Two rows per entity table hold NULLs in both foreign keys and in a plain column.
fixture::Script realisticScript(const Size& size, Fill& fill)
{
    fixture::Script s;
    const std::string rows = std::to_string(size.rows);
    s.ddl.push_back("CREATE TABLE BASE (ID INTEGER NOT NULL PRIMARY KEY, V1 INTEGER NOT NULL, "
                    "V2 VARCHAR(30) NOT NULL)");
    fill.push_back("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + rows +
                   ") DO BEGIN INSERT INTO BASE VALUES (:I, MOD(:I, 97), 'base ' || :I); I = I + 1; END END");
    const int entities = std::max(2, size.tables * 2 / 3);
    for (int e = 1; e <= entities; ++e) {
        const std::string t = "E" + std::to_string(e);
        s.ddl.push_back("CREATE TABLE " + t + " (ID INTEGER NOT NULL PRIMARY KEY, R1 INTEGER REFERENCES BASE (ID), "
                        "R2 INTEGER REFERENCES BASE (ID), V1 INTEGER, V2 VARCHAR(30), V3 DATE)");
        s.limboDml.push_back("INSERT INTO " + t + " VALUES (-1, NULL, NULL, 1, NULL, CURRENT_DATE)");
        s.limboDml.push_back("INSERT INTO " + t + " VALUES (-2, NULL, NULL, 2, 'x', CURRENT_DATE)");
        for (const char* c : {"R1", "R2", "V1", "V2", "V3"})
            s.setNotNull.push_back("ALTER TABLE " + t + " ALTER " + c + " SET NOT NULL");
        fill.push_back("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + rows +
                       ") DO BEGIN INSERT INTO " + t + " VALUES (:I, MOD(:I * 7, " + rows + ") + 1, MOD(:I * 13, " +
                       rows + ") + 1, :I, 'entity ' || :I, DATEADD(MOD(:I, 3000) DAY TO DATE '2015-01-01')); "
                       "I = I + 1; END END");
    }
    for (int l = 1; l <= std::max(1, size.tables - 1 - entities); ++l) {
        const std::string t = "L" + std::to_string(l);
        s.ddl.push_back("CREATE TABLE " + t + " (X INTEGER NOT NULL REFERENCES E1 (ID), "
                        "Y INTEGER NOT NULL REFERENCES E2 (ID), PRIMARY KEY (X, Y))");
        fill.push_back("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + rows +
                       ") DO BEGIN INSERT INTO " + t + " VALUES (:I, MOD(:I * " + std::to_string(l + 2) + ", " +
                       rows + ") + 1); I = I + 1; END END");
    }
    return s;
}

// `tables` small tables S0.. of `rows` rows: a primary key and two plain NOT
// NULL columns; one NULL in S0.
fixture::Script manyScript(const Size& size, Fill& fill)
{
    fixture::Script s;
    s.ddl.push_back("CREATE TABLE S0 (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B VARCHAR(20) NOT NULL)");
    s.limboDml.push_back("INSERT INTO S0 VALUES (0, NULL, 'x')");
    s.setNotNull.push_back("ALTER TABLE S0 ALTER A SET NOT NULL");
    const std::string rows = std::to_string(size.rows);
    // One transaction for every table: the engine does the DDL of all at commit.
    fill.push_back("EXECUTE BLOCK AS DECLARE T INTEGER = 1; BEGIN WHILE (T < " + std::to_string(size.tables) +
                   ") DO BEGIN EXECUTE STATEMENT 'CREATE TABLE S' || :T || ' (ID INTEGER NOT NULL PRIMARY KEY, "
                   "A INTEGER NOT NULL, B VARCHAR(20) NOT NULL)'; T = T + 1; END END");
    fill.push_back("EXECUTE BLOCK AS DECLARE T INTEGER = 0; DECLARE I INTEGER; BEGIN WHILE (T < " +
                   std::to_string(size.tables) + ") DO BEGIN I = 1; WHILE (I <= " + rows +
                   ") DO BEGIN EXECUTE STATEMENT 'INSERT INTO S' || :T || ' VALUES (' || :I || ', ' || :I || "
                   "', ''row'')'; I = I + 1; END T = T + 1; END END");
    return s;
}

const char* const kGbak = "/usr/bin/gbak";

// FIREBIRD names another installation than the system's 3.0, whose gbak and
// gfix cannot open that version's files.
bool anotherInstallation()
{
    const char* root = std::getenv("FIREBIRD");
    return root && *root;
}

std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs a program with stdout to /dev/null; returns its wall time in seconds.
double timed(const std::vector<std::string>& args, int expectedExit)
{
    const auto start = Clock::now();
    nullcheck::process::Child child({args, {}, nullcheck::process::Stream::Inherit, nullcheck::process::Stream::Null});
    const nullcheck::process::Ending ending = child.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ending.code != expectedExit)
        throw std::runtime_error(args[0] + " " + args[1] + " ended with exit " + std::to_string(ending.code) +
                                 (ending.signal ? ", signal " + std::to_string(ending.signal) : ""));
    return seconds;
}

class FixedPrompt : public ibx::LoginPrompt {
public:
    std::optional<Answer> ask(const std::string&, const std::string&, const std::string&, bool) override
    {
        return Answer{"SYSDBA", ""};
    }
};

class NoSummary : public nullcheck::windowlogic::SummaryLine {
public:
    void setText(const std::string&) override {}
    void show() override {}
};

class Candidates : public nullcheck::windowlogic::CandidateList {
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

class CountingView : public nullcheck::windowlogic::RunView {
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
    nullcheck::windowlogic::setupConnection(DB, TR);
    DB.setPrompt(&prompt);
    nullcheck::windowlogic::setupCatalogueQueries(qFields, qTables, DB, TR);
    nullcheck::windowlogic::setupWorkStatement(Q, DB, TR);
    nullcheck::windowlogic::scanCatalogue(DB, TR, qFields, qTables, database, summary, candidates);
    nullcheck::windowlogic::startChecking(DB, qFields, Q, candidates, view);
    DB.Close();
    return view.warnings > 0 ? 0 : 1;
}

// (d) The floor: one SELECT COUNT(*) per user table, on an attachment made as
// nullcheck-cli makes its own.
int measureFloor(const std::string& database)
{
    const nullcheck::checker::Credentials login{"SYSDBA", ""};
    nullcheck::checker::Attachment attachment(login);
    attachment.open(database);
    ibx::TIBSQL& Q = attachment.statement();
    std::vector<std::string> tables;
    Q.setSQL({"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NULL"});
    for (Q.ExecQuery(); !Q.Eof(); Q.Next())
        tables.push_back(nullcheck::trimRight(Q.Fields(0).asString()));
    Q.Close();
    long long rows = 0;
    for (const auto& table : tables) {
        Q.setSQL({"SELECT COUNT(*) FROM \"" + table + "\""});
        Q.ExecQuery();
        rows += Q.Fields(0).asInt64();
        Q.Close();
    }
    attachment.close();
    std::cout << rows << "\n";
    return 0;
}

// Runs `fill` on the built file, each statement in a transaction of its own.
void runFill(const std::string& database, const Fill& fill)
{
    const std::string command = "gfix -user SYSDBA -write async '" + database + "'";
    if (!anotherInstallation() && std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    FixedPrompt prompt;
    ibx::TIBDatabase DB;
    ibx::TIBTransaction TR;
    ibx::TIBSQL Q;
    DB.setDatabaseName(database);
    DB.setPrompt(&prompt);
    DB.setDefaultTransaction(&TR);
    TR.setDefaultDatabase(&DB);
    DB.Open();
    Q.setDatabase(&DB);
    Q.setTransaction(&TR);
    Q.setRefusesParameterMarkers(false);
    for (const auto& statement : fill) {
        TR.StartTransaction();
        Q.setSQL({statement});
        Q.ExecQuery();
        TR.Commit();
    }
    DB.Close();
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

// The command line of a benchmark run.
struct Settings {
    Size size;
    int repeat = 3;
    std::string cacheDir;
};

Schema schemaNamed(const std::string& name)
{
    if (name == "wide")
        return Schema::Wide;
    if (name == "realistic")
        return Schema::Realistic;
    if (name == "many")
        return Schema::Many;
    throw std::runtime_error("--schema takes wide, realistic or many");
}

Settings parseSettings(int argc, char** argv)
{
    Settings settings;
    Size& size = settings.size;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "--schema")
            size.schema = schemaNamed(argv[++i]);
        else if (i + 1 < argc && arg == "--tables")
            size.tables = static_cast<int>(number(argv[++i]));
        else if (i + 1 < argc && arg == "--columns")
            size.columns = static_cast<int>(number(argv[++i]));
        else if (i + 1 < argc && arg == "--rows")
            size.rows = number(argv[++i]);
        else if (i + 1 < argc && arg == "--repeat")
            settings.repeat = static_cast<int>(number(argv[++i]));
        else if (settings.cacheDir.empty() && arg[0] != '-')
            settings.cacheDir = arg;
        else
            throw std::runtime_error("usage: nullcheck-bench [--schema wide|realistic|many] [--tables N] "
                                     "[--columns N] [--rows N] [--repeat N] CACHE_DIR");
    }
    if (settings.cacheDir.empty())
        throw std::runtime_error("CACHE_DIR is missing");
    if (size.schema == Schema::Wide && size.tables > 99)
        throw std::runtime_error("at most 99 tables");
    return settings;
}

// The benchmark's database in the cache, built when it is not there yet.
std::string cachedDatabase(const Size& size, const std::string& cacheDir)
{
    std::filesystem::create_directories(cacheDir);
    const char* const schemaNames[] = {"", "realistic-", "many-"};
    const std::string database = std::filesystem::absolute(cacheDir).string() + "/bench-" +
                                 schemaNames[static_cast<int>(size.schema)] + std::to_string(size.tables) + "x" +
                                 (size.schema == Schema::Wide ? std::to_string(size.columns) + "x" : "") +
                                 std::to_string(size.rows) + ".fdb";
    if (std::filesystem::exists(database))
        return database;
    std::cout << "building " << database << " ..." << std::flush;
    const auto start = Clock::now();
    const std::string partial = database + ".building";
    Fill fill;
    switch (size.schema) {
    case Schema::Wide:
        fixture::build(partial, benchScript(size));
        break;
    case Schema::Realistic:
        fixture::build(partial, realisticScript(size, fill));
        break;
    case Schema::Many:
        fixture::build(partial, manyScript(size, fill));
        break;
    }
    if (!fill.empty())
        runFill(partial, fill);
    std::filesystem::rename(partial, database);
    std::cout << " " << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    return database;
}

// (f) What a trial restore costs: a backup, then a restore of it into a scratch
// file. -o commits table by table, so the rows with NULLs are dropped instead
// of stopping the restore at its first table: the whole database is restored.
// gbak for the system's 3.0, the services API for another installation.
int measureBackupRestore(const std::string& database)
{
    char folder[] = "/tmp/nullcheck-bench-gbak-XXXXXX";
    if (!mkdtemp(folder))
        throw std::runtime_error(std::string("cannot make a scratch folder: ") + std::strerror(errno));
    const std::string backup = std::string(folder) + "/trial.fbk";
    const std::string restored = std::string(folder) + "/trial.fdb";
    try {
        if (anotherInstallation()) {
            ibx::TIBService("", "SYSDBA", "").backup(database, backup, {});
            ibx::RestoreOptions oneAtATime;
            oneAtATime.oneAtATime = true;
            ibx::TIBService("", "SYSDBA", "").restore(backup, restored, oneAtATime);
        } else {
            timed({kGbak, "-b", "-user", "SYSDBA", database, backup}, 0);
            timed({kGbak, "-c", "-o", "-user", "SYSDBA", backup, restored}, 0);
        }
    } catch (...) {
        std::filesystem::remove_all(folder);
        throw;
    }
    std::filesystem::remove_all(folder);
    return 0;
}

struct Run {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::vector<double> seconds;
};

// What is measured on this schema; the floor comes last.
std::vector<Run> runsFor(Schema schema, const std::string& database)
{
    const std::string self = selfPath();
    const unsigned hardware = std::thread::hardware_concurrency();
    const std::string cores = std::to_string(hardware > 0 ? hardware : 1);
    const auto cli = [&database](const std::string& jobs, const char* scan) {
        return std::vector<std::string>{NULLCHECK_CLI, "-j", jobs, "--scan", scan, database};
    };
    std::vector<Run> runs;
    if (schema != Schema::Realistic)
        runs.push_back({"(a) window check run, statement per column", {self, "--measure-window", database}, 0, {}});
    runs.push_back({"(b) nullcheck-cli -j1", cli("1", "auto"), 1, {}});
    runs.push_back({"(c) nullcheck-cli -j" + cores, cli(cores, "auto"), 1, {}});
    if (schema != Schema::Many) {
        runs.push_back({"(b) nullcheck-cli -j1 --scan all", cli("1", "all"), 1, {}});
        runs.push_back({"(c) nullcheck-cli -j" + cores + " --scan all", cli(cores, "all"), 1, {}});
    }
    if (schema == Schema::Realistic) {
        runs.push_back({"(e) nullcheck-cli -j" + cores + " --checks restore",
                        {NULLCHECK_CLI, "-j", cores, "--checks", "restore", database}, 1, {}});
        runs.push_back({"(f) backup, then restore -o of the backup", {self, "--measure-backup-restore", database}, 0,
                        {}});
    }
    runs.push_back({"(d) floor, SELECT COUNT(*) per table", {self, "--measure-floor", database}, 0, {}});
    return runs;
}

int benchmark(int argc, char** argv)
{
    const Settings settings = parseSettings(argc, argv);
    const std::string database = cachedDatabase(settings.size, settings.cacheDir);
    std::vector<Run> runs = runsFor(settings.size.schema, database);

    // One unmeasured pass puts the file into the system's cache.
    timed(runs.back().args, 0);
    for (int r = 0; r < settings.repeat; ++r) {
        for (auto& run : runs)
            run.seconds.push_back(timed(run.args, run.exit));
    }
    std::printf("%s, median of %d runs, wall time in seconds\n", database.c_str(), settings.repeat);
    const double floor = median(runs.back().seconds);
    for (const auto& run : runs) {
        const double m = median(run.seconds);
        std::printf("%-44s %8.3f   /d %5.2f\n", run.name.c_str(), m, m / floor);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "--measure-window") == 0)
            return measureWindow(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--measure-floor") == 0)
            return measureFloor(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--measure-backup-restore") == 0)
            return measureBackupRestore(argv[2]);
        return benchmark(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "nullcheck-bench: " << e.what() << "\n";
        return 2;
    }
}

#include "preflight/objects.h"

#include "dataaccess/errors.h"
#include "dataaccess/names.h"
#include "dataaccess/service.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nullcheck::preflight {

namespace {

namespace fs = std::filesystem;

// A folder of its own in the temporary folder (mode 0700), removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nullcheck-objects-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder in " + fs::path(pattern).parent_path().string() +
                                     ": " + std::strerror(errno));
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

struct ToolRun {
    bool started = false;
    bool stopped = false;
    int exitCode = -1; // -1: ended by a signal
    std::string output;
};

// The environment with the credentials replaced by ours.
std::vector<std::string> childEnvironment(const Credentials& credentials)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ISC_USER=", 0) != 0 && entry.rfind("ISC_PASSWORD=", 0) != 0)
            env.push_back(entry);
    }
    if (!credentials.user.empty())
        env.push_back("ISC_USER=" + credentials.user);
    if (!credentials.password.empty())
        env.push_back("ISC_PASSWORD=" + credentials.password);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (auto& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Runs `args` (found on PATH), no shell, standard input empty, both outputs into
// `log`; the signals that this program blocks or takes are the child's defaults.
// A stop request kills it. Throws when it cannot be started for another reason
// than a missing program.
ToolRun runTool(std::vector<std::string> args, const Credentials& credentials, const std::string& log,
                const std::stop_token& stop)
{
    ToolRun run;
    std::vector<std::string> env = childEnvironment(credentials);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == ENOENT)
        return run;
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    run.started = true;

    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (stop.stop_requested() && !run.stopped) {
            run.stopped = true;
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

// gbak's error lines ("gbak: ERROR:..."), joined; the whole output when there are none.
std::string gbakErrors(const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    std::string errors;
    const std::string mark = "ERROR:";
    while (std::getline(lines, line)) {
        const auto at = line.find(mark);
        if (line.rfind("gbak:", 0) != 0 || at == std::string::npos)
            continue;
        std::string text = line.substr(at + mark.size());
        text.erase(0, text.find_first_not_of(" \t"));
        if (text.empty() || text == "Exiting before completion due to errors")
            continue;
        errors += (errors.empty() ? "" : ": ") + text;
    }
    if (errors.empty()) {
        errors = output;
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
            errors.pop_back();
    }
    return printable(errors);
}

const char* const kGbakMissing =
    "objects not checked: gbak was not found on PATH (Debian: apt install firebird3.0-utils)";

// A PSQL object as the probes prepare it.
struct Probe {
    std::string kind; // "procedure", "function", "view", "trigger"
    std::string name;
    std::string table; // a trigger's table
    std::string statement;
};

void eachRow(Attachment& attachment, const std::string& text, const std::function<void()>& onRow)
{
    const Attachment::Busy busy(attachment);
    preflight::eachRow(attachment.statement(), text, onRow);
}

std::string field(const ibx::TIBSQL& Q, int index)
{
    return trimPadding(Q.Fields(index).asString());
}

std::string nulls(std::int64_t count)
{
    std::string list;
    for (std::int64_t i = 0; i < count; ++i)
        list += i ? ", NULL" : "NULL";
    return list;
}

const char* const kProceduresText =
    "SELECT p.RDB$PROCEDURE_NAME, (SELECT COUNT(*) FROM RDB$PROCEDURE_PARAMETERS pp"
    " WHERE pp.RDB$PROCEDURE_NAME = p.RDB$PROCEDURE_NAME AND pp.RDB$PACKAGE_NAME IS NULL"
    " AND pp.RDB$PARAMETER_TYPE = 0)"
    " FROM RDB$PROCEDURES p WHERE p.RDB$PACKAGE_NAME IS NULL AND COALESCE(p.RDB$SYSTEM_FLAG, 0) = 0"
    " ORDER BY 1";

// PSQL functions (not UDFs): argument 0 is the result.
const char* const kFunctionsText =
    "SELECT f.RDB$FUNCTION_NAME, (SELECT COUNT(*) FROM RDB$FUNCTION_ARGUMENTS a"
    " WHERE a.RDB$FUNCTION_NAME = f.RDB$FUNCTION_NAME AND a.RDB$PACKAGE_NAME IS NULL"
    " AND a.RDB$ARGUMENT_POSITION > 0)"
    " FROM RDB$FUNCTIONS f WHERE f.RDB$PACKAGE_NAME IS NULL AND COALESCE(f.RDB$SYSTEM_FLAG, 0) = 0"
    " AND COALESCE(f.RDB$LEGACY_FLAG, 0) = 0 AND f.RDB$ENGINE_NAME IS NULL"
    " ORDER BY 1";

const char* const kViewsText = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS"
                               " WHERE RDB$VIEW_BLR IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1";

// Active triggers of user tables, a CHECK's own triggers left out, with a
// column of the table that an UPDATE may name.
const char* const kTriggersText =
    "SELECT tr.RDB$TRIGGER_NAME, tr.RDB$RELATION_NAME, tr.RDB$TRIGGER_TYPE,"
    " (SELECT FIRST 1 rf.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS rf"
    " JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
    " WHERE rf.RDB$RELATION_NAME = tr.RDB$RELATION_NAME AND f.RDB$COMPUTED_BLR IS NULL"
    " ORDER BY rf.RDB$FIELD_POSITION)"
    " FROM RDB$TRIGGERS tr JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = tr.RDB$RELATION_NAME"
    " WHERE COALESCE(tr.RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(tr.RDB$TRIGGER_INACTIVE, 0) = 0"
    " AND r.RDB$VIEW_BLR IS NULL AND COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0"
    " AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS cc WHERE cc.RDB$TRIGGER_NAME = tr.RDB$TRIGGER_NAME)"
    " ORDER BY tr.RDB$RELATION_NAME, tr.RDB$TRIGGER_NAME";

// The actions of a table trigger's type: 1 insert, 2 update, 3 delete, up to
// three in one (the engine's encoding of multi-action triggers).
std::vector<int> triggerActions(std::int64_t type)
{
    std::vector<int> actions;
    for (int slot = 1; slot <= 3; ++slot) {
        const int action = static_cast<int>(((type + 1) >> (slot * 2 - 1)) & 3);
        if (action != 0)
            actions.push_back(action);
    }
    return actions;
}

std::vector<Probe> readProbes(Attachment& attachment, const Sql& sql)
{
    const ibx::TIBSQL& Q = attachment.statement();
    std::vector<Probe> probes;
    eachRow(attachment, kProceduresText, [&] {
        const std::string name = field(Q, 0);
        const std::int64_t inputs = Q.Fields(1).asInt64();
        probes.push_back({"procedure", name, {},
                          "EXECUTE PROCEDURE " + sql.ident(name) + (inputs ? " " + nulls(inputs) : "")});
    });
    eachRow(attachment, kFunctionsText, [&] {
        const std::string name = field(Q, 0);
        probes.push_back({"function", name, {},
                          "SELECT " + sql.ident(name) + "(" + nulls(Q.Fields(1).asInt64()) + ") FROM RDB$DATABASE"});
    });
    eachRow(attachment, kViewsText, [&] {
        const std::string name = field(Q, 0);
        probes.push_back({"view", name, {}, "SELECT 1 FROM " + sql.ident(name)});
    });
    // One statement per table and action compiles every trigger of that action.
    std::map<std::pair<std::string, int>, std::size_t> byAction;
    eachRow(attachment, kTriggersText, [&] {
        const std::string name = field(Q, 0);
        const std::string table = field(Q, 1);
        const std::string column = field(Q, 3);
        const std::string from = sql.ident(table) + " t";
        for (const int action : triggerActions(Q.Fields(2).asInt64())) {
            const auto found = byAction.find({table, action});
            if (found != byAction.end()) {
                probes[found->second].name += ", " + name;
                continue;
            }
            std::string statement;
            if (action == 1)
                statement = "INSERT INTO " + sql.ident(table) + " DEFAULT VALUES";
            else if (action == 2)
                statement = "UPDATE " + from + " SET " + sql.column(column) + " = " + sql.column(column) + " WHERE 1 = 0";
            else
                statement = "DELETE FROM " + from + " WHERE 1 = 0";
            byAction[{table, action}] = probes.size();
            probes.push_back({"trigger", name, table, statement});
        }
    });
    return probes;
}

// What the engine's message names after "procedure ", "function " and the like.
std::string namedObject(const std::string& error)
{
    for (const char* kind : {"procedure ", "function ", "trigger ", "view ", "table "}) {
        const auto at = error.rfind(kind);
        if (at == std::string::npos)
            continue;
        std::string rest = error.substr(at + std::strlen(kind));
        rest = rest.substr(0, rest.find_first_of(" :;\n"));
        if (!rest.empty())
            return rest;
    }
    return {};
}

TrialRestore serviceTrial(const std::string& database, const Credentials& credentials, const std::stop_token& stop)
{
    TrialRestore trial;
    try {
        const ScratchFolder folder;
        const std::string backup = folder.file("metadata.fbk");
        try {
            ibx::TIBService("", credentials.user, credentials.password).backup(database, backup, {true});
        } catch (const ibx::EIBError& e) {
            trial.problem = "objects not checked: the metadata-only backup failed: " + printable(e.what());
            return trial;
        }
        if (stop.stop_requested()) {
            trial.interrupted = true;
            return trial;
        }
        trial.ran = true;
        try {
            ibx::RestoreOptions metadata;
            metadata.metadataOnly = true;
            ibx::TIBService("", credentials.user, credentials.password)
                .restore(backup, folder.file("scratch.fdb"), metadata);
            trial.restored = true;
        } catch (const ibx::EIBError& e) {
            trial.error = printable(e.what());
        }
    } catch (const std::exception& e) {
        trial.problem = std::string("objects not checked: ") + e.what();
    }
    return trial;
}

TrialRestore gbakTrial(const std::string& database, const Credentials& credentials, const std::stop_token& stop)
{
    TrialRestore trial;
    try {
        const ScratchFolder folder;
        const std::string backup = folder.file("metadata.fbk");
        const ToolRun b = runTool({"gbak", "-b", "-m", database, backup}, credentials, folder.file("backup.log"), stop);
        if (!b.started) {
            trial.problem = kGbakMissing;
            return trial;
        }
        if (b.stopped) {
            trial.interrupted = true;
            return trial;
        }
        if (b.exitCode != 0) {
            trial.problem = "objects not checked: the metadata-only backup failed (gbak exit " +
                            std::to_string(b.exitCode) + "): " + gbakErrors(b.output);
            return trial;
        }
        const ToolRun c = runTool({"gbak", "-c", "-m", backup, folder.file("scratch.fdb")}, credentials,
                                  folder.file("restore.log"), stop);
        if (c.stopped) {
            trial.interrupted = true;
            return trial;
        }
        trial.ran = true;
        trial.restored = c.exitCode == 0;
        if (!trial.restored)
            trial.error = gbakErrors(c.output);
    } catch (const std::exception& e) {
        trial.problem = std::string("objects not checked: ") + e.what();
    }
    return trial;
}

} // namespace

TrialRestore trialRestore(const std::string& database, const Credentials& credentials, const std::stop_token& stop,
                          TrialBy by)
{
    return by == TrialBy::Services ? serviceTrial(database, credentials, stop)
                                   : gbakTrial(database, credentials, stop);
}

ObjectsOutcome staleObjects(Attachment& attachment, const Sql& sql, const TrialRestore& trial)
{
    ObjectsOutcome out;
    if (!trial.problem.empty())
        out.problems.push_back({{}, {}, trial.problem, {}});
    ibx::TIBSQL& Q = attachment.statement();
    const std::vector<Probe> probes = readProbes(attachment, sql);
    for (const auto& probe : probes) {
        if (std::find(out.objects.begin(), out.objects.end(), probe.name) == out.objects.end())
            out.objects.push_back(probe.name);
    }
    if (trial.restored || trial.interrupted)
        return out;
    for (const auto& probe : probes) {
        const Attachment::Busy busy(attachment);
        Q.Close();
        try {
            Q.setSQL({probe.statement});
            Q.Prepare();
            continue;
        } catch (const ibx::EIBError& e) {
            // Only a stored form that does not compile; no permission and the like are no finding.
            if (std::string(e.what()).find("BLR") == std::string::npos)
                continue;
            Finding f;
            f.check = Check::Objects;
            f.name = probe.name;
            f.count = 1;
            f.restore = RestoreEffect::Fails;
            f.detail = probe.kind + " " + displayName(probe.name) +
                       (probe.table.empty() ? "" : " on " + displayName(probe.table)) + ": " + oneLine(e.what());
            out.findings.push_back(std::move(f));
        }
    }
    Q.Close();
    if (out.findings.empty() && trial.ran) {
        Finding f;
        f.check = Check::Objects;
        f.name = namedObject(trial.error);
        f.count = 1;
        f.restore = RestoreEffect::Fails;
        f.detail = "the metadata-only restore fails: " + trial.error;
        out.findings.push_back(std::move(f));
    }
    return out;
}

namespace {

class ObjectsUnit : public Unit {
public:
    ObjectsUnit(std::string database, Credentials credentials, std::stop_token stop, RestoreResults& restore,
                TrialBy by)
        : database_(std::move(database)), credentials_(std::move(credentials)), stop_(std::move(stop)),
          restore_(restore), by_(by)
    {
    }
    WorkSize size() const override { return {std::numeric_limits<std::int64_t>::max(), 0, 0}; }
    const std::string& table() const override { return name_; }

    void run(Attachment& attachment, const Sql& sql, const RunSettings&) override
    {
        const TrialRestore trial = trialRestore(database_, credentials_, stop_, by_);
        if (trial.interrupted)
            return;
        const ObjectsOutcome out = staleObjects(attachment, sql, trial);
        std::vector<Finding> unclaimed = out.findings;
        for (const auto& object : out.objects) {
            std::vector<Finding> mine;
            for (auto f = unclaimed.begin(); f != unclaimed.end();) {
                if (f->name == object) {
                    mine.push_back(*f);
                    f = unclaimed.erase(f);
                } else {
                    ++f;
                }
            }
            restore_.addChecked({Check::Objects, {}, object, {}, {}}, mine);
        }
        if (!trial.problem.empty()) {
            restore_.failed(restore_.add({Check::Objects, {}, kMetadataRestore, {}, {}}), trial.problem);
            for (const auto& f : unclaimed)
                restore_.addChecked({Check::Objects, {}, f.name, {}, {}}, {f});
            return;
        }
        restore_.addChecked({Check::Objects, {}, kMetadataRestore, {}, {}}, unclaimed);
    }

    void fail(const std::string& why) override
    {
        restore_.failed(restore_.add({Check::Objects, {}, kMetadataRestore, {}, {}}), why);
    }

private:
    std::string database_;
    Credentials credentials_;
    std::stop_token stop_;
    RestoreResults& restore_;
    TrialBy by_;
    std::string name_ = "(procedures, triggers, views)";
};

} // namespace

std::unique_ptr<Unit> objectsUnit(std::string database, Credentials credentials, std::stop_token stop,
                                  RestoreResults& restore, TrialBy by)
{
    return std::make_unique<ObjectsUnit>(std::move(database), std::move(credentials), std::move(stop), restore, by);
}

} // namespace nullcheck::preflight

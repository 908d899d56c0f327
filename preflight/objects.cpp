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
#include <iterator>
#include <limits>
#include <optional>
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
const char* const kExiting = "Exiting before completion due to errors";

// The lines of a failed run's errors as one line, without gbak's closing words.
std::string joinedErrors(const std::vector<std::string>& lines)
{
    std::string errors;
    for (std::string text : lines) {
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        text.erase(0, text.find_first_not_of(" \t"));
        if (!text.empty() && text != kExiting)
            errors += (errors.empty() ? "" : ": ") + text;
    }
    return printable(errors);
}

std::vector<std::string> lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string gbakErrors(const std::string& output)
{
    std::vector<std::string> errors;
    const std::string mark = "ERROR:";
    for (const std::string& line : lines(output)) {
        const auto at = line.find(mark);
        if (line.rfind("gbak:", 0) == 0 && at != std::string::npos)
            errors.push_back(line.substr(at + mark.size()));
    }
    const std::string joined = joinedErrors(errors);
    return joined.empty() ? joinedErrors(lines(output)) : joined;
}

const char* const kGbakMissing =
    "objects not checked: gbak was not found on PATH (Debian: apt install firebird3.0-utils)";

// An object as the probes compile it: a view by a statement that selects from
// it, every routine and trigger by its own stored BLR.
struct Probe {
    std::string kind; // "procedure", "function", "view", "trigger", "database trigger", "DDL trigger"
    std::string name; // a packaged routine as PACKAGE.ROUTINE
    std::string table; // a trigger's table or view
    std::string statement;
    std::string blr;
    bool tooLong = false; // BLR beyond what a request may hold: not compiled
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

// A request holds at most 32767 bytes of BLR; a table trigger's takes a few more
// around it, and the text read back is one VARCHAR.
constexpr int kLongestBlr = 32000;

// The BLR blob as its bytes (NULL when longer than kLongestBlr), then its length.
std::string blrItems(const std::string& blob)
{
    const std::string longest = std::to_string(kLongestBlr);
    return "CASE WHEN OCTET_LENGTH(" + blob + ") <= " + longest + " THEN CAST(" + blob + " AS VARCHAR(" + longest +
           ") CHARACTER SET OCTETS) END, OCTET_LENGTH(" + blob + ")";
}

// Routines written in PSQL, packaged ones included (an external routine has no BLR).
std::string routinesText(const char* table, const char* nameColumn, const char* blrColumn)
{
    return std::string("SELECT RDB$PACKAGE_NAME, ") + nameColumn + ", " + blrItems(blrColumn) + " FROM " + table +
           " WHERE " + blrColumn + " IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1, 2";
}

const char* const kViewsText = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS"
                               " WHERE RDB$VIEW_BLR IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1";

// Every trigger, inactive ones too (a restore compiles them all), a CHECK's
// own triggers left out.
std::string triggersText()
{
    return "SELECT tr.RDB$TRIGGER_NAME, tr.RDB$RELATION_NAME, tr.RDB$TRIGGER_TYPE, " +
           blrItems("tr.RDB$TRIGGER_BLR") +
           " FROM RDB$TRIGGERS tr WHERE COALESCE(tr.RDB$SYSTEM_FLAG, 0) = 0 AND tr.RDB$TRIGGER_BLR IS NOT NULL"
           " AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS cc WHERE cc.RDB$TRIGGER_NAME = tr.RDB$TRIGGER_NAME)"
           " ORDER BY tr.RDB$RELATION_NAME, tr.RDB$TRIGGER_NAME";
}

// The engine's trigger type bits for database and DDL triggers.
constexpr std::int64_t kDatabaseTrigger = 0x2000;
constexpr std::int64_t kDdlTrigger = 0x4000;

constexpr char kBlrFor = 7, kBlrRse = 67, kBlrRelation = 74, kBlrEnd = static_cast<char>(255);

// A table trigger's BLR names the rows it fires for as contexts 0 (OLD) and 1
// (NEW), which the engine sets up when it compiles a trigger. As a request of
// its own, its body runs inside a loop over two streams of its table with
// those contexts, compiled and never started. The version byte stays in front
// and blr_eoc at the end.
std::string withRowContexts(const std::string& blr, const std::string& table)
{
    if (blr.size() < 2 || table.size() > 255)
        return blr;
    std::string stream = {kBlrRelation, static_cast<char>(table.size())};
    stream += table;
    std::string wrapped = {blr.front(), kBlrFor, kBlrRse, 2};
    wrapped += stream + '\0' + stream + '\1' + kBlrEnd;
    wrapped += blr.substr(1);
    return wrapped;
}

Probe blrProbe(const ibx::TIBSQL& Q, int blrField, std::string kind, std::string name, std::string table)
{
    Probe probe{std::move(kind), std::move(name), std::move(table), {}, {}, false};
    if (Q.Fields(blrField).isNull())
        probe.tooLong = true;
    else
        probe.blr = Q.Fields(blrField).asString();
    return probe;
}

std::string routineName(const ibx::TIBSQL& Q)
{
    const std::string package = field(Q, 0);
    return package.empty() ? field(Q, 1) : package + "." + field(Q, 1);
}

std::string triggerKind(std::int64_t type)
{
    if (type & kDdlTrigger)
        return "DDL trigger";
    return type & kDatabaseTrigger ? "database trigger" : "trigger";
}

std::vector<Probe> readProbes(Attachment& attachment, const Sql& sql)
{
    const ibx::TIBSQL& Q = attachment.statement();
    std::vector<Probe> probes;
    eachRow(attachment, routinesText("RDB$PROCEDURES", "RDB$PROCEDURE_NAME", "RDB$PROCEDURE_BLR"),
            [&] { probes.push_back(blrProbe(Q, 2, "procedure", routineName(Q), {})); });
    eachRow(attachment, routinesText("RDB$FUNCTIONS", "RDB$FUNCTION_NAME", "RDB$FUNCTION_BLR"),
            [&] { probes.push_back(blrProbe(Q, 2, "function", routineName(Q), {})); });
    eachRow(attachment, kViewsText, [&] {
        const std::string name = field(Q, 0);
        probes.push_back({"view", name, {}, "SELECT 1 FROM " + sql.ident(name), {}, false});
    });
    eachRow(attachment, triggersText(), [&] {
        Probe probe = blrProbe(Q, 3, triggerKind(Q.Fields(2).asInt64()), field(Q, 0), field(Q, 1));
        if (!probe.table.empty())
            probe.blr = withRowContexts(probe.blr, probe.table);
        probes.push_back(std::move(probe));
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

// The engine's codes for a compiled form (BLR) that it cannot take.
bool refusesForm(const ibx::EIBError& error)
{
    static constexpr std::int64_t kFormCodes[] = {
        isc_invalid_blr, isc_syntaxerr, isc_wroblrver, isc_wroblrver2, isc_ctxinuse, isc_ctxnotdef,
        isc_identifier_too_long, isc_too_big_blr, isc_bad_proc_BLR, isc_bad_fun_BLR, isc_ee_blr_mismatch_null,
        isc_ee_blr_mismatch_length, isc_ee_blr_mismatch_names_count, isc_ee_blr_mismatch_name_not_found};
    return std::any_of(std::begin(kFormCodes), std::end(kFormCodes),
                       [&error](std::int64_t code) { return error.find(code) != nullptr; });
}

// The innermost stored form that the engine parsed on the way ("Error while
// parsing procedure P's BLR"), or nullptr.
const ibx::StatusError* innermostParsed(const ibx::EIBError& error)
{
    const ibx::StatusError* found = nullptr;
    for (const ibx::StatusError& e : error.status()) {
        if (e.code == isc_bad_proc_BLR || e.code == isc_bad_fun_BLR)
            found = &e;
    }
    return found;
}

// Whether a refusal is this object's own: the engine names every stored form
// it parsed on the way, and the innermost one is at fault; one that names none
// is the probe's own.
bool ownFault(const ibx::EIBError& error, const std::string& name)
{
    if (!refusesForm(error))
        return false; // no permission and the like: not a stale form
    const ibx::StatusError* parsed = innermostParsed(error);
    return !parsed || (!parsed->arguments.empty() && parsed->arguments[0] == name);
}

// Compiles the probe; the engine's refusal, nullopt when it compiles.
std::optional<ibx::EIBError> refusal(Attachment& attachment, const Probe& probe)
{
    const Attachment::Busy busy(attachment);
    ibx::TIBSQL& Q = attachment.statement();
    Q.Close();
    try {
        if (probe.statement.empty()) {
            attachment.database().compileRequest(probe.blr);
        } else {
            Q.setSQL({probe.statement});
            Q.Prepare();
        }
        return std::nullopt;
    } catch (const ibx::EIBError& e) {
        return e;
    }
}

Finding staleFinding(const Probe& probe, const std::string& error)
{
    Finding f;
    f.check = Check::Objects;
    f.name = probe.name;
    f.count = 1;
    f.restore = RestoreEffect::Fails;
    f.detail = probe.kind + " " + displayName(probe.name) +
               (probe.table.empty() ? "" : " on " + displayName(probe.table)) + ": " + oneLine(error);
    return f;
}

// Whether one of the findings names what the restore's error names.
bool explains(const std::vector<Finding>& findings, const std::string& named)
{
    return std::any_of(findings.begin(), findings.end(), [&named](const Finding& f) {
        return f.name == named || f.detail.find(" " + named + " ") != std::string::npos ||
               f.detail.ends_with(" " + named);
    });
}

TrialRestore serviceTrial(const std::string& database, const Credentials& credentials, const std::stop_token& stop)
{
    TrialRestore trial;
    try {
        const ScratchFolder folder;
        const std::string backup = folder.file("metadata.fbk");
        try {
            ibx::TIBService("", credentials.user, credentials.password).backup(database, backup, {.metadataOnly = true, .readOnly = true});
        } catch (const ibx::EIBError& e) {
            trial.problem = "objects not checked: the metadata-only backup failed: " + joinedErrors(lines(e.what()));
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
            trial.error = joinedErrors(lines(e.what()));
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
        const ToolRun b = runTool({"gbak", "-b", "-m", "-g", "-nodbtriggers", database, backup}, credentials,
                                  folder.file("backup.log"), stop);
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
    const std::vector<Probe> probes = readProbes(attachment, sql);
    for (const auto& probe : probes) {
        if (std::find(out.objects.begin(), out.objects.end(), probe.name) == out.objects.end())
            out.objects.push_back(probe.name);
    }
    if (trial.restored || trial.interrupted)
        return out;
    for (const auto& probe : probes) {
        if (probe.tooLong) {
            out.problems.push_back({{}, {}, probe.kind + " " + displayName(probe.name) +
                                                " not checked: its compiled form is longer than " +
                                                std::to_string(kLongestBlr) + " bytes", probe.name});
            continue;
        }
        const auto error = refusal(attachment, probe);
        if (error && ownFault(*error, probe.name))
            out.findings.push_back(staleFinding(probe, error->what()));
    }
    attachment.statement().Close();
    if (!trial.ran)
        return out;
    const std::string named = namedObject(trial.error);
    const bool explained = explains(out.findings, named);
    if (out.findings.empty()) {
        Finding f;
        f.check = Check::Objects;
        f.name = named;
        f.count = 1;
        f.restore = RestoreEffect::Fails;
        f.detail = "the metadata-only restore fails: " + trial.error;
        out.findings.push_back(std::move(f));
    }
    if (!explained)
        out.problems.push_back({{}, {}, "the metadata-only restore fails (" + trial.error +
                                            "), and no object that the engine refuses explains it", {}});
    return out;
}

namespace {

// The problem of that object; of the check as a whole for an empty name.
const Problem* problemOf(const std::vector<Problem>& problems, const std::string& object)
{
    const auto found = std::find_if(problems.begin(), problems.end(),
                                    [&object](const Problem& p) { return p.name == object; });
    return found == problems.end() ? nullptr : &*found;
}

// Takes the findings of `object` out of `findings`.
std::vector<Finding> claim(std::vector<Finding>& findings, const std::string& object)
{
    std::vector<Finding> mine;
    const auto rest = std::stable_partition(findings.begin(), findings.end(),
                                            [&object](const Finding& f) { return f.name != object; });
    mine.assign(rest, findings.end());
    findings.erase(rest, findings.end());
    return mine;
}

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
            if (const Problem* p = problemOf(out.problems, object))
                restore_.failed(restore_.add({Check::Objects, {}, object, {}, {}}), p->message);
            else
                restore_.addChecked({Check::Objects, {}, object, {}, {}}, claim(unclaimed, object));
        }
        if (const Problem* p = problemOf(out.problems, {})) {
            restore_.failed(restore_.add({Check::Objects, {}, kMetadataRestore, {}, {}}), p->message);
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

#include "checker/run.h"

#include "attachment.h"
#include "catalogue.h"
#include "constraints.h"
#include "hints.h"
#include "table_scan.h"
#include "objects.h"
#include "restore.h"
#include "units.h"
#include "scheduler.h"
#include "checker/sql.h"
#include "target_trial.h"
#include "upgrade.h"

#include "dataaccess/installation.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <system_error>

namespace nullcheck::checker {

namespace {

bool asked(const std::vector<Check>& checks, Check check)
{
    return std::find(checks.begin(), checks.end(), check) != checks.end();
}

// Whether any of the checks that read keys, foreign keys and indexes is asked for.
bool readsConstraints(const Request& request)
{
    for (const Check c : request.checks) {
        if (c == Check::Keys || c == Check::References || c == Check::Indexes)
            return true;
    }
    return false;
}

// The tables that the request names, as the catalogue stores them; nullptr when it names none.
std::unique_ptr<std::vector<std::string>> namedTables(const Catalogue& catalogue, const Request& request)
{
    if (request.tables.empty())
        return nullptr;
    auto named = std::make_unique<std::vector<std::string>>();
    for (const auto& given : request.tables) {
        if (const auto relation = findRelation(catalogue, given))
            named->push_back(*relation);
    }
    return named;
}

// The gbak on PATH is the system's engine's: a local file read through another
// installation's client library is backed up and restored by that library's
// own engine.
TrialBy trialBy(const std::string& libraryFile, const std::string& database)
{
    std::error_code unknown;
    const auto system = std::filesystem::canonical(ibx::clientLibraryIn(kSystemEngineRoot), unknown);
    if (unknown || !isLocalDatabase(database))
        return TrialBy::Gbak;
    const auto loaded = std::filesystem::canonical(libraryFile, unknown);
    return !unknown && loaded == system ? TrialBy::Gbak : TrialBy::Services;
}

// For a run without a caller's progress.
class NoProgress : public RunProgress {
public:
    void started(const std::string&) override {}
    void planned(const char*, std::size_t) override {}
    void tick() override {}
    void finished() override {}
};

} // namespace

std::unique_ptr<EngineRoot> chooseEngine(const Request& request, std::vector<std::string>& warnings)
{
    // Pinned before FIREBIRD changes below: the private root's lib/ would
    // otherwise name the library the report shows.
    ibx::chooseClientLibrary(request.clientLibrary ? *request.clientLibrary : ibx::chosenClientLibrary());
    // The user's root wins, its mode included.
    if (const char* own = std::getenv("FIREBIRD"); own && *own)
        return nullptr;
    const std::string root = request.clientLibrary ? ibx::installationOf(*request.clientLibrary) : kSystemEngineRoot;
    std::unique_ptr<EngineRoot> engineRoot;
    if (isLocalDatabase(request.database) && (request.jobs > 1 || asked(request.checks, Check::Objects))) {
        try {
            engineRoot = EngineRoot::superClassic(root);
        } catch (const std::runtime_error& e) {
            warnings.push_back(std::string(e.what()) + "; the attachments take turns");
        }
    }
    // A runtime folder's engine finds its root only through FIREBIRD.
    if (!engineRoot && request.clientLibrary && !root.empty())
        setenv("FIREBIRD", root.c_str(), 1);
    return engineRoot;
}

struct CheckRun::Catalogues {
    Catalogue tables;
    Constraints constraints;
    RowCatalogue rows;           // CHECKs and columns to read back, when checks or values are asked for
    std::vector<Table> rowOnly;  // tables that only those concern
    UpgradeCatalogue upgrade;    // with --checks upgrade
};

CheckRun::CheckRun(Request request)
    : request_(std::move(request)), start_(Clock::now()), warnings_(std::make_unique<Warnings>())
{
    report_.database = request_.database;
    report_.columnSet = request_.columnSet;
    report_.rowsLimit = request_.rows;
    report_.checks = request_.checks;
    report_.upgrade = request_.upgrade;
}

CheckRun::~CheckRun() = default;

int CheckRun::interrupted() const
{
    return request_.interrupted ? request_.interrupted() : 0;
}

void CheckRun::execute()
{
    first_ = std::make_unique<Attachment>(request_.login, request_.connectTimeout);
    noteLibrary();
    std::optional<Catalogues> catalogues;
    try {
        catalogues = readCatalogue();
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        const EngineInfo& engine = report_.engine;
        report_.problems.push_back(
            {{},
             {},
             isLocalDatabase(request_.database)
                 ? embeddedOpenProblem(e, request_.database) + odsHint(e, engine.clientLibrary, engine.clientVersion)
                 : e.what()});
    }
    if (first_->database().Connected()) {
        std::lock_guard lock(mutex_);
        report_.dialect = first_->database().DBSQLDialect();
    }
    if (catalogues)
        checkCatalogue(*catalogues);
}

void CheckRun::noteLibrary()
{
    const ibx::ClientLibraryInfo library = first_->database().clientLibrary();
    std::lock_guard lock(mutex_);
    report_.engine.clientLibrary = library.file;
    report_.engine.clientVersion = library.version;
}

// Which engine and file the report is about. For the report only: a server
// that does not answer leaves them unknown, and the check goes on.
void CheckRun::noteEngine()
{
    try {
        const std::string server = first_->database().ServerVersion();
        const std::string ods = first_->database().ODSVersion();
        std::lock_guard lock(mutex_);
        report_.engine.serverVersion = server;
        report_.engine.ods = ods;
    } catch (const ibx::EIBError&) {
        // Unknown, as before a connection.
    }
}

// Attaches and reads the catalogue on a thread of its own, so that an
// interrupt and the statement timeout reach the attachment meanwhile.
// Throws what the attach or the read threw; nullopt when interrupted.
std::optional<CheckRun::Catalogues> CheckRun::readCatalogue()
{
    std::optional<Catalogues> catalogue;
    std::exception_ptr failure;
    const auto job = [&](int, std::stop_token stop) {
        try {
            first_->open(request_.database);
            noteEngine();
            if (stop.stop_requested())
                return;
            // The read as a whole counts as one statement for the timeout.
            const Attachment::Busy busy(*first_);
            Catalogues read;
            readInto(read);
            catalogue = std::move(read);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const Watch watch{{first_.get()}, request_.statementTimeout, [this] { return interrupted() != 0; },
                      request_.abandon};
    Warnings warnings;
    if (supervise(1, job, watch, warnings))
        return std::nullopt;
    if (failure && first_->timedOut())
        throw std::runtime_error("reading the catalogue: " + timeoutMessage(request_.statementTimeout));
    if (failure)
        std::rethrow_exception(failure);
    return catalogue;
}

// What the asked checks need from the catalogue, through the first attachment.
void CheckRun::readInto(Catalogues& read)
{
    Attachment& first = *first_;
    const auto& checks = request_.checks;
    read.tables = loadCatalogue(first.database(), first.transaction(), first.statement(), request_.columnSet,
                                request_.tables);
    if (readsConstraints(request_))
        read.constraints = loadConstraints(first.statement(), first.database().DBSQLDialect(),
                                           namedTables(read.tables, request_).get());
    if (asked(checks, Check::CheckConstraints) || asked(checks, Check::Values) || asked(checks, Check::Indexes)) {
        const Sql sql(first.database().DBSQLDialect());
        read.rows = loadRowCatalogue(first.statement(), sql, asked(checks, Check::CheckConstraints),
                                     asked(checks, Check::Values), asked(checks, Check::Indexes));
        // Without nulls every table that they concern is scanned for them alone.
        read.rowOnly = rowOnlyTables(asked(checks, Check::Nulls) ? read.tables.tables : std::vector<Table>{},
                                     read.rows, first.statement());
    }
    if (request_.upgrade)
        read.upgrade = readUpgradeCatalogue(first.statement(), first.database().DBSQLDialect(), *request_.upgrade);
}

// The tables whose NULLs are counted, as the report lists them from now on.
std::vector<Table> CheckRun::listTables(Catalogues& catalogues)
{
    Catalogue& catalogue = catalogues.tables;
    std::vector<Problem> problems;
    if (const auto named = namedTables(catalogue, request_)) {
        std::erase_if(catalogues.rowOnly, [&named](const Table& t) {
            return std::find(named->begin(), named->end(), t.name) == named->end();
        });
    }
    selectTables(catalogue, request_.tables, problems);
    // Without nulls no table's NULLs are counted, and the report lists none.
    if (!asked(request_.checks, Check::Nulls))
        catalogue.tables.clear();
    std::lock_guard lock(mutex_);
    report_.tables = catalogue.tables;
    report_.catalogueRead = true;
    report_.problems = std::move(problems);
    results_ = std::make_unique<Results>(catalogue.tables);
    restore_ = std::make_unique<RestoreResults>();
    return catalogue.tables;
}

// A unit for every table scan and restore check asked for.
Units CheckRun::planUnits(Catalogues& catalogues, const std::vector<Table>& tables, std::stop_source& objectsStop)
{
    const bool nulls = asked(request_.checks, Check::Nulls);
    RestoreUnits restore = restoreUnits(catalogues.constraints, request_.checks, *restore_);
    Units units = scanUnits(tables, *results_, catalogues.rowOnly, catalogues.rows, nulls, *restore_,
                            std::move(restore.counted), restore.ranges);
    for (auto& unit : restore.units)
        units.push_back(std::move(unit));
    if (asked(request_.checks, Check::Objects))
        units.push_back(objectsUnit(request_.database, request_.login, objectsStop.get_token(), *restore_,
                                    trialBy(first_->database().clientLibrary().file, request_.database)));
    if (request_.upgrade) {
        for (auto& unit : upgradeUnits(catalogues.upgrade, *request_.upgrade, *restore_))
            units.push_back(std::move(unit));
        if (request_.upgrade->engine.empty())
            joinTargetTrial(*request_.upgrade, *restore_);
        else
            units.push_back(targetTrialUnit({request_.database, request_.login, request_.upgrade->engine,
                                             request_.trialProgram,
                                             trialBy(first_->database().clientLibrary().file, request_.database)},
                                            objectsStop.get_token(), *restore_));
    }
    return units;
}

// Checks the tables of the catalogue. The later attachments stay open.
void CheckRun::checkCatalogue(Catalogues& catalogues)
{
    const std::vector<Table> tables = listTables(catalogues);
    // An interrupt kills the objects check's gbak, which no cancel reaches.
    std::stop_source objectsStop;
    const Units units = planUnits(catalogues, tables, objectsStop);
    NoProgress none;
    RunProgress& progress = request_.progress ? *request_.progress : none;
    progress.planned(units.size() == tables.size() ? "table" : "check", units.size());
    const auto interruptRequested = [this, &progress, &objectsStop] {
        progress.tick();
        const bool stop = interrupted() != 0;
        if (stop)
            objectsStop.request_stop();
        return stop;
    };
    if (!interrupted()) {
        const RunSettings settings{request_.database, request_.jobs, request_.rows, request_.connectTimeout,
                                   request_.scan, request_.upgrade ? request_.upgrade->version : std::string()};
        try {
            runUnits(settings, request_.login, *first_, units, progress,
                     {{}, request_.statementTimeout, interruptRequested, request_.abandon}, *warnings_, later_);
        } catch (const std::exception& e) {
            // What was found so far is still reported; the rest is not checked.
            std::lock_guard lock(mutex_);
            report_.problems.push_back({{}, {}, std::string("the run stopped: ") + e.what()});
        }
    }
    progress.finished();
}

Report CheckRun::report() const
{
    std::lock_guard lock(mutex_);
    Report report = report_;
    if (results_)
        report.results = results_->snapshot();
    for (std::size_t i = report.results.size(); i < report.tables.size(); ++i)
        report.results.push_back(notChecked(report.tables[i]));
    if (restore_) {
        report.findings = restore_->findings();
        report.subjects = restore_->subjects();
    }
    if (const int code = interrupted()) {
        report.interrupted = true;
        report.interruptedExitCode = code;
    }
    report.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start_).count();
    fillSelects(report);
    return report;
}

// The SELECT that lists an offending column's rows, where keys are listed.
void CheckRun::fillSelects(Report& report) const
{
    if (report.rowsLimit <= 0)
        return;
    const Sql sql(report.dialect);
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        const Table& table = report.tables[i];
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            ColumnResult& column = report.results[i].columns[c];
            if (column.nulls && *column.nulls > 0)
                column.select = sql.listing(table.name, table.columns[c].name, table.keyColumns);
        }
    }
}

std::vector<std::string> CheckRun::warnings() const
{
    return warnings_->all();
}

bool CheckRun::close(std::chrono::seconds limit, const std::function<bool()>& stop)
{
    if (!first_)
        return true;
    std::vector<Attachment*> all{first_.get()};
    for (const auto& a : later_)
        all.push_back(a.get());
    if (!closeAll(all, limit, stop))
        return false;
    later_.clear();
    first_.reset();
    return true;
}

} // namespace nullcheck::checker

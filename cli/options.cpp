/*
 * Turns the command line into an Options value, or throws std::invalid_argument with a message
 * that main prints before it exits with 2. parseOptions sets the defaults and lets getopt_long
 * split the arguments; apply hands each option to the group function that knows it, and that
 * function stores the value after number, seconds, choose or checkList has validated it. Rules
 * that span several options are tested once all have been read, because options may come in any
 * order. The parse runs on getopt's global variables and overwrites a password inside argv, so it
 * is neither reentrant nor without effect on its input.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <getopt.h>

namespace nullcheck::cli {

// Nothing derives this text from the tables and limits below: an option, default or accepted name
// changed there has to be changed here by hand.
const char* const kUsage =
    R"(Usage: nullcheck-cli [options] DATABASE

Counts NULLs in the columns that the database's catalogue declares NOT NULL,
and with --checks finds what else would stop a restore of the database's
backup. DATABASE is host:/path/file.fdb for a server, or a local path opened
through the embedded engine. Progress goes to standard error when it is a
terminal.

Exit status:
  0    no NULLs found (nothing found by the checks asked for)
  1    NULLs found (or anything else that a check finds)
  2    something could not be checked (bad arguments, no connection, an unknown
       table, a table that could not be read, a statement timeout): every
       other table is still checked and every problem is reported; 2 wins
       over 1; also when the report could not be written
  130  interrupted by Ctrl-C, 143 by SIGTERM: the report so far is printed,
       marked incomplete; a second interrupt prints what is known and ends
       the program at once

Options:
  -u, --user NAME        user name (else ISC_USER)
  -p, --password TEXT    password (else ISC_PASSWORD, else asked on the
                         terminal for a server database when standard input is
                         one); never printed; prefer ISC_PASSWORD: a command
                         line can be seen
  --columns declared     every NOT NULL column of every user table, NOT NULL on
                         the column or on its domain; views and computed
                         columns left out (default; the set a restore
                         validates)
  --columns window       exactly the columns that the nullcheck window selects
  -t, --table NAME       check only this table; repeatable. NAME as stored in
                         the catalogue (a name that matches none is tried in
                         upper case; one that matches no table is a problem,
                         exit 2)
  -j, --jobs N           N attachments in parallel, largest tables first
                         (default: the number of processor cores)
  --format text|json|junit
                         text (default), JSON as docs/report-formats.md and
                         its JSON Schema document it, or JUnit XML with one
                         test case per checked column
  --rows N               for each offending column, the keys of up to N rows
                         (primary key, else RDB$DB_KEY in hex) and a SELECT
                         that lists them all
  --fix-script FILE      write (never run) UPDATE statements that set each
                         offending column to its declared default
  --connect-timeout SECONDS
                         give up a connection that the server has not
                         accepted within SECONDS (default 30; 0: the client
                         library's own limit, 180 s)
  --statement-timeout SECONDS
                         close the connection under a statement that has
                         waited SECONDS for the server, and report its table
                         as not checked (default 0: wait as long as a scan
                         takes; set it above the longest scan to bound a run
                         against a server that stops answering)
  --scan auto|all        auto (default): count a column that leads an active
                         index through the index, the others in one scan per
                         table; all: count every column by scanning, for an
                         index that may be damaged
  --checks LIST          what to look for, a comma-separated list (default
                         nulls; restore, alone: all of them; upgrade, alone:
                         all of them and what a move to --upgrade-to meets
                         besides; without nulls no NULL is counted and no
                         table is listed):
                           nulls       NULLs in NOT NULL columns
                           keys        duplicates under a primary key, unique
                                       constraint or unique index
                           references  foreign-key values without a parent row
                           checks      rows that break a CHECK constraint
                           values      values that cannot be read back in
                                       their declared type
                           indexes     inactive unique or constraint indexes
                           objects     procedures, functions, packages,
                                       triggers and views that a restore
                                       would refuse
  --upgrade-to 4.0|5.0   with --checks upgrade: the Firebird version that the
                         database moves to (a backup restored by it)
  --target-engine DIR    with --checks upgrade: an installation or embedded
                         runtime of that version, to try the metadata in
  --client-library FILE  the Firebird client library to load (default: that of
                         the installation FIREBIRD names, else the system's
                         libfbclient.so.2); a local file is opened by the
                         engine of the library's installation
  -h, --help             show this text
  --version              show the version

Environment:
  ISC_USER               user name when -u is not given
  ISC_PASSWORD           password when -p is not given
  FIREBIRD               a Firebird installation: its lib/libfbclient.so*
                         (or a runtime folder's own libfbclient.so*) is loaded
                         unless --client-library is given, and its engine
                         opens local files

Examples:
  A database file, opened through the embedded engine:
    $ nullcheck-cli /db/shop.fdb
  A server database, with up to 10 offending rows of each column:
    $ export ISC_USER=SYSDBA ISC_PASSWORD=secret
    $ nullcheck-cli --rows 10 srv:/db/shop.fdb
  A JUnit report for a CI job:
    $ nullcheck-cli --format junit srv:/db/shop.fdb >nulls.xml
  Everything that would stop a restore, before a backup or an upgrade:
    $ nullcheck-cli --checks restore --rows 10 /db/shop.fdb
  What a move to Firebird 5.0 would refuse, change or break:
    $ nullcheck-cli --checks upgrade --upgrade-to 5.0 /db/shop.fdb
  UPDATE statements for one table, to review before running them:
    $ nullcheck-cli -t CUSTOMER --fix-script fix.sql /db/shop.fdb
)";

namespace {

// Accepts plain decimal digits only: a sign, a space, a unit or an empty text is refused in the
// same way as a number out of range. With --jobs and its range of 1 to 256, "300" passes the digit
// test, fails n > max and gives "--jobs needs a whole number from 1 to 256, not '300'".
long long number(const char* option, const char* text, long long min, long long max)
{
    const std::string value = text;
    // Twelve digits reach at most 999999999999, which fits a long long, so std::stoll below cannot
    // overflow. The length counts leading zeros too.
    bool digits = !value.empty() && value.size() <= 12;
    for (const char c : value)
        digits = digits && c >= '0' && c <= '9';
    // std::stoll runs only on checked text. By itself it would read "12abc" as 12, and its
    // std::out_of_range is not the std::invalid_argument that main catches around the parse.
    const long long n = digits ? std::stoll(value) : -1;
    if (!digits || n < min || n > max)
        throw std::invalid_argument(std::string(option) + " needs a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max) + ", not '" + value + "'");
    return n;
}

// Zero is let through because both timeouts give it a meaning: the client library's own limit for
// the connect, no limit for a statement.
std::chrono::seconds seconds(const char* option, const char* text)
{
    return std::chrono::seconds(number(option, text, 0, kMaxTimeout));
}

// One accepted word and what it stands for. The name is a view, so it has to point at text that
// outlives the table, as the string literals below do.
template <typename T>
struct Choice {
    std::string_view name;
    T value;
};

constexpr Choice<ColumnSet> kColumnSets[] = {{"declared", ColumnSet::Declared}, {"window", ColumnSet::Window}};
constexpr Choice<Format> kFormats[] = {{"text", Format::Text}, {"json", Format::Json}, {"junit", Format::Junit}};
constexpr Choice<ScanMode> kScanModes[] = {{"auto", ScanMode::Auto}, {"all", ScanMode::All}};
// Each version maps to itself, so that choose can validate it and word the error as it does for
// the other options.
constexpr Choice<std::string_view> kVersions[] = {{"4.0", "4.0"}, {"5.0", "5.0"}};

// The value named `text`; else the error lists the names: "a, b or c".
template <typename T, std::size_t N>
T choose(const char* option, const char* text, const Choice<T> (&choices)[N])
{
    // Collects the names passed over during the search, so a miss ends with the complete list at
    // hand. The comparison is exact: "JSON" does not match "json".
    std::string names;
    for (std::size_t i = 0; i < N; ++i) {
        if (choices[i].name == text)
            return choices[i].value;
        // The separator goes before each name except the first, and the last one gets " or ". For
        // kFormats the steps give "text", "text, json", "text, json or junit"; with two entries
        // the result is "declared or window".
        names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(choices[i].name);
    }
    throw std::invalid_argument(std::string(option) + " takes " + names + ", not '" + text + "'");
}

// The names that may be combined in a list; their order here is the order in which an error
// message offers them. TargetTrial is neither here nor in kRestoreChecks, which lets checkUpgrade
// take its presence as the sign of --checks upgrade.
constexpr Choice<Check> kCheckNames[] = {
    {"nulls", Check::Nulls},   {"keys", Check::Keys},       {"references", Check::References},
    {"checks", Check::CheckConstraints}, {"values", Check::Values},   {"indexes", Check::Indexes},
    {"objects", Check::Objects},
};

// checkList returns this sequence without sorting it, so the order written here is the order that
// the run receives.
constexpr Check kRestoreChecks[] = {Check::Nulls,  Check::Keys,    Check::References, Check::CheckConstraints,
                                    Check::Values, Check::Indexes, Check::Objects};

// "keys,references" in the order of Check; "restore" alone names them all,
// "upgrade" alone those and the upgrade's own.
std::vector<Check> checkList(const std::string& list)
{
    std::vector<Check> all(std::begin(kRestoreChecks), std::end(kRestoreChecks));
    if (list == "restore")
        return all;
    if (list == "upgrade") {
        all.insert(all.end(), std::begin(checker::kUpgradeChecks), std::end(checker::kUpgradeChecks));
        return all;
    }
    // Walks the list from comma to comma. In "keys,references" the first comma is at 4, which
    // yields "keys" and moves start to 5; no further comma is found there, so the rest is taken as
    // the last name and the loop ends.
    std::vector<Check> checks;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Catches an empty list, a doubled comma and a trailing one. After "keys," start equals
        // the length of the list, where substr still returns an empty string instead of throwing.
        if (name.empty())
            throw std::invalid_argument("--checks takes a comma-separated list of names without empty ones, not '" +
                                        list + "'");
        // Tested before the lookup, because kCheckNames lacks both words and choose would report
        // them as unknown rather than as misplaced.
        if (name == "restore" || name == "upgrade")
            throw std::invalid_argument("--checks " + name + " names every check: give it alone, not in '" + list +
                                        "'");
        Check check = Check::Nulls;
        try {
            check = choose("--checks", name.c_str(), kCheckNames);
        } catch (const std::invalid_argument& e) {
            // choose can list only the names in its table, so the two words that stand alone are
            // added to its message here.
            throw std::invalid_argument(std::string(e.what()) + " (or restore or upgrade alone, for all of them)");
        }
        if (std::find(checks.begin(), checks.end(), check) != checks.end())
            throw std::invalid_argument("--checks names " + name + " twice in '" + list + "'");
        checks.push_back(check);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Makes the result independent of the order typed: "references,keys" and "keys,references"
    // give the same vector.
    std::sort(checks.begin(), checks.end());
    return checks;
}

// Codes for options without a short letter. They start above any character value, so they cannot
// collide with the letters, or with the ':' and '?' that getopt_long returns for errors.
enum LongOnly {
    kColumns = 1000,
    kFormat,
    kRows,
    kFixScript,
    kConnectTimeout,
    kStatementTimeout,
    kScan,
    kChecks,
    kClientLibrary,
    kUpgradeTo,
    kTargetEngine,
    kVersion
};

// The null third field makes getopt_long return the fourth, so --user and -u arrive as the same
// 'u'. Unambiguous abbreviations of long names are accepted as well, so a new name that shares a
// prefix with an old one can make a shortened form stop working. The row of zeros ends the table
// and has to stay last.
constexpr option kLongOptions[] = {
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'},
    {"columns", required_argument, nullptr, kColumns},
    {"table", required_argument, nullptr, 't'},
    {"jobs", required_argument, nullptr, 'j'},
    {"format", required_argument, nullptr, kFormat},
    {"rows", required_argument, nullptr, kRows},
    {"fix-script", required_argument, nullptr, kFixScript},
    {"connect-timeout", required_argument, nullptr, kConnectTimeout},
    {"statement-timeout", required_argument, nullptr, kStatementTimeout},
    {"scan", required_argument, nullptr, kScan},
    {"checks", required_argument, nullptr, kChecks},
    {"client-library", required_argument, nullptr, kClientLibrary},
    {"upgrade-to", required_argument, nullptr, kUpgradeTo},
    {"target-engine", required_argument, nullptr, kTargetEngine},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The options that say how to connect; false for any other.
bool applyConnection(Options& options, int c, char* value)
{
    switch (c) {
    case 'u':
        options.user = value;
        return true;
    case 'p':
        // The copy has to come before the memset: value points into argv itself, and clearing it
        // takes the password out of the command line that other processes can list.
        options.password = value;
        std::memset(value, 0, std::strlen(value));
        return true;
    case kConnectTimeout:
        options.connectTimeout = seconds("--connect-timeout", value);
        return true;
    case kStatementTimeout:
        options.statementTimeout = seconds("--statement-timeout", value);
        return true;
    case kClientLibrary:
        // "--client-library=" arrives as an empty string, not as a missing value, so getopt does
        // not report it.
        if (!*value)
            throw std::invalid_argument("--client-library needs a file name");
        options.clientLibrary = value;
        return true;
    }
    return false;
}

// The options that say what to check and how; false for any other.
bool applyCheck(Options& options, int c, char* value, bool& checksGiven)
{
    switch (c) {
    case kColumns:
        options.columnSet = choose("--columns", value, kColumnSets);
        return true;
    case 't':
        options.tables.push_back(value);
        return true;
    case 'j':
        options.jobs = static_cast<int>(number("--jobs", value, 1, 256));
        return true;
    case kScan:
        options.scan = choose("--scan", value, kScanModes);
        return true;
    case kChecks:
        // Two lists would leave the user guessing which one counts.
        if (checksGiven)
            throw std::invalid_argument("--checks given twice: give one list");
        // The flag lives in parseOptions and outlasts this call, since options.checks alone would
        // not show whether its content was given or is the default.
        checksGiven = true;
        options.checks = checkList(value);
        return true;
    case kUpgradeTo:
        // Whichever of --upgrade-to and --target-engine comes first creates the upgrade settings,
        // so their order is free. An empty version therefore means that only the engine was named,
        // and checkUpgrade relies on that.
        if (!options.upgrade)
            options.upgrade.emplace();
        if (!options.upgrade->version.empty())
            throw std::invalid_argument("--upgrade-to given twice");
        options.upgrade->version = std::string(choose("--upgrade-to", value, kVersions));
        return true;
    case kTargetEngine:
        if (!*value)
            throw std::invalid_argument("--target-engine needs a folder");
        if (!options.upgrade)
            options.upgrade.emplace();
        options.upgrade->engine = value;
        return true;
    }
    return false;
}

// The options that say what to write; false for any other.
bool applyOutput(Options& options, int c, char* value)
{
    switch (c) {
    case kFormat:
        options.format = choose("--format", value, kFormats);
        return true;
    case kRows:
        options.rows = number("--rows", value, 0, 1000000);
        return true;
    case kFixScript:
        options.fixScript = value;
        return true;
    case 'h':
        options.help = true;
        return true;
    case kVersion:
        options.version = true;
        return true;
    }
    return false;
}

// Takes one option with its value; an unknown option or a missing value throws.
void apply(Options& options, int c, char* value, char** argv, bool& checksGiven)
{
    // The groups are tried in turn until one accepts the code. A new option needs its row in
    // kLongOptions and a case in one group; without the case it ends below as unknown. The value
    // may be null for options that take none and for error codes, so only cases of options with a
    // required argument may read it.
    if (applyConnection(options, c, value) || applyCheck(options, c, value, checksGiven) ||
        applyOutput(options, c, value))
        return;
    // For a missing value optind has already moved past the option, so a closing "--rows" is
    // quoted as "option --rows needs a value". In the unknown case below, optopt holds the
    // offending letter, or 0 for an unknown long name, which is then quoted whole.
    if (c == ':')
        throw std::invalid_argument(std::string("option ") + argv[optind - 1] + " needs a value");
    // A short option may sit inside a group ("-xj2"), where argv[optind - 1]
    // is the argument before it.
    throw std::invalid_argument("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                                 : std::string(argv[optind - 1])));
}

// --checks upgrade and --upgrade-to go together; --target-engine only with them.
void checkUpgrade(const Options& options)
{
    const bool upgrade = std::find(options.checks.begin(), options.checks.end(), Check::TargetTrial) !=
                         options.checks.end();
    // The version is tested as well as the settings, because --target-engine alone creates them
    // with an empty version.
    if (upgrade && (!options.upgrade || options.upgrade->version.empty()))
        throw std::invalid_argument("--checks upgrade needs --upgrade-to 4.0 or 5.0");
    // Names the option that was really given: a set version shows that --upgrade-to was there,
    // otherwise only --target-engine can have created the settings.
    if (!upgrade && options.upgrade)
        throw std::invalid_argument(std::string(options.upgrade->version.empty() ? "--target-engine" : "--upgrade-to") +
                                    " goes with --checks upgrade");
}

} // namespace

// After --help or --version the result comes back at once, with no database and without the
// closing tests, so callers have to look at those two flags first. Arguments before them are still
// validated: "--jobs x --help" throws, "--help --jobs x" shows the help.
Options parseOptions(int argc, char** argv)
{
    Options options;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown, and a run needs at least one
    // job.
    options.jobs = cores > 0 ? static_cast<int>(cores) : 1;

    // Silences getopt's own messages; the errors thrown by apply take their place.
    opterr = 0;
    // 0, not 1: glibc starts its scan afresh only then (a group left half-read stays otherwise).
    optind = 0;
    int c = 0;
    bool checksGiven = false;
    // The leading ':' makes a missing value come back as ':' instead of '?', which apply needs to
    // tell the two errors apart. glibc moves other arguments behind the options unless
    // POSIXLY_CORRECT is set, so "shop.fdb --rows 5" works too, and after the loop optind is the
    // index of the first of them.
    while ((c = getopt_long(argc, argv, ":u:p:t:j:h", kLongOptions, nullptr)) != -1) {
        apply(options, c, optarg, argv, checksGiven);
        if (options.help || options.version)
            return options;
    }
    if (optind == argc)
        throw std::invalid_argument("DATABASE is missing");
    if (argc - optind > 1)
        throw std::invalid_argument(std::string("one DATABASE only; unexpected '") + argv[optind + 1] + "'");
    options.database = argv[optind];
    // A quoted shell variable that is unset arrives as an empty argument, which the count above
    // takes for a database.
    if (options.database.empty())
        throw std::invalid_argument("DATABASE is empty");
    checkUpgrade(options);
    return options;
}

} // namespace nullcheck::cli

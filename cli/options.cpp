#include "options.h"

#include <cstring>
#include <stdexcept>
#include <thread>

#include <getopt.h>

namespace nullcheck::cli {

const char* const kUsage =
    R"(Usage: nullcheck-cli [options] DATABASE

Counts NULLs in the columns that the database's catalogue declares NOT NULL.
DATABASE is host:/path/file.fdb for a server, or a local path opened through
the embedded engine.

Options:
  -u, --user NAME        user name (else ISC_USER)
  -p, --password TEXT    password (else ISC_PASSWORD, else asked on the
                         terminal for a server database when standard input is
                         one); prefer ISC_PASSWORD: a command line can be seen
  --columns declared     every NOT NULL column of every user table, NOT NULL on
                         the column or on its domain; views and computed
                         columns left out (default)
  --columns window       exactly the columns that the nullcheck window selects
  -t, --table NAME       check only this table; repeatable. NAME as stored in
                         the catalogue (a name that matches none is tried in
                         upper case)
  -j, --jobs N           N attachments in parallel, largest tables first
                         (default: the number of processor cores)
  --format text|json|junit
                         text (default), JSON as documented in the README, or
                         JUnit XML with one test case per checked column
  --rows N               for each offending column, the keys of up to N rows
                         (primary key, else RDB$DB_KEY in hex) and a SELECT
                         that lists them all
  --fix-script FILE      write (never run) UPDATE statements that set each
                         offending column to its declared default
  --scan auto|all        auto (default): count a column that leads an active
                         index through the index, the others in one scan per
                         table; all: count every column by scanning, for an
                         index that may be damaged
  -h, --help             show this text

Exit status: 0 no NULLs found, 1 NULLs found, 2 something could not be checked
(bad arguments, no connection, a table that could not be read: every other
table is still checked), 130 interrupted by Ctrl-C (the report so far is
printed, marked incomplete).
)";

namespace {

long long number(const char* option, const char* text, long long min, long long max)
{
    const std::string value = text;
    bool digits = !value.empty() && value.size() <= 12;
    for (const char c : value)
        digits = digits && c >= '0' && c <= '9';
    const long long n = digits ? std::stoll(value) : -1;
    if (!digits || n < min || n > max)
        throw std::invalid_argument(std::string(option) + " needs a whole number from " + std::to_string(min) +
                                    " to " + std::to_string(max) + ", not '" + value + "'");
    return n;
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    enum { kColumns = 1000, kFormat, kRows, kFixScript, kScan };
    static const option longOptions[] = {
        {"user", required_argument, nullptr, 'u'},
        {"password", required_argument, nullptr, 'p'},
        {"columns", required_argument, nullptr, kColumns},
        {"table", required_argument, nullptr, 't'},
        {"jobs", required_argument, nullptr, 'j'},
        {"format", required_argument, nullptr, kFormat},
        {"rows", required_argument, nullptr, kRows},
        {"fix-script", required_argument, nullptr, kFixScript},
        {"scan", required_argument, nullptr, kScan},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    Options options;
    const unsigned cores = std::thread::hardware_concurrency();
    options.jobs = cores > 0 ? static_cast<int>(cores) : 1;

    opterr = 0;
    optind = 1;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":u:p:t:j:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'u':
            options.user = optarg;
            break;
        case 'p':
            options.password = optarg;
            std::memset(optarg, 0, std::strlen(optarg));
            break;
        case kColumns:
            if (std::strcmp(optarg, "declared") == 0)
                options.columnSet = ColumnSet::Declared;
            else if (std::strcmp(optarg, "window") == 0)
                options.columnSet = ColumnSet::Window;
            else
                throw std::invalid_argument(std::string("--columns takes declared or window, not '") + optarg + "'");
            break;
        case 't':
            options.tables.push_back(optarg);
            break;
        case 'j':
            options.jobs = static_cast<int>(number("--jobs", optarg, 1, 256));
            break;
        case kFormat:
            if (std::strcmp(optarg, "text") == 0)
                options.format = Format::Text;
            else if (std::strcmp(optarg, "json") == 0)
                options.format = Format::Json;
            else if (std::strcmp(optarg, "junit") == 0)
                options.format = Format::Junit;
            else
                throw std::invalid_argument(std::string("--format takes text, json or junit, not '") + optarg + "'");
            break;
        case kRows:
            options.rows = number("--rows", optarg, 0, 1000000);
            break;
        case kFixScript:
            options.fixScript = optarg;
            break;
        case kScan:
            if (std::strcmp(optarg, "auto") == 0)
                options.scan = ScanMode::Auto;
            else if (std::strcmp(optarg, "all") == 0)
                options.scan = ScanMode::All;
            else
                throw std::invalid_argument(std::string("--scan takes auto or all, not '") + optarg + "'");
            break;
        case 'h':
            options.help = true;
            return options;
        case ':':
            throw std::invalid_argument(std::string("option ") + argv[optind - 1] + " needs a value");
        default: {
            // A short option may sit inside a group ("-xj2"), where argv[optind - 1]
            // is the argument before it.
            const std::string shown =
                optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
            throw std::invalid_argument("unknown option " + shown);
        }
        }
    }
    if (optind == argc)
        throw std::invalid_argument("DATABASE is missing");
    if (argc - optind > 1)
        throw std::invalid_argument(std::string("one DATABASE only; unexpected '") + argv[optind + 1] + "'");
    options.database = argv[optind];
    if (options.database.empty())
        throw std::invalid_argument("DATABASE is empty");
    return options;
}

} // namespace nullcheck::cli

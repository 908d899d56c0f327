// nullcheck-cli's command line, parsed in this process: one case after the
// other, as a parser that keeps state between calls would get them wrong.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nullcheck::checker::Check;
using nullcheck::checker::ColumnSet;
using nullcheck::report::Format;
using nullcheck::cli::Options;

// When `parseOptions` throws, the assignment to `options` never happens, so `options` keeps its
// default-constructed values. Values read from it mean something only while `error` is empty.
struct Parsed {
    Options options;
    std::string error; // empty: parsed
};

// The arguments stay where they are after the call, as a real argv does.
Parsed parse(std::vector<std::string>& args)
{
    // The name goes into the caller's own vector, so after the call each argument sits one index
    // higher and a vector fits one parse only: a second call would pass the name again as an
    // argument. It must come before the pointers are taken, since inserting moves the strings and
    // can reallocate them.
    args.insert(args.begin(), "nullcheck-cli");
    std::vector<char*> argv;
    // By reference, so the pointers lead into the caller's strings and whatever the parser writes
    // through `argv` shows up in `args` afterwards.
    for (auto& a : args)
        argv.push_back(a.data());
    // As in a real `main`, `argv[argc]` is null and not counted: {"db"} becomes two arguments and
    // three pointers.
    argv.push_back(nullptr);
    Parsed parsed;
    // Only `std::invalid_argument` counts as a refused command line; an exception of another type
    // leaves `parse` and fails the test.
    try {
        parsed.options = nullcheck::cli::parseOptions(static_cast<int>(args.size()), argv.data());
    } catch (const std::invalid_argument& e) {
        parsed.error = e.what();
    }
    return parsed;
}

TEST(CliOptions, ErrorsNameTheOptionAndTheValue)
{
    // Not const, because `parse` changes the vectors in place. An empty expected text means that
    // the arguments must be accepted.
    std::pair<std::vector<std::string>, std::string> cases[] = {
        // Left half-read in a group: the next parse must start afresh, not read -x.
        {{"-u", "U", "-zx", "db"}, "unknown option -z"},
        {{"db"}, ""},
        {{"-j", "0", "db"}, "--jobs needs a whole number from 1 to 256, not '0'"},
        {{"--jobs=257", "db"}, "--jobs needs a whole number from 1 to 256, not '257'"},
        {{"--rows", "-1", "db"}, "--rows needs a whole number from 0 to 1000000, not '-1'"},
        {{"--format", "xml", "db"}, "--format takes text, json or junit, not 'xml'"},
        {{"--format", "JSON", "db"}, "--format takes text, json or junit, not 'JSON'"},
        {{"--columns", "all", "db"}, "--columns takes declared or window, not 'all'"},
        {{"--statement-timeout", "1.5", "db"}, "--statement-timeout needs a whole number from 0 to 604800, not '1.5'"},
        {{"--connect-timeout", "604801", "db"}, "--connect-timeout needs a whole number from 0 to 604800, not '604801'"},
        {{"db", "--statement-timeout"}, "option --statement-timeout needs a value"},
        {{"--bogus", "db"}, "unknown option --bogus"},
        {{"--checks", "keys,bogus", "db"},
         "--checks takes nulls, keys, references, checks, values, indexes or objects, not 'bogus' "
         "(or restore or upgrade alone, for all of them)"},
        {{"--checks", "Keys", "db"},
         "--checks takes nulls, keys, references, checks, values, indexes or objects, not 'Keys' "
         "(or restore or upgrade alone, for all of them)"},
        {{"--checks", "", "db"}, "--checks takes a comma-separated list of names without empty ones, not ''"},
        {{"--checks", "keys,", "db"}, "--checks takes a comma-separated list of names without empty ones, not 'keys,'"},
        {{"--checks", "keys,,nulls", "db"},
         "--checks takes a comma-separated list of names without empty ones, not 'keys,,nulls'"},
        {{"--checks", "keys,references,keys", "db"}, "--checks names keys twice in 'keys,references,keys'"},
        {{"--checks", "restore,keys", "db"}, "--checks restore names every check: give it alone, not in 'restore,keys'"},
        {{"--checks", "keys", "--checks", "nulls", "db"}, "--checks given twice: give one list"},
        {{"--checks", "upgrade,keys", "db"}, "--checks upgrade names every check: give it alone, not in 'upgrade,keys'"},
        {{"--checks", "upgrade", "db"}, "--checks upgrade needs --upgrade-to 4.0 or 5.0"},
        {{"--checks", "upgrade", "--target-engine", "/opt/fb", "db"}, "--checks upgrade needs --upgrade-to 4.0 or 5.0"},
        {{"--checks", "upgrade", "--upgrade-to", "6.0", "db"}, "--upgrade-to takes 4.0 or 5.0, not '6.0'"},
        {{"--checks", "upgrade", "--upgrade-to", "5.0", "--upgrade-to", "4.0", "db"}, "--upgrade-to given twice"},
        {{"--checks", "upgrade", "--upgrade-to", "5.0", "--target-engine", "", "db"},
         "--target-engine needs a folder"},
        {{"--upgrade-to", "5.0", "db"}, "--upgrade-to goes with --checks upgrade"},
        {{"--checks", "restore", "--target-engine", "/opt/fb", "db"}, "--target-engine goes with --checks upgrade"},
        {{}, "DATABASE is missing"},
        {{""}, "DATABASE is empty"},
        {{"a.fdb", "b.fdb"}, "one DATABASE only; unexpected 'b.fdb'"},
    };
    for (auto& [args, error] : cases) {
        // Joined before the parse, which adds the program name and may blank out arguments, so a
        // failure shows the command line as the case gives it, such as "-j 0 db ".
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(parse(args).error, error) << shown;
    }
}

TEST(CliOptions, ValuesAndDefaults)
{
    std::vector<std::string> plain = {"db"};
    const Options defaults = parse(plain).options;
    EXPECT_EQ(defaults.database, "db");
    EXPECT_EQ(defaults.format, Format::Text);
    EXPECT_EQ(defaults.columnSet, ColumnSet::Declared);
    EXPECT_EQ(defaults.connectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults.statementTimeout, std::chrono::seconds(0));
    // Only the lower bound is held here, the smallest number `--jobs` accepts; the exact default
    // is left open.
    EXPECT_GE(defaults.jobs, 1);
    EXPECT_EQ(defaults.checks, std::vector<Check>{Check::Nulls});

    // Mixes the ways to give a value: the next argument, after "=", and attached as in -j2. The
    // timeouts take both ends of their range, 0 and 604800, and -t and --table must add to one
    // list in the order given.
    std::vector<std::string> all = {"--format", "junit", "--columns=window", "-t", "A", "--table", "b c", "-j2", "--rows",
                            "5", "--connect-timeout", "0", "--statement-timeout", "604800", "--fix-script", "f.sql",
                            "-u", "SYSDBA", "host:/x.fdb"};
    const Parsed p = parse(all);
    // Stops the test on a refusal, since the checks below would then only compare defaults.
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.format, Format::Junit);
    EXPECT_EQ(p.options.columnSet, ColumnSet::Window);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(p.options.tables, (std::vector<std::string>{"A", "b c"}));
    EXPECT_EQ(p.options.jobs, 2);
    EXPECT_EQ(p.options.rows, 5);
    EXPECT_EQ(p.options.connectTimeout, std::chrono::seconds(0));
    EXPECT_EQ(p.options.statementTimeout, std::chrono::seconds(604800));
    EXPECT_EQ(p.options.fixScript, "f.sql");
    EXPECT_EQ(p.options.user, "SYSDBA");
    EXPECT_EQ(p.options.database, "host:/x.fdb");
    // -h comes without a DATABASE, which the empty argument list above is refused for.
    std::vector<std::string> json = {"--format", "json", "db"}, help = {"-h"};
    EXPECT_EQ(parse(json).options.format, Format::Json);
    EXPECT_TRUE(parse(help).options.help);
}

// Each check once, in one order whatever the order given.
TEST(CliOptions, ChecksList)
{
    // Expected lists follow the fixed order: "indexes,nulls,references" gives Nulls, References,
    // Indexes. The word "checks" stands for CheckConstraints, and "upgrade" gives the seven checks
    // of "restore" followed by seven of its own.
    const std::pair<std::vector<std::string>, std::vector<Check>> cases[] = {
        {{"--checks", "keys", "db"}, {Check::Keys}},
        {{"--checks=indexes,nulls,references", "db"}, {Check::Nulls, Check::References, Check::Indexes}},
        {{"--checks", "restore", "db"},
         {Check::Nulls, Check::Keys, Check::References, Check::CheckConstraints, Check::Values, Check::Indexes,
          Check::Objects}},
        {{"--checks", "objects,values,checks", "db"}, {Check::CheckConstraints, Check::Values, Check::Objects}},
        {{"--checks", "upgrade", "--upgrade-to", "4.0", "db"},
         {Check::Nulls, Check::Keys, Check::References, Check::CheckConstraints, Check::Values, Check::Indexes, Check::Objects,
          Check::ExternalFunctions, Check::FssLengths, Check::SystemDomains, Check::ReservedWords,
          Check::DateLiterals, Check::Dialect, Check::TargetTrial}},
    };
    // Copied, because `cases` is const and `parse` needs a vector it can change. Afterwards
    // `args[1]` is the first argument given, index 0 being the program name.
    for (auto [args, checks] : cases) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.error, "") << args[1];
        EXPECT_EQ(p.options.checks, checks) << args[1];
    }
}

TEST(CliOptions, PasswordIsWipedFromTheArguments)
{
    std::vector<std::string> args = {"-p", "s3cret", "--password=other", "db"};
    // The later option wins, and its value must outlive the wiping of the argument it came from.
    EXPECT_EQ(parse(args).options.password, "other");
    // Index 2 is the value after -p, moved up by the program name; it must be blanked even though
    // the later option replaced it. Going through `c_str()` matters: the parser can overwrite
    // characters but not shorten the string, so comparing the string itself with "" would fail on
    // its length.
    EXPECT_EQ(std::string(args[2].c_str()), "");
    // With the value attached, only the part after "=" goes and the option's name stays readable.
    EXPECT_EQ(std::string(args[3].c_str()), "--password=");
}

} // namespace

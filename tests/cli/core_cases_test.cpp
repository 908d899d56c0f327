// The pure functions of nullcheck-cli's core, in process: statement splitting,
// default values, escaping, and the summary's wording.
#include "attachment.h"
#include "defaults.h"
#include "report/report.h"
#include "checker/sql.h"
#include "upgrade.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace nullcheck::checker;
using namespace nullcheck::report;
using nullcheck::displayName;

// One row: the declared default as text, the single value expected from it, and whether it is
// refused. An empty value alone is ambiguous: with unusable false there is no default or it is
// NULL, with unusable true there is one that cannot be used.
struct DefaultCase {
    std::string source;
    std::string value;
    bool unusable;
};

// Each row goes through declaredDefault on its own, so rows can be added in any order. The DEFAULT
// keyword is optional and matched in either case: "0" and "DEFAULT 0" both give "0".
TEST(CliDefaults, OnlyASingleValueIsTaken)
{
    // Comments and line breaks around the value go, but what looks like a comment inside a literal
    // stays: 'a--b' keeps its dashes. Spacing inside a value is normalised too, so "- 6" becomes
    // "-6" and "CURRENT_TIME ( 3 )" becomes "CURRENT_TIME(3)".
    const std::vector<DefaultCase> cases = {
        {"", "", false},
        {"DEFAULT NULL", "", false},
        {"default null -- none", "", false},
        {"DEFAULT 0", "0", false},
        {"DEFAULT 0 -- 0 = new", "0", false},
        {"DEFAULT /* x */ 5 /* y */", "5", false},
        {"DEFAULT\n      7", "7", false},
        {"DEFAULT -- first\n 7 -- second", "7", false},
        {"DEFAULT -3", "-3", false},
        {"DEFAULT - 6", "-6", false},
        {"DEFAULT 1.5e1", "1.5e1", false},
        {"DEFAULT .5", ".5", false},
        {"DEFAULT 0x1F", "0x1F", false},
        {"DEFAULT 'new'", "'new'", false},
        {"DEFAULT 'a--b' -- c", "'a--b'", false},
        {"DEFAULT 'x/*y*/'", "'x/*y*/'", false},
        {"DEFAULT 'it''s'", "'it''s'", false},
        {"DEFAULT _UTF8 X'78'", "_UTF8 X'78'", false},
        {"DEFAULT x'41'", "x'41'", false},
        {"DEFAULT DATE '2020-01-01'", "DATE '2020-01-01'", false},
        {"DEFAULT TRUE", "TRUE", false},
        {"DEFAULT CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP", false},
        {"DEFAULT CURRENT_TIME(0)", "CURRENT_TIME(0)", false},
        {"DEFAULT CURRENT_TIME ( 3 ) /* p */", "CURRENT_TIME(3)", false},
        {"DEFAULT USER", "USER", false},
        {"DEFAULT 'NOW'", "'NOW'", false},
        // Catalogue text is UTF-8; an attachment without a character set must be told so.
        {"DEFAULT 'Z\xC3\xBCrich'", "_UTF8 'Z\xC3\xBCrich'", false},
        {"DEFAULT _WIN1252 'Z\xC3\xBCrich'", "_WIN1252 'Z\xC3\xBCrich'", false},
        {"0", "0", false},
        // Forms that are not one value, or could not stay on one line.
        {"DEFAULT 'x\ny'", "", true},
        {"DEFAULT 'x\ty'", "", true},
        {"DEFAULT 'open", "", true},
        {"DEFAULT 1 /* open", "", true},
        {"DEFAULT 1 2", "", true},
        {"DEFAULT 1 + 2", "", true},
        {"DEFAULT (5)", "", true},
        {"DEFAULT q'{a'b}'", "", true},
        {"DEFAULT \"x\"", "", true},
        {"DEFAULT 5abc", "", true},
        {"DEFAULT GDSCODE", "", true},
        {"DEFAULT CURRENT_DATE(1)", "", true},
        {"DEFAULT CURRENT_TIME(x)", "", true},
        {"DEFAULT 0; DROP TABLE T", "", true},
        {"DEFAULT 0 WHERE 1 = 1", "", true},
    };
    for (const auto& c : cases) {
        const DeclaredDefault d = declaredDefault(c.source);
        EXPECT_EQ(d.value, c.value) << c.source;
        // Checked apart from the value, because NULL and a refused form both leave the value
        // empty.
        EXPECT_EQ(d.unusable, c.unusable) << c.source;
    }
}

// Literals mean in a statement what they meant where they were written: UTF-8
// text is introduced as such, unless it already has an introducer or is no
// UTF-8; one written without a character set is sent as the compiled form's bytes.
TEST(CliSql, NonAsciiLiteralsAreIntroducedAsUtf8)
{
    // withoutCharset holds the bytes of literals taken from the compiled form; it is empty where
    // the source text alone decides.
    struct Case {
        int dialect;
        std::string source;
        std::vector<std::string> withoutCharset;
        std::string expected;
    };
    const std::string z = "'Z\xC3\xBCrich'";
    const std::vector<Case> cases = {
        {3, "(CITY IN (" + z + ", 'Bern'))", {}, "(CITY IN (_UTF8 " + z + ", 'Bern'))"},
        {3, "(CITY <> q'{Z\xC3\xBC'}' AND N = 'it''s \xC3\xA9')", {},
         "(CITY <> _UTF8 q'{Z\xC3\xBC'}' AND N = _UTF8 'it''s \xC3\xA9')"},
        {3, "(CITY = _ISO8859_1 " + z + " OR CITY = N" + z + " OR \"\xC3\xA9\" = 1)", {},
         "(CITY = _ISO8859_1 " + z + " OR CITY = N" + z + " OR \"\xC3\xA9\" = 1)"},
        {3, "(CITY <> " + z + " -- 'caf\xC3\xA9'\n)", {}, "(CITY <> _UTF8 " + z + " -- 'caf\xC3\xA9'\n)"},
        // Written without a character set: the source holds "?" for each byte beyond ASCII.
        {3, "(CITY <> 'Z??rich')", {"Z\xC3\xBCrich"}, "(CITY <> " + z + ")"},
        {3, "(C IN ('?" "?', '?" "?', 'x?'))", {"x\xFC", "\xC3\xA4", "\xC3\xBC"},
         "(C IN ('\xC3\xA4', '\xC3\xBC', 'x\xFC'))"},
        {3, "(CITY <> 'Z\xFCrich')", {}, "(CITY <> 'Z\xFCrich')"},
        // Dialect 1's double-quoted literals go single-quoted: no name needs dialect 3 then.
        {1, "(CITY <> \"Z\xC3\xBCrich\")", {}, "(CITY <> _UTF8 " + z + ")"},
        {1, "(S IN (\"A\", \"it's\") /* \"x\" */)", {}, "(S IN ('A', 'it''s') /* \"x\" */)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sql(c.dialect).utf8Literals(c.source, c.withoutCharset), c.expected) << c.source;

    // blr_literal, blr_text2, character set (0: NONE; 4: UTF8), collation, length, bytes.
    const std::string none("\x15\x0F\x00\x00\x03\x00\x41\xC3\xBC", 9);
    // The explicit lengths, 9 above and 7 here, are needed because the bytes include zeros, at
    // which a plain C string would end.
    const std::string utf8("\x15\x0F\x04\x00\x01\x00\x42", 7);
    // Only the literal in character set 0 is returned; the UTF8 one is passed over. The input ends
    // in a literal whose header is cut short, which must add no entry.
    EXPECT_EQ(literalsWithoutCharset("\x05\x02" + none + utf8 + "\x15\x0F\x00\x00\x09"),
              (std::vector<std::string>{"A\xC3\xBC"}));
}

// nameLength is a minimum: shorter names are padded to it, longer ones are kept whole.
// perStatement gives the expected number of columns in each statement, so {0} means one statement
// that counts rows only.
struct SplitCase {
    int dialect;
    std::size_t columns;
    std::size_t nameLength;
    std::vector<std::size_t> perStatement;
};

// Each statement starts with COUNT(*), stays under both limits, and the columns
// follow one another in order.
TEST(CliSql, CountsSplitAtTheServersLimits)
{
    // Short names meet the limit of 1000 columns first. With 90-byte names an item such as
    // COUNT(t."...") takes 101 bytes, or 103 with its separator; 582 of them plus the 26 bytes of
    // SELECT COUNT(*) and FROM "T" t make 59,972, and one more would pass 60,000. That leaves 1200
    // - 582 - 582 = 36 for the third statement.
    const std::vector<SplitCase> cases = {
        {3, 0, 1, {0}},
        {3, 1, 1, {1}},
        {3, 1000, 1, {1000}},
        {3, 1001, 1, {1000, 1}},
        {3, 2500, 5, {1000, 1000, 500}},
        // 90-byte names: 582 items fill 60,000 bytes.
        {3, 1200, 90, {582, 582, 36}},
        {1, 1001, 1, {1000, 1}},
    };
    for (const auto& c : cases) {
        const Sql sql(c.dialect);
        std::vector<std::string> names;
        std::vector<std::string> items;
        for (std::size_t i = 0; i < c.columns; ++i) {
            std::string name = "C" + std::to_string(i);
            // The min keeps the unsigned subtraction from wrapping: for "C10" and a length of 1 it
            // gives 1 - 1 = 0, so nothing is added. Padding with a letter keeps names distinct,
            // since C1 becomes C1XXX and C10 becomes C10XX.
            names.push_back(name + std::string(c.nameLength - std::min(c.nameLength, name.size()), 'X'));
            items.push_back("COUNT(" + sql.column(names.back()) + ")");
        }
        const auto statements = sql.aggregates("T", items);
        std::vector<std::size_t> sizes;
        // Runs on across the statements instead of restarting in each, so a gap, a repeat or a
        // swap at a split shows up as a mismatch.
        std::size_t next = 0;
        for (const auto& s : statements) {
            sizes.push_back(s.columns.size());
            EXPECT_LE(s.text.size(), Sql::kMaxText);
            EXPECT_EQ(s.text.rfind("SELECT COUNT(*)", 0), 0u);
            // The tail is 11 bytes long with the table name quoted and 9 without; both numbers
            // must change if the table name or the alias does.
            EXPECT_EQ(s.text.substr(s.text.size() - (c.dialect == 3 ? 11 : 9)),
                      c.dialect == 3 ? " FROM \"T\" t" : " FROM T t");
            for (const std::size_t k : s.columns) {
                EXPECT_EQ(k, next++);
                // The closing parenthesis is part of the search, so C1 is not found by way of C10.
                EXPECT_NE(s.text.find("COUNT(" + sql.column(names[k]) + ")"), std::string::npos);
            }
        }
        EXPECT_EQ(sizes, c.perStatement) << c.columns << " columns of " << c.nameLength << " bytes";
        // Catches columns lost at the end, which the loop above would not visit.
        EXPECT_EQ(next, c.columns);
    }
}

// On a dialect-1 database a name that needs quotes takes its statement to
// dialect 3: the items that hold one are counted apart from the others, which
// may be CHECKs that mean something else there.
TEST(CliSql, Dialect1ItemsThatNeedQuotesAreCountedApart)
{
    const Sql sql(1);
    // The third item shows why the dialect matters: with an integer Q of 3, Q / 2 is 1.5 in
    // dialect 1 and passes the CHECK, but 1 in dialect 3, where the same row would be counted as a
    // violation.
    const std::vector<std::string> items = {"COUNT(" + sql.column("A") + ")", "COUNT(" + sql.column("b c") + ")",
                                            "COUNT(CASE WHEN NOT (Q / 2 > 1) THEN 1 END)"};
    EXPECT_EQ(items[1], "COUNT(t.\"b c\")");
    const auto statements = sql.aggregates("T", items);
    // Must stop the test here, since the lines below index both statements.
    ASSERT_EQ(statements.size(), 2u);
    // The columns are indexes into items and need not be adjacent once items are grouped, so a
    // result has to be assigned through this list and not by its position in the statement.
    EXPECT_EQ(statements[0].columns, (std::vector<std::size_t>{0, 2}));
    EXPECT_FALSE(holdsDelimitedName(statements[0].text));
    EXPECT_EQ(statements[1].columns, (std::vector<std::size_t>{1}));
    // In dialect 3 quoted names are ordinary, so there is no reason to split and all three items
    // share one statement.
    EXPECT_EQ(Sql(3).aggregates("T", items).size(), 1u);

    // A double quote counts only where it delimits a name. Inside a single-quoted literal, a
    // q-literal or a comment it is plain text, and the doubled quote in 'it''s' must not throw the
    // scan off before "T".
    for (const auto& [text, delimited] : std::vector<std::pair<std::string, bool>>{
             {"SELECT 'a\"b' FROM T -- \"x\"\n", false},
             {"SELECT q'{\"}' /* \" */ FROM T", false},
             {"SELECT 1 FROM \"T\"", true},
             {"SELECT 'it''s' FROM \"T\"", true},
         })
        EXPECT_EQ(holdsDelimitedName(text), delimited) << text;
    EXPECT_EQ(sql.printed("SELECT * FROM T;"), "SELECT * FROM T;");
    // The dialect switch is printed only when the statement holds a delimited name; without one,
    // as above, the text stays as it is.
    EXPECT_EQ(sql.printed("SELECT * FROM \"t\";"), "SET SQL DIALECT 3; SELECT * FROM \"t\";");
    // Dialect 1 has to report the name it cannot write, while dialect 3 can write it and returns
    // an empty text.
    EXPECT_NE(sql.unevaluable({"T", "b c"}).find("cannot name \"b c\""), std::string::npos);
    EXPECT_EQ(Sql(3).unevaluable({"b c"}), "");
}

// The same name goes through the text, JSON and XML forms, which differ in what they must escape.
TEST(CliText, EscapingForEachOutput)
{
    struct Case {
        std::string in, display, json, xml;
    };
    // A plain upper-case name is shown bare and others are quoted. A byte that is not valid UTF-8,
    // such as a lone \xE9, is escaped, while the two-byte é passes through. XML 1.0 cannot carry
    // the control character 0x01 even as a reference, so it is written out as \x01; a tab can be a
    // reference, and a CR LF pair becomes a single &#10;.
    const std::vector<Case> cases = {
        {"CUSTOMER", "CUSTOMER", "\"CUSTOMER\"", "CUSTOMER"},
        {"Mixed Case", "\"Mixed Case\"", "\"Mixed Case\"", "Mixed Case"},
        {"x\"y", "\"x\"\"y\"", "\"x\\\"y\"", "x&quot;y"},
        {"T\t", "\"T\\x09\"", "\"T\\u0009\"", "T&#9;"},
        {"C\x01", "\"C\\x01\"", "\"C\\u0001\"", "C\\x01"},
        {"a\r\nb", "\"a\\x0D\\x0Ab\"", "\"a\\u000D\\u000Ab\"", "a&#10;b"},
        {"Caf\xc3\xa9", "\"Caf\xc3\xa9\"", "\"Caf\xc3\xa9\"", "Caf\xc3\xa9"},
        {"Caf\xe9", "\"Caf\\xE9\"", "\"Caf\\u00E9\"", "Caf\\xE9"},
        {"<&'>", "\"<&'>\"", "\"<&'>\"", "&lt;&amp;&apos;&gt;"},
        {"a\\b\x7f", "\"a\\b\\x7F\"", "\"a\\\\b\\u007F\"", "a\\b\\x7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayName(c.in), c.display) << c.in;
        EXPECT_EQ(jsonString(c.in), c.json) << c.in;
        EXPECT_EQ(xmlText(c.in), c.xml) << c.in;
    }
    EXPECT_EQ(quoteLiteral("it's"), "'it''s'");
    EXPECT_EQ(Sql(3).ident("a\"b"), "\"a\"\"b\"");
    // USER alone is also a value, as in DEFAULT USER; with the alias in front it is a column
    // reference, and dialect 1 needs no quotes for it.
    EXPECT_EQ(Sql(1).column("USER"), "t.USER");
}

// A report with one table "T" of two columns, in the given state.
Report oneTable(TableStatus status, std::vector<std::optional<std::int64_t>> nulls)
{
    Report r;
    // Separates a run that found nothing to do from one that never got as far as the catalogue.
    r.catalogueRead = true;
    Table t;
    t.name = "T";
    t.columns = {{"A", {}, false, {}}, {"B", {}, false, {}}};
    TableResult result;
    result.status = status;
    result.rows = 5;
    // One entry per column, in column order, so callers pass two. An empty optional means the
    // count is not known, which is not the same as 0.
    for (const auto& n : nulls)
        result.columns.push_back({n, CountMethod::Scan, {}});
    // The reason for a failure belongs to the result, the reason for a skip to the table itself.
    if (status == TableStatus::Failed)
        result.error = "no permission";
    if (status == TableStatus::Skipped)
        t.skipReason = "a global temporary table";
    // Tables and results are parallel lists: the entry at one index describes the same table in
    // both, so a test that adds a table must add its result as well.
    r.tables = {t};
    r.results = {result};
    return r;
}

std::string lastLine(const Report& report)
{
    std::ostringstream out;
    writeReport(out, report, Format::Text);
    std::string text = out.str();
    // Drops the final line break so that the search below finds the one before the last line. The
    // report must not be empty here. If it is a single line, rfind gives npos, and npos + 1 wraps
    // to 0, which returns the whole line.
    text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

TEST(CliSummary, SaysFirstWhatCouldNotBeChecked)
{
    struct Case {
        const char* name;
        Report report;
        std::string summary;
    };
    // Here catalogueRead is not set, which is what makes the summary say that nothing was checked
    // and not that there was nothing to check.
    Report refused;
    refused.problems = {{{}, {}, "connection refused"}};
    Report noColumns;
    noColumns.catalogueRead = true;
    Report unknown = oneTable(TableStatus::Checked, {0, 0});
    // A problem that names a table counts that table as not checked, although it is not in the
    // list of tables.
    unknown.problems = {{"NOPE", {}, "no such table"}};
    Report unusableColumn = oneTable(TableStatus::Checked, {0, std::nullopt});
    // The column has no count and a problem of its own, so the summary reports one column
    // unchecked and one checked.
    unusableColumn.tables[0].columns[1].problem = "not checkable";
    Report failedAndOther = oneTable(TableStatus::Failed, {std::nullopt, std::nullopt});
    failedAndOther.tables.push_back(oneTable(TableStatus::Checked, {2, 0}).tables[0]);
    failedAndOther.tables[1].name = "U";
    // Added in step with the table above, so that the results of T and U stay at their tables'
    // indexes.
    failedAndOther.results.push_back(oneTable(TableStatus::Checked, {2, 0}).results[0]);
    Report fixScript = oneTable(TableStatus::Checked, {0, 0});
    // This problem names no table, so nothing counts as unchecked: the usual wording stays and
    // only "; 1 problem" is added.
    fixScript.problems = {{{}, {}, "cannot write the fix script"}};

    const std::vector<Case> cases = {
        {"clean", oneTable(TableStatus::Checked, {0, 0}), "Checked 2 columns in 1 table: no NULLs found."},
        {"nulls", oneTable(TableStatus::Checked, {1, 0}),
         "Checked 2 columns in 1 table: 1 column in 1 table holds NULLs."},
        {"refused", refused, "Nothing was checked: 1 problem."},
        {"onlyFailed", oneTable(TableStatus::Failed, {std::nullopt, std::nullopt}), "Nothing was checked: 1 problem."},
        {"unknownTable", unknown,
         "1 table could not be checked; checked 2 columns in 1 table: none of them holds NULLs; 1 problem."},
        {"unusableColumn", unusableColumn,
         "1 column could not be checked; checked 1 column in 1 table: none of them holds NULLs; 1 problem."},
        {"failedBesideNulls", failedAndOther,
         "1 table could not be checked; checked 2 columns in 1 table: 1 column in 1 table holds NULLs; 1 problem."},
        {"problemOfTheRunOnly", fixScript, "Checked 2 columns in 1 table: no NULLs found; 1 problem."},
        {"nothingListed", noColumns, "Nothing to check: no NOT NULL columns."},
        {"onlySkipped", oneTable(TableStatus::Skipped, {std::nullopt, std::nullopt}),
         "Nothing to check: 1 table skipped."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastLine(c.report), c.summary) << c.name;

    // The whole output is compared, because the INCOMPLETE line comes after the summary and
    // lastLine would return only that one.
    Report interrupted = oneTable(TableStatus::NotChecked, {std::nullopt, std::nullopt});
    interrupted.interrupted = true;
    std::ostringstream out;
    writeReport(out, interrupted, Format::Text);
    EXPECT_EQ(out.str(), "Nothing was checked.\nINCOMPLETE: interrupted; 0 of 1 tables checked.\n");
}

// The restore checks' verdict: fails wins over drops rows, over not known (something
// could not be checked), over keeps; NULLs in NOT NULL columns fail a restore.
TEST(CliSummary, RestoreVerdict)
{
    // The count of 1 is what appears in the verdict's brackets, as in (keys: 1).
    const auto finding = [](Check check, RestoreEffect effect) {
        Finding f;
        f.check = check;
        f.table = "T";
        f.name = "K";
        f.count = 1;
        f.restore = effect;
        f.detail = "what";
        return f;
    };
    // The status passed in applies to the keys subject only; the indexes subject is always
    // checked. A Failed status brings an error text, which is the one problem the verdict then
    // mentions.
    const auto restoreRun = [&](std::vector<Finding> findings, TableStatus subject) {
        Report r;
        r.catalogueRead = true;
        r.checks = {Check::Keys, Check::Indexes};
        r.subjects = {{Check::Keys, "T", "K", subject, subject == TableStatus::Failed ? "no permission" : ""},
                      {Check::Indexes, "T", "K", TableStatus::Checked, ""}};
        r.findings = std::move(findings);
        return r;
    };
    struct Case {
        const char* name;
        Report report;
        std::string last;
    };
    // There are no findings here: the verdict has to come from the NULL count of column A alone.
    Report nulls = oneTable(TableStatus::Checked, {1, 0});
    nulls.checks = {Check::Nulls, Check::Keys};
    Report dropped = restoreRun({finding(Check::Values, RestoreEffect::DropsRows)}, TableStatus::Checked);
    dropped.checks.push_back(Check::Values);
    // The "unknown" and "keeps" rows carry the same finding and differ only in the status of the
    // keys subject. In "fails" that subject has failed too, yet the known failure decides the
    // verdict and the gap is only added after it.
    const std::vector<Case> cases = {
        {"fails", restoreRun({finding(Check::Keys, RestoreEffect::Fails), finding(Check::Indexes, RestoreEffect::Keeps)},
                             TableStatus::Failed),
         "A restore would fail (keys: 1). Not everything could be checked (1 problem)."},
        {"drops rows", dropped, "A restore would lose rows without a word (values: 1)."},
        {"unknown", restoreRun({finding(Check::Indexes, RestoreEffect::Keeps)}, TableStatus::Failed),
         "Whether a restore would succeed is not known. Not everything could be checked (1 problem)."},
        {"keeps", restoreRun({finding(Check::Indexes, RestoreEffect::Keeps)}, TableStatus::Checked),
         "A restore would succeed, and carry over what was found as it is (indexes: 1)."},
        {"succeeds", restoreRun({}, TableStatus::Checked), "A restore would succeed as far as these checks see."},
        {"nulls", nulls,
         "A restore would fail. NULLs in 1 NOT NULL column stop it (gbak -c), or their rows are dropped (gbak -c -o)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lastLine(c.report), c.last) << c.name;

    // The NULL line first where nulls was asked for; no such line where it was not.
    std::ostringstream out;
    // Fixes the order of the lines: counts, NULL summary, restore checks, verdict. No subjects
    // were added, so the checks line says there was nothing to check.
    writeReport(out, nulls, Format::Text);
    EXPECT_EQ(out.str(), "T.A: 1 NULL in 5 rows\n"
                         "Checked 2 columns in 1 table: 1 column in 1 table holds NULLs.\n"
                         "Restore checks (keys): nothing to check.\n"
                         "A restore would fail. NULLs in 1 NOT NULL column stop it (gbak -c), or their rows are "
                         "dropped (gbak -c -o).\n");
    // An upgrade's verdict counts what changes and breaks later, and says the trial was not run.
    const auto upgradeRun = [&](std::vector<Finding> findings) {
        Report r = restoreRun(std::move(findings), TableStatus::Checked);
        r.upgrade = UpgradeTarget{"5.0", ""};
        // The reason given here comes back at the end of the verdict, after "the trial in the
        // target engine was".
        r.subjects.push_back({Check::TargetTrial, "", "metadata trial", TableStatus::Skipped, "not run: why"});
        return r;
    };
    // In the second case the Keeps finding is not counted as a change, hence 0 changes, while
    // BreaksLater is counted but does not make the upgrade fail.
    const std::vector<Case> upgrades = {
        {"upgrade fails", upgradeRun({finding(Check::Keys, RestoreEffect::Fails)}),
         "An upgrade to 5.0 would fail (keys: 1); the trial in the target engine was not run: why."},
        {"upgrade succeeds",
         upgradeRun({finding(Check::Keys, RestoreEffect::Keeps), finding(Check::Indexes, RestoreEffect::BreaksLater)}),
         "An upgrade to 5.0 would succeed, with 0 changes and 1 object that breaks later; the trial in the target "
         "engine was not run: why."},
    };
    for (const auto& c : upgrades)
        EXPECT_EQ(lastLine(c.report), c.last) << c.name;

    std::ostringstream keys;
    // Nulls is not among the checks of this run, so the output has no line about NULLs.
    writeReport(keys, restoreRun({finding(Check::Keys, RestoreEffect::Fails)}, TableStatus::Checked), Format::Text);
    EXPECT_EQ(keys.str(), "T: keys K: what; a restore fails\n"
                          "Restore checks (keys and indexes): 1 key and 1 index checked: 1 finding in 1 table.\n"
                          "A restore would fail (keys: 1).\n");
}

} // namespace

namespace {

using namespace nullcheck::checker;
using namespace nullcheck::report;

// The words of a source outside literals, comments and quoted names, each
// with the literal or call that follows it.
TEST(CliUpgrade, SourceWordsSkipWhatIsNotCode)
{
    // Words come back in upper case. Numbers such as 1E5 are not words, an introducer such as
    // _UTF8 is, and the colon of :LOCAL is dropped but its name kept. An unterminated literal or
    // comment swallows the rest of the source.
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT WINDOW FROM T", "SELECT WINDOW FROM T"},
        {"select 'WINDOW' AS \"LOCAL\" from t", "SELECT AS FROM T"},
        {"A /* LOCAL */ B -- WINDOW\nC", "A B C"},
        {"'it''s LOCAL' X", "X"},
        {"q'{LOCAL 'x'}' Y", "Y"},
        {"_UTF8'WINDOW' Z", "_UTF8 Z"},
        {"1E5 BINARY", "BINARY"},
        {"X = :LOCAL;", "X LOCAL"},
        {"'unterminated LOCAL", ""},
        {"/* unterminated LOCAL", ""},
    };
    for (const auto& [source, expected] : cases) {
        std::string words;
        for (const SourceWord& w : sourceWords(source))
            words += (words.empty() ? "" : " ") + w.word;
        EXPECT_EQ(words, expected) << source;
    }
    const auto date = sourceWords("D = DATE /* x */ 'NOW' + RDB$GET_CONTEXT ('A', 'B')");
    // The three are D, DATE and RDB$GET_CONTEXT: the dollar sign belongs to the word, and the
    // literals in the call's arguments add none. A comment before 'NOW' or a space before the
    // bracket does not hide what follows a word.
    ASSERT_EQ(date.size(), 3u);
    EXPECT_EQ(date[1].nextLiteral, "'NOW'");
    EXPECT_TRUE(date[2].call);
    EXPECT_FALSE(date[1].call);
}

// A login made from temporary credentials answers with them after they are gone.
TEST(CliLogin, FixedLoginKeepsItsOwnCredentials)
{
    // The Credentials object is gone at the end of this statement, so the login must hold its own
    // copies. A password of 64 characters is too long for the small-string buffers of the common
    // standard libraries and therefore lives on the heap, where a reference kept by mistake would
    // point at freed memory.
    FixedLogin login(Credentials{"READER", std::string(64, 'p')});
    const auto answer = login.ask("db", "", "", false);
    // Stops the test when there is no answer, since the lines below dereference it.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->userName, "READER");
    EXPECT_EQ(answer->password, std::string(64, 'p'));
}

} // namespace

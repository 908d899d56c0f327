/*
 * Counts a report and words every summary line for both the NULL counts and the restore or upgrade
 * checks. summaryLines is the entry point for the whole summary: it takes the result of totals,
 * asks summarize for the NULL sentence and summarizeRestore for the rest. summarizeRestore in turn
 * tallies the subjects of each check, then has checkedLine say what was looked at and outcomeLine
 * what the verdict means. The totals passed in must come from the same report, since the wording
 * mixes both. No state outlives a call.
 */
#include "common.h"

#include "checker/sql.h"

#include "dataaccess/display.h"

#include <cstdio>
#include <set>

namespace nullcheck::report {

using namespace checker;

std::string qualified(const std::string& table, const std::string& column)
{
    return column.empty() ? displayName(table) : displayName(table) + "." + displayName(column);
}

bool offending(const ColumnResult& c)
{
    // A column without a count is not offending, just as one with a count of zero is not.
    return c.nulls && *c.nulls > 0;
}

std::string nullsText(const ColumnResult& column, const TableResult& table)
{
    const std::string nulls = plural(column.nulls.value_or(0), "NULL", "NULLs");
    return table.rows ? nulls + " in " + plural(*table.rows, "row", "rows") : nulls;
}

Totals totals(const Report& report)
{
    Totals t;
    for (std::size_t i = 0; i < report.tables.size(); ++i) {
        // Results are matched to tables by position, so the two lists must have the same order and
        // results must not be shorter.
        const TableResult& r = report.results[i];
        ++t.tables;
        t.columns += static_cast<std::int64_t>(report.tables[i].columns.size());
        t.tablesChecked += r.status == TableStatus::Checked;
        t.tablesSkipped += r.status == TableStatus::Skipped;
        t.tablesNotChecked += r.status == TableStatus::Failed || r.status == TableStatus::NotChecked;
        bool any = false;
        for (const auto& c : r.columns) {
            t.columnsChecked += c.nulls.has_value();
            // A missing column count matters only in a checked table. When the table failed or was
            // not reached, the line for the table status has already counted it.
            t.columnsNotChecked += r.status == TableStatus::Checked && !c.nulls;
            any = any || offending(c);
            t.offendingColumns += offending(c);
        }
        t.offendingTables += any;
    }
    // Only problems with a table and no column count here. They come on top of the listed tables,
    // so tablesNotChecked can be greater than tables.
    for (const Problem& p : report.problems)
        t.tablesNotChecked += !p.table.empty() && p.column.empty();
    return t;
}

namespace {

std::string keyText(const KeyValue& v)
{
    // An absent text is SQL NULL and is written bare, where the text NULL in a quoted value shows
    // as 'NULL'.
    if (!v.text)
        return "NULL";
    return v.quoted ? printable(quoteLiteral(*v.text)) : printable(*v.text);
}

} // namespace

namespace {

// " (1, 'a'), (2, NULL)" with ", ..." when more than shown.
std::string keysText(const std::vector<Key>& keys, std::int64_t count, long long limit)
{
    std::string line;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const Key& key = keys[k];
        line += k ? ", " : " ";
        // Parentheses appear only around keys of several fields: single keys read "4, 5", compound
        // ones "(1, 'a'), (2, NULL)".
        if (key.size() == 1) {
            line += keyText(key[0]);
        } else {
            line += "(";
            for (std::size_t f = 0; f < key.size(); ++f)
                line += (f ? ", " : "") + keyText(key[f]);
            line += ")";
        }
    }
    // The dots promise that the limit cut the list, so the list must be full and the count higher.
    // At limit 3, 3 keys of 7 get them; 2 keys of 7 do not, as something other than the limit kept
    // the list short.
    if (count > static_cast<std::int64_t>(keys.size()) && static_cast<long long>(keys.size()) == limit)
        line += ", ...";
    return line;
}

} // namespace

std::string keysLine(const Table& table, const ColumnResult& column, long long limit)
{
    std::string names;
    // A table without key columns has its rows named by Firebird's RDB$DB_KEY instead.
    if (table.keyColumns.empty()) {
        names = "RDB$DB_KEY";
    } else {
        for (std::size_t i = 0; i < table.keyColumns.size(); ++i)
            names += (i ? ", " : "") + displayName(table.keyColumns[i]);
    }
    return "  keys (" + names + "):" + keysText(column.keys, column.nulls.value_or(0), limit);
}

// Passes keysText a count one above the number of keys, which makes its count test true every
// time. The dots then depend on the limit alone: with limit 5, a list of 5 values gets them and a
// list of 4 does not.
std::string findingKeysLine(const Finding& finding, long long limit)
{
    std::string names;
    for (std::size_t i = 0; i < finding.keyColumns.size(); ++i)
        names += (i ? ", " : "") + displayName(finding.keyColumns[i]);
    // Values, not rows: as many as there are distinct ones at most.
    return "  values (" + names + "):" + keysText(finding.keys, static_cast<std::int64_t>(finding.keys.size()) + 1, limit);
}

// The first skipped trial subject carries the reason in its error text. An empty result covers
// both a trial that ran and a run without one, so callers just leave the remark out.
std::string trialNotRun(const Report& report)
{
    for (const Subject& s : report.subjects) {
        if (s.check == Check::TargetTrial && s.status == TableStatus::Skipped)
            return s.error;
    }
    return {};
}

std::string mover(const Report& report)
{
    return report.upgrade ? "an upgrade to " + report.upgrade->version : "a restore";
}

std::string findingLine(const Finding& finding, const Report& report)
{
    // A finding that belongs to no table starts directly with the name of its check.
    std::string line = finding.table.empty() ? std::string() : displayName(finding.table) + ": ";
    return line + checkName(finding.check) + " " + displayName(finding.name) + ": " +
           printable(oneLineBreak(finding.detail)) + "; " + mover(report) + " " + restoreName(finding.restore);
}

std::string elapsedText(double seconds)
{
    char elapsed[32];
    // Three decimals, so 1.2346 becomes "1.235"; snprintf bounds the text to the buffer and
    // terminates it.
    std::snprintf(elapsed, sizeof elapsed, "%.3f", seconds);
    return elapsed;
}

Summary summarize(const Report& report, const Totals& t)
{
    const auto problems = static_cast<std::int64_t>(report.allProblems().size());
    const std::string problemsText = plural(problems, "problem", "problems");
    const std::string skipped = plural(t.tablesSkipped, "table", "tables") + " skipped";
    // Without the catalogue nothing is known about what there is to check.
    if (!report.catalogueRead)
        return {(report.interrupted ? "Interrupted before the catalogue was read: nothing was checked"
                                    : "Nothing was checked") +
                    (problems > 0 ? (report.interrupted ? "; " : ": ") + problemsText : "") + ".",
                true};
    // Problems are tested before the "Nothing to check" wording, so a run that was stopped from
    // counting is not reported as one without NOT NULL columns.
    if (t.columnsChecked == 0) {
        if (problems > 0 || t.tablesNotChecked > 0)
            return {"Nothing was checked" + (problems > 0 ? ": " + problemsText : "") + ".", true};
        return {"Nothing to check: " + (t.tablesSkipped > 0 ? skipped : "no NOT NULL columns") + ".", false};
    }
    // Gathers what was left out, such as "1 table and 2 columns". While it stays empty the
    // sentence opens with "Checked", may say "no NULLs found" and reports no shortfall; these
    // three depend on the same string.
    std::string lead;
    if (t.tablesNotChecked > 0)
        lead = plural(t.tablesNotChecked, "table", "tables");
    if (t.columnsNotChecked > 0)
        lead += (lead.empty() ? "" : " and ") + plural(t.columnsNotChecked, "column", "columns");
    std::string text = lead.empty() ? "Checked " : lead + " could not be checked; checked ";
    text += plural(t.columnsChecked, "column", "columns") + " in " + plural(t.tablesChecked, "table", "tables") + ": ";
    if (t.offendingColumns > 0)
        text += plural(t.offendingColumns, "column", "columns") + " in " +
                plural(t.offendingTables, "table", "tables") + (t.offendingColumns == 1 ? " holds" : " hold") +
                " NULLs";
    else
        text += lead.empty() ? "no NULLs found" : "none of them holds NULLs";
    if (t.tablesSkipped > 0)
        text += "; " + skipped;
    if (problems > 0)
        text += "; " + problemsText;
    return {text + ".", !lead.empty()};
}

namespace {

struct Noun {
    const char* one;
    const char* many;
};

Noun subjectNoun(Check check)
{
    // There is no default label, so a compiler that checks switches over enums can point out a
    // Check value added later. The cases that break share the column wording after the switch.
    switch (check) {
    case Check::Keys:
        return {"key", "keys"};
    case Check::References:
        return {"foreign key", "foreign keys"};
    case Check::CheckConstraints:
        return {"CHECK constraint", "CHECK constraints"};
    case Check::Values:
        return {"column", "columns"};
    case Check::Indexes:
        return {"index", "indexes"};
    case Check::Objects:
        return {"object", "objects"};
    case Check::ExternalFunctions:
        return {"external function", "external functions"};
    case Check::ReservedWords:
    case Check::DateLiterals:
        return {"source or name", "sources and names"};
    case Check::Dialect:
        return {"database", "databases"};
    case Check::TargetTrial:
        return {"trial", "trials"};
    case Check::FssLengths:
    case Check::SystemDomains:
    case Check::Nulls:
        break;
    }
    return {"column", "columns"};
}

// "a, b and c"
std::string listed(const std::vector<std::string>& items)
{
    // The last item is joined by "and", the ones before it by commas; one item stands alone and an
    // empty list gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

// "keys: 2, references: 1" for the findings with this effect.
std::string findingsBy(const Report& report, RestoreEffect effect)
{
    std::vector<std::string> parts;
    // Walks the checks of the run rather than the findings, so the parts follow the order of
    // report.checks and a check without a matching finding leaves no "keys: 0" behind.
    for (const Check check : report.checks) {
        std::int64_t n = 0;
        for (const Finding& f : report.findings)
            n += f.check == check && f.restore == effect;
        if (n > 0)
            parts.push_back(std::string(checkName(check)) + ": " + std::to_string(n));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? ", " : "") + parts[i];
    return out;
}

// "Restore checks (keys, indexes): 3 keys and 5 indexes checked: 1 finding in 1 table."
std::string checkedLine(const Report& report, const std::vector<std::string>& names,
                        const std::vector<std::string>& counts, std::int64_t subjects, std::int64_t subjectsChecked)
{
    std::int64_t notChecked = subjects - subjectsChecked;
    // Findings without a table put an empty name in this set. It is taken out of the number below:
    // {"", "A", "B"} reads "in 2 tables".
    std::set<std::string> tables;
    for (const Finding& f : report.findings)
        tables.insert(f.table);
    const auto findings = static_cast<std::int64_t>(report.findings.size());
    std::string checked = (report.upgrade ? "Upgrade checks (" : "Restore checks (") + listed(names) + "): ";
    // Findings can exist without any subject, so both must be zero before the line may say there
    // was nothing to check.
    if (subjects == 0 && findings == 0)
        return checked + "nothing to check.";
    checked += counts.empty() ? std::string("checked") : listed(counts) + " checked";
    if (notChecked > 0)
        checked += " (" + std::to_string(notChecked) + " of them could not be)";
    checked += ": " + (findings == 0 ? std::string("nothing found") : plural(findings, "finding", "findings"));
    // When the empty name is the only entry, the phrase is dropped, since it would read "in 0
    // tables".
    if (findings > 0 && !(tables.size() == 1 && tables.count({})))
        checked += " in " + plural(static_cast<std::int64_t>(tables.size() - tables.count({})), "table", "tables");
    return checked + ".";
}

// " Not everything could be checked (2 problems)." when so; empty otherwise.
std::string uncheckedNote(const Report& report)
{
    // The text begins with a space because it is appended to the outcome sentence. An interruption
    // alone is enough for the note, which then reads "Not everything could be checked: the run was
    // interrupted."
    const auto problems = report.allProblems().size();
    if (problems == 0 && !report.interrupted)
        return {};
    return " Not everything could be checked" +
           (problems > 0 ? " (" + plural(static_cast<std::int64_t>(problems), "problem", "problems") + ")"
                         : std::string()) +
           (report.interrupted ? ": the run was interrupted." : ".");
}

// "An upgrade to 5.0 would succeed, with 2 changes and 1 object that breaks
// later." and whether the trial in the target engine ran.
std::string upgradeOutcome(const Report& report, const Totals& t)
{
    // The first letter of the article is left off so that the phrase fits both after "A" at the
    // start of a sentence and after "Whether a" within one.
    const std::string to = "n upgrade to " + report.upgrade->version;
    std::string line;
    switch (report.verdict()) {
    case Verdict::Fails: {
        // Findings and NULLs can each cause the failure, so both are collected: one key finding
        // and two columns with NULLs give "(keys: 1 and NULLs in 2 NOT NULL columns)".
        std::vector<std::string> why;
        if (report.anyEffect(RestoreEffect::Fails))
            why.push_back(findingsBy(report, RestoreEffect::Fails));
        if (report.nullsFound())
            why.push_back("NULLs in " + plural(t.offendingColumns, "NOT NULL column", "NOT NULL columns"));
        line = "A" + to + " would fail (" + listed(why) + ")";
        break;
    }
    case Verdict::DropsRows:
        line = "A" + to + " would lose rows without a word (" + findingsBy(report, RestoreEffect::DropsRows) + ")";
        break;
    case Verdict::Unknown:
        line = "Whether a" + to + " would succeed is not known";
        break;
    // Both verdicts mean the upgrade goes through. The two counts are printed even when zero, as
    // in "0 changes".
    case Verdict::Keeps:
    case Verdict::Succeeds:
        line = "A" + to + " would succeed, with " +
               plural(report.countEffect(RestoreEffect::Changes), "change", "changes") + " and " +
               plural(report.countEffect(RestoreEffect::BreaksLater), "object that breaks later",
                      "objects that break later");
        break;
    }
    // Added whatever the verdict is, because a trial that did not run limits what any of these
    // sentences can claim.
    if (const std::string why = trialNotRun(report); !why.empty())
        line += "; the trial in the target engine was " + why;
    return line + ".";
}

// "A restore would fail (keys: 1)." and what follows from the verdict.
std::string outcomeLine(const Report& report, const Totals& t)
{
    if (report.upgrade)
        return upgradeOutcome(report, t);
    switch (report.verdict()) {
    case Verdict::Fails: {
        std::string outcome = "A restore would fail";
        // The findings go in parentheses and the NULLs in a sentence of their own, either of which
        // may be absent. The closing full stop is added once, after both.
        if (report.anyEffect(RestoreEffect::Fails))
            outcome += " (" + findingsBy(report, RestoreEffect::Fails) + ")";
        if (report.nullsFound())
            outcome += ". NULLs in " + plural(t.offendingColumns, "NOT NULL column", "NOT NULL columns") +
                       " stop it (gbak -c), or their rows are dropped (gbak -c -o)";
        return outcome + ".";
    }
    case Verdict::DropsRows:
        return "A restore would lose rows without a word (" + findingsBy(report, RestoreEffect::DropsRows) + ").";
    case Verdict::Unknown:
        return "Whether a restore would succeed is not known.";
    case Verdict::Keeps:
        return "A restore would succeed, and carry over what was found as it is (" +
               findingsBy(report, RestoreEffect::Keeps) + ").";
    // Leaves the switch for the sentence at the end, which limits its promise to what the checks
    // can see.
    case Verdict::Succeeds:
        break;
    }
    return "A restore would succeed as far as these checks see.";
}

} // namespace

// Goes through the checks in the order they are listed in the report and sets r.subjects and
// r.subjectsChecked first, since checkedLine needs both sums.
RestoreSummary summarizeRestore(const Report& report, const Totals& t)
{
    RestoreSummary r;
    std::vector<std::string> names, counts;
    for (const Check check : report.checks) {
        // The NULL counts have their own sentence from summarize, so they are neither named nor
        // counted here.
        if (check == Check::Nulls)
            continue;
        names.push_back(checkName(check));
        std::int64_t n = 0;
        for (const Subject& s : report.subjects) {
            if (s.check != check)
                continue;
            ++n;
            // Only a checked subject adds to this sum. Failed, skipped and unreached ones stay in
            // the difference, so 8 subjects with 6 checked read "(2 of them could not be)".
            r.subjectsChecked += s.status == TableStatus::Checked;
        }
        r.subjects += n;
        // A check without subjects is still named in the parentheses but gets no "0 keys" among
        // the counts.
        if (n > 0)
            counts.push_back(plural(n, subjectNoun(check).one, subjectNoun(check).many));
    }
    r.checked = checkedLine(report, names, counts, r.subjects, r.subjectsChecked);
    r.verdict = report.verdict();
    r.outcome = outcomeLine(report, t) + uncheckedNote(report);
    return r;
}

// Gives one line for a run of NULL counts only and two when the catalogue was not read. Otherwise
// it gives the NULL line if that check was asked for, then what was checked and the outcome.
std::vector<std::string> summaryLines(const Report& report, const Totals& t)
{
    if (!report.restoreChecks())
        return {summarize(report, t).text};
    const RestoreSummary r = summarizeRestore(report, t);
    // Without the catalogue there is nothing to count: what stopped the run, and no verdict.
    if (!report.catalogueRead)
        return {summarize(report, t).text, r.outcome};
    std::vector<std::string> lines;
    if (report.asked(Check::Nulls))
        lines.push_back(summarize(report, t).text);
    lines.push_back(r.checked);
    lines.push_back(r.outcome);
    return lines;
}

} // namespace nullcheck::report

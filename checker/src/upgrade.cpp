/*
 * Finds what moving a Firebird 3.0 database to the release named in UpgradeTarget would break,
 * change or keep. readUpgradeCatalogue queries the system tables pass after pass on one statement
 * and collects pairs of a subject and its findings; UNICODE_FSS columns are merely listed there,
 * because judging them takes the table's data. upgradeUnits then hands the pairs to RestoreResults
 * and returns one FssUnit per table with such columns, whose run counts the overlong values.
 * sourceWords and newReservedWords serve the checks on sources and names. checkTargetEngine stands
 * apart: it verifies a folder given as target engine and throws when the folder does not fit,
 * while joinTargetTrial records the trial in such an engine as skipped.
 */
#include "upgrade.h"

#include "checker/run.h"

#include "target_trial.h"

#include "catalogue.h"

#include "dataaccess/errors.h"
#include "dataaccess/installation.h"
#include "dataaccess/names.h"
#include "dataaccess/sql_tokens.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace nullcheck::checker {

namespace {

// The cast to unsigned char is required: std::toupper is undefined for a negative char, which any
// byte above 127 is where char is signed. The reserved word lists and the date values are spelled
// in capitals, so text must pass through here before it is compared with them.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "Firebird 5.0" as the client library file carries it after its "LI-V5.0.4.1812 "; empty: none.
std::string libraryRelease(const std::string& file)
{
    // A file that cannot be opened reads as no bytes at all, so the search below finds nothing and
    // the result is empty, the same as for a library without the mark.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "LI-V" may also occur in unrelated bytes, so a hit that fails the test below just moves the
    // search on by its 4 characters.
    for (auto at = bytes.find("LI-V"); at != std::string::npos; at = bytes.find("LI-V", at + 4)) {
        // In "LI-V5.0.4.1812 Firebird 5.0" the name starts 14 characters after the mark, within
        // the 24 allowed, and is 10 long with its blanks, so the 3 characters after it are "5.0".
        // The size test makes sure that those 3 are there.
        const auto name = bytes.find(" Firebird ", at);
        if (name != std::string::npos && name - at < 24 && name + 13 <= bytes.size())
            return bytes.substr(name + 10, 3);
    }
    return {};
}

// The built-in function of 4.0 that does what a UDF of Firebird's own
// libraries (ib_udf, fbudf) does, by its entry point; empty: none.
std::string builtInFor(const std::string& entryPoint)
{
    // Keys are in lower case and without the ib_udf_ prefix, the form that the lookup below brings
    // an entry point to; a key added in another form would not be found.
    static const std::map<std::string, std::string> kBuiltIns = {
        {"abs", "ABS"}, {"acos", "ACOS"}, {"ascii_char", "ASCII_CHAR"}, {"ascii_val", "ASCII_VAL"}, {"asin", "ASIN"},
        {"atan", "ATAN"}, {"atan2", "ATAN2"}, {"bin_and", "BIN_AND"}, {"bin_or", "BIN_OR"}, {"bin_xor", "BIN_XOR"},
        {"ceiling", "CEILING"}, {"cos", "COS"}, {"cosh", "COSH"}, {"cot", "COT"}, {"floor", "FLOOR"}, {"ln", "LN"},
        {"log", "LOG"}, {"log10", "LOG10"}, {"lower", "LOWER"}, {"lpad", "LPAD"}, {"ltrim", "TRIM(LEADING ...)"},
        {"mod", "MOD"}, {"pi", "PI"}, {"rand", "RAND"}, {"rpad", "RPAD"}, {"rtrim", "TRIM(TRAILING ...)"},
        {"sign", "SIGN"}, {"sin", "SIN"}, {"sinh", "SINH"}, {"sqrt", "SQRT"}, {"strlen", "CHAR_LENGTH"},
        {"substr", "SUBSTRING"}, {"substrlen", "SUBSTRING"}, {"tan", "TAN"}, {"tanh", "TANH"},
        {"addday", "DATEADD"}, {"addday2", "DATEADD"}, {"addhour", "DATEADD"}, {"addmillisecond", "DATEADD"},
        {"addminute", "DATEADD"}, {"addmonth", "DATEADD"}, {"addsecond", "DATEADD"}, {"addweek", "DATEADD"},
        {"addyear", "DATEADD"}, {"dnullif", "NULLIF"}, {"inullif", "NULLIF"}, {"snullif", "NULLIF"},
        {"fbround", "ROUND"}, {"fbtruncate", "TRUNC"}, {"getexacttimestamp", "CURRENT_TIMESTAMP"},
        {"idnvl", "COALESCE"}, {"snvl", "COALESCE"}, {"power", "POWER"}, {"right", "RIGHT"},
        {"string2blob", "CAST(... AS BLOB)"}};
    // "IB_UDF_lower" becomes "ib_udf_lower", loses its 7-character prefix and is found as "lower",
    // giving LOWER. An entry point spelled without the prefix is looked up as it is.
    std::string key;
    for (const char c : entryPoint)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key.rfind("ib_udf_", 0) == 0)
        key.erase(0, 7);
    const auto found = kBuiltIns.find(key);
    return found == kBuiltIns.end() ? std::string() : found->second;
}

// Every legacy external function, with each object that uses it.
const char* const kExternalFunctionsText =
    "SELECT f.RDB$FUNCTION_NAME, TRIM(f.RDB$MODULE_NAME), TRIM(f.RDB$ENTRYPOINT), d.RDB$DEPENDENT_TYPE,"
    " COALESCE(cc.RDB$CONSTRAINT_NAME, rf.RDB$FIELD_NAME, d.RDB$DEPENDENT_NAME),"
    " COALESCE(rc.RDB$RELATION_NAME, tr.RDB$RELATION_NAME, rf.RDB$RELATION_NAME, i.RDB$RELATION_NAME),"
    " CASE WHEN cc.RDB$CONSTRAINT_NAME IS NULL THEN 0 ELSE 1 END, i.RDB$RELATION_NAME,"
    " CASE WHEN vr.RDB$VIEW_BLR IS NULL THEN 0 ELSE 1 END"
    " FROM RDB$FUNCTIONS f"
    " LEFT JOIN RDB$DEPENDENCIES d ON d.RDB$DEPENDED_ON_NAME = f.RDB$FUNCTION_NAME AND d.RDB$DEPENDED_ON_TYPE = 15"
    " LEFT JOIN RDB$CHECK_CONSTRAINTS cc ON d.RDB$DEPENDENT_TYPE = 2 AND cc.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME"
    " LEFT JOIN RDB$RELATION_CONSTRAINTS rc ON rc.RDB$CONSTRAINT_NAME = cc.RDB$CONSTRAINT_NAME"
    " LEFT JOIN RDB$TRIGGERS tr ON d.RDB$DEPENDENT_TYPE = 2 AND tr.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME"
    " LEFT JOIN RDB$RELATION_FIELDS rf ON d.RDB$DEPENDENT_TYPE = 3 AND rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME"
    " LEFT JOIN RDB$INDICES i ON d.RDB$DEPENDENT_TYPE = 6 AND i.RDB$INDEX_NAME = d.RDB$DEPENDENT_NAME"
    " LEFT JOIN RDB$RELATIONS vr ON vr.RDB$RELATION_NAME = rf.RDB$RELATION_NAME"
    " WHERE f.RDB$LEGACY_FLAG = 1";

// What uses an external function, by RDB$DEPENDENT_TYPE, and what the move
// does with it, as measured on 4.0 and 5.0: the declaration is restored, but
// its library is never loaded ("function F is not defined"), so every
// statement that compiles the user fails; an expression index over a table
// with rows cannot be built by the restore.
struct UdfUser {
    // Completes "the ... calls the external function" in the finding's message, so it is a bare
    // noun without an article.
    const char* what;
    // Follows a colon in the same message and is itself followed by ", and recompiling it fails",
    // so it has to be a clause without a full stop.
    const char* consequence;
};

UdfUser udfUser(std::int64_t dependentType, bool constraint, bool rows)
{
    // `constraint` matters for type 2 alone and `rows` for type 6 alone; the other types ignore
    // both. A type not listed is described as a routine.
    switch (dependentType) {
    case 1:
        return {"view", "selecting from it fails"};
    case 2:
        // Firebird implements a CHECK constraint as triggers, so the catalogue reports both kinds
        // of user under the same dependent type and the flag has to tell them apart.
        if (constraint)
            return {"CHECK constraint", "every insert and update of the table fails"};
        return {"trigger", "every statement that fires it fails"};
    case 3:
        return {"computed column", "no statement can read the table any more"};
    case 4:
        return {"domain", "every value checked against it fails"};
    case 6:
        if (rows)
            return {"expression index", "the restore cannot build it over the table's rows: it is left inactive "
                                        "and the database offline"};
        return {"expression index", "the restore builds it over the empty table, and every insert fails"};
    default:
        return {"routine", "calling it fails"};
    }
}

// Whether `table` holds a row: an expression index is built only then. One
// that cannot be read is taken to hold some.
bool holdsRows(ibx::TIBSQL& Q, int dialect, const std::string& table)
{
    bool rows = false;
    try {
        // FIRST 1 ends the query at the first row, so a large table costs no more than a small
        // one; an empty table yields no row and the flag stays false.
        eachRow(Q, "SELECT FIRST 1 1 FROM " + Sql(dialect).ident(table), [&] { rows = true; });
    } catch (const ibx::EIBError&) {
        // The failed query may have left the statement open, and the caller goes on using the same
        // one. Other kinds of exception pass through to the caller.
        Q.Close();
        return true;
    }
    return rows;
}

// Filled by position in readUdfCalls, so the order of the fields is part of the contract: swapping
// two strings here would compile and mix up the messages. `table` is the relation the user belongs
// to, while `indexTable` is taken from the index join alone and tells holdsRows which table to
// probe.
struct UdfCall {
    std::string function, module, entry, table, name, indexTable;
    std::int64_t dependentType = 0;
    bool constraint = false;
};

// Every legacy external function (in `functions`), and each object that calls one, once.
std::vector<UdfCall> readUdfCalls(ibx::TIBSQL& Q, std::set<std::string>& functions)
{
    std::vector<UdfCall> calls;
    // Function, table and object name. A CHECK constraint has one trigger for inserts and one for
    // updates, both resolved to the constraint's name, so it arrives as two rows and the second is
    // dropped here.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    eachRow(Q, kExternalFunctionsText, [&] {
        const std::string function = catalogueName(Q, 0);
        // Comes before the early return so that a function that nothing uses still becomes a
        // subject, one without findings.
        functions.insert(function);
        // The dependent type is NULL when the outer join found no user. The test stands first, so
        // such a row adds nothing to `seen`.
        if (Q.Fields(3).isNull() || !seen.insert({function, catalogueName(Q, 5), catalogueName(Q, 4)}).second)
            return;
        // The numbers are positions in the select list of kExternalFunctionsText; a column added
        // there in the middle shifts them. For a view's column the entry is then rebuilt with the
        // view, until now the table, as the object's name, no table, and type 1 in place of the
        // column's.
        UdfCall call{function, Q.Fields(1).asString(), Q.Fields(2).asString(), catalogueName(Q, 5),
                     catalogueName(Q, 4), catalogueName(Q, 7), Q.Fields(3).asInt64(), Q.Fields(6).asInt64() == 1};
        // A view's column over the function: the view is its user.
        if (Q.Fields(8).asInt64() == 1)
            call = {call.function, call.module, call.entry, {}, call.table, {}, 1, false};
        calls.push_back(std::move(call));
    });
    return calls;
}

void readExternalFunctions(ibx::TIBSQL& Q, int dialect, const UpgradeTarget& target, UpgradeCatalogue& out)
{
    std::set<std::string> functions;
    std::map<std::string, std::vector<Finding>> byFunction;
    // readUdfCalls has read its rows to the end and filled `functions` before the loop body
    // starts. That order is needed: holdsRows runs its own query on the same Q, which could not be
    // done while the first one was still being fetched.
    for (const UdfCall& c : readUdfCalls(Q, functions)) {
        // The table is probed for expression indexes alone, thanks to the short circuit. The
        // answer decides both the wording and the effect: an index over a table with rows makes
        // the restore itself fail, while the other users break once the database is in use.
        const bool fails = c.dependentType == 6 && holdsRows(Q, dialect, c.indexTable);
        const UdfUser user = udfUser(c.dependentType, c.constraint, fails);
        const std::string builtIn = builtInFor(c.entry);
        byFunction[c.function].push_back(finding(
            Check::ExternalFunctions, c.table, c.name, fails ? RestoreEffect::Fails : RestoreEffect::BreaksLater,
            "the " + std::string(user.what) + " calls the external function " + displayName(c.function) + " (" +
                c.entry + " in " + c.module + "), whose library Firebird " + target.version +
                " does not load (UdfAccess = None): " + user.consequence + ", and recompiling it fails" +
                (builtIn.empty() ? std::string("; no built-in function replaces it")
                                 : "; the built-in " + builtIn + " replaces it")));
    }
    // operator[] creates an empty list for a function without users, so it is reported as checked
    // with nothing found. The set gives the subjects in name order.
    for (const std::string& function : functions)
        out.checked.push_back({{Check::ExternalFunctions, {}, function, {}, {}}, std::move(byFunction[function])});
}

// The texts that a move compiles again or that an extracted script holds: the
// kind, the table, the object, the source as its bytes (NULL past 32000).
std::string sourcesText()
{
    // Reading the text as OCTETS keeps its bytes as stored, with no conversion between character
    // sets, and gives each branch of the union the same column type. The length is tested before
    // the cast because a longer blob would not fit and would make the whole query fail; such a
    // source comes out as NULL instead, which readSources reports as too long.
    const auto item = [](const char* blob) {
        return std::string("CAST(CASE WHEN OCTET_LENGTH(") + blob + ") <= 32000 THEN " + blob +
               " END AS VARCHAR(32000) CHARACTER SET OCTETS)";
    };
    // Each branch must return these four columns in this order, as readSources reads them by
    // position. Routines inside a package are left out because their text is part of the package's
    // own sources. The triggers behind CHECK constraints are left out of the trigger branch and
    // appear under the constraint's name, where DISTINCT merges the insert and update triggers
    // that carry the same text.
    return "SELECT 'procedure', NULL, RDB$PROCEDURE_NAME, " + item("RDB$PROCEDURE_SOURCE") +
           " FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL"
           " AND RDB$PROCEDURE_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'function', NULL, RDB$FUNCTION_NAME, " + item("RDB$FUNCTION_SOURCE") +
           " FROM RDB$FUNCTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL"
           " AND RDB$FUNCTION_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'package', NULL, RDB$PACKAGE_NAME, " + item("RDB$PACKAGE_HEADER_SOURCE") +
           " FROM RDB$PACKAGES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_HEADER_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'package body', NULL, RDB$PACKAGE_NAME, " + item("RDB$PACKAGE_BODY_SOURCE") +
           " FROM RDB$PACKAGES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_BODY_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'trigger', tr.RDB$RELATION_NAME, tr.RDB$TRIGGER_NAME, " + item("tr.RDB$TRIGGER_SOURCE") +
           " FROM RDB$TRIGGERS tr WHERE COALESCE(tr.RDB$SYSTEM_FLAG, 0) = 0 AND tr.RDB$TRIGGER_SOURCE IS NOT NULL"
           " AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS cc WHERE cc.RDB$TRIGGER_NAME = tr.RDB$TRIGGER_NAME)"
           " UNION ALL SELECT DISTINCT 'CHECK constraint', rc.RDB$RELATION_NAME, rc.RDB$CONSTRAINT_NAME, " +
           item("tr.RDB$TRIGGER_SOURCE") +
           " FROM RDB$RELATION_CONSTRAINTS rc JOIN RDB$CHECK_CONSTRAINTS cc ON cc.RDB$CONSTRAINT_NAME = rc.RDB$CONSTRAINT_NAME"
           " JOIN RDB$TRIGGERS tr ON tr.RDB$TRIGGER_NAME = cc.RDB$TRIGGER_NAME WHERE rc.RDB$CONSTRAINT_TYPE = 'CHECK'"
           " UNION ALL SELECT 'view', NULL, RDB$RELATION_NAME, " + item("RDB$VIEW_SOURCE") +
           " FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'default of column', rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, " +
           item("rf.RDB$DEFAULT_SOURCE") +
           " FROM RDB$RELATION_FIELDS rf WHERE COALESCE(rf.RDB$SYSTEM_FLAG, 0) = 0 AND rf.RDB$DEFAULT_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'computed column', rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, " +
           item("f.RDB$COMPUTED_SOURCE") +
           " FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
           " WHERE COALESCE(rf.RDB$SYSTEM_FLAG, 0) = 0 AND f.RDB$COMPUTED_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'domain', NULL, RDB$FIELD_NAME, " + item("RDB$VALIDATION_SOURCE") +
           " FROM RDB$FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VALIDATION_SOURCE IS NOT NULL"
           " UNION ALL SELECT 'default of domain', NULL, RDB$FIELD_NAME, " + item("RDB$DEFAULT_SOURCE") +
           " FROM RDB$FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$DEFAULT_SOURCE IS NOT NULL"
           " AND RDB$FIELD_NAME NOT STARTING WITH 'RDB$'"
           " UNION ALL SELECT 'expression index', RDB$RELATION_NAME, RDB$INDEX_NAME, " + item("RDB$EXPRESSION_SOURCE") +
           " FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$EXPRESSION_SOURCE IS NOT NULL";
}

// The names of user objects, which an extracted script writes unquoted where
// Firebird 3.0 needs no quotes: kind, table, name.
const char* const kNamesText =
    "SELECT 'table', NULL, RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'column', RDB$RELATION_NAME, RDB$FIELD_NAME FROM RDB$RELATION_FIELDS"
    " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'procedure', NULL, RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'parameter', NULL, TRIM(RDB$PROCEDURE_NAME) || '.' || TRIM(RDB$PARAMETER_NAME)"
    " FROM RDB$PROCEDURE_PARAMETERS"
    " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'function', NULL, RDB$FUNCTION_NAME FROM RDB$FUNCTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'trigger', RDB$RELATION_NAME, RDB$TRIGGER_NAME FROM RDB$TRIGGERS"
    " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'index', RDB$RELATION_NAME, RDB$INDEX_NAME FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'constraint', RDB$RELATION_NAME, RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS"
    " UNION ALL SELECT 'domain', NULL, RDB$FIELD_NAME FROM RDB$FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'generator', NULL, RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'exception', NULL, RDB$EXCEPTION_NAME FROM RDB$EXCEPTIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'role', NULL, RDB$ROLE_NAME FROM RDB$ROLES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"
    " UNION ALL SELECT 'package', NULL, RDB$PACKAGE_NAME FROM RDB$PACKAGES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0";

// Special values that 4.0 refuses in a prefixed literal (DATE 'NOW').
bool specialDateValue(const std::string& literal)
{
    // The literal comes with its quotes, so anything shorter than two characters is no literal;
    // this covers the empty string that sourceWords leaves when no literal follows the word.
    if (literal.size() < 2)
        return false;
    // "' now '" loses its quotes, becomes " NOW " and then "NOW" once both ends are trimmed. A
    // literal of blanks alone is emptied by the first erase, and the second then starts at
    // position 0 of an empty string, which is allowed.
    std::string value = upper(literal.substr(1, literal.size() - 2));
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    return value == "NOW" || value == "TODAY" || value == "TOMORROW" || value == "YESTERDAY";
}

// The reserved words and prefixed date literals of one source, each once.
void scanSource(const std::string& kind, const std::string& table, const std::string& name, const std::string& source,
                const UpgradeTarget& target, std::vector<Finding>& words, std::vector<Finding>& dates)
{
    const auto& reserved = newReservedWords(target.version);
    // Local to the call, so repeats are merged within one source while another object that uses
    // the same word gets a finding of its own.
    std::set<std::string> seenWords, seenDates;
    const std::string object = kind + " " + displayName(name);
    for (const SourceWord& w : sourceWords(source)) {
        // RDB$GET_CONTEXT(...) is a call of the built-in function and goes on working; the same
        // word without a parenthesis after it is a name and is reported.
        const bool builtIn = w.call && w.word.rfind("RDB$", 0) == 0;
        // The insert stands last so that the set takes in only words that are reserved and not
        // such a call.
        if (!builtIn && std::find(reserved.begin(), reserved.end(), w.word) != reserved.end() &&
            seenWords.insert(w.word).second)
            words.push_back(finding(Check::ReservedWords, table, name, RestoreEffect::BreaksLater,
                                    "the " + object + " uses " + w.word + ", a reserved word in Firebird " +
                                        target.version + ", unquoted: its source no longer compiles there"));
        // The word alone is no problem, as in CAST(X AS DATE); it counts when one of the special
        // values follows it directly. DATE 'now' is reported with the advice CAST('NOW' AS DATE).
        // Repeats are recognised by the literal as written, so DATE 'now' and DATE 'NOW' in one
        // source give two findings.
        const bool typed = w.word == "DATE" || w.word == "TIME" || w.word == "TIMESTAMP";
        if (typed && specialDateValue(w.nextLiteral) && seenDates.insert(w.word + w.nextLiteral).second)
            dates.push_back(finding(Check::DateLiterals, table, name, RestoreEffect::BreaksLater,
                                    "the " + object + " holds the literal " + w.word + " " + w.nextLiteral +
                                        ", which Firebird " + target.version +
                                        " refuses: its source no longer compiles there (CAST('" +
                                        upper(w.nextLiteral.substr(1, w.nextLiteral.size() - 2)) + "' AS " + w.word +
                                        ") does the same)"));
    }
}

void readSources(ibx::TIBSQL& Q, const UpgradeTarget& target, UpgradeCatalogue& out)
{
    eachRow(Q, sourcesText(), [&] {
        const std::string kind = trimPadding(Q.Fields(0).asString());
        const std::string table = catalogueName(Q, 1);
        const std::string name = catalogueName(Q, 2);
        // Two subjects for each source, one per check, so that each check has its own status. Both
        // are filed even when nothing is found, which shows that the source was read.
        Subject words{Check::ReservedWords, table, name, {}, {}};
        Subject dates{Check::DateLiterals, table, name, {}, {}};
        // NULL is how sourcesText marks a source too long to fetch. Both checks are then marked as
        // failed, with the reason, because an empty list of findings would pass for a source
        // without problems.
        if (Q.Fields(3).isNull()) {
            words.status = dates.status = TableStatus::Failed;
            words.error = dates.error = "its " + kind + " source is longer than 32000 bytes";
            out.checked.push_back({words, {}});
            out.checked.push_back({dates, {}});
            return;
        }
        std::vector<Finding> w, d;
        scanSource(kind, table, name, Q.Fields(3).asString(), target, w, d);
        out.checked.push_back({words, std::move(w)});
        out.checked.push_back({dates, std::move(d)});
    });
}

void readNames(ibx::TIBSQL& Q, const UpgradeTarget& target, UpgradeCatalogue& out)
{
    const auto& reserved = newReservedWords(target.version);
    // Unlike readSources, this files a subject just for the names that are reserved; the others
    // leave no trace in the results.
    eachRow(Q, kNamesText, [&] {
        const std::string name = catalogueName(Q, 2);
        // A parameter arrives as procedure and parameter joined by a dot, and it is the
        // parameter's own name that counts: "P1.WINDOW" is compared as "WINDOW". The subject keeps
        // the joined form, so the report still says which procedure is meant.
        const auto dot = name.rfind('.');
        const std::string own = dot == std::string::npos ? name : name.substr(dot + 1);
        // The comparison respects case on purpose of the catalogue's form: an unquoted name is
        // stored in capitals, while a name created as "window" in quotes can only be used quoted
        // and does not clash.
        if (std::find(reserved.begin(), reserved.end(), own) == reserved.end())
            return;
        const std::string kind = trimPadding(Q.Fields(0).asString());
        out.checked.push_back(
            {{Check::ReservedWords, catalogueName(Q, 1), name, {}, {}},
             {finding(Check::ReservedWords, catalogueName(Q, 1), name, RestoreEffect::BreaksLater,
                      "the " + kind + " is named " + own + ", a reserved word in Firebird " + target.version +
                          ": a statement or an extracted script that names it unquoted fails there")}});
    });
}

// User columns on system domains, whose definition the target's own replaces.
const char* const kSystemDomainsText =
    "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, rf.RDB$FIELD_SOURCE, f.RDB$FIELD_TYPE,"
    " COALESCE(f.RDB$CHARACTER_SET_ID, 0)"
    " FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
    " JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME"
    " WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND f.RDB$SYSTEM_FLAG = 1";

void readSystemDomains(ibx::TIBSQL& Q, const UpgradeTarget& target, UpgradeCatalogue& out)
{
    eachRow(Q, kSystemDomainsText, [&] {
        const std::string table = catalogueName(Q, 0);
        const std::string column = catalogueName(Q, 1);
        const std::string domain = catalogueName(Q, 2);
        // Measured on 4.0 and 5.0: every UNICODE_FSS system domain becomes
        // UTF8 (names CHAR(31) become CHAR(63)), RDB$PAGE_SIZE an INTEGER.
        std::vector<Finding> found;
        // Left empty when the domain keeps its definition. The column is filed below in either
        // case, then without a finding. The character set is tested first, so the page size case
        // is reached just by columns that are not UNICODE_FSS.
        std::string change;
        if (Q.Fields(4).asInt64() == 3)
            change = "UTF8 instead of UNICODE_FSS" +
                     std::string(Q.Fields(3).asInt64() == 14 ? ", CHAR(63) instead of CHAR(31)" : "");
        else if (domain == "RDB$PAGE_SIZE")
            change = "INTEGER instead of SMALLINT";
        if (!change.empty())
            found.push_back(finding(Check::SystemDomains, table, column, RestoreEffect::Changes,
                                    "the column is of the system domain " + displayName(domain) + ", which Firebird " +
                                        target.version + " defines anew (" + change +
                                        "): the restored column takes that type"));
        out.checked.push_back({{Check::SystemDomains, table, column, {}, {}}, std::move(found)});
    });
}

// Selects the stored character columns of user tables: views, tables over external files and
// computed columns are left out. Type and length come from RDB$FIELDS, where every column has its
// domain, named or generated, so one join covers both. readUpgradeCatalogue reads the four columns
// by position and turns type 14 into the `fixed` flag.
const char* const kFssColumnsText =
    "SELECT rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_TYPE"
    " FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
    " JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME"
    " WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL AND r.RDB$EXTERNAL_FILE IS NULL"
    " AND COALESCE(r.RDB$RELATION_TYPE, 0) IN (0, 1) AND f.RDB$COMPUTED_BLR IS NULL"
    " AND f.RDB$CHARACTER_SET_ID = 3 AND f.RDB$FIELD_TYPE IN (14, 37) ORDER BY 1, 2";


// The UNICODE_FSS columns of one table, counted in one scan: 3.0 checks their
// length in bytes only. A CHAR's padding blanks do not count.
std::string trimmed(const std::string& column, bool fixed)
{
    // A CHAR(10) holding 'abc' and blanks thus measures 3 characters. It follows that a CHAR value
    // whose excess is nothing but trailing blanks is not counted as too long.
    return fixed ? "TRIM(TRAILING FROM " + column + ")" : column;
}

// Work for one table: a single statement counts, for each listed column, the values longer than
// declared. columns_ and subjects_ run in parallel, so entry i of one belongs to entry i of the
// other, and columns_ must hold at least one entry, all of the same table, since table() answers
// from the first. The results are held by reference and must outlive the unit.
class FssUnit : public Unit {
public:
    FssUnit(std::vector<FssColumn> columns, std::vector<std::size_t> subjects, std::string version,
            RestoreResults& results)
        : columns_(std::move(columns)), subjects_(std::move(subjects)), version_(std::move(version)),
          results_(results)
    {
    }
    // Pages and rows are given as zero because the catalogue pass does not collect them; the
    // number of columns to count is the only measure of the work.
    WorkSize size() const override { return {0, 0, static_cast<std::int64_t>(columns_.size())}; }
    const std::string& table() const override { return columns_.front().table; }
    void run(Attachment& attachment, const Sql& sql, const RunSettings&) override
    {
        // The constant lets each count be appended with a leading comma, and it is why column i is
        // read from field i + 1. For A VARCHAR(10) and B CHAR(5) the text selects 0, the count of
        // CHAR_LENGTH(A) > 10, and the count of CHAR_LENGTH(TRIM(TRAILING FROM B)) > 5. CASE
        // without ELSE yields NULL for the remaining rows, NULL values included, and COUNT skips
        // NULL.
        std::string text = "SELECT 0";
        for (const FssColumn& c : columns_)
            text += ", COUNT(CASE WHEN CHAR_LENGTH(" + trimmed(sql.column(c.column), c.fixed) + ") > " +
                    std::to_string(c.length) + " THEN 1 END)";
        text += " FROM " + sql.from(table());
        std::vector<std::int64_t> counts;
        {
            // The block limits this object to the time of the statement; it is gone before the
            // results are recorded.
            const Attachment::Busy busy(attachment);
            // An aggregate without GROUP BY returns exactly one row, even over an empty table, so
            // `counts` ends up with one number per column and can be indexed below.
            eachRow(attachment.statement(), text, [&] {
                for (std::size_t i = 0; i < columns_.size(); ++i)
                    counts.push_back(attachment.statement().Fields(static_cast<int>(i + 1)).asInt64());
            });
        }
        // Runs after the whole row has been read: if the statement throws, no subject has its
        // outcome yet, and fail() can set them all.
        for (std::size_t i = 0; i < columns_.size(); ++i)
            results_.checked(subjects_[i], counts[i] > 0 ? std::optional<Finding>(overlength(columns_[i], counts[i]))
                                                         : std::nullopt);
    }
    void fail(const std::string& why) override
    {
        // One statement serves all the columns, so its failure leaves none of them counted and
        // they share the reason.
        for (const std::size_t s : subjects_)
            results_.failed(s, why);
    }

private:
    // Called with a count above zero. The column's type decides the effect: a CHAR is reported as
    // a change of data, a VARCHAR as kept.
    Finding overlength(const FssColumn& c, std::int64_t rows) const
    {
        // Measured on 4.0 and 5.0: every row is restored; a CHAR value comes
        // back cut to its declared length, a VARCHAR one whole.
        const std::string what = plural(rows, "value", "values") + " longer than the " + std::to_string(c.length) +
                                 " characters declared (" + (c.fixed ? "CHAR" : "VARCHAR") +
                                 ", UNICODE_FSS; 3.0 checks bytes only): ";
        Finding f = c.fixed ? finding(Check::FssLengths, c.table, c.column, RestoreEffect::Changes,
                                      what + "Firebird " + version_ + " reads them cut to that length", rows)
                            : finding(Check::FssLengths, c.table, c.column, RestoreEffect::Keeps,
                                      what + "Firebird " + version_ + " carries them over as they are", rows);
        f.column = c.column;
        return f;
    }

    std::vector<FssColumn> columns_;
    std::vector<std::size_t> subjects_;
    std::string version_;
    RestoreResults& results_;
};

} // namespace

void checkTargetEngine(const UpgradeTarget& target)
{
    namespace fs = std::filesystem;
    const std::string& dir = target.engine;
    std::error_code ec;
    // With the error code overload a path that cannot be examined answers false instead of
    // throwing a filesystem error, so the user gets the message that names the option.
    if (!fs::is_directory(dir, ec))
        throw std::invalid_argument("--target-engine " + dir + ": not a folder");
    // The checks go from the cheap to the costly: the folder, the presence of two files, and last
    // the release, for which the whole library is read.
    const std::string library = ibx::clientLibraryIn(dir);
    if (library.empty() || !fs::exists(fs::path(dir) / "plugins" / "libEngine13.so", ec))
        throw std::invalid_argument("--target-engine " + dir +
                                    ": not a Firebird 4.0 or 5.0 installation or embedded runtime (no client "
                                    "library in lib/ or at its root, or no plugins/libEngine13.so)");
    // The engine plugin has the same file name in 4.0 and 5.0, so its presence does not tell them
    // apart; the text inside the client library does. The comparison is exact, so target.version
    // must have the form "5.0". A library without the mark gives an empty release, which fails
    // here too and is reported as an unknown version.
    const std::string release = libraryRelease(library);
    if (release != target.version)
        throw std::invalid_argument("--target-engine " + dir + " holds Firebird " +
                                    (release.empty() ? std::string("of an unknown version") : release) +
                                    ", not the " + target.version + " of --upgrade-to");
}

// Measured: each word as a table's name, accepted by 3.0.11 and refused by
// 4.0.7 and 5.0.4. The new built-in functions among them (RDB$...) are still
// called as before; only a name of that spelling breaks. RDB$KEYWORDS of 5.0
// also calls COMMENT and SCHEMA reserved, yet 5.0 takes both as names.
const std::vector<std::string>& newReservedWords(const std::string& version)
{
    static const std::vector<std::string> v4 = {
        "BINARY",          "DECFLOAT",          "INT128",                 "LATERAL",
        "LOCAL",           "LOCALTIME",         "LOCALTIMESTAMP",         "PUBLICATION",
        "RDB$ERROR",       "RDB$GET_CONTEXT",   "RDB$GET_TRANSACTION_CN", "RDB$ROLE_IN_USE",
        "RDB$SET_CONTEXT", "RDB$SYSTEM_PRIVILEGE", "RESETTING",           "TIMEZONE_HOUR",
        "TIMEZONE_MINUTE", "UNBOUNDED",         "VARBINARY",              "WINDOW",
        "WITHOUT"};
    // Built from v4, which is declared first and therefore already filled, so a word added to the
    // 4.0 list applies to 5.0 as well.
    static const std::vector<std::string> v5 = [] {
        std::vector<std::string> words = v4;
        words.push_back("RDB$RESET_CONTEXT");
        return words;
    }();
    // Any version other than "4.0" gets the 5.0 list. Both lists are static, so callers may keep
    // the reference.
    return version == "4.0" ? v4 : v5;
}

// The one place that reads a source's words: literals, comments and quoted
// names are stepped over by the scanners of sql.h.
std::vector<SourceWord> sourceWords(const std::string& source)
{
    using sqltext::TokenKind;
    std::vector<sqltext::Token> tokens = sqltext::tokens(source);
    std::erase_if(tokens, [](const sqltext::Token& t) {
        return t.kind == TokenKind::Blank || t.kind == TokenKind::Comment;
    });
    std::vector<SourceWord> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Word)
            continue;
        // For "D = date 'now'" the result is D with nothing after it, then DATE with the literal
        // 'now'. The word is put in capitals to match the lists, while the literal keeps its
        // quotes and its case.
        SourceWord w{upper(std::string(tokens[i].text)), {}, false};
        if (i + 1 < tokens.size()) {
            const sqltext::Token& next = tokens[i + 1];
            w.call = next.kind == TokenKind::Symbol && next.text == "(";
            // The test of the first character accepts plain single-quoted literals and leaves out
            // string tokens that begin otherwise.
            if (next.kind == TokenKind::String && next.text.front() == '\'')
                w.nextLiteral = std::string(next.text);
        }
        words.push_back(std::move(w));
    }
    return words;
}

} // namespace nullcheck::checker

namespace nullcheck::checker {

UpgradeCatalogue readUpgradeCatalogue(ibx::TIBSQL& Q, int dialect, const UpgradeTarget& target)
{
    UpgradeCatalogue out;
    // Stays empty for other dialects; the database is filed as a subject all the same, so the
    // report shows that the dialect was looked at.
    std::vector<Finding> dialectOne;
    if (dialect == 1)
        dialectOne.push_back(finding(Check::Dialect, {}, "database", RestoreEffect::Keeps,
                                     "a dialect-1 database, deprecated from Firebird 4.0: the restore keeps it "
                                     "dialect 1"));
    out.checked.push_back({{Check::Dialect, {}, "database", {}, {}}, std::move(dialectOne)});
    // The passes share Q and so must run one after the other, each reading its rows to the end
    // before the next begins.
    readExternalFunctions(Q, dialect, target, out);
    readSystemDomains(Q, target, out);
    readSources(Q, target, out);
    readNames(Q, target, out);
    // Listed without a verdict, since the catalogue knows the declared length but not the values;
    // upgradeUnits turns the list into scans.
    eachRow(Q, kFssColumnsText, [&] {
        out.fss.push_back({catalogueName(Q, 0), catalogueName(Q, 1), Q.Fields(2).asInt64(), Q.Fields(3).asInt64() == 14});
    });
    return out;
}

Units upgradeUnits(const UpgradeCatalogue& catalogue, const UpgradeTarget& target, RestoreResults& results)
{
    // These outcomes are final, so they go straight into the results without a unit of work. A
    // subject that failed is added first and then marked through its index.
    for (const auto& [subject, findings] : catalogue.checked) {
        if (subject.status == TableStatus::Failed)
            results.failed(results.add(subject), subject.error);
        else
            results.addChecked(subject, findings);
    }
    // Grouped so that a table with several such columns is read once. The columns are copied
    // because the catalogue is const.
    std::map<std::string, std::vector<FssColumn>> byTable;
    for (const FssColumn& c : catalogue.fss)
        byTable[c.table].push_back(c);
    Units units;
    for (auto& [table, mine] : byTable) {
        // Built in the order of `mine`, which gives FssUnit its parallel lists, and before `mine`
        // is moved away. The subjects are registered now and receive their outcome when the unit
        // runs or fails.
        std::vector<std::size_t> subjects;
        for (const FssColumn& c : mine)
            subjects.push_back(results.add({Check::FssLengths, c.table, c.column, {}, {}}));
        units.push_back(std::make_unique<FssUnit>(std::move(mine), std::move(subjects), target.version, results));
    }
    return units;
}

void joinTargetTrial(const UpgradeTarget& target, RestoreResults& results)
{
    // Files the trial as skipped with the reason, so the report mentions it instead of passing
    // over it. target.engine is not examined here: call this only when none was given, as the
    // message says so.
    Subject trial{Check::TargetTrial, {}, kTargetTrialSubject, TableStatus::Skipped, {}};
    trial.error = "not run: no --target-engine names a Firebird " + target.version + " installation to try it in";
    results.add(trial);
}

} // namespace nullcheck::checker

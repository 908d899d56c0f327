#include "probes.h"

#include "dataaccess/errors.h"
#include "dataaccess/names.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include <ibase.h>

namespace nullcheck::checker {

namespace {

void eachRow(Attachment& attachment, const std::string& text, const std::function<void()>& onRow)
{
    const Attachment::Busy busy(attachment);
    checker::eachRow(attachment.statement(), text, onRow);
}

std::string field(const ibx::TIBSQL& Q, int index)
{
    return trimPadding(Q.Fields(index).asString());
}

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

} // namespace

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

namespace {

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

} // namespace

bool ownFault(const ibx::EIBError& error, const std::string& name)
{
    if (!refusesForm(error))
        return false; // no permission and the like: not a stale form
    const ibx::StatusError* parsed = innermostParsed(error);
    return !parsed || (!parsed->arguments.empty() && parsed->arguments[0] == name);
}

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

Finding failingObject(Check check, std::string name, std::string detail)
{
    return finding(check, {}, std::move(name), RestoreEffect::Fails, std::move(detail));
}

Finding staleFinding(const Probe& probe, const std::string& error)
{
    return failingObject(Check::Objects, probe.name,
                         probe.kind + " " + displayName(probe.name) +
                             (probe.table.empty() ? "" : " on " + displayName(probe.table)) + ": " + oneLine(error));
}

} // namespace nullcheck::checker

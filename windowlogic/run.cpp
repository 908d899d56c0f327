#include "windowlogic/run.h"

#include "dataaccess/display.h"
#include "dataaccess/names.h"

#include <cstddef>

namespace nullcheck::windowlogic {

bool KeepChecking = false;

namespace {

const char* const kRelationName = "RDB$RELATION_NAME";
const char* const kFieldName = "RDB$FIELD_NAME";

// Catalogue names are database content, and dialect 1 has no delimited
// identifiers: a name such as "T, EVIL" pasted into a statement would make the
// server run whatever it names. Only plain identifiers may enter a statement.
// Returns why the name is refused, or an empty text when it may be used.
std::string refusal(const std::string& name)
{
    const std::string trimmed = trimRight(name);
    for (std::size_t i = trimmed.size(); i < name.size(); ++i)
        if (name[i] != ' ')
            return "its name ends in control characters";
    if (trimmed.empty())
        return "its name is empty";
    if (!isPlainIdentifier(trimmed))
        return "its name is not a plain identifier";
    return {};
}

// The name as the catalogue holds it, without its padding, control bytes made
// visible: a refused "T<TAB>" must not read as the table "T".
std::string shown(const std::string& name)
{
    std::string out;
    for (const char c : trimPadding(name)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 32 || byte == 127 ? hexEscape(byte) : std::string(1, c);
    }
    return out;
}

void requirePlainTable(const std::string& table)
{
    const std::string why = refusal(table);
    if (!why.empty())
        throw ibx::EIBClientError("Table \"" + shown(table) + "\" cannot be checked: " + why);
}

// Walks the same rows as the column checks will, so that a bad column name
// stops the run before the table's first count rather than halfway. A table
// without rows is never asked: no column name of it enters a statement.
void requirePlainColumns(ibx::TIBQuery& qFields, const std::string& table)
{
    // A closed result is reported by the column checks themselves.
    if (!qFields.Active())
        return;
    qFields.First();
    if (qFields.Eof())
        return;
    qFields.Locate(kRelationName, table);
    while (qFields.FieldByName(kRelationName).asString() == table && !qFields.Eof()) {
        const std::string column = qFields.FieldByName(kFieldName).asString();
        const std::string why = refusal(column);
        if (!why.empty())
            throw ibx::EIBClientError("Column \"" + shown(column) + "\" of table \"" + shown(table) +
                                      "\" cannot be checked: " + why);
        qFields.Next();
    }
}

// Checks one announced table: the row-presence test, then one count per listed column.
void checkColumnByColumn(const std::string& T, ibx::TIBQuery& qFields, ibx::TIBSQL& Q, RunView& view)
{
    const std::string table = trimRight(T);

    Q.clearSQL();
    Q.addSQL("SELECT * FROM " + table);
    Q.ExecQuery();
    Q.Next();
    if (Q.RecordCount() > 0) {
        requirePlainColumns(qFields, T);
        qFields.First();
        qFields.Locate(kRelationName, T);
        while (qFields.FieldByName(kRelationName).asString() == T && !qFields.Eof()) {
            Q.Close();
            const std::string column = qFields.FieldByName(kFieldName).asString();
            Q.clearSQL();
            Q.addSQL("SELECT COUNT(*) FROM " + table);
            Q.addSQL("WHERE " + column + " IS NULL");
            Q.ExecQuery();
            Q.Next();
            if (Q.Fields(0).asInteger() > 0)
                view.appendLog("Warning: Field " + trimRight(column) + " in Table " +
                               trimRight(qFields.FieldByName(kRelationName).asString()) +
                               " have null values!");
            qFields.Next();
        }
    }
    Q.Close();
}

} // namespace

void setupWorkStatement(ibx::TIBSQL& Q, ibx::TIBDatabase& DB, ibx::TIBTransaction& TR)
{
    Q.setDatabase(&DB);
    Q.setTransaction(&TR);
    Q.ParamCheck = true;
    Q.GoToFirstRecordOnExecute = true;
}

void startChecking(ibx::TIBDatabase& DB, ibx::TIBQuery& qFields, ibx::TIBSQL& Q,
                   CandidateList& candidates, RunView& view)
{
    view.clearLog();
    KeepChecking = true;
    const int N = candidates.count();
    try {
        for (int i = 0; i < N; ++i) {
            if (!candidates.ticked(i))
                continue;
            const std::string T = candidates.text(i);
            view.setCurrentTable(T);
            view.yield();
            if (!KeepChecking)
                return;
            requirePlainTable(T);
            checkColumnByColumn(T, qFields, Q, view);
        }
    } catch (...) {
        // An open cursor left behind would refuse every later run with "IBSQL Open".
        Q.Close();
        throw;
    }
    view.showMessage(DB.Connected() ? "Checking process complete.\n\rSee Log for details"
                                    : "You are not connected to database.");
}

void stopChecking()
{
    KeepChecking = false;
}

} // namespace nullcheck::windowlogic

#include "session.h"

#include <algorithm>

namespace checktest {

namespace {
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}
} // namespace

void TestList::tickOnly(const std::vector<std::string>& names)
{
    // Only the entry is trimmed, so a padded name in `names` matches nothing.
    for (Entry& entry : entries)
        entry.ticked = std::find(names.begin(), names.end(), trimmed(entry.text)) != names.end();
}

std::size_t TestList::checked(int index) const
{
    // The window's list refuses a bad position in these words; the run reports them.
    if (index < 0 || index >= count())
        throw ibx::EIBClientError("List index out of bounds (" + std::to_string(index) + ")");
    // The cast follows the range check because -1 would wrap to a huge index.
    return static_cast<std::size_t>(index);
}

Session::Session()
{
    nullcheck::windowlogic::setupConnection(DB, TR);
    DB.setPrompt(&prompt);
    nullcheck::windowlogic::setupCatalogueQueries(qFields, qTables, DB, TR);
    nullcheck::windowlogic::setupWorkStatement(Q, DB, TR);
    // The observer keeps `this`, so the session must stay at its address.
    Q.setPrepareObserver([this](const std::string& text) { sent.push_back(text); });
    prompt.answer = ibx::LoginPrompt::Answer{"SYSDBA", ""};
}

void Session::scan(const std::string& databaseName)
{
    nullcheck::windowlogic::scanCatalogue(DB, TR, qFields, qTables, databaseName, summary, list);
}

void Session::run()
{
    // Drops texts left by earlier runs or selectNumber.
    sent.clear();
    nullcheck::windowlogic::startChecking(DB, qFields, Q, list, view);
}

std::int64_t Session::selectNumber(const std::string& statement)
{
    Q.Close();
    Q.setSQL({statement});
    Q.ExecQuery();
    // Read before Close ends the cursor.
    const std::int64_t value = Q.Fields(0).asInt64();
    Q.Close();
    return value;
}

std::vector<std::pair<std::string, std::string>> pairsOf(ibx::TIBQuery& qFields)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Rewinds first and leaves qFields at its end.
    for (qFields.First(); !qFields.Eof(); qFields.Next())
        pairs.emplace_back(trimmed(qFields.FieldByName("RDB$RELATION_NAME").asString()),
                           trimmed(qFields.FieldByName("RDB$FIELD_NAME").asString()));
    return pairs;
}

} // namespace checktest

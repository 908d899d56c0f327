// Test stand-ins for the window's controls and prompt, and the window's set of
// data-access components wired as the application wires them.
#pragma once

#include "windowlogic/connection.h"
#include "windowlogic/run.h"
#include "windowlogic/scan.h"

#include "dataaccess/ibx.h"
#include "scripted_prompt.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace checktest {

// Catalogue names arrive blank-padded to this many bytes.
inline constexpr std::size_t kNameWidth = 93;

inline std::string padded(const std::string& name)
{
    return name + std::string(kNameWidth - name.size(), ' ');
}

class TestSummary : public nullcheck::windowlogic::SummaryLine {
public:
    void setText(const std::string& newText) override { text = newText; }
    void show() override { shown = true; }

    std::string text;
    bool shown = false;
};

class TestList : public nullcheck::windowlogic::CandidateList {
public:
    struct Entry {
        std::string text;
        bool ticked = false;
        bool operator==(const Entry&) const = default;
    };

    int count() const override { return static_cast<int>(entries.size()); }
    std::string text(int index) const override { return at(index).text; }
    bool ticked(int index) const override { return at(index).ticked; }
    void clear() override { entries.clear(); }
    void append(const std::string& text) override { entries.push_back({text, false}); }
    void setTicked(int index, bool on) override { entries.at(checked(index)).ticked = on; }

    // Ticks exactly the entries whose trimmed text is among `names`.
    void tickOnly(const std::vector<std::string>& names);

    std::vector<Entry> entries;

private:
    std::size_t checked(int index) const;
    const Entry& at(int index) const { return entries[checked(index)]; }
};

class TestView : public nullcheck::windowlogic::RunView {
public:
    void clearLog() override { log.clear(); }
    void appendLog(const std::string& line) override { log.push_back(line); }
    void setCurrentTable(const std::string& name) override
    {
        current = name;
        announced.push_back(name);
    }
    void yield() override
    {
        ++yields;
        if (onYield)
            onYield(yields);
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }

    std::vector<std::string> log;
    std::string current;
    std::vector<std::string> announced;
    int yields = 0;
    // Called with the 1-based number of the yield: stands for events the window handles then.
    std::function<void(int)> onYield;
    std::vector<std::string> messages;
};

using fixture::ScriptedPrompt;

// The window's components in its order of creation, with the test stand-ins.
struct Session {
    Session();

    void scan(const std::string& databaseName);
    void run();
    // The first column of a one-row select, run through Q outside any check run.
    std::int64_t selectNumber(const std::string& statement);

    ScriptedPrompt prompt;
    TestSummary summary;
    TestList list;
    TestView view;
    std::vector<std::string> sent; // texts prepared on Q, in order

    ibx::TIBDatabase DB;
    ibx::TIBTransaction TR;
    ibx::TIBQuery qFields{"qFields"};
    ibx::TIBQuery qTables{"qTables"};
    ibx::TIBSQL Q;
};

// The (table, column) rows that qFields holds, trimmed, in order.
std::vector<std::pair<std::string, std::string>> pairsOf(ibx::TIBQuery& qFields);

} // namespace checktest

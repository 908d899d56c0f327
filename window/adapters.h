// The window's controls as the checking core sees them.
#pragma once

#include "windowlogic/run.h"
#include "windowlogic/scan.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;

// The summary line on its label: set and shown, never hidden again.
class SummaryLabel : public nullcheck::windowlogic::SummaryLine {
public:
    explicit SummaryLabel(QLabel* label) : label_(label) {}
    void setText(const std::string& text) override;
    void show() override;

private:
    QLabel* label_;
};

// The candidate list on the check-list box. Entries show their names decoded;
// the catalogue's raw bytes stay with each entry and are what text() returns.
class CheckListItems : public nullcheck::windowlogic::CandidateList {
public:
    explicit CheckListItems(QListWidget* list) : list_(list) {}
    int count() const override;
    std::string text(int index) const override;
    bool ticked(int index) const override;
    void clear() override;
    void append(const std::string& text) override;
    void setTicked(int index, bool ticked) override;

private:
    void requireIndex(int index) const;
    QListWidget* list_;
};

// The run writes into the log memo and the current-table label, and yields by
// processing the application's pending events.
class WindowRunView : public nullcheck::windowlogic::RunView {
public:
    WindowRunView(QPlainTextEdit* log, QLabel* tableName) : log_(log), tableName_(tableName) {}
    void clearLog() override;
    void appendLog(const std::string& line) override;
    void setCurrentTable(const std::string& name) override;
    void yield() override;
    void showMessage(const std::string& text) override;

private:
    QPlainTextEdit* log_;
    QLabel* tableName_;
};

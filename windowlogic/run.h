// The check run: counts NULLs in every listed column of every ticked table.
#pragma once

#include "dataaccess/ibx.h"
#include "windowlogic/scan.h"

#include <string>

namespace nullcheck::windowlogic {

// Cleared by the Stop action; the run sets it when it starts and tests it once per ticked table.
extern bool KeepChecking;

// Where the run writes and how it lets the window breathe.
class RunView {
public:
    virtual ~RunView() = default;
    virtual void clearLog() = 0;
    virtual void appendLog(const std::string& line) = 0;
    // The table being checked (raw catalogue name).
    virtual void setCurrentTable(const std::string& name) = 0;
    // Processes every pending event, without waiting for new ones.
    virtual void yield() = 0;
    // The plain message box; returns when it is dismissed.
    virtual void showMessage(const std::string& text) = 0;
};

// Gives the work statement its connection and transaction.
void setupWorkStatement(ibx::TIBSQL& Q, ibx::TIBDatabase& DB, ibx::TIBTransaction& TR);

// The Start action.
void startChecking(ibx::TIBDatabase& DB, ibx::TIBQuery& qFields, ibx::TIBSQL& Q,
                   CandidateList& candidates, RunView& view);

// The Stop action.
void stopChecking();

} // namespace nullcheck::windowlogic

// The catalogue scan: which NOT NULL columns of which tables get checked.
#pragma once

#include "dataaccess/ibx.h"

#include <string>

namespace nullcheck::windowlogic {

// "Found %d fields in %d tables with NOT NULL definition."
extern const std::string SummaryFormat;

// The summary line shown after a scan.
class SummaryLine {
public:
    virtual ~SummaryLine() = default;
    virtual void setText(const std::string& text) = 0;
    virtual void show() = 0;
};

// The tables a run may check, each with a tick. Texts are catalogue names as raw bytes.
class CandidateList {
public:
    virtual ~CandidateList() = default;
    virtual int count() const = 0;
    // Throws ibx::EIBClientError "List index out of bounds (%d)" outside 0..count()-1.
    virtual std::string text(int index) const = 0;
    virtual bool ticked(int index) const = 0;
    virtual void clear() = 0;
    virtual void append(const std::string& text) = 0;
    virtual void setTicked(int index, bool ticked) = 0;
};

// Gives qFields and qTables their connection, transaction, row-cache chunk and text.
void setupCatalogueQueries(ibx::TIBQuery& qFields, ibx::TIBQuery& qTables, ibx::TIBDatabase& DB,
                           ibx::TIBTransaction& TR);

// "Open database": the open operation, then both catalogue queries fetched whole,
// the summary line and the candidate list with every entry ticked.
void scanCatalogue(ibx::TIBDatabase& DB, ibx::TIBTransaction& TR, ibx::TIBQuery& qFields,
                   ibx::TIBQuery& qTables, const std::string& databaseName, SummaryLine& summary,
                   CandidateList& candidates);

} // namespace nullcheck::windowlogic

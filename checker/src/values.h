// Values that the engine cannot read back in their declared type: a record
// written before a type change is converted when it is read, and a number out
// of the new range or bytes invalid in the new character set fail the read
// (and the statement that reads them, a backup's included).
#pragma once

#include "checker/sql.h"

#include "dataaccess/ibx.h"

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace nullcheck::checker {

// The columns worth reading back, by table: those of user tables whose format
// changed since they were made (a table of one format holds no record that
// needs converting); computed, blob and array columns left out. One pass.
std::map<std::string, std::vector<std::string>> loadValueColumns(ibx::TIBSQL& Q);

// Whether a statement failed on a value it read: a number out of range, a
// malformed string, a failed transliteration or conversion.
bool isValueError(const std::exception& error);

// Whether a statement failed on what it evaluated for some row, as a CHECK or
// an index expression may (a division by zero, an exception of a function):
// any error of the server but a lost connection, a cancel or a shutdown.
bool isEvaluationError(const std::exception& error);

// The external function that the engine refuses to call ("function F is not
// defined": UdfAccess, or a missing module), named by `error`; empty for
// any other error.
std::string refusedFunction(const std::exception& error);

// "calls the external function F, which this server refuses to call", for the reports.
std::string callsRefused(const std::string& function);

// The same errors as a PSQL handler takes them: "WHEN GDSCODE ... DO".
extern const char* const kValueErrorHandler;

} // namespace nullcheck::checker

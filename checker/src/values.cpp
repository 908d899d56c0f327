/*
 * Gathers by table the columns to read back, and sorts the exceptions of failed statements by
 * their server error code, so that a caller can tell a bad value from a failed evaluation, a
 * refused external function or a lost connection.
 */
#include "values.h"

#include "attachment.h"
#include "catalogue_sql.h"
#include "checker/sql.h"

#include "dataaccess/names.h"

#include <ibase.h>

namespace nullcheck::checker {

// Names the same four errors as isValueError, so a change to one list belongs in both; the text
// ends in DO, and the handler's statement must follow it.
const char* const kValueErrorHandler = "WHEN GDSCODE arith_except, GDSCODE malformed_string, "
                                       "GDSCODE transliteration_failed, GDSCODE convert_error DO";

std::map<std::string, std::vector<std::string>> loadValueColumns(ibx::TIBSQL& Q)
{
    std::map<std::string, std::vector<std::string>> byTable;
    execute(Q, valueColumnsText());
    while (!Q.Eof()) {
        // Names are trimmed before they become keys, so look-ups need the unpadded name; a table
        // without rows here has no entry.
        byTable[trimPadding(Q.Fields(0).asString())].push_back(trimPadding(Q.Fields(1).asString()));
        Q.Next();
    }
    Q.Close();
    return byTable;
}

bool isValueError(const std::exception& error)
{
    const auto* e = dynamic_cast<const ibx::EIBInterBaseError*>(&error);
    if (!e)
        return false;
    switch (e->ibErrorCode()) {
    case isc_arith_except:
    case isc_malformed_string:
    case isc_transliteration_failed:
    case isc_convert_error:
        return true;
    default:
        return false;
    }
}

bool isEvaluationError(const std::exception& error)
{
    const auto* e = dynamic_cast<const ibx::EIBInterBaseError*>(&error);
    if (!e)
        return false;
    // These codes end the request or the connection and say nothing about a row; an unlisted code
    // counts as an evaluation error, the four of isValueError included.
    switch (e->ibErrorCode()) {
    case isc_cancelled:
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_conn_lost:
    case isc_lost_db_connection:
    case isc_bad_db_handle:
    case isc_shutdown:
    case isc_att_shutdown:
        return false;
    default:
        return true;
    }
}

std::string refusedFunction(const std::exception& error)
{
    const auto* e = dynamic_cast<const ibx::EIBInterBaseError*>(&error);
    const ibx::StatusError* notDefined = e ? e->find(isc_funnotdef) : nullptr;
    // An error found without arguments gives the same empty result as an unrelated one.
    return notDefined && !notDefined->arguments.empty() ? notDefined->arguments[0] : std::string();
}

std::string callsRefused(const std::string& function)
{
    return "calls the external function " + displayName(function) + ", which this server refuses to call";
}

} // namespace nullcheck::checker

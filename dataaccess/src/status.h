// From a client call's status vector to an exception: every call's status goes
// through here.
#pragma once

#include "dataaccess/errors.h"

#include <ibase.h>

#include <string>
#include <vector>

namespace ibx {

class ClientLibrary;

// The errors of a status vector, up to its end or its warnings.
std::vector<StatusError> statusErrors(const ISC_STATUS* status);

// Composes the client library's text for a failed call and throws it as
// EIBInterBaseError (EIBInterBaseRoleError for SQL code -551).
[[noreturn]] void raiseStatus(const ClientLibrary& lib, const ISC_STATUS* status);

// True when the status vector reports a failure.
inline bool failed(const ISC_STATUS* status)
{
    return status[0] == 1 && status[1] != 0;
}

// Every client call's status goes through here: throws when the vector reports a failure.
inline void check(const ClientLibrary& lib, const ISC_STATUS* status)
{
    if (failed(status))
        raiseStatus(lib, status);
}

// The composed text alone, for callers that must not throw.
std::string statusText(const ClientLibrary& lib, const ISC_STATUS* status);

} // namespace ibx

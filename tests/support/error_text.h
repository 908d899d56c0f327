// The text of the data-access error that an action raises, for comparing with
// the expected message.
#pragma once

#include "dataaccess/ibx.h"

#include <string>

namespace fixture {

// Other exceptions pass through and fail the test.
template <typename Action>
std::string errorOf(Action&& action)
{
    try {
        action();
    } catch (const ibx::EIBError& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace fixture

/*
 * Turns the client library's status vector into exceptions. The vector is a sequence of items,
 * each a kind followed by its value; statusErrors groups them into codes with arguments, and
 * statusText has the library word them. raiseStatus combines both with the SQL code and throws.
 */
#include "dataaccess/errors.h"

#include "client_library.h"
#include "status.h"

#include <algorithm>

namespace ibx {

const char* errorClassName(const std::exception& error) noexcept
{
    if (auto* e = dynamic_cast<const EDatabaseError*>(&error))
        return e->className();
    if (auto* e = dynamic_cast<const EOSError*>(&error))
        return e->className();
    return "Exception";
}

// The pointer refers into this error's own list, so it must not outlive the error.
const StatusError* EIBError::find(std::int64_t code) const noexcept
{
    const auto found =
        std::find_if(status_.begin(), status_.end(), [code](const StatusError& e) { return e.code == code; });
    return found == status_.end() ? nullptr : &*found;
}

namespace {

// The argument of kind `kind` at `item` as text, and where the next item starts.
std::pair<std::string, const ISC_STATUS*> argument(ISC_STATUS kind, const ISC_STATUS* item)
{
    switch (kind) {
    // The one kind with two slots after it, length and then pointer. A wrong step here would make
    // the walk take values for kinds.
    case isc_arg_cstring:
        return {std::string(reinterpret_cast<const char*>(item[1]), static_cast<std::size_t>(item[0])), item + 2};
    case isc_arg_string:
    case isc_arg_interpreted:
    case isc_arg_sql_state:
        return {reinterpret_cast<const char*>(item[0]), item + 1};
    default: // a number, or a system's error code
        return {std::to_string(item[0]), item + 1};
    }
}

} // namespace

std::vector<StatusError> statusErrors(const ISC_STATUS* status)
{
    std::vector<StatusError> errors;
    const ISC_STATUS* item = status;
    while (*item != isc_arg_end && *item != isc_arg_warning) {
        const ISC_STATUS kind = *item++;
        // A code opens a new entry, and the arguments that follow belong to it until the next
        // code.
        if (kind == isc_arg_gds) {
            errors.push_back({*item++, {}});
            continue;
        }
        auto [text, next] = argument(kind, item);
        item = next;
        // The SQL state is stepped over but not kept, and so is an argument that precedes the
        // first code.
        if (!errors.empty() && kind != isc_arg_sql_state)
            errors.back().arguments.push_back(std::move(text));
    }
    return errors;
}

std::string statusText(const ClientLibrary& lib, const ISC_STATUS* status)
{
    // fb_interpret is told the buffer's size, unlike isc_interprete.
    std::string text;
    // fb_interpret moves this cursor on by one message per call and returns 0 at the end; the
    // caller's pointer stays put.
    const ISC_STATUS* cursor = status;
    char line[1024];
    while (lib.fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!text.empty() && text.back() != '\n')
            text += "\r\n";
        text += line;
    }
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

void raiseStatus(const ClientLibrary& lib, const ISC_STATUS* status)
{
    const std::int32_t sqlCode = lib.isc_sqlcode(status);
    // Slot 0 holds the kind of the first item and slot 1 its code.
    const std::int64_t ibErrorCode = status[1];
    std::string text = statusText(lib, status);
    // This code gets its own exception type, so that a handler can tell it apart by class.
    if (sqlCode == -551)
        throw EIBInterBaseRoleError(text, sqlCode, ibErrorCode, statusErrors(status));
    throw EIBInterBaseError(text, sqlCode, ibErrorCode, statusErrors(status));
}

} // namespace ibx

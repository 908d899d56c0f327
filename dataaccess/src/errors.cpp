#include "dataaccess/errors.h"

#include "client_library.h"

namespace ibx {

const char* errorClassName(const std::exception& error) noexcept
{
    if (auto* e = dynamic_cast<const EDatabaseError*>(&error))
        return e->className();
    if (auto* e = dynamic_cast<const EOSError*>(&error))
        return e->className();
    return "Exception";
}

std::string statusText(const ClientLibrary& lib, const ISC_STATUS* status)
{
    // fb_interpret is told the buffer's size, unlike isc_interprete.
    std::string text;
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
    const std::int64_t ibErrorCode = status[1];
    std::string text = statusText(lib, status);
    if (sqlCode == -551)
        throw EIBInterBaseRoleError(text, sqlCode, ibErrorCode);
    throw EIBInterBaseError(text, sqlCode, ibErrorCode);
}

} // namespace ibx

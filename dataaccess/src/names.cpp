/*
 * Trims names and tells which can be written without quotes.
 */
#include "dataaccess/names.h"

namespace nullcheck {

std::string trimRight(const std::string& name)
{
    std::size_t end = name.size();
    // Without the cast, bytes from 0x80 up could be negative and be trimmed as blanks.
    while (end > 0 && static_cast<unsigned char>(name[end - 1]) <= 32)
        --end;
    return name.substr(0, end);
}

std::string trimPadding(const std::string& name)
{
    const std::size_t last = name.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

// RDB$ID passes; Id, 1A and an empty name do not.
bool isPlainIdentifier(const std::string& name)
{
    if (name.empty() || name[0] < 'A' || name[0] > 'Z')
        return false;
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    }
    return true;
}

} // namespace nullcheck

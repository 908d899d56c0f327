/*
 * Implements the loader interface with the Win32 module functions; only bind reports failure by
 * exception.
 */
#include "module.h"

#include "dataaccess/errors.h"

#include <windows.h>

namespace ibx::module {

const char* const kClientLibraryName = "gds32.dll";
const char* const kClientLibraryPrefix = "fbclient";

void* open(const std::string& fileName) noexcept
{
    return reinterpret_cast<void*>(::LoadLibraryA(fileName.c_str()));
}

std::string path(void* module)
{
    char file[MAX_PATH] = {};
    // On failure the length is 0 and the result is an empty string.
    const DWORD length = ::GetModuleFileNameA(reinterpret_cast<HMODULE>(module), file, sizeof file);
    return std::string(file, length);
}

void close(void* module) noexcept
{
    ::FreeLibrary(reinterpret_cast<HMODULE>(module));
}

void* bind(void* module, const char* name)
{
    FARPROC p = ::GetProcAddress(reinterpret_cast<HMODULE>(module), name);
    if (!p) {
        // Read at once, since later system calls may overwrite it.
        const DWORD code = ::GetLastError();
        // Zero-filled, so if FormatMessageA finds no text the exception still carries the code.
        char text[512] = {};
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                         sizeof text, nullptr);
        throw EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" + text);
    }
    return reinterpret_cast<void*>(p);
}

} // namespace ibx::module

// What the operating system's loader must provide: the one place where a port
// to another system differs (module_posix.cpp here; module_windows.cpp is
// compiled for Windows by CI, never run).
#pragma once

#include <string>

namespace ibx::module {

// The client library's file name, found through the system's library search.
extern const char* const kClientLibraryName;
// How every version of its file name begins, in an installation's folder.
extern const char* const kClientLibraryPrefix;

// nullptr when the file cannot be loaded.
void* open(const std::string& fileName) noexcept;
// The file that the loader found for a loaded module.
std::string path(void* module);
void close(void* module) noexcept;
// Throws EOSError with the loader's code and text when the entry point is missing.
void* bind(void* module, const char* name);

} // namespace ibx::module

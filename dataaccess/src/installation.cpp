/*
 * Finds the client library within an installation folder and, the other way round, the
 * installation that a library file belongs to. Both directions consider the folder itself and a
 * "lib" folder below it, and give an empty string when nothing fits.
 */
#include "dataaccess/installation.h"

#include "module.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ibx {

namespace fs = std::filesystem;

namespace {

std::string libraryInFolder(const fs::path& dir)
{
    std::error_code ignored;
    if (fs::is_regular_file(dir / module::kClientLibraryName, ignored))
        return (dir / module::kClientLibraryName).string();
    // Without the exact name, any regular file with the prefix will do. Directory order is
    // unspecified, so sorting makes the choice repeatable.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        if (entry.path().filename().string().starts_with(module::kClientLibraryPrefix) &&
            fs::is_regular_file(entry.path(), ignored))
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.front();
}

} // namespace

std::string clientLibraryIn(const std::string& root)
{
    const std::string installed = libraryInFolder(fs::path(root) / "lib");
    return installed.empty() ? libraryInFolder(root) : installed;
}

std::string installationOf(const std::string& libraryFile)
{
    // A bare name would be made absolute against the current directory, which says nothing about
    // where the library lies.
    if (!fs::path(libraryFile).has_parent_path())
        return {};
    std::error_code ignored;
    const fs::path dir = fs::absolute(libraryFile, ignored).parent_path();
    if (fs::exists(dir / "firebird.conf", ignored))
        return dir.string();
    if (dir.filename() == "lib" && fs::exists(dir.parent_path() / "firebird.conf", ignored))
        return dir.parent_path().string();
    return {};
}

} // namespace ibx

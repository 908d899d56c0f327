#include "cli/engine_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace nullcheck::cli {

const char* const kSystemEngineRoot = NULLCHECK_ENGINE_ROOT;

namespace fs = std::filesystem;

namespace {

// The engine builds paths from its root and reads them as its settings: $(...)
// as a macro (a folder named $(root) sends it round for ever), \ as an escape.
// A temporary folder holding either gives way to /tmp.
std::string engineTemp()
{
    const std::string temp = fs::temp_directory_path().string();
    if (temp.find_first_of("$\\") == std::string::npos)
        return temp;
    if (fs::is_directory("/tmp"))
        return "/tmp";
    throw std::runtime_error("the temporary folder " + temp +
                             " holds $ or \\, which the engine's settings read as a macro or an escape");
}

} // namespace

std::unique_ptr<EngineRoot> EngineRoot::superClassic(const std::string& systemRoot)
{
    if (std::getenv("FIREBIRD") || systemRoot.empty() || !fs::exists(fs::path(systemRoot) / "firebird.conf"))
        return nullptr;

    const std::string temp = engineTemp();
    std::string pattern = (fs::path(temp) / "nullcheck-engine-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a directory for the engine's settings in " + temp);
    std::unique_ptr<EngineRoot> root(new EngineRoot(pattern));
    const fs::path dir(root->path_);

    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(systemRoot, failed)) {
        const fs::path name = entry.path().filename();
        // The engine refuses a character set module reached through a link
        // ("CHARACTER SET WIN1252 is not installed"): that folder is copied.
        if (name == "intl")
            fs::copy(entry.path(), dir / name, fs::copy_options::recursive, failed);
        else if (name != "firebird.conf")
            fs::create_symlink(entry.path(), dir / name, failed);
        if (failed)
            break;
    }
    std::ofstream conf(dir / "firebird.conf");
    conf << "# Made by nullcheck-cli for one run and removed after it: the system's settings\n"
            "# in SuperClassic mode, so that parallel attachments scan in parallel.\n"
            "ServerMode = SuperClassic\n"
            "include "
         << (fs::path(systemRoot) / "firebird.conf").string() << "\n";
    conf.close();
    if (failed || !conf)
        throw std::runtime_error("cannot write the engine's settings in " + root->path_ +
                                 (failed ? ": " + failed.message() : std::string()));
    setenv("FIREBIRD", root->path_.c_str(), 1);
    return root;
}

EngineRoot::~EngineRoot()
{
    // The links themselves go, never what they point to.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace nullcheck::cli

/*
 * Turns a Script into a length-prefixed text file and back, keeping the statements of each section
 * in order. The writer emits a header, the dialect and then the sections; the reader checks the
 * header and sorts each record by its section name, throwing on anything that does not fit. build
 * also uses the written bytes as its cache key, so changing the format leads to new masters.
 */
#include "script_file.h"

#include <fstream>
#include <stdexcept>

namespace fixture {

namespace {

// Each statement is "<section> <byte count>\n<bytes>\n", so statements may hold any text.
constexpr const char* kHeader = "nullcheck-fixture-script 1";

// The statement "COMMIT" in section ddl becomes the line "ddl 6", then the six bytes and a
// newline. An empty list writes nothing.
void writeSection(std::ofstream& out, const char* name, const std::vector<std::string>& statements)
{
    for (const auto& s : statements)
        out << name << ' ' << s.size() << '\n' << s << '\n';
}

} // namespace

void writeScript(const std::string& file, const Script& script)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kHeader << '\n' << "dialect " << script.dialect << '\n';
    writeSection(out, "ddl", script.ddl);
    writeSection(out, "limbo", script.limboDml);
    writeSection(out, "notnull", script.setNotNull);
    writeSection(out, "after", script.after);
    // Closing flushes the buffer, so a write that fails only then is still caught by the test
    // below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write the script file " + file);
}

Script readScript(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the script file " + file);
    const auto bad = [&file] { return std::runtime_error("malformed script file " + file); };

    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        throw bad();
    Script script;
    std::string section;
    while (in >> section) {
        if (section == "dialect") {
            if (!(in >> script.dialect) || in.get() != '\n')
                throw bad();
            continue;
        }
        std::size_t size = 0;
        // Exactly one newline is consumed, since the statement begins right after it and may
        // itself start with blanks.
        if (!(in >> size) || in.get() != '\n')
            throw bad();
        std::string text(size, '\0');
        // The closing newline must stand where the count says, which exposes a wrong count.
        if (!in.read(text.data(), static_cast<std::streamsize>(size)) || in.get() != '\n')
            throw bad();
        if (section == "ddl")
            script.ddl.push_back(std::move(text));
        else if (section == "limbo")
            script.limboDml.push_back(std::move(text));
        else if (section == "notnull")
            script.setNotNull.push_back(std::move(text));
        else if (section == "after")
            script.after.push_back(std::move(text));
        else
            throw bad();
    }
    // The loop also stops on a read error; only a true end of file is accepted.
    if (!in.eof())
        throw bad();
    return script;
}

} // namespace fixture

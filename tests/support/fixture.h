// Test databases built through the embedded engine, including NULLs in
// columns that the catalogue declares NOT NULL.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fixture {

// Each statement is one SQL text as the engine takes it: no SET TERM, no trailing
// semicolon; CREATE PROCEDURE and EXECUTE BLOCK bodies are whole statements.
struct Script {
    // Run and committed one by one (tables, domains, views, procedures, clean rows, grants).
    std::vector<std::string> ddl;
    // Run in one transaction that is prepared (two-phase commit) and left in limbo:
    // rows with NULLs inserted into still nullable columns.
    std::vector<std::string> limboDml;
    // E.g. "ALTER TABLE T ALTER C SET NOT NULL": run while limbo rows are ignored,
    // then the limbo transaction is committed.
    std::vector<std::string> setNotNull;
    // Run and committed one by one at the end.
    std::vector<std::string> after;
    // SQL dialect of the new database.
    int dialect = 3;
};

// Creates a fresh database file at `path` (an existing file is replaced). The owner
// is SYSDBA. The builder runs with this process's environment: FIREBIRD naming a
// Firebird 4.0 or 5.0 installation builds the file with that version's engine. Throws std::runtime_error with the builder's output on failure.
// Built once per script (see buildOnce).
void build(const std::string& path, const Script& script);

// Gives `path` its own copy of the database that `make` builds at the path it is
// handed. `make` runs once per `key` and builder program: the result is kept in
// the build tree's fixture cache, so a big database is built once however many
// test processes ask for it, and each test still gets a file of its own. A
// failure is not kept: the next call tries again.
void buildOnce(const std::string& path, const std::string& key,
               const std::function<void(const std::string&)>& make);

// A fresh path for a test database in a per-process temporary folder.
std::string tempPath(const std::string& stem);

// The demo database: a few tables, some with NULLs in NOT NULL columns, some clean.
Script demo();

// The test user on the local server, from NULLCHECK_TEST_USER / NULLCHECK_TEST_PASSWORD.
// Throws when they are missing, so a server test fails instead of skipping.
struct ServerLogin {
    std::string user, password;
};
ServerLogin serverLogin();

// gbak on the system's engine, embedded, as SYSDBA, with `args`: its exit code
// (-1 when a signal ended it) and its output and errors together.
struct GbakRun {
    int code = -1;
    std::string output;
};
GbakRun gbak(const std::vector<std::string>& args);

// "localhost:" + path, for a database that the server opens.
std::string serverName(const std::string& path);

} // namespace fixture

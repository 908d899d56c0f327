// Builds a test database through the embedded engine from a script file.
//
//   nullcheck-fixture build DB SCRIPT   the database that SCRIPT describes
//   nullcheck-fixture demo DB           the demo database
//
// NULLs in NOT NULL columns: a child process inserts them in a transaction that it
// prepares and leaves in limbo by ending without a commit; the NOT NULL change then
// runs with limbo rows ignored, and the limbo transaction is committed afterwards.
// The child is this program started again ("limbo DB SCRIPT"), never a fork: a
// process with the engine loaded must not fork.

#include "fixture.h"
#include "direct.h"
#include "script_file.h"

#include "dataaccess/errors.h"
#include "process/child.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using fixture::direct::Attachment;
using fixture::direct::Transaction;

// Names the statement that failed in the builder's output.
[[noreturn]] void fail(const std::string& stage, const std::string& sql, const std::exception& e)
{
    throw std::runtime_error(stage + " failed: " + sql + "\n" + e.what());
}

void runEach(Attachment& db, const std::vector<std::string>& statements, int dialect, bool ignoreLimbo,
             const char* stage)
{
    for (const auto& sql : statements) {
        try {
            Transaction tr(db, ignoreLimbo);
            tr.execute(sql, dialect);
            tr.commit();
        } catch (const std::exception& e) {
            fail(stage, sql, e);
        }
    }
}

// The child: inserts the limbo rows, prepares, and ends without committing.
[[noreturn]] void leaveInLimbo(const std::string& path, const fixture::Script& script)
{
    auto db = Attachment::attach(ibx::ClientLibrary::acquire(), path);
    Transaction tr(db);
    for (const auto& sql : script.limboDml) {
        try {
            tr.execute(sql, script.dialect);
        } catch (const std::exception& e) {
            fail("limbo insert", sql, e);
        }
    }
    tr.prepare();
    std::fflush(nullptr);
    // No destructor may run: a rollback or detach would end the prepared transaction.
    ::_exit(0);
}

void runLimboChild(const std::string& path, const std::string& scriptFile)
{
    if (nullcheck::process::run({{"/proc/self/exe", "limbo", path, scriptFile}}).ending.code != 0)
        throw std::runtime_error("the limbo step failed");
}

void buildDatabase(const std::string& path, const std::string& scriptFile)
{
    const fixture::Script script = fixture::readScript(scriptFile);
    auto lib = ibx::ClientLibrary::acquire();

    std::filesystem::remove(path);
    auto db = Attachment::create(lib, path, script.dialect);
    runEach(db, script.ddl, script.dialect, false, "ddl");

    if (!script.limboDml.empty()) {
        // The child needs the file to itself.
        db.detach();
        runLimboChild(path, scriptFile);
        db = Attachment::attach(lib, path);
    }

    runEach(db, script.setNotNull, script.dialect, true, "set not null");

    const auto limbo = db.limboTransactions();
    if (!script.limboDml.empty() && limbo.empty())
        throw std::runtime_error("no transaction was left in limbo");
    for (const auto id : limbo) {
        try {
            Transaction tr(db, id);
            tr.commit();
        } catch (const std::exception& e) {
            fail("commit of limbo transaction", std::to_string(id), e);
        }
    }

    runEach(db, script.after, script.dialect, false, "after");
    db.detach();
}

int usage()
{
    std::cerr << "usage: nullcheck-fixture build DB SCRIPT\n"
                 "       nullcheck-fixture demo DB\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "build") {
            buildDatabase(args[1], args[2]);
        } else if (args.size() == 3 && args[0] == "limbo") {
            leaveInLimbo(args[1], fixture::readScript(args[2]));
        } else if (args.size() == 2 && args[0] == "demo") {
            const std::string scriptFile = args[1] + ".script";
            fixture::writeScript(scriptFile, fixture::demo());
            try {
                buildDatabase(args[1], scriptFile);
            } catch (...) {
                std::filesystem::remove(scriptFile);
                throw;
            }
            std::filesystem::remove(scriptFile);
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "nullcheck-fixture: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// The target side of the upgrade tests, run as a child process under the
// target version's client library (FIREBIRD names its root): two major
// versions of the client cannot share one process. Prints JSON.
//   upgrade_target restore BACKUP DB TABLE...  the plain restore and the one-at-a-time one (gbak -c -o)
//   upgrade_target replay SCRIPT DB            isql -x's script, statement by statement
//   upgrade_target integer DB QUERY            the value of a one-row, one-column integer query
#include "direct.h"

#include "dataaccess/client_library.h"
#include "dataaccess/errors.h"
#include "dataaccess/installation.h"
#include "dataaccess/service.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fixture::direct::Attachment;
using fixture::direct::Transaction;
using nlohmann::json;

Attachment attach(const std::string& db)
{
    return Attachment::attach(ibx::ClientLibrary::acquire(), db);
}

// Rows per table of a restored file, -1 for one that cannot be read; the
// shutdown mode and the inactive indexes, or why the file cannot be opened.
json rows(const std::string& db, const std::vector<std::string>& tables)
{
    json out = json::object();
    try {
        auto a = attach(db);
        Transaction tr(a);
        out["$shutdown"] = tr.queryInteger("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE", 3).value_or(0);
        out["$inactive"] = tr.queryInteger("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_INACTIVE <> 0"
                                           " AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0", 3).value_or(0);
        for (const auto& t : tables) {
            try {
                out[t] = tr.queryInteger("SELECT COUNT(*) FROM \"" + t + "\"", 3).value_or(-1);
            } catch (const ibx::EIBError&) {
                out[t] = -1;
            }
        }
    } catch (const ibx::EIBError& e) {
        out["$error"] = e.what();
    }
    return out;
}

json restoreInto(const std::string& backup, const std::string& db, const ibx::RestoreOptions& options,
                 const std::vector<std::string>& tables)
{
    json out;
    try {
        ibx::TIBService("", "SYSDBA", "").restore(backup, db, options);
        out["restored"] = true;
    } catch (const ibx::EIBError& e) {
        out["restored"] = false;
        out["reason"] = e.what();
    }
    out["rows"] = rows(db, tables);
    return out;
}

json restore(const std::string& backup, const std::string& db, const std::vector<std::string>& tables)
{
    ibx::RestoreOptions oneAtATime;
    oneAtATime.oneAtATime = true;
    return {{"plain", restoreInto(backup, db, {}, tables)},
            {"one_at_a_time", restoreInto(backup, db + ".o", oneAtATime, tables)}};
}

// The statements of an isql script: SET TERM changes the terminator; the
// session's own statements (SET, CONNECT, CREATE DATABASE, COMMIT) are left out.
std::vector<std::string> statements(const std::string& script)
{
    std::vector<std::string> out;
    std::string term = ";", current;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) {
        if (current.find_first_not_of(" \n\r\t") == std::string::npos && line.rfind("SET TERM ", 0) == 0) {
            term = line.substr(9, line.find(' ', 9) - 9);
            continue;
        }
        current += line + "\n";
        const auto end = current.find_last_not_of(" \n\r\t");
        if (end == std::string::npos || current.compare(end + 1 - term.size(), term.size(), term) != 0)
            continue;
        std::string statement = current.substr(0, end + 1 - term.size());
        current.clear();
        // isql's comments before a statement go with it.
        for (auto start = statement.find_first_not_of(" \n\r\t");; start = statement.find_first_not_of(" \n\r\t")) {
            statement = start == std::string::npos ? "" : statement.substr(start);
            if (statement.rfind("/*", 0) != 0)
                break;
            const auto close = statement.find("*/");
            statement = close == std::string::npos ? "" : statement.substr(close + 2);
        }
        for (const char* session : {"SET ", "CONNECT ", "CREATE DATABASE", "COMMIT"}) {
            if (statement.rfind(session, 0) == 0)
                statement.clear();
        }
        if (!statement.empty())
            out.push_back(statement);
    }
    return out;
}

json replay(const std::string& scriptFile, const std::string& db, int dialect)
{
    std::ifstream in(scriptFile);
    std::stringstream text;
    text << in.rdbuf();
    auto a = Attachment::create(ibx::ClientLibrary::acquire(), db, dialect);
    json failed = json::array();
    for (const auto& statement : statements(text.str())) {
        try {
            Transaction tr(a);
            tr.execute(statement, dialect);
            tr.commit();
        } catch (const ibx::EIBError& e) {
            failed.push_back({{"statement", statement}, {"error", e.what()}});
        }
    }
    return {{"statements", statements(text.str()).size()}, {"failed", failed}};
}

} // namespace

int main(int argc, char** argv)
{
    const char* root = std::getenv("FIREBIRD");
    if (!root || argc < 4) {
        std::cerr << "usage: FIREBIRD=ROOT upgrade_target restore BACKUP DB TABLE... | replay SCRIPT DB DIALECT\n";
        return 2;
    }
    ibx::ClientLibrary::choose(ibx::clientLibraryIn(root));
    const std::string what = argv[1];
    try {
        if (what == "integer") {
            auto a = attach(argv[2]);
            Transaction tr(a);
            std::cout << json(tr.queryInteger(argv[3], 3).value_or(-1)).dump() << "\n";
        } else if (what == "restore")
            std::cout << restore(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc)).dump() << "\n";
        else
            std::cout << replay(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 3).dump() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

// A connection and transaction wired as every reader of a checked database is,
// over a database built for the test, with a prompt that answers from a script.
#pragma once

#include "error_text.h"
#include "dataaccess/ibx.h"
#include "dataaccess/reading.h"
#include "scripted_prompt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace datest {

using fixture::ScriptedPrompt;

struct Connection {
    // Not connected yet: the name is set, the prompt answers SYSDBA.
    explicit Connection(const std::string& databaseName, int sqlDialect = 1)
    {
        // Latest committed versions, never wait on another transaction's locks.
        nullcheck::wireConnection(DB, TR, {"read_committed", "rec_version", "nowait"});
        DB.setSQLDialect(sqlDialect);
        prompt.answer = ibx::LoginPrompt::Answer{"SYSDBA", ""};
        DB.setPrompt(&prompt);
        DB.setDatabaseName(databaseName);
    }
    void open()
    {
        DB.Open();
        TR.StartTransaction();
    }

    ScriptedPrompt prompt;
    ibx::TIBDatabase DB;
    ibx::TIBTransaction TR;
};

// The first column of the statement's first row as a 64-bit integer.
inline std::int64_t countRows(Connection& c, const std::string& sql)
{
    ibx::TIBSQL q;
    q.setDatabase(&c.DB);
    q.setTransaction(&c.TR);
    q.setSQL({sql});
    q.ExecQuery();
    return q.Fields(0).asInt64();
}

using fixture::errorOf;

} // namespace datest

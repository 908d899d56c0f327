// Counting NULLs: one attachment per worker thread, one scan per table.
#pragma once

#include "model.h"
#include "sql.h"

#include <ibx.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nullcheck::cli {

struct Credentials {
    std::string user;
    std::string password;
};

// Answers every login with the same credentials.
class FixedLogin : public ibx::LoginPrompt {
public:
    explicit FixedLogin(const Credentials& credentials) : credentials_(credentials) {}
    std::optional<Answer> ask(const std::string&, const std::string&, const std::string&, bool) override
    {
        return Answer{credentials_.user, credentials_.password};
    }

private:
    const Credentials& credentials_;
};

// A read-only attachment with its transaction and work statement.
class Attachment {
public:
    explicit Attachment(const Credentials& credentials);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    void open(const std::string& database);
    // Ends the transaction and detaches; failures are ignored.
    void close() noexcept;
    // Makes the statement running on this attachment fail at once; callable
    // from any thread, does nothing while not attached.
    void cancel() noexcept;

    ibx::TIBDatabase DB;
    ibx::TIBTransaction TR;
    ibx::TIBSQL Q;

private:
    FixedLogin login_;
    std::mutex cancelMutex_;
    bool cancellable_ = false;
};

// Each column's NULL count, the row count where a scan read the table and, when
// rowsLimit > 0, the keys of up to rowsLimit offending rows per column. Throws
// database errors.
TableResult checkTable(Attachment& attachment, const Sql& sql, const Table& table, ScanMode mode,
                       long long rowsLimit);

// Told when a table's check starts, from the worker threads.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void started(const Table& table) = 0;
};

struct RunSettings {
    std::string database;
    int jobs = 1;
    long long rowsLimit = 0;
    ScanMode scan = ScanMode::Auto;
};

// Checks `tables` in `order` on `jobs` attachments, the first of which is
// `first` (already open). Sets interrupted to stop: no table is started after,
// and running statements are cancelled. Failed attachments of later workers
// go to `warnings`.
std::vector<TableResult> checkTables(const RunSettings& settings, const Credentials& credentials,
                                     Attachment& first, const std::vector<Table>& tables,
                                     const std::vector<std::size_t>& order, Progress& progress,
                                     const std::function<bool()>& interruptRequested, bool& interrupted,
                                     std::vector<std::string>& warnings);

} // namespace nullcheck::cli

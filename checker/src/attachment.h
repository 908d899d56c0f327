// A read-only attachment with its transaction and work statement, and what a
// worker thread needs to run statements on it.
#pragma once

#include "checker/model.h"

#include "dataaccess/ibx.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace nullcheck::checker {

using Clock = std::chrono::steady_clock;

// Answers every login with the same credentials.
class FixedLogin : public ibx::LoginPrompt {
public:
    explicit FixedLogin(Credentials credentials) : credentials_(std::move(credentials)) {}
    std::optional<Answer> ask(const std::string&, const std::string&, const std::string&, bool) override
    {
        return Answer{credentials_.user, credentials_.password};
    }

private:
    Credentials credentials_;
};

class Attachment {
public:
    // A zero timeout leaves the connect to the client library's own limit.
    Attachment(const Credentials& credentials, std::chrono::seconds connectTimeout = {});
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // Attaches and starts the transaction; a failure at either step leaves it closed.
    void open(const std::string& database);
    // Ends the transaction and detaches; failures are ignored.
    void close() noexcept;
    // Makes the statement running on this attachment fail at once; callable
    // from any thread, does nothing while not open.
    void cancel(ibx::TIBDatabase::Cancel kind) noexcept;

    // Marks the time from which this attachment waits on the server, for the
    // statement timeout; the wait ends with the object. One per statement: the
    // timeout bounds each statement, not the table.
    class Busy {
    public:
        explicit Busy(Attachment& attachment);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Attachment& attachment_;
    };
    // How long the current wait has lasted; zero while none.
    Clock::duration busyFor(Clock::time_point now) const;
    // Cuts the connection under an overdue statement: the attachment is done.
    void timeOut() noexcept;
    bool timedOut() const { return timedOut_; }

    ibx::TIBDatabase& database() { return database_; }
    ibx::TIBTransaction& transaction() { return transaction_; }
    // The statement that the checks run, one after another.
    ibx::TIBSQL& statement() { return statement_; }

private:
    // Attaches with database triggers off where the user may ask for that.
    void connect();

    ibx::TIBDatabase database_;
    ibx::TIBTransaction transaction_;
    ibx::TIBSQL statement_;
    FixedLogin login_;
    std::chrono::seconds connectTimeout_;
    std::mutex cancelMutex_;
    bool cancellable_ = false;
    std::atomic<Clock::rep> busySince_{0}; // 0: not waiting
    std::atomic<bool> timedOut_{false};
};

// Gives `statement` the text, in dialect 3 on a dialect-1 database where it
// holds a double-quoted name (Sql), else in the connection's dialect.
void setText(ibx::TIBSQL& statement, const std::string& text);

// Closes `statement` and runs `text` on it.
void execute(ibx::TIBSQL& statement, const std::string& text);

// Runs `text` on `statement` and calls onRow once per row, the statement on it.
void eachRow(ibx::TIBSQL& statement, const std::string& text, const std::function<void()>& onRow);

// One part of a key as the reports show it: CHAR padding dropped, RDB$DB_KEY in hex.
KeyValue keyValue(const ibx::FieldValue& field, bool dbKey);

} // namespace nullcheck::checker

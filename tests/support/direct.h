// Direct client-library calls for the database builder and the fixture's own
// tests, independent of the data-access layer under test.
#pragma once

#include "client_library.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fixture::direct {

using Library = std::shared_ptr<const ibx::ClientLibrary>;

class Attachment {
public:
    // CREATE DATABASE with owner SYSDBA, page size 8192.
    static Attachment create(Library lib, const std::string& path, int dialect);
    // As SYSDBA (the embedded engine checks no password) or as the given user.
    static Attachment attach(Library lib, const std::string& name, const std::string& user = "SYSDBA",
                             const std::string& password = {});

    Attachment(Attachment&& other) noexcept;
    Attachment& operator=(Attachment&& other) noexcept;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment();

    void detach();
    // Ids of the transactions in limbo.
    std::vector<std::int64_t> limboTransactions();

    const Library& lib() const { return lib_; }
    isc_db_handle* handle() { return &handle_; }

private:
    explicit Attachment(Library lib);
    void release() noexcept;

    Library lib_;
    isc_db_handle handle_ = 0;
};

// Bound to its attachment, which must outlive it and stay in place.
class Transaction {
public:
    // Read-write, concurrency, wait; ignoreLimbo adds isc_tpb_ignore_limbo.
    explicit Transaction(Attachment& db, bool ignoreLimbo = false);
    // Takes over the transaction in limbo with this id.
    Transaction(Attachment& db, std::int64_t limboId);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Rolls back what is still active; failures are ignored.
    ~Transaction();

    void execute(const std::string& sql, int dialect);
    // The single value of a one-row, one-column integer query; nullopt for NULL.
    std::optional<std::int64_t> queryInteger(const std::string& sql, int dialect);
    void prepare();
    void commit();

private:
    Library lib_;
    isc_db_handle* db_;
    isc_tr_handle handle_ = 0;
};

} // namespace fixture::direct

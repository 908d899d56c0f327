/*
 * Runs one client-library transaction on a single database and tells registered clients when it
 * ends or goes away. Clients get transactionEnding before the library is asked to commit, and
 * transactionDestroyed only from the destructor. Parameter lines are kept as given and become a
 * parameter block at the next start.
 */
#include "dataaccess/ibx.h"

#include "client_library.h"
#include "status.h"

#include <algorithm>

namespace ibx {

namespace {

// One database of isc_start_multiple's vector, laid out as the client library reads it.
struct TransactionElement {
    isc_db_handle* database;
    int tpbLength;
    const char* tpb;
};

} // namespace

TIBTransaction::TIBTransaction() : lib_(ClientLibrary::acquire()), handle_(std::make_unique<HandleCell>()) {}

bool TIBTransaction::Active() const
{
    return !handle_->empty();
}

TIBTransaction::~TIBTransaction()
{
    ForcedCommit();
    // Walks a copy, since a client that calls detach() from its callback would erase from clients_
    // in mid-loop.
    for (Bound* client : std::vector(clients_))
        client->transactionDestroyed();
    if (database_)
        database_->detach(this);
}

void TIBTransaction::setDefaultDatabase(TIBDatabase* db)
{
    if (db == database_)
        return;
    if (Active())
        throw EIBClientError(msg::TransactionActive);
    if (database_)
        database_->detach(this);
    database_ = db;
    if (database_)
        database_->attach(this);
}

void TIBTransaction::setParams(std::vector<std::string> lines)
{
    params_ = std::move(lines);
    tpbChanged_ = true;
}

void TIBTransaction::StartTransaction()
{
    if (Active())
        throw EIBClientError(msg::TransactionActive);
    if (!database_)
        throw EIBClientError(msg::NoDatabasesInTransaction);
    if (!database_->Connected())
        throw EIBClientError(msg::DatabaseClosed);
    // The flag is cleared only after buildTPB returns: if that throws, the next start builds the
    // block again.
    if (tpbChanged_) {
        tpb_ = buildTPB(params_);
        tpbChanged_ = false;
    }
    TransactionElement element{database_->handle().get(), static_cast<int>(tpb_.size()),
                               tpb_.empty() ? nullptr : tpb_.data()};
    ISC_STATUS_ARRAY status;
    lib_->isc_start_multiple(status, handle_->get(), 1, &element);
    if (failed(status)) {
        handle_->abandon();
        raiseStatus(*lib_, status);
    }
}

void TIBTransaction::ForcedCommit() noexcept
{
    if (!Active())
        return;
    notifyEnding();
    ISC_STATUS_ARRAY status;
    lib_->isc_commit_transaction(status, handle_->get());
    // The rollback overwrites status, so the next test sees its outcome where one ran, else the
    // commit's. The handle is abandoned only when both calls failed.
    if (failed(status))
        lib_->isc_rollback_transaction(status, handle_->get());
    if (failed(status))
        handle_->abandon();
    else
        handle_->released();
}

void TIBTransaction::Commit()
{
    if (!Active())
        throw EIBClientError(msg::NotInTransaction);
    notifyEnding();
    ISC_STATUS_ARRAY status;
    lib_->isc_commit_transaction(status, handle_->get());
    // A failed commit leaves by exception before released(), by which time the clients have
    // already been told of the ending.
    check(*lib_, status);
    handle_->released();
}

void TIBTransaction::notifyEnding() noexcept
{
    for (Bound* client : std::vector(clients_)) {
        try {
            client->transactionEnding();
        } catch (...) {
            // Letting go of cursors must not keep the transaction from ending.
        }
    }
}

void TIBTransaction::attach(Bound* client)
{
    // Null and repeated clients are ignored, so a client is notified once however often it
    // attaches.
    if (client && std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void TIBTransaction::detach(Bound* client)
{
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

} // namespace ibx

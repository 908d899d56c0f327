/*
 * Keeps a client's links to its database and transaction two-sided: rebinding leaves the old list
 * before joining the new one, and destruction leaves both.
 */
#include "dataaccess/ibx.h"

namespace ibx {

Bound::~Bound()
{
    if (transaction_)
        transaction_->detach(this);
    if (database_)
        database_->detach(this);
}

void Bound::bindDatabase(TIBDatabase* db)
{
    if (database_)
        database_->detach(this);
    database_ = db;
    if (database_)
        database_->attach(this);
}

void Bound::bindTransaction(TIBTransaction* tr)
{
    if (transaction_)
        transaction_->detach(this);
    transaction_ = tr;
    if (transaction_)
        transaction_->attach(this);
}

} // namespace ibx

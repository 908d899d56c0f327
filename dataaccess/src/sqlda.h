// An owned XSQLDA with the data and indicator buffers its entries point to.
#pragma once

#include "dataaccess/ibx.h"

#include <ibase.h>

#include <ibase.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ibx {

class Sqlda {
public:
    // Room for `capacity` columns (at least one), none described yet.
    explicit Sqlda(short capacity);
    Sqlda(Sqlda&&) noexcept = default;
    Sqlda& operator=(Sqlda&&) noexcept = default;
    Sqlda(const Sqlda&) = delete;
    Sqlda& operator=(const Sqlda&) = delete;

    XSQLDA* get() const { return da_.get(); }
    short capacity() const { return da_->sqln; }
    // Columns the server described; may exceed capacity() (describe again with more room).
    short described() const { return da_->sqld; }

    // Makes every described column nullable and gives it a data buffer sized from
    // its description and an indicator. Without the nullable bit the server sends
    // no indicator for a NOT NULL column, and a NULL stored there would read as a value.
    void bindBuffers();
    std::vector<Column> columns() const;
    // Copies the values of the row the last fetch delivered.
    void readRow(Row& row) const;

private:
    struct Free {
        void operator()(XSQLDA* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<XSQLDA, Free> da_;
    std::unique_ptr<std::byte[]> data_;
    std::unique_ptr<ISC_SHORT[]> indicators_;
};

} // namespace ibx

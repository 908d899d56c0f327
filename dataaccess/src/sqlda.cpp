/*
 * Manages the descriptor area through which the client library describes columns and delivers
 * rows. The order of use is fixed: a describe call fills the entries, bindBuffers gives them
 * memory sized from that description, a fetch or execute writes into it, and readRow copies the
 * values out. All values share one block, laid out by dataSize and aligned. Loops stop at the
 * smaller of described and available columns, since the server may report more than there is room
 * for.
 */
#include "sqlda.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace ibx {

namespace {

// Every value starts on a boundary that suits its widest type (int64, double, quads).
constexpr std::size_t kAlignment = 8;

std::size_t dataSize(const XSQLVAR& var)
{
    // A negative length counts as zero. The lowest bit of sqltype is the nullable flag and is
    // masked off before the type is compared.
    const auto length = static_cast<std::size_t>(std::max<ISC_SHORT>(var.sqllen, 0));
    // A varying value is preceded by its 16-bit length.
    return (var.sqltype & ~1) == SQL_VARYING ? length + sizeof(std::int16_t) : length;
}

std::size_t aligned(std::size_t offset)
{
    // Rounds up to the next multiple of 8: 12 becomes 16, and 16 stays 16.
    return (offset + kAlignment - 1) / kAlignment * kAlignment;
}

} // namespace

Sqlda::Sqlda(short capacity)
{
    const short n = std::max<short>(capacity, 1);
    // XSQLDA is a C structure with a trailing array: sized as the C API prescribes.
    auto* raw = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!raw)
        throw std::bad_alloc();
    da_.reset(raw);
    da_->version = SQLDA_VERSION1;
    da_->sqln = n;
}

void Sqlda::bindBuffers()
{
    const short n = std::min(da_->sqld, da_->sqln);
    // This pass must add up sizes just as the one below places them. A varying column of 10
    // followed by a 64-bit integer takes 12 bytes, is padded to 16, and totals 24.
    std::size_t total = 0;
    for (short i = 0; i < n; ++i)
        total = aligned(total) + dataSize(da_->sqlvar[i]);
    data_ = std::make_unique<std::byte[]>(std::max<std::size_t>(total, 1));
    indicators_ = std::make_unique<ISC_SHORT[]>(static_cast<std::size_t>(n));
    std::size_t offset = 0;
    for (short i = 0; i < n; ++i) {
        XSQLVAR& var = da_->sqlvar[i];
        offset = aligned(offset);
        // Sets the nullable flag; the type itself is unchanged.
        var.sqltype |= 1;
        var.sqldata = reinterpret_cast<ISC_SCHAR*>(data_.get() + std::min(offset, total));
        var.sqlind = &indicators_[i];
        offset += dataSize(var);
    }
}

std::vector<Column> Sqlda::columns() const
{
    const short n = std::min(da_->sqld, da_->sqln);
    std::vector<Column> columns(static_cast<std::size_t>(n));
    for (short i = 0; i < n; ++i) {
        const XSQLVAR& var = da_->sqlvar[i];
        Column& column = columns[i];
        const auto clamp = [](ISC_SHORT length) {
            return static_cast<std::size_t>(std::clamp<ISC_SHORT>(length, 0, 32));
        };
        // The alias is preferred to the column's own name. Both are fixed arrays of 32 characters
        // with a separate length, so the length is clamped before it is used.
        column.name = var.aliasname_length > 0 ? std::string(var.aliasname, clamp(var.aliasname_length))
                                               : std::string(var.sqlname, clamp(var.sqlname_length));
        column.type = static_cast<short>(var.sqltype & ~1);
        column.subType = var.sqlsubtype;
        column.scale = var.sqlscale;
        column.length = var.sqllen;
    }
    return columns;
}

void Sqlda::readRow(Row& row) const
{
    const short n = std::min(da_->sqld, da_->sqln);
    row.resize(static_cast<std::size_t>(n));
    for (short i = 0; i < n; ++i) {
        const XSQLVAR& var = da_->sqlvar[i];
        std::optional<std::string>& value = row[i];
        // A negative indicator means NULL, which becomes an empty optional, distinct from an empty
        // string. The indicator pointer is set by bindBuffers, which must have run.
        if (*var.sqlind < 0) {
            value.reset();
            continue;
        }
        const char* data = var.sqldata;
        std::size_t length = static_cast<std::size_t>(std::max<ISC_SHORT>(var.sqllen, 0));
        if ((var.sqltype & ~1) == SQL_VARYING) {
            std::int16_t actual = 0;
            std::memcpy(&actual, data, sizeof actual);
            // The length stored with the value is held between 0 and the declared length, so the
            // copy stays inside the column's buffer.
            length = std::min(length, static_cast<std::size_t>(std::max<std::int16_t>(actual, 0)));
            data += sizeof actual;
        }
        // Assigning to an existing string lets its storage be reused from row to row. Types other
        // than varying are copied as sqllen raw bytes, so numbers arrive in binary form.
        if (value)
            value->assign(data, length);
        else
            value.emplace(data, length);
    }
}

} // namespace ibx

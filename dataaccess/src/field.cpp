#include "dataaccess/ibx.h"

#include "dataaccess/text.h"

#include "decfloat.h"

#include <ibase.h>

#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ibx {

namespace {

const std::string kEmpty;

// Types of Firebird 4.0 and later, which the installed 3.0 header does not know.
// Values with a time zone come in their extended form (the connection binds
// them so): UTC, the zone's id and its offset in minutes at that moment.
constexpr short kInt128 = 32752;
constexpr short kDecFloat16 = 32760;
constexpr short kDecFloat34 = 32762;
constexpr short kTimeZoneEx = 32750;
constexpr short kTimestampZoneEx = 32748;
constexpr ISC_TIME kTimeUnitsPerDay = 24 * 3600 * 10000;

struct TimeZoneEx {
    ISC_TIME utc;
    ISC_USHORT zone;
    ISC_SHORT offset;
};

struct TimestampZoneEx {
    ISC_TIMESTAMP utc;
    ISC_USHORT zone;
    ISC_SHORT offset;
};

template <typename T>
T load(const std::string& bytes)
{
    T value{};
    std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
    return value;
}

bool isInteger(short type)
{
    return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
}

bool isFloating(short type)
{
    return type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT;
}

// The unscaled integer of a SHORT, LONG or INT64 value.
std::int64_t integerOf(const Column& column, const std::string& bytes)
{
    switch (column.type) {
    case SQL_SHORT:
        return load<std::int16_t>(bytes);
    case SQL_LONG:
        return load<std::int32_t>(bytes);
    default:
        return load<std::int64_t>(bytes);
    }
}

double floatingOf(const Column& column, const std::string& bytes)
{
    return column.type == SQL_FLOAT ? load<float>(bytes) : load<double>(bytes);
}

// Digits with the scale applied: -2 puts two digits after the point.
std::string scaledDigits(std::string digits, bool negative, short scale)
{
    if (scale > 0) {
        digits.append(static_cast<std::size_t>(scale), '0');
    } else if (scale < 0) {
        const auto decimals = static_cast<std::size_t>(-scale);
        if (digits.size() <= decimals)
            digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string scaledDecimal(std::int64_t value, short scale)
{
    const bool negative = value < 0;
    const auto bits = static_cast<std::uint64_t>(value);
    return scaledDigits(std::to_string(negative ? 0 - bits : bits), negative, scale);
}

// INT128, and NUMERIC or DECIMAL of more than 18 digits: a little-endian two's complement.
std::string scaledInt128(const std::string& bytes, short scale)
{
    const auto value = load<__int128>(bytes);
    const bool negative = value < 0;
    auto magnitude = negative ? 0 - static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return scaledDigits(std::move(digits), negative, scale);
}

std::string shortest(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string shortest(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// ISC_DATE counts days from 17 November 1858.
std::string isoDate(ISC_DATE days)
{
    using namespace std::chrono;
    constexpr int kDaysBefore1970 = 40587;
    const year_month_day date{sys_days{std::chrono::days{days - kDaysBefore1970}}};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

// ISC_TIME counts ten-thousandths of a second from midnight; a fraction is shown only when there is one.
std::string isoTime(ISC_TIME time)
{
    const unsigned fraction = time % 10000;
    const unsigned seconds = time / 10000;
    char buffer[32];
    if (fraction == 0)
        std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60, fraction);
    return buffer;
}

// The integer part of an INT128 (4.0 and later make SUM of a BIGINT one), when it fits.
std::int64_t int128Integer(const std::string& bytes, short scale)
{
    constexpr __int128 kLimit = std::numeric_limits<std::int64_t>::max();
    auto value = load<__int128>(bytes);
    for (short s = scale; s < 0; ++s)
        value /= 10;
    // Past the limit the value cannot come back: stop before 128 bits overflow.
    for (short s = scale; s > 0 && value >= -kLimit && value <= kLimit; --s)
        value *= 10;
    if (value < -kLimit - 1 || value > kLimit)
        throw EIBClientError(msg::InvalidConversion);
    return static_cast<std::int64_t>(value);
}

// "+01:00": the offset that the engine computed for the value's zone.
std::string offsetText(int minutes)
{
    char buffer[16];
    const int magnitude = minutes < 0 ? -minutes : minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return buffer;
}

// Local date and time, as the value was written, with its offset: the same moment in SQL.
std::string zonedTimestamp(const TimestampZoneEx& value)
{
    const std::int64_t units = static_cast<std::int64_t>(value.utc.timestamp_date) * kTimeUnitsPerDay +
                               value.utc.timestamp_time + std::int64_t{value.offset} * 60 * 10000;
    // Floored: days before 1858 are negative.
    const std::int64_t days = units / kTimeUnitsPerDay - (units % kTimeUnitsPerDay < 0 ? 1 : 0);
    const auto time = static_cast<ISC_TIME>(units - days * kTimeUnitsPerDay);
    return isoDate(static_cast<ISC_DATE>(days)) + " " + isoTime(time) + " " + offsetText(value.offset);
}

std::string zonedTime(const TimeZoneEx& value)
{
    const std::int64_t units = (std::int64_t{value.utc} + std::int64_t{value.offset} * 60 * 10000) % kTimeUnitsPerDay;
    return isoTime(static_cast<ISC_TIME>(units < 0 ? units + kTimeUnitsPerDay : units)) + " " +
           offsetText(value.offset);
}

std::int64_t truncated(double value)
{
    if (!(std::fabs(value) < 9.2e18))
        throw EIBClientError(msg::InvalidConversion);
    return static_cast<std::int64_t>(value);
}

} // namespace

const std::string& FieldValue::raw() const
{
    return data_->has_value() ? **data_ : kEmpty;
}

std::string FieldValue::asString() const
{
    if (isNull())
        return {};
    const std::string& bytes = **data_;
    switch (column_->type) {
    case SQL_TEXT:
    case SQL_VARYING:
        return bytes;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return scaledDecimal(integerOf(*column_, bytes), column_->scale);
    case SQL_FLOAT:
        return shortest(load<float>(bytes));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return shortest(load<double>(bytes));
    case SQL_TYPE_DATE:
        return isoDate(load<ISC_DATE>(bytes));
    case SQL_TYPE_TIME:
        return isoTime(load<ISC_TIME>(bytes));
    case SQL_TIMESTAMP: {
        const auto stamp = load<ISC_TIMESTAMP>(bytes);
        return isoDate(stamp.timestamp_date) + " " + isoTime(stamp.timestamp_time);
    }
    case SQL_BOOLEAN:
        return load<FB_BOOLEAN>(bytes) ? "true" : "false";
    case kInt128:
        return scaledInt128(bytes, column_->scale);
    case kDecFloat16:
    case kDecFloat34:
        return decimalFloatText(bytes);
    case kTimeZoneEx:
        return zonedTime(load<TimeZoneEx>(bytes));
    case kTimestampZoneEx:
        return zonedTimestamp(load<TimestampZoneEx>(bytes));
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_QUAD: {
        // The id as its two 32-bit halves, high first.
        const auto quad = load<ISC_QUAD>(bytes);
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%08X:%08X", static_cast<unsigned>(quad.gds_quad_high),
                      static_cast<unsigned>(quad.gds_quad_low));
        return buffer;
    }
    default:
        return text::hex(bytes);
    }
}

std::int64_t FieldValue::asInt64() const
{
    if (isNull())
        return 0;
    const std::string& bytes = **data_;
    const short type = column_->type;
    if (isInteger(type)) {
        std::int64_t value = integerOf(*column_, bytes);
        // Scaled numbers keep their integer part.
        for (short s = column_->scale; s < 0; ++s)
            value /= 10;
        for (short s = column_->scale; s > 0; --s)
            value *= 10;
        return value;
    }
    if (type == kInt128)
        return int128Integer(bytes, column_->scale);
    if (isFloating(type))
        return truncated(floatingOf(*column_, bytes));
    if (type == SQL_BOOLEAN)
        return load<FB_BOOLEAN>(bytes) ? 1 : 0;
    throw EIBClientError(msg::InvalidConversion);
}

std::int32_t FieldValue::asInteger() const
{
    return static_cast<std::int32_t>(asInt64());
}

} // namespace ibx

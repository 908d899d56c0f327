/*
 * Builds the binary parameter buffers for connections and transactions from lines of text. Each
 * line's name is normalized by itemName and looked up in a table that gives its code; an unknown
 * name throws. Database items carry a length and a value after the code, while transaction items
 * are the bare code.
 */
#include "dataaccess/ibx.h"

#include "dataaccess/text.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include <ibase.h>

namespace ibx {

namespace {

enum class Kind { Number, Text };

// The name is stored in lower case without the prefix, because it is compared with the result of
// itemName. The kind decides how the value is encoded.
struct DpbItem {
    std::string_view name;
    char code;
    Kind kind;
};

// The database parameters that a name=value line may carry.
constexpr DpbItem kDpbItems[] = {
    {"num_buffers", isc_dpb_num_buffers, Kind::Number},
    {"no_garbage_collect", isc_dpb_no_garbage_collect, Kind::Number},
    {"no_db_triggers", isc_dpb_no_db_triggers, Kind::Number},
    {"force_write", isc_dpb_force_write, Kind::Number},
    {"sql_dialect", isc_dpb_sql_dialect, Kind::Number},
    {"connect_timeout", isc_dpb_connect_timeout, Kind::Number},
    {"user_name", isc_dpb_user_name, Kind::Text},
    {"password", isc_dpb_password, Kind::Text},
    {"lc_ctype", isc_dpb_lc_ctype, Kind::Text},
    {"sql_role_name", isc_dpb_sql_role_name, Kind::Text},
    // Firebird 4.0's isc_dpb_set_bind, which the installed 3.0 header lacks; 3.0 ignores it.
    {"set_bind", 93, Kind::Text},
};

struct TpbItem {
    std::string_view name;
    char code;
};

// The transaction parameters that take no value.
constexpr TpbItem kTpbItems[] = {
    {"consistency", isc_tpb_consistency},
    {"concurrency", isc_tpb_concurrency},
    {"shared", isc_tpb_shared},
    {"protected", isc_tpb_protected},
    {"exclusive", isc_tpb_exclusive},
    {"wait", isc_tpb_wait},
    {"nowait", isc_tpb_nowait},
    {"read", isc_tpb_read},
    {"write", isc_tpb_write},
    {"ignore_limbo", isc_tpb_ignore_limbo},
    {"read_committed", isc_tpb_read_committed},
    {"autocommit", isc_tpb_autocommit},
    {"rec_version", isc_tpb_rec_version},
    {"no_rec_version", isc_tpb_no_rec_version},
    {"no_auto_undo", isc_tpb_no_auto_undo},
};

// Lower-cased, trimmed, without the standard prefix.
std::string itemName(std::string_view raw, std::string_view prefix)
{
    // Lower-casing comes before the prefix test, so " ISC_DPB_Force_Write" also becomes
    // "force_write".
    std::string name = text::lowerAscii(text::trim(raw));
    if (name.starts_with(prefix))
        name.erase(0, prefix.size());
    return name;
}

// The value with its length byte: little-endian in 1, 2 or 4 bytes, as few as
// keep its sign (the reader sign-extends the last byte).
std::string numberBytes(const std::string& value)
{
    const std::string_view digits = text::trim(value);
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole text must be a number that fits 32 bits: an empty value, "12x" and "+5" are all
    // refused.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw EIBClientError(text::fill(msg::InvalidInteger, value));
    // 200 needs two bytes and gives 02 C8 00, since a single C8 would be read back as -56.
    const int length = number >= -128 && number <= 127 ? 1 : number >= -32768 && number <= 32767 ? 2 : 4;
    std::string out(1, static_cast<char>(length));
    // Shifted as unsigned, lowest byte first; -1 gives 01 FF.
    for (int i = 0; i < length; ++i)
        out += static_cast<char>(static_cast<std::uint32_t>(number) >> (8 * i));
    return out;
}

} // namespace

std::string buildDPB(const std::vector<std::string>& lines)
{
    // The version byte is present even when there are no parameters.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const std::string& line : lines) {
        // Only the first equals sign divides the line, so a value may contain more of them. Lines
        // without one, or without a name before it, are skipped.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = itemName(std::string_view(line).substr(0, equals), "isc_dpb_");
        if (name.empty())
            continue;
        // Text values keep their spaces; numberBytes does its own trimming.
        const std::string value = line.substr(equals + 1);
        const DpbItem* item = nullptr;
        for (const DpbItem& candidate : kDpbItems)
            if (candidate.name == name)
                item = &candidate;
        if (!item)
            throw EIBClientError(text::fill(msg::DPBConstantUnknown, name));
        // An item is code, length, value: user_name=ABC adds the code, 03 and the three letters. A
        // repeated name adds another item.
        dpb += item->code;
        if (item->kind == Kind::Number) {
            dpb += numberBytes(value);
        } else {
            // The length travels in one byte.
            if (value.size() > 255)
                throw EIBClientError(text::fill(msg::DPBValueTooLong, name));
            dpb += static_cast<char>(value.size());
            dpb += value;
        }
    }
    return dpb;
}

std::string buildTPB(const std::vector<std::string>& lines)
{
    std::string tpb;
    for (const std::string& line : lines) {
        const std::string name = itemName(line, "isc_tpb_");
        // The line is tested and not the name: a line with nothing but the prefix leaves an empty
        // name, and is refused as unknown.
        if (text::trim(line).empty())
            continue;
        const TpbItem* item = nullptr;
        for (const TpbItem& candidate : kTpbItems)
            if (candidate.name == name)
                item = &candidate;
        if (!item)
            throw EIBClientError(text::fill(msg::TPBConstantUnknown, name));
        // Written only ahead of the first item, so that blank lines or none give an empty buffer,
        // unlike buildDPB.
        if (tpb.empty())
            tpb += static_cast<char>(isc_tpb_version3);
        tpb += item->code;
    }
    return tpb;
}

} // namespace ibx

/*
 * Decodes an IEEE 754 decimal into text. The bytes are loaded into one wide integer, and their
 * number picks the layout by which shifts and masks cut out the sign, combination, exponent and
 * coefficient fields. The coefficient is expanded ten bits at a time into three digits, and digits
 * and exponent are then joined in plain or scientific form.
 */
#include "decfloat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ibx {

namespace {

using Bits = unsigned __int128;

// Bit widths that differ between the formats; the sign bit and the five combination bits come on
// top: 1+5+8+50 = 64 and 1+5+12+110 = 128. The stored exponent less the bias is the exponent of
// the last digit.
struct Layout {
    int exponentBits; // the exponent continuation
    int coefficientBits;
    int bias;
};

constexpr Layout kDecimal64{8, 50, 398};
constexpr Layout kDecimal128{12, 110, 6176};

unsigned bitsAt(Bits value, int from, int count)
{
    return static_cast<unsigned>((value >> from) & ((Bits{1} << count) - 1));
}

// Three digits from ten bits of densely packed decimal (IEEE 754-2008, 3.5.2).
std::string declet(unsigned d)
{
    const auto bit = [d](int i) { return (d >> i) & 1u; };
    const unsigned high = d >> 7, middle = (d >> 4) & 7u, low = d & 7u;
    const unsigned b9b8 = (d >> 8) & 3u;
    unsigned d2 = high, d1 = middle, d0 = low;
    // With bit 3 clear, each digit is 0 to 7 and stands in its own three bits. Otherwise bits 2
    // and 1 tell which digit is 8 or 9: 0000001001 has them 00, so d0 is 8 + 1 and the result is
    // "009".
    if (bit(3)) {
        switch ((d >> 1) & 3u) {
        case 0: d0 = 8 + bit(0); break;
        case 1: d1 = 8 + bit(4); d0 = (bit(6) << 2) | (bit(5) << 1) | bit(0); break;
        case 2: d2 = 8 + bit(7); d0 = (b9b8 << 1) | bit(0); break;
        default:
            // Two or three digits are large, and bits 6 and 5 tell which; in case 2 the hundreds
            // digit keeps its three bits.
            switch ((d >> 5) & 3u) {
            case 0: d2 = 8 + bit(7); d1 = 8 + bit(4); d0 = (b9b8 << 1) | bit(0); break;
            case 1: d2 = 8 + bit(7); d1 = (b9b8 << 1) | bit(4); d0 = 8 + bit(0); break;
            case 2: d1 = 8 + bit(4); d0 = 8 + bit(0); break;
            default: d2 = 8 + bit(7); d1 = 8 + bit(4); d0 = 8 + bit(0); break;
            }
        }
    }
    return {static_cast<char>('0' + d2), static_cast<char>('0' + d1), static_cast<char>('0' + d0)};
}

// The coefficient's digits and the exponent in scientific notation as the
// General Decimal Arithmetic's to-scientific-string has it.
std::string scientific(std::string digits, int exponent)
{
    const auto first = digits.find_first_not_of('0');
    // An all-zero coefficient keeps one "0", so length is at least 1 below.
    digits.erase(0, first == std::string::npos ? digits.size() - 1 : first);
    const int length = static_cast<int>(digits.size());
    // The exponent of the first digit: "15" with exponent -1 gives 0 and prints as "1.5". "1" with
    // -6 still prints as "0.000001", while -7 gives "1E-7".
    const int adjusted = exponent + length - 1;
    if (exponent <= 0 && adjusted >= -6) {
        if (exponent == 0)
            return digits;
        if (-exponent >= length)
            return "0." + std::string(static_cast<std::size_t>(-exponent - length), '0') + digits;
        return digits.insert(static_cast<std::size_t>(length + exponent), ".");
    }
    std::string out = digits.substr(0, 1);
    if (length > 1)
        out += "." + digits.substr(1);
    return out + "E" + (adjusted >= 0 ? "+" : "-") + std::to_string(adjusted < 0 ? -adjusted : adjusted);
}

std::string text(Bits value, const Layout& layout)
{
    const int total = 1 + 5 + layout.exponentBits + layout.coefficientBits;
    const std::string sign = bitsAt(value, total - 1, 1) ? "-" : "";
    const unsigned combination = bitsAt(value, total - 6, 5);
    // Infinity and NaN must be taken out first, since their combination bits would also pass the
    // test for a large leading digit.
    if (combination == 0x1E)
        return sign + "Infinity";
    if (combination == 0x1F)
        return bitsAt(value, total - 7, 1) ? "sNaN" : "NaN";
    // Two leading ones mean a first digit of 8 or 9, with the exponent's top bits moved right:
    // 11001 gives exponent bits 00 and digit 9.
    const bool large = (combination >> 3) == 3;
    const unsigned exponentHigh = large ? (combination >> 1) & 3u : combination >> 3;
    const unsigned leading = large ? 8 + (combination & 1u) : combination & 7u;
    const unsigned biased = (exponentHigh << layout.exponentBits) | bitsAt(value, layout.coefficientBits, layout.exponentBits);
    std::string digits(1, static_cast<char>('0' + leading));
    for (int at = layout.coefficientBits - 10; at >= 0; at -= 10)
        digits += declet(bitsAt(value, at, 10));
    return sign + scientific(std::move(digits), static_cast<int>(biased) - layout.bias);
}

} // namespace

std::string decimalFloatText(const std::string& bytes)
{
    Bits value = 0;
    // Any size other than 8 is read as decimal128; bytes that are lacking stay zero.
    if (bytes.size() == 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data(), sizeof word);
        return text(word, kDecimal64);
    }
    std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
    return text(value, kDecimal128);
}

} // namespace ibx

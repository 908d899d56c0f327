/*
 * Prepares text for output by escaping what cannot be shown, quoting names and folding line
 * breaks. The central loop is in printable, which steps through the text by utf8Length and either
 * copies a character or writes its bytes as hex escapes. displayName and oneLine do their own
 * shaping first and pass the result to it, except that a plain identifier is returned as it is.
 */
#include "dataaccess/display.h"

#include "dataaccess/names.h"

namespace nullcheck {

namespace {

struct Utf8Lead {
    std::size_t length;
    unsigned bits;
    unsigned min; // smaller code points are overlong
};

// Length 0 means that no multi-byte character can start here; ASCII also gets 0, so utf8Length
// deals with it beforehand.
Utf8Lead leadOf(unsigned char c)
{
    if ((c & 0xE0) == 0xC0)
        return {2, c & 0x1Fu, 0x80};
    if ((c & 0xF0) == 0xE0)
        return {3, c & 0x0Fu, 0x800};
    if ((c & 0xF8) == 0xF0)
        return {4, c & 0x07u, 0x10000};
    return {0, 0, 0};
}

// The UTF-8 character of n bytes at i is a C1 control, U+2028 or U+2029 (which
// readers take as controls and line breaks), or U+FFFE or U+FFFF (which XML
// 1.0 cannot carry).
bool unsafeCharacter(const std::string& s, std::size_t i, std::size_t n)
{
    // The length test comes first in each condition and keeps these reads within the character.
    const auto byte = [&s, i](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    return (n == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F) ||
           (n == 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) ||
           (n == 3 && byte(0) == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE);
}

} // namespace

std::string hexEscape(unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
}

// Returns 0 when no valid character starts at i, which must be below the size.
std::size_t utf8Length(const std::string& s, std::size_t i)
{
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (byte(i) < 0x80)
        return 1;
    const Utf8Lead lead = leadOf(byte(i));
    // Checked before the loop, which would otherwise read past the end of a truncated character.
    if (lead.length == 0 || i + lead.length > s.size())
        return 0;
    unsigned cp = lead.bits;
    for (std::size_t k = 1; k < lead.length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode: C0 80 decodes to 0, below the
    // minimum of 0x80.
    if (cp < lead.min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return lead.length;
}

std::string printable(const std::string& text, const std::string& keep)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        // An invalid byte is escaped alone and the scan resumes at the next one. The keep list
        // exempts control characters only, not invalid bytes.
        if (n == 0 || ((c < 32 || c == 127) && keep.find(static_cast<char>(c)) == std::string::npos)) {
            out += hexEscape(c);
            ++i;
        } else if (unsafeCharacter(text, i, n)) {
            // Every byte of the character is escaped: U+0085 becomes \xC2\x85.
            for (std::size_t k = 0; k < n; ++k)
                out += hexEscape(static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string enclosed(const std::string& text, char quote)
{
    std::string out(1, quote);
    for (const char c : text) {
        out += c;
        // A quote inside the text is doubled, so a"b becomes "a""b".
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

std::string displayName(const std::string& name)
{
    return isPlainIdentifier(name) ? name : printable(enclosed(name, '"'));
}

std::string oneLineBreak(const std::string& message)
{
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone one stays.
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;
        out += message[i];
    }
    return out;
}

std::string oneLine(const std::string& text)
{
    std::string joined;
    // Line feeds are replaced before printable runs, which would turn them into \x0A.
    for (const char c : oneLineBreak(text))
        joined += c == '\n' ? std::string(": ") : std::string(1, c);
    return printable(joined);
}

} // namespace nullcheck

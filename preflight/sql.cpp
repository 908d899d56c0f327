/*
 * Builds SQL text (null counts, key listings, updates) and turns names, messages and literals into
 * forms that can be shown or pasted into a statement. At the bottom, utf8Length() decides what
 * counts as one character, and quotedEnd(), alternativeQuoteEnd() and commentEnd() find where a
 * token stops, so that utf8Literals() and holdsDelimitedName() can walk a statement without taking
 * quoted text for code. The Sql methods change no state and quote names by dialect: below 3 a
 * plain name stays bare, and text that needs a delimited name is split off by aggregates() or
 * prefixed by printed(). Conditions, values and select items are pasted in as they come, so
 * callers pass finished SQL.
 */
#include "preflight/sql.h"

#include <algorithm>
#include <numeric>

namespace nullcheck::preflight {

// Returns 1 to 4 for a well-formed character at i, and 0 for a stray, truncated or badly encoded
// one, so a caller must handle 0 itself or its loop would not advance. i must be below s.size().
std::size_t utf8Length(const std::string& s, std::size_t i)
{
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
        // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below
        // 0x80, so the overlong form is refused at the end.
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, which then reads the following bytes without a bounds check.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, values past Unicode's end and UTF-16 surrogates are refused: ED A0 80 has
    // the right bit patterns but decodes to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

namespace {

// Between two `quote`s, each one inside doubled: a literal or a delimited identifier.
std::string enclosed(const std::string& text, char quote)
{
    std::string out(1, quote);
    for (const char c : text) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

// The UTF-8 character of n bytes at i is a C1 control, U+2028 or U+2029 (which
// readers take as controls and line breaks), or U+FFFE or U+FFFF (which XML
// 1.0 cannot carry).
bool unsafeCharacter(const std::string& s, std::size_t i, std::size_t n)
{
    const auto byte = [&s, i](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // n comes first in each alternative, so no byte past the character is read. C2 80 to C2 9F are
    // U+0080 to U+009F; E2 80 A8 is U+2028; EF BF BE is U+FFFE.
    return (n == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F) ||
           (n == 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) ||
           (n == 3 && byte(0) == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE);
}

} // namespace

// Escapes what is malformed or a control character and copies the rest. `keep` lists ASCII
// controls to let through, such as a newline; it has no effect on the characters unsafeCharacter()
// finds.
std::string printable(const std::string& text, const std::string& keep)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        // A malformed sequence costs one byte, after which decoding starts afresh: in FF 41 the FF
        // is escaped and the A survives.
        if (n == 0 || ((c < 32 || c == 127) && keep.find(static_cast<char>(c)) == std::string::npos)) {
            out += hexEscape(c);
            ++i;
        } else if (unsafeCharacter(text, i, n)) {
            // Valid but unwanted characters are escaped whole, byte by byte; stopping after the
            // first byte would leave a tail that no longer decodes.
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

// For people to read, not for building statements: the quotes are doubled first, then printable()
// escapes, so the result may differ from the real name.
std::string displayName(const std::string& name)
{
    return isPlainIdentifier(name) ? name : printable(enclosed(name, '"'));
}

// Joins lines with a colon: "a\r\nb" becomes "a: b". The CR of a CRLF is dropped here, while a
// lone CR goes on to printable().
std::string oneLine(const std::string& text)
{
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        joined += text[i] == '\n' ? std::string(": ") : std::string(1, text[i]);
    }
    return printable(joined);
}

std::string quoteLiteral(const std::string& text)
{
    return enclosed(text, '\'');
}

// Spelled out as ASCII ranges, so the locale has no say and bytes from 0x80 up are not word parts.
bool isWordPart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// s[i] is the opening quote; the result is one past the closing one, or npos when unclosed. For
// 'a''b' at 0, the pair at 2 and 3 is stepped over and the quote at 5 gives 6.
std::size_t quotedEnd(const std::string& s, std::size_t i, char q)
{
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != q)
            continue;
        if (j + 1 < s.size() && s[j + 1] == q)
            ++j;
        else
            return j + 1;
    }
    return std::string::npos;
}

// s[i] is the q and s[i + 2] the delimiter. Nothing is doubled inside: the text ends where the
// closing delimiter is directly followed by a quote, so q'{it's}' ends at 9, past the inner
// apostrophe.
std::size_t alternativeQuoteEnd(const std::string& s, std::size_t i)
{
    if (i + 2 >= s.size())
        return std::string::npos;
    const char open = s[i + 2];
    const std::string pairs = "([{<";
    const std::string closes = ")]}>";
    const auto pair = pairs.find(open);
    // The two strings match by position; a delimiter that is not an opening bracket closes itself,
    // as in q'!text!'.
    const char close = pair == std::string::npos ? open : closes[pair];
    for (std::size_t j = i + 3; j + 1 < s.size(); ++j) {
        if (s[j] == close && s[j + 1] == '\'')
            return j + 2;
    }
    return std::string::npos;
}

std::vector<std::string> literalsWithoutCharset(const std::string& blr)
{
    // blr_literal, blr_text2, character set and collation, length (little-endian), bytes.
    const auto byte = [&blr](std::size_t k) { return static_cast<unsigned char>(blr[k]); };
    std::vector<std::string> found;
    // Tries each offset without following the structure of the BLR, and collects the texts in the
    // order they stand, duplicates included. The bound keeps the six header bytes within the
    // string.
    for (std::size_t i = 0; i + 6 <= blr.size(); ++i) {
        if (byte(i) != 21 || byte(i + 1) != 15 || byte(i + 2) != 0)
            continue;
        // Bytes 05 01 give 5 | 256 = 261. A length that runs past the end is not taken as a
        // literal.
        const std::size_t length = byte(i + 4) | (byte(i + 5) << 8);
        if (i + 6 + length <= blr.size())
            found.push_back(blr.substr(i + 6, length));
    }
    return found;
}

namespace {

// What a literal stands for: '' inside '...' (or "" inside "...") is one quote;
// q'{...}' holds its text as it is.
std::string literalContent(const std::string& literal)
{
    // Drops q, quote and delimiter in front and two characters behind: q'{abc}' has 8 characters,
    // so 3 are taken from position 3.
    if (literal[0] == 'q' || literal[0] == 'Q')
        return literal.size() < 5 ? std::string() : literal.substr(3, literal.size() - 5);
    std::string content;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        content += literal[i];
        if (literal[i] == literal[0])
            ++i;
    }
    return content;
}

// Whether a literal's source text stands for `bytes` written without a character set.
bool standsFor(const std::string& content, const std::string& bytes)
{
    if (content.size() != bytes.size())
        return false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A question mark in the source may stand for one byte from 0x80 up, so "caf?" matches the
        // bytes 63 61 66 E9; other characters must be equal.
        if (content[i] != bytes[i] && !(content[i] == '?' && static_cast<unsigned char>(bytes[i]) >= 0x80))
            return false;
    }
    return true;
}

} // namespace

// Chooses how a literal is written in UTF-8 text. One that matches an entry of withoutCharset
// comes back as those raw bytes with no introducer; otherwise non-ASCII text gets _UTF8 and plain
// ASCII stays as it is. The matched entry is removed, so equal literals use up one entry each.
std::string utf8Literal(const std::string& literal, std::vector<std::string>& withoutCharset)
{
    const std::string content = literalContent(literal);
    const auto written = std::find_if(withoutCharset.begin(), withoutCharset.end(),
                                      [&content](const std::string& bytes) { return standsFor(content, bytes); });
    if (written != withoutCharset.end()) {
        // Copied first, because erase() invalidates the iterator and moves other entries into its
        // place.
        const std::string bytes = *written;
        withoutCharset.erase(written);
        return quoteLiteral(bytes);
    }
    bool ascii = true;
    for (std::size_t i = 0; i < literal.size();) {
        const std::size_t n = utf8Length(literal, i);
        // Text that is not valid UTF-8 cannot truthfully be labelled _UTF8, so it is returned
        // unchanged.
        if (n == 0)
            return literal;
        ascii = ascii && n == 1;
        i += n;
    }
    return ascii ? literal : "_UTF8 " + literal;
}

namespace {

// Where the text at `i` ends when it is a comment, or npos when it is none.
std::size_t commentEnd(const std::string& s, std::size_t i)
{
    // Ends at the newline, not past it; without one, the comment runs to the end of the text.
    if (s.compare(i, 2, "--") == 0)
        return std::min(s.find('\n', i), s.size());
    if (s.compare(i, 2, "/*") == 0) {
        const std::size_t close = s.find("*/", i + 2);
        return close == std::string::npos ? s.size() : close + 2;
    }
    return std::string::npos;
}

} // namespace

// Copies the statement piece by piece and rewrites just the string literals. withoutCharset is
// taken by value, as utf8Literal() consumes it during the walk.
std::string Sql::utf8Literals(const std::string& s, std::vector<std::string> withoutCharset) const
{
    std::string out;
    bool introducer = false; // the word before, blanks and comments aside, names a character set
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        std::size_t end = commentEnd(s, i);
        if (end != std::string::npos || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            end = end == std::string::npos ? i + 1 : end;
            out.append(s, i, end - i);
            i = end;
            continue;
        }
        const bool afterWord = i > 0 && isWordPart(s[i - 1]);
        bool literal = false;
        if ((c == 'q' || c == 'Q') && !afterWord && i + 1 < s.size() && s[i + 1] == '\'') {
            end = alternativeQuoteEnd(s, i);
            literal = true;
        } else if (c == '\'' || c == '"') {
            end = quotedEnd(s, i, c);
            // Below dialect 3 double quotes also enclose strings; in dialect 3 they enclose names,
            // which are copied as they are.
            literal = c == '\'' || dialect_ < 3;
        } else {
            // A word is taken whole, so a q inside it cannot open a literal; any other character
            // is a piece of its own.
            for (end = i + 1; isWordPart(c) && end < s.size() && isWordPart(s[end]);)
                ++end;
        }
        // The quote functions return npos for an unclosed literal, which then runs to the end of
        // the text.
        end = std::min(end, s.size());
        std::string piece = s.substr(i, end - i);
        // Respelled with single quotes, since the double-quoted form would be a name in dialect 3:
        // "it's" becomes 'it''s'.
        if (literal && c == '"')
            piece = quoteLiteral(literalContent(piece));
        // N'..' and X'..' are introduced by their letter, _WIN1252 '..' by its name.
        if (literal && !afterWord && !introducer)
            piece = utf8Literal(piece, withoutCharset);
        introducer = c == '_';
        out += piece;
        i = end;
    }
    return out;
}

// Finds a double quote outside comments and single-quoted literals: true for "x" IS NULL, false
// for 'a"b'. In dialect-1 source text a double-quoted string would count too.
bool holdsDelimitedName(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '"')
            return true;
        const bool alternative = (s[i] == 'q' || s[i] == 'Q') && !(i > 0 && isWordPart(s[i - 1])) &&
                                 i + 1 < s.size() && s[i + 1] == '\'';
        std::size_t end = commentEnd(s, i);
        if (end == std::string::npos && (alternative || s[i] == '\''))
            end = alternative ? alternativeQuoteEnd(s, i) : quotedEnd(s, i, '\''); // unclosed: to the end
        else if (end == std::string::npos)
            end = i + 1;
        i = end;
    }
    return false;
}

// In dialect 1 double quotes would make a string of the name, so a plain one stays bare. One that
// is not plain is delimited all the same, which calls for dialect 3.
std::string Sql::ident(const std::string& name) const
{
    return dialect_ < 3 && isPlainIdentifier(name) ? name : enclosed(name, '"');
}

// Gives the reason for the first name that dialect 1 cannot write; an empty result means the text
// can be evaluated.
std::string Sql::unevaluable(const std::vector<std::string>& names) const
{
    for (const auto& name : names) {
        if (dialect_ < 3 && !isPlainIdentifier(name))
            return "not checkable on a dialect-1 database: its text keeps its meaning only in dialect 1, which "
                   "cannot name " + displayName(name);
    }
    return {};
}

std::string Sql::printed(const std::string& statement) const
{
    return dialect_ < 3 && holdsDelimitedName(statement) ? "SET SQL DIALECT 3; " + statement : statement;
}

Sql Sql::underOwnName(const std::string& table) const
{
    Sql own(dialect_);
    own.ownTable_ = table;
    return own;
}

// Packs the items into as few statements as the limits and their order allow, each led by
// COUNT(*). `columns` holds indexes into `items`: result column 0 is the row count, and column k +
// 1 belongs to items[columns[k]].
std::vector<Sql::CountStatement> Sql::aggregates(const std::string& table, const std::vector<std::string>& items) const
{
    const std::string head = "SELECT COUNT(*)";
    const std::string tail = " FROM " + from(table);
    // On a dialect-1 database the items that name what dialect 1 cannot go
    // into statements of their own, so that the others keep dialect 1.
    const auto delimited = [&](std::size_t i) { return dialect_ < 3 && holdsDelimitedName(items[i]); };
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Groups the two kinds, keeping the order within each. If of three items just item 1 is
    // delimited, the order is 0, 2, 1 and the statements hold {0, 2} and {1}.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !delimited(i); });
    std::vector<CountStatement> statements;
    CountStatement current;
    for (const std::size_t i : order) {
        const std::string item = ", " + items[i];
        const bool full = current.columns.size() >= kMaxItems ||
                          head.size() + current.text.size() + item.size() + tail.size() > kMaxText ||
                          (!current.columns.empty() && delimited(current.columns[0]) != delimited(i));
        // An item too long for kMaxText by itself still gets a statement of its own; without the
        // second test an empty one would be pushed before it.
        if (full && !current.columns.empty()) {
            current.text = head + current.text + tail;
            statements.push_back(std::move(current));
            current = {};
        }
        current.text += item;
        current.columns.push_back(i);
    }
    // Runs for an empty `items` too, which yields one plain row count.
    current.text = head + current.text + tail;
    statements.push_back(std::move(current));
    return statements;
}

std::string Sql::nullCount(const std::string& table, const std::string& nullColumn) const
{
    return "SELECT COUNT(*) FROM " + from(table) + " WHERE " + column(nullColumn) + " IS NULL";
}

std::string Sql::keys(const std::string& table, const std::string& nullColumn,
                      const std::vector<std::string>& keyColumns, long long limit) const
{
    return keysWhere(table, column(nullColumn) + " IS NULL", keyColumns, limit);
}

std::string Sql::listing(const std::string& table, const std::string& nullColumn,
                         const std::vector<std::string>& keyColumns) const
{
    return listingWhere(table, column(nullColumn) + " IS NULL", keyColumns);
}

// A query for at most `limit` rows, sorted by the key. Without key columns it selects the record's
// RDB$DB_KEY and sets no order.
std::string Sql::keysWhere(const std::string& table, const std::string& condition,
                           const std::vector<std::string>& keyColumns, long long limit) const
{
    std::string select = "SELECT FIRST " + std::to_string(limit) + " ";
    std::string order;
    if (keyColumns.empty()) {
        select += qualifier() + ".RDB$DB_KEY";
    } else {
        for (std::size_t i = 0; i < keyColumns.size(); ++i) {
            select += (i ? ", " : "") + column(keyColumns[i]);
            order += (i ? ", " : " ORDER BY ") + column(keyColumns[i]);
        }
    }
    return select + " FROM " + from(table) + " WHERE " + condition + order;
}

// Unlike keysWhere() it has no row limit, ends in a semicolon and passes through printed(). With
// wholeRows the key columns serve for sorting alone, as the star already selects them.
std::string Sql::listingWhere(const std::string& table, const std::string& condition,
                              const std::vector<std::string>& keyColumns, bool wholeRows) const
{
    // Named, so that the text also works as a derived table.
    const std::string q = qualifier();
    std::string text = keyColumns.empty() ? "SELECT " + q + ".RDB$DB_KEY AS DB_KEY" : "SELECT ";
    if (wholeRows)
        text += (keyColumns.empty() ? ", " : "") + q + ".*";
    for (std::size_t i = 0; !wholeRows && i < keyColumns.size(); ++i)
        text += (i ? ", " : "") + column(keyColumns[i]);
    text += " FROM " + from(table) + " WHERE " + condition;
    for (std::size_t i = 0; i < keyColumns.size(); ++i)
        text += (i ? ", " : " ORDER BY ") + column(keyColumns[i]);
    return printed(text + ";");
}

// Fills nulls in one statement; columnValues needs at least one pair, or SET and WHERE stay empty.
// Rows with a null in an `untouchable` column are left out.
std::string Sql::update(const std::string& table, const std::vector<std::pair<std::string, std::string>>& columnValues,
                        const std::vector<std::string>& untouchable) const
{
    std::string set;
    std::string where;
    for (const auto& [name, value] : columnValues) {
        const std::string c = ident(name);
        const bool single = columnValues.size() == 1;
        // With several columns a row may match through another one, and COALESCE keeps what is
        // there: for A to 0 and B to 1, a row with A = 5 and B null keeps its 5. A single column
        // is known to be null.
        set += (set.empty() ? "" : ", ") + c + " = " + (single ? value : "COALESCE(" + c + ", " + value + ")");
        where += (where.empty() ? "" : " OR ") + c + " IS NULL";
    }
    std::string kept;
    for (const auto& name : untouchable)
        kept += " AND " + ident(name) + " IS NOT NULL";
    // AND binds tighter than OR: without the parentheses the conditions on untouchable columns
    // would apply to the last alternative alone.
    if (!kept.empty() && columnValues.size() > 1)
        where = "(" + where + ")";
    return "UPDATE " + ident(table) + " SET " + set + " WHERE " + where + kept + ";";
}

} // namespace nullcheck::preflight

/*
 * Builds SQL text as strings; nothing here talks to a server. Sql's methods assemble counts, key
 * selections, listings and updates, and the database's dialect decides how a name may be written.
 * Below dialect 3 a name that is not plain still gets double quotes, so printed puts a dialect
 * switch before a text holding one, and aggregates keeps such items in separate statements. The
 * literal functions settle how each string literal is sent, helped by the bytes that
 * literalsWithoutCharset finds in BLR.
 */
#include "checker/sql.h"

#include "dataaccess/sql_tokens.h"

#include <algorithm>
#include <numeric>

namespace nullcheck::checker {

using sqltext::Token;
using sqltext::TokenKind;

std::string quoteLiteral(const std::string& text)
{
    return enclosed(text, '\'');
}

std::vector<std::string> literalsWithoutCharset(const std::string& blr)
{
    // blr_literal, blr_text2, character set and collation, length (little-endian), bytes.
    const auto byte = [&blr](std::size_t k) { return static_cast<unsigned char>(blr[k]); };
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 6 <= blr.size(); ++i) {
        if (byte(i) != 21 || byte(i + 1) != 15 || byte(i + 2) != 0)
            continue;
        // Low byte first: 44 and 1 give 44 + 256 = 300. The bytes are read as unsigned, or one
        // above 127 would spoil the sum.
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
    // Three characters lead and two close: q'{abc}' has 8, so 3 are taken from position 3. Below 5
    // the subtraction would wrap around.
    if (literal[0] == 'q' || literal[0] == 'Q')
        return literal.size() < 5 ? std::string() : literal.substr(3, literal.size() - 5);
    std::string content;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        content += literal[i];
        // A quote inside stands doubled, so its twin is skipped: 'it''s' gives it's.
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
        // A ? in the source also matches a byte from 0x80 up: caf? matches caf followed by the
        // byte 0xE9. As the sizes agree, one ? stands for one byte.
        if (content[i] != bytes[i] && !(content[i] == '?' && static_cast<unsigned char>(bytes[i]) >= 0x80))
            return false;
    }
    return true;
}

} // namespace

std::string utf8Literal(const std::string& literal, std::vector<std::string>& withoutCharset)
{
    const std::string content = literalContent(literal);
    const auto written = std::find_if(withoutCharset.begin(), withoutCharset.end(),
                                      [&content](const std::string& bytes) { return standsFor(content, bytes); });
    if (written != withoutCharset.end()) {
        const std::string bytes = *written;
        // Each record serves one literal, so two equal literals need two records. The bytes were
        // copied first, as erase invalidates the iterator.
        withoutCharset.erase(written);
        return quoteLiteral(bytes);
    }
    bool ascii = true;
    for (std::size_t i = 0; i < literal.size();) {
        const std::size_t n = utf8Length(literal, i);
        // A length of 0 would never advance i; the literal then goes out as written, without
        // _UTF8.
        if (n == 0)
            return literal;
        ascii = ascii && n == 1;
        i += n;
    }
    // 'abc' has one byte per character and stays as it is; 'é' becomes _UTF8 'é'.
    return ascii ? literal : "_UTF8 " + literal;
}

namespace {

// X'41': bytes, never text of a character set.
bool isBinary(const Token& literal)
{
    return literal.text[0] == 'x' || literal.text[0] == 'X';
}

// The literal as the statement sends it; N'..' and X'..' are introduced by
// their letter, _WIN1252 '..' by its name.
std::string sentLiteral(const Token& t, bool introduced, std::vector<std::string>& withoutCharset)
{
    std::string piece(t.text);
    // A Name gets here only below dialect 3, where double quotes enclose a string: "abc" is sent
    // as 'abc'.
    if (t.kind == TokenKind::Name)
        piece = quoteLiteral(literalContent(piece));
    return introduced || isBinary(t) ? piece : utf8Literal(piece, withoutCharset);
}

} // namespace

std::string Sql::utf8Literals(const std::string& s, std::vector<std::string> withoutCharset) const
{
    std::string out;
    bool introducer = false; // the word before, blanks and comments aside, names a character set
    for (const Token& t : sqltext::tokens(s)) {
        if (t.kind == TokenKind::Blank || t.kind == TokenKind::Comment) {
            out += t.text;
            continue;
        }
        // In N'abc' the character right before the quote belongs to a word, so the literal is
        // already introduced. _WIN1252 'abc' has a blank between, which the introducer flag
        // survives; another token clears it.
        const bool afterWord = t.offset > 0 && sqltext::isWordPart(s[t.offset - 1]);
        const bool literal = t.kind == TokenKind::String || (t.kind == TokenKind::Name && dialect_ < 3);
        out += literal ? sentLiteral(t, afterWord || introducer, withoutCharset) : std::string(t.text);
        introducer = t.kind == TokenKind::Word && t.text[0] == '_';
    }
    return out;
}

bool holdsDelimitedName(const std::string& s)
{
    const auto tokens = sqltext::tokens(s);
    return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
        return t.kind == TokenKind::Name || (t.kind == TokenKind::Unterminated && t.text[0] == '"');
    });
}

// Below dialect 3 a plain name stays bare, because double quotes would make it a string there.
// Other names are quoted even so, which works only under dialect 3.
std::string Sql::ident(const std::string& name) const
{
    return dialect_ < 3 && isPlainIdentifier(name) ? name : enclosed(name, '"');
}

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

std::vector<Sql::CountStatement> Sql::aggregates(const std::string& table, const std::vector<std::string>& items) const
{
    const std::string head = "SELECT COUNT(*)";
    const std::string tail = " FROM " + from(table);
    // On a dialect-1 database the items that name what dialect 1 cannot go
    // into statements of their own, so that the others keep dialect 1.
    const auto delimited = [&](std::size_t i) { return dialect_ < 3 && holdsDelimitedName(items[i]); };
    // Indexes are reordered, not the items: on dialect 1, A, "b c", D gives 0, 2, 1 and, within
    // the limits, statements with columns {0, 2} and {1}. columns thus tells which item each value
    // after COUNT(*) belongs to.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !delimited(i); });
    std::vector<CountStatement> statements;
    CountStatement current;
    for (const std::size_t i : order) {
        const std::string item = ", " + items[i];
        // Tested before the item is added. An item too long by itself still goes out, alone in its
        // statement; an empty list yields one plain SELECT COUNT(*).
        const bool full = current.columns.size() >= kMaxItems ||
                          head.size() + current.text.size() + item.size() + tail.size() > kMaxText ||
                          (!current.columns.empty() && delimited(current.columns[0]) != delimited(i));
        if (full && !current.columns.empty()) {
            current.text = head + current.text + tail;
            statements.push_back(std::move(current));
            current = {};
        }
        current.text += item;
        current.columns.push_back(i);
    }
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

std::string Sql::listingWhere(const std::string& table, const std::string& condition,
                              const std::vector<std::string>& keyColumns, bool wholeRows) const
{
    // Named, so that the text also works as a derived table.
    const std::string q = qualifier();
    std::string text = keyColumns.empty() ? "SELECT " + q + ".RDB$DB_KEY AS DB_KEY" : "SELECT ";
    // Whole rows replace the key columns in the select list, but the keys still order them;
    // without keys, DB_KEY comes before the row's columns.
    if (wholeRows)
        text += (keyColumns.empty() ? ", " : "") + q + ".*";
    for (std::size_t i = 0; !wholeRows && i < keyColumns.size(); ++i)
        text += (i ? ", " : "") + column(keyColumns[i]);
    text += " FROM " + from(table) + " WHERE " + condition;
    for (std::size_t i = 0; i < keyColumns.size(); ++i)
        text += (i ? ", " : " ORDER BY ") + column(keyColumns[i]);
    return printed(text + ";");
}

std::string Sql::update(const std::string& table, const std::vector<std::pair<std::string, std::string>>& columnValues,
                        const std::vector<std::string>& untouchable) const
{
    std::string set;
    std::string where;
    for (const auto& [name, value] : columnValues) {
        const std::string c = ident(name);
        const bool single = columnValues.size() == 1;
        // With several columns a row may match through another one's NULL, so COALESCE keeps what
        // it has: a row with A = 5 and B NULL keeps 5 and gets B's value. A single column is NULL
        // in each matching row.
        set += (set.empty() ? "" : ", ") + c + " = " + (single ? value : "COALESCE(" + c + ", " + value + ")");
        where += (where.empty() ? "" : " OR ") + c + " IS NULL";
    }
    std::string kept;
    for (const auto& name : untouchable)
        kept += " AND " + ident(name) + " IS NOT NULL";
    // AND binds tighter than OR: without the brackets, A IS NULL OR B IS NULL AND K IS NOT NULL
    // would also change rows where K is NULL.
    if (!kept.empty() && columnValues.size() > 1)
        where = "(" + where + ")";
    return "UPDATE " + ident(table) + " SET " + set + " WHERE " + where + kept + ";";
}

} // namespace nullcheck::checker

// Statement texts built from catalogue names. On a dialect-3 database every
// name is a delimited identifier. A dialect-1 database has none: plain names
// go as they are, and a statement that holds any other (double-quoted) name is
// prepared in dialect 3, which reads, counts and compares as dialect 1 does.
// Catalogue text (a CHECK, an index expression) keeps its dialect-1 meaning
// only in dialect 1, so it never goes into such a statement. Names are always
// qualified (by the table's alias t, or by the table's own name) so that they
// cannot be read as a context variable such as USER.
#pragma once

#include "dataaccess/display.h"
#include "dataaccess/names.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace nullcheck::checker {

// A single-quoted string literal.
std::string quoteLiteral(const std::string& text);

// The text literals that a compiled form (BLR) holds in character set NONE,
// in their order: written on a connection without a character set, their
// bytes stand for themselves, as they do on this program's attachments. Their
// source text holds "?" for each of their bytes beyond ASCII.
std::vector<std::string> literalsWithoutCharset(const std::string& blr);

// A literal (quotes included) from the catalogue's UTF-8 text as a statement
// on an attachment without a character set must send it: one written without
// a character set as its bytes (the first of `withoutCharset` that its source
// stands for, taken from the list); other UTF-8 text beyond ASCII introduced
// as _UTF8, since its bytes would otherwise be taken as the compared column's
// own; anything else (a source that an older server kept as it was sent) as it is.
std::string utf8Literal(const std::string& literal, std::vector<std::string>& withoutCharset);

// Whether `text` holds a double-quoted name (comments and literals aside):
// on a dialect-1 database it is then prepared in dialect 3.
bool holdsDelimitedName(const std::string& text);

class Sql {
public:
    explicit Sql(int dialect) : dialect_(dialect) {}

    // The same texts reading `table` under its own name, no alias: a CHECK or an
    // index expression may qualify a column by it ("ORDERS.QTY"), as the engine
    // lets it where it evaluates them.
    Sql underOwnName(const std::string& table) const;

    int dialect() const { return dialect_; }

    // Why catalogue text over `names` (a CHECK, an index expression, a key's
    // condition) cannot be evaluated with the meaning the engine gives it: on a
    // dialect-1 database only dialect 1 keeps that meaning, and it cannot name
    // what is not a plain identifier. Empty where it can.
    std::string unevaluable(const std::vector<std::string>& names) const;
    // The name as it goes into a statement.
    std::string ident(const std::string& name) const;
    // A statement printed for a person to run: on a dialect-1 database one that
    // holds a double-quoted name runs after SET SQL DIALECT 3.
    std::string printed(const std::string& statement) const;
    // The name qualified by the table's alias "t", or by the table's own name.
    std::string column(const std::string& name) const { return qualifier() + "." + ident(name); }
    // What qualifies the table's columns: "t", or the table's own name.
    std::string qualifier() const { return ownTable_.empty() ? "t" : ident(ownTable_); }
    // The table as a statement reads it: under the alias t, or under its own name.
    std::string from(const std::string& table) const { return ident(table) + (ownTable_.empty() ? " t" : ""); }
    // Catalogue text (a condition, an index's expression) with each literal
    // that has no introducer of its own made utf8Literal(); comments and
    // quoted names are left alone. In dialect 1 a double-quoted text is a
    // literal: it is written single-quoted, as dialect 3 reads it the same.
    std::string utf8Literals(const std::string& source, std::vector<std::string> withoutCharset = {}) const;

    // One count statement: COUNT(*) first, then each of the items given.
    struct CountStatement {
        std::string text;
        std::vector<std::size_t> columns; // indexes into the items given to aggregates()
    };
    // The aggregate items ("COUNT(t.C)", "COUNT(CASE WHEN ... END)") in as few
    // statements as keep each under the server's limits on text length and
    // select-list size; each starts with COUNT(*).
    std::vector<CountStatement> aggregates(const std::string& table, const std::vector<std::string>& items) const;

    // The number of rows in which `column` is NULL, on its own: an index that
    // leads with the column answers it without reading the table.
    std::string nullCount(const std::string& table, const std::string& column) const;

    // The keys of up to `limit` rows in which `nullColumn` is NULL: the key columns
    // in their order, or RDB$DB_KEY when `keyColumns` is empty.
    std::string keys(const std::string& table, const std::string& nullColumn,
                     const std::vector<std::string>& keyColumns, long long limit) const;
    // A ready-to-run SELECT of every row in which `nullColumn` is NULL.
    std::string listing(const std::string& table, const std::string& nullColumn,
                        const std::vector<std::string>& keyColumns) const;
    // The same two for the rows that meet `condition` (on the table's alias t);
    // the listing of only the key columns where `wholeRows` is false.
    std::string keysWhere(const std::string& table, const std::string& condition,
                          const std::vector<std::string>& keyColumns, long long limit) const;
    std::string listingWhere(const std::string& table, const std::string& condition,
                             const std::vector<std::string>& keyColumns, bool wholeRows = true) const;
    // Gives each column its value where it is NULL, in one statement: the server
    // validates every NOT NULL column of each row that it updates, so a row with
    // NULLs in two columns takes both values at once. One column gives
    // UPDATE T SET C = value WHERE C IS NULL; rows where a column of `untouchable`
    // is NULL are left out, since their validation would fail the statement.
    std::string update(const std::string& table, const std::vector<std::pair<std::string, std::string>>& columnValues,
                       const std::vector<std::string>& untouchable = {}) const;

    // The server takes statements up to 64 KB; the rest is headroom.
    static constexpr std::size_t kMaxText = 60000;
    // Each item costs the output message 10 bytes of its 64 KB.
    static constexpr std::size_t kMaxItems = 1000;

private:
    int dialect_;
    std::string ownTable_; // empty: the alias t
};

} // namespace nullcheck::checker

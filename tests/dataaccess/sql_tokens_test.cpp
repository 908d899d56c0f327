// The one reader of SQL text: every byte in one token, quotes, comments and
// q-strings as the server's parser reads them, text left open to the end.
#include "dataaccess/sql_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nullcheck::sqltext::TokenKind;

// One letter per token: B blank, C comment, W word, N number, S string,
// Q quoted name, Y symbol, U unterminated; then the texts, split by "|".
std::pair<std::string, std::string> read(const std::string& sql)
{
    std::string kinds;
    std::string texts;
    std::size_t expectedOffset = 0;
    for (const auto& t : nullcheck::sqltext::tokens(sql)) {
        EXPECT_EQ(t.offset, expectedOffset) << sql;
        expectedOffset += t.text.size();
        kinds += "BCWNSQYU"[static_cast<int>(t.kind)];
        texts += (texts.empty() ? "" : "|") + std::string(t.text);
    }
    EXPECT_EQ(expectedOffset, sql.size()) << sql;
    return {kinds, texts};
}

struct Case {
    std::string sql, kinds, texts;
};

void expectTokens(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const auto [kinds, texts] = read(c.sql);
        EXPECT_EQ(kinds, c.kinds) << c.sql;
        EXPECT_EQ(texts, c.texts) << c.sql;
    }
}

TEST(SqlTokens, QuotesCommentsAndWords)
{
    const std::vector<Case> cases = {
        {"", "", ""},
        {"SELECT RDB$DB_KEY, _UTF8 'x'", "WBWYBWBS", "SELECT| |RDB$DB_KEY|,| |_UTF8| |'x'"},
        {"\"a \"\" b\".\"\"", "QYQ", "\"a \"\" b\"|.|\"\""},
        {"'it''s' ''''", "SBS", "'it''s'| |''''"},
        {"'a\"b' \"c'd\"", "SBQ", "'a\"b'| |\"c'd\""},
        {"X'41' x'' N'a'", "SBSBWS", "X'41'| |x''| |N|'a'"},
        // A line comment takes its line break; a block comment ends at the first */.
        {"a -- 'b\nc", "WBCW", "a| |-- 'b\n|c"},
        {"a/* \"b */c", "WCW", "a|/* \"b */|c"},
        {"a /* x /* y */ */", "WBCBYY", "a| |/* x /* y */| |*|/"},
        {"-- to the end", "C", "-- to the end"},
        {"a-1 - -b", "WYNBYBYW", "a|-|1| |-| |-|b"},
        {"12 1.5 .5 1.5e-3 1e+ 0x1F", "NBNBNBNBNWYBN", "12| |1.5| |.5| |1.5e-3| |1|e|+| |0x1F"},
        {"a:b ? ;", "WYWBYBY", "a|:|b| |?| |;"},
        {"\t\r\n\x01 x", "BW", "\t\r\n\x01 |x"},
        {"\xC3\xA9", "YY", "\xC3|\xA9"},
    };
    expectTokens(cases);
}

TEST(SqlTokens, QStringsWithEveryDelimiter)
{
    const std::vector<Case> cases = {
        {"q'(a)b)'", "S", "q'(a)b)'"},
        {"Q'[a]'", "S", "Q'[a]'"},
        {"q'{it's}'", "S", "q'{it's}'"},
        {"q'<a>'", "S", "q'<a>'"},
        {"q'!a'b!'", "S", "q'!a'b!'"},
        {"q'xax'", "S", "q'xax'"},
        // Any other byte closes as it opens, a closing bracket too.
        {"q')a)'", "S", "q')a)'"},
        {"q'(a(' x)'", "S", "q'(a(' x)'"},
        // "q" inside a word is no q-string.
        {"aq'b'", "WS", "aq|'b'"},
        {"q 'b'", "WBS", "q| |'b'"},
    };
    expectTokens(cases);
}

TEST(SqlTokens, TextLeftOpenRunsToTheEnd)
{
    const std::vector<Case> cases = {
        {"a 'b", "WBU", "a| |'b"},
        {"a 'b''", "WBU", "a| |'b''"},
        {"\"b", "U", "\"b"},
        {"/* b", "U", "/* b"},
        {"/*/", "U", "/*/"},
        {"q'{b}", "U", "q'{b}"},
        {"q'{b'", "U", "q'{b'"},
        {"q'", "U", "q'"},
        {"x'4", "U", "x'4"},
    };
    expectTokens(cases);
}

} // namespace

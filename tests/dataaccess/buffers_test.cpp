// Parameter buffers byte for byte, and the loader's failures.
#include "dataaccess/ibx.h"
#include "client_library.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Builds the expected buffer one char at a time, so zero bytes stay in it: bytes({1, 28, 0}) has
// length 3, where a plain C string literal would stop at the first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    // The cast keeps the low eight bits, so 200 and 0xFF compare equal to the same raw bytes even
    // where char is signed.
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

struct BufferCase {
    const char* what;
    Lines lines;
    std::string expected;
};

TEST(Buffers, DatabaseParameterBuffer)
{
    // After the leading 1, an item is its code, a length byte and that many value bytes, as in 28,
    // 6, "SYSDBA". Numbers go low byte first, and the lengths seen here are 1, 2 and 4: 100000 is
    // 0x000186A0, written as 4, 0xA0, 0x86, 1, 0.
    const BufferCase cases[] = {
        {"nothing", {}, bytes({1})},
        {"the application's", {"no_garbage_collect=1", "user_name=SYSDBA"},
         bytes({1, 16, 1, 1, 28, 6}) + "SYSDBA"},
        {"with a password last", {"no_garbage_collect=1", "user_name=Me", "password=p w"},
         bytes({1, 16, 1, 1, 28, 2}) + "Me" + bytes({29, 3}) + "p w"},
        {"empty user name", {"user_name="}, bytes({1, 28, 0})},
        {"prefix and case of the name", {"ISC_DPB_User_Name=Ab", " password =x"},
         bytes({1, 28, 2}) + "Ab" + bytes({29, 1}) + "x"},
        {"value kept whole after the first =", {"password=a=b "}, bytes({1, 29, 4}) + "a=b "},
        {"lines without a name skipped", {"no_garbage_collect", "=1", "  =2", ""}, bytes({1})},
        {"other items", {"sql_dialect=3", "lc_ctype=UTF8", "sql_role_name=R", "num_buffers=75"},
         bytes({1, 63, 1, 3, 48, 4}) + "UTF8" + bytes({60, 1}) + "R" + bytes({5, 1, 75})},
        // The reader sign-extends the last byte: 200 needs two.
        {"numbers in as many bytes as their sign needs",
         {"connect_timeout=30", "connect_timeout=200", "num_buffers=100000", "num_buffers=-1"},
         bytes({1, 57, 1, 30, 57, 2, 200, 0, 5, 4, 0xA0, 0x86, 1, 0, 5, 1, 0xFF})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ibx::buildDPB(c.lines), c.expected) << c.what;
}

TEST(Buffers, TransactionParameterBuffer)
{
    // Items here have no length or value: after a leading 3 comes one byte a line, in the order
    // given. With no usable line the buffer is entirely empty, unlike the database buffer, which
    // keeps its leading byte.
    const BufferCase cases[] = {
        {"nothing", {}, ""},
        {"blank lines only", {"", "  "}, ""},
        {"the application's", {"read_committed", "rec_version", "nowait"}, bytes({3, 15, 17, 7})},
        {"prefix, case, blanks",
         {"ISC_TPB_Write", "", "concurrency", "wait", " read ", "consistency", "no_rec_version", "ignore_limbo"},
         bytes({3, 9, 2, 6, 8, 1, 18, 14})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ibx::buildTPB(c.lines), c.expected) << c.what;
}

TEST(Buffers, UnknownOrBadItemsAreRefused)
{
    // Turns the expected exception into its message. A call that does not throw yields a text that
    // no expectation equals, and an exception of another type escapes and fails the test.
    const auto text = [](auto&& f) {
        try {
            f();
        } catch (const ibx::EIBClientError& e) {
            return std::string(e.what());
        }
        return std::string("no EIBClientError");
    };
    EXPECT_EQ(text([] { ibx::buildDPB({"isc_dpb_bogus=1"}); }), "DPB Constant (isc_dpb_bogus) is unknown");
    EXPECT_EQ(text([] { ibx::buildDPB({"no_garbage_collect=yes"}); }), "'yes' is not a valid integer value");
    // The length has one byte, so 255 is the longest value it can describe and 256 is the first to
    // be refused.
    EXPECT_EQ(text([] { ibx::buildDPB({"user_name=" + std::string(256, 'u')}); }),
              "DPB value of isc_dpb_user_name is too long");
    // The valid first line does not help: one unknown item refuses the whole buffer. The message
    // shows the name in lower case with its prefix added.
    EXPECT_EQ(text([] { ibx::buildTPB({"read_committed", "Dirty_Read"}); }),
              "TPB Constant (isc_tpb_dirty_read) is unknown");
}

TEST(Loader, MissingLibrary)
{
    try {
        ibx::ClientLibrary::load("libnullcheck-no-such-client.so");
        FAIL() << "loaded";
    } catch (const ibx::EIBClientError& e) {
        EXPECT_STREQ(e.what(), "InterBase library libnullcheck-no-such-client.so not found in the path. "
                               "Please install InterBase to use this functionality");
    }
}

TEST(Loader, MissingEntryPoint)
{
    // A real library that has none of the client's functions.
    try {
        ibx::ClientLibrary::load("libm.so.6");
        FAIL() << "loaded";
    } catch (const ibx::EOSError& e) {
        const std::string text = e.what();
        // regex_match must cover the whole text, and "." does not match a line break, so exactly
        // one CR LF is allowed. The code and the function name stay open, as they depend on the
        // system and on which lookup fails first.
        EXPECT_TRUE(std::regex_match(text, std::regex("System Error\\.  Code: [0-9]+\\.\r\n[^\r\n]*isc_[a-z_]+.*")))
            << text;
    }
}

TEST(Loader, RealLibraryIsShared)
{
    // The first result is held during the second call, so this shows sharing while a holder
    // exists, and nothing about a load after the last one has gone.
    const auto first = ibx::ClientLibrary::acquire();
    EXPECT_EQ(ibx::ClientLibrary::acquire(), first);
}

} // namespace

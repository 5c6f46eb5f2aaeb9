// The knock client's fixed-size fields, ranges and key handling depend on
// the exact edge behaviour of these utilities.
#include "qel.h"
#include "qel_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Strlcpy, CutsAndAlwaysTerminates)
{
    const struct {
        const char *src;
        std::size_t size;
        const char *expect; // nullptr: nothing may be written
        std::size_t result;
    } cases[] = {
        {"abcdef", 4, "abc", 6},
        {"abcdef", 0, nullptr, 6},
        {"abcdef", 1, "", 6},
        {"abcdef", 6, "abcde", 6},
        {"abcdef", 7, "abcdef", 6},
        {"abcdef", 32, "abcdef", 6},
        {"", 4, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        char buf[40];
        // Every byte that the call does not write keeps 'X', so any write past the expected end
        // shows up.
        std::memset(buf, 'X', sizeof buf);
        // strlcpy returns the full length of the source, 6 for "abcdef", whatever the size; a size
        // of 4 gives room for 3 characters and the NUL, so "abc" is copied.
        EXPECT_EQ(strlcpy(buf, c.src, c.size), c.result);
        // With size 0 not even a terminator may be written, so the first byte must still be 'X'.
        if (c.expect == nullptr) {
            EXPECT_EQ(buf[0], 'X');
        } else {
            EXPECT_STREQ(buf, c.expect);
            // Nothing past the terminating NUL is touched.
            EXPECT_EQ(buf[std::strlen(c.expect) + 1], 'X');
        }
    }
}

// The result is the starting length of the destination plus the source length: "abc" + "def" gives
// 6. Size 5 leaves room for 4 characters and the NUL, so only "d" is appended to give "abcd".
TEST(Strlcat, AppendsWithinSize)
{
    const struct {
        const char *dst; // initial text (NUL-terminated within size)
        const char *src;
        std::size_t size;
        const char *expect;
        std::size_t result;
    } cases[] = {
        {"abc", "def", 5, "abcd", 6}, {"abc", "def", 7, "abcdef", 6}, {"abc", "def", 6, "abcde", 6},
        {"abc", "def", 4, "abc", 6},  {"", "def", 3, "de", 3},        {"abc", "", 8, "abc", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dst) + "+" + c.src + " size " + std::to_string(c.size));
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        // The starting text is copied with its NUL; the bytes after it stay 'X'.
        std::memcpy(buf, c.dst, std::strlen(c.dst) + 1);
        EXPECT_EQ(strlcat(buf, c.src, c.size), c.result);
        EXPECT_STREQ(buf, c.expect);
    }
}

TEST(Strlcat, DestinationWithoutNulIsLeftAlone)
{
    char buf[4] = {'a', 'b', 'c', 'Z'};
    // No NUL lies within size 3, so nothing is appended and the result is size plus source length.
    // With size 0 it is 0 + 3.
    EXPECT_EQ(strlcat(buf, "def", 3), 6u); // 3 + 3
    EXPECT_EQ(std::memcmp(buf, "abcZ", 4), 0);
    EXPECT_EQ(strlcat(buf, "def", 0), 3u);
    EXPECT_EQ(std::memcmp(buf, "abcZ", 4), 0);
}

// The value is returned even when it is out of range ("65536" gives 65536 with GT_MAX). Leading
// spaces and a sign are accepted, and trailing text is ignored ("12ab" gives 12). Text with no
// digits gives 0 with status 0. Overflow saturates at 2147483647 with ERANGE, unless it also falls
// outside a non-negative max, which gives GT_MAX.
TEST(StrtolWrapper, ValuesAndStatuses)
{
    const struct {
        const char *text;
        int min, max;
        int value;
        int status;
    } cases[] = {
        {"22", 1, 65535, 22, 0},
        {"0", 1, 65535, 0, QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN},
        {"65536", 1, 65535, 65536, QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX},
        {"65535", 1, 65535, 65535, 0},
        {"1", 1, 65535, 1, 0},
        {"12ab", 0, 100, 12, 0},
        {"abc", 0, 100, 0, 0},
        {"", 0, 100, 0, 0},
        {"  +17", 0, 100, 17, 0},
        {"-5", 0, 100, -5, QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN},
        {"-5", -10, -1, -5, 0}, // negative max: no upper bound
        {"99999", 0, -1, 99999, 0},
        {"99999999999", 0, -1, 2147483647, ERANGE},
        {"2147483647", 0, -1, 2147483647, 0},
        {"2147483648", 0, -1, 2147483647, ERANGE},
        // A range error below the minimum is reported as below the range.
        {"-99999999999", 0, -1, -2147483647 - 1, QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN},
        {"99999999999", 0, 100, 2147483647, QEL_ERROR_INVALID_DATA_UTIL_STRTOL_GT_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' [" + std::to_string(c.min) + "," +
                     std::to_string(c.max) + "]");
        // Every case expects the status to be written, 0 included, so a preset value that no case
        // expects shows a call that left it alone.
        int status = -12345;
        EXPECT_EQ(strtol_wrapper(c.text, c.min, c.max, 0, &status), c.value);
        EXPECT_EQ(status, c.status);
    }
}

TEST(StrtolWrapperDeathTest, ExitOnErrorEndsTheProcessWithTheRangeLine)
{
    // The threadsafe style re-executes the test binary for each death test instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int status = 0;
    // With exit_on_error 1, an out-of-range value prints "[*] Value N out of range [(min)-(max)]"
    // and exits with 1. An overflow first prints a "strtol: " line and then reports the saturated
    // value.
    EXPECT_EXIT(strtol_wrapper("70000", 1, 65535, 1, &status), testing::ExitedWithCode(1),
                "\\[\\*\\] Value 70000 out of range \\[\\(1\\)-\\(65535\\)\\]");
    EXPECT_EXIT(strtol_wrapper("0", 1, 65535, 1, &status), testing::ExitedWithCode(1),
                "\\[\\*\\] Value 0 out of range \\[\\(1\\)-\\(65535\\)\\]");
    EXPECT_EXIT(strtol_wrapper("99999999999", 0, -1, 1, &status), testing::ExitedWithCode(1),
                "strtol: .*\n\\[\\*\\] Value 2147483647 out of range \\[\\(0\\)-\\(-1\\)\\]");
}

TEST(StrtolWrapper, ExitOnErrorReturnsWhenInRange)
{
    int status = -1;
    EXPECT_EQ(strtol_wrapper("443", 1, 65535, 1, &status), 443);
    EXPECT_EQ(status, 0);
    // Only the value 1 asks for the exit.
    EXPECT_EQ(strtol_wrapper("0", 1, 65535, 2, &status), 0);
    EXPECT_EQ(status, QEL_ERROR_INVALID_DATA_UTIL_STRTOL_LT_MIN);
}

// zero_buf wipes at most 1500 bytes. A longer length returns QEL_ERROR_ZERO_OUT_DATA and wipes
// nothing. -1 becomes a huge unsigned length and is refused the same way. 0 succeeds and writes
// nothing.
TEST(ZeroBuf, WipesUpToTheLimitOnly)
{
    const struct {
        int len;
        int status;
        bool wiped;
    } cases[] = {
        {1, 0, true},
        {16, 0, true},
        {1500, 0, true},
        {1501, QEL_ERROR_ZERO_OUT_DATA, false},
        {-1, QEL_ERROR_ZERO_OUT_DATA, false}, // taken as unsigned
        {0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        // The buffer is 2000 bytes, more than the 1500 cap, and filled with 0xA5 so that a write
        // past n is seen.
        std::vector<unsigned char> buf(2000, 0xA5);
        EXPECT_EQ(zero_buf(buf.data(), c.len), c.status);
        // A negative length counts as 0 wiped bytes, which keeps the unsigned comparison below
        // meaningful.
        const std::size_t n = c.len > 0 ? static_cast<std::size_t>(c.len) : 0;
        for (std::size_t i = 0; i < buf.size(); ++i) {
            const bool inside = c.wiped && i < n;
            ASSERT_EQ(buf[i], inside ? 0x00 : 0xA5) << "byte " << i;
        }
    }
    // A null buffer returns 0 without writing.
    EXPECT_EQ(zero_buf(nullptr, 10), 0);
}

TEST(WipeGuard, WipesOnScopeExitAndOnDemand)
{
    unsigned char secret[3000];
    std::memset(secret, 0x5A, sizeof secret);
    {
        // The destructor wipes all 3000 bytes, although zero_buf alone would refuse that length.
        qel::wipe_guard g(secret, sizeof secret); // longer than zero_buf's cap
    }
    for (unsigned char b : secret)
        ASSERT_EQ(b, 0);

    std::memset(secret, 0x5A, sizeof secret);
    {
        qel::wipe_guard g(secret, 10);
        EXPECT_EQ(g.wipe_now(), 0);
        secret[0] = 0x77; // disarmed: the destructor must not wipe again
    }
    EXPECT_EQ(secret[0], 0x77);
    // The guard covered only bytes 0 to 9, so byte 10 keeps its fill.
    EXPECT_EQ(secret[10], 0x5A);

    {
        qel::wipe_guard g(secret, sizeof secret);
        // release disarms the guard without wiping.
        g.release();
    }
    EXPECT_EQ(secret[10], 0x5A);
}

// The result is minus the number of differing bytes. The three changes at indexes 0, 20 and 42
// give -3 over 43 bytes and -2 over 42, since index 42 is then excluded. A length of 0 or below
// gives 0.
TEST(ConstantRuntimeCmp, CountsEveryDifference)
{
    const std::string a43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
    std::string three = a43;
    three[0] = '#';
    three[20] = '#';
    three[42] = '#';
    const char with_nul_a[8] = {'a', 'b', '\0', 'x', 'y', 'z', '1', '2'};
    const char with_nul_b[8] = {'a', 'b', '\0', 'x', 'Y', 'z', '1', '2'};
    const struct {
        const void *a;
        const void *b;
        int len;
        int result;
    } cases[] = {
        {a43.data(), a43.c_str(), 43, 0},
        {a43.data(), three.data(), 43, -3},
        {a43.data(), three.data(), 42, -2},
        {a43.data(), three.data(), 0, 0},
        {a43.data(), three.data(), -5, 0},
        {with_nul_a, with_nul_b, 8, -1}, // does not stop at a NUL
        {with_nul_a, with_nul_b, 4, 0},
        {"\xff\x00", "\x00\xff", 2, -2},
    };
    // Cases are traced by index because the compared buffers are not printable text.
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(constant_runtime_cmp(c.a, c.b, c.len), c.result);
    }
}

// Only the shape is checked: digits in four groups joined by three dots, 7 to 16 characters. Group
// values are not range-checked, so 999 passes.
TEST(IsValidIpv4Addr, ShapeOnly)
{
    const struct {
        const char *text;
        int len; // -1: strlen
        int result;
    } cases[] = {
        {"1.2.3.4", -1, 1},
        {"999.999.999.999", -1, 1},
        {"10.0.0.1", -1, 1},
        {"1.2.3", -1, 0},
        {"1.2.3.4.5", -1, 0},
        {"1.2.3.a", -1, 0},
        {"1.2.3.4 ", -1, 0},
        {"1..2.3", -1, 0}, // 6 characters: too short
        {"1..23.4", -1, 1}, // shape is all that is checked
        {"1234.5678.9012.3", -1, 1}, // 16 characters
        {"1234.5678.9012.34", -1, 0}, // 17 characters
        {"10.0.0.1", 9, 0}, // the length reaches past the NUL
        {"1.2.3.4", 6, 0},
        {"192.168.1.1xyz", 11, 1}, // only the first len characters count
    };
    for (const auto &c : cases) {
        const int len = c.len < 0 ? static_cast<int>(std::strlen(c.text)) : c.len;
        SCOPED_TRACE(std::string(c.text) + " len " + std::to_string(len));
        EXPECT_EQ(is_valid_ipv4_addr(c.text, len), c.result);
    }
    // A null text is rejected.
    EXPECT_EQ(is_valid_ipv4_addr(nullptr, 7), 0);
}

// Only the standard alphabet and '=' are accepted within the first len bytes. The URL-safe '-' and
// '_', spaces, newlines and bytes above 0x7F all fail. A length of 0 accepts anything.
TEST(IsBase64, AlphabetOnly)
{
    const struct {
        const char *text;
        unsigned short len;
        int result;
    } cases[] = {
        {"QUJD", 4, 1},    {"QUJD+/09az==", 12, 1},
        {"QU-D", 4, 0},    {"QU_D", 4, 0},
        {"QU D", 4, 0},    {"QUJ\n", 4, 0},
        {"QUJ\x80", 4, 0}, {"QUJD-", 4, 1}, // the bad character lies beyond len
        {"", 0, 1},        {"-", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_base64(c.text, c.len), c.result);
    }
}

TEST(IsBase64, LengthIsTakenModulo65536)
{
    // 65536 + 2 as an int becomes 2 when passed as the 16-bit length.
    const int len = 65536 + 2;
    // 65538 converted to unsigned short is 2, so only "QU" is checked and the '-' at index 2 is
    // never reached.
    EXPECT_EQ(is_base64("QU-", static_cast<unsigned short>(len)), 1);
}

} // namespace

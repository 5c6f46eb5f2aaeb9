// Syntax checks of access, command and NAT messages and user names.
#include <gtest/gtest.h>

#include <string>

#include "qel.h"

namespace {

// One row of a status table: the text handed to a validator and the status it must return; the
// well-formed rows expect 0.
struct text_case {
    std::string text;
    int status;
};
// gtest would otherwise print the case as raw bytes, padding included.
void PrintTo(const text_case &c, std::ostream *os) { *os << c.text << " -> " << c.status; }

// Each parameterised suite below runs every row of its table through one validator. The text is
// streamed into the failure message so the failing row is named.
class AccessMsg : public ::testing::TestWithParam<text_case> {};
TEST_P(AccessMsg, Status)
{
    EXPECT_EQ(validate_access_msg(GetParam().text.c_str()), GetParam().status) << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(
    Table, AccessMsg,
    ::testing::Values(text_case{"10.0.0.1,tcp/22", 0}, text_case{"10.0.0.1,tcp/22,udp/53", 0},
                      text_case{"10.0.0.1,icmp/8", 0}, text_case{"10.0.0.1,none/1", 0},
                      // A knock without an access list asks for none/0.
                      text_case{"10.0.0.1,none/0", 0}, text_case{"10.0.0.1,tcp/0", 102},
                      text_case{"10.0.0.1,udp/0", 102}, text_case{"10.0.0.1,icmp/0", 102},
                      text_case{"10.0.0.1,none/65536", 102}, text_case{"10.0.0.1", 102},
                      text_case{"10.0.0.1,", 102}, text_case{"10.0.0.1,tcp/22,", 102},
                      text_case{"10.0.0.1,TCP/22", 102}, text_case{"10.0.0.1,tcp/65536", 102},
                      text_case{"10.0.0.1,tcp/123456", 102}, text_case{"10.0.0.1,tcp/65535", 0},
                      text_case{"10.0.0.1,tcp/22 ,udp/53", 102}, text_case{"10.0.0.1,tcpx/22", 102},
                      text_case{"10.0.0.1,icmpx/8", 102}, text_case{"10.0.0.1,tcp22", 102},
                      text_case{"10.0.0.1,tcp/", 102}, text_case{"10.0.0.1,tcp/2a", 102},
                      text_case{"10.0.0.1,tcp/00022", 0}, text_case{"999.999.999.999,tcp/22", 0},
                      text_case{"1.2.3,tcp/22", 100}, text_case{"10.0.0.1x,tcp/22", 100},
                      text_case{"1234567890.2.3.4,tcp/22", 100}, text_case{",tcp/22", 100},
                      text_case{"", 100}, text_case{"1.2.3.4.5,tcp/22", 100},
                      text_case{std::string(256, '1'), 82}));

class CmdMsg : public ::testing::TestWithParam<text_case> {};
TEST_P(CmdMsg, Status)
{
    EXPECT_EQ(validate_cmd_msg(GetParam().text.c_str()), GetParam().status) << GetParam().text;
}
// Command rows. Everything after a good address and its comma is accepted, further commas
// included. An empty command, a missing comma or a bad address gives 101. A 1400-character message
// (the 9-character prefix plus 1391) gives 81.
INSTANTIATE_TEST_SUITE_P(Table, CmdMsg,
                         ::testing::Values(text_case{"10.0.0.1,ls -l", 0},
                                           text_case{"10.0.0.1,a,b,c", 0},
                                           text_case{"10.0.0.1,", 101}, text_case{"10.0.0.1", 101},
                                           text_case{"1.2.3,ls", 101}, text_case{"host,ls", 101},
                                           text_case{"10.0.0.1," + std::string(1391, 'x'), 81}));

class NatMsg : public ::testing::TestWithParam<text_case> {};
TEST_P(NatMsg, Status)
{
    EXPECT_EQ(validate_nat_access_msg(GetParam().text.c_str()), GetParam().status)
        << GetParam().text;
}
// NAT rows. The host may be empty or a name, but exactly one comma is allowed. Spaces, slashes,
// '?', quotes and backslashes are refused, and the port must lie in 1..65535. Seventy 'h'
// characters pass while seventy-one give 103, so 70 is the longest host accepted. A 256-character
// text gives 83.
INSTANTIATE_TEST_SUITE_P(
    Table, NatMsg,
    ::testing::Values(text_case{"192.168.1.5,22", 0}, text_case{"host.example,8080", 0},
                      text_case{",22", 0}, text_case{"192.168.1.5,22,23", 103},
                      text_case{"192.168.1.5:22", 103}, text_case{"my host,22", 103},
                      text_case{"a/b,22", 103}, text_case{"a?b,22", 103}, text_case{"a\"b,22", 103},
                      text_case{"a'b,22", 103}, text_case{"a\\b,22", 103}, text_case{"host,", 103},
                      text_case{"host,0", 103}, text_case{"host,65536", 103},
                      text_case{std::string(70, 'h') + ",22", 0},
                      text_case{std::string(71, 'h') + ",22", 103},
                      text_case{std::string(256, 'h'), 83}));

class UserName : public ::testing::TestWithParam<text_case> {};
TEST_P(UserName, Status)
{
    EXPECT_EQ(validate_username(GetParam().text.c_str()), GetParam().status) << GetParam().text;
}
// Username rows. An empty name gives 89, a refused first character gives 90, and a refused later
// character gives 91. Bytes above 0x7F, DEL and tab are refused, while many punctuation marks and
// spaces pass.
INSTANTIATE_TEST_SUITE_P(Table, UserName,
                         ::testing::Values(text_case{"alice", 0}, text_case{"john.doe", 0},
                                           text_case{"O'Brien", 0},
                                           text_case{"a b@c!#$%&()-.^_`{}~", 0}, text_case{"", 89},
                                           text_case{":alice", 90}, text_case{"ali:ce", 91},
                                           text_case{"\xc3\xa9lise", 90},
                                           text_case{"el\xc3\xa9", 91}, text_case{"a\x7f", 91},
                                           text_case{"a\tb", 91},
                                           // Only the first 64 characters are looked at.
                                           text_case{std::string(64, 'a') + ":", 0}));

// A null pointer gets the same status as the empty name.
TEST(UserName, NullIsMissing) { EXPECT_EQ(validate_username(nullptr), 89); }

TEST(UserName, EveryRefusedPunctuationCharacter)
{
    // Each character in this set is refused in both places: after a leading 'a' it gives 91, as
    // the first character it gives 90.
    for (char c : std::string("\"*+,/:;<=>?[\\]|")) {
        EXPECT_EQ(validate_username((std::string("a") + c).c_str()), 91) << c;
        EXPECT_EQ(validate_username((std::string(1, c) + "a").c_str()), 90) << c;
    }
}

// have_port rows. A decimal number in 1..65535 passes, even when a comma and more text follow. A
// sign, trailing junk, empty text and the six-digit "000001" all give 102, and 256 digits give 78.
class HavePort : public ::testing::TestWithParam<text_case> {};
TEST_P(HavePort, Status)
{
    EXPECT_EQ(have_port(GetParam().text.c_str()), GetParam().status) << GetParam().text;
}
INSTANTIATE_TEST_SUITE_P(Table, HavePort,
                         ::testing::Values(text_case{"1", 0}, text_case{"65535", 0},
                                           text_case{"22,udp/53", 0}, text_case{"0", 102},
                                           text_case{"65536", 102}, text_case{"", 102},
                                           text_case{"x22", 102}, text_case{"22x", 102},
                                           text_case{"-1", 102}, text_case{"000001", 102},
                                           text_case{std::string(256, '1'), 78}));

// The list checker on its own: comma-separated entries pass, an unknown protocol gives 102, and a
// 256-character spec ("tcp/" plus 252 digits) gives 84.
TEST(ProtoPortSpec, LongTextAndEntries)
{
    EXPECT_EQ(validate_proto_port_spec("tcp/22"), 0);
    EXPECT_EQ(validate_proto_port_spec("udp/53,tcp/1"), 0);
    EXPECT_EQ(validate_proto_port_spec("sctp/22"), 102);
    EXPECT_EQ(validate_proto_port_spec(("tcp/" + std::string(252, '1')).c_str()), 84);
}

// Counts occurrences of the character within the first len bytes, stopping early at a NUL. With
// len 2, "a,b,c" shows only "a," and gives 1. In the third call the embedded NUL hides the second
// comma.
TEST(CountCharacters, StopsAtLengthAndNul)
{
    EXPECT_EQ(count_characters("a,b,c", ',', 5), 2);
    EXPECT_EQ(count_characters("a,b,c", ',', 2), 1);
    EXPECT_EQ(count_characters("a,b\0,c", ',', 6), 1);
    EXPECT_EQ(count_characters("", ',', 10), 0);
}

} // namespace

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "log_capture.h"
#include "node.h"

using namespace ziruduz;

namespace {

class TempFile {
public:
    explicit TempFile(const std::string &content)
    {
        char tmpl[] = "/tmp/ziruduz-rc-XXXXXX";
        int fd = ::mkstemp(tmpl);
        path_ = tmpl;
        std::FILE *f = ::fdopen(fd, "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Sections as ordered maps, for comparison independent of hash order.
using Flat = std::map<std::string, std::map<std::string, std::string>>;

Flat flatten(const Config &c)
{
    Flat out;
    for (const auto &[name, section] : c.sections)
        for (const auto &[k, v] : section)
            out[name][k] = v;
    return out;
}

std::optional<Flat> read(const std::string &content)
{
    TempFile f(content);
    auto c = Config::parse_file(f.path());
    if (!c)
        return std::nullopt;
    return flatten(*c);
}

struct ReaderCase {
    const char *what;
    std::string file;
    std::optional<Flat> expected; // nullopt: the whole file fails
};

} // namespace

TEST(RcReader, LinesAndSections)
{
    const std::string template_only =
        "# .ziradova: one stanza per server\n"
        "#\n"
        "[default]\n"
        "#SPA_SERVER_PROTO   udp\n"
        "#ALLOW_IP           resolve\n";
    const ReaderCase cases[] = {
        {"template alone: default has no variable line, so no section", template_only, Flat{}},
        {"empty file", "", Flat{}},
        {"three stanzas", "[a]\nX 1\n[b]\nX 2\n[c]\nX 3\n",
         Flat{{"a", {{"X", "1"}}}, {"b", {{"X", "2"}}}, {"c", {{"X", "3"}}}}},
        {"a section of comments only makes no section", "[a]\n# X 1\n#Y 2\n[b]\nX 1\n",
         Flat{{"b", {{"X", "1"}}}}},
        {"default with variables is a section", "[default]\nSPA_SERVER h\n",
         Flat{{"default", {{"SPA_SERVER", "h"}}}}},
        {"lines before the first header are skipped", "X 1\n[a]\nY 2\n", Flat{{"a", {{"Y", "2"}}}}},
        {"';' does not start a comment", "[a]\n;X 1\n", Flat{{"a", {{";X", "1"}}}}},
        {"blanks then '#' is a comment", "[a]\n   # X 1\n\tY 2\n", Flat{{"a", {{"Y", "2"}}}}},
        {"value keeps inner blanks, '#' and ';'", "[a]\nSPA_SERVER  host.lan  # office ; x  \n",
         Flat{{"a", {{"SPA_SERVER", "host.lan  # office ; x"}}}}},
        {"text after ']' makes no header", "[a]\nX 1\n[b] # note\nY 2\n",
         Flat{{"a", {{"X", "1"}, {"[b]", "# note"}, {"Y", "2"}}}}},
        {"header names keep their case", "[Web1]\nX 1\n[web1]\nX 2\n",
         Flat{{"Web1", {{"X", "1"}}}, {"web1", {{"X", "2"}}}}},
        {"header name is untrimmed and may hold blanks and brackets", "[ a [b] ]\nX 1\n",
         Flat{{" a [b] ", {{"X", "1"}}}}},
        {"empty header name", "[]\nX 1\n", Flat{{"", {{"X", "1"}}}}},
        {"name ending in ':' keeps it", "[a]\nSPA_SERVER: h\n", Flat{{"a", {{"SPA_SERVER:", "h"}}}}},
        {"a name alone is skipped", "[a]\nSPA_SERVER\nX 1\n", Flat{{"a", {{"X", "1"}}}}},
        {"unknown names are stored like any other", "[a]\nNOT_A_VARIABLE 1\n",
         Flat{{"a", {{"NOT_A_VARIABLE", "1"}}}}},
        {"split at the first white space, a tab", "[a]\nX\t  1 2\n", Flat{{"a", {{"X", "1 2"}}}}},
        {"split at a no-break space (U+00A0)", "[a]\nX\xC2\xA0" "1\n", Flat{{"a", {{"X", "1"}}}}},
        {"Unicode white space trimmed at both ends (U+3000, U+2009)",
         "\xE3\x80\x80[a]\xE2\x80\x89\nX 1\xE3\x80\x80\n", Flat{{"a", {{"X", "1"}}}}},
        {"a non-white-space letter is part of the name", "[a]\nX\xC3\xA9 1\n",
         Flat{{"a", {{"X\xC3\xA9", "1"}}}}},
        {"later value wins", "[a]\nX 1\nX 2\n", Flat{{"a", {{"X", "2"}}}}},
        {"a repeated header continues its section", "[a]\nX 1\n[b]\nY 1\n[a]\nZ 1\n",
         Flat{{"a", {{"X", "1"}, {"Z", "1"}}}, {"b", {{"Y", "1"}}}}},
        {"carriage return line ends read like newlines", "[a]\r\nX 1\r\nY 2\r\n",
         Flat{{"a", {{"X", "1"}, {"Y", "2"}}}}},
        {"last line without newline", "[a]\nX 1", Flat{{"a", {{"X", "1"}}}}},
        {"one byte of bad UTF-8 anywhere fails the whole file", "[a]\nX 1\n[b]\nY \xFF\n",
         std::nullopt},
        {"bad UTF-8 in a comment fails too", "# caf\xE9\n[a]\nX 1\n", std::nullopt},
        {"bad UTF-8 in the last line without newline", "[a]\nX 1\n\xC3", std::nullopt},
        {"overlong encoding is not UTF-8", "[a]\nX \xC0\xAF\n", std::nullopt},
        {"surrogate is not UTF-8", "[a]\nX \xED\xA0\x80\n", std::nullopt},
        {"valid 4-byte character", "[a]\nX \xF0\x9F\x94\x91\n", Flat{{"a", {{"X", "\xF0\x9F\x94\x91"}}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read(c.file);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(RcReader, LinesLongerThanTheBufferAndSplitCarriageReturns)
{
    // A value of 20000 bytes spans three reads of the 8 KiB buffer, and a
    // CR/LF pair falls on the buffer boundary.
    std::string value(20000, 'v');
    std::string head = "[a]\n";
    std::string pad = "P " + std::string(Config::kBufferSize - head.size() - 3, 'p') + "\r\n";
    std::string file = head + pad + "X " + value + "\nY 2\n";
    ASSERT_EQ(file[Config::kBufferSize - 1], '\r');
    auto got = read(file);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["a"]["X"], value);
    EXPECT_EQ((*got)["a"]["P"], std::string(Config::kBufferSize - head.size() - 3, 'p'));
    EXPECT_EQ((*got)["a"]["Y"], "2");
}

TEST(RcReader, MissingFileIsAnError)
{
    std::error_code ec;
    EXPECT_FALSE(Config::parse_file("/nonexistent/dir/.ziradova", &ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    TempFile bad("[a]\nX \xFF\n");
    EXPECT_FALSE(Config::parse_file(bad.path(), &ec));
    EXPECT_EQ(ec, std::errc::illegal_byte_sequence);
    EXPECT_TRUE(Config::create().sections.empty());
}

namespace {

struct PortCase {
    const char *access;
    std::vector<PortDetail> ports;
};

PortDetail tcp(std::uint64_t p) { return {p, PortState::Silent, PortProtoType::Tcp}; }
PortDetail udp(std::uint64_t p) { return {p, PortState::Silent, PortProtoType::Udp}; }

} // namespace

TEST(PortDetails, AccessEntries)
{
    const PortCase cases[] = {
        {"tcp/22, udp/53", {tcp(22), udp(53)}}, // blanks around an entry are not its protocol
        {"tcp/22,udp/53", {tcp(22), udp(53)}},
        {" udp/53 ,\tudp/54\t", {udp(53), udp(54)}},
        {"tcp/22,\xC2\xA0udp/53\xE3\x80\x80", {tcp(22), udp(53)}}, // U+00A0, U+3000
        {"TCP/22", {tcp(22)}},
        {"UDP/53", {udp(53)}},
        {"uDp/53", {udp(53)}},
        {"icmp/0", {tcp(0)}},
        {"/5", {tcp(5)}},
        {"u dp/5", {tcp(5)}},
        {"tcp/+22", {tcp(22)}},
        {"tcp/-22", {}},
        {"tcp/ssh", {}},
        {"tcp/", {}},
        {"tcp", {}},
        {"tcp/+", {}},
        {"tcp/ 22", {}},
        {"tcp/22 ", {tcp(22)}},
        {"udp /53", {tcp(53)}}, // a blank inside the entry stays
        {"tcp/2/2", {}},
        {"tcp/65536", {tcp(65536)}},
        {"tcp/70000", {tcp(70000)}},
        {"tcp/18446744073709551615", {tcp(18446744073709551615ULL)}},
        {"tcp/18446744073709551616", {}},
        {"tcp/99999999999999999999", {}},
        {"tcp/0022", {tcp(22)}},
        {"", {}},
        {",,tcp/1,,", {tcp(1)}},
        {"tcp/1,bad,udp/2,tcp/x,tcp/3", {tcp(1), udp(2), tcp(3)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.access);
        Node n;
        n.access = c.access;
        EXPECT_EQ(Node::parse_port_details(n).ports, c.ports);
    }
}

TEST(NodeMapping, FieldsFromTheStanza)
{
    TempFile f("[web]\n"
               "SPA_SERVER_PROTO udp\n"
               "SPA_SERVER 10.0.0.1 # office\n"
               "SPA_SERVER_PORT 62201\n"
               "ALLOW_IP resolve\n"
               "ACCESS tcp/22,udp/53\n"
               "SPOOF_USER bob\n"
               "FW_TIMEOUT 30\n"
               "KEY_BASE64 c2VjcmV0\n"
               "spa_server lower-case-is-not-the-name\n");
    auto c = Config::parse_file(f.path());
    ASSERT_TRUE(c);
    auto nodes = Node::from_config(*c);
    ASSERT_EQ(nodes.size(), 1u);
    const Node &n = nodes[0];
    EXPECT_EQ(n.name, "web");
    EXPECT_EQ(n.spa_server_proto, "udp");
    EXPECT_EQ(n.spa_server, "10.0.0.1 # office");
    EXPECT_EQ(n.spa_server_port, "62201");
    EXPECT_EQ(n.allow_ip, "resolve");
    EXPECT_EQ(n.access, "tcp/22,udp/53");
    EXPECT_EQ(n.spoof_user, "bob");
    EXPECT_EQ(n.fw_timeout, "30");
    EXPECT_EQ(n.ports, (std::vector<PortDetail>{tcp(22), udp(53)}));
    EXPECT_EQ(n.index, 0u);
    EXPECT_EQ(n.auto_open, 1);
    EXPECT_EQ(n.opened, 0);
}

// The card and the health checks use the name the knock goes to. The knock
// client reads the value's first word and refuses one longer than its
// 49-character field, so the knock sends nothing: such a node has no server
// to show or probe. The reader's own differences stay (the whole value).
TEST(NodeMapping, ServerNameTheKnockRefusesIsNeitherShownNorProbed)
{
    const std::string fits(49, 'h');
    const std::string one_more(50, 'h');
    const std::string long_comment = " # " + std::string(60, 'c');
    struct {
        const char *what;
        std::string value;
        std::string spa_server;
        bool logged;
    } cases[] = {
        {"fills the client's field", fits, fits, false},
        {"one character more", one_more, "", true},
        {"too long up to a ';'", one_more + ";x", "", true},
        {"too long up to a tab", one_more + "\tx", "", true},
        {"short name, long comment: the knock uses the short name", fits + long_comment,
         fits + long_comment, false},
        {"short name before ';'", "h.example;" + one_more, "h.example;" + one_more, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f("[web]\nSPA_SERVER " + c.value + "\nACCESS tcp/22\n");
        auto config = Config::parse_file(f.path());
        ASSERT_TRUE(config);
        testing_support::LogCapture log;
        auto nodes = Node::from_config(*config);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].spa_server, c.spa_server);
        EXPECT_EQ(nodes[0].ports.size(), 1u) << "the node and its ports stay";
        std::vector<std::string> expected;
        if (c.logged)
            expected.push_back("SPA_SERVER of [web] is longer than 49 characters: the knock "
                               "refuses it, so it is neither shown nor probed");
        EXPECT_EQ(log.texts(), expected);
    }
}

TEST(NodeMapping, OneNodePerSectionWithIndexesInListOrder)
{
    TempFile f("[default]\nACCESS tcp/1\n[a]\nX 1\n[b]\nSPA_SERVER h\n[c]\n# only a comment\n"
               "[Web1]\nX 1\n[web1]\nX 1\n");
    auto c = Config::parse_file(f.path());
    ASSERT_TRUE(c);
    auto nodes = Node::from_config(*c);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].index, i);
        names.push_back(nodes[i].name);
        if (nodes[i].name != "b") {
            EXPECT_EQ(nodes[i].spa_server, "");
        }
    }
    // In the file's order.
    EXPECT_EQ(names, (std::vector<std::string>{"default", "a", "b", "Web1", "web1"}));
    EXPECT_TRUE(Node::from_config(Config::create()).empty());
}

TEST(NodeMapping, NodesComeInTheOrderOfTheHeadersFirstAppearance)
{
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"five sections out of alphabetical order",
         "[kilo]\nX 1\n[alpha]\nX 1\n[zulu]\nX 1\n[echo]\nX 1\n[bravo]\nX 1\n",
         {"kilo", "alpha", "zulu", "echo", "bravo"}},
        {"a repeated header keeps the section's first place",
         "[b]\nX 1\n[a]\nX 1\n[b]\nY 1\n[c]\nX 1\n", {"b", "a", "c"}},
        {"a header whose variables come under a later repeat keeps its first place",
         "[late]\n# nothing yet\n[early]\nX 1\n[late]\nX 1\n", {"late", "early"}},
        {"sections without variable lines leave no gap", "[x]\n[y]\nX 1\n[z]\n[w]\nX 1\n",
         {"y", "w"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f(c.file);
        // Several reads: the order must not depend on a hash seed or on the
        // map's growth.
        for (int run = 0; run < 3; ++run) {
            auto config = Config::parse_file(f.path());
            ASSERT_TRUE(config);
            std::vector<std::string> names;
            for (const Node &n : Node::from_config(*config))
                names.push_back(n.name);
            EXPECT_EQ(names, c.names);
        }
    }
}

TEST(RcReader, AFailureSaysWhy)
{
    struct Case {
        const char *what;
        std::string content; // written to a file, unless `path` is given
        const char *path;
        std::errc error;
        const char *reason;
    };
    const std::string long_line = "[a]\nX " + std::string(Config::kBufferSize * 2, 'v') + "\xFE\n";
    const Case cases[] = {
        {"a bad byte in the second line", "[a]\nX caf\xE9\n", nullptr,
         std::errc::illegal_byte_sequence, "not UTF-8 text (byte 0xE9 at offset 9)"},
        {"a bad first byte", "\xFF[a]\n", nullptr, std::errc::illegal_byte_sequence,
         "not UTF-8 text (byte 0xFF at offset 0)"},
        {"a cut sequence names its first byte", "[a]\r\nX \xC3", nullptr,
         std::errc::illegal_byte_sequence, "not UTF-8 text (byte 0xC3 at offset 7)"},
        {"a bad byte behind two buffer fills", long_line, nullptr, std::errc::illegal_byte_sequence,
         nullptr},
        {"a missing file", "", "/nonexistent/dir/.ziradova", std::errc::no_such_file_or_directory,
         "No such file or directory"},
        {"a directory", "", "/", std::errc::is_a_directory, "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f(c.content);
        const std::string path = c.path != nullptr ? c.path : f.path();
        Config::ReadFailure failure;
        EXPECT_FALSE(Config::parse_file(path, &failure));
        EXPECT_EQ(failure.error, c.error);
        const std::string reason =
            c.reason != nullptr ? c.reason
                                : "not UTF-8 text (byte 0xFE at offset " +
                                      std::to_string(long_line.size() - 2) + ")";
        EXPECT_EQ(Config::describe(path, failure), "no nodes from the rc file " + path + ": " + reason);
    }
}

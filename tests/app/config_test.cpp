#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "file_kinds.h"
#include "log_capture.h"
#include "memory_scan.h"
#include "node.h"
#include "qel_util.h"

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
    for (const auto &[name, section] : c.sections) {
        auto &flat = out[name];
        for (const auto &[k, v] : section)
            flat[std::string(k)] = std::string(v);
    }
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
    const std::string template_only = "# .ziradova: one stanza per server\n"
                                      "#\n"
                                      "[default]\n"
                                      "#SPA_SERVER_PROTO   udp\n"
                                      "#ALLOW_IP           resolve\n";
    // A file one byte short of a full buffer: the byte put after it is the
    // last of the first read.
    const std::string head = "[a]\nSPA_SERVER ";
    const std::string long_value(Config::kBufferSize - head.size() - 1, 'h');
    const std::string full_buffer = head + long_value;
    const ReaderCase cases[] = {
        {"template alone: default has no variable line, so no section", template_only, Flat{}},
        {"empty file", "", Flat{}},
        {"three stanzas", "[a]\nSPA_SERVER 1\n[b]\nSPA_SERVER 2\n[c]\nSPA_SERVER 3\n",
         Flat{{"a", {{"SPA_SERVER", "1"}}},
              {"b", {{"SPA_SERVER", "2"}}},
              {"c", {{"SPA_SERVER", "3"}}}}},
        {"a section of comments only makes no section", "[a]\n# X 1\n#Y 2\n[b]\nSPA_SERVER 1\n",
         Flat{{"b", {{"SPA_SERVER", "1"}}}}},
        {"default with variables is a section", "[default]\nSPA_SERVER h\n",
         Flat{{"default", {{"SPA_SERVER", "h"}}}}},
        {"lines before the first header are skipped", "X 1\n[a]\nACCESS 2\n",
         Flat{{"a", {{"ACCESS", "2"}}}}},
        // The line makes the section; ";SPA_SERVER" is no name a node uses.
        {"';' does not start a comment", "[a]\n;SPA_SERVER 1\n", Flat{{"a", {}}}},
        {"blanks then '#' is a comment", "[a]\n   # X 1\n\tACCESS 2\n",
         Flat{{"a", {{"ACCESS", "2"}}}}},
        {"value keeps inner blanks, '#' and ';'", "[a]\nSPA_SERVER  host.lan  # office ; x  \n",
         Flat{{"a", {{"SPA_SERVER", "host.lan  # office ; x"}}}}},
        {"text after ']' makes no header", "[a]\nSPA_SERVER 1\n[b] # note\nACCESS 2\n",
         Flat{{"a", {{"SPA_SERVER", "1"}, {"ACCESS", "2"}}}}},
        {"header names keep their case", "[Web1]\nSPA_SERVER 1\n[web1]\nSPA_SERVER 2\n",
         Flat{{"Web1", {{"SPA_SERVER", "1"}}}, {"web1", {{"SPA_SERVER", "2"}}}}},
        {"header name is untrimmed and may hold blanks and brackets", "[ a [b] ]\nSPA_SERVER 1\n",
         Flat{{" a [b] ", {{"SPA_SERVER", "1"}}}}},
        {"empty header name", "[]\nSPA_SERVER 1\n", Flat{{"", {{"SPA_SERVER", "1"}}}}},
        {"name ending in ':' keeps it, so it is not SPA_SERVER", "[a]\nSPA_SERVER: h\n",
         Flat{{"a", {}}}},
        {"a name alone is skipped", "[a]\nSPA_SERVER\nACCESS 1\n", Flat{{"a", {{"ACCESS", "1"}}}}},
        {"an unknown name makes the section but is not kept", "[a]\nNOT_A_VARIABLE 1\n",
         Flat{{"a", {}}}},
        {"no key is kept, in any of its forms",
         "[a]\nKEY k1\nKEY_BASE64 azE=\nHMAC_KEY h1\nHMAC_KEY_BASE64 aDE=\nKEY_FILE /k\n"
         "HMAC_KEY_FILE /h\nGPG_SIGNING_PW pw\nSPA_SERVER h\n",
         Flat{{"a", {{"SPA_SERVER", "h"}}}}},
        {"a stanza of key lines alone is still a section", "[a]\nKEY_BASE64 azE=\n",
         Flat{{"a", {}}}},
        {"the seven variables a node uses are kept",
         "[a]\nSPA_SERVER_PROTO udp\nSPA_SERVER h\nSPA_SERVER_PORT 1\nALLOW_IP ip\n"
         "ACCESS tcp/1\nSPOOF_USER u\nFW_TIMEOUT 9\nUSE_HMAC Y\n",
         Flat{{"a",
               {{"SPA_SERVER_PROTO", "udp"},
                {"SPA_SERVER", "h"},
                {"SPA_SERVER_PORT", "1"},
                {"ALLOW_IP", "ip"},
                {"ACCESS", "tcp/1"},
                {"SPOOF_USER", "u"},
                {"FW_TIMEOUT", "9"}}}}},
        {"split at the first white space, a tab", "[a]\nSPA_SERVER\t  1 2\n",
         Flat{{"a", {{"SPA_SERVER", "1 2"}}}}},
        {"split at a no-break space (U+00A0)",
         "[a]\nSPA_SERVER\xC2\xA0"
         "1\n",
         Flat{{"a", {{"SPA_SERVER", "1"}}}}},
        {"Unicode white space trimmed at both ends (U+3000, U+2009)",
         "\xE3\x80\x80[a]\xE2\x80\x89\nSPA_SERVER 1\xE3\x80\x80\n",
         Flat{{"a", {{"SPA_SERVER", "1"}}}}},
        {"a non-white-space letter is part of the name", "[a]\nSPA_SERVER\xC3\xA9 1\n",
         Flat{{"a", {}}}},
        {"later value wins", "[a]\nSPA_SERVER 1\nSPA_SERVER 2\n",
         Flat{{"a", {{"SPA_SERVER", "2"}}}}},
        {"a repeated header continues its section",
         "[a]\nSPA_SERVER 1\n[b]\nACCESS 1\n[a]\nALLOW_IP 1\n",
         Flat{{"a", {{"SPA_SERVER", "1"}, {"ALLOW_IP", "1"}}}, {"b", {{"ACCESS", "1"}}}}},
        {"carriage return line ends read like newlines", "[a]\r\nSPA_SERVER 1\r\nACCESS 2\r\n",
         Flat{{"a", {{"SPA_SERVER", "1"}, {"ACCESS", "2"}}}}},
        {"last line without newline", "[a]\nSPA_SERVER 1", Flat{{"a", {{"SPA_SERVER", "1"}}}}},
        {"one byte of bad UTF-8 anywhere fails the whole file",
         "[a]\nSPA_SERVER 1\n[b]\nACCESS \xFF\n", std::nullopt},
        {"bad UTF-8 in a comment fails too", "# caf\xE9\n[a]\nSPA_SERVER 1\n", std::nullopt},
        {"bad UTF-8 in the last line without newline", "[a]\nSPA_SERVER 1\n\xC3", std::nullopt},
        {"overlong encoding is not UTF-8", "[a]\nSPA_SERVER \xC0\xAF\n", std::nullopt},
        {"surrogate is not UTF-8", "[a]\nSPA_SERVER \xED\xA0\x80\n", std::nullopt},
        {"valid 4-byte character", "[a]\nSPA_SERVER \xF0\x9F\x94\x91\n",
         Flat{{"a", {{"SPA_SERVER", "\xF0\x9F\x94\x91"}}}}},
        // A 0x1A as the file's last byte is an end-of-file mark, as the
        // knock client reads it; anywhere else it is a byte of its line.
        {"final 0x1A after a value without newline", "[a]\nSPA_SERVER 127.0.0.1\x1A",
         Flat{{"a", {{"SPA_SERVER", "127.0.0.1"}}}}},
        {"final 0x1A after a carriage return without newline", "[a]\nSPA_SERVER h\r\x1A",
         Flat{{"a", {{"SPA_SERVER", "h"}}}}},
        {"final 0x1A after a newline", "[a]\nSPA_SERVER 127.0.0.1\n\x1A",
         Flat{{"a", {{"SPA_SERVER", "127.0.0.1"}}}}},
        {"0x1A in the middle of a line is a byte of the value",
         "[a]\nSPA_SERVER h\x1Ay\nACCESS tcp/22\x1A\n",
         Flat{{"a", {{"SPA_SERVER", "h\x1Ay"}, {"ACCESS", "tcp/22\x1A"}}}}},
        {"two 0x1A at the end: only the last is the mark", "[a]\nSPA_SERVER h\x1A\x1A",
         Flat{{"a", {{"SPA_SERVER", "h\x1A"}}}}},
        {"a file of only 0x1A", "\x1A", Flat{}},
        {"final 0x1A as the last byte of a full buffer", full_buffer + "\x1A",
         Flat{{"a", {{"SPA_SERVER", long_value}}}}},
        {"final 0x1A as the only byte of the next read", full_buffer + "z\x1A",
         Flat{{"a", {{"SPA_SERVER", long_value + "z"}}}}},
        {"0x1A at the end of a full buffer with more after it", full_buffer + "\x1Az",
         Flat{{"a", {{"SPA_SERVER", long_value + "\x1Az"}}}}},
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
    const std::string name = "SPOOF_USER ";
    const std::string padding(Config::kBufferSize - head.size() - name.size() - 1, 'p');
    std::string pad = name + padding + "\r\n";
    std::string file = head + pad + "SPA_SERVER " + value + "\nACCESS 2\n";
    ASSERT_EQ(file[Config::kBufferSize - 1], '\r');
    auto got = read(file);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["a"]["SPA_SERVER"], value);
    EXPECT_EQ((*got)["a"]["SPOOF_USER"], padding);
    EXPECT_EQ((*got)["a"]["ACCESS"], "2");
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
         "[b]\nX 1\n[a]\nX 1\n[b]\nY 1\n[c]\nX 1\n",
         {"b", "a", "c"}},
        {"a header whose variables come under a later repeat keeps its first place",
         "[late]\n# nothing yet\n[early]\nX 1\n[late]\nX 1\n",
         {"late", "early"}},
        {"sections without variable lines leave no gap",
         "[x]\n[y]\nX 1\n[z]\n[w]\nX 1\n",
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
        {"a directory", "", "/", std::errc::permission_denied, "it is not a regular file"},
        {"a device that never ends", "", "/dev/zero", std::errc::permission_denied,
         "it is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f(c.content);
        const std::string path = c.path != nullptr ? c.path : f.path();
        Config::ReadFailure failure;
        EXPECT_FALSE(Config::parse_file(path, &failure));
        EXPECT_EQ(failure.error, c.error);
        const std::string reason = c.reason != nullptr
                                       ? c.reason
                                       : "not UTF-8 text (byte 0xFE at offset " +
                                             std::to_string(long_line.size() - 2) + ")";
        EXPECT_EQ(Config::describe(path, failure),
                  "no nodes from the rc file " + path + ": " + reason);
    }
}

// Every kind of file the knock client meets at its rc path: what the client
// reads gives nodes here, what it refuses gives none and says why, and none
// of them makes the read wait (a FIFO, /dev/zero), each within a bound far
// above what a read takes.
TEST(RcReader, EachFileKindGivesNodesOrNoNodesAndItsReason)
{
    char tmpl[] = "/tmp/ziruduz-kinds-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/.ziradova";
    std::string skipped;
    for (const file_kinds::kind &k : file_kinds::all()) {
        SCOPED_TRACE(k.name);
        const file_kinds::made m =
            file_kinds::make(k, path, "[web]\nSPA_SERVER 10.0.0.1\nACCESS tcp/22\n");
        if (!m.skip.empty()) {
            skipped += std::string("\n  ") + k.name + ": " + m.skip;
            continue;
        }
        ASSERT_TRUE(m.ok) << m.error;
        const file_kinds::bounded run = file_kinds::run_bounded([&] {
            Config::ReadFailure failure;
            auto config = Config::parse_file(path, &failure);
            if (!config)
                return Config::describe(path, failure);
            const auto nodes = Node::from_config(*config);
            return std::to_string(nodes.size()) + " node, " +
                   (nodes.empty() ? std::string() : nodes[0].spa_server) +
                   (config->readable_by_others ? ", readable by others" : "");
        });
        ASSERT_EQ(run.failure, "");
        std::string expected;
        switch (k.expect) {
        case file_kinds::verdict::read: expected = "1 node, 10.0.0.1"; break;
        case file_kinds::verdict::read_with_warning:
            expected = "1 node, 10.0.0.1, readable by others";
            break;
        default:
            expected = "no nodes from the rc file " + path + ": " + file_kinds::reason(k.expect);
        }
        EXPECT_EQ(run.output, expected);
    }
    file_kinds::remove(path);
    ::rmdir(tmpl);
    if (!skipped.empty())
        GTEST_SKIP() << "rows that need another user were not run:" << skipped;
}

// The reader takes no more than a bound far above any real rc file, however
// much the file holds, and says so.
TEST(RcReader, AFileAboveTheSizeBoundGivesNoNodes)
{
    const std::string head = "[web]\nSPA_SERVER 10.0.0.1\n";
    auto padded = [&](std::uint64_t size, bool lines) {
        std::string file = head;
        while (file.size() < size) {
            const std::size_t left = static_cast<std::size_t>(size - file.size());
            if (lines && left > 1) {
                const std::size_t n = std::min<std::size_t>(left - 1, 79);
                file += "#" + std::string(n - 1, 'c') + "\n";
            } else {
                file += std::string(left, 'c');
            }
        }
        return file;
    };
    struct Case {
        const char *what;
        std::string content;
        bool read;
    };
    const Case cases[] = {
        {"exactly the bound, in lines", padded(Config::kMaxFileSize, true), true},
        {"one byte more, in lines", padded(Config::kMaxFileSize + 1, true), false},
        {"one line above the bound", padded(Config::kMaxFileSize + 1, false), false},
        {"twice the bound", padded(2 * Config::kMaxFileSize, true), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f(c.content);
        Config::ReadFailure failure;
        auto config = Config::parse_file(f.path(), &failure);
        ASSERT_EQ(config.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(Node::from_config(*config).size(), 1u);
        } else {
            EXPECT_EQ(failure.error, std::errc::file_too_large);
            EXPECT_EQ(Config::describe(f.path(), failure),
                      "no nodes from the rc file " + f.path() + ": larger than 4 MiB");
        }
    }
}

#ifdef __linux__
namespace {

// A key that the test itself never holds in clear: kept XORed with a mask,
// so a scan of this process's memory finds the reader's copies and never the
// test's. 44 characters, as a 32-byte key in Base64: longer than what the
// heap overwrites of a freed block (its first 16 bytes).
constexpr unsigned char kMask = 0x5a;

struct MaskedKey {
    std::array<unsigned char, 44> bytes{};
    constexpr explicit MaskedKey(const char (&plain)[45])
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(plain[i]) ^ kMask;
    }
};
constexpr MaskedKey kMarker("Rm9yZ290dGVuLWtleS1vZi10aGUtYXBwLXJlYWRlcjE=");

// Writes an rc file whose KEY_BASE64 and HMAC_KEY_BASE64 are the marker (or,
// with `marker` false, a stand-in of the same length), from a buffer that is
// wiped afterwards.
void write_rc_with_marker(const std::string &path, bool marker = true)
{
    const std::string head = "[web]\nSPA_SERVER 10.0.0.1\nACCESS tcp/22\n";
    const std::string names[] = {"KEY_BASE64 ", "HMAC_KEY_BASE64 "};
    std::vector<char> text;
    text.reserve(4096); // one block: no partial copy left by growing
    text.insert(text.end(), head.begin(), head.end());
    for (const std::string &name : names) {
        text.insert(text.end(), name.begin(), name.end());
        for (unsigned char c : kMarker.bytes)
            text.push_back(marker ? static_cast<char>(c ^ kMask) : 'A');
        text.push_back('\n');
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    qel::secure_wipe(text.data(), text.size());
}

// Where in this process's writable memory a piece of the marker lies: its
// first or its last 24 characters, so that a copy whose head the heap has
// overwritten on freeing still counts.
std::vector<std::string> places_holding_the_marker()
{
    constexpr std::size_t kPiece = 24;
    std::vector<std::string> found;
    for (std::size_t from : {std::size_t{0}, kMarker.bytes.size() - kPiece}) {
        const auto places = memory_scan::places_holding(kMarker.bytes.data() + from, kPiece, kMask);
        found.insert(found.end(), places.begin(), places.end());
    }
    return found;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &e : v)
        s += " " + e;
    return s;
}

} // namespace

// The reader keeps no key: while its result lives and after it is gone, no
// piece of a key of the file is anywhere in the process (not in the map, not
// in a freed line or read buffer, not on the stack).
TEST(RcReader, KeepsNoKeyOfTheFileInMemory)
{
    char tmpl[] = "/tmp/ziruduz-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/.ziradova";
    // The first call of a library function goes through the dynamic
    // linker, which saves the vector registers on the stack: a key that a
    // copy routine left in them would land there, outside the reader's
    // reach. A read of the same file without the key binds them all first.
    write_rc_with_marker(path, false);
    {
        std::optional<Config> config = Config::parse_file(path);
        ASSERT_TRUE(config);
        EXPECT_EQ(Node::from_config(*config).size(), 1u);
    }
    write_rc_with_marker(path);
    ASSERT_TRUE(places_holding_the_marker().empty()) << "the scan is not sound";
    {
        std::optional<Config> config = Config::parse_file(path);
        ASSERT_TRUE(config);
        EXPECT_EQ(Node::from_config(*config).size(), 1u);
        const auto places = places_holding_the_marker();
        EXPECT_TRUE(places.empty()) << "a key read is held at:" << joined(places);
    }
    const auto places = places_holding_the_marker();
    EXPECT_TRUE(places.empty()) << "a key read is left at:" << joined(places);
    std::remove(path.c_str());
    ::rmdir(tmpl);
}
#endif

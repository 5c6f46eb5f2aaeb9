// After a knock no secret is left where the code wipes: every buffer handed
// to the wipe primitives is watched through the library's wipe observer, once
// while it still holds its bytes and once after. The encryption key, the
// HMAC key and the plaintext must each have passed through a wipe, and every
// wiped buffer must read back all zero. And no key, in any of its forms,
// reaches the verbose log (context dump included) or the saved-arguments
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "digest.h"
#include "keys.h"
#include "knock_fixture.h"
#include "knock_sequence.h"
#include "memory_scan.h"
#include "qel.h"
#include "qel_util.h"
#include "wipe_observer.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

// A buffer being wiped may hold bytes that were never written (the unused
// tail of a work buffer); the watch reads them on purpose, so under memcheck
// its copy is marked as defined.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define WATCH_MAKE_DEFINED(p, n) VALGRIND_MAKE_MEM_DEFINED(p, n)
#else
#define WATCH_MAKE_DEFINED(p, n) ((void)(p), (void)(n))
#endif

using namespace knock_test;

namespace {

// Watches every wipe of the knock. Single-threaded: the knock runs in the
// test's thread.
struct wipe_watch {
    std::vector<std::string> needles;
    std::vector<int> held; // wipes whose buffer held needles[i] before
    std::vector<int> held_in_key_buf; // of those, buffers of a key's size
    std::vector<int> held_in_block; // of those, digest block copies
    std::vector<int> held_in_stream; // of those, key files' stdio buffers
    std::vector<std::string> before; // each wiped buffer's bytes before the wipe
    int wipes = 0;
    int left_nonzero = 0; // wipes after which a byte was still set
};
wipe_watch *watch = nullptr;

bool contains(const unsigned char *buf, std::size_t len, const std::string &needle)
{
    if (needle.empty() || needle.size() > len)
        return false;
    const auto *n = reinterpret_cast<const unsigned char *>(needle.data());
    return std::search(buf, buf + len, n, n + needle.size()) != buf + len;
}

void observe(const void *buf, std::size_t len, bool cleared)
{
    if (watch == nullptr)
        return;
    std::string copy(static_cast<const char *>(buf), len);
    WATCH_MAKE_DEFINED(copy.data(), copy.size());
    const auto *p = reinterpret_cast<const unsigned char *>(copy.data());
    if (!cleared) {
        ++watch->wipes;
        for (std::size_t i = 0; i < watch->needles.size(); ++i)
            if (contains(p, len, watch->needles[i])) {
                ++watch->held[i];
                if (len == static_cast<std::size_t>(KNOCK_KEY_BUF_SIZE))
                    ++watch->held_in_key_buf[i];
                if (len == static_cast<std::size_t>(MD5_BLOCK_LEN))
                    ++watch->held_in_block[i];
                if (len == static_cast<std::size_t>(KEY_STREAM_BUF_SIZE))
                    ++watch->held_in_stream[i];
            }
        watch->before.push_back(std::move(copy));
        return;
    }
    if (std::any_of(p, p + len, [](unsigned char c) { return c != 0; }))
        ++watch->left_nonzero;
}

std::string b64(const std::string &raw)
{
    std::vector<char> out(raw.size() * 2 + 8);
    b64_encode(reinterpret_cast<const unsigned char *>(raw.data()), out.data(),
               static_cast<int>(raw.size()));
    return out.data();
}

std::string hex(const std::string &raw)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The plaintext the server recovers from the datagram: the encoded fields
// before the digest was added and the whole was encrypted.
std::string plaintext_of(const std::string &spa, const std::string &key,
                         const std::string &hmac_key)
{
    qel_ctx_t ctx = nullptr;
    std::string text;
    if (qel_new_with_data(&ctx, spa.c_str(), key.data(), static_cast<int>(key.size()),
                          QEL_ENC_MODE_CBC, hmac_key.data(), static_cast<int>(hmac_key.size()),
                          QEL_HMAC_SHA256) == 0) {
        const char *p = nullptr;
        if (qel_get_encoded_data(ctx, &p) == 0 && p != nullptr)
            text = p;
    }
    qel_destroy(ctx);
    return text;
}

// Raw key bytes: 32 for encryption and 64 for the HMAC, every byte value
// apart from NUL and newline, so no text form of them is an accident.
std::string raw_key(unsigned seed, std::size_t n)
{
    std::string k;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>((seed + i * 37) % 251 + 1);
        if (c == '\n')
            c = 0xfe;
        k += static_cast<char>(c);
    }
    return k;
}

enum class source { rc_text, rc_base64, args_text, args_base64, key_files };

struct key_case {
    const char *label;
    source from;
};
void PrintTo(const key_case &c, std::ostream *os) { *os << c.label; }

} // namespace

class Secrets : public ::testing::TestWithParam<key_case> {
protected:
    void TearDown() override { watch = nullptr; }
};

TEST_P(Secrets, KnockLeavesNoSecretInWipedBuffersLogsOrSavedArguments)
{
    const key_case c = GetParam();
    temp_home home;
    udp_listener udp;

    const bool text_keys =
        c.from == source::rc_text || c.from == source::args_text || c.from == source::key_files;
    const std::string key = text_keys ? "Zk3-enc-secret-Q7x9-r2W" : raw_key(7, 32);
    const std::string hmac_key = text_keys ? "Hm4c-secret-9fL2-pQ8-vN6-Tz1" : raw_key(91, 64);

    rc_vars vars{{"SPA_SERVER", "127.0.0.1"},
                 {"SPA_SERVER_PORT", std::to_string(udp.port())},
                 {"ALLOW_IP", "10.1.2.3"},
                 {"ACCESS", "tcp/22"},
                 {"HMAC_DIGEST_TYPE", "sha256"}};
    std::vector<std::string> args{"dozeri", "-n", "web1", "-v"};
    switch (c.from) {
    case source::rc_text:
        vars.push_back({"KEY", key});
        vars.push_back({"HMAC_KEY", hmac_key});
        break;
    case source::rc_base64:
        vars.push_back({"KEY_BASE64", b64(key)});
        vars.push_back({"HMAC_KEY_BASE64", b64(hmac_key)});
        break;
    case source::args_text:
        args.insert(args.end(), {"--key-rijndael", key, "--key-hmac", hmac_key});
        break;
    case source::args_base64:
        args.insert(args.end(),
                    {"--key-base64-rijndael", b64(key), "--key-base64-hmac", b64(hmac_key)});
        break;
    case source::key_files:
        write_file(home.path("enc.keys"), "127.0.0.1: " + key + "\n");
        write_file(home.path("hmac.keys"), "127.0.0.1: " + hmac_key + "\n");
        args.insert(args.end(), {"--get-key", home.path("enc.keys"), "--get-hmac-key",
                                 home.path("hmac.keys"), "--use-hmac"});
        break;
    }
    home.write_rc(rc_stanza("web1", vars));

    // The plaintext is only known once the datagram is decoded, so the watch
    // keeps a copy of every wiped buffer's bytes for that check.
    wipe_watch w;
    w.needles = {key, hmac_key};
    w.held.assign(w.needles.size(), 0);
    w.held_in_key_buf.assign(w.needles.size(), 0);
    w.held_in_block.assign(w.needles.size(), 0);
    w.held_in_stream.assign(w.needles.size(), 0);
    watch = &w;
    const knock_result r = [&] {
        const scoped_wipe_observer observing(observe);
        return run_knock(args);
    }();
    watch = nullptr;

    ASSERT_EQ(r.status, 0) << r.all();
    const auto got = udp.wait_for(1, 2000);
    ASSERT_EQ(got.size(), 1u);
    const std::string plain = plaintext_of(got[0], key, hmac_key);
    ASSERT_FALSE(plain.empty()) << "the datagram does not decode with the test keys";

    EXPECT_GT(w.wipes, 0);
    EXPECT_EQ(w.left_nonzero, 0) << "a wiped buffer still had a byte set";
    EXPECT_GT(w.held[0], 0) << "no wiped buffer ever held the encryption key";
    EXPECT_GT(w.held[1], 0) << "no wiped buffer ever held the HMAC key";
    // Key-sized buffers: the knock's own copy of each key, and the options
    // record's text field when the key came as text (rc file or command
    // line); a Base64 or key-file key reaches the knock's buffer only.
    const int key_bufs = c.from == source::rc_text || c.from == source::args_text ? 2 : 1;
    EXPECT_GE(w.held_in_key_buf[0], key_bufs) << "a key buffer was not wiped";
    EXPECT_GE(w.held_in_key_buf[1], key_bufs) << "an HMAC key buffer was not wiped";
    // The key derivation digests key and salt in one block: the digest's
    // copy of that block must be wiped too.
    EXPECT_GT(w.held_in_block[0], 0) << "the digest's block copy of the key was not wiped";
    if (c.from == source::key_files) {
        EXPECT_GT(w.held_in_stream[0], 0) << "the key file's read buffer was not wiped";
        EXPECT_GT(w.held_in_stream[1], 0) << "the HMAC key file's read buffer was not wiped";
    }
    const auto wiped_holding_plain = [&](std::size_t size) {
        return std::any_of(w.before.begin(), w.before.end(), [&](const std::string &b) {
            return (size == 0 || b.size() == size) && b.find(plain) != std::string::npos;
        });
    };
    EXPECT_TRUE(wiped_holding_plain(0)) << "no wiped buffer ever held the plaintext";
    EXPECT_TRUE(wiped_holding_plain(CTX_DUMP_BUF_SIZE)) << "the verbose dump was not wiped";

    // Verbose output holds the context dump; no form of either key may be in
    // it, nor in the saved command line.
    EXPECT_NE(r.all().find("SPA Field Values"), std::string::npos) << r.all();
    const std::string saved = read_file(home.path(".dozeri.run"));
    EXPECT_FALSE(saved.empty()) << "no saved-arguments file";
    for (const std::string &k : {key, hmac_key}) {
        for (const std::string &form : {k, b64(k), hex(k)}) {
            EXPECT_EQ(r.out.find(form), std::string::npos) << "key in standard output";
            EXPECT_EQ(r.err.find(form), std::string::npos) << "key in standard error";
            EXPECT_EQ(saved.find(form), std::string::npos) << "key in .dozeri.run: " << saved;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeySources, Secrets,
                         ::testing::Values(key_case{"rc_text", source::rc_text},
                                           key_case{"rc_base64", source::rc_base64},
                                           key_case{"args_text", source::args_text},
                                           key_case{"args_base64", source::args_base64},
                                           key_case{"key_files", source::key_files}),
                         [](const ::testing::TestParamInfo<key_case> &i) {
                             return std::string(i.param.label);
                         });

#ifdef __linux__
namespace {

// A secret the test itself never holds in clear: the bytes are kept XORed
// with a mask and unmasked only into buffers that are wiped again, so a scan
// of this process's memory finds the knock's copies and never the test's.
constexpr unsigned char MEM_MASK = 0xa5;

template <std::size_t N>
struct masked_text {
    std::array<unsigned char, N - 1> bytes{};
    constexpr explicit masked_text(const char (&plain)[N])
    {
        for (std::size_t i = 0; i + 1 < N; ++i)
            bytes[i] = static_cast<unsigned char>(plain[i]) ^ MEM_MASK;
    }
};

// Both keys are 20 characters: longer than a legacy key's cut, shorter than
// a digest block, so each sits whole in every block copy of the derivation.
constexpr masked_text enc_key_masked("Vq8-remnant-key-Zx20");
constexpr masked_text hmac_key_masked("Hq4-remnant-hmac-W20");

template <std::size_t N>
std::vector<char> unmasked(const masked_text<N> &m)
{
    std::vector<char> out(m.bytes.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(m.bytes[i] ^ MEM_MASK);
    return out;
}

template <std::size_t N>
std::vector<unsigned char> masked_bytes(const masked_text<N> &m)
{
    return {m.bytes.begin(), m.bytes.end()};
}

// The Base64 text of a masked key, masked in turn; the clear forms are
// wiped before it returns.
template <std::size_t N>
std::vector<unsigned char> masked_base64(const masked_text<N> &m)
{
    std::vector<char> key = unmasked(m);
    std::array<char, 2 * N + 8> text{};
    const int n = qel_base64_encode(reinterpret_cast<const unsigned char *>(key.data()),
                                    text.data(), static_cast<int>(key.size()));
    std::vector<unsigned char> out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) ^ MEM_MASK);
    qel::secure_wipe(key.data(), key.size());
    qel::secure_wipe(text.data(), text.size());
    return out;
}

// A piece of a file the test writes: plain text, or bytes kept masked.
struct file_piece {
    std::string plain;
    std::vector<unsigned char> masked;
};

// Writes the pieces straight through the descriptor, from a buffer that is
// wiped afterwards.
void write_masked_file(const std::string &path, const std::vector<file_piece> &pieces)
{
    std::vector<char> text;
    for (const file_piece &p : pieces) {
        text.insert(text.end(), p.plain.begin(), p.plain.end());
        for (unsigned char c : p.masked)
            text.push_back(static_cast<char>(c ^ MEM_MASK));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    qel::secure_wipe(text.data(), text.size());
}

// Writes "# comment\n127.0.0.1: <key>\n".
template <std::size_t N>
void write_masked_key_file(const std::string &path, const masked_text<N> &m)
{
    write_masked_file(path,
                      {{"# keys of the test server\n127.0.0.1: ", masked_bytes(m)}, {"\n", {}}});
}

// Every place in this process's writable memory that holds the secret.
std::vector<std::string> places_holding(const std::vector<unsigned char> &masked)
{
    return memory_scan::places_holding(masked.data(), masked.size(), MEM_MASK);
}

template <std::size_t N>
std::vector<std::string> places_holding(const masked_text<N> &m)
{
    return places_holding(masked_bytes(m));
}

// The datagram decodes with the two keys, unmasked only here, after the scans.
void expect_decodes_with_the_keys(const std::string &datagram)
{
    std::vector<char> key = unmasked(enc_key_masked);
    std::vector<char> hmac_key = unmasked(hmac_key_masked);
    qel_ctx_t ctx = nullptr;
    EXPECT_EQ(qel_new_with_data(&ctx, datagram.c_str(), key.data(), static_cast<int>(key.size()),
                                QEL_ENC_MODE_CBC, hmac_key.data(),
                                static_cast<int>(hmac_key.size()), QEL_HMAC_SHA256),
              0)
        << "the datagram does not decode with the keys the knock was given";
    qel_destroy(ctx);
    qel::secure_wipe(key.data(), key.size());
    qel::secure_wipe(hmac_key.data(), hmac_key.size());
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &e : v)
        s += "\n  " + e;
    return s;
}

} // namespace

// A finished knock leaves no copy of either key anywhere in the process:
// not in the key files' read buffers, not in the block copies of the key
// derivation's digest, not on the stack or in freed heap memory. Keys of 20
// characters from key files, verbose output on.
TEST(SecretsInMemory, FinishedKnockLeavesNoKeyInProcessMemory)
{
#if __has_include(<valgrind/memcheck.h>)
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "the scan would read the tool's own memory as well";
#endif
    temp_home home;
    udp_listener udp;
    write_masked_key_file(home.path("enc.keys"), enc_key_masked);
    write_masked_key_file(home.path("hmac.keys"), hmac_key_masked);
    home.write_rc(rc_stanza("web1", {{"SPA_SERVER", "127.0.0.1"},
                                     {"SPA_SERVER_PORT", std::to_string(udp.port())},
                                     {"ALLOW_IP", "10.1.2.3"},
                                     {"ACCESS", "tcp/22"},
                                     {"HMAC_DIGEST_TYPE", "sha256"}}));
    ASSERT_TRUE(places_holding(enc_key_masked).empty()) << "the scan is not sound";

    const knock_result r =
        run_knock({"dozeri", "-n", "web1", "-v", "--get-key", home.path("enc.keys"),
                   "--get-hmac-key", home.path("hmac.keys")});
    ASSERT_EQ(r.status, 0) << r.all();
    const auto got = udp.wait_for(1, 2000);
    ASSERT_EQ(got.size(), 1u);

    EXPECT_TRUE(places_holding(enc_key_masked).empty())
        << "the encryption key is still in memory at:" << joined(places_holding(enc_key_masked));
    EXPECT_TRUE(places_holding(hmac_key_masked).empty())
        << "the HMAC key is still in memory at:" << joined(places_holding(hmac_key_masked));

    // Only now, after the scans, do the keys exist in clear in the test.
    expect_decodes_with_the_keys(got[0]);
}

// The same for keys the rc file gives in Base64: neither the text as the
// file holds it nor the decoded key is left anywhere (the rc file's read
// buffers included).
TEST(SecretsInMemory, KnockWithKeysFromTheRcFileLeavesNoKeyInProcessMemory)
{
#if __has_include(<valgrind/memcheck.h>)
    if (RUNNING_ON_VALGRIND)
        GTEST_SKIP() << "the scan would read the tool's own memory as well";
#endif
    temp_home home;
    udp_listener udp;
    const std::vector<unsigned char> enc_b64 = masked_base64(enc_key_masked);
    const std::vector<unsigned char> hmac_b64 = masked_base64(hmac_key_masked);
    write_masked_file(
        home.path(".ziradova"),
        {{"[web1]\nSPA_SERVER 127.0.0.1\nSPA_SERVER_PORT " + std::to_string(udp.port()) +
              "\nALLOW_IP 10.1.2.3\nACCESS tcp/22\nHMAC_DIGEST_TYPE sha256\n"
              "KEY_BASE64 ",
          enc_b64},
         {"\nHMAC_KEY_BASE64 ", hmac_b64},
         {"\n", {}}});
    ASSERT_TRUE(places_holding(enc_b64).empty()) << "the scan is not sound";
    ASSERT_TRUE(places_holding(enc_key_masked).empty()) << "the scan is not sound";

    const knock_result r = run_knock({"dozeri", "-n", "web1", "-v"});
    ASSERT_EQ(r.status, 0) << r.all();
    const auto got = udp.wait_for(1, 2000);
    ASSERT_EQ(got.size(), 1u);

    const struct {
        const char *what;
        std::vector<unsigned char> masked;
    } secrets[] = {
        {"the encryption key's Base64 text", enc_b64},
        {"the HMAC key's Base64 text", hmac_b64},
        {"the encryption key", masked_bytes(enc_key_masked)},
        {"the HMAC key", masked_bytes(hmac_key_masked)},
    };
    for (const auto &secret : secrets) {
        const std::vector<std::string> places = places_holding(secret.masked);
        EXPECT_TRUE(places.empty()) << secret.what << " is still in memory at:" << joined(places);
    }

    expect_decodes_with_the_keys(got[0]);
}
#endif

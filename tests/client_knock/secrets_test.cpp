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
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "keys.h"
#include "knock_fixture.h"
#include "qel.h"
#include "qel_util.h"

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
    std::vector<int> held;      // wipes whose buffer held needles[i] before
    std::vector<int> held_in_key_buf; // of those, buffers of a key's size
    std::vector<std::string> before; // each wiped buffer's bytes before the wipe
    int wipes = 0;
    int left_nonzero = 0;       // wipes after which a byte was still set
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
                          QEL_ENC_MODE_CBC, hmac_key.data(),
                          static_cast<int>(hmac_key.size()), QEL_HMAC_SHA256) == 0) {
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
    void TearDown() override
    {
        qel::set_wipe_observer(nullptr);
        watch = nullptr;
    }
};

TEST_P(Secrets, KnockLeavesNoSecretInWipedBuffersLogsOrSavedArguments)
{
    const key_case c = GetParam();
    temp_home home;
    udp_listener udp;

    const bool text_keys = c.from == source::rc_text || c.from == source::args_text ||
                           c.from == source::key_files;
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
    watch = &w;
    qel::set_wipe_observer(observe);
    const knock_result r = run_knock(args);
    qel::set_wipe_observer(nullptr);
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
    const bool plain_wiped = std::any_of(w.before.begin(), w.before.end(), [&](const std::string &b) {
        return b.find(plain) != std::string::npos;
    });
    EXPECT_TRUE(plain_wiped) << "no wiped buffer ever held the plaintext";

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

INSTANTIATE_TEST_SUITE_P(
    KeySources, Secrets,
    ::testing::Values(key_case{"rc_text", source::rc_text},
                      key_case{"rc_base64", source::rc_base64},
                      key_case{"args_text", source::args_text},
                      key_case{"args_base64", source::args_base64},
                      key_case{"key_files", source::key_files}),
    [](const ::testing::TestParamInfo<key_case> &i) { return std::string(i.param.label); });

// A knock message built and received with the library, against the same
// pipeline written with OpenSSL's EVP (salted MD5 key derivation,
// AES-256-CBC, SHA-256 digest, HMAC-SHA-256, Base64).
//
// Run it with LOGNAME (or SPOOF_USER) set, as a desktop session has it:
// without either, every new context asks the system for the login name
// (getlogin, then the password database), which costs more than the whole
// message and is not part of the pipeline being compared.
#include <benchmark/benchmark.h>

#include "../common/portable_flag.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "qel.h"

namespace {

const char enc_key[] = "an encryption key of 32 bytes!!!";
const char hmac_key[] = "an HMAC key that is sixty-four bytes long for SHA-256 HMAC, yes";
// The sizeof minus one drops each literal's terminating NUL, so the lengths passed on count the
// key characters only, 32 for enc_key as AES-256 needs.
constexpr int enc_key_len = sizeof enc_key - 1;
constexpr int hmac_key_len = sizeof hmac_key - 1;
const char access_msg[] = "192.168.10.20,tcp/22";

// Builds one message with the library and copies the text into out before qel_destroy, so the
// returned string does not depend on the context; BM_Library_Receive decodes this same text on
// every iteration.
std::string library_wire()
{
    qel_ctx_t ctx = nullptr;
    qel_new(&ctx);
    qel_set_spa_message_type(ctx, QEL_ACCESS_MSG);
    qel_set_spa_message(ctx, access_msg);
    qel_set_spa_hmac_type(ctx, QEL_HMAC_SHA256);
    qel_spa_data_final(ctx, enc_key, enc_key_len, hmac_key, hmac_key_len);
    const char *w = nullptr;
    qel_get_spa_data(ctx, &w);
    std::string out = w;
    qel_destroy(ctx);
    return out;
}

void BM_Library_Build(benchmark::State &state)
{
    // Each iteration times the whole context lifecycle, creation and destruction included, so the
    // figure compares with openssl_build, which also starts from nothing each call.
    for (auto _ : state) {
        qel_ctx_t ctx = nullptr;
        qel_new(&ctx);
        qel_set_spa_message_type(ctx, QEL_ACCESS_MSG);
        qel_set_spa_message(ctx, access_msg);
        qel_set_spa_hmac_type(ctx, QEL_HMAC_SHA256);
        if (qel_spa_data_final(ctx, enc_key, enc_key_len, hmac_key, hmac_key_len) != 0)
            state.SkipWithError("final failed");
        const char *w = nullptr;
        qel_get_spa_data(ctx, &w);
        benchmark::DoNotOptimize(w);
        qel_destroy(ctx);
    }
    // Items processed equal iterations, so the reported items per second is messages per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Library_Build);

void BM_Library_Receive(benchmark::State &state)
{
    const std::string wire = library_wire();
    for (auto _ : state) {
        qel_ctx_t ctx = nullptr;
        // A failed decode skips the benchmark with an error instead of timing a failure.
        if (qel_new_with_data(&ctx, wire.c_str(), enc_key, enc_key_len, QEL_ENC_MODE_CBC, hmac_key,
                              hmac_key_len, QEL_HMAC_SHA256) != 0)
            state.SkipWithError("receive failed");
        const char *m = nullptr;
        qel_get_spa_message(ctx, &m);
        benchmark::DoNotOptimize(m);
        qel_destroy(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Library_Receive);

// ---- the same with OpenSSL ----------------------------------------------------

std::string b64_nopad(const unsigned char *p, int n)
{
    // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a NUL, so 32 bytes need 4*11+1
    // = 45; cutting the '=' padding leaves 43 characters for a SHA-256 result.
    std::string s(static_cast<std::size_t>(4 * ((n + 2) / 3) + 1), '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(s.data()), p, n);
    while (len > 0 && s[static_cast<std::size_t>(len - 1)] == '=')
        --len;
    s.resize(static_cast<std::size_t>(len));
    return s;
}

int b64_decode(const std::string &t, unsigned char *out)
{
    std::string padded = t;
    while (padded.size() % 4)
        padded += '=';
    // EVP_DecodeBlock counts 3 bytes per 4 characters, padding included, so one byte is taken off
    // per '='; 43 characters pad to 44, decode to 33 and return 32.
    int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char *>(padded.data()),
                            static_cast<int>(padded.size()));
    for (std::size_t i = padded.size(); i > 0 && padded[i - 1] == '='; --i)
        --n;
    return n;
}

std::string openssl_build()
{
    // Random value: 16 digits.
    unsigned char r[16];
    // 16 random bytes are reduced to decimal digits by r % 10.
    RAND_bytes(r, sizeof r);
    char rand_val[17];
    for (int i = 0; i < 16; ++i)
        rand_val[i] = static_cast<char>('0' + r[i] % 10);
    rand_val[16] = '\0';
    const std::string user = "bench";
    // Colon-separated fields: random digits, unpadded Base64 of the user, Unix time, a fixed
    // version and type, and the Base64 access message.
    std::string enc = std::string(rand_val) + ":" +
                      b64_nopad(reinterpret_cast<const unsigned char *>(user.data()),
                                static_cast<int>(user.size())) +
                      ":" + std::to_string(static_cast<unsigned>(std::time(nullptr))) +
                      ":3.0.0:1:" +
                      b64_nopad(reinterpret_cast<const unsigned char *>(access_msg),
                                static_cast<int>(std::strlen(access_msg)));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdlen = 0;
    // The SHA-256 of the field text is appended as a last Base64 field; openssl_receive recomputes
    // it after decryption.
    EVP_Digest(enc.data(), enc.size(), md, &mdlen, EVP_sha256(), nullptr);
    const std::string pt = enc + ":" + b64_nopad(md, static_cast<int>(mdlen));

    // Layout: the 8-byte literal header, 8 random salt bytes at offset 8, ciphertext from offset
    // 16; the 1600-byte buffer bounds the plaintext this builder can take.
    unsigned char bin[1600];
    std::memcpy(bin, "Salted__", 8);
    RAND_bytes(bin + 8, 8);
    unsigned char key[32], iv[16];
    // Salted MD5 derivation with one round gives both the 32-byte key and the 16-byte IV from
    // enc_key and the salt.
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), bin + 8,
                   reinterpret_cast<const unsigned char *>(enc_key), enc_key_len, 1, key, iv);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(c, bin + 16, &n1, reinterpret_cast<const unsigned char *>(pt.data()),
                      static_cast<int>(pt.size()));
    // Padding is on by default, so Final adds up to one 16-byte block; n1 + n2 is the ciphertext
    // length.
    EVP_EncryptFinal_ex(c, bin + 16 + n1, &n2);
    EVP_CIPHER_CTX_free(c);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    const std::string t = b64_nopad(bin, 16 + n1 + n2);
    // The HMAC covers the full Base64 text, header included, before its first 10 characters are
    // dropped.
    HMAC(EVP_sha256(), hmac_key, hmac_key_len, reinterpret_cast<const unsigned char *>(t.data()),
         t.size(), md, &mdlen);
    // The first 10 Base64 characters come only from the fixed 8-byte header, so every build has
    // the same ones; dropping them here and restoring them in openssl_receive leaves the HMAC
    // valid.
    return t.substr(10) + b64_nopad(md, static_cast<int>(mdlen));
}

bool openssl_receive(const std::string &wire, std::string &message)
{
    // The last 43 characters are the unpadded HMAC; the rest gets the fixed 10-character prefix
    // back so the HMAC is computed over the same text as in openssl_build.
    const std::string t = "U2FsdGVkX1" + wire.substr(0, wire.size() - 43);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdlen = 0;
    HMAC(EVP_sha256(), hmac_key, hmac_key_len, reinterpret_cast<const unsigned char *>(t.data()),
         t.size(), md, &mdlen);
    const std::string h = b64_nopad(md, static_cast<int>(mdlen));
    // CRYPTO_memcmp takes the same time wherever the texts differ, and the check comes before any
    // decryption.
    if (CRYPTO_memcmp(h.data(), wire.data() + wire.size() - 43, 43) != 0)
        return false;
    unsigned char bin[1600];
    const int blen = b64_decode(t, bin);
    unsigned char key[32], iv[16];
    // The salt is read back from bytes 8 to 15 of the decoded text to derive the same key and IV.
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), bin + 8,
                   reinterpret_cast<const unsigned char *>(enc_key), enc_key_len, 1, key, iv);
    unsigned char pt[1600];
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_DecryptUpdate(c, pt, &n1, bin + 16, blen - 16);
    // Final fails on bad padding, which is how a wrong key or damaged text is refused here.
    const bool ok = EVP_DecryptFinal_ex(c, pt + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ok)
        return false;
    const std::string plain(reinterpret_cast<char *>(pt), static_cast<std::size_t>(n1 + n2));
    OPENSSL_cleanse(pt, sizeof pt);
    // The digest is after the last colon, since Base64 output contains none.
    const std::size_t cut = plain.rfind(':');
    const std::string enc = plain.substr(0, cut);
    EVP_Digest(enc.data(), enc.size(), md, &mdlen, EVP_sha256(), nullptr);
    if (b64_nopad(md, static_cast<int>(mdlen)) != plain.substr(cut + 1))
        return false;
    // Fields: random value, user, time, version, type, message.
    std::size_t pos = 0;
    std::string fields[6];
    // Splits the six fields in order; for the last, find returns npos and substr takes the rest of
    // the string.
    for (int i = 0; i < 6; ++i) {
        const std::size_t next = enc.find(':', pos);
        fields[i] = enc.substr(pos, next - pos);
        pos = next + 1;
    }
    unsigned char dec[400];
    const int ml = b64_decode(fields[5], dec);
    message.assign(reinterpret_cast<char *>(dec), static_cast<std::size_t>(ml));
    const int ul = b64_decode(fields[1], dec);
    // The user is decoded and the time parsed as well, so their cost is in the figure; the result
    // requires a non-empty user and a time above zero.
    return ul > 0 && std::strtol(fields[2].c_str(), nullptr, 10) > 0;
}

void BM_OpenSsl_Build(benchmark::State &state)
{
    for (auto _ : state) {
        std::string w = openssl_build();
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSsl_Build);

void BM_OpenSsl_Receive(benchmark::State &state)
{
    // Built once outside the timed loop; the checks below run once and skip the benchmark if the
    // text does not round-trip or the library cannot open it, and a skip before the loop leaves it
    // with no iterations.
    const std::string wire = openssl_build();
    std::string msg;
    if (!openssl_receive(wire, msg) || msg != access_msg)
        state.SkipWithError("OpenSSL pipeline does not round-trip");
    // Both pipelines speak the same format: the library opens OpenSSL's text.
    qel_ctx_t ctx = nullptr;
    if (qel_new_with_data(&ctx, wire.c_str(), enc_key, enc_key_len, QEL_ENC_MODE_CBC, hmac_key,
                          hmac_key_len, QEL_HMAC_SHA256) != 0)
        state.SkipWithError("library cannot open the OpenSSL text");
    qel_destroy(ctx);
    for (auto _ : state) {
        bool ok = openssl_receive(wire, msg);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSsl_Receive);

} // namespace

QEL_BENCHMARK_MAIN()

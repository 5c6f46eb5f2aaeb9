// Digest and cipher throughput, ours beside OpenSSL's EVP on the same data.
// Run by hand, e.g.
//   build/bin/bench_primitives
//   OPENSSL_ia32cap=":0" build/bin/bench_primitives                 (no SHA extensions)
//   OPENSSL_ia32cap="~0x200000200000000" build/bin/bench_primitives (no AES-NI)
//   OPENSSL_ia32cap="~0x200000200000000:0" build/bin/bench_primitives --portable
//                                          (neither, on both sides)
#include "digest.h"
#include "openssl_side.h"
#include "rijndael.h"

#include <benchmark/benchmark.h>

#include "../common/portable_flag.h"

#include <cstring>
#include <vector>

namespace {

// Deterministic bytes i*131+7 kept to 8 bits, e.g. 7, 138, 13 for i = 0, 1, 2, so both sides hash
// and encrypt identical input.
std::vector<unsigned char> make_data(std::size_t n)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

using raw_fn = void (*)(unsigned char *, const unsigned char *, std::size_t);

// These adapters give every digest the raw_fn shape; md5, sha1 and the SHA-3 calls take an
// unsigned length, which the registered sizes up to 65536 fit.
void ours_md5(unsigned char *o, const unsigned char *i, std::size_t n)
{
    md5(o, i, static_cast<unsigned>(n));
}
void ours_sha1(unsigned char *o, const unsigned char *i, std::size_t n)
{
    sha1(o, i, static_cast<unsigned>(n));
}
void ours_sha256(unsigned char *o, const unsigned char *i, std::size_t n) { sha256(o, i, n); }
void ours_sha384(unsigned char *o, const unsigned char *i, std::size_t n) { sha384(o, i, n); }
void ours_sha512(unsigned char *o, const unsigned char *i, std::size_t n) { sha512(o, i, n); }
void ours_sha3_256(unsigned char *o, const unsigned char *i, std::size_t n)
{
    // SHA-3 takes input and length first and the output last.
    FIPS202_SHA3_256(i, static_cast<unsigned>(n), o);
}
void ours_sha3_512(unsigned char *o, const unsigned char *i, std::size_t n)
{
    FIPS202_SHA3_512(i, static_cast<unsigned>(n), o);
}

void digest_ours(benchmark::State &state, raw_fn fn)
{
    const auto data = make_data(static_cast<std::size_t>(state.range(0)));
    // 64 bytes holds the largest output measured, SHA-512 and SHA3-512.
    unsigned char out[64];
    for (auto _ : state) {
        fn(out, data.data(), data.size());
        // DoNotOptimize and ClobberMemory keep the compiler from dropping a hash whose output is
        // never read.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // Bytes per iteration times iterations turns the timing into bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void digest_openssl(benchmark::State &state, const char *name)
{
    const auto data = make_data(static_cast<std::size_t>(state.range(0)));
    unsigned char out[64];
    // The runner is made before the loop and freed after it, so fetch and context creation stay
    // outside the timing.
    ossl::digest_runner *r = ossl::digest_new(name);
    for (auto _ : state) {
        ossl::digest_run(r, data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    ossl::digest_free(r);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Registers our run and OpenSSL's under the same label for 64, 1024 and 65536 bytes so they print
// side by side.
#define DIGEST_PAIR(label, fn, evp)                                            \
    BENCHMARK_CAPTURE(digest_ours, label, fn)->Arg(64)->Arg(1024)->Arg(65536); \
    BENCHMARK_CAPTURE(digest_openssl, label, evp)->Arg(64)->Arg(1024)->Arg(65536)

DIGEST_PAIR(md5, ours_md5, "md5");
DIGEST_PAIR(sha1, ours_sha1, "sha1");
DIGEST_PAIR(sha256, ours_sha256, "sha256");
DIGEST_PAIR(sha384, ours_sha384, "sha384");
DIGEST_PAIR(sha512, ours_sha512, "sha512");
DIGEST_PAIR(sha3_256, ours_sha3_256, "sha3-256");
DIGEST_PAIR(sha3_512, ours_sha3_512, "sha3-512");

const unsigned char bench_key[32] = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
    0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char bench_iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
void cipher_ours(benchmark::State &state, int mode, bool encrypt)
{
    // state.range(0) is 1024 or 65536, both multiples of the 16-byte block, which the padding-free
    // OpenSSL side needs.
    const int cipher_len = static_cast<int>(state.range(0));
    const auto data = make_data(cipher_len);
    std::vector<unsigned char> out(cipher_len);
    rijndael_state st;
    // The state is zeroed before the 32-byte key setup, and mode is set after it.
    std::memset(&st, 0, sizeof st);
    rijndael_setup(&st, 32, bench_key);
    st.mode = mode;
    for (auto _ : state) {
        // The same IV is passed on every call, so each iteration starts a fresh chain, as the
        // OpenSSL side does by resetting its IV.
        if (encrypt)
            block_encrypt(&st, data.data(), cipher_len, out.data(), bench_iv);
        else
            block_decrypt(&st, data.data(), cipher_len, out.data(), bench_iv);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * cipher_len);
}

void cipher_openssl(benchmark::State &state, const char *mode, bool encrypt)
{
    const int cipher_len = static_cast<int>(state.range(0));
    const auto data = make_data(cipher_len);
    std::vector<unsigned char> out(cipher_len);
    ossl::cipher_runner *r = ossl::cipher_new(mode, encrypt, bench_key);
    for (auto _ : state) {
        ossl::cipher_run(r, bench_iv, data.data(), cipher_len, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ossl::cipher_free(r);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * cipher_len);
}

// Each pair registers both sides for 1024 and 65536 bytes under one label.
#define CIPHER_PAIR(label, mode, evp, enc)                                   \
    BENCHMARK_CAPTURE(cipher_ours, label, mode, enc)->Arg(1024)->Arg(65536); \
    BENCHMARK_CAPTURE(cipher_openssl, label, evp, enc)->Arg(1024)->Arg(65536)

CIPHER_PAIR(aes256_ecb_enc, RIJNDAEL_MODE_ECB, "ecb", true);
CIPHER_PAIR(aes256_ecb_dec, RIJNDAEL_MODE_ECB, "ecb", false);
CIPHER_PAIR(aes256_cbc_enc, RIJNDAEL_MODE_CBC, "cbc", true);
CIPHER_PAIR(aes256_cbc_dec, RIJNDAEL_MODE_CBC, "cbc", false);
CIPHER_PAIR(aes256_cfb_enc, RIJNDAEL_MODE_CFB, "cfb", true);
CIPHER_PAIR(aes256_cfb_dec, RIJNDAEL_MODE_CFB, "cfb", false);
CIPHER_PAIR(aes256_ofb_enc, RIJNDAEL_MODE_OFB, "ofb", true);
CIPHER_PAIR(aes256_ctr_enc, RIJNDAEL_MODE_CTR, "ctr", true);

} // namespace

QEL_BENCHMARK_MAIN()

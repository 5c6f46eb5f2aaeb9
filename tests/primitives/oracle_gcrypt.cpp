// The primitives suite's oracle on Windows: libgcrypt for digests and AES,
// crypt32 for base64.
#include "oracle.h"

#include "gcrypt_init.h"

namespace oracle {
namespace {

// Maps the oracle's digest names, including the two SHAKE names that xof uses, to libgcrypt ids by
// a linear scan. Unknown names throw, as on the OpenSSL side.
int md_algo(const std::string &name)
{
    static const struct {
        const char *name;
        int algo;
    } table[] = {
        {"md5", GCRY_MD_MD5},           {"sha1", GCRY_MD_SHA1},
        {"sha256", GCRY_MD_SHA256},     {"sha384", GCRY_MD_SHA384},
        {"sha512", GCRY_MD_SHA512},     {"sha3-256", GCRY_MD_SHA3_256},
        {"sha3-512", GCRY_MD_SHA3_512}, {"shake128", GCRY_MD_SHAKE128},
        {"shake256", GCRY_MD_SHAKE256},
    };
    for (const auto &t : table)
        if (name == t.name)
            return t.algo;
    throw std::runtime_error("no digest " + name);
}

// Maps mode names to libgcrypt cipher modes; any other name throws.
int cipher_mode(const std::string &mode)
{
    if (mode == "ecb")
        return GCRY_CIPHER_MODE_ECB;
    if (mode == "cbc")
        return GCRY_CIPHER_MODE_CBC;
    if (mode == "cfb")
        return GCRY_CIPHER_MODE_CFB; // full-block feedback, as aes-*-cfb
    if (mode == "ofb")
        return GCRY_CIPHER_MODE_OFB;
    if (mode == "ctr")
        return GCRY_CIPHER_MODE_CTR;
    throw std::runtime_error("no cipher mode " + mode);
}

} // namespace

// Every entry point calls oracle_win::init first, so callers need no separate setup.
bytes digest(const std::string &name, const unsigned char *data, std::size_t len)
{
    oracle_win::init();
    const int algo = md_algo(name);
    // The output takes libgcrypt's fixed digest length for the algorithm.
    bytes out(gcry_md_get_algo_dlen(algo));
    // Empty input points at a static byte, so nullptr with length 0 is never handed on.
    static const unsigned char empty = 0;
    gcry_md_hash_buffer(algo, out.data(), len ? data : &empty, len);
    return out;
}

bytes xof(const std::string &name, const unsigned char *data, std::size_t len, std::size_t out_len)
{
    oracle_win::init();
    const int algo = md_algo(name);
    gcry_md_hd_t h = nullptr;
    oracle_win::check(gcry_md_open(&h, algo, 0), "gcry_md_open");
    // The write is skipped for empty input, so the nullptr/0 calls in the Keccak tests never reach
    // gcry_md_write.
    if (len > 0)
        gcry_md_write(h, data, len);
    bytes out(out_len);
    const gcry_error_t e = gcry_md_extract(h, algo, out.data(), out_len);
    // The handle is closed before the error is checked, so it is released whichever way check
    // goes.
    gcry_md_close(h);
    oracle_win::check(e, "gcry_md_extract");
    return out;
}

bytes aes(const std::string &mode, bool encrypt, const bytes &key, const bytes &iv,
          const bytes &data)
{
    oracle_win::init();
    int algo = 0;
    // The key length selects AES-128, -192 or -256. Any other length throws before a handle is
    // opened.
    switch (key.size()) {
    case 16: algo = GCRY_CIPHER_AES128; break;
    case 24: algo = GCRY_CIPHER_AES192; break;
    case 32: algo = GCRY_CIPHER_AES256; break;
    default: throw std::runtime_error("AES key of " + std::to_string(key.size()) + " bytes");
    }
    const int m = cipher_mode(mode);
    gcry_cipher_hd_t h = nullptr;
    oracle_win::check(gcry_cipher_open(&h, algo, m, 0), "gcry_cipher_open");
    // Output is the input's size, as no padding is added in any mode here.
    bytes out(data.size());
    gcry_error_t e = gcry_cipher_setkey(h, key.data(), key.size());
    // In CTR mode the IV is loaded as the initial counter block through setctr; other modes use
    // setiv. An empty IV (ECB) sets nothing.
    if (e == 0 && !iv.empty())
        e = m == GCRY_CIPHER_MODE_CTR ? gcry_cipher_setctr(h, iv.data(), iv.size())
                                      : gcry_cipher_setiv(h, iv.data(), iv.size());
    // e carries the first failure through to the single check after the close; empty data skips
    // the cipher call.
    if (e == 0 && !data.empty())
        e = encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size())
                    : gcry_cipher_decrypt(h, out.data(), out.size(), data.data(), data.size());
    gcry_cipher_close(h);
    oracle_win::check(e, "AES");
    return out;
}

std::string base64(const unsigned char *data, std::size_t len)
{
    // Base64 comes from the platform helper rather than libgcrypt.
    return oracle_win::base64(data, len);
}

} // namespace oracle

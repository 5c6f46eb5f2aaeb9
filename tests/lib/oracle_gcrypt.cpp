// The message library suite's oracle on Windows: libgcrypt for digests,
// HMACs and AES-256, crypt32 for base64.
#include "oracle.h"

#include "gcrypt_init.h"

#include <algorithm>

namespace oracle {
namespace {

// Types 1..7 index the table in oracle.h's order. Any other type throws runtime_error with the
// type in its message, so hmac and digest never pass a bad algorithm to libgcrypt.
int md_of(int type)
{
    static const int table[] = {GCRY_MD_MD5,    GCRY_MD_SHA1,     GCRY_MD_SHA256,  GCRY_MD_SHA384,
                                GCRY_MD_SHA512, GCRY_MD_SHA3_256, GCRY_MD_SHA3_512};
    if (type < 1 || type > 7)
        throw std::runtime_error("no digest type " + std::to_string(type));
    return table[type - 1];
}

// Returns -1 for any mode name not listed, and salted_decrypt turns that into an empty result.
int mode_of(const std::string &mode)
{
    if (mode == "ecb")
        return GCRY_CIPHER_MODE_ECB;
    if (mode == "cbc")
        return GCRY_CIPHER_MODE_CBC;
    if (mode == "cfb")
        return GCRY_CIPHER_MODE_CFB;
    if (mode == "ofb")
        return GCRY_CIPHER_MODE_OFB;
    if (mode == "ctr")
        return GCRY_CIPHER_MODE_CTR;
    return -1;
}

// When in is empty, a pointer to a static zero byte is passed instead of the vector's data(),
// which may be null. The length stays 0, so the empty-input hash is still the one computed.
bytes md5(const bytes &in)
{
    bytes out(16);
    static const unsigned char empty = 0;
    gcry_md_hash_buffer(GCRY_MD_MD5, out.data(), in.empty() ? &empty : in.data(), in.size());
    return out;
}

// The salted format's key derivation (one MD5 iteration per block):
// D1 = MD5(key || salt), Di = MD5(Di-1 || key || salt), key || iv = D1 D2 D3.
bool derive(const std::string &key, const bytes &msg, unsigned char *k, unsigned char *iv)
{
    // Needs the same 16-byte minimum, since the salt sits at bytes 8..15. Three MD5 rounds give 48
    // bytes: the first 32 become the key and the next 16 the IV. The first round hashes key||salt
    // with prev still empty; the second and third put the previous digest in front.
    if (msg.size() < 16)
        return false;
    bytes material;
    bytes prev;
    while (material.size() < 48) {
        bytes in = prev;
        in.insert(in.end(), key.begin(), key.end());
        in.insert(in.end(), msg.begin() + 8, msg.begin() + 16);
        prev = md5(in);
        material.insert(material.end(), prev.begin(), prev.end());
    }
    std::copy(material.begin(), material.begin() + 32, k);
    std::copy(material.begin() + 32, material.begin() + 48, iv);
    return true;
}

bool run(int mode, const unsigned char *k, const unsigned char *iv, const bytes &msg, bytes &out)
{
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, mode, 0) != 0)
        return false;
    // run is only called after derive has succeeded, so msg holds at least 16 bytes and n cannot
    // wrap.
    const std::size_t n = msg.size() - 16;
    out.assign(n, 0);
    gcry_error_t e = gcry_cipher_setkey(h, k, 32);
    // ECB takes no IV, CTR takes the IV as its starting counter, and the other modes take it as
    // their IV. With n zero nothing is decrypted, and the empty output counts as success.
    if (e == 0 && mode != GCRY_CIPHER_MODE_ECB)
        e = mode == GCRY_CIPHER_MODE_CTR ? gcry_cipher_setctr(h, iv, 16)
                                         : gcry_cipher_setiv(h, iv, 16);
    if (e == 0 && n > 0)
        e = gcry_cipher_decrypt(h, out.data(), n, msg.data() + 16, n);
    gcry_cipher_close(h);
    if (e != 0)
        out.clear();
    return e == 0;
}

} // namespace

bytes hmac(int type, const std::string &key, const std::string &msg)
{
    oracle_win::init();
    const int algo = md_of(type);
    gcry_md_hd_t h = nullptr;
    oracle_win::check(gcry_md_open(&h, algo, GCRY_MD_FLAG_HMAC), "gcry_md_open");
    // An empty key pads to the same all-zero block as a single zero byte,
    // and libgcrypt refuses a key of length zero.
    static const char zero = 0;
    gcry_error_t e =
        key.empty() ? gcry_md_setkey(h, &zero, 1) : gcry_md_setkey(h, key.data(), key.size());
    if (e != 0) {
        gcry_md_close(h);
        oracle_win::check(e, "gcry_md_setkey");
    }
    gcry_md_write(h, msg.data(), msg.size());
    const unsigned char *d = gcry_md_read(h, algo);
    bytes out(d, d + gcry_md_get_algo_dlen(algo));
    gcry_md_close(h);
    return out;
}

bytes digest(int type, const std::string &msg)
{
    oracle_win::init();
    const int algo = md_of(type);
    bytes out(gcry_md_get_algo_dlen(algo));
    static const char empty = 0;
    gcry_md_hash_buffer(algo, out.data(), msg.empty() ? &empty : msg.data(), msg.size());
    return out;
}

std::string b64_nopad(const bytes &data)
{
    std::string out = oracle_win::base64(data.data(), data.size());
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

bytes b64_decode(const std::string &text)
{
    std::string t = text;
    while (t.size() % 4 != 0)
        t += '=';
    return oracle_win::unbase64(t);
}

bytes salted_decrypt(const std::string &mode, const std::string &key, const bytes &salted_message)
{
    oracle_win::init();
    const int m = mode_of(mode);
    unsigned char k[32], iv[16];
    bytes out;
    if (m < 0 || !derive(key, salted_message, k, iv))
        return out;
    run(m, k, iv, salted_message, out);
    return out;
}

bool cbc_decrypt_padded(const std::string &key, const bytes &salted_message, std::string &plaintext)
{
    oracle_win::init();
    unsigned char k[32], iv[16];
    bytes out;
    // libgcrypt's CBC needs whole blocks and strips no padding, so the body must be a non-zero
    // multiple of 16 before decrypting. For example, a 16+32-byte message passes, while 16+20
    // bytes, or exactly 16, are refused.
    if (!derive(key, salted_message, k, iv) || (salted_message.size() - 16) % 16 != 0 ||
        salted_message.size() == 16 || !run(GCRY_CIPHER_MODE_CBC, k, iv, salted_message, out))
        return false;
    // PKCS#7: 1..16 bytes, each holding the count.
    const unsigned pad = out.back();
    // out holds at least one block here, so back() is defined. A last block ending in three 0x03
    // bytes loses those three bytes, while a final byte of 0x00 or 0x11 is refused.
    if (pad == 0 || pad > 16 || pad > out.size())
        return false;
    for (std::size_t i = out.size() - pad; i < out.size(); ++i)
        if (out[i] != pad)
            return false;
    plaintext.assign(out.begin(), out.end() - pad);
    return true;
}

} // namespace oracle

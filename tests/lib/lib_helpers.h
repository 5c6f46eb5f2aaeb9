// Small helpers shared by the message-library tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "oracle.h"
#include "qel.h"
#include "qel_context.h"

namespace testing_qel {

struct ctx_deleter {
    void operator()(qel_context *c) const { qel_destroy(c); }
};
using ctx_ptr = std::unique_ptr<qel_context, ctx_deleter>;

inline ctx_ptr new_ctx()
{
    qel_ctx_t c = nullptr;
    EXPECT_EQ(qel_new(&c), 0);
    return ctx_ptr(c);
}

// The fields of the worked example: 1234567890123456, alice, 1700000000,
// 3.0.0, type 1, 10.0.0.1,tcp/22.
inline ctx_ptr example_ctx()
{
    ctx_ptr c = new_ctx();
    EXPECT_EQ(qel_set_rand_value(c.get(), "1234567890123456"), 0);
    EXPECT_EQ(qel_set_username(c.get(), "alice"), 0);
    c->timestamp = 1700000000;
    EXPECT_EQ(qel_set_spa_message(c.get(), "10.0.0.1,tcp/22"), 0);
    return c;
}

inline std::string b64(const std::string &s)
{
    return oracle::b64_nopad(oracle::bytes(s.begin(), s.end()));
}

// encoded ':' Base64 digest of encoded by a digest type (1..7).
inline std::string with_digest(const std::string &encoded, int type = 3)
{
    return encoded + ":" + oracle::b64_nopad(oracle::digest(type, encoded));
}

// Runs the decoder over a plaintext in a fresh context; returns its status.
inline int decode_plaintext(const std::string &pt, ctx_ptr *out = nullptr)
{
    ctx_ptr c = new_ctx();
    std::free(c->encoded_data);
    c->encoded_data = static_cast<char *>(std::calloc(pt.size() + 1, 1));
    std::memcpy(c->encoded_data, pt.data(), pt.size());
    c->encoded_data_len = static_cast<int>(pt.size());
    const int rv = qel_decode_spa_data(c.get());
    if (out)
        *out = std::move(c);
    return rv;
}

inline std::string str_or_empty(const char *s) { return s ? s : ""; }

} // namespace testing_qel

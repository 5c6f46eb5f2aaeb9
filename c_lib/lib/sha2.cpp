// SHA-256, SHA-384, SHA-512 (FIPS 180-4). Implementation in progress.
#include "digest.h"

void SHA256_Init(SHA256_CTX *) {}
void SHA256_Update(SHA256_CTX *, const unsigned char *, std::size_t) {}
void SHA256_Final(unsigned char *, SHA256_CTX *) {}
void SHA256_Transform(SHA256_CTX *, const unsigned char *) {}
void SHA384_Init(SHA384_CTX *) {}
void SHA384_Update(SHA384_CTX *, const unsigned char *, std::size_t) {}
void SHA384_Final(unsigned char *, SHA384_CTX *) {}
void SHA512_Init(SHA512_CTX *) {}
void SHA512_Update(SHA512_CTX *, const unsigned char *, std::size_t) {}
void SHA512_Last(SHA512_CTX *) {}
void SHA512_Final(unsigned char *, SHA512_CTX *) {}
void SHA512_Transform(SHA512_CTX *, const unsigned char *) {}
void sha256(unsigned char *, const void *, std::size_t) {}
void sha384(unsigned char *, const void *, std::size_t) {}
void sha512(unsigned char *, const void *, std::size_t) {}

// SHA-3 (FIPS 202). Implementation in progress.
#include "digest.h"

void Keccak(unsigned int, unsigned int, const unsigned char *, unsigned long long, unsigned char, unsigned char *, unsigned long long) {}
void KeccakF1600_StatePermute(void *) {}
int LFSR86540(std::uint8_t *) { return 0; }
void FIPS202_SHA3_256(const unsigned char *, unsigned int, unsigned char *) {}
void FIPS202_SHA3_512(const unsigned char *, unsigned int, unsigned char *) {}
void sha3_256(unsigned char *, const void *, unsigned int) {}
void sha3_512(unsigned char *, const void *, unsigned int) {}

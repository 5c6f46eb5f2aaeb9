// SHA-1 (FIPS 180-4). Implementation in progress.
#include "digest.h"

void sha1_init(sha1_context *) {}
void sha1_update(sha1_context *, const unsigned char *, unsigned) {}
void sha1_final(unsigned char *, sha1_context *) {}
void sha1_transform(sha1_context *) {}
void sha1_transform_and_copy(unsigned char *, sha1_context *) {}
void sha1(unsigned char *, const void *, unsigned int) {}

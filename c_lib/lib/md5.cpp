// MD5 (RFC 1321). Implementation in progress.
#include "digest.h"

void MD5Init(md5_context *) {}
void MD5Update(md5_context *, const unsigned char *, unsigned) {}
void MD5Final(unsigned char *, md5_context *) {}
void MD5Transform(std::uint32_t *, const unsigned char *) {}
void md5(unsigned char *, const void *, unsigned int) {}

// Rijndael (AES) and block modes. Implementation in progress.
#include "rijndael.h"

void rijndael_setup(rijndael_state *, unsigned, const unsigned char *) {}
void rijndael_encrypt(const rijndael_state *, const unsigned char *, unsigned char *) {}
void rijndael_decrypt(const rijndael_state *, const unsigned char *, unsigned char *) {}
void block_encrypt(const rijndael_state *, const unsigned char *, int, unsigned char *, const unsigned char *) {}
void block_decrypt(const rijndael_state *, const unsigned char *, int, unsigned char *, const unsigned char *) {}

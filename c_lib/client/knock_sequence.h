// Pieces of the knock sequence that stand on their own: the host-name check
// of the NAT step, the options clean-up, and the size of the context dump.
#pragma once

#include "client_options.h"

// The context dump of verbose and test mode is built in a buffer of this
// size.
constexpr int CTX_DUMP_BUF_SIZE = 4096;

// Releases the owned texts of opts and wipes the secret-holding fields over
// their whole sizes.
void free_configs(client_options *opts);

// 1 when the first len characters of text form a host name (labels of
// letters, digits and '-', not starting or ending with '-', at most 63 long,
// separated by single dots, optionally ended by one dot; at most 254
// characters in all), else 0.
int is_valid_hostname(const char *text, int len);

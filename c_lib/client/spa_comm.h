// Handing the finished SPA data to the server: one UDP datagram, one TCP
// connection, or one HTTP GET (direct or through a proxy); the packet file;
// name resolution and a hex dump.
#pragma once

#include <cstddef>

#include "client_options.h"
#include "platform.h"
#include "qel.h"

// Size of the buffer an HTTP request is built in (at most 1999 characters).
constexpr int HTTP_REQUEST_BUF_SIZE = HTTP_MAX_REQUEST_LEN;

// Bytes sent (0 in test mode), or -1 after logging. The proxy form rewrites
// opts->http_proxy, opts->spa_server_str and opts->spa_dst_port.
int send_spa_packet(qel_ctx_t ctx, client_options *opts);

// One datagram (udp) or one connection (every other protocol) carrying
// data[0..len), connect, send and close within the IP-echo exchange's
// RESOLVE_TIMEOUT_MS together; a connection that does not come up in time
// fails as one that was refused. Bytes sent (0 in test mode), or -1 after
// logging.
int send_spa_packet_tcp_or_udp(const char *data, int len, const client_options *opts);

// Writes the SPA data and a newline to opts->save_packet_file (replaced, or
// appended to with save_packet_append), owner-only. 0, or -1 after logging.
int write_spa_packet_data(qel_ctx_t ctx, const client_options *opts);

// Dotted text of the host's first usable address into out: 0; the
// resolver's error code after a failed lookup; 1 when no address converts.
int resolve_dst_addr(const char *dns_str, const addrinfo *hints, char *ip_str,
                     std::size_t ip_bufsize, const client_options *opts);

// The first IPv4 stream address of the host into a 16-byte out: 0, the
// resolver's error code, or 1.
int ipv4_resolve(const char *dns_str, char *ip_str);

// Rows of 16 bytes in hex with a printable-text column, to standard output.
void hex_dump(const unsigned char *data, int size);

// The HTTP form's request for data into buf (HTTP_REQUEST_BUF_SIZE bytes).
// Returns the request length, or -1 after logging (bad proxy port, a request
// that does not fit). May rewrite the proxy fields of opts as above.
int build_http_request(const char *spa_data, client_options *opts, char *buf, std::size_t buf_size);

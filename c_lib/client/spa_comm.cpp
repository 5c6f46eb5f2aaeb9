// SPA transport: UDP, TCP and HTTP forms, the packet file, resolution.
#include "spa_comm.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client_text.h"
#include "http_resolve.h"
#include "log_msg.h"
#include "net_connect.h"
#include "qel_util.h"
#include "trusted_file.h"

namespace {

using plat::addrinfo_list;
using plat::net_session;
using plat::socket_holder;

using client_text::starts_with_nocase;

// Checks the spoof source as IPv4 text and resolves the server as IPv4 with the shared resolver;
// each path then ends in -1 after a message.
int send_raw_form(client_options *opts)
{
    if (opts->spoof_ip_src_str[0] != '\0' &&
        !is_valid_ipv4_addr(opts->spoof_ip_src_str,
                            static_cast<int>(std::strlen(opts->spoof_ip_src_str)))) {
        log_msg(LOG_VERBOSITY_ERROR, "Could not set source IP.");
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    char ip[MAX_IPV4_STR_LEN] = {0};
    if (resolve_dst_addr(opts->spa_server_str, &hints, ip, sizeof(ip), opts) != 0) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] Unable to resolve %s as an ip address",
                opts->spa_server_str);
        return -1;
    }
    switch (opts->spa_proto) {
    case QEL_PROTO_UDP_RAW:
        log_msg(LOG_VERBOSITY_ERROR, "send_spa_packet_udp_raw: raw packets are not yet supported.");
        break;
    case QEL_PROTO_TCP_RAW:
        log_msg(LOG_VERBOSITY_ERROR, "send_spa_packet_tcp_raw: raw packets are not yet supported.");
        break;
    default:
        log_msg(LOG_VERBOSITY_ERROR, "send_spa_packet_icmp: raw packets are not yet supported.");
        break;
    }
    return -1;
}

} // namespace

// Builds the GET request into buf and returns its length, or -1 after logging. Without a proxy the
// SPA text is the path and the server is the Host. With a proxy, opts is changed: http_proxy is
// cut in place to its host, a port after the colon becomes spa_dst_port, and spa_server_str is
// replaced by the proxy host once the absolute URL has been written with the old server name. The
// caller's connect then goes to the proxy.
int build_http_request(const char *spa_data, client_options *opts, char *buf, std::size_t buf_size)
{
    // URL-safe Base64 in the path: '+' -> '-', '/' -> '_'.
    std::string path(spa_data);
    for (char &c : path) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }

    int n = 0;
    if (opts->http_proxy[0] == '\0') {
        n = std::snprintf(buf, buf_size,
                          "GET /%s HTTP/1.1\r\nUser-Agent: %s\r\nAccept: */*\r\n"
                          "Host: %s\r\nConnection: close\r\n\r\n",
                          path.c_str(), opts->http_user_agent, opts->spa_server_str);
    } else {
        char *proxy = opts->http_proxy;
        if (starts_with_nocase(proxy, "http://"))
            std::memmove(proxy, proxy + 7, std::strlen(proxy + 7) + 1);
        char *colon = std::strchr(proxy, ':');
        if (colon != nullptr) {
            *colon = '\0';
            int status = 0;
            // A value outside 1 to MAX_PORT sets a status other than QEL_SUCCESS and stops the
            // request before anything is written to buf.
            int port = strtol_wrapper(colon + 1, 1, MAX_PORT, 0, &status);
            if (status != QEL_SUCCESS) {
                log_msg(LOG_VERBOSITY_ERROR, "[-] proxy port value is invalid, must be in [%d-%d]",
                        1, MAX_PORT);
                return -1;
            }
            opts->spa_dst_port = static_cast<std::uint32_t>(port);
        }
        // The connection goes to this host: a cut name would be another one.
        if (std::strlen(proxy) >= sizeof(opts->spa_server_str)) {
            log_msg(LOG_VERBOSITY_ERROR, "HTTP proxy host is longer than %i characters.",
                    static_cast<int>(sizeof(opts->spa_server_str)) - 1);
            buf[0] = '\0';
            return -1;
        }
        // Reads spa_server_str for the URL before the strlcpy below replaces it; the two steps
        // cannot be swapped.
        n = std::snprintf(buf, buf_size,
                          "GET http://%s/%s HTTP/1.1\r\nUser-Agent: %s\r\nAccept: */*\r\n"
                          "Host: %s\r\nConnection: close\r\n\r\n",
                          opts->spa_server_str, path.c_str(), opts->http_user_agent, proxy);
        // From here on the connection goes to the proxy.
        strlcpy(opts->spa_server_str, proxy, sizeof(opts->spa_server_str));
    }
    // A cut request would carry a broken SPA text: refuse to send it.
    if (n < 0 || static_cast<std::size_t>(n) >= buf_size) {
        log_msg(LOG_VERBOSITY_ERROR,
                "[*] HTTP request does not fit in %d bytes, SPA packet not sent.",
                static_cast<int>(buf_size));
        buf[0] = '\0';
        return -1;
    }
    return n;
}

// Fetches the SPA text from the context, holds the socket library session for the whole send, logs
// a summary and hands off by protocol. Returns the bytes sent, 0 in test mode, or -1 after a
// message.
int send_spa_packet(qel_ctx_t ctx, client_options *opts)
{
    const char *spa_data = nullptr;
    int res = qel_get_spa_data(ctx, &spa_data);
    if (res != QEL_SUCCESS) {
        log_msg(LOG_VERBOSITY_ERROR, "send_spa_packet: Error #%i from qel_get_spa_data: %s", res,
                qel_errstr(res));
        return -1;
    }
    net_session net;
    if (!net.ok) {
        log_msg(LOG_VERBOSITY_ERROR, "Winsock initialization error %d", plat::last_socket_error());
        return -1;
    }
    errno = 0;

    char proto_name[16] = {0};
    proto_inttostr(opts->spa_proto, proto_name, sizeof(proto_name));
    log_msg(LOG_VERBOSITY_INFO, "Generating SPA packet:");
    log_msg(LOG_VERBOSITY_INFO, "            protocol: %s", proto_name);
    if (opts->spa_src_port != 0)
        log_msg(LOG_VERBOSITY_INFO, "         source port: %d",
                static_cast<int>(opts->spa_src_port));
    else
        log_msg(LOG_VERBOSITY_INFO, "         source port: <OS assigned>");
    log_msg(LOG_VERBOSITY_INFO, "    destination port: %d", static_cast<int>(opts->spa_dst_port));
    // The summary is logged before build_http_request runs, so with a proxy it shows the SPA
    // server, not the proxy that is then connected to.
    log_msg(LOG_VERBOSITY_INFO, "             IP/host: %s", opts->spa_server_str);

    switch (opts->spa_proto) {
    case QEL_PROTO_UDP:
    case QEL_PROTO_TCP:
        return send_spa_packet_tcp_or_udp(spa_data, static_cast<int>(std::strlen(spa_data)), opts);
    case QEL_PROTO_HTTP: {
        char request[HTTP_REQUEST_BUF_SIZE];
        // May rewrite spa_server_str and spa_dst_port to the proxy, which the send below then
        // uses.
        int len = build_http_request(spa_data, opts, request, sizeof(request));
        if (len < 0)
            return -1;
        // Test mode stops here with the request text logged, so on this path the send's own
        // test-mode message is never reached.
        if (opts->test) {
            log_msg(LOG_VERBOSITY_INFO, "%s", request);
            log_msg(LOG_VERBOSITY_NORMAL, "Test mode enabled, SPA packet not actually sent.");
            return 0;
        }
        return send_spa_packet_tcp_or_udp(request, len, opts);
    }
    case QEL_PROTO_UDP_RAW:
    case QEL_PROTO_TCP_RAW:
    case QEL_PROTO_ICMP: return send_raw_form(opts);
    default:
        log_msg(LOG_VERBOSITY_ERROR, "%i is not a valid or supported protocol.", opts->spa_proto);
        return -1;
    }
}

namespace {
// Read and stored atomically; a stored 0 means the default.
std::atomic<int> knock_bound_ms{0}; // 0: RESOLVE_TIMEOUT_MS

// The bound of one send.
int knock_timeout_ms()
{
    const int ms = knock_bound_ms.load();
    return ms > 0 ? ms : RESOLVE_TIMEOUT_MS;
}
} // namespace

// Only the tests lower the bound, so that a knock to a server that never
// accepts ends soon; it is declared in their support, not in a header of
// the client. 0 gives the default back.
void set_knock_timeout_ms(int ms) { knock_bound_ms = ms > 0 ? ms : 0; }

// Sends data to spa_server_str at spa_dst_port as one UDP datagram or over one TCP connection.
// Every protocol other than QEL_PROTO_UDP, HTTP included, takes the TCP hints. Returns the bytes
// sent (a shortfall against len brings only a warning), 0 in test mode before any socket is made,
// or -1.
int send_spa_packet_tcp_or_udp(const char *data, int len, const client_options *opts)
{
    if (opts->test) {
        log_msg(LOG_VERBOSITY_NORMAL, "test mode enabled, SPA packet not actually sent.");
        return 0;
    }
    const bool udp = opts->spa_proto == QEL_PROTO_UDP;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    char port_str[12];
    // 12 bytes hold any 32-bit port value in decimal: 10 digits and the terminator.
    std::snprintf(port_str, sizeof(port_str), "%u", static_cast<unsigned>(opts->spa_dst_port));

    // One bound over connect, send and close together: a server that never
    // completes the handshake (a full accept queue, a dropped SYN) must not
    // hold the knock, or the tray application's other nodes, for the
    // system's minutes.
    const connect_plan plan{.who = "send_spa_packet_tcp_or_udp",
                            .timeout_ms = knock_timeout_ms(),
                            .ipv4_only = opts->server_resolve_ipv4 != 0,
                            .late_attempts = false,
                            .bound_send = true};
    socket_holder sock;
    if (!connect_in_turn(opts->spa_server_str, port_str, hints, plan, sock, nullptr))
        return -1;
    long sent = plat::send_all(sock.s, data, static_cast<std::size_t>(len));
    if (sent < 0) {
        log_msg(LOG_VERBOSITY_ERROR, "send_spa_packet_tcp_or_udp: write error: %s",
                plat::socket_error_text(plat::last_socket_error()).c_str());
        return -1;
    }
    if (sent != len)
        log_msg(LOG_VERBOSITY_WARNING, "[#] Warning: bytes sent (%i) not spa data length (%i).",
                static_cast<int>(sent), len);
    return static_cast<int>(sent);
}

// Writes the SPA text and a newline to save_packet_file, after place_to_write has checked the
// path; save_packet_append chooses between appending and replacing. Returns 0, or -1 after a
// message; the file name is shown only for WRITE_NOT_REGULAR.
int write_spa_packet_data(qel_ctx_t ctx, const client_options *opts)
{
    const char *spa_data = nullptr;
    int res = qel_get_spa_data(ctx, &spa_data);
    if (res != QEL_SUCCESS) {
        log_msg(LOG_VERBOSITY_ERROR, "write_spa_packet_data: Error #%i from qel_get_spa_data: %s",
                res, qel_errstr(res));
        return -1;
    }
    const auto failed = [opts](int code) {
        if (code == WRITE_NOT_REGULAR)
            log_msg(LOG_VERBOSITY_ERROR, "write_spa_packet_data: %s: %s", opts->save_packet_file,
                    write_error_text(code));
        else
            log_msg(LOG_VERBOSITY_ERROR, "write_spa_packet_data: %s", write_error_text(code));
        return -1;
    };
    plat::write_place place;
    const int refused =
        place_to_write(opts->save_packet_file,
                       opts->save_packet_append ? write_rule::append : write_rule::replace, place);
    if (refused != 0)
        return failed(refused);
    if (opts->save_packet_append) {
        // Appended to the checked file itself, the line in one write: a
        // write that fails takes back only what it put there.
        const std::string line = std::string(spa_data) + "\n";
        plat::private_appender out;
        if (!out.open(place) || !out.write(line.data(), line.size()))
            return failed(errno);
        return out.commit() ? 0 : failed(errno);
    }
    // -B starts afresh: the new file takes the place of a file or a link at
    // the path once it is whole.
    private_output out;
    if (!out.open(place))
        return failed(errno);
    std::fprintf(out.stream(), "%s\n", spa_data);
    return out.commit() ? 0 : failed(errno);
}

// Resolves dns_str with the given hints and writes the first address inet_ntop renders into
// ip_str. A getaddrinfo failure returns its nonzero code after printing to stderr. 1 means no
// entry could be rendered; 0 means ip_str holds an address. With server_resolve_ipv4 set, entries
// of other families are skipped.
int resolve_dst_addr(const char *dns_str, const addrinfo *hints, char *ip_str,
                     std::size_t ip_bufsize, const client_options *opts)
{
    addrinfo_list results;
    int gai = getaddrinfo(dns_str, nullptr, hints, &results.head);
    if (gai != 0) {
        std::fprintf(stderr, "resolve_dst_addr() : %s\n", gai_strerror(gai));
        return gai;
    }
    for (addrinfo *rp = results.head; rp != nullptr; rp = rp->ai_next) {
        if (opts != nullptr && opts->server_resolve_ipv4 && rp->ai_family != AF_INET) {
            log_msg(LOG_VERBOSITY_DEBUG, "Non-IPv4 resolution");
            continue;
        }
        std::memset(ip_str, 0, ip_bufsize);
        const void *addr = nullptr;
        if (rp->ai_family == AF_INET)
            addr = &reinterpret_cast<const sockaddr_in *>(rp->ai_addr)->sin_addr;
        else if (rp->ai_family == AF_INET6)
            addr = &reinterpret_cast<const sockaddr_in6 *>(rp->ai_addr)->sin6_addr;
        if (addr != nullptr &&
            inet_ntop(rp->ai_family, addr, ip_str, static_cast<socklen_t>(ip_bufsize)) != nullptr)
            return 0;
        log_msg(LOG_VERBOSITY_ERROR, "resolve_dst_addr() : inet_ntop (%d) - %s", errno,
                std::strerror(errno));
    }
    return 1;
}

// Resolves dns_str to IPv4 only, under its own socket library session, and writes the first
// rendered address into ip_str, which must hold MAX_IPV4_STR_LEN bytes. Returns 0, the socket
// error, the getaddrinfo code, or 1 when no entry renders.
int ipv4_resolve(const char *dns_str, char *ip_str)
{
    net_session net;
    if (!net.ok) {
        int err = plat::last_socket_error();
        std::fprintf(stderr, "Winsock initialization error %d\n", err);
        return err;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo_list results;
    int gai = getaddrinfo(dns_str, nullptr, &hints, &results.head);
    if (gai != 0) {
        std::fprintf(stderr, "ipv4_resolve() : %s\n", gai_strerror(gai));
        return gai;
    }
    for (addrinfo *rp = results.head; rp != nullptr; rp = rp->ai_next) {
        const auto *sin = reinterpret_cast<const sockaddr_in *>(rp->ai_addr);
        std::memset(ip_str, 0, MAX_IPV4_STR_LEN);
        if (inet_ntop(AF_INET, &sin->sin_addr, ip_str, MAX_IPV4_STR_LEN) != nullptr)
            return 0;
    }
    return 1;
}

// Prints size bytes in rows of 16: the offset, the hex bytes with an extra space after the eighth,
// then the printable characters with dots for the rest. Each row's text column is printed when the
// next row starts, so output begins with a blank line and the last row is finished after the loop.
// Example: 20 bytes give a full row and a row of 4, padded by 12 blank cells and the space the
// eighth byte would have added.
void hex_dump(const unsigned char *data, int size)
{
    if (size <= 0)
        return;
    char ascii[17] = {0};
    int col = 0;
    for (int i = 0; i < size; ++i) {
        if (i % 16 == 0) {
            std::printf(" %s\n  0x%.4x:  ", ascii, static_cast<unsigned>(i));
            std::memset(ascii, 0, sizeof(ascii));
            col = 0;
        }
        std::printf("%.2x ", data[i]);
        // Only 32 to 126, the printable ASCII range, are shown as themselves.
        ascii[col++] = (data[i] >= 32 && data[i] <= 126) ? static_cast<char>(data[i]) : '.';
        if (col == 8)
            std::printf(" ");
    }
    // Pad the last row so its text column lines up with the full rows.
    int missing = 16 - col;
    for (int i = 0; i < missing; ++i)
        std::printf("   ");
    // A last row of fewer than 8 bytes never printed the middle space, so it is added here; a full
    // row of 16 gets no padding.
    if (col < 8)
        std::printf(" ");
    std::printf(" %s\n\n", ascii);
    // Out at once, as every message is: a process that ends without a flush
    // (the tray application) would otherwise drop it.
    std::fflush(stdout);
}

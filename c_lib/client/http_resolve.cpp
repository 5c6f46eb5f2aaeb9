// External address lookup.
#include "http_resolve.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_text.h"
#include "log_msg.h"
#include "net_connect.h"
#include "platform.h"
#include "qel.h"
#include "qel_util.h"

namespace {

constexpr int ANSWER_RUN_MAX = 16;

using client_text::starts_with_nocase;

using plat::net_session;
using plat::socket_holder;

// Starts every line of network text in a message. No line of the client's
// own begins with it, so a reply cannot print a line that passes for one
// ("[+] Resolved external IP as: ..."), whatever line breaks it holds.
constexpr const char *NETWORK_LINE_PREFIX = "  | ";

// The server's text for a message: control characters escaped, and each of
// its lines on a line of its own after the prefix (a line break first, so
// the text never continues a line of the client's).
std::string network_text(const char *text)
{
    // Each '\n' left in the escaped text starts a new prefixed line. Empty input gives an empty
    // result, and a trailing '\n' adds no empty line. E.g. "a\nb" gives "\n  | a\n  | b".
    const std::string shown = printable_text(text);
    std::string out;
    std::size_t at = 0;
    while (at < shown.size()) {
        std::size_t end = shown.find('\n', at);
        if (end == std::string::npos)
            end = shown.size();
        out += '\n';
        out += NETWORK_LINE_PREFIX;
        out.append(shown, at, end - at);
        at = end + 1;
    }
    return out;
}

int try_builtin(const char *host, client_options *opts)
{
    // The built-in lookup always uses port 80 and HTTP_RESOLVE_PATH on the given host; strlcpy
    // cuts any field that is too long.
    url u{};
    strlcpy(u.port, "80", sizeof(u.port));
    strlcpy(u.host, host, sizeof(u.host));
    strlcpy(u.path, HTTP_RESOLVE_PATH, sizeof(u.path));
    return try_url(&u, opts);
}

} // namespace

bool ipv4_answer(const char *text, char *run)
{
    int n = 0;
    while (n < ANSWER_RUN_MAX &&
           (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) {
        run[n] = text[n];
        ++n;
    }
    run[n] = '\0';

    const char *p = run;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        unsigned value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // The test after each digit stops long digit strings early; leading zeros pass, so
            // "010" counts as 10.
            if (value > 255)
                return false;
            ++p;
        }
    }
    return true;
}

// Returns 0 when no blank line ends the header, 1 when the body starts with a valid address, and
// -1 otherwise. run is always set, and is empty on 0.
int http_answer(const char *response, char *run)
{
    run[0] = '\0';
    const char *body = std::strstr(response, "\r\n\r\n");
    if (body == nullptr)
        return 0;
    return ipv4_answer(body + 4, run) ? 1 : -1;
}

int parse_url(char *res_url, url *u)
{
    std::memset(u, 0, sizeof(*u));
    if (res_url[0] == '-')
        return -1;

    const char *rest = res_url;
    if (starts_with_nocase(rest, "https://"))
        rest += 8;
    else if (starts_with_nocase(rest, "http://"))
        rest += 7;

    // The port's ':' counts only before the path.
    const std::size_t host_port_len = std::strcspn(rest, "/");
    const char *colon = static_cast<const char *>(std::memchr(rest, ':', host_port_len));
    if (colon != nullptr) {
        int status = 0;
        int port = strtol_wrapper(colon + 1, 1, MAX_PORT, 0, &status);
        if (status != QEL_SUCCESS) {
            log_msg(LOG_VERBOSITY_ERROR,
                    "[*] resolve-url port value is invalid, must be in [%d-%d]", 1, MAX_PORT);
            return -1;
        }
        std::snprintf(u->port, sizeof(u->port), "%d", port);
    } else {
        strlcpy(u->port, "80", sizeof(u->port));
    }

    std::size_t len = std::strlen(res_url);
    if (len > 0 && res_url[len - 1] == '/')
        res_url[len - 1] = '\0';

    const std::size_t path_at = std::strcspn(rest, "/");
    const std::size_t host_len =
        colon != nullptr ? static_cast<std::size_t>(colon - rest) : path_at;
    if (host_len > sizeof(u->host) - 2) {
        log_msg(LOG_VERBOSITY_ERROR, "resolve-url hostname portion is too large.");
        return -1;
    }
    std::memcpy(u->host, rest, host_len);
    u->host[host_len] = '\0';

    if (rest[path_at] == '/') {
        if (std::strlen(rest + path_at) > sizeof(u->path) - 1) {
            log_msg(LOG_VERBOSITY_ERROR, "resolve-url path portion is too large.");
            return -1;
        }
        strlcpy(u->path, rest + path_at, sizeof(u->path));
    } else {
        strlcpy(u->path, "/", sizeof(u->path));
    }
    return 0;
}

// Sends one HTTP/1.1 GET with Connection: close over TCP and reads the reply within
// RESOLVE_TIMEOUT_MS. A valid address at the body's start goes into allow_ip_str. Returns 1 or -1.
int try_url(const url *u, client_options *opts)
{
    net_session net;
    if (!net.ok) {
        log_msg(LOG_VERBOSITY_ERROR, "Winsock initialization error %d", plat::last_socket_error());
        return -1;
    }
    std::array<char, HTTP_MAX_REQUEST_LEN> request{};
    int req_len = std::snprintf(request.data(), request.size(),
                                "GET %s HTTP/1.1\r\nUser-Agent: %s\r\nAccept: */*\r\n"
                                "Host: %s\r\nConnection: close\r\n\r\n",
                                u->path, opts->http_user_agent, u->host);
    // snprintf returns the untruncated length, so a value at or above the size means the request
    // was cut.
    if (req_len < 0 || static_cast<std::size_t>(req_len) >= request.size()) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] HTTP request does not fit in %d bytes.",
                static_cast<int>(request.size()));
        return -1;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // One bound over the connect and the reading of the answer.
    const connect_plan plan{.who = "resolve_ip_http",
                            .timeout_ms = RESOLVE_TIMEOUT_MS,
                            .ipv4_only = false,
                            .late_attempts = true,
                            .bound_send = false};
    socket_holder sock;
    connect_clock::time_point deadline;
    if (!connect_in_turn(u->host, u->port, hints, plan, sock, &deadline))
        return -1;

    log_msg(LOG_VERBOSITY_DEBUG, "\nHTTP request: %s", request.data());
    // A failed or short send is only logged; the read still runs, and the answer alone decides the
    // result.
    long sent = plat::send_all(sock.s, request.data(), static_cast<std::size_t>(req_len));
    if (sent < 0)
        log_msg(LOG_VERBOSITY_ERROR, "resolve_ip_http: write error: %s",
                plat::socket_error_text(plat::last_socket_error()).c_str());
    else if (sent != req_len)
        log_msg(LOG_VERBOSITY_WARNING, "[#] Warning: bytes sent (%i) not spa data length (%i).",
                static_cast<int>(sent), req_len);

    // Read until the peer closes, an error, the time bound, or the buffer is
    // full; a chunk that would overfill it keeps the part that fits.
    std::array<char, RESOLVE_MAX_RESPONSE + 1> response{};
    std::size_t have = 0;
    std::array<char, HTTP_MAX_REQUEST_LEN> chunk{};
    while (have < RESOLVE_MAX_RESPONSE) {
        int left = ms_until(deadline);
        if (left <= 0)
            break;
        long got = plat::recv_timeout(sock.s, chunk.data(), chunk.size(), left);
        if (got <= 0)
            break;
        std::size_t take = static_cast<std::size_t>(got);
        // Keeps only what still fits. E.g. with RESOLVE_MAX_RESPONSE - have equal to 6 and a
        // 100-byte chunk, 6 bytes are copied and the loop ends.
        if (take > RESOLVE_MAX_RESPONSE - have)
            take = RESOLVE_MAX_RESPONSE - have;
        std::memcpy(response.data() + have, chunk.data(), take);
        have += take;
    }
    // have never exceeds RESOLVE_MAX_RESPONSE, so the terminator lands in the array's extra byte.
    response[have] = '\0';
    sock.reset();
    // The server's text, printed: it must not reach the terminal raw, nor
    // pass for the client's own lines.
    log_msg(LOG_VERBOSITY_DEBUG, "\nHTTP response:%s", network_text(response.data()).c_str());

    char run[ANSWER_RUN_MAX + 1];
    const int answer = http_answer(response.data(), run);
    if (answer == 0) {
        log_msg(LOG_VERBOSITY_ERROR, "Did not find the end of HTTP header.");
        return -1;
    }
    if (answer == 1) {
        strlcpy(opts->allow_ip_str, run, sizeof(opts->allow_ip_str));
        log_msg(LOG_VERBOSITY_INFO, "\n[+] Resolved external IP (via http://%s%s) as: %s", u->host,
                u->path, opts->allow_ip_str);
        return 1;
    }
    log_msg(LOG_VERBOSITY_ERROR, "[-] From http://%s%s\n    Invalid IP (%s) in HTTP response:\n%s",
            u->host, u->path, run, network_text(response.data()).c_str());
    return -1;
}

// With a resolve URL, only that URL is tried, and https URLs are refused. Otherwise the main
// built-in host is tried, then the backup host when the first does not return 1.
int resolve_ip_http(client_options *opts)
{
    if (opts->resolve_url != nullptr) {
        if (starts_with_nocase(opts->resolve_url, "https")) {
            log_msg(LOG_VERBOSITY_ERROR, "[*] https is not supported for --resolve-http-only.");
            return -1;
        }
        url u{};
        if (parse_url(opts->resolve_url, &u) != 0) {
            log_msg(LOG_VERBOSITY_ERROR, "Error parsing resolve-url");
            return -1;
        }
        return try_url(&u, opts);
    }
    if (try_builtin(HTTP_RESOLVE_HOST, opts) == 1)
        return 1;
    return try_builtin(HTTP_BACKUP_RESOLVE_HOST, opts);
}

// Runs wget directly to fetch the URL to standard output. Output is capped at 4096 bytes and the
// run at RESOLVE_TIMEOUT_MS. An address in the first line goes into allow_ip_str. Returns 1 or -1.
int resolve_ip_https(client_options *opts)
{
    if (opts->wget_bin == nullptr) {
        log_msg(LOG_VERBOSITY_ERROR,
                "[*] Use --wget-cmd <path> to specify path to the wget command.");
        return -1;
    }
    std::string resolve;
    if (opts->resolve_url != nullptr) {
        if (!starts_with_nocase(opts->resolve_url, "https"))
            log_msg(LOG_VERBOSITY_WARNING,
                    "[-] Warning: IP resolution URL '%s' should begin with 'https://' in -R mode.",
                    opts->resolve_url);
        url u{};
        // Used here only to reject a malformed URL. It has already cut any trailing '/' from
        // resolve_url, so the copy below lacks it.
        if (parse_url(opts->resolve_url, &u) != 0) {
            log_msg(LOG_VERBOSITY_ERROR, "Error parsing resolve-url");
            return -1;
        }
        resolve = opts->resolve_url;
    } else {
        resolve = HTTP_RESOLVE_URL_HTTPS;
    }

    // The program gets an argument vector (no command interpreter), so blanks,
    // quotes or shell characters in the agent or the URL reach it unchanged;
    // the text form below is only for the messages.
    std::vector<std::string> argv{opts->wget_bin};
    std::string cmd = opts->wget_bin;
    if (!opts->use_wget_user_agent) {
        argv.emplace_back("-U");
        argv.emplace_back(opts->http_user_agent);
        cmd += " -U ";
        cmd += opts->http_user_agent;
    }
    for (const char *a : {"--secure-protocol=auto", "--quiet", "-O", "-"})
        argv.emplace_back(a);
    argv.push_back(resolve);
    cmd += " --secure-protocol=auto --quiet -O - ";
    cmd += resolve;
    // Only the logged text is cut; the argument vector passed to the program keeps its full
    // length.
    if (cmd.size() > MAX_LINE_LEN - 1)
        cmd.resize(MAX_LINE_LEN - 1);

    std::string out;
    int exit_status = 0;
    constexpr std::size_t MAX_OUTPUT = 4096;
    if (!plat::run_capture(argv, out, MAX_OUTPUT, RESOLVE_TIMEOUT_MS, &exit_status)) {
        log_msg(LOG_VERBOSITY_ERROR, "[*] Could not run cmd: %s", cmd.c_str());
        return -1;
    }
    std::string line = out.substr(0, out.find('\n'));
    if (line.size() > ANSWER_RUN_MAX)
        line.resize(ANSWER_RUN_MAX);
    char run[ANSWER_RUN_MAX + 1];
    if (line.empty() || !ipv4_answer(line.c_str(), run)) {
        log_msg(LOG_VERBOSITY_ERROR, "[-] Could not resolve IP via: '%s'", cmd.c_str());
        return -1;
    }
    strlcpy(opts->allow_ip_str, run, sizeof(opts->allow_ip_str));
    log_msg(LOG_VERBOSITY_INFO, "\n[+] Resolved external IP (via '%s') as: %s", cmd.c_str(),
            opts->allow_ip_str);
    return 1;
}

// Syntax checks of the texts that go into an SPA message: access and command
// messages, protocol/port entries, NAT access texts and user names. Each is a
// pure function of its text returning 0 or a status.
#include <cstring>

#include "qel.h"
#include "qel_context.h"
#include "qel_util.h"

namespace {

// Longest address part (digits and dots) in front of the first ','.
constexpr int MAX_IPV4_STR_LEN = 15;
// A host of a NAT access text, before its ','.
constexpr int MAX_NAT_HOST_LEN = 70;
constexpr int MAX_PORT_DIGITS = 5;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The address part: every character before the first ',' (or the whole text)
// is a digit or '.', at most 15 of them, and they form a dotted IPv4 text.
bool valid_address_part(const char *msg)
{
    int len = 0;
    while (msg[len] != '\0' && msg[len] != ',') {
        if (!is_digit(msg[len]) && msg[len] != '.')
            return false;
        if (++len > MAX_IPV4_STR_LEN)
            return false;
    }
    return is_valid_ipv4_addr(msg, len) == 1;
}

// A port at the start of text: 1..5 digits ended by the end or ',', with a
// value of at least min_port and at most 65535.
int port_in_range(const char *text, int min_port)
{
    if (bounded_len(text, QEL_MAX_SPA_MESSAGE_SIZE) >= QEL_MAX_SPA_MESSAGE_SIZE)
        return QEL_ERROR_INVALID_DATA_MESSAGE_PORT_MISSING;
    if (!is_digit(text[0]))
        return QEL_ERROR_INVALID_ACCESS_MSG;
    int n = 0;
    while (is_digit(text[n])) {
        if (++n > MAX_PORT_DIGITS)
            return QEL_ERROR_INVALID_ACCESS_MSG;
    }
    if (text[n] != '\0' && text[n] != ',')
        return QEL_ERROR_INVALID_ACCESS_MSG;
    char digits[MAX_PORT_DIGITS + 1] = {};
    std::memcpy(digits, text, static_cast<std::size_t>(n));
    int status = 0;
    strtol_wrapper(digits, min_port, 65535, 0, &status);
    return status == 0 ? 0 : QEL_ERROR_INVALID_ACCESS_MSG;
}

bool username_char_ok(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr(" @!#$%&'()-.^_`{}~", c) != nullptr;
}

} // namespace

int count_characters(const char *text, char match, int len)
{
    int count = 0;
    for (int i = 0; i < len && text[i] != '\0'; ++i)
        if (text[i] == match)
            ++count;
    return count;
}

int have_port(const char *text) { return port_in_range(text, 1); }

int validate_proto_port_spec(const char *spec)
{
    if (bounded_len(spec, QEL_MAX_SPA_MESSAGE_SIZE) >= QEL_MAX_SPA_MESSAGE_SIZE)
        return QEL_ERROR_INVALID_DATA_MESSAGE_PORTPROTO_MISSING;

    struct proto {
        const char *name;
        int len;
        int min_port;
    };
    // A "none" entry also takes port 0: that is what a knock without an
    // access list asks for ("<allow address>,none/0").
    static constexpr proto protos[] = {
        {"tcp", 3, 1}, {"udp", 3, 1}, {"icmp", 4, 1}, {"none", 4, 0}};
    for (const proto &p : protos) {
        if (std::strncmp(spec, p.name, static_cast<std::size_t>(p.len)) != 0)
            continue;
        const char *slash = std::strchr(spec, '/');
        if (slash == nullptr || slash - spec != p.len)
            return QEL_ERROR_INVALID_ACCESS_MSG;
        return port_in_range(slash + 1, p.min_port);
    }
    return QEL_ERROR_INVALID_ACCESS_MSG;
}

int validate_access_msg(const char *msg)
{
    if (bounded_len(msg, QEL_MAX_SPA_MESSAGE_SIZE) >= QEL_MAX_SPA_MESSAGE_SIZE)
        return QEL_ERROR_INVALID_DATA_MESSAGE_ACCESS_MISSING;
    if (!valid_address_part(msg))
        return QEL_ERROR_INVALID_ALLOW_IP;
    const char *comma = std::strchr(msg, ',');
    if (comma == nullptr || comma[1] == '\0')
        return QEL_ERROR_INVALID_ACCESS_MSG;
    for (; comma != nullptr; comma = std::strchr(comma + 1, ',')) {
        int rv = validate_proto_port_spec(comma + 1);
        if (rv != 0)
            return rv;
    }
    return 0;
}

int validate_cmd_msg(const char *msg)
{
    constexpr int MAX_CMD_LEN = 1400;
    if (bounded_len(msg, MAX_CMD_LEN) >= MAX_CMD_LEN)
        return QEL_ERROR_INVALID_DATA_MESSAGE_CMD_MISSING;
    if (!valid_address_part(msg))
        return QEL_ERROR_INVALID_CMD_MSG;
    const char *comma = std::strchr(msg, ',');
    if (comma == nullptr || comma[1] == '\0')
        return QEL_ERROR_INVALID_CMD_MSG;
    return 0;
}

int validate_nat_access_msg(const char *msg)
{
    const int len = bounded_len(msg, QEL_MAX_SPA_MESSAGE_SIZE);
    if (len >= QEL_MAX_SPA_MESSAGE_SIZE)
        return QEL_ERROR_INVALID_DATA_MESSAGE_NAT_MISSING;
    if (count_characters(msg, ',', len) != 1)
        return QEL_ERROR_INVALID_NAT_ACCESS_MSG;
    const char *comma = std::strchr(msg, ',');
    if (comma - msg > MAX_NAT_HOST_LEN)
        return QEL_ERROR_INVALID_NAT_ACCESS_MSG;
    for (const char *p = msg; p < comma; ++p)
        if (std::strchr(" /?\"'\\", *p) != nullptr)
            return QEL_ERROR_INVALID_NAT_ACCESS_MSG;
    if (comma[1] == '\0' || have_port(comma + 1) != 0)
        return QEL_ERROR_INVALID_NAT_ACCESS_MSG;
    return 0;
}

int validate_username(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return QEL_ERROR_INVALID_DATA_USER_MISSING;
    for (int i = 0; i < QEL_MAX_USER_SIZE && name[i] != '\0'; ++i) {
        if (!username_char_ok(static_cast<unsigned char>(name[i])))
            return i == 0 ? QEL_ERROR_INVALID_DATA_USER_FIRSTCHAR_VALIDFAIL
                          : QEL_ERROR_INVALID_DATA_USER_REMCHAR_VALIDFAIL;
    }
    return 0;
}

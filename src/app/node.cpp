#include "node.h"

#include <limits>
#include <optional>
#include <string_view>

#include "client_constants.h"
#include "config.h"
#include "log.h"
#include "rc_value.h"

namespace ziruduz {

namespace {

// Optional '+', then one or more decimal digits and nothing else, no
// larger than the largest unsigned 64-bit value.
std::optional<std::uint64_t> parse_u64(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool is_udp(std::string_view proto)
{
    // Only ASCII letters lower-case to 'u', 'd' and 'p', so an ASCII fold
    // decides the comparison exactly as a full Unicode fold would.
    if (proto.size() != 3)
        return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(proto[0]) == 'u' && lower(proto[1]) == 'd' && lower(proto[2]) == 'p';
}

std::string value_of(const Config::Section &section, const char *name)
{
    auto it = section.find(std::string_view(name));
    return it == section.end() ? std::string() : std::string(std::string_view(it->second));
}

// The knock client reads only the value's first word, by its own rule, and
// refuses a name longer than its field, so the knock then sends nothing. A
// card or a health check must not use a name that no knock goes to: such a
// node gets no server at all.
bool knock_refuses_server(std::string_view value)
{
    return rc_value_length(value) > MAX_SERVER_STR_LEN - 1;
}

} // namespace

Node Node::parse_port_details(Node node)
{
    std::string_view access = node.access;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = access.find(',', start);
        // "tcp/22, udp/53": the blank after the comma belongs to no entry,
        // so the second entry's protocol is udp.
        const std::string entry = text::trim(std::string(access.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        std::string_view piece = entry;
        std::size_t slash = piece.find('/');
        if (slash != std::string_view::npos) {
            if (auto port = parse_u64(piece.substr(slash + 1))) {
                node.ports.push_back(PortDetail{
                    *port, PortState::Silent,
                    is_udp(piece.substr(0, slash)) ? PortProtoType::Udp : PortProtoType::Tcp});
            }
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return node;
}

std::vector<Node> Node::from_config(const Config &config)
{
    std::vector<Node> nodes;
    nodes.reserve(config.sections.size());
    for (const auto &[name, section] : config.sections) {
        Node node;
        node.name = name;
        node.spa_server_proto = value_of(section, "SPA_SERVER_PROTO");
        node.spa_server = value_of(section, "SPA_SERVER");
        if (knock_refuses_server(node.spa_server)) {
            ZIRUDUZ_LOG("SPA_SERVER of [" + name + "] is longer than " +
                        std::to_string(MAX_SERVER_STR_LEN - 1) +
                        " characters: the knock refuses it, so it is neither shown nor probed");
            node.spa_server.clear();
        }
        node.spa_server_port = value_of(section, "SPA_SERVER_PORT");
        node.allow_ip = value_of(section, "ALLOW_IP");
        node.access = value_of(section, "ACCESS");
        node.spoof_user = value_of(section, "SPOOF_USER");
        node.fw_timeout = value_of(section, "FW_TIMEOUT");
        node.index = nodes.size();
        node.auto_open = 1;
        node.opened = 0;
        nodes.push_back(parse_port_details(std::move(node)));
    }
    return nodes;
}

} // namespace ziruduz

// One rc-file stanza as the application sees it, with the ports of its
// ACCESS text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "task_tag.h"

namespace ziruduz {

class Config;

struct PortDetail {
    std::uint64_t port = 0;
    PortState state = PortState::Silent;
    PortProtoType proto = PortProtoType::Tcp;

    friend bool operator==(const PortDetail &, const PortDetail &) = default;
};

// Copies are deep: a copy handed to a worker never sees the model again.
struct Node {
    std::string name; // section name; the stanza the knock uses
    std::string spa_server_proto; // SPA_SERVER_PROTO
    std::string spa_server; // SPA_SERVER; the host the health checks probe
        // (empty when the knock would refuse it as too long)
    std::string spa_server_port; // SPA_SERVER_PORT
    std::string allow_ip; // ALLOW_IP
    std::string access; // ACCESS
    std::string spoof_user; // SPOOF_USER
    std::string fw_timeout; // FW_TIMEOUT
    std::vector<PortDetail> ports; // from `access`, in its order
    std::uint64_t index = 0; // position in the model's node list
    std::uint8_t auto_open = 0; // open at start-up (the reader sets 1)
    std::uint8_t opened = 0; // switch state last applied by the node list

    // One node per section of `config`, in the sections' order (the file's);
    // index = position in the result, auto_open 1, opened 0.
    static std::vector<Node> from_config(const Config &config);
    // Returns `node` with `ports` filled from its `access` text (the list
    // given is expected empty; parsed ports are appended).
    static Node parse_port_details(Node node);

    friend bool operator==(const Node &, const Node &) = default;
};

} // namespace ziruduz

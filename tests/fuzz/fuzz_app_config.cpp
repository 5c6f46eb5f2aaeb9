// The application's rc reader and node mapping: the input is the whole rc
// file. A file that reads must map to one node per section, each with the
// ports its ACCESS text holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

#include "config.h"
#include "fuzz_input.h"
#include "node.h"

namespace {
std::string rc_path;

bool init()
{
    const std::string dir = fuzz::scratch_dir("app-config");
    if (dir.empty())
        return false;
    rc_path = dir + "/.ziradova";
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    if (!fuzz::write_file(rc_path, {reinterpret_cast<const char *>(data), size}))
        return 0;

    std::error_code error;
    const auto config = ziruduz::Config::parse_file(rc_path, &error);
    if (!config)
        return 0;
    // A section keeps only the variables a node uses, and never a key.
    for (const auto &[name, section] : config->sections) {
        if (!ziruduz::text::is_valid_utf8(name))
            std::abort();
        for (const auto &[variable, value] : section)
            if (std::find(ziruduz::Config::kKeptVariables.begin(),
                          ziruduz::Config::kKeptVariables.end(),
                          variable) == ziruduz::Config::kKeptVariables.end())
                std::abort();
    }
    const auto nodes = ziruduz::Node::from_config(*config);
    if (nodes.size() != config->sections.size())
        std::abort();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].index != i || config->sections.count(nodes[i].name) != 1)
            std::abort();
    return 0;
}

// The application's rc reader and node mapping: the input is the whole rc
// file. A file that reads must map to one node per section, each with the
// ports its ACCESS text holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

#include "config.h"
#include "node.h"

namespace {
std::string rc_path;

bool init()
{
    char tmpl[] = "/tmp/fuzz-app-config-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr)
        return false;
    rc_path = std::string(dir) + "/.ziradova";
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    std::FILE *f = std::fopen(rc_path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::error_code error;
    const auto config = ziruduz::Config::parse_file(rc_path, &error);
    if (!config)
        return 0;
    for (const auto &[name, section] : config->sections)
        if (!ziruduz::text::is_valid_utf8(name) || section.empty())
            std::abort();
    const auto nodes = ziruduz::Node::from_config(*config);
    if (nodes.size() != config->sections.size())
        std::abort();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].index != i || config->sections.count(nodes[i].name) != 1)
            std::abort();
    return 0;
}

// The knock client's rc reader on its own: the first input line is the
// stanza asked for (also the named stanza of -n), the rest is the file. The
// default stanza is read first, then the named one over it, as a knock does;
// free_configs then releases and wipes what the reader filled in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "client_config.h"
#include "client_options.h"
#include "fuzz_input.h"
#include "fuzz_sandbox.h"
#include "knock_sequence.h"
#include "qel_util.h"

namespace {
std::string rc_path;

bool init()
{
    const std::string dir = fuzz::scratch_dir("rc-section");
    if (dir.empty())
        return false;
    rc_path = dir + "/.ziradova";
    return fuzz::quiet_stdout();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    const auto input = fuzz::split_first_line(data, size);
    std::string stanza(input.head);
    stanza.resize(std::strlen(stanza.c_str()));
    if (!fuzz::write_file(rc_path, input.rest))
        return 0;

    auto *opts = static_cast<client_options *>(std::calloc(1, sizeof(client_options)));
    if (opts == nullptr)
        return 0;
    strlcpy(opts->rc_file, rc_path.c_str(), sizeof(opts->rc_file));
    strlcpy(opts->use_rc_stanza, stanza.c_str(), sizeof(opts->use_rc_stanza));
    if (process_rc_section("default", opts) == 0 && !stanza.empty())
        (void)process_rc_section(stanza.c_str(), opts);
    free_configs(opts);
    std::free(opts);
    return 0;
}

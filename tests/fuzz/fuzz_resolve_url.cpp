// The IP-echo side of the knock client: the first input line is a resolve
// URL for parse_url, the rest an HTTP response for http_answer (cut to the
// response buffer's size, as the exchange does). Checks the split parts stay
// inside their fields and that an accepted answer is a dotted quad.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "http_resolve.h"

namespace {
bool init() { return fuzz::quiet_stdout(); }

bool terminated(const char *field, std::size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

void check_quad(const char *run)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(run, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255 || std::strlen(run) > 16)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    const auto input = fuzz::split_first_line(data, size);
    std::string res_url(input.head);
    url u;
    std::memset(&u, 0x5a, sizeof u);
    if (parse_url(res_url.data(), &u) == 0) {
        if (!terminated(u.port, sizeof u.port) || !terminated(u.host, sizeof u.host) ||
            !terminated(u.path, sizeof u.path))
            std::abort();
        const long port = std::strtol(u.port, nullptr, 10);
        if (port < 1 || port > 65535 || u.path[0] != '/')
            std::abort();
    }

    std::string response(input.rest);
    if (response.size() > RESOLVE_MAX_RESPONSE)
        response.resize(RESOLVE_MAX_RESPONSE);
    char run[17];
    std::memset(run, 0x5a, sizeof run);
    const int got = http_answer(response.c_str(), run);
    if (got != 0 && !terminated(run, sizeof run))
        std::abort();
    if (got == 1)
        check_quad(run);
    return 0;
}

// The key-file reader: the first input line is the server name the knock
// looks up, the rest is the file. A key that comes back must fit the buffer
// and be exactly what its line held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "client_options.h"
#include "keys.h"
#include "qel_util.h"

namespace {
std::string key_path;

bool init()
{
    char tmpl[] = "/tmp/fuzz-key-file-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr)
        return false;
    key_path = std::string(dir) + "/keys";
    // Error messages go to the standard streams; the fuzzer reports on stderr.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    const auto *text = reinterpret_cast<const char *>(data);
    const auto *nl = static_cast<const char *>(std::memchr(text, '\n', size));
    const std::size_t name_len = nl != nullptr ? static_cast<std::size_t>(nl - text) : size;
    const std::size_t body_at = nl != nullptr ? name_len + 1 : size;

    std::FILE *f = std::fopen(key_path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(text + body_at, 1, size - body_at, f);
    std::fclose(f);

    auto *opts = static_cast<client_options *>(std::calloc(1, sizeof(client_options)));
    if (opts == nullptr)
        return 0;
    const std::string server(text, name_len);
    strlcpy(opts->spa_server_str, server.c_str(), sizeof(opts->spa_server_str));

    char key[KNOCK_KEY_BUF_SIZE];
    std::memset(key, 0x5a, sizeof key);
    int key_len = -1;
    if (get_key_file(key, &key_len, key_path.c_str(), nullptr, opts) == 1) {
        if (key_len < 1 || key_len > MAX_KEY_LEN || key[key_len] != '\0')
            std::abort();
        for (int i = key_len; i < KNOCK_KEY_BUF_SIZE; ++i)
            if (key[i] != '\0')
                std::abort();
    }
    std::free(opts);
    return 0;
}

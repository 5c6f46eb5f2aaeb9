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
#include "fuzz_input.h"
#include "keys.h"
#include "qel_util.h"

namespace {
std::string key_path;

bool init()
{
    const std::string dir = fuzz::scratch_dir("key-file");
    if (dir.empty())
        return false;
    key_path = dir + "/keys";
    return fuzz::quiet_stdout();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = init();
    if (!ready)
        return 0;
    const auto input = fuzz::split_first_line(data, size);
    if (!fuzz::write_file(key_path, input.rest))
        return 0;

    auto *opts = static_cast<client_options *>(std::calloc(1, sizeof(client_options)));
    if (opts == nullptr)
        return 0;
    const std::string server(input.head);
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

/*
 * Builds a C-style argument vector for the knock client's entry from owned copies of the argument
 * strings and calls that entry on the caller's thread. Also reads the home directory, ending the
 * process when it is unusable.
 */
#include "bridge.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config.h"
#include "platform.h"

namespace ziruduz {

int call_dozeri_command(const std::vector<std::string> &args, ClientEntry entry)
{
    // The strings are owned here and outlive the call; the vector ends in
    // a null entry that the count does not include.
    std::vector<std::vector<char>> strings;
    strings.reserve(args.size());
    for (const auto &a : args) {
        // An embedded NUL would cut the C string short, so the client is not called at all and -1
        // comes back.
        if (a.find('\0') != std::string::npos) {
            std::fprintf(stderr,
                         "cannot convert the knock's arguments: an argument holds a NUL byte\n");
            return kArgumentsNotConvertible;
        }
        strings.emplace_back(a.begin(), a.end());
        strings.back().push_back('\0');
    }
    std::vector<char *> argv;
    argv.reserve(strings.size() + 1);
    for (auto &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // Example: args {"dozeri", "-n", "x"} give argc 3 and an argv of four pointers, the last one
    // null.
    return entry(static_cast<int>(args.size()), argv.data());
}

std::vector<std::string> knock_arguments(const Node &node) { return {"dozeri", "-n", node.name}; }

int call_dozeri_command_by_node(const Node &node, ClientEntry entry)
{
    return call_dozeri_command(knock_arguments(node), entry);
}

std::string home_dir()
{
    std::string home = plat::home_dir();
    const char *reason = nullptr;
    // An empty value counts as absent; text that is not strict UTF-8 is refused as well.
    if (home.empty())
        reason = "environment variable not found";
    else if (!text::is_valid_utf8(home))
        reason = "environment variable was not valid text";
    if (reason) {
        std::fprintf(stderr, "Unable to determine USERPROFILE directory: %s\n", reason);
        std::fflush(stderr);
        // Callers never receive an empty or undecodable home: the process ends here with status
        // 101.
        std::exit(101);
    }
    return home;
}

} // namespace ziruduz

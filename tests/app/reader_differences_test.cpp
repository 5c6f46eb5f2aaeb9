// The same rc lines through the knock client's line reader and through the
// application's reader: where the two are meant to disagree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "client_config.h"
#include "config.h"

using namespace ziruduz;

namespace {

// The application's reading of one line inside section [s].
std::optional<std::pair<std::string, std::string>> app_reads(const std::string &line)
{
    char tmpl[] = "/tmp/ziruduz-diff-XXXXXX";
    int fd = ::mkstemp(tmpl);
    std::string content = "[s]\n" + line + "\n";
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return std::nullopt;
    ::close(fd);
    auto c = Config::parse_file(tmpl);
    std::remove(tmpl);
    // Only the variables a node uses are kept.
    if (!c || c->sections.empty() || c->sections.begin()->second.empty())
        return std::nullopt;
    const auto &[name, value] = *c->sections.begin()->second.begin();
    return std::make_pair(std::string(name), std::string(value));
}

std::optional<std::pair<std::string, std::string>> client_reads(const std::string &line)
{
    rc_param p{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int ok = is_rc_param(line.c_str(), &p);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (!ok)
        return std::nullopt;
    return std::make_pair(std::string(p.name), std::string(p.val));
}

using Pair = std::optional<std::pair<std::string, std::string>>;

} // namespace

TEST(ReaderDifferences, VariableLines)
{
    struct Case {
        const char *line;
        Pair client;
        Pair app;
    };
    const Case cases[] = {
        {"SPA_SERVER host.lan # office", Pair{{"SPA_SERVER", "host.lan"}},
         Pair{{"SPA_SERVER", "host.lan # office"}}},
        {"SPA_SERVER host.lan;x", Pair{{"SPA_SERVER", "host.lan"}},
         Pair{{"SPA_SERVER", "host.lan;x"}}},
        {"ACCESS tcp/22, udp/53", Pair{{"ACCESS", "tcp/22,"}}, Pair{{"ACCESS", "tcp/22, udp/53"}}},
        // The application keeps no key, and "SPA_SERVER:" is no name it uses.
        {"KEY_BASE64: abc", Pair{{"KEY_BASE64", "abc"}}, std::nullopt},
        {"SPA_SERVER: h", Pair{{"SPA_SERVER", "h"}}, std::nullopt},
        {"SPA_SERVER", std::nullopt, std::nullopt},
        // Where they agree.
        {"SPA_SERVER_PORT 62201", Pair{{"SPA_SERVER_PORT", "62201"}},
         Pair{{"SPA_SERVER_PORT", "62201"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(client_reads(c.line), c.client);
        EXPECT_EQ(app_reads(c.line), c.app);
    }
}

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_report.h"
#include "net_fixtures.h"

// Passed to posix_spawnp so that each child inherits the test's environment, including the PATH
// used to find the program.
extern char **environ;

using namespace ziruduz;
namespace fs = std::filesystem;

#ifndef ZIRUDUZ_TEST_SOURCE_DIR
#error "ZIRUDUZ_TEST_SOURCE_DIR must name the folder of the test helpers"
#endif

namespace {

// Runs argv as a child found through PATH, waits for it and returns its exit code. A failed spawn
// or death by a signal gives -1. The const_cast only meets posix_spawnp's char* signature, and
// argv keeps the strings alive until the wait ends.
int run(const std::vector<std::string> &argv)
{
    std::vector<char *> v;
    for (const auto &a : argv)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, v[0], nullptr, nullptr, v.data(), environ) != 0)
        return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A self-signed certificate for 127.0.0.1 and a python HTTPS server that
// records each request and answers with `status`.
class LocalHttps {
public:
    // A failure at any step leaves ok() false: the certificate step, the spawn, an early exit of
    // the server, or two minutes without its port file.
    explicit LocalHttps(int status)
    {
        char tmpl[] = "/tmp/ziruduz-https-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        cert_ = dir_ / "cert.pem";
        const fs::path key = dir_ / "key.pem";
        ok_ = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                   cert_.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"}) == 0;
        if (!ok_)
            return;
        const fs::path port_file = dir_ / "port";
        record_ = dir_ / "requests.jsonl";
        std::string script = std::string(ZIRUDUZ_TEST_SOURCE_DIR) + "/https_recorder.py";
        std::vector<std::string> argv = {"python3",
                                         script,
                                         cert_.string(),
                                         key.string(),
                                         std::to_string(status),
                                         port_file.string(),
                                         record_.string()};
        std::vector<char *> v;
        // data() on these non-const strings gives the writable char* that posix_spawnp takes, and
        // argv must outlive the call.
        for (auto &a : argv)
            v.push_back(a.data());
        v.push_back(nullptr);
        ok_ = posix_spawnp(&pid_, "python3", nullptr, nullptr, v.data(), environ) == 0;
        // Until the server names its port or ends: a loaded machine may take
        // its time to start python. The bound only keeps a hung start from
        // holding the suite.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (ok_ && !fs::exists(port_file)) {
            // An exited child is reaped here and pid_ is cleared, so the destructor does not
            // signal a process id that may since belong to another process.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                ok_ = false;
            } else if (std::chrono::steady_clock::now() > give_up) {
                ok_ = false;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        if (ok_)
            port_ = std::stoi(slurp(port_file));
    }
    ~LocalHttps()
    {
        // SIGTERM followed by a blocking wait, so no zombie outlives the fixture. The error_code
        // form of remove_all keeps a failed cleanup from throwing inside a destructor.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    std::string site() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string ca_file() const { return cert_.string(); }
    // Returns one JSON object per line of the record file, in file order. A line that cannot be
    // parsed throws from nlohmann::json::parse.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(record_));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    fs::path dir_, cert_, record_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

// Each two hex digits give one byte: "4142" gives the bytes 0x41 and 0x42. A trailing odd digit is
// dropped.
std::string from_hex(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Returns the value of the first recorded [name, value] pair whose name matches, ignoring ASCII
// case. "<absent>" makes a missing header show up readably in a failed comparison.
std::string header(const nlohmann::json &req, const std::string &name)
{
    for (const auto &h : req["headers"]) {
        std::string k = h[0];
        std::string lk, ln;
        for (char c : k)
            lk.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        for (char c : name)
            ln.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (lk == ln)
            return h[1];
    }
    return "<absent>";
}

} // namespace

TEST(EventReport, BodyMembersInOrder)
{
    EventSettings s;
    s.site = "https://stats.example.org/";
    s.domain = "stats.example.org";
    // The body is compared as text, so the order of its members and the absence of whitespace are
    // checked, not only the set of members.
    EXPECT_EQ(to_json(make_event_data(s, "home")),
              R"({"sr":"1680x1050","n":"CallDozeri","u":"https://stats.example.org/home",)"
              R"("d":"stats.example.org","r":"https://stats.example.org/","p":{},"$":{},"h":1})");
}

TEST(EventReport, SettingsFromTheEnvironment)
{
    ::unsetenv("ZIRUDUZ_EVENT_URL");
    ::unsetenv("ZIRUDUZ_EVENT_DOMAIN");
    ::unsetenv("ZIRUDUZ_EVENT_TOKEN");
    ::unsetenv("ZIRUDUZ_EVENT_CAINFO");
    // With all four variables unset, the built-in defaults apply: a placeholder token, a site
    // ending in '/', and no CA file.
    EventSettings d = EventSettings::from_env();
    EXPECT_EQ(d.token, "fill_in_api_key");
    EXPECT_EQ(d.token.size(), 15u);
    EXPECT_NE(d.site.find("example.org"), std::string::npos);
    EXPECT_EQ(d.site.back(), '/');
    EXPECT_TRUE(d.ca_file.empty());

    ::setenv("ZIRUDUZ_EVENT_URL", "https://a.example.org/", 1);
    ::setenv("ZIRUDUZ_EVENT_DOMAIN", "a.example.org", 1);
    ::setenv("ZIRUDUZ_EVENT_TOKEN", "tok", 1);
    ::setenv("ZIRUDUZ_EVENT_CAINFO", "/ca.pem", 1);
    EventSettings e = EventSettings::from_env();
    EXPECT_EQ(e.site, "https://a.example.org/");
    EXPECT_EQ(e.domain, "a.example.org");
    EXPECT_EQ(e.token, "tok");
    EXPECT_EQ(e.ca_file, "/ca.pem");
    ::unsetenv("ZIRUDUZ_EVENT_URL");
    ::unsetenv("ZIRUDUZ_EVENT_DOMAIN");
    ::unsetenv("ZIRUDUZ_EVENT_TOKEN");
    ::unsetenv("ZIRUDUZ_EVENT_CAINFO");
}

TEST(EventReport, EndpointIsTheApiPathOfTheSite)
{
    // Any path of the site is dropped and /api/event follows the host and port. A site without a
    // trailing slash gets the same endpoint.
    const std::pair<const char *, const char *> cases[] = {
        {"https://a.example.org/", "https://a.example.org/api/event"},
        {"https://a.example.org:8443/", "https://a.example.org:8443/api/event"},
        {"https://a.example.org/sub/", "https://a.example.org/api/event"},
        {"https://a.example.org", "https://a.example.org/api/event"},
    };
    for (auto [site, endpoint] : cases)
        EXPECT_EQ(event_endpoint(site), endpoint);
}

TEST(EventReport, RequestAsTheServerSeesIt)
{
    LocalHttps server(204);
    ASSERT_TRUE(server.ok()) << "openssl or python3 unavailable";
    ::setenv("ZIRUDUZ_EVENT_URL", server.site().c_str(), 1);
    ::setenv("ZIRUDUZ_EVENT_DOMAIN", "events.example.test", 1);
    ::setenv("ZIRUDUZ_EVENT_TOKEN", "s3cret-token", 1);
    ::setenv("ZIRUDUZ_EVENT_CAINFO", server.ca_file().c_str(), 1);
    // The one-argument post_event takes its settings from the environment, as the recorded request
    // shows. The variables are unset right after so that later tests start from the defaults.
    std::uint16_t status = post_event("home");
    ::unsetenv("ZIRUDUZ_EVENT_URL");
    ::unsetenv("ZIRUDUZ_EVENT_DOMAIN");
    ::unsetenv("ZIRUDUZ_EVENT_TOKEN");
    ::unsetenv("ZIRUDUZ_EVENT_CAINFO");
    EXPECT_EQ(status, 204);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto &r = reqs[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/api/event");
    EXPECT_EQ(header(r, "Authorization"), "Bearer s3cret-token");
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    const std::string body = from_hex(r["body_hex"]);
    EXPECT_EQ(body, "{\"sr\":\"1680x1050\",\"n\":\"CallDozeri\",\"u\":\"" + server.site() +
                        "home\",\"d\":\"events.example.test\",\"r\":\"" + server.site() +
                        "\",\"p\":{},\"$\":{},\"h\":1}");
    // Content-Length must equal the size of the decoded body, e.g. "100" for a 100-byte body.
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(body.size()));
}

TEST(EventReport, StatusOfTheResponseOrFourHundredWithoutOne)
{
    LocalHttps server(503);
    ASSERT_TRUE(server.ok());
    struct Case {
        const char *what;
        std::string site;
        std::string ca;
        std::uint16_t expected;
    };
    // Only the first row reaches the server: a closed port gives no connection, a missing CA file
    // leaves the self-signed certificate unverified, and the http row is expected to be refused.
    const Case cases[] = {
        {"status passed through", server.site(), server.ca_file(), 503},
        {"closed port", "https://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/",
         server.ca_file(), 400},
        {"certificate not trusted: peer verification stays on", server.site(),
         "/nonexistent-ca.pem", 400},
        {"plain http is refused",
         "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/", "", 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EventSettings s;
        s.site = c.site;
        s.ca_file = c.ca;
        EXPECT_EQ(post_event("x", s), c.expected);
    }
    // Only the first, trusted request reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// A service that does not complete the connection, or completes it and then
// never answers, ends the report with 400 at its bound instead of holding the
// thread for good, and far below the system's own connect time-out (about two
// minutes).
TEST(EventReport, ServiceThatNeverAnswersEndsAtTheBound)
{
    testing_support::SaturatedListener full;
    testing_support::TcpListener silent; // connections complete, nothing is read
    struct Case {
        const char *what;
        std::uint16_t port;
        long connect_ms;
        long total_ms;
    };
    // Since its connection completes, only the 500 ms total bound can end the second row. Its
    // ten-second connect bound never comes into play.
    const Case cases[] = {
        // No total bound here: only the connect bound can end the wait.
        {"handshake never completes", full.port(), 300, 0},
        {"connected, no answer", silent.port(), 10000, 500},
    };
    // The ceiling sits far above both bounds yet below the system's connect time-out, so an
    // ignored bound fails the test instead of hanging it.
    constexpr auto ceiling = std::chrono::seconds(30);
    bool queue_answered = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Where a full queue is still answered, this row cannot try a handshake that never
        // completes. The row is noted and skipped at the end so the other row still runs.
        if (c.port == full.port() && !full.saturated()) {
            queue_answered = true;
            continue;
        }
        EventSettings s;
        s.site = "https://127.0.0.1:" + std::to_string(c.port) + "/";
        s.connect_timeout_ms = c.connect_ms;
        s.total_timeout_ms = c.total_ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(post_event("x", s), 400);
        EXPECT_LT(std::chrono::steady_clock::now() - start, ceiling);
    }
    if (queue_answered)
        GTEST_SKIP() << "this system answers a connection to a full accept queue, so the "
                        "handshake that never completes could not be tried";
}

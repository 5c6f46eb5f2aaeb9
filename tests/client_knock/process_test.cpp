// The dozeri program as the console client: a real child process with a
// temporary home directory, no controlling terminal and standard input
// closed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "dozeri.h"
#include "knock_fixture.h"
#include "platform.h"

using namespace knock_test;

namespace {

class Process : public ::testing::Test {
protected:
    temp_home home;
    udp_listener udp;
    rc_vars base() const
    {
        return {{"SPA_SERVER", "127.0.0.1"},
                {"SPA_SERVER_PORT", std::to_string(udp.port())},
                {"ALLOW_IP", "10.1.2.3"},
                {"ACCESS", "tcp/22"}};
    }
};

TEST_F(Process, KnockAndExitStatus)
{
    auto v = base();
    v.push_back({"KEY", "k1"});
    v.push_back({"HMAC_KEY", "h1"});
    home.write_rc(rc_stanza("web1", v));
    auto r = run_dozeri_process({"dozeri", "-n", "web1"}, home.dir());
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_NE(r.out.find("Program name: "), std::string::npos);
    EXPECT_NE(r.out.find("Argument 1: -n\nArgument 2: web1\n"), std::string::npos);
    auto got = udp.wait_for(1, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(decode_spa(got[0], "k1", "h1", QEL_HMAC_SHA256).status, 0);
    EXPECT_EQ(read_file(home.path(".dozeri.run")), dozeri_path() + " -n web1 \n");

    auto t = run_dozeri_process({"dozeri", "-T", "-n", "web1"}, home.dir());
    EXPECT_EQ(t.status, 0) << t.all();
    EXPECT_NE(t.out.find("SPA Field Values:"), std::string::npos);
    EXPECT_TRUE(udp.wait_for(1, 200).empty());

    auto bad = run_dozeri_process({"dozeri", "-n", "no-such-stanza"}, home.dir());
    EXPECT_EQ(bad.status, 1);

    auto ver = run_dozeri_process({"dozeri", "-V"}, home.dir());
    EXPECT_EQ(ver.status, 0);
    EXPECT_NE(ver.out.find("dozeri client 2.6.11, QEL protocol version 3.0.0\n"),
              std::string::npos);
}

// The console program refuses an rc file that others can write, with the
// file and the reason on standard error and exit status 1, and sends
// nothing; one that others can only read is used, with a warning.
TEST_F(Process, RcFileOthersCanWriteEndsTheProgram)
{
    auto v = base();
    v.push_back({"KEY", "k1"});
    const std::string rc = home.path(".ziradova");
    struct {
        int mode;
        int status;
        std::string err;
    } cases[] = {
        {0660, 1, "[*] Refusing to use " + rc + ": its group or other users can write to it.\n"},
        {0644, 0, "[-] Warning: " + rc + " is readable by other users.\n"},
    };
    for (const auto &c : cases) {
        write_file(rc, rc_stanza("web1", v), c.mode);
        auto r = run_dozeri_process({"dozeri", "-n", "web1"}, home.dir());
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(udp.wait_for(1, c.status == 0 ? 3000 : 200).size(), c.status == 0 ? 1u : 0u);
    }
}

// Without a console a prompt fails at once instead of waiting: for the
// encryption key and for the HMAC key.
TEST_F(Process, PromptFailsAtOnceWithoutConsole)
{
    struct tcase {
        rc_vars keys;
        const char *prompt;
    } cases[] = {
        {{}, "encryption"},
        {{{"KEY", "k1"}, {"USE_HMAC", "Y"}}, "HMAC"},
    };
    for (const auto &c : cases) {
        auto v = base();
        v.insert(v.end(), c.keys.begin(), c.keys.end());
        home.write_rc(rc_stanza("web1", v));
        auto r = run_dozeri_process({"dozeri", "-n", "web1"}, home.dir());
        EXPECT_EQ(r.status, 1) << c.prompt << "\n" << r.all();
        EXPECT_NE(r.err.find("getpasswd() - Unable to create a stream from the file "
                             "descriptor : Bad file descriptor\n[*] getpasswd() key error."),
                  std::string::npos)
            << c.prompt << "\n" << r.err;
        EXPECT_TRUE(udp.wait_for(1, 100).empty());

        // An open standard input that is no terminal cannot be a console.
        auto d = run_dozeri_process({"dozeri", "-n", "web1"}, home.dir(), true);
        EXPECT_EQ(d.status, 1) << d.all();
        EXPECT_NE(d.err.find("[*] getpasswd() key error."), std::string::npos) << d.err;
        EXPECT_EQ(d.err.find("Unable to create a stream"), std::string::npos) << d.err;
    }
}

// Reads from the terminal's master side until text appears (or 10 s pass).
bool read_until(int fd, const std::string &text, std::string &seen)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// On a real terminal both prompts read key strokes without echo; Ctrl-U
// discards what was typed, backspace removes one character.
TEST_F(Process, PromptsReadKeysFromTheTerminalWithoutEcho)
{
    auto v = base();
    v.push_back({"USE_HMAC", "Y"});
    home.write_rc(rc_stanza("web1", v));
    const std::string prog = dozeri_path();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", home.dir().c_str(), 1);
        setenv("USERPROFILE", home.dir().c_str(), 1);
        char a1[] = "-n", a2[] = "web1";
        char *argv[] = {const_cast<char *>(prog.c_str()), a1, a2, nullptr};
        execv(prog.c_str(), argv);
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(read_until(master, "Enter encryption key: ", seen)) << seen;
    const std::string typed_key = "wrong\x15secretkey1\r";
    ASSERT_EQ(write(master, typed_key.data(), typed_key.size()),
              static_cast<ssize_t>(typed_key.size()));
    ASSERT_TRUE(read_until(master, "Enter HMAC key: ", seen)) << seen;
    const std::string typed_hmac = "hmacsecretX\b2\r";
    ASSERT_EQ(write(master, typed_hmac.data(), typed_hmac.size()),
              static_cast<ssize_t>(typed_hmac.size()));
    int st = 0;
    std::string rest;
    read_until(master, "\x01never", rest); // drain until the program ends
    seen += rest;
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
    EXPECT_EQ(seen.find("secretkey1"), std::string::npos) << "no echo";
    EXPECT_EQ(seen.find("hmacsecret"), std::string::npos) << "no echo";

    auto got = udp.wait_for(1, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(decode_spa(got[0], "secretkey1", "hmacsecret2", QEL_HMAC_SHA256).status, 0);
}

// A process that turned its console off (the tray application does) fails
// a keyless knock at once even with a terminal in front of it.
TEST_F(Process, DisabledConsoleFailsThePromptEvenOnATerminal)
{
    home.write_rc(rc_stanza("web1", base()));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", home.dir().c_str(), 1);
        setenv("USERPROFILE", home.dir().c_str(), 1);
        plat::disable_console();
        char a0[] = "dozeri", a1[] = "-n", a2[] = "web1";
        char *argv[] = {a0, a1, a2, nullptr};
        _exit(dozeri_command(3, argv));
    }
    const auto start = std::chrono::steady_clock::now();
    std::string seen;
    read_until(master, "\x01never", seen); // drain until the child ends
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == 0) { // still waiting on the terminal
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    close(master);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << seen;
    EXPECT_LT(waited, std::chrono::seconds(5)) << "the prompt waited on the terminal";
    EXPECT_TRUE(udp.wait_for(1, 300).empty());
}

} // namespace

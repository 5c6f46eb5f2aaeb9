// The dozeri program as the console client: a real child process with a
// temporary home directory, no controlling terminal and standard input
// closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "base64.h"
#include "dozeri.h"
#include "key_spellings.h"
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
            << c.prompt << "\n"
            << r.err;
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

// Reads what the program on the terminal still writes (appended to seen)
// until it ends or 10 s pass, then kills it if it is still waiting on the
// terminal. Its wait status.
int drain_until_end(pid_t pid, int master, std::string &seen)
{
    read_until(master, "\x01never", seen);
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    return st;
}

// In a child: runs the program words[0] with the arguments words, HOME and
// USERPROFILE set to home.
[[noreturn]] void exec_with_home(std::vector<std::string> &words, const std::string &home)
{
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", home.c_str(), 1);
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Starts the program words[0] with the arguments words on a new
// pseudo-terminal, HOME and USERPROFILE set to home; *master is the
// terminal's other side. The child's id, or -1.
pid_t start_on_terminal(std::vector<std::string> words, const std::string &home, int *master)
{
    pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
    if (pid == 0)
        exec_with_home(words, home);
    return pid;
}

// Waits (up to 10 s) until the program on the terminal has turned echo
// off: the prompt is written first, and input typed before the switch is
// discarded with it.
bool wait_for_hidden_input(int master)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    termios t{};
    while (tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    int master = -1;
    pid_t pid = start_on_terminal({dozeri_path(), "-n", "web1"}, home.dir(), &master);
    ASSERT_GE(pid, 0);
    std::string seen;
    ASSERT_TRUE(read_until(master, "Enter encryption key: ", seen)) << seen;
    ASSERT_TRUE(wait_for_hidden_input(master)) << seen;
    const std::string typed_key = "wrong\x15secretkey1\r";
    ASSERT_EQ(write(master, typed_key.data(), typed_key.size()),
              static_cast<ssize_t>(typed_key.size()));
    ASSERT_TRUE(read_until(master, "Enter HMAC key: ", seen)) << seen;
    ASSERT_TRUE(wait_for_hidden_input(master)) << seen;
    const std::string typed_hmac = "hmacsecretX\b2\r";
    ASSERT_EQ(write(master, typed_hmac.data(), typed_hmac.size()),
              static_cast<ssize_t>(typed_hmac.size()));
    const int st = drain_until_end(pid, master, seen);
    close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
    EXPECT_EQ(seen.find("secretkey1"), std::string::npos) << "no echo";
    EXPECT_EQ(seen.find("hmacsecret"), std::string::npos) << "no echo";

    auto got = udp.wait_for(1, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(decode_spa(got[0], "secretkey1", "hmacsecret2", QEL_HMAC_SHA256).status, 0);
}

std::string read_proc_cmdline(pid_t pid)
{
    return read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

std::string base64_of(const std::string &raw)
{
    std::vector<char> out(raw.size() * 2 + 8);
    b64_encode(reinterpret_cast<const unsigned char *>(raw.data()), out.data(),
               static_cast<int>(raw.size()));
    return out.data();
}

// A key given on the command line is overwritten in the program's own
// argument memory once it is read: while the knock waits at the prompt for
// the other key, /proc/PID/cmdline shows '*' of the same length in its
// place, for every spelling of the key options; the knock still uses the key
// as given. A caller's own vector (the tray application's) is left as it is.
TEST_F(Process, KeyOnTheCommandLineIsHiddenFromTheProcessList)
{
    const std::string enc = "Cmd-enc-secret-71";
    const std::string hmac = "Cmd-hmac-secret-72";
    const std::string typed_enc = "typed-enc-key-3";
    const std::string typed_hmac = "typed-hmac-key-4";
    struct tcase {
        std::vector<std::string> args; // the key options as typed
        std::size_t secret_word; // index in args of the word holding the key
        std::string shown; // that word as /proc shows it
        bool hmac_on_line; // else the encryption key is on the line
    };
    const std::string b_enc = base64_of(enc), b_hmac = base64_of(hmac);
    const std::string stars_enc(enc.size(), '*'), stars_hmac(hmac.size(), '*');
    const tcase cases[] = {
        {{"--key-rijndael", enc}, 1, stars_enc, false},
        {{"--key-rijndael=" + enc}, 0, "--key-rijndael=" + stars_enc, false},
        {{"--key-rij", enc}, 1, stars_enc, false},
        {{"--key-base64-rijndael", b_enc}, 1, std::string(b_enc.size(), '*'), false},
        {{"--key-base64-r=" + b_enc}, 0, "--key-base64-r=" + std::string(b_enc.size(), '*'), false},
        {{"--key-hmac", hmac}, 1, stars_hmac, true},
        {{"--key-hmac=" + hmac}, 0, "--key-hmac=" + stars_hmac, true},
        {{"--key-base64-hmac", b_hmac}, 1, std::string(b_hmac.size(), '*'), true},
        {{"--key-base64-h=" + b_hmac},
         0,
         "--key-base64-h=" + std::string(b_hmac.size(), '*'),
         true},
    };
    auto v = base();
    v.push_back({"USE_HMAC", "Y"});
    home.write_rc(rc_stanza("web1", v));
    const std::string prog = dozeri_path();
    for (const tcase &c : cases) {
        const std::string label = c.args[0];
        std::vector<std::string> words{prog, "-n", "web1"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::string expected;
        for (std::size_t i = 0; i < words.size(); ++i)
            expected += (i == 3 + c.secret_word ? c.shown : words[i]) + '\0';

        int master = -1;
        pid_t pid = start_on_terminal(words, home.dir(), &master);
        ASSERT_GE(pid, 0);
        std::string seen;
        const char *prompt = c.hmac_on_line ? "Enter encryption key: " : "Enter HMAC key: ";
        ASSERT_TRUE(read_until(master, prompt, seen)) << label << "\n" << seen;
        const std::string cmdline = read_proc_cmdline(pid);
        EXPECT_EQ(cmdline, expected) << label;
        for (const std::string &secret : {enc, hmac, b_enc, b_hmac})
            EXPECT_EQ(cmdline.find(secret), std::string::npos) << label;

        EXPECT_TRUE(wait_for_hidden_input(master)) << label;
        const std::string typed = (c.hmac_on_line ? typed_enc : typed_hmac) + "\r";
        EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        std::string rest;
        const int st = drain_until_end(pid, master, rest);
        close(master);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << label << "\n" << seen << rest;
        auto got = udp.wait_for(1, 2000);
        ASSERT_EQ(got.size(), 1u) << label;
        EXPECT_EQ(decode_spa(got[0], c.hmac_on_line ? typed_enc : enc,
                             c.hmac_on_line ? hmac : typed_hmac, QEL_HMAC_SHA256)
                      .status,
                  0)
            << label << ": the knock did not use the key as given";
    }

    // The tray application's entry reads a vector of its own: untouched.
    std::vector<std::string> own{"dozeri",         "-n", "web1",
                                 "--key-rijndael", enc,  "--key-hmac=" + hmac};
    std::vector<std::string> passed = own;
    std::vector<char *> argv;
    for (auto &w : passed)
        argv.push_back(w.data());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dozeri_command(static_cast<int>(argv.size()), argv.data()), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(passed, own);
    EXPECT_EQ(udp.wait_for(1, 2000).size(), 1u);
}

// Starts the program words[0] with the arguments words, HOME and
// USERPROFILE set to home, standard output into the file out_path and
// standard error into a pipe that is full already: the program's first
// complaint waits there until *err is read. The child's id, or -1.
pid_t start_with_full_stderr(std::vector<std::string> words, const std::string &home,
                             const std::string &out_path, int *err)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (write(fds[1], page.data(), page.size()) > 0) {
    }
    while (write(fds[1], "x", 1) > 0) {
    }
    // The program's writes must wait, not fail.
    fcntl(fds[1], F_SETFL, 0);
    pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0 || dup2(fds[1], 2) < 0)
            _exit(126);
        exec_with_home(words, home);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *err = fds[0];
    return pid;
}

// Reads fd to its end (at most 10 s); what the test wrote first is left out.
std::string drain_past_filler(int fd)
{
    std::string text;
    read_until(fd, "\x01never", text);
    return text.substr(std::min(text.find_first_not_of('x'), text.size()));
}

// The child's command line once it is expected, or as it is after 10 s.
std::string wait_for_cmdline(pid_t pid, const std::string &expected)
{
    std::string cmdline = read_proc_cmdline(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cmdline != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cmdline = read_proc_cmdline(pid);
    }
    return cmdline;
}

// The child's wait status once it ended; killed if it has not after 10 s.
int wait_for_end(pid_t pid)
{
    int st = 0;
    const auto end_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end_by) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return st;
}

// A key given to an option that the parser refuses, a mistyped key option
// or one that takes no value, is overwritten in the program's own argument
// memory as well: while the program waits to tell its complaint,
// /proc/PID/cmdline shows '*' in its place. The program still fails with
// the complaint, or with the refusal of a word that spells a key option in
// another letter case.
TEST_F(Process, KeyGivenToARefusedOptionIsHiddenFromTheProcessList)
{
    const std::string key = "K3yZq9";
    const std::string stars(key.size(), '*');
    const std::string prog = dozeri_path();
    struct tcase {
        std::vector<std::string> args; // the refused option as typed
        std::vector<std::string> shown; // as /proc shows them
        std::string complaint; // the whole of standard error
    };
    std::vector<tcase> cases = {
        {{"--test=" + key},
         {"--test=" + stars},
         prog + ": option '--test' doesn't allow an argument\n"},
    };
    for (const std::string name : {"--key-rijndal", "--KEY-RIJNDAEL", "--key_rijndael",
                                   "--keyrijndael", "--key-rijndael-x", "--key-hmacc"}) {
        const bool spells = name == "--KEY-RIJNDAEL" || name == "--key_rijndael";
        const auto complaint = [&](const std::string &shown) {
            if (spells)
                return "[*] Refusing " + shown +
                       ": it spells a key option but would not be read as one.\n";
            return prog + ": unrecognized option '" + name + "'\n";
        };
        cases.push_back({{name + "=" + key}, {name + "=" + stars}, complaint(name + "=********")});
        cases.push_back({{name, key}, {name, stars}, complaint(name)});
    }
    // A mistyped key option in a cluster, its key of letters that no option
    // has: the parser names the letters it does not know up to the '=' only.
    const std::string &glued = key_spellings::GLUED;
    for (const auto &[word, unknown] : std::vector<std::pair<std::string, std::string>>{
             {"-T-kye=", "-ye="}, {"-kye=", "ye="}, {"-T=key=", "="}, {"-v=", "="}, {"-=", "="}}) {
        std::string said;
        for (char c : unknown)
            said += prog + ": invalid option -- '" + c + "'\n";
        const std::size_t eq = word.find('=') + 1;
        const std::string shown = word.substr(0, eq) + std::string(word.size() - eq, '*') +
                                  std::string(glued.size(), '*');
        cases.push_back({{word + glued}, {shown}, said});
        cases.push_back({{"extra", word + glued}, {"*****", shown}, said});
    }
    home.write_rc(rc_stanza("web1", base()));
    const std::string out_path = home.path("out.txt");
    for (const tcase &c : cases) {
        const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        std::vector<std::string> words{prog, "-T", "-n", "web1"};
        std::string expected;
        for (const std::string &w : words)
            expected += w + '\0';
        words.insert(words.end(), c.args.begin(), c.args.end());
        for (const std::string &w : c.shown)
            expected += w + '\0';

        int err = -1;
        const pid_t pid = start_with_full_stderr(words, home.dir(), out_path, &err);
        ASSERT_GE(pid, 0) << label;
        const std::string cmdline = wait_for_cmdline(pid, expected);
        EXPECT_EQ(cmdline, expected) << label;
        EXPECT_EQ(key_spellings::secret_in(cmdline), "") << label;

        const std::string said = drain_past_filler(err);
        close(err);
        const int st = wait_for_end(pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << label << ": wait status " << st;
        EXPECT_EQ(said, c.complaint) << label;
        const std::string out = read_file(out_path);
        EXPECT_NE(out.find("Argument 1: -T\n"), std::string::npos) << label << "\n" << out;
        EXPECT_EQ(key_spellings::secret_in(out), "") << label << "\n" << out;
    }
}

// The table of key_spellings.h through the program itself. While it waits
// to write its first line on standard error (the refusal, or else the
// warning that the rc file is readable by others: both come after argv is
// overwritten), /proc/PID/cmdline shows every masked word as '*' of its
// length; no stream, file or file name holds the key, and the saved line is
// the table's.
TEST_F(Process, KeySpellingsAndStrayWordsAreHiddenFromTheProcessList)
{
    using namespace key_spellings;
    write_file(home.path(".ziradova"), rc_text(), 0644);
    const std::string warning =
        "[-] Warning: " + home.path(".ziradova") + " is readable by other users.\n";
    const std::string cwd = home.path("cwd");
    ASSERT_TRUE(std::filesystem::create_directory(cwd));
    const scoped_cwd in_cwd(cwd); // the program's working directory too
    const std::string prog = dozeri_path();
    const std::string out_path = home.path("out.txt");
    const std::string run_file = home.path(".dozeri.run");
    for (const row &r : rows()) {
        const std::string what = label(r);
        write_file(run_file, "older line\n");
        std::vector<std::string> words{prog};
        words.insert(words.end(), BEFORE.begin(), BEFORE.end());
        words.insert(words.end(), r.words.begin(), r.words.end());
        std::string expected = prog + '\0';
        for (const std::string &w : shown_words(r, ""))
            expected += w + '\0';

        int err = -1;
        const pid_t pid = [&] {
            const scoped_env posix("POSIXLY_CORRECT", r.posixly_correct ? "1" : nullptr);
            return start_with_full_stderr(words, home.dir(), out_path, &err);
        }();
        ASSERT_GE(pid, 0) << what;
        const std::string cmdline = wait_for_cmdline(pid, expected);
        EXPECT_EQ(cmdline, expected) << what;
        EXPECT_EQ(secret_in(cmdline), "") << what;

        const std::string said = drain_past_filler(err);
        close(err);
        const int st = wait_for_end(pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == r.status) << what << ": wait status " << st;
        const bool refused = r.err && r.err->rfind("[*] Refusing ", 0) == 0;
        if (refused) {
            EXPECT_EQ(said, *r.err) << what;
        } else if (r.err) {
            EXPECT_EQ(said, warning + *r.err) << what;
        } else {
            EXPECT_EQ(said.substr(0, warning.size()), warning) << what;
        }
        EXPECT_EQ(secret_in(said), "") << what << "\n" << said;
        const std::string out = read_file(out_path);
        EXPECT_NE(out.find("Argument 1: -T\n"), std::string::npos) << what << "\n" << out;
        EXPECT_NE(out.find(r.out_holds), std::string::npos) << what << "\n" << out;
        EXPECT_EQ(secret_in(out), "") << what << "\n" << out;

        std::string line = "older line\n";
        if (r.saved) {
            line = prog + " ";
            for (const std::string &w : BEFORE)
                line += w + " ";
            for (const std::string &w : *r.saved)
                line += w + " ";
            line += "\n";
        }
        EXPECT_EQ(read_file(run_file), line) << what;
        EXPECT_EQ(names_in(cwd), std::vector<std::string>{}) << what << ": a file was written";
        EXPECT_EQ(names_in(home.dir()),
                  (std::vector<std::string>{".dozeri.run", ".ziradova", "cwd", "out.txt"}))
            << what;
    }
    EXPECT_TRUE(udp.wait_for(1, 100).empty()) << "test mode sends nothing";
}

// Reads exactly len bytes from fd, waiting at most 10 s in all.
bool read_within(int fd, void *to, std::size_t len)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto *p = static_cast<char *>(to);
    while (len > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0)
            continue;
        ssize_t n = read(fd, p, len);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits (up to 10 s) until the process is stopped by a signal, or runs
// again (stopped false), as its state in /proc tells.
bool wait_for_stopped(pid_t pid, bool stopped)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const char state = process_state(pid);
        if (state != '\0' && (state == 'T') == stopped)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// dozeri on a pseudo-terminal of its own, waiting at its key prompt with
// echo off. Core files are allowed as far as the hard limit lets, so that
// the program's own switch is what is seen. As a job, dozeri runs in a
// process group of its own in the terminal's foreground, under a session
// leader that waits for it as a shell does: only there does a stop signal
// stop it (the system drops the stops of a group that no process of its
// session outside it could continue, such as a lone session leader's).
class prompting_dozeri {
public:
    explicit prompting_dozeri(const temp_home &home, bool as_job = false)
    {
        const std::string prog = dozeri_path();
        int report[2] = {-1, -1};
        if (as_job && pipe2(report, O_CLOEXEC) != 0)
            return;
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("HOME", home.dir().c_str(), 1);
            setenv("USERPROFILE", home.dir().c_str(), 1);
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            setrlimit(RLIMIT_CORE, &core);
            // A sanitizer build takes the fault signals with handlers of its
            // own: the program then meets them as a normal build does.
            std::string asan = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
            if (const char *given = getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0')
                asan = std::string(given) + ":" + asan;
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            pid_t job = as_job ? fork() : 0;
            if (job == 0) {
                if (as_job) {
                    signal(SIGTTOU, SIG_IGN);
                    setpgid(0, 0);
                    tcsetpgrp(STDIN_FILENO, getpid());
                    signal(SIGTTOU, SIG_DFL);
                }
                char a1[] = "-n", a2[] = "web1";
                char *argv[] = {const_cast<char *>(prog.c_str()), a1, a2, nullptr};
                execv(prog.c_str(), argv);
                _exit(127);
            }
            // The session leader: tells the job's id and, once it ended,
            // its wait status.
            int st = -1;
            ssize_t w = write(report[1], &job, sizeof(job));
            while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
            }
            w = write(report[1], &st, sizeof(st));
            (void)w;
            _exit(0);
        }
        if (as_job) {
            close(report[1]);
            report_ = report[0];
            if (pid_ < 0 || !read_within(report_, &program_, sizeof(program_)))
                return;
        } else {
            program_ = pid_;
        }
        if (pid_ < 0 || !read_until(master_, "Enter encryption key: ", seen_))
            return;
        ready_ = wait_for_hidden_input(master_);
    }
    ~prompting_dozeri()
    {
        if (pid_ > 0 && !ended_) {
            if (program_ > 0 && program_ != pid_)
                kill(program_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
        if (report_ >= 0)
            close(report_);
    }
    prompting_dozeri(const prompting_dozeri &) = delete;
    prompting_dozeri &operator=(const prompting_dozeri &) = delete;

    bool ready() const { return ready_; }
    // dozeri's own id (also as a job).
    pid_t pid() const { return program_; }
    int master() const { return master_; }
    const std::string &seen() const { return seen_; }
    // The terminal's ECHO flag (the master side shows the slave's modes).
    bool echo_on() const
    {
        termios t{};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Waits for the program's end (it is killed after 10 s) and gives its
    // wait status.
    int wait_end()
    {
        ended_ = true;
        if (report_ < 0)
            return drain_until_end(pid_, master_, seen_);
        // The terminal closes once the job and its session leader ended.
        read_until(master_, "\x01never", seen_);
        int st = -1;
        if (!read_within(report_, &st, sizeof(st))) {
            kill(program_, SIGKILL);
            kill(pid_, SIGKILL);
        }
        waitpid(pid_, nullptr, 0);
        return st;
    }

private:
    pid_t pid_ = -1; // the child on the terminal: dozeri, or its session leader
    pid_t program_ = -1; // dozeri
    int master_ = -1;
    int report_ = -1; // the session leader's reports, for a job
    std::string seen_;
    bool ready_ = false;
    bool ended_ = false;
};

// A signal for the prompting program: a key typed on its terminal, or kill.
struct signal_way {
    const char *how;
    int sig;
    const char *keys; // typed on the keyboard rather than sent with kill
};

bool give(const prompting_dozeri &child, const signal_way &w)
{
    if (w.keys != nullptr)
        return write(child.master(), w.keys, std::strlen(w.keys)) ==
               static_cast<ssize_t>(std::strlen(w.keys));
    return kill(child.pid(), w.sig) == 0;
}

// A prompt ended by a signal gives the terminal its echo back, and the
// signal still ends the program as it would have without the prompt: every
// signal whose default ends the process, fault signals sent from outside
// included. A signal that the program ignores from its start (SIGXFSZ, so
// that a write past the file-size limit fails instead) ends nothing: the
// prompt reads on with the input hidden, and the knock goes out.
TEST_F(Process, SignalDuringThePromptRestoresEchoAndEndsTheProgram)
{
    home.write_rc(rc_stanza("web1", base()));
    struct tcase {
        signal_way way;
        bool ends;
    } rows[] = {
        {{"Ctrl-C", SIGINT, "\x03"}, true},        {{"SIGINT", SIGINT, nullptr}, true},
        {{"SIGHUP", SIGHUP, nullptr}, true},       {{"SIGTERM", SIGTERM, nullptr}, true},
        {{"Ctrl-\\", SIGQUIT, "\x1c"}, true},      {{"SIGQUIT", SIGQUIT, nullptr}, true},
        {{"SIGALRM", SIGALRM, nullptr}, true},     {{"SIGUSR1", SIGUSR1, nullptr}, true},
        {{"SIGUSR2", SIGUSR2, nullptr}, true},     {{"SIGPIPE", SIGPIPE, nullptr}, true},
        {{"SIGVTALRM", SIGVTALRM, nullptr}, true}, {{"SIGPROF", SIGPROF, nullptr}, true},
        {{"SIGXCPU", SIGXCPU, nullptr}, true},     {{"SIGXFSZ", SIGXFSZ, nullptr}, false},
        {{"SIGPOLL", SIGPOLL, nullptr}, true},     {{"SIGSYS", SIGSYS, nullptr}, true},
        {{"SIGTRAP", SIGTRAP, nullptr}, true},     {{"SIGABRT", SIGABRT, nullptr}, true},
        {{"SIGBUS", SIGBUS, nullptr}, true},       {{"SIGFPE", SIGFPE, nullptr}, true},
        {{"SIGILL", SIGILL, nullptr}, true},       {{"SIGSEGV", SIGSEGV, nullptr}, true},
        {{"SIGSTKFLT", SIGSTKFLT, nullptr}, true}, {{"SIGPWR", SIGPWR, nullptr}, true},
        {{"SIGRTMIN", SIGRTMIN, nullptr}, true},   {{"SIGRTMAX", SIGRTMAX, nullptr}, true},
    };
    const std::string key = "ignored-signal-key-3";
    for (const auto &row : rows) {
        const signal_way &c = row.way;
        prompting_dozeri child(home);
        ASSERT_TRUE(child.ready()) << c.how << "\n" << child.seen();
        ASSERT_TRUE(give(child, c)) << c.how;
        if (!row.ends) {
            // An ignored signal is dropped as it is sent: what is typed
            // after it reaches the prompt.
            const std::string typed = key + "\r";
            ASSERT_EQ(write(child.master(), typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
        }
        const int st = child.wait_end();
        if (row.ends) {
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig)
                << c.how << ": wait status " << st << "\n"
                << child.seen();
        } else {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
                << c.how << ": wait status " << st << "\n"
                << child.seen();
            EXPECT_EQ(child.seen().find(key), std::string::npos) << c.how << ": no echo";
            auto got = udp.wait_for(1, 2000);
            ASSERT_EQ(got.size(), 1u) << c.how;
            EXPECT_EQ(decode_spa(got[0], key, "", 0).status, 0) << c.how;
        }
        EXPECT_TRUE(child.echo_on()) << c.how;
    }
}

// A save asks before it replaces a protected variable, and a user may end
// the program at that question (Ctrl-C, a closed terminal, a kill). While
// the question waits, the save holds its temporary file, the lock that
// keeps a second save out; the stop removes it, so nothing is left behind:
// not the temporary file, which would hold keys and stop every later save,
// and the rc file stays as it was.
TEST_F(Process, SaveStoppedAtItsQuestionLeavesNothingBehind)
{
    const std::string rc = "[default]\n[web1]\nSPA_SERVER 127.0.0.1\nKEY oldsecret\n";
    home.write_rc(rc);
    const std::vector<std::string> save = {
        dozeri_path(), "-n", "web1", "--save-rc-stanza", "--key-rijndael", "newsecret", "-T"};
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        int master = -1;
        const pid_t pid = start_on_terminal(save, home.dir(), &master);
        ASSERT_GT(pid, 0);
        std::string seen;
        ASSERT_TRUE(read_until(master, "Overwrite [N/y] ? ", seen)) << seen;
        EXPECT_EQ(names_in(home.dir()),
                  (std::vector<std::string>{".ziradova", ".ziradova.updated"}))
            << sig << ": the save's lock while the question waits";
        ASSERT_EQ(kill(pid, sig), 0);
        const int st = drain_until_end(pid, master, seen);
        close(master);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig << ": " << seen;
        EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".ziradova"}) << sig;
        EXPECT_EQ(read_file(home.path(".ziradova")), rc) << sig;
    }
    // The next save is not held up: with the end of input for an answer the
    // old key stays, and the line of the variable it does not save goes.
    auto r = run_dozeri_process(
        {"dozeri", "-n", "web1", "--save-rc-stanza", "--key-rijndael", "newsecret", "-T"},
        home.dir(), true);
    EXPECT_EQ(r.all().find("Unable to create temporary rc file"), std::string::npos) << r.all();
    EXPECT_NE(r.out.find("Overwrite [N/y] ? "), std::string::npos) << r.all();
    EXPECT_EQ(read_file(home.path(".ziradova")), "[default]\n[web1]\nKEY oldsecret\n");
    EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".dozeri.run", ".ziradova"}));
}

// A save waits at its question holding its lock: a second save made
// meanwhile is refused, naming the lock, and changes nothing (before, it
// landed and the first save's rename then dropped it). Once the first save
// is done, the second goes through.
TEST_F(Process, SecondSaveWhileTheFirstWaitsIsRefused)
{
    const std::string rc = "[default]\n[host1]\nSPA_SERVER 127.0.0.1\nKEY_BASE64 T0xE\n";
    home.write_rc(rc);
    int master = -1;
    const pid_t pid = start_on_terminal({dozeri_path(), "-n", "host1", "--save-rc-stanza",
                                         "--key-base64-rijndael", "QUJD", "-T", "--no-save-args"},
                                        home.dir(), &master);
    ASSERT_GT(pid, 0);
    std::string seen;
    ASSERT_TRUE(read_until(master, "Overwrite [N/y] ? ", seen)) << seen;

    const std::vector<std::string> second = {
        "dozeri", "-n", "host2",    "--save-rc-stanza", "-D", "127.0.0.2",
        "-T",     "-a", "10.1.2.3", "--key-rijndael",   "k2", "--no-save-args"};
    auto refused = run_dozeri_process(second, home.dir(), true);
    EXPECT_NE(refused.err.find("update_rc() : Unable to create temporary rc file: " +
                               home.path(".ziradova.updated") + ": File exists\n"),
              std::string::npos)
        << refused.all();
    EXPECT_EQ(read_file(home.path(".ziradova")), rc);

    // The knock after the save has no address to allow: only the save
    // counts here.
    ASSERT_EQ(write(master, "y\r", 2), 2);
    drain_until_end(pid, master, seen);
    close(master);
    const std::string first = "[default]\n[host1]\nKEY_BASE64                  QUJD\n"
                              "NO_SAVE_ARGS                Y\n";
    EXPECT_EQ(read_file(home.path(".ziradova")), first) << seen;

    auto landed = run_dozeri_process(second, home.dir(), true);
    EXPECT_EQ(landed.status, 0) << landed.all();
    const std::string after = read_file(home.path(".ziradova"));
    EXPECT_EQ(after.substr(0, first.size()), first) << after;
    EXPECT_NE(after.find("\n[host2]\n"), std::string::npos) << after;
    EXPECT_NE(after.find("SPA_SERVER                  127.0.0.2\n"), std::string::npos) << after;
    EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".ziradova"});
}

// An editor that writes the rc file while a save waits at its question,
// by replacing it (a new file renamed over it) or in place: the save sees
// that the file is not the one it read, says so, and renames nothing; the
// edit stays, and nothing is left beside it. The next save goes through.
TEST_F(Process, EditWhileTheSaveWaitsIsKept)
{
    const std::string rc = "[default]\n[host1]\nSPA_SERVER 127.0.0.1\nKEY_BASE64 T0xE\n";
    struct edit_case {
        const char *how;
        std::function<void(const std::string &)> edit;
        std::string after;
    } edits[] = {
        {"replaced",
         [](const std::string &path) {
             write_file(path + ".editor", "[default]\n[edited]\nSPA_SERVER 10.9.9.9\n");
             ASSERT_EQ(std::rename((path + ".editor").c_str(), path.c_str()), 0);
         },
         "[default]\n[edited]\nSPA_SERVER 10.9.9.9\n"},
        {"in place",
         [](const std::string &path) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             const std::string more = "[edited]\nSPA_SERVER 10.9.9.9\n";
             ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
             close(fd);
         },
         rc + "[edited]\nSPA_SERVER 10.9.9.9\n"},
    };
    const std::vector<std::string> save = {
        dozeri_path(),           "-n",   "host1", "--save-rc-stanza",
        "--key-base64-rijndael", "QUJD", "-T",    "--no-save-args"};
    for (const auto &e : edits) {
        home.write_rc(rc);
        int master = -1;
        const pid_t pid = start_on_terminal(save, home.dir(), &master);
        ASSERT_GT(pid, 0) << e.how;
        std::string seen;
        ASSERT_TRUE(read_until(master, "Overwrite [N/y] ? ", seen)) << e.how << "\n" << seen;
        e.edit(home.path(".ziradova"));
        ASSERT_EQ(write(master, "y\r", 2), 2) << e.how;
        drain_until_end(pid, master, seen);
        close(master);
        EXPECT_NE(seen.find("update_rc() : Unable to update rc file: " + home.path(".ziradova") +
                            " changed during the save."),
                  std::string::npos)
            << e.how << "\n"
            << seen;
        EXPECT_EQ(read_file(home.path(".ziradova")), e.after) << e.how;
        EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{".ziradova"}) << e.how;
    }
    auto r = run_dozeri_process({"dozeri", "-n", "edited", "--save-rc-stanza", "-D", "10.9.9.8",
                                 "-T", "-a", "10.1.2.3", "--key-rijndael", "k2", "--no-save-args"},
                                home.dir(), true);
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_NE(read_file(home.path(".ziradova")).find("SPA_SERVER                  10.9.9.8"),
              std::string::npos);
}

// The console program under a file-size limit: the write that the limit
// stops fails and is cleaned up after, where the signal of the limit would
// end the program with the saved line cut. The line saved before stays
// whole, nothing is left beside it, and the knock goes out.
TEST_F(Process, FileSizeLimitDoesNotEndTheProgram)
{
    auto v = base();
    v.push_back({"KEY", "k1"});
    v.push_back({"HMAC_KEY", "h1"});
    home.write_rc(rc_stanza("web1", v));
    const std::string run_file = home.path(".dozeri.run");
    const std::string old_line = "dozeri -n web1 \n";
    write_file(run_file, old_line);
    auto r = run_dozeri_process({"dozeri", "-n", "web1", "-f", "30"}, home.dir(), false,
                                static_cast<long long>(old_line.size()));
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.err, "warning, did not write expected number of bytes to args save file\n");
    EXPECT_EQ(read_file(run_file), old_line);
    EXPECT_EQ(names_in(home.dir()), (std::vector<std::string>{".dozeri.run", ".ziradova"}));
    EXPECT_EQ(udp.wait_for(1, 3000).size(), 1u);
}

// A stop during the prompt gives the terminal its echo back while the
// program is stopped; once it goes on, the input is hidden again and the
// prompt reads on. A stop that cannot be caught (SIGSTOP) leaves the modes
// as they are, but a shell puts its own back (echo on) when it takes the
// terminal: on going on, the input is hidden again all the same.
TEST_F(Process, StopDuringThePromptShowsEchoUntilTheProgramGoesOn)
{
    home.write_rc(rc_stanza("web1", base()));
    struct tcase {
        signal_way way;
        bool echo_stopped; // echo while stopped
    } rows[] = {
        {{"Ctrl-Z", SIGTSTP, "\x1a"}, true},    {{"SIGTSTP", SIGTSTP, nullptr}, true},
        {{"SIGTTIN", SIGTTIN, nullptr}, true},  {{"SIGTTOU", SIGTTOU, nullptr}, true},
        {{"SIGSTOP", SIGSTOP, nullptr}, false},
    };
    const std::string key = "stopped-key-5";
    for (const auto &row : rows) {
        const signal_way &c = row.way;
        prompting_dozeri child(home, true);
        ASSERT_TRUE(child.ready()) << c.how << "\n" << child.seen();
        ASSERT_TRUE(give(child, c)) << c.how;
        ASSERT_TRUE(wait_for_stopped(child.pid(), true)) << c.how;
        EXPECT_EQ(child.echo_on(), row.echo_stopped) << c.how;
        if (!row.echo_stopped) { // as a shell does when the job stops
            termios t{};
            ASSERT_EQ(tcgetattr(child.master(), &t), 0);
            t.c_lflag |= ECHO | ICANON;
            ASSERT_EQ(tcsetattr(child.master(), TCSANOW, &t), 0);
        }
        kill(child.pid(), SIGCONT);
        ASSERT_TRUE(wait_for_stopped(child.pid(), false)) << c.how;
        ASSERT_TRUE(wait_for_hidden_input(child.master())) << c.how;
        const std::string typed = key + "\r";
        ASSERT_EQ(write(child.master(), typed.data(), typed.size()),
                  static_cast<ssize_t>(typed.size()));
        const int st = child.wait_end();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << c.how << ": wait status " << st << "\n"
            << child.seen();
        EXPECT_EQ(child.seen().find(key), std::string::npos) << c.how << ": no echo";
        EXPECT_TRUE(child.echo_on()) << c.how;
        auto got = udp.wait_for(1, 2000);
        ASSERT_EQ(got.size(), 1u) << c.how;
        EXPECT_EQ(decode_spa(got[0], key, "", 0).status, 0) << c.how;
    }
}

// The limit on core files of this process raised for one test, and put back
// after it. A hard limit of 0 (a container's or a login's) is raised only
// where this user may raise it.
class core_limit_raised {
public:
    core_limit_raised()
    {
        getrlimit(RLIMIT_CORE, &before_);
        if (before_.rlim_max != 0) {
            raised_ = true;
            return;
        }
        rlimit some{before_.rlim_cur, RLIM_INFINITY};
        raised_ = setrlimit(RLIMIT_CORE, &some) == 0;
    }
    ~core_limit_raised() { setrlimit(RLIMIT_CORE, &before_); }
    core_limit_raised(const core_limit_raised &) = delete;
    core_limit_raised &operator=(const core_limit_raised &) = delete;
    bool raised() const { return raised_; }

private:
    rlimit before_{};
    bool raised_ = false;
};

// The knock program holds keys in its memory: it runs without core files
// whatever limit it was started with. It is started with a limit above 0,
// or its own 0 could not be told from the one it was given.
TEST_F(Process, KnockProgramAllowsNoCoreFile)
{
    core_limit_raised limit;
    if (!limit.raised())
        GTEST_SKIP() << "the hard limit on core files is 0 and this user may not raise it";
    home.write_rc(rc_stanza("web1", base()));
    prompting_dozeri child(home);
    ASSERT_TRUE(child.ready()) << child.seen();
    const std::string limits = read_file("/proc/" + std::to_string(child.pid()) + "/limits");
    std::string core;
    for (const auto &line : split_lines(limits)) {
        if (line.rfind("Max core file size", 0) == 0)
            core = line;
    }
    ASSERT_FALSE(core.empty()) << limits;
    std::istringstream fields(core.substr(std::strlen("Max core file size")));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << core;
    EXPECT_EQ(hard, "0") << core;
}

// The platform switch itself: not dumpable (no core file, no ptrace or
// /proc/PID/mem for other processes of the user) and a core limit of 0.
TEST(CoreDumps, SwitchedOffForTheProcess)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::disable_core_dumps();
        rlimit core{1, 1};
        getrlimit(RLIMIT_CORE, &core);
        _exit(prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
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
    const int st = drain_until_end(pid, master, seen);
    close(master);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << seen;
    EXPECT_LT(waited, std::chrono::seconds(5)) << "the prompt waited on the terminal";
    EXPECT_TRUE(udp.wait_for(1, 300).empty());
}

} // namespace

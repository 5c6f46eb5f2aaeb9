/*
 * Test helpers for the client configuration tests: each test gets a fresh temporary HOME, and
 * run() calls config_init with a built argv. During that call, StdinFeed puts a pipe holding
 * canned answers on descriptor 0, and two FdCapture objects redirect descriptors 1 and 2 into
 * temporary files. Each redirection is undone when its helper is stopped or destroyed. run_limited
 * repeats a run inside file_kinds::run_bounded under a file size limit and passes back status,
 * output and errors packed as three strings. main detaches from any terminal and points standard
 * input at /dev/null before running all tests.
 */
#include "test_support.h"

#include "trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log_msg.h"
#ifndef _WIN32
#include "file_kinds.h"
#endif

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Owner-only, like every file the client writes itself: the client
    // warns about an rc file that others can read.
    ::chmod(path.c_str(), 0600);
}

bool file_exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits; a missing
    // file yields 0, and a file written by write_file gives 0600.
    return st.st_mode & 07777;
}

FdCapture::FdCapture(int fd) : fd_(fd)
{
    // Flushing before the dup2 keeps output that was buffered earlier from landing in the capture
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    char tmpl[] = "/tmp/cfg_capture_XXXXXX";
    int tmp = ::mkstemp(tmpl);
    path_ = tmpl;
    // saved_ holds the original descriptor so stop() can put it back; stop() then sets it to -1,
    // so a second call, or the destructor after an explicit stop, returns an empty string.
    saved_ = ::dup(fd_);
    ::dup2(tmp, fd_);
    ::close(tmp);
}

FdCapture::~FdCapture() { stop(); }

std::string FdCapture::stop()
{
    if (saved_ < 0)
        return {};
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    std::string text = read_file(path_);
    std::remove(path_.c_str());
    return text;
}

StdinFeed::StdinFeed(const std::string &text)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Small answers only: they fit into the pipe's buffer.
    ssize_t n = ::write(fds[1], text.data(), text.size());
    (void)n;
    ::close(fds[1]);
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    // The stdin stream may still carry an end-of-file flag from a previous feed; clearing it lets
    // reads reach the new pipe.
    std::clearerr(stdin);
}

StdinFeed::~StdinFeed()
{
    if (saved_ >= 0) {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    std::clearerr(stdin);
}

OptionsHolder::OptionsHolder() : opts(std::make_unique<client_options>()) {}

OptionsHolder::~OptionsHolder()
{
    // Both strings are released with free, so they must come from malloc or be null.
    std::free(opts->resolve_url);
    std::free(opts->wget_bin);
}

void TempHomeTest::SetUp()
{
    char tmpl[] = "/tmp/cfg_home_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("USERPROFILE", home_.c_str(), 1);
    log_new();
}

void TempHomeTest::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

ConfigRun TempHomeTest::run(const std::vector<std::string> &args, client_options *opts,
                            const std::string &stdin_text)
{
    // argv[0] is a fixed program name, so args holds only the options; argv ends with a null
    // pointer, as C mains expect.
    std::vector<std::string> words{"dozeri"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    StdinFeed feed(stdin_text);
    FdCapture out(1);
    FdCapture err(2);
    // Starts a new log and a new trusted-file call before each config_init, as SetUp does for the
    // log.
    log_new();
    trusted_files_new_call();
    config_status st = config_init(opts, static_cast<int>(words.size()), argv.data());
    ConfigRun r{st, {}, {}};
    // Errors are collected before output; each stop restores its descriptor and deletes its
    // capture file.
    r.err = err.stop();
    r.out = out.stop();
    return r;
}

#ifndef _WIN32
ConfigRun TempHomeTest::run_limited(const std::vector<std::string> &args, long long limit,
                                    const std::string &stdin_text)
{
    const file_kinds::bounded b = file_kinds::run_bounded([&] {
        if (!file_kinds::limit_file_size(limit))
            return std::string();
        OptionsHolder opts;
        const ConfigRun r = run(args, opts.get(), stdin_text);
        return file_kinds::pack({std::to_string(static_cast<int>(r.status)), r.out, r.err});
    });
    const std::vector<std::string> f = file_kinds::unpack(b.output);
    // A failed child, or any result not made of exactly three parts, becomes status -1 with the
    // failure text, or a fixed message, in err.
    if (!b.failure.empty() || f.size() != 3)
        return {static_cast<config_status>(-1),
                {},
                b.failure.empty() ? "no result from the child" : b.failure};
    return {static_cast<config_status>(std::stoi(f[0])), f[1], f[2]};
}
#endif

// Unbuffered standard input so that no answer of one feed lingers in the
// stream's buffer for the next; /dev/null when nothing is fed, and no
// controlling terminal where the process can leave it (not a group leader),
// so no test ever waits for a terminal.
int main(int argc, char **argv)
{
    // setsid fails for a process group leader, so it is only tried otherwise.
    if (::getpid() != ::getpgrp())
        (void)::setsid();
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::close(devnull);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Fixtures for the option tests: a temporary home directory, captured
// standard output and error, standard input fed from a pipe.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_config.h"
#include "file_kinds.h"
#include "client_options.h"
#include "platform.h"

std::string read_file(const std::string &path);
// Writes the file owner-only (0600).
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
unsigned file_mode(const std::string &path); // permission bits
// Whether the system keeps POSIX permission bits (Windows files have none:
// privacy there comes from the profile directory's access list).
constexpr bool has_file_modes()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// Redirects one descriptor (1 or 2) into a temporary file until stop().
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    std::string stop();

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

// Standard input reads the given text from a pipe, then its end.
class StdinFeed {
public:
    explicit StdinFeed(const std::string &text);
    ~StdinFeed();

private:
    int saved_ = -1;
};

// A zeroed options record that releases what config_init left in it.
struct OptionsHolder {
    OptionsHolder();
    ~OptionsHolder();
    client_options *operator->() { return opts.get(); }
    client_options *get() { return opts.get(); }
    std::unique_ptr<client_options> opts;
};

struct ConfigRun {
    config_status status;
    std::string out;
    std::string err;
};

// Home directory in a fresh temporary directory (HOME and USERPROFILE).
class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string home_;
    std::string rc_path() const { return plat::join_path(home_, ".ziradova"); }
    // config_init over "dozeri" + args with output captured; stdin text.
    ConfigRun run(const std::vector<std::string> &args, client_options *opts,
                  const std::string &stdin_text = "");
#ifndef _WIN32
    // run in a forked child with SIGXFSZ ignored, as the program sets it,
    // where no file may grow past limit bytes (RLIMIT_FSIZE), the captured
    // output's own files included: keep the limit above what it prints. A
    // child that does not end by itself gives the status -1 and the reason
    // in err.
    ConfigRun run_limited(const std::vector<std::string> &args, long long limit,
                          const std::string &stdin_text = "");
#endif
};

using file_kinds::names_in;

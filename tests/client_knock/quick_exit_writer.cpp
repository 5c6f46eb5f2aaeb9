// A program for the held-write tests: the end of the tray application,
// quick_exit on the main thread, while a writer on another thread is inside
// the step that makes its temporary file.
//
//   quick_exit_writer TARGET
//
// A writer thread replaces TARGET through plat::replacing_writer, held by
// the test's preload after the real create of its temporary file (inside
// its step, before the file is in the list of files in flight), and never
// goes on to its commit. Once that file is there, the main thread starts a
// second writer, beside TARGET, and calls quick_exit(0). The second writer
// makes and abandons files until it is refused because the process is
// ending; then it writes "refused: the process is ending" to its standard
// output and lets the held create go on itself, with one byte to the hold's
// release pipe (its writing end HOLD_RELEASE_WRITE_FD, which the test
// passes on): the hold then ends within the undo's wait without a round
// trip through the test, which under load could not be sure to answer in
// time. Any other failure ends the program with a status of its own,
// named on standard error.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include "platform.h"

namespace {

[[noreturn]] void fail(int status, const char *what)
{
    std::fprintf(stderr, "quick_exit_writer: %s: %s\n", what, std::strerror(errno));
    std::fflush(stderr);
    _exit(status);
}

// Whether a temporary file of a writer's is in dir.
bool temporary_file_in(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        fail(4, "opendir");
    bool found = false;
    while (dirent *e = readdir(d))
        found = found || std::strncmp(e->d_name, ".dozeri-", 8) == 0;
    closedir(d);
    return found;
}

// Where a writer writes path, as the knock client asks for it.
plat::write_place place_of(const std::string &path)
{
    plat::write_place place;
    if (!plat::final_path(path.c_str(), place, nullptr, false))
        fail(8, "final_path");
    return place;
}

void say(const char *text)
{
    const std::size_t len = std::strlen(text);
    if (write(STDOUT_FILENO, text, len) != static_cast<ssize_t>(len))
        fail(6, "write");
}

// The writing end of the hold's release pipe.
int release_fd()
{
    const char *v = std::getenv("HOLD_RELEASE_WRITE_FD");
    char *end = nullptr;
    const long fd = v != nullptr ? std::strtol(v, &end, 10) : -1;
    if (v == nullptr || *v == '\0' || *end != '\0' || fd < 0) {
        errno = EINVAL;
        fail(9, "HOLD_RELEASE_WRITE_FD");
    }
    return static_cast<int>(fd);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: quick_exit_writer TARGET\n", stderr);
        return 2;
    }
    const std::string target = argv[1];
    const std::string dir = target.substr(0, target.rfind('/'));
    const std::string beside = target + ".beside";
    const int release = release_fd();

    std::thread([&] {
        plat::replacing_writer w; // never finished: the process ends under it
        if (!w.open(place_of(target)))
            fail(3, "the held writer's open");
        std::fputs("new contents\n", w.stream());
        for (;;)
            pause();
    }).detach();

    // A ceiling only: the held create comes at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!temporary_file_in(dir)) {
        if (std::chrono::steady_clock::now() > deadline)
            fail(5, "no temporary file after 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const plat::write_place second = place_of(beside);
    std::thread([&] {
        for (;;) {
            plat::replacing_writer w;
            if (w.open(second)) {
                w.abandon();
                continue;
            }
            if (errno != EINTR)
                fail(7, "the second writer's open");
            say("refused: the process is ending\n");
            const char go = 'G';
            if (write(release, &go, 1) != 1)
                fail(10, "the release of the held create");
            for (;;)
                pause();
        }
    }).detach();
    std::quick_exit(0);
}

// A stop in the middle of a write: the file at its place is either the new
// one whole or the old one untouched, and nothing is left beside it,
// whatever ends the process (a signal, quick_exit, a console's close on
// Windows) and whoever else handles the signal. The writers themselves, as
// the knock client uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "knock_fixture.h"
#include "platform.h"

using namespace knock_test;

namespace {

const std::string OLD = "old contents\n";
const std::string NEW = "new contents\n";

// Where a writer writes path, as the knock client asks for it.
plat::write_place place_of(const std::string &path)
{
    plat::write_place place;
    EXPECT_TRUE(plat::final_path(path.c_str(), place, nullptr, false)) << path;
    return place;
}

class Stops : public ::testing::Test {
protected:
    temp_home home;
    std::string target() const { return home.path("target.txt"); }
    std::vector<std::string> only_target() const { return {"target.txt"}; }
};

// The writer's temporary file is never removed by path alone: a stop may
// have removed it already, and another writer (a second save, whose lock
// has the same name) may have made its own there since.
TEST_F(Stops, AbandonNeverRemovesAFileItDidNotMake)
{
    write_file(target(), OLD);
    const std::string lock = home.path("target.txt.updated");
    plat::replacing_writer w;
    ASSERT_TRUE(w.open(place_of(target()), "target.txt.updated"));
    std::fputs(NEW.c_str(), w.stream());
    // Moved away rather than removed: the file lives on, so the new one
    // cannot be given its identity.
    const std::string moved = home.path("moved");
    ASSERT_EQ(std::rename(lock.c_str(), moved.c_str()), 0);
    write_file(lock, "another writer's\n");
    w.abandon();
    EXPECT_EQ(read_file(lock), "another writer's\n");
    EXPECT_EQ(read_file(target()), OLD);
}

#ifndef _WIN32

// What a forked child did: its wait status.
template <typename Body>
int in_child(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        plat::disable_core_dumps(); // SIGQUIT's default writes one
        body();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

enum class writer { replace, append, append_new };
const char *name_of(writer w)
{
    switch (w) {
    case writer::replace: return "replacing";
    case writer::append: return "appending";
    case writer::append_new: return "appending to a new file";
    }
    return "";
}

// Starts a write of each kind at the target, halfway: what the stop finds.
struct half_write {
    plat::replacing_writer replacing;
    plat::private_appender appending;
    bool open(writer w, const std::string &path)
    {
        // On the disk already, so that the stop has something to take back.
        if (w != writer::replace)
            return appending.open(place_of(path)) && appending.write(NEW.data(), NEW.size());
        if (!replacing.open(place_of(path)))
            return false;
        std::fputs(NEW.c_str(), replacing.stream());
        std::fflush(replacing.stream());
        return true;
    }
    bool commit(writer w) { return w == writer::replace ? replacing.commit() : appending.commit(); }
};

// The target as it was before the write (none, for an append that would
// have made it) and nothing beside it.
void expect_as_before(const temp_home &home, writer w, const std::string &row)
{
    if (w == writer::append_new) {
        EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{}) << row;
        return;
    }
    EXPECT_EQ(read_file(home.path("target.txt")), OLD) << row;
    EXPECT_EQ(names_in(home.dir()), std::vector<std::string>{"target.txt"}) << row;
}

// Each stopping signal that a user sends (or a closed pipe raises) during
// a write ends the process as it would have, and the file at its place is
// as it was; nothing is beside it, and an append to a file that was not
// there leaves none.
TEST_F(Stops, SignalDuringAWriteLeavesTheOldFileAndEndsTheProcess)
{
    for (writer w : {writer::replace, writer::append, writer::append_new}) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            std::remove(target().c_str());
            if (w != writer::append_new)
                write_file(target(), OLD);
            const int st = in_child([&] {
                half_write h;
                if (!h.open(w, target()))
                    _exit(2);
                raise(sig);
                _exit(3); // the signal must not come back here
            });
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig)
                << name_of(w) << ", signal " << sig << ": wait status " << st;
            expect_as_before(home, w, std::string(name_of(w)) + ", signal " + std::to_string(sig));
        }
    }
}

volatile sig_atomic_t caught = 0;
void note_signal(int sig) { caught = sig; }

struct sigaction disposition_of(int sig)
{
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now;
}

// A caller with a handler of its own for an interrupt, a hang-up or a
// termination request gets the signal after the write in flight has been
// undone; the write then fails and renames nothing, and the caller's
// handler is its own again. A signal the caller ignores stays ignored, and
// the write goes through.
TEST_F(Stops, CallersHandlerGetsTheSignalAndTheWriteFails)
{
    for (writer w : {writer::replace, writer::append, writer::append_new}) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            std::remove(target().c_str());
            if (w != writer::append_new)
                write_file(target(), OLD);
            const int st = in_child([&] {
                std::signal(sig, note_signal);
                half_write h;
                if (!h.open(w, target()))
                    _exit(2);
                raise(sig);
                if (caught != sig)
                    _exit(3);
                errno = 0;
                if (h.commit(w) || errno != EINTR)
                    _exit(4);
                if (disposition_of(sig).sa_handler != note_signal)
                    _exit(5);
            });
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
                << name_of(w) << ", signal " << sig << ": wait status " << st;
            expect_as_before(home, w, std::string(name_of(w)) + ", signal " + std::to_string(sig));
        }
    }

    write_file(target(), OLD);
    const int st = in_child([&] {
        std::signal(SIGTERM, SIG_IGN);
        half_write h;
        if (!h.open(writer::replace, target()))
            _exit(2);
        raise(SIGTERM);
        if (!h.commit(writer::replace))
            _exit(3);
        if (disposition_of(SIGTERM).sa_handler != SIG_IGN)
            _exit(4);
    });
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "ignored: wait status " << st;
    EXPECT_EQ(read_file(target()), NEW);
    EXPECT_EQ(names_in(home.dir()), only_target());
}

// A stop that a caller's handler takes after an append's open and before
// its write finds nothing to take back; the write then fails and puts
// nothing there, and a file that the open made is gone.
TEST_F(Stops, StopBeforeAnAppendsWriteLeavesNothingWritten)
{
    for (writer w : {writer::append, writer::append_new}) {
        std::remove(target().c_str());
        if (w != writer::append_new)
            write_file(target(), OLD);
        const int st = in_child([&] {
            std::signal(SIGTERM, note_signal);
            plat::private_appender a;
            if (!a.open(place_of(target())))
                _exit(2);
            raise(SIGTERM);
            if (caught != SIGTERM)
                _exit(3);
            errno = 0;
            if (a.write(NEW.data(), NEW.size()) || errno != EINTR)
                _exit(4);
        });
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << name_of(w) << ": wait status " << st;
        expect_as_before(home, w, name_of(w));
    }
}

// The signals are the layer's only while a write is in flight: before and
// after, each has the disposition it had. A handler of the caller's for a
// signal that is no stop request stays in place all along.
TEST_F(Stops, DispositionsAreTheCallersOutsideAWrite)
{
    write_file(target(), OLD);
    const int st = in_child([&] {
        std::signal(SIGUSR1, note_signal);
        if (disposition_of(SIGTERM).sa_handler != SIG_DFL)
            _exit(2);
        {
            half_write h;
            if (!h.open(writer::replace, target()))
                _exit(3);
            if (disposition_of(SIGTERM).sa_handler == SIG_DFL)
                _exit(4); // not caught during the write
            if (disposition_of(SIGUSR1).sa_handler != note_signal)
                _exit(5);
            if (!h.commit(writer::replace))
                _exit(6);
        }
        if (disposition_of(SIGTERM).sa_handler != SIG_DFL)
            _exit(7);
        if (disposition_of(SIGUSR1).sa_handler != note_signal)
            _exit(8);
    });
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
    EXPECT_EQ(read_file(target()), NEW);
}

// A child forked while a write is in flight (the download program's, say)
// that a signal ends before it runs its program undoes nothing of its
// parent's: the parent's write goes through.
TEST_F(Stops, ForkedChildThatIsStoppedLeavesTheParentsWrite)
{
    write_file(target(), OLD);
    const int st = in_child([&] {
        half_write h;
        if (!h.open(writer::replace, target()))
            _exit(2);
        const pid_t child = fork();
        if (child == 0) {
            raise(SIGTERM);
            _exit(3);
        }
        int child_st = 0;
        waitpid(child, &child_st, 0);
        if (!WIFSIGNALED(child_st) || WTERMSIG(child_st) != SIGTERM)
            _exit(4);
        if (!h.commit(writer::replace))
            _exit(5);
    });
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
    EXPECT_EQ(read_file(target()), NEW);
    EXPECT_EQ(names_in(home.dir()), only_target());
}

// A process with several threads (the tray application's knocks run on a
// worker) may take a stop on another thread than the writer's: whenever it
// comes, the file is one whole version and nothing is beside it. The
// writer's thread keeps SIGTERM blocked, so that the signal always lands on
// the other thread, while it writes again and again.
TEST_F(Stops, StopOnAnotherThreadLeavesOneWholeFileAndNothingBeside)
{
    for (writer w : {writer::replace, writer::append}) {
        for (int round = 0; round < 20; ++round) {
            const std::string row = std::string(name_of(w)) + ", round " + std::to_string(round);
            std::remove(target().c_str());
            write_file(target(), OLD);
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                plat::disable_core_dumps();
                close(ready[0]);
                std::thread writing([&] {
                    sigset_t term;
                    sigemptyset(&term);
                    sigaddset(&term, SIGTERM);
                    pthread_sigmask(SIG_BLOCK, &term, nullptr);
                    for (int n = 0;; ++n) {
                        half_write h;
                        // Once the stop has begun a write fails, and the
                        // stop ends the process: waited for here, with a
                        // ceiling for a write that failed on its own.
                        if (!h.open(w, target()) || !h.commit(w)) {
                            for (int waited = 0; waited < 1000; ++waited)
                                usleep(10000);
                            _exit(2);
                        }
                        if (n == 10)
                            (void)!write(ready[1], "r", 1);
                    }
                });
                for (;;)
                    pause();
            }
            close(ready[1]);
            char c = 0;
            ASSERT_EQ(read(ready[0], &c, 1), 1) << row;
            close(ready[0]);
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << row << ": " << st;
            EXPECT_EQ(names_in(home.dir()), only_target()) << row;
            const std::string text = read_file(target());
            if (w == writer::replace) {
                EXPECT_TRUE(text == OLD || text == NEW) << row << ": " << text;
            } else {
                // The old line, then whole new lines only.
                ASSERT_EQ(text.rfind(OLD, 0), 0u) << row;
                const std::string added = text.substr(OLD.size());
                EXPECT_EQ(added.size() % NEW.size(), 0u) << row;
                for (std::size_t at = 0; at + NEW.size() <= added.size(); at += NEW.size())
                    EXPECT_EQ(added.substr(at, NEW.size()), NEW) << row;
            }
        }
    }
}

// The tray application ends through quick_exit, which runs no handler and
// no destructor: a write in flight there is undone all the same.
TEST_F(Stops, QuickExitUndoesTheWriteInFlight)
{
    for (writer w : {writer::replace, writer::append, writer::append_new}) {
        std::remove(target().c_str());
        if (w != writer::append_new)
            write_file(target(), OLD);
        const int st = in_child([&] {
            auto *h = new half_write; // never destroyed: quick_exit runs no destructor
            if (!h->open(w, target()))
                _exit(2);
            std::quick_exit(7);
        });
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7) << name_of(w) << ": wait status " << st;
        expect_as_before(home, w, name_of(w));
    }
}

#else

// Waits (10 s ceiling, which never decides a pass) until pred holds.
template <typename Pred>
bool wait_until(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::atomic<int> events_seen{0};
BOOL WINAPI take_event(DWORD)
{
    ++events_seen;
    return TRUE; // handled: the process goes on
}

// Ctrl-C on the console (and so Ctrl-Break and its close) undoes the write
// in flight before the next handler runs; here that handler keeps the
// process alive, and the write then fails and renames nothing. A console of
// the test's own, so that the event reaches no other process.
TEST_F(Stops, ConsoleInterruptDuringAWriteRemovesItsTemporaryFile)
{
    FreeConsole();
    if (!AllocConsole())
        GTEST_SKIP() << "no console can be made here";
    ASSERT_TRUE(SetConsoleCtrlHandler(take_event, TRUE));
    write_file(target(), OLD);
    plat::replacing_writer w;
    ASSERT_TRUE(w.open(place_of(target())));
    std::fputs(NEW.c_str(), w.stream());
    std::fflush(w.stream());
    ASSERT_EQ(names_in(home.dir()).size(), 2u);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    ASSERT_TRUE(wait_until([] { return events_seen.load() > 0; }));
    errno = 0;
    EXPECT_FALSE(w.commit());
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(read_file(target()), OLD);
    EXPECT_EQ(names_in(home.dir()), only_target());
    SetConsoleCtrlHandler(take_event, FALSE);
}

#endif

} // namespace

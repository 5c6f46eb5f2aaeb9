// The files in flight: every temporary file that a writer has created and
// not yet renamed or removed, and every append not yet done. A stop (a
// signal whose course ends the process, a console's close, quick_exit)
// undoes them, so that the files at their places stay as they were and
// nothing is left beside them. The list is fixed slots published with
// atomic stores: a handler may run on any thread at any moment, and takes
// no lock and allocates nothing.
#include "platform_impl.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace plat {

namespace {

// One knock writes one file at a time; a few more slots leave room for a
// caller that runs writers side by side.
constexpr int slot_count = 8;
// Longer paths cannot be opened on the systems served here.
constexpr std::size_t slot_path_size = 4096;

enum slot_state : int {
    slot_free,
    slot_filling, // taken by a writer, not yet to be looked at
    slot_live, // to be undone by a stop
    slot_busy, // being undone by a stop now
    slot_undone, // a stop undid it: the write must fail
};

struct slot {
    std::atomic<int> state{slot_free};
    bool append = false; // its bytes taken back rather than the file removed
    bool created = false; // the append made the file
    int dir_fd = -1; // the directory its name is in, the writer's own
    int fd = -1; // the append's descriptor
    long long old_size = 0; // the append's length before it
    std::atomic<long long> line_len{0}; // what the append's write was given
    std::atomic<long long> written{-1}; // what it returned; -1 until known
    std::atomic<int> saw_write{0}; // the stop that undid it found that write
    file_stamp stamp{}; // what was created (device and inode)
    long owner = 0; // the process that made it
    char name[slot_path_size] = {};
};

slot slots[slot_count];

// In place before main: this file is linked in with every writer's code, and
// its initializer runs at the program's start. A process whose quick_exit
// could not undo a file makes none.
const bool undo_registered = detail::undo_at_quick_exit_registered();

static_assert(std::atomic<int>::is_always_lock_free, "a handler reads the slots");
static_assert(std::atomic<long long>::is_always_lock_free, "a handler reads the counts");

int take(int dir_fd, const char *name, const file_stamp &stamp, bool append, int fd,
         long long old_size, bool created)
{
    if (!undo_registered) {
        errno = ENOMEM;
        return -1;
    }
    const std::size_t len = std::strlen(name);
    if (len >= slot_path_size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (!slots[i].state.compare_exchange_strong(expected, slot_filling))
            continue;
        slot &s = slots[i];
        s.append = append;
        s.created = created;
        s.dir_fd = dir_fd;
        s.fd = fd;
        s.old_size = old_size;
        s.line_len.store(0);
        s.written.store(-1);
        s.saw_write.store(0);
        s.stamp = stamp;
        s.owner = detail::process_id();
        std::memcpy(s.name, name, len + 1);
        s.state.store(slot_live, std::memory_order_release);
        return i;
    }
    errno = EMFILE;
    return -1;
}

} // namespace

int detail::track_temp(int dir_fd, const char *name, const file_stamp &stamp)
{
    return take(dir_fd, name, stamp, false, -1, 0, false);
}

int detail::track_append(int dir_fd, const char *name, const file_stamp &stamp, int fd,
                         long long old_size, bool created)
{
    return take(dir_fd, name, stamp, true, fd, old_size, created);
}

void detail::record_line(int i, long long len)
{
    if (i >= 0 && i < slot_count)
        slots[i].line_len.store(len);
}

void detail::record_written(int i, long long count)
{
    if (i >= 0 && i < slot_count)
        slots[i].written.store(count);
}

namespace {

// The slot's state once no stop is undoing it on another thread. (A stop
// on this thread has done its work before the writer goes on.)
int settled_state(int i)
{
    int s = slots[i].state.load();
    while (s == slot_busy) {
        std::this_thread::yield();
        s = slots[i].state.load();
    }
    return s;
}

// Frees slot i once no stop is undoing it: the state it had then
// (slot_free for one not taken), and in saw whether the stop that undid it
// found a write of its own there.
int release(int i, bool &saw)
{
    saw = false;
    if (i < 0 || i >= slot_count)
        return slot_free;
    for (;;) {
        int s = settled_state(i);
        if (s == slot_free)
            return s;
        // Read before the slot is free: a writer may take it at once.
        saw = slots[i].saw_write.load() != 0;
        if (slots[i].state.compare_exchange_weak(s, slot_free))
            return s;
    }
}

} // namespace

bool detail::undone(int i) { return i >= 0 && i < slot_count && settled_state(i) == slot_undone; }

bool detail::untrack(int i)
{
    bool saw = false;
    return release(i, saw) == slot_undone;
}

bool detail::untrack_append(int i)
{
    bool saw = false;
    return release(i, saw) != slot_undone || !saw;
}

bool detail::take_back_append(int dir_fd, const char *name, const file_stamp &stamp, int fd,
                              long long old_size, bool created, long long line_len, long long count)
{
    long long end = 0;
    long long size = 0;
    if (!detail::position_and_size(fd, &end, &size))
        return false;
    // An append's descriptor stands at 0 until its write, and just past its
    // bytes after it, wherever others' lines went.
    if (end <= 0) {
        if (created && size == 0)
            (void)detail::remove_if_same(dir_fd, name, stamp);
        return false;
    }
    // Another writer's line after ours: ours stays, joined to it, rather
    // than take theirs away.
    if (size != end)
        return true;
    long long from = end - (count >= 0 ? count : line_len);
    if (from < old_size)
        from = old_size;
    if (created && from == 0)
        (void)detail::remove_if_same(dir_fd, name, stamp);
    else if (from < end)
        (void)detail::cut_fd(fd, from);
    return true;
}

void detail::undo_in_flight()
{
    const long me = detail::process_id();
    for (slot &s : slots) {
        int expected = slot_live;
        if (!s.state.compare_exchange_strong(expected, slot_busy, std::memory_order_acquire))
            continue;
        if (s.owner != me) {
            // A copy of the list in a child between fork and exec: the
            // files are its parent's.
            s.state.store(slot_live, std::memory_order_release);
            continue;
        }
        if (s.append)
            s.saw_write.store(detail::take_back_append(s.dir_fd, s.name, s.stamp, s.fd, s.old_size,
                                                       s.created, s.line_len.load(),
                                                       s.written.load())
                                  ? 1
                                  : 0);
        else
            (void)detail::remove_if_same(s.dir_fd, s.name, s.stamp);
        s.state.store(slot_undone, std::memory_order_release);
    }
}

} // namespace plat

#include "process_end.h"

#include <cstdlib>

namespace ziruduz {

void end_process(int status)
{
    // No stream is flushed here. A knock on a worker may be blocked in its
    // write to a standard output that nobody reads, holding the stream's
    // lock: a flush would wait for that lock for good, and even one that
    // took a free lock would block in the write of what the buffer still
    // holds. Nothing the program means to say waits in a buffer: its own
    // lines go to stderr, which has none, and the knock client flushes each
    // of its messages as it writes it. What is lost is only what sits
    // behind a write that cannot go through anyway.
    //
    // quick_exit runs no static destructors and joins nothing: a knock in
    // flight is cut off with the process instead of racing the teardown. The
    // platform layer undoes the knock's files in flight there, as a stop
    // would.
    std::quick_exit(status);
}

} // namespace ziruduz

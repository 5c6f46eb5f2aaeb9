#include "process_end.h"

#include <cstdio>
#include <cstdlib>

namespace ziruduz {

void end_process(int status)
{
    // Only the program's own output: a knock's file stream on a worker may
    // hold its lock inside a slow write, and a flush of every stream would
    // wait on it before the undo of the files in flight could run.
    std::fflush(stdout);
    std::fflush(stderr);
    // quick_exit runs no static destructors and joins nothing: a knock in
    // flight is cut off with the process instead of racing the teardown. The
    // platform layer undoes the knock's files in flight there, as a stop
    // would.
    std::quick_exit(status);
}

} // namespace ziruduz

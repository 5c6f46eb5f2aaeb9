#include "process_end.h"

#include <cstdio>
#include <cstdlib>

namespace ziruduz {

void end_process(int status)
{
    std::fflush(nullptr);
    // quick_exit runs no static destructors and joins nothing: a knock in
    // flight is cut off with the process instead of racing the teardown. The
    // platform layer undoes the knock's files in flight there, as a stop
    // would.
    std::quick_exit(status);
}

} // namespace ziruduz

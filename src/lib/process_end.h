// Ending the application while pool workers may still be inside a knock or
// a probe: the workers are never joined, so static destructors must not run
// under them. Flush the program's output, then end without destructors, the
// files in flight undone (see "stops" in platform.h). Every end of the
// application after its start goes through here.
#pragma once

namespace ziruduz {

[[noreturn]] void end_process(int status);

} // namespace ziruduz

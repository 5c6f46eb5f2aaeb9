// Ending the application while pool workers may still be inside a knock or
// a probe: the workers are never joined, so static destructors must not run
// under them. End without destructors and without a flush that a blocked
// worker could hold up, the files in flight undone (see "stops" in
// platform.h). Every end of the application after its start goes through
// here.
#pragma once

namespace ziruduz {

[[noreturn]] void end_process(int status);

} // namespace ziruduz

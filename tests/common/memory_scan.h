// Looks for a secret anywhere in this process's writable memory, so that a
// test can tell that no copy of a key outlived the code that used it. The
// secret is given XORed with a mask: the test itself never holds it in
// clear, and a scan finds only the copies made by the code under test.
// Linux only (/proc/self/maps and /proc/self/mem).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace memory_scan {

// Every place ("0xADDRESS in MAPPING") that holds the n bytes masked[i] ^
// mask, in each readable and writable mapping. Pages that cannot be read
// are passed over; the reads are the kernel's, so no sanitizer takes them
// for the program's; the sanitizers' shadow mappings (terabytes of
// reservation) are left out by size. One entry "<cannot read this
// process's memory>" when the scan cannot run.
std::vector<std::string> places_holding(const unsigned char *masked, std::size_t n,
                                        unsigned char mask);

} // namespace memory_scan

// Counts every allocation through the global operator new of the program
// that links counting_allocator.cpp, so a benchmark can show that its timed
// loop allocates nothing.
#pragma once

#include <cstdint>

std::uint64_t AllocationCount();

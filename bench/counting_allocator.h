// Counts every allocation of the program that links counting_allocator.cpp,
// through malloc and its kin (operator new included, and what C libraries
// allocate), so a benchmark can show that its timed loop allocates nothing.
#pragma once

#include <cstdint>

std::uint64_t AllocationCount();

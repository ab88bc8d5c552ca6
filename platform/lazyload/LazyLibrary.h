#pragma once
// Loading a shared library when one of its functions is first called (see
// cmake/QuorvidLazyLibrary.cmake, which generates the entries and tables
// that end here).

#include <atomic>

namespace quorvid::platform::lazyload {

// One generated set: the libraries by soname, the functions by name, the
// library each function comes from, and the slots the entries jump through.
struct LazySet {
    const char* const* libraries;
    std::atomic<void*>* handles;
    const char* const* functions;
    const unsigned char* owners;
    void** slots;
};

// Opens the function's library if no call has yet, finds the function and
// points its slot at it; returns the function. A library or function that
// cannot be found ends the program with a message naming it: the call that
// needs it has no way to fail, as it would not have started at all had the
// library been linked.
void* Resolve(const LazySet& set, unsigned index);

} // namespace quorvid::platform::lazyload

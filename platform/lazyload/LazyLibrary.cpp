#include "platform/lazyload/LazyLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace quorvid::platform::lazyload {

namespace {

[[noreturn]] void Fail(const char* what, const char* name, const char* library)
{
    const char* reason = ::dlerror();
    std::fprintf(stderr, "quorvid: %s %s%s%s could not be loaded: %s\n", what, name, library ? " of " : "",
                 library ? library : "", reason ? reason : "not found");
    std::abort();
}

} // namespace

void* Resolve(const LazySet& set, unsigned index)
{
    const unsigned owner = set.owners[index];
    const char* library = set.libraries[owner];
    void* handle = set.handles[owner].load(std::memory_order_acquire);
    if (!handle) {
        // No lock of ours around dlopen: the loader has its own, and a
        // library's initialiser that reached one of these entries on another
        // thread would otherwise wait for us while we wait for the loader.
        // Two threads may both open it; the loader counts the second
        // reference, which is given back.
        handle = ::dlopen(library, RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            Fail("the library", library, nullptr);
        void* expected = nullptr;
        if (!set.handles[owner].compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
            ::dlclose(handle);
            handle = expected;
        }
    }
    ::dlerror();
    void* function = ::dlsym(handle, set.functions[index]);
    if (!function)
        Fail("the function", set.functions[index], library);
    __atomic_store_n(&set.slots[index], function, __ATOMIC_RELEASE);
    return function;
}

} // namespace quorvid::platform::lazyload

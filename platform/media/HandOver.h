#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see. GLib locks and
// queues with futexes, so an object the owner's thread gives GStreamer and a
// GStreamer thread later uses (callback data, buffers our own elements fill)
// looks unsynchronised to it. The giving side calls HandOver, the taking side
// TakeOver, with the same address. Outside ThreadSanitizer builds both are
// empty.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* Address);
extern "C" void __tsan_release(void* Address);
#endif

namespace quorvid::platform::media {

inline void HandOver([[maybe_unused]] const void* Object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(Object));
#endif
}

inline void TakeOver([[maybe_unused]] const void* Object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(Object));
#endif
}

} // namespace quorvid::platform::media

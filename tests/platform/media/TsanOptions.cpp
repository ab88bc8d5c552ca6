// ThreadSanitizer settings of the media tests. GStreamer and GLib are not
// built for ThreadSanitizer and lock with futexes it cannot see, so memory
// calls made from inside them (their own buffers, strings, pools) would look
// like races. Our code's own accesses are still checked; where it hands
// objects to GStreamer's threads it says so (platform/media/HandOver.h).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

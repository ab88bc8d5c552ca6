// A shared library with the grabber factories but no GStreamer plugin
// descriptor: the loader must refuse it.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t CreateLocalGrabberInstance(void** Filter)
{
    if (Filter != nullptr)
        *Filter = nullptr;
    return static_cast<std::int32_t>(0x80004005u);
}

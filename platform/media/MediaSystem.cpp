/*
 * Starts GStreamer once per process, checks for element factories and reads the device root from
 * the environment. ElementFactoryExists calls InitialiseMedia itself, so callers need no set-up of
 * their own before using it.
 */
#include "platform/media/MediaSystem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gst/gst.h>

namespace quorvid::platform::media {

bool InitialiseMedia(std::string* Error)
{
    static std::once_flag once;
    static bool initialised = false;
    static std::string failure;
    // Only the first caller runs this body; any concurrent callers wait for it, so the two statics
    // are fully written before any of them reads them.
    std::call_once(once, [] {
        GError* error = nullptr;
        initialised = gst_init_check(nullptr, nullptr, &error) == TRUE;
        if (!initialised)
            failure = error && error->message ? error->message : "GStreamer could not be initialised";
        if (error)
            g_error_free(error);
    });
    if (!initialised && Error)
        *Error = failure;
    return initialised;
}

bool ElementFactoryExists(const std::string& Name)
{
    if (Name.empty() || !InitialiseMedia())
        return false;
    GstElementFactory* factory = gst_element_factory_find(Name.c_str());
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

std::filesystem::path DeviceRoot()
{
    const char* value = std::getenv("QUORVID_DEVICE_ROOT");
    // Only a value starting with '/' counts, so a relative or empty value falls back to "/";
    // "/tmp/a/../b" comes back as "/tmp/b".
    if (value && *value == '/')
        return std::filesystem::path(value).lexically_normal();
    return "/";
}

} // namespace quorvid::platform::media

#pragma once
// Inside platform/media: the one way its own GStreamer elements become
// factories of this process.

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace quorvid::platform::media {

// Registers the static type TypeName derived from Parent and, without rank so
// only a request by name makes one, the factory Factory. False, with the
// reason logged, when the type or the factory cannot be registered (a name
// already taken, say).
bool RegisterElementFactory(GType Parent, const char* TypeName, const char* Factory, std::size_t ClassSize,
                            GClassInitFunc ClassInit, std::size_t InstanceSize,
                            GInstanceInitFunc InstanceInit, const void* ClassData);

template <class Instance, class Class>
bool RegisterElement(GType Parent, const char* TypeName, const char* Factory, GClassInitFunc ClassInit,
                     GInstanceInitFunc InstanceInit, const void* ClassData = nullptr)
{
    // GLib keeps both sizes in 16 bits.
    static_assert(sizeof(Class) <= UINT16_MAX && sizeof(Instance) <= UINT16_MAX);
    return RegisterElementFactory(Parent, TypeName, Factory, sizeof(Class), ClassInit, sizeof(Instance),
                                  InstanceInit, ClassData);
}

} // namespace quorvid::platform::media

/*
 * Registers a GLib static type for a custom element and then a rankless GStreamer factory for it,
 * logging and returning false at the first step that fails.
 */
#include "platform/media/ElementRegistration.h"

#include "platform/log/Log.h"

#include <string>

namespace quorvid::platform::media {

namespace {
const platform::LogCategory kLog{"media"};
}

bool RegisterElementFactory(GType Parent, const char* TypeName, const char* Factory, std::size_t ClassSize,
                            GClassInitFunc ClassInit, std::size_t InstanceSize,
                            GInstanceInitFunc InstanceInit, const void* ClassData)
{
    GType type = G_TYPE_INVALID;
    // An invalid parent or a type name already registered leaves type invalid, so the call fails
    // instead of registering twice.
    if (Parent != G_TYPE_INVALID && g_type_from_name(TypeName) == G_TYPE_INVALID) {
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(ClassSize);
        info.class_init = ClassInit;
        info.class_data = ClassData;
        info.instance_size = static_cast<guint16>(InstanceSize);
        info.instance_init = InstanceInit;
        type = g_type_register_static(Parent, TypeName, &info, GTypeFlags(0));
    }
    if (type == G_TYPE_INVALID) {
        logError(kLog, std::string("cannot register the type ") + TypeName);
        return false;
    }
    // No plugin is given, so the factory belongs to the process itself.
    if (!gst_element_register(nullptr, Factory, GST_RANK_NONE, type)) {
        logError(kLog, std::string("cannot register the element ") + Factory);
        return false;
    }
    return true;
}

} // namespace quorvid::platform::media

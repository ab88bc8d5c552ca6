/*
 * Defines and registers a GStreamer video sink that accepts BGRx, I420 or YUY2 frames and discards
 * them. It keeps the window handle given through the video-overlay interface, plus the colorkey
 * and autopaint-colorkey property values, so they can be read back. FakeOverlaySinkType registers
 * the GObject type and its overlay interface once. ClassInit installs the properties, the pad
 * template, the metadata and show_frame, and InstanceInit sets the defaults.
 * RegisterFakeOverlaySink initialises GStreamer and registers the element factory once per
 * process.
 */
#include "tests/platform/media/FakeOverlaySink.h"

#include <gst/gst.h>
#include <gst/video/gstvideosink.h>
#include <gst/video/videooverlay.h>

#include <mutex>

namespace {

struct FakeOverlaySink {
    // Must stay the first field so that the GObject instance casts in Self land on this struct.
    GstVideoSink parent;
    gint colorKey;
    gboolean autopaint;
    guintptr window;
};

struct FakeOverlaySinkClass {
    GstVideoSinkClass parent;
};

// GObject rejects property id 0, so the ids start at 1.
enum : guint { PropColorKey = 1, PropAutopaint };

// Declared ahead because Self needs the type before it is defined below.
GType FakeOverlaySinkType();

FakeOverlaySink* Self(gpointer Object)
{
    // A checked cast, which warns when the object is not of this type.
    return G_TYPE_CHECK_INSTANCE_CAST(Object, FakeOverlaySinkType(), FakeOverlaySink);
}

void SetWindowHandle(GstVideoOverlay* Overlay, guintptr Handle)
{
    // Only stores the handle; nothing is ever drawn into that window.
    Self(Overlay)->window = Handle;
}

void OverlayInit(gpointer Interface, gpointer)
{
    static_cast<GstVideoOverlayInterface*>(Interface)->set_window_handle = &SetWindowHandle;
}

GstFlowReturn ShowFrame(GstVideoSink*, GstBuffer*)
{
    // Drops each frame but reports success, so the pipeline keeps flowing.
    return GST_FLOW_OK;
}

void SetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec)
{
    // Unknown ids go to GObject's standard warning instead of being ignored silently.
    if (Id == PropColorKey)
        Self(Object)->colorKey = g_value_get_int(Value);
    else if (Id == PropAutopaint)
        Self(Object)->autopaint = g_value_get_boolean(Value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec)
{
    if (Id == PropColorKey)
        g_value_set_int(Value, Self(Object)->colorKey);
    else if (Id == PropAutopaint)
        g_value_set_boolean(Value, Self(Object)->autopaint);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

GstStaticPadTemplate SinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format=(string){ BGRx, I420, YUY2 }"));

void ClassInit(gpointer Class, gpointer)
{
    auto* Object = G_OBJECT_CLASS(Class);
    Object->set_property = &SetProperty;
    Object->get_property = &GetProperty;
    const auto Flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        Object, PropColorKey,
        g_param_spec_int("colorkey", "Colour key", "0xRRGGBB", -1, G_MAXINT, -1, Flags));
    g_object_class_install_property(Object, PropAutopaint,
                                    g_param_spec_boolean("autopaint-colorkey", "Autopaint colour key",
                                                         "Paint the key into the window", TRUE, Flags));
    auto* Element = GST_ELEMENT_CLASS(Class);
    gst_element_class_add_static_pad_template(Element, &SinkTemplate);
    gst_element_class_set_static_metadata(Element, "Fake overlay sink", "Sink/Video",
                                          "Keeps a window and a colour key, draws nothing", "Quorvid tests");
    GST_VIDEO_SINK_CLASS(Class)->show_frame = &ShowFrame;
}

void InstanceInit(GTypeInstance* Instance, gpointer)
{
    auto* Sink = reinterpret_cast<FakeOverlaySink*>(Instance);
    Sink->colorKey = -1;
    Sink->autopaint = TRUE;
    Sink->window = 0;
}

GType FakeOverlaySinkType()
{
    // A function-local static is initialised once even under concurrent calls, so the type is
    // registered only once.
    static const GType Type = [] {
        const GTypeInfo Info = {
            sizeof(FakeOverlaySinkClass), nullptr, nullptr,       &ClassInit, nullptr, nullptr,
            sizeof(FakeOverlaySink),      0,       &InstanceInit, nullptr};
        const GType Made =
            g_type_register_static(GST_TYPE_VIDEO_SINK, "QuorvidFakeOverlaySink", &Info, GTypeFlags(0));
        const GInterfaceInfo Overlay = {&OverlayInit, nullptr, nullptr};
        // The overlay interface is attached before any instance exists, which GObject requires for
        // static interfaces.
        g_type_add_interface_static(Made, GST_TYPE_VIDEO_OVERLAY, &Overlay);
        return Made;
    }();
    return Type;
}

} // namespace

namespace quorvid::test {

const char* RegisterFakeOverlaySink()
{
    static std::once_flag Once;
    // call_once keeps a repeated call from registering the factory name twice; the name is
    // returned on every call.
    std::call_once(Once, [] {
        gst_init(nullptr, nullptr);
        gst_element_register(nullptr, "quorvidfakeoverlaysink", GST_RANK_NONE, FakeOverlaySinkType());
    });
    return "quorvidfakeoverlaysink";
}

} // namespace quorvid::test

// libtorvex.so's entry points: the GStreamer plugin descriptor (gst-inspect-1.0
// and the loader's in-process registration both start there) and the factory
// exports. torvex.map keeps everything else inside the library.
#include "orvex/filters/Elements.h"
#include "orvex/filters/GrabberElement.h"

#include <gst/gst.h>

namespace {

using namespace quorvid::torvex;

// Each entry pairs a factory name with its type getter and with a check that every newly made
// element must pass before a factory export hands it out.
struct TElementEntry {
    const char* Factory;
    GType (*Type)();
    bool (*Usable)(GstElement*);
};

// The factory exports pick their entry by position (0 to 5), so reordering these rows changes
// which element each export creates.
const TElementEntry kElements[] = {
    {kTorvexGrabberFactory, &GrabberType, &GrabberIsUsable},
    {kTorvexGrabberNoModifyFactory, &GrabberNoModifyType, &GrabberIsUsable},
    {kTorvexTransformFactory, &TransformType, &TransformIsUsable},
    {kTorvexPushSourceFactory, &PushSourceType, &PushSourceIsUsable},
    {kTorvexClockFactory, &ClockElementType, &ClockElementIsUsable},
    {kTorvexRawWriterFactory, &RawWriterType, &RawWriterIsUsable},
};

// False as soon as any type getter yields G_TYPE_INVALID; PluginInit and CreateElement both treat
// that as the types being owned by another copy of the library.
bool TypesAvailable()
{
    for (const TElementEntry& E : kElements)
        if (E.Type() == G_TYPE_INVALID)
            return false;
    return true;
}

// Each factory is registered at GST_RANK_NONE, so autoplugging never picks these elements and they
// are only made by name; registration stops at the first failure.
gboolean PluginInit(GstPlugin* Plugin) noexcept
{
    if (!TypesAvailable()) {
        GST_ERROR("the torvex element types already belong to another copy of the library in this process");
        return FALSE;
    }
    for (const TElementEntry& E : kElements)
        if (!gst_element_register(Plugin, E.Factory, GST_RANK_NONE, E.Type()))
            return FALSE;
    return TRUE;
}

// A new element of the entry's type: through its factory when this copy
// registered it (so the element knows its factory), else directly.
std::int32_t CreateElement(const TElementEntry& Entry, void** Filter) noexcept
{
    // The slot is cleared before any other check, so every failing path leaves *Filter null.
    if (Filter == nullptr)
        return TORVEX_E_POINTER;
    *Filter = nullptr;
    // Without GStreamer initialised, or with the types unavailable, no element can be made, so
    // this reports TORVEX_E_FAIL.
    if (!gst_is_initialized() || !TypesAvailable())
        return TORVEX_E_FAIL;
    const GType Type = Entry.Type();
    GstElement* Element = nullptr;
    // A factory of the same name may build a different type, for example one registered by another
    // copy; it is used only when its type matches, else the element is made directly.
    if (GstElementFactory* Factory = gst_element_factory_find(Entry.Factory)) {
        if (gst_element_factory_get_element_type(Factory) == Type)
            Element = gst_element_factory_create(Factory, nullptr);
        gst_object_unref(Factory);
    }
    if (Element == nullptr)
        Element = static_cast<GstElement*>(g_object_new(Type, nullptr));
    if (Element == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    // Sinking the floating reference leaves the caller one plain reference, as the factory exports
    // promise.
    gst_object_ref_sink(Element);
    // An element that fails its check is released and reported the same way as one that could not
    // be made.
    if (!Entry.Usable(Element)) {
        gst_object_unref(Element);
        return TORVEX_E_OUTOFMEMORY;
    }
    *Filter = Element;
    return TORVEX_S_OK;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t CreateLocalGrabberInstance(void** Filter)
{
    return CreateElement(kElements[0], Filter);
}

__attribute__((visibility("default"))) std::int32_t CreateLocalGrabberInstanceNoModify(void** Filter)
{
    return CreateElement(kElements[1], Filter);
}

__attribute__((visibility("default"))) std::int32_t CreateLocalTransformInstance(void** Filter)
{
    return CreateElement(kElements[2], Filter);
}

__attribute__((visibility("default"))) std::int32_t CreateLocalPushSourceInstance(void** Filter)
{
    return CreateElement(kElements[3], Filter);
}

__attribute__((visibility("default"))) std::int32_t CreateLocalCustClckInstance(void** Filter)
{
    return CreateElement(kElements[4], Filter);
}

__attribute__((visibility("default"))) std::int32_t CreateLocalCFrwInstance(void** Filter)
{
    return CreateElement(kElements[5], Filter);
}

} // extern "C"

// The descriptor export named in the header, gst_plugin_torvex_get_desc, is derived from the name
// torvex given here, so the two must stay in step.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, torvex, "The capture component's own elements",
                  PluginInit, "0.1.0", GST_LICENSE_UNKNOWN, "Quorvid", "https://quorvid.invalid/")

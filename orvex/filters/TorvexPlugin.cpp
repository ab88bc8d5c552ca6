// libtorvex.so's entry points: the GStreamer plugin descriptor (gst-inspect-1.0
// and the loader's in-process registration both start there) and the factory
// exports. torvex.map keeps everything else inside the library.
#include "orvex/filters/GrabberElement.h"

#include <gst/gst.h>

namespace {

using namespace quorvid::torvex;

gboolean PluginInit(GstPlugin* Plugin) noexcept
{
    if (!GrabberTypesAvailable()) {
        GST_ERROR("the torvex element types already belong to another copy of the library in this process");
        return FALSE;
    }
    return gst_element_register(Plugin, kTorvexGrabberFactory, GST_RANK_NONE, GrabberType()) &&
           gst_element_register(Plugin, kTorvexGrabberNoModifyFactory, GST_RANK_NONE, GrabberNoModifyType());
}

// A new element of Type: through its factory when this copy registered it (so
// the element knows its factory), else directly.
std::int32_t CreateElement(GType Type, const char* FactoryName, void** Filter) noexcept
{
    if (Filter == nullptr)
        return TORVEX_E_POINTER;
    *Filter = nullptr;
    if (!gst_is_initialized() || !GrabberTypesAvailable())
        return TORVEX_E_FAIL;
    GstElement* Element = nullptr;
    if (GstElementFactory* Factory = gst_element_factory_find(FactoryName)) {
        if (gst_element_factory_get_element_type(Factory) == Type)
            Element = gst_element_factory_create(Factory, nullptr);
        gst_object_unref(Factory);
    }
    if (Element == nullptr)
        Element = static_cast<GstElement*>(g_object_new(Type, nullptr));
    if (Element == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    gst_object_ref_sink(Element);
    if (!GrabberIsUsable(Element)) {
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
    return CreateElement(GrabberType(), kTorvexGrabberFactory, Filter);
}

__attribute__((visibility("default"))) std::int32_t CreateLocalGrabberInstanceNoModify(void** Filter)
{
    return CreateElement(GrabberNoModifyType(), kTorvexGrabberNoModifyFactory, Filter);
}

} // extern "C"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, torvex, "The capture component's own elements",
                  PluginInit, "0.1.0", GST_LICENSE_UNKNOWN, "Quorvid", "https://quorvid.invalid/")

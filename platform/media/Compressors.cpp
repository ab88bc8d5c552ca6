#include "platform/media/Compressors.h"

#include <algorithm>
#include <set>

#include <gst/gst.h>

#include "platform/media/CaptureDevices.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/MediaType.h"

#include "platform/codecs/Codecs.h"

namespace quorvid::platform::media {

namespace {

struct FactoryEntry {
    std::string name;
    std::string longName;
};

std::vector<FactoryEntry> EncoderFactories(GstElementFactoryListType Media)
{
    std::vector<FactoryEntry> entries;
    if (!InitialiseMedia())
        return entries;
    GList* factories =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ENCODER | Media, GST_RANK_NONE);
    for (GList* item = factories; item; item = item->next) {
        GstElementFactory* factory = GST_ELEMENT_FACTORY(item->data);
        const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
        const gchar* longName = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME);
        if (!name)
            continue;
        entries.push_back({name, longName && *longName ? longName : name});
    }
    gst_plugin_feature_list_free(factories);
    // Sorted by factory name, so the order does not follow the registry's
    // loading order and stored indices keep their meaning between runs.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

bool FactoryExists(const std::string& Name)
{
    if (Name.empty() || !InitialiseMedia())
        return false;
    GstElementFactory* factory = gst_element_factory_find(Name.c_str());
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

// An encoder GStreamer offers by itself, listed under its factory name.
CompressorDescriptor CompressorOfFactory(const FactoryEntry& Factory)
{
    CompressorDescriptor entry;
    entry.displayName = MakeDisplayName("gst", Factory.name);
    entry.friendlyName = Factory.longName;
    entry.gstFactory = Factory.name;
    return entry;
}

} // namespace

std::string GStreamerEncoderForFourCC(std::uint32_t FourCC)
{
    const platform::CodecDescriptor* row = platform::codecTableRow(FourCC);
    return row ? row->gstEncoder : std::string();
}

std::vector<CompressorDescriptor> EnumerateVideoCompressors()
{
    std::vector<CompressorDescriptor> result;
    std::set<std::string> covered;
    for (const auto& codec : platform::installedCodecs()) {
        CompressorDescriptor entry;
        entry.fourcc = codec.fourcc;
        entry.friendlyName = codec.name;
        entry.displayName = MakeDisplayName("codec", platform::fourCCText(codec.fourcc));
        entry.fromCodecTable = true;
        entry.uncompressed = codec.fourcc == platform::kFourccDIB;
        entry.gstFactory = GStreamerEncoderForFourCC(codec.fourcc);
        if (!FactoryExists(entry.gstFactory))
            entry.gstFactory.clear();
        if (!entry.gstFactory.empty())
            covered.insert(entry.gstFactory);
        result.push_back(std::move(entry));
    }
    for (const auto& factory : EncoderFactories(GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO))
        if (!covered.count(factory.name))
            result.push_back(CompressorOfFactory(factory));
    return result;
}

std::vector<CompressorDescriptor> EnumerateAudioCompressors()
{
    std::vector<CompressorDescriptor> result;
    // GStreamer has no encoder for plain PCM (raw sound needs none), yet it is
    // the one sound format every reader takes.
    CompressorDescriptor pcm;
    pcm.displayName = MakeDisplayName("codec", "PCM");
    pcm.friendlyName = "PCM";
    pcm.uncompressed = true;
    result.push_back(std::move(pcm));
    for (const auto& factory : EncoderFactories(GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO))
        result.push_back(CompressorOfFactory(factory));
    return result;
}

} // namespace quorvid::platform::media

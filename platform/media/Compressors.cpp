/*
 * Builds the video and audio compressor lists offered at run time. Video starts with the installed
 * codec-table rows, each tied to its GStreamer encoder only when that factory exists. Audio starts
 * with a fixed PCM entry. Both then append the registry's encoder factories for their media kind,
 * sorted by name, leaving out any factory a codec-table row already covers. For
 * CompressorSet::Recordable, a factory is kept only when its output overlaps the AVI writer's pad
 * caps in a non-raw format and a short test pipeline through it yields coded buffers; each test
 * result is cached per factory name for the process.
 */
#include "platform/media/Compressors.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <gst/gst.h>

#include "platform/media/AviWriterElement.h"
#include "platform/media/GraphElements.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/MediaType.h"
#include "platform/media/devices/CaptureDevices.h"

#include "platform/codecs/Codecs.h"

namespace quorvid::platform::media {

namespace {

// One registry encoder. longName falls back to the factory name when the metadata is missing or
// empty. The factory pointer is borrowed from the owning EncoderFactories list and must not
// outlive it.
struct FactoryEntry {
    std::string name;
    std::string longName;
    GstElementFactory* factory = nullptr; // held while the entries live
};

class EncoderFactories {
public:
    explicit EncoderFactories(GstElementFactoryListType Media)
    {
        if (!InitialiseMedia())
            return;
        // GST_RANK_NONE as the minimum rank admits every encoder factory of this media kind,
        // however low it is ranked.
        list_ =
            gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ENCODER | Media, GST_RANK_NONE);
        for (GList* item = list_; item; item = item->next) {
            GstElementFactory* factory = GST_ELEMENT_FACTORY(item->data);
            const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
            const gchar* longName = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME);
            // A factory without a name could not be looked up again later or told apart from
            // others, so it is skipped.
            if (!name)
                continue;
            entries_.push_back({name, longName && *longName ? longName : name, factory});
        }
        // Sorted by factory name, so the order does not follow the registry's
        // loading order.
        std::sort(entries_.begin(), entries_.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
    }
    // Freeing the list releases the factory references that entries_ points into. Copying is
    // deleted so that two objects never free the same list.
    ~EncoderFactories() { gst_plugin_feature_list_free(list_); }
    EncoderFactories(const EncoderFactories&) = delete;
    EncoderFactories& operator=(const EncoderFactories&) = delete;

    const std::vector<FactoryEntry>& entries() const { return entries_; }

private:
    GList* list_ = nullptr;
    std::vector<FactoryEntry> entries_;
};

bool FactoryExists(const std::string& Name)
{
    // An empty name means a codec-table row has no GStreamer encoder; it answers false without a
    // registry lookup.
    if (Name.empty() || !InitialiseMedia())
        return false;
    GstElementFactory* factory = gst_element_factory_find(Name.c_str());
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

// The caps the recording writer's pin takes ("vids" or "auds"); null when
// the writer cannot be registered.
GstCaps* WriterCaps(const char* Pin)
{
    if (!RegisterMediaElements())
        return nullptr;
    GstElementFactory* writer = gst_element_factory_find(kAviWriterFactory);
    if (!writer)
        return nullptr;
    GstCaps* caps = nullptr;
    // Keeps the last sink template whose name matches Pin, and nullptr when none does. The caller
    // owns the returned caps.
    for (const GList* item = gst_element_factory_get_static_pad_templates(writer); item; item = item->next) {
        auto* pad = static_cast<GstStaticPadTemplate*>(item->data);
        if (pad->direction == GST_PAD_SINK && g_strcmp0(pad->name_template, Pin) == 0)
            caps = gst_static_pad_template_get_caps(pad);
    }
    gst_object_unref(writer);
    return caps;
}

// Whether the encoder puts out a coded format the writer holds: raw frames
// or samples are no coding, and "anything" is no promise.
bool WriterHoldsOutput(GstElementFactory* Factory, GstCaps* Writer)
{
    for (const GList* item = gst_element_factory_get_static_pad_templates(Factory); item; item = item->next) {
        auto* pad = static_cast<GstStaticPadTemplate*>(item->data);
        if (pad->direction != GST_PAD_SRC)
            continue;
        GstCaps* output = gst_static_pad_template_get_caps(pad);
        bool held = false;
        // Source caps of ANY intersect everything and would pass any writer, so such a template
        // counts as no output.
        if (!gst_caps_is_any(output)) {
            GstCaps* common = gst_caps_intersect(output, Writer);
            for (guint i = 0; i < gst_caps_get_size(common) && !held; ++i) {
                const gchar* name = gst_structure_get_name(gst_caps_get_structure(common, i));
                // Suppose the writer's caps listed video/x-h264. An encoder with a video/x-h264
                // source template leaves that structure in the intersection and counts. One that
                // overlaps only in video/x-raw does not, since it would store frames uncoded.
                held = g_strcmp0(name, "video/x-raw") != 0 && g_strcmp0(name, "audio/x-raw") != 0;
            }
            gst_caps_unref(common);
        }
        gst_caps_unref(output);
        if (held)
            return true;
    }
    return false;
}

GstPadProbeReturn CountCoded(GstPad*, GstPadProbeInfo*, gpointer Data) noexcept
{
    // The probe runs on the streaming thread while the caller reads the count, hence the atomic.
    static_cast<std::atomic<int>*>(Data)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// Whether the encoder codes here: a few frames of a 320 x 240 picture (the
// capture size) or a little sound must come out coded. Encoders that need
// hardware this machine lacks, or only take sizes of their own, fail it.
bool CodesHere(const std::string& Factory, bool Video)
{
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make(Video ? "videotestsrc" : "audiotestsrc", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make(Video ? "videoconvert" : "audioconvert", nullptr);
    GstElement* resample = Video ? nullptr : gst_element_factory_make("audioresample", nullptr);
    GstElement* encoder = gst_element_factory_make(Factory.c_str(), nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Audio needs audioresample as well; video leaves resample null on purpose.
    bool ok = pipeline && source && filter && convert && (Video || resample) && encoder && sink;
    if (!ok) {
        // Elements not yet in a bin are floating. ref_sink followed by unref destroys them.
        for (GstElement* element : {source, filter, convert, resample, encoder, sink})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    // With three buffers the source sends EOS on its own, so a working encoder finishes almost at
    // once.
    g_object_set(source, "num-buffers", 3, nullptr);
    GstCaps* caps = Video ? gst_caps_from_string("video/x-raw, width=(int)320, height=(int)240, "
                                                 "framerate=(fraction)15/1")
                          : gst_caps_new_empty_simple("audio/x-raw");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, nullptr);
    // resample is added on its own because a null in the middle of gst_bin_add_many's argument
    // list would end the list early.
    gst_bin_add_many(GST_BIN(pipeline), source, filter, convert, encoder, sink, nullptr);
    if (resample)
        gst_bin_add(GST_BIN(pipeline), resample);
    // The chain is source → capsfilter → convert → (resample →) encoder → fakesink. Any failed
    // link skips the run, and the result is false.
    ok = gst_element_link_many(source, filter, convert, nullptr) &&
         (resample ? gst_element_link_many(convert, resample, encoder, nullptr)
                   : gst_element_link(convert, encoder)) &&
         gst_element_link(encoder, sink);
    std::atomic<int> coded{0};
    if (ok) {
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        // The probe is attached before the pipeline plays so that no coded buffer is missed.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountCoded, &coded, nullptr);
        gst_object_unref(pad);
        ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    if (ok) {
        GstBus* bus = gst_element_get_bus(pipeline);
        // A guard only: a working encoder ends in milliseconds.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        // Only EOS counts as success. An error, or a 30-second timeout (null message), fails.
        ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    // The pipeline is set to NULL before the last unref, on every path that reached this point.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Reaching EOS alone is not enough: an encoder that swallows every frame would still reach it,
    // so at least one buffer must arrive at the sink.
    return ok && coded.load() > 0;
}

// Each encoder is tried once per process.
bool CodesHereOnce(const std::string& Factory, bool Video)
{
    // The lock is held across the test itself, so concurrent callers wait rather than run the same
    // factory twice. The cache key is the factory name only, not the media kind.
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.find(Factory);
    if (found != known.end())
        return found->second;
    const bool codes = CodesHere(Factory, Video);
    known.emplace(Factory, codes);
    return codes;
}

// An encoder GStreamer offers by itself, listed under its factory name.
CompressorDescriptor CompressorOfFactory(const FactoryEntry& Factory)
{
    // fourcc stays 0 and fromCodecTable false, which marks a plain factory.
    CompressorDescriptor entry;
    entry.displayName = MakeDisplayName("gst", Factory.name);
    entry.friendlyName = Factory.longName;
    entry.shownName = ReadableCompressorName(Factory.longName);
    entry.gstFactory = Factory.name;
    return entry;
}

// The factories of one kind a list offers: every one, or those whose output
// the writer holds and that code here.
std::vector<CompressorDescriptor> FactoryCompressors(GstElementFactoryListType Media, CompressorSet Set,
                                                     const std::set<std::string>& Covered)
{
    // Any media type other than video is treated as audio for the test pipeline and the writer
    // pin.
    const bool video = Media == GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO;
    std::vector<CompressorDescriptor> result;
    const EncoderFactories factories(Media);
    GstCaps* writer = Set == CompressorSet::Recordable ? WriterCaps(video ? "vids" : "auds") : nullptr;
    // When the writer's caps are unavailable, Recordable offers nothing rather than unchecked
    // factories.
    if (Set == CompressorSet::Recordable && !writer)
        return result;
    for (const FactoryEntry& factory : factories.entries()) {
        if (Covered.count(factory.name))
            continue;
        // The cheap caps check runs first, and && short-circuits, so the test pipeline is built
        // only for factories whose output fits the writer.
        if (writer && !(WriterHoldsOutput(factory.factory, writer) && CodesHereOnce(factory.name, video)))
            continue;
        result.push_back(CompressorOfFactory(factory));
    }
    if (writer)
        gst_caps_unref(writer);
    return result;
}

} // namespace

// Words split on any whitespace and are rejoined with single spaces. For example, "libav FFmpeg
// Huffyuv huffyuv encoder" drops the leading "libav", then skips the second "huffyuv" (a
// case-insensitive match with the word before it), giving "FFmpeg Huffyuv encoder".
std::string ReadableCompressorName(const std::string& LongName)
{
    std::istringstream words(LongName);
    std::vector<std::string> kept;
    auto lower = [](std::string Word) {
        std::transform(Word.begin(), Word.end(), Word.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return Word;
    };
    for (std::string word; words >> word;) {
        // Only a first word spelled exactly "libav" is dropped. "Libav", or "libav" later in the
        // name, is kept.
        if (kept.empty() && word == "libav")
            continue;
        // Compares only with the last kept word, so "A B A" stays whole.
        if (!kept.empty() && lower(kept.back()) == lower(word))
            continue;
        kept.push_back(word);
    }
    std::string name;
    for (const std::string& word : kept)
        name += (name.empty() ? "" : " ") + word;
    // An empty name, or one made only of "libav", comes back unchanged.
    return name.empty() ? LongName : name;
}

std::string GStreamerEncoderForFourCC(std::uint32_t FourCC)
{
    const platform::CodecDescriptor* row = platform::codecTableRow(FourCC);
    // A FOURCC without a table row yields "", the same as a row with no encoder.
    return row ? row->gstEncoder : std::string();
}

std::vector<CompressorDescriptor> EnumerateVideoCompressors(CompressorSet Set)
{
    std::vector<CompressorDescriptor> result;
    std::set<std::string> covered;
    for (const auto& codec : platform::installedCodecs()) {
        CompressorDescriptor entry;
        entry.fourcc = codec.fourcc;
        entry.friendlyName = codec.name;
        entry.shownName = codec.name;
        entry.displayName = MakeDisplayName("codec", platform::fourCCText(codec.fourcc));
        entry.fromCodecTable = true;
        // Only the DIB row is marked uncompressed; the recording writer stores its frames raw.
        entry.uncompressed = codec.fourcc == platform::kFourccDIB;
        entry.gstFactory = GStreamerEncoderForFourCC(codec.fourcc);
        // A row whose encoder is not installed keeps no factory name, so it is not marked as
        // covered either.
        if (!FactoryExists(entry.gstFactory))
            entry.gstFactory.clear();
        if (!entry.gstFactory.empty())
            covered.insert(entry.gstFactory);
        result.push_back(std::move(entry));
    }
    // The covered names keep a factory already shown as a codec-table row from being listed a
    // second time.
    for (auto& entry : FactoryCompressors(GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, Set, covered))
        result.push_back(std::move(entry));
    return result;
}

std::vector<CompressorDescriptor> EnumerateAudioCompressors(CompressorSet Set)
{
    std::vector<CompressorDescriptor> result;
    // GStreamer has no encoder for plain PCM (raw sound needs none), yet it is
    // the one sound format every reader takes.
    CompressorDescriptor pcm;
    pcm.displayName = MakeDisplayName("codec", "PCM");
    pcm.friendlyName = "PCM";
    pcm.shownName = "PCM";
    pcm.uncompressed = true;
    result.push_back(std::move(pcm));
    // No audio row claims a factory, so every audio encoder factory is considered.
    for (auto& entry : FactoryCompressors(GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, Set, {}))
        result.push_back(std::move(entry));
    return result;
}

} // namespace quorvid::platform::media

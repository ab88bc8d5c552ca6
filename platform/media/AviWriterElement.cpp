// The recording writer: the system's one AVI writer (platform/avi) behind a
// GStreamer element "quorvidaviwriter" with request pins "vids" and "auds".
// Each pin ends in a small sink inside the bin that hands every buffer to the
// writer; the writer's own lock serialises the two streams, chunks interleave
// as they arrive. The file is created when the element starts (READY to
// PAUSED) and finished when it goes to NULL.
//
// Video: raw BGR/BGRx/RGB16/RGB15 frames are written as bottom-up DIBs (the
// rows of GStreamer's top-down frames reversed), MJPEG and DV as they come.
// Sound: interleaved 8- or 16-bit PCM.

#include "platform/media/AviWriterElement.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "platform/avi/AviWriter.h"
#include "platform/log/Log.h"
#include "platform/media/Caps.h"
#include "platform/media/MediaSystem.h"

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

constexpr const char* kVideoCaps = "video/x-raw, format=(string){ BGR, BGRx, RGB16, RGB15 }; image/jpeg; "
                                   "video/x-dv, systemstream=(boolean)false";
constexpr const char* kAudioCaps = "audio/x-raw, format=(string){ U8, S16LE }, layout=(string)interleaved";

enum { PropLocation = 1 };

class WriterState {
public:
    explicit WriterState(GstElement* Element) : element_(Element) {}
    ~WriterState() { close(); }

    void setLocation(const char* Location)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        location_ = Location ? Location : "";
    }
    std::string location()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return location_;
    }

    bool open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writer_)
            return true;
        AviError error;
        writer_ = location_.empty() ? nullptr : AVI_create_output_file(location_.c_str(), {}, &error);
        if (!writer_) {
            GST_ELEMENT_ERROR(element_, RESOURCE, OPEN_WRITE,
                              ("Could not create the recording file \"%s\".", location_.c_str()),
                              ("%s", location_.empty() ? "no file name" : error.text.c_str()));
            return false;
        }
        videoCaps_.clear();
        audioCaps_.clear();
        return true;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!writer_)
            return;
        AviError error;
        if (AVI_close_file(writer_, &error) != 0)
            logWarning(kLog, "the recording " + location_ + " is incomplete: " + error.text);
        writer_ = nullptr;
    }

    // One buffer of a stream (a streaming thread).
    void write(bool Video, GstSample* Sample)
    {
        GstBuffer* buffer = gst_sample_get_buffer(Sample);
        GstCaps* caps = gst_sample_get_caps(Sample);
        if (!buffer || !caps)
            return;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (writer_ && prepare(Video, caps)) {
            if (!Video) {
                AVI_put_audio_chunk(writer_, map.data, long(map.size));
            } else if (flipRows_ > 0 && rowBytes_ > 0 && map.size >= std::size_t(flipRows_) * rowBytes_) {
                // A DIB's rows run bottom-up.
                flipped_.resize(std::size_t(flipRows_) * rowBytes_);
                for (int row = 0; row < flipRows_; ++row)
                    std::memcpy(flipped_.data() + std::size_t(flipRows_ - 1 - row) * rowBytes_,
                                map.data + std::size_t(row) * rowBytes_, rowBytes_);
                AVI_put_video_frame(writer_, flipped_.data(), long(flipped_.size()), true);
            } else if (flipRows_ == 0) {
                AVI_put_video_frame(writer_, map.data, long(map.size),
                                    !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

private:
    // The stream's format, written into the file's header when it first
    // comes or changes.
    bool prepare(bool Video, GstCaps* Caps)
    {
        gchar* text = gst_caps_to_string(Caps);
        const std::string now = text ? text : "";
        g_free(text);
        std::string& known = Video ? videoCaps_ : audioCaps_;
        if (now == known)
            return true;
        const std::optional<MediaType> type = MediaTypeFromCaps(now);
        if (!type)
            return false;
        known = now;
        if (!Video) {
            AVI_set_audio_params(writer_, type->wave.channels, long(type->wave.samplesPerSec),
                                 type->wave.bitsPerSample, 1);
            return true;
        }
        const int width = type->bitmap.biWidth;
        const int height = type->bitmap.biHeight < 0 ? -type->bitmap.biHeight : type->bitmap.biHeight;
        const FrameRate rate = FrameRateOfInterval(type->avgTimePerFrame);
        AviVideoFormat format;
        flipRows_ = 0;
        rowBytes_ = 0;
        std::string handler = "DIB ";
        if (type->subtype == MEDIASUBTYPE_MJPG) {
            format.compression = makeFourCC('M', 'J', 'P', 'G');
            handler = "MJPG";
        } else if (type->subtype == MEDIASUBTYPE_dvsd) {
            format.compression = makeFourCC('d', 'v', 's', 'd');
            handler = "dvsd";
        } else {
            format.compression = BI_RGB;
            format.bitCount = type->bitmap.biBitCount;
            rowBytes_ = std::size_t(dibStride(width, type->bitmap.biBitCount));
            flipRows_ = height;
            format.imageSize = std::uint32_t(rowBytes_ * std::size_t(height));
        }
        AVI_set_video_params(writer_, width, height, rate.num > 0 ? double(rate.num) / rate.den : 25.0,
                             handler.c_str());
        if (rate.num > 0)
            AVI_set_video_rate(writer_, std::uint32_t(rate.num), std::uint32_t(rate.den));
        AVI_set_video_format(writer_, format);
        return true;
    }

    GstElement* element_;
    std::mutex mutex_;
    std::string location_;
    avi_output* writer_ = nullptr;
    std::string videoCaps_, audioCaps_;
    int flipRows_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> flipped_;
};

struct QvAviWriter {
    GstBin parent;
    WriterState* state;
};
struct QvAviWriterClass {
    GstBinClass parent;
};

GstBinClass* ParentClass = nullptr;

WriterState& StateOf(gpointer Element)
{
    return *reinterpret_cast<QvAviWriter*>(Element)->state;
}

GstFlowReturn OnSample(GstAppSink* Sink, gpointer Data, bool Video) noexcept
{
    try {
        GstSample* sample = gst_app_sink_pull_sample(Sink);
        if (!sample)
            return GST_FLOW_EOS;
        StateOf(Data).write(Video, sample);
        gst_sample_unref(sample);
    } catch (...) {
        logError(kLog, "a buffer could not be handed to the recording file");
    }
    return GST_FLOW_OK;
}

GstFlowReturn OnVideoSample(GstAppSink* Sink, gpointer Data) noexcept
{
    return OnSample(Sink, Data, true);
}
GstFlowReturn OnAudioSample(GstAppSink* Sink, gpointer Data) noexcept
{
    return OnSample(Sink, Data, false);
}

GstPad* RequestPad(GstElement* Element, GstPadTemplate* Template, const gchar*, const GstCaps*) noexcept
{
    try {
        const char* name = GST_PAD_TEMPLATE_NAME_TEMPLATE(Template);
        const bool video = std::strcmp(name, "vids") == 0;
        if (GstPad* existing = gst_element_get_static_pad(Element, name)) {
            gst_object_unref(existing);
            return nullptr; // one stream of each kind
        }
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        if (!sink)
            return nullptr;
        GstCaps* caps = gst_caps_from_string(video ? kVideoCaps : kAudioCaps);
        g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 0u, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = video ? OnVideoSample : OnAudioSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, Element, nullptr);
        gst_bin_add(GST_BIN(Element), sink);
        GstPad* target = gst_element_get_static_pad(sink, "sink");
        GstPad* pad = gst_ghost_pad_new_from_template(name, target, Template);
        gst_object_unref(target);
        gst_pad_set_active(pad, TRUE);
        gst_element_add_pad(Element, pad);
        gst_element_sync_state_with_parent(sink);
        return pad;
    } catch (...) {
        return nullptr;
    }
}

void ReleasePad(GstElement* Element, GstPad* Pad) noexcept
{
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(Pad));
    gst_element_remove_pad(Element, Pad);
    if (target) {
        if (GstElement* sink = gst_pad_get_parent_element(target)) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(Element), sink);
            gst_object_unref(sink);
        }
        gst_object_unref(target);
    }
}

GstStateChangeReturn ChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    try {
        if (Transition == GST_STATE_CHANGE_READY_TO_PAUSED && !StateOf(Element).open())
            return GST_STATE_CHANGE_FAILURE;
        const GstStateChangeReturn result = GST_ELEMENT_CLASS(ParentClass)->change_state(Element, Transition);
        if (Transition == GST_STATE_CHANGE_READY_TO_NULL)
            StateOf(Element).close();
        return result;
    } catch (...) {
        return GST_STATE_CHANGE_FAILURE;
    }
}

void SetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) noexcept
{
    if (Id == PropLocation)
        StateOf(Object).setLocation(g_value_get_string(Value));
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    try {
        if (Id == PropLocation)
            g_value_set_string(Value, StateOf(Object).location().c_str());
        else
            G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
    } catch (...) {
    }
}

void Finalize(GObject* Object) noexcept
{
    delete reinterpret_cast<QvAviWriter*>(Object)->state;
    reinterpret_cast<QvAviWriter*>(Object)->state = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstBinClass*>(g_type_class_peek_parent(Class));
    auto* object = G_OBJECT_CLASS(Class);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    g_object_class_install_property(
        object, PropLocation,
        g_param_spec_string("location", "Location", "The recording file", nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    auto* element = GST_ELEMENT_CLASS(Class);
    element->request_new_pad = RequestPad;
    element->release_pad = ReleasePad;
    element->change_state = ChangeState;
    gst_element_class_add_pad_template(element, gst_pad_template_new("vids", GST_PAD_SINK, GST_PAD_REQUEST,
                                                                     gst_caps_from_string(kVideoCaps)));
    gst_element_class_add_pad_template(element, gst_pad_template_new("auds", GST_PAD_SINK, GST_PAD_REQUEST,
                                                                     gst_caps_from_string(kAudioCaps)));
    gst_element_class_set_static_metadata(element, "Quorvid AVI writer", "Sink/File",
                                          "Writes a recording's video and sound into an AVI file", "Quorvid");
}

void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvAviWriter*>(Instance);
    self->state = new (std::nothrow) WriterState(GST_ELEMENT(Instance));
}

} // namespace

bool RegisterAviWriterElement()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        if (!InitialiseMedia())
            return;
        GTypeInfo info{};
        info.class_size = sizeof(QvAviWriterClass);
        info.class_init = ClassInit;
        info.instance_size = sizeof(QvAviWriter);
        info.instance_init = InstanceInit;
        const GType type = g_type_register_static(GST_TYPE_BIN, "QuorvidAviWriter", &info, GTypeFlags(0));
        registered = gst_element_register(nullptr, kAviWriterFactory, GST_RANK_NONE, type) == TRUE;
    });
    return registered;
}

} // namespace quorvid::platform::media

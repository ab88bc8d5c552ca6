// The WMV encoder element: a GstVideoEncoder over platform/codecs' WmvEncoder.
#include "platform/media/asf/AsfElementsPrivate.h"

#include "platform/codecs/WmvEncoder.h"
#include "platform/log/Log.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/HandOver.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <memory>
#include <vector>

// Debug category for this element; RegisterWmvEncoder creates it the first time it runs and leaves
// it alone on later calls.
GST_DEBUG_CATEGORY_STATIC(qv_wmvenc_debug);
#define GST_CAT_DEFAULT qv_wmvenc_debug

namespace quorvid::platform::media::asf {

namespace {

const LogCategory kLog{"asf"};

// GObject property ids must be nonzero, so the list starts at 1; each id is matched in
// set_property, get_property and the install calls in WmvEncClassInit.
enum WmvEncProp : guint { PropCodec = 1, PropBitRate, PropGopLength, PropQuantiserMin, PropQuantiserMax };

// Per-instance state, allocated with new in WmvEncInstanceInit so its C++ members are constructed,
// and deleted in WmvEncFinalize. The atomics hold the property values: set_property may write them
// from any thread, but WmvEncSetFormat reads them only when a format arrives, so a change reaches
// the encoder at the next negotiation. Their defaults match the GParamSpec defaults.
struct WmvEncState {
    std::atomic<int> codec{static_cast<int>(WmvCodec::Wmv2)};
    std::atomic<int> bitRate{300'000};
    std::atomic<int> gopLength{90};
    std::atomic<int> quantiserMin{2};
    std::atomic<int> quantiserMax{31};
    // Streaming-thread state.
    std::unique_ptr<WmvEncoder> encoder;
    // The negotiated input layout, kept so WmvEncHandleFrame can map each raw buffer with it.
    GstVideoInfo info{};
};

// The GstVideoEncoder parent must come first so GObject casts between the base type and this
// struct line up.
struct QvWmvEnc {
    GstVideoEncoder parent;
    WmvEncState* state;
};
struct QvWmvEncClass {
    GstVideoEncoderClass parent_class;
};

// Set in WmvEncClassInit so WmvEncFinalize can chain up to the parent's finalize.
GstVideoEncoderClass* gWmvEncParent = nullptr;

// Valid only for instances of this element type, whose state pointer was set in
// WmvEncInstanceInit.
WmvEncState& StateOf(gpointer Self)
{
    return *reinterpret_cast<QvWmvEnc*>(Self)->state;
}

// Wmv2, and any value outside the enum, leaves the switch and gets the WMV2 caps. Each result
// matches one entry of the src pad template.
GstCaps* OutputCaps(WmvCodec Codec)
{
    switch (Codec) {
    case WmvCodec::Wmv1:
        return gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, 1, "format", G_TYPE_STRING,
                                   "WMV1", nullptr);
    case WmvCodec::Msmpeg4v3:
        return gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, 43, nullptr);
    case WmvCodec::Wmv2:
        break;
    }
    return gst_caps_new_simple("video/x-wmv", "wmvversion", G_TYPE_INT, 2, "format", G_TYPE_STRING, "WMV2",
                               nullptr);
}

// Each packet's pts is looked up as a system frame number, because WmvEncHandleFrame passes that
// number as the time. A packet whose frame the base class no longer holds is skipped. Every packet
// is pushed even after one fails, and the first non-OK result is kept: OK, then FLUSHING, then EOS
// returns FLUSHING. The vector is emptied for reuse.
GstFlowReturn PushPackets(GstVideoEncoder* Encoder, std::vector<WmvPacket>& Packets)
{
    GstFlowReturn result = GST_FLOW_OK;
    for (auto& packet : Packets) {
        GstVideoCodecFrame* frame = gst_video_encoder_get_frame(Encoder, static_cast<int>(packet.pts));
        if (!frame)
            continue;
        // The bytes are copied because the packet vector is cleared once all packets are pushed.
        frame->output_buffer = gst_buffer_new_memdup(packet.data.data(), packet.data.size());
        if (packet.keyFrame)
            GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
        else
            GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
        const GstFlowReturn rc = gst_video_encoder_finish_frame(Encoder, frame);
        if (rc != GST_FLOW_OK && result == GST_FLOW_OK)
            result = rc;
    }
    Packets.clear();
    return result;
}

// Runs for each new input format: builds options from the caps and the current properties, drains
// any earlier encoder, starts a new one, then sets the output caps and negotiates downstream.
gboolean WmvEncSetFormat(GstVideoEncoder* Encoder, GstVideoCodecState* Input) noexcept
{
    try {
        auto& s = StateOf(Encoder);
        TakeOver(&s);
        s.info = Input->info;
        WmvEncoderOptions options;
        options.codec = static_cast<WmvCodec>(s.codec.load());
        options.width = GST_VIDEO_INFO_WIDTH(&Input->info);
        options.height = GST_VIDEO_INFO_HEIGHT(&Input->info);
        options.frameRateNumerator = GST_VIDEO_INFO_FPS_N(&Input->info);
        options.frameRateDenominator = GST_VIDEO_INFO_FPS_D(&Input->info);
        // Caps with framerate 0/1 (variable rate) give a numerator of 0, so 30/1 is used.
        if (options.frameRateNumerator <= 0 || options.frameRateDenominator <= 0) {
            // A variable rate: the encoder's time base only steers its rate control.
            options.frameRateNumerator = 30;
            options.frameRateDenominator = 1;
        }
        options.bitRate = s.bitRate.load();
        options.gopLength = s.gopLength.load();
        options.quantiserMin = s.quantiserMin.load();
        options.quantiserMax = s.quantiserMax.load();
        // When the format changes mid-stream, the old encoder's remaining packets are finished
        // against their frames before it is replaced. The flow result of that push is not checked.
        if (s.encoder) {
            std::vector<WmvPacket> rest;
            s.encoder->finish(rest);
            PushPackets(Encoder, rest);
        }
        s.encoder = std::make_unique<WmvEncoder>();
        if (!s.encoder->start(options)) {
            const std::string why = s.encoder->lastError();
            logError(kLog, "the video encoder cannot start: " + why);
            GST_ELEMENT_ERROR(Encoder, LIBRARY, INIT, ("the video encoder cannot start"),
                              ("%s", why.c_str()));
            // With no encoder, WmvEncHandleFrame answers later frames with NOT_NEGOTIATED.
            s.encoder.reset();
            return FALSE;
        }
        GstCaps* caps = OutputCaps(options.codec);
        // The encoder's extradata travels to the muxer as codec_data and is left out when empty.
        // gst_caps_set_simple keeps its own reference, so the local buffer reference is dropped.
        const auto& extra = s.encoder->extradata();
        if (!extra.empty()) {
            GstBuffer* data = gst_buffer_new_memdup(extra.data(), extra.size());
            gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, data, nullptr);
            gst_buffer_unref(data);
        }
        // The returned state is a reference for the caller; the base class keeps its own.
        GstVideoCodecState* output = gst_video_encoder_set_output_state(Encoder, caps, Input);
        if (output)
            gst_video_codec_state_unref(output);
        gst_video_encoder_set_latency(Encoder, 0, 0);
        return gst_video_encoder_negotiate(Encoder);
    } catch (...) {
        GST_ELEMENT_ERROR(Encoder, CORE, FAILED, ("the video encoder failed"), (nullptr));
        return FALSE;
    }
}

// Maps the raw buffer with the stored layout and passes three plane pointers and strides to the
// encoder, with the frame number and any forced-key-frame request. The subclass's frame reference
// is dropped on every path; the base class keeps the frame until PushPackets finishes it.
GstFlowReturn WmvEncHandleFrame(GstVideoEncoder* Encoder, GstVideoCodecFrame* Frame) noexcept
{
    try {
        auto& s = StateOf(Encoder);
        TakeOver(&s);
        if (!s.encoder) {
            gst_video_codec_frame_unref(Frame);
            return GST_FLOW_NOT_NEGOTIATED;
        }
        GstVideoFrame picture;
        if (!gst_video_frame_map(&picture, &s.info, Frame->input_buffer, GST_MAP_READ)) {
            gst_video_codec_frame_unref(Frame);
            GST_ELEMENT_ERROR(Encoder, STREAM, ENCODE, ("cannot read a video frame"), (nullptr));
            return GST_FLOW_ERROR;
        }
        const std::uint8_t* planes[3];
        int strides[3];
        // The sink template accepts only I420, which always has three planes: Y, U and V.
        for (int i = 0; i < 3; ++i) {
            planes[i] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&picture, i));
            strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&picture, i);
        }
        std::vector<WmvPacket> packets;
        const bool ok = s.encoder->encode(planes, strides, Frame->system_frame_number,
                                          GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(Frame), packets);
        // Unmapped before the frame is released, since the mapping reads that frame's input
        // buffer.
        gst_video_frame_unmap(&picture);
        gst_video_codec_frame_unref(Frame);
        if (!ok) {
            const std::string why = s.encoder->lastError();
            GST_ELEMENT_ERROR(Encoder, STREAM, ENCODE, ("the video encoder failed"), ("%s", why.c_str()));
            return GST_FLOW_ERROR;
        }
        return PushPackets(Encoder, packets);
    } catch (...) {
        GST_ELEMENT_ERROR(Encoder, CORE, FAILED, ("the video encoder failed"), (nullptr));
        return GST_FLOW_ERROR;
    }
}

// On drain or end of stream the encoder's held-back packets are pushed and the encoder destroyed;
// the next WmvEncSetFormat builds a new one. With no encoder there is nothing to drain.
GstFlowReturn WmvEncFinish(GstVideoEncoder* Encoder) noexcept
{
    try {
        auto& s = StateOf(Encoder);
        TakeOver(&s);
        if (!s.encoder)
            return GST_FLOW_OK;
        std::vector<WmvPacket> packets;
        s.encoder->finish(packets);
        s.encoder.reset();
        return PushPackets(Encoder, packets);
    } catch (...) {
        return GST_FLOW_ERROR;
    }
}

// Unlike finish, stop drops the encoder without draining, so packets still inside it are not
// pushed.
gboolean WmvEncStop(GstVideoEncoder* Encoder) noexcept
{
    auto& s = StateOf(Encoder);
    TakeOver(&s);
    s.encoder.reset();
    return TRUE;
}

// Only the atomics change here; a running encoder keeps its options until the next
// WmvEncSetFormat. GObject holds each value to its spec's range, for example codec 0 to 2.
void WmvEncSetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) noexcept
{
    auto& s = StateOf(Object);
    switch (Id) {
    case PropCodec:
        s.codec = g_value_get_int(Value);
        break;
    case PropBitRate:
        s.bitRate = g_value_get_int(Value);
        break;
    case PropGopLength:
        s.gopLength = g_value_get_int(Value);
        break;
    case PropQuantiserMin:
        s.quantiserMin = g_value_get_int(Value);
        break;
    case PropQuantiserMax:
        s.quantiserMax = g_value_get_int(Value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
    }
}

void WmvEncGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    auto& s = StateOf(Object);
    switch (Id) {
    case PropCodec:
        g_value_set_int(Value, s.codec);
        break;
    case PropBitRate:
        g_value_set_int(Value, s.bitRate);
        break;
    case PropGopLength:
        g_value_set_int(Value, s.gopLength);
        break;
    case PropQuantiserMin:
        g_value_set_int(Value, s.quantiserMin);
        break;
    case PropQuantiserMax:
        g_value_set_int(Value, s.quantiserMax);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
    }
}

// Frees the state allocated in WmvEncInstanceInit before the parent finalizes the object.
void WmvEncFinalize(GObject* Object) noexcept
{
    delete reinterpret_cast<QvWmvEnc*>(Object)->state;
    G_OBJECT_CLASS(gWmvEncParent)->finalize(Object);
}

// Every instance gets its own state here; each vfunc reaches it through StateOf.
void WmvEncInstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvWmvEnc*>(Instance);
    self->state = new WmvEncState;
    HandOver(self->state);
}

void WmvEncClassInit(gpointer Class, gpointer) noexcept
{
    gWmvEncParent = static_cast<GstVideoEncoderClass*>(g_type_class_peek_parent(Class));
    auto* object = G_OBJECT_CLASS(Class);
    object->set_property = WmvEncSetProperty;
    object->get_property = WmvEncGetProperty;
    object->finalize = WmvEncFinalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // The stored int is cast straight to WmvCodec in WmvEncSetFormat.
    g_object_class_install_property(object, PropCodec,
                                    g_param_spec_int("codec", "Codec", "0 WMV1, 1 WMV2, 2 MPEG-4 v3", 0, 2,
                                                     static_cast<int>(WmvCodec::Wmv2), flags));
    g_object_class_install_property(
        object, PropBitRate,
        g_param_spec_int("bitrate", "Bit rate", "Bits per second", 1000, 100'000'000, 300'000, flags));
    g_object_class_install_property(object, PropGopLength,
                                    g_param_spec_int("gop-length", "Key-frame spacing",
                                                     "Frames from one key frame to the next, at most", 1,
                                                     100000, 90, flags));
    g_object_class_install_property(object, PropQuantiserMin,
                                    g_param_spec_int("qmin", "Finest quantiser", "1..31", 1, 31, 2, flags));
    g_object_class_install_property(
        object, PropQuantiserMax, g_param_spec_int("qmax", "Coarsest quantiser", "1..31", 1, 31, 31, flags));

    auto* element = GST_ELEMENT_CLASS(Class);
    // Not classed as an encoder: the compressor lists are built from
    // GStreamer's encoders and their indices are stored, so the ASF writer's
    // own element must never appear (or shift them) once it is registered.
    gst_element_class_set_static_metadata(element, "WMV encoder", "Filter/Video",
                                          "Windows Media Video 7/8 and MPEG-4 v3 through libavcodec",
                                          "Quorvid");
    // Only I420 from 2 to 4096 pixels each way is accepted, so upstream must convert other formats
    // and sizes.
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                      gst_caps_from_string("video/x-raw, format=(string)I420, "
                                                           "width=(int)[2,4096], height=(int)[2,4096]")));
    // Lists both caps families that OutputCaps can produce.
    gst_element_class_add_pad_template(
        element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                      gst_caps_from_string("video/x-wmv, wmvversion=(int){1,2}; "
                                                           "video/x-msmpeg, msmpegversion=(int)43")));
    auto* encoder = GST_VIDEO_ENCODER_CLASS(Class);
    // set_format must succeed before handle_frame can encode; finish drains and stop discards.
    encoder->set_format = WmvEncSetFormat;
    encoder->handle_frame = WmvEncHandleFrame;
    encoder->finish = WmvEncFinish;
    encoder->stop = WmvEncStop;
}

} // namespace

// Sets up the debug category once, then registers the element type under kWmvEncoderFactory and
// returns whether registration succeeded.
bool RegisterWmvEncoder()
{
    if (!qv_wmvenc_debug)
        GST_DEBUG_CATEGORY_INIT(qv_wmvenc_debug, kWmvEncoderFactory, 0, "Quorvid's WMV encoder");
    return RegisterElement<QvWmvEnc, QvWmvEncClass>(GST_TYPE_VIDEO_ENCODER, "QuorvidWmvEnc",
                                                    kWmvEncoderFactory, WmvEncClassInit, WmvEncInstanceInit);
}

} // namespace quorvid::platform::media::asf

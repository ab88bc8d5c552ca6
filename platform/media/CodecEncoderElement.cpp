// The codec table's encoder element: a GstVideoEncoder over
// SequenceCompressor, in this process.
//
// A sequence opens at the caps (so a codec that refuses the size fails the
// negotiation) with the properties in effect then; a caps change or a flush
// closes it, a caps change after draining it. Packets are matched to frames
// in order (a codec with delay finishes its oldest frames later or at the
// drain). A forced key unit drains the sequence and opens a new one: a
// sequence always starts on a key frame, which is how a recording resumes or
// a new file begins cleanly.
#include "platform/media/CodecEncoderElement.h"

#include "platform/codecs/Codecs.h"
#include "platform/format/FourCC.h"
#include "platform/frame/Frame.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"

#include <gst/gst.h>
#include <gst/video/gstvideoencoder.h>
#include <gst/video/video.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>

GST_DEBUG_CATEGORY_STATIC(qv_codecenc_debug);
#define GST_CAT_DEFAULT qv_codecenc_debug

namespace quorvid::platform::media {

namespace {

// The stream formats the element can put out, by FOURCC; the caps are those
// the recording writer takes for each.
struct OutputKind {
    std::uint32_t fourcc;
    const char* caps;
};
const OutputKind kOutputKinds[] = {
    {makeFourCC('M', 'S', 'V', 'C'), "video/x-msvideocodec, msvideoversion=(int)1"},
    {makeFourCC('Z', 'M', 'B', 'V'), "video/x-zmbv"},
    {makeFourCC('H', 'F', 'Y', 'U'), "video/x-huffyuv"},
    {makeFourCC('M', 'J', 'P', 'G'), "image/jpeg"},
    {makeFourCC('F', 'M', 'P', '4'), "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false"},
    {makeFourCC('H', '2', '6', '4'), "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"},
    {makeFourCC('W', 'M', 'V', '2'), "video/x-wmv, wmvversion=(int)2"},
};

const OutputKind* OutputKindOf(std::uint32_t FourCC)
{
    for (const OutputKind& Kind : kOutputKinds)
        if (Kind.fourcc == FourCC)
            return &Kind;
    return nullptr;
}

// The frames the sink caps admit, as the codecs take them (rows top-down).
PixelFormat FrameFormatOf(GstVideoFormat Format)
{
    switch (Format) {
    case GST_VIDEO_FORMAT_BGR:
        return PixelFormat::BGR24;
    case GST_VIDEO_FORMAT_BGRx:
        return PixelFormat::BGRA32;
    case GST_VIDEO_FORMAT_RGB16:
        return PixelFormat::RGB565;
    case GST_VIDEO_FORMAT_RGB15:
        return PixelFormat::RGB555;
    default:
        return PixelFormat::Invalid;
    }
}

struct EncoderState {
    // Guards the four property values; never held while the codec runs.
    std::mutex lock;
    std::uint32_t fourcc = 0; // set while the element is made, then fixed
    int quality = -1;
    int bitRate = 0;
    int keyFrameInterval = 0;

    // The streaming thread's.
    std::unique_ptr<SequenceCompressor> sequence;
    PacketList packets;
    PixelFormat format = PixelFormat::Invalid;
    int codedWidth = 0;
    int codedHeight = 0;
    GstVideoCodecState* input = nullptr;
    bool outputSet = false;

    ~EncoderState()
    {
        if (input != nullptr)
            gst_video_codec_state_unref(input);
    }
};

struct QvCodecEnc {
    GstVideoEncoder parent;
    EncoderState* state;
};
struct QvCodecEncClass {
    GstVideoEncoderClass parent_class;
};

GstVideoEncoderClass* gParentClass = nullptr;

enum CodecEncProp : guint { PropFourCC = 1, PropQuality, PropBitRate, PropKeyFrameInterval };

QvCodecEnc* Self(gpointer Object)
{
    return static_cast<QvCodecEnc*>(Object);
}

// Hands the packets of the last call on, each finishing the oldest frame
// still waiting for one; the flow of what it pushed.
GstFlowReturn PushPackets(QvCodecEnc* E)
{
    GstVideoEncoder* Encoder = GST_VIDEO_ENCODER(E);
    GstFlowReturn Flow = GST_FLOW_OK;
    for (const CompressedFrame& Packet : E->state->packets) {
        if (Flow != GST_FLOW_OK)
            break;
        GstVideoCodecFrame* Frame = gst_video_encoder_get_oldest_frame(Encoder);
        if (Frame == nullptr) {
            GST_WARNING_OBJECT(E, "a packet of %zu bytes came without a frame; dropped", Packet.data.size());
            continue;
        }
        Frame->output_buffer = gst_video_encoder_allocate_output_buffer(Encoder, Packet.data.size());
        if (Frame->output_buffer == nullptr) {
            gst_video_codec_frame_unref(Frame);
            Flow = GST_FLOW_ERROR;
            break;
        }
        if (!Packet.data.empty())
            gst_buffer_fill(Frame->output_buffer, 0, Packet.data.data(), Packet.data.size());
        if (Packet.keyFrame)
            GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(Frame);
        else
            GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(Frame);
        // finish_frame takes the reference get_oldest_frame gave.
        Flow = gst_video_encoder_finish_frame(Encoder, Frame);
    }
    E->state->packets.clear();
    return Flow;
}

// Drains (when asked) and closes the open sequence; the flow of what it pushed.
GstFlowReturn CloseSequence(QvCodecEnc* E, bool Drain)
{
    EncoderState& S = *E->state;
    if (!S.sequence)
        return GST_FLOW_OK;
    GstFlowReturn Flow = GST_FLOW_OK;
    if (Drain) {
        S.packets.clear();
        bool Drained = false;
        try {
            Drained = !S.sequence->isStarted() || S.sequence->finish(S.packets);
        } catch (...) {
        }
        if (Drained)
            Flow = PushPackets(E);
        else
            GST_WARNING_OBJECT(E, "draining the codec failed: %s", S.sequence->lastError().c_str());
    }
    S.packets.clear();
    S.sequence.reset();
    return Flow;
}

// Opens a sequence for the input caps and, the first time or when the coded
// size differs, sets the output caps.
bool OpenSequence(QvCodecEnc* E)
{
    EncoderState& S = *E->state;
    if (S.input == nullptr)
        return false;
    std::uint32_t FourCC = 0;
    int Quality = -1, BitRate = 0, KeyFrameInterval = 0;
    {
        std::lock_guard<std::mutex> Lock(S.lock);
        FourCC = S.fourcc;
        Quality = S.quality;
        BitRate = S.bitRate;
        KeyFrameInterval = S.keyFrameInterval;
    }
    const OutputKind* Kind = OutputKindOf(FourCC);
    if (Kind == nullptr) {
        GST_ELEMENT_ERROR(E, CORE, NEGOTIATION, ("The encoder was given no codec."), (nullptr));
        return false;
    }
    const GstVideoInfo& Info = S.input->info;
    const int Width = GST_VIDEO_INFO_WIDTH(&Info);
    const int Height = GST_VIDEO_INFO_HEIGHT(&Info);
    const int RateNum = GST_VIDEO_INFO_FPS_N(&Info);
    const int RateDen = GST_VIDEO_INFO_FPS_D(&Info);
    SequenceOptions Options;
    Options.frameRate = RateNum > 0 && RateDen > 0 ? double(RateNum) / RateDen : 25.0;
    Options.quality = Quality >= 0 ? std::min(Quality, 10000) : kQualityDefault;
    Options.keyFrameInterval = std::max(0, KeyFrameInterval);
    // A bit rate wins; a quality alone codes by quality; neither takes what
    // the codec dialog remembered.
    Options.bitRate = BitRate > 0 ? BitRate : (Quality >= 0 ? 0 : -1);
    // Sizes the codec cannot take (MSVC: multiples of 4) are coded cropped
    // rather than refused; the coded size goes to the caps.
    Options.cropToFit = true;
    S.format = FrameFormatOf(GST_VIDEO_INFO_FORMAT(&Info));
    std::unique_ptr<SequenceCompressor> Sequence;
    std::string Why;
    try {
        Sequence = std::make_unique<SequenceCompressor>();
        if (!Sequence->start(FourCC, Width, Height, S.format, Options)) {
            Why = Sequence->lastError();
            Sequence.reset();
        }
    } catch (const std::exception& Failure) {
        Why = Failure.what();
        Sequence.reset();
    } catch (...) {
        Why = "the codec could not be opened";
        Sequence.reset();
    }
    if (!Sequence) {
        GST_ELEMENT_ERROR(E, LIBRARY, INIT, ("The codec cannot take %dx%d frames.", Width, Height),
                          ("%s", Why.c_str()));
        return false;
    }
    const CodecOutputFormat& Coded = Sequence->outputFormat();
    if (Coded.width <= 0 || Coded.height <= 0) {
        GST_ELEMENT_ERROR(E, LIBRARY, INIT, ("The codec cannot take %dx%d frames.", Width, Height),
                          ("the codec reported no usable format"));
        return false;
    }
    GST_DEBUG_OBJECT(E, "sequence opened: %dx%d, quality %d, bit rate %d, key frames every %d", Width, Height,
                     Quality, BitRate, KeyFrameInterval);
    const bool Same = S.outputSet && Coded.width == S.codedWidth && Coded.height == S.codedHeight;
    S.sequence = std::move(Sequence);
    S.codedWidth = Coded.width;
    S.codedHeight = Coded.height;
    if (Same)
        return true;
    GstCaps* Caps = gst_caps_from_string(Kind->caps);
    if (Caps == nullptr)
        return false;
    gst_caps_set_simple(Caps, "width", G_TYPE_INT, Coded.width, "height", G_TYPE_INT, Coded.height, nullptr);
    if (!Coded.extradata.empty()) {
        GstBuffer* Extra = gst_buffer_new_memdup(Coded.extradata.data(), Coded.extradata.size());
        gst_caps_set_simple(Caps, "codec_data", GST_TYPE_BUFFER, Extra, nullptr);
        gst_buffer_unref(Extra);
    }
    GstVideoCodecState* OutState =
        gst_video_encoder_set_output_state(GST_VIDEO_ENCODER(E), Caps, S.input); // takes Caps
    if (OutState == nullptr)
        return false;
    // The framerate and pixel aspect come from the input, the size from the
    // codec (the reference state would put the input's size into the caps).
    GST_VIDEO_INFO_WIDTH(&OutState->info) = Coded.width;
    GST_VIDEO_INFO_HEIGHT(&OutState->info) = Coded.height;
    gst_video_codec_state_unref(OutState);
    if (!gst_video_encoder_negotiate(GST_VIDEO_ENCODER(E))) {
        GST_ELEMENT_ERROR(E, CORE, NEGOTIATION, ("The encoder's output was refused downstream."), (nullptr));
        return false;
    }
    S.outputSet = true;
    return true;
}

// --- GstVideoEncoder -------------------------------------------------------------------

gboolean Start(GstVideoEncoder* Encoder) noexcept
{
    QvCodecEnc* E = Self(Encoder);
    if (E->state == nullptr)
        return FALSE;
    E->state->outputSet = false;
    // Start runs on the thread that changes the element's state; the format
    // and the frames come on a streaming thread after it, through GLib's
    // locks, which the thread checker cannot see.
    HandOver(E->state);
    return TRUE;
}

gboolean Stop(GstVideoEncoder* Encoder) noexcept
{
    QvCodecEnc* E = Self(Encoder);
    if (E->state == nullptr)
        return TRUE;
    CloseSequence(E, false);
    if (E->state->input != nullptr)
        gst_video_codec_state_unref(E->state->input);
    E->state->input = nullptr;
    E->state->outputSet = false;
    return TRUE;
}

gboolean SetFormat(GstVideoEncoder* Encoder, GstVideoCodecState* State) noexcept
{
    QvCodecEnc* E = Self(Encoder);
    TakeOver(E->state);
    // Frames of the old format still in the codec go out under it.
    CloseSequence(E, true);
    if (E->state->input != nullptr)
        gst_video_codec_state_unref(E->state->input);
    E->state->input = gst_video_codec_state_ref(State);
    if (FrameFormatOf(GST_VIDEO_INFO_FORMAT(&State->info)) == PixelFormat::Invalid)
        return FALSE;
    // The sequence opens now, so the output caps are known before the first
    // frame (and a codec that refuses the size fails the negotiation).
    return OpenSequence(E) ? TRUE : FALSE;
}

GstFlowReturn HandleFrame(GstVideoEncoder* Encoder, GstVideoCodecFrame* Frame) noexcept
{
    QvCodecEnc* E = Self(Encoder);
    EncoderState& S = *E->state;
    if (GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(Frame) && S.sequence) {
        // The frames before this one go out first; the new sequence starts here.
        const GstFlowReturn Flow = CloseSequence(E, true);
        if (Flow != GST_FLOW_OK) {
            gst_video_codec_frame_unref(Frame);
            return Flow;
        }
    }
    if (!S.sequence && !OpenSequence(E)) {
        gst_video_codec_frame_unref(Frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstVideoFrame Mapped;
    if (S.input == nullptr ||
        !gst_video_frame_map(&Mapped, &S.input->info, Frame->input_buffer, GST_MAP_READ)) {
        gst_video_codec_frame_unref(Frame);
        GST_ELEMENT_ERROR(E, STREAM, FAILED, ("A frame could not be read."), (nullptr));
        return GST_FLOW_ERROR;
    }
    // The codec only reads the picture; the encoder's frame list keeps the
    // frame until a packet finishes it.
    const platform::Frame Picture = platform::Frame::wrap(
        static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Mapped, 0)), GST_VIDEO_FRAME_WIDTH(&Mapped),
        GST_VIDEO_FRAME_HEIGHT(&Mapped), S.format, GST_VIDEO_FRAME_PLANE_STRIDE(&Mapped, 0), false);
    bool Done = false;
    std::string Why;
    try {
        S.packets.clear();
        Done = !Picture.isNull() && S.sequence->compress(Picture, S.packets);
        if (!Done)
            Why = S.sequence->lastError().empty() ? "the frame does not fit the codec"
                                                  : S.sequence->lastError();
    } catch (const std::exception& Failure) {
        Why = Failure.what();
    } catch (...) {
        Why = "the codec failed";
    }
    gst_video_frame_unmap(&Mapped);
    gst_video_codec_frame_unref(Frame);
    if (!Done) {
        S.packets.clear();
        GST_ELEMENT_ERROR(E, STREAM, ENCODE, ("A frame could not be encoded."), ("%s", Why.c_str()));
        return GST_FLOW_ERROR;
    }
    return PushPackets(E);
}

GstFlowReturn Finish(GstVideoEncoder* Encoder) noexcept
{
    return CloseSequence(Self(Encoder), true);
}

gboolean Flush(GstVideoEncoder* Encoder) noexcept
{
    // Frames before a flush are dropped, not drained.
    if (Self(Encoder)->state != nullptr)
        CloseSequence(Self(Encoder), false);
    return TRUE;
}

// --- GObject ----------------------------------------------------------------------------

std::uint32_t FourCCOfText(const gchar* Text)
{
    if (Text == nullptr || std::char_traits<char>::length(Text) != 4)
        return 0;
    return makeFourCC(Text[0], Text[1], Text[2], Text[3]);
}

void SetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) noexcept
{
    if (Self(Object)->state == nullptr)
        return;
    EncoderState& S = *Self(Object)->state;
    std::lock_guard<std::mutex> Lock(S.lock);
    switch (Id) {
    case PropFourCC: {
        const std::uint32_t FourCC = FourCCOfText(g_value_get_string(Value));
        // An unknown code leaves the element without a codec, which its
        // first caps report.
        S.fourcc = OutputKindOf(FourCC) != nullptr ? FourCC : 0;
        break;
    }
    case PropQuality:
        S.quality = g_value_get_int(Value);
        break;
    case PropBitRate:
        S.bitRate = g_value_get_int(Value);
        break;
    case PropKeyFrameInterval:
        S.keyFrameInterval = g_value_get_int(Value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
        break;
    }
}

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    if (Self(Object)->state == nullptr)
        return;
    EncoderState& S = *Self(Object)->state;
    std::lock_guard<std::mutex> Lock(S.lock);
    switch (Id) {
    case PropFourCC:
        g_value_set_string(Value, S.fourcc != 0 ? fourCCText(S.fourcc).c_str() : "");
        break;
    case PropQuality:
        g_value_set_int(Value, S.quality);
        break;
    case PropBitRate:
        g_value_set_int(Value, S.bitRate);
        break;
    case PropKeyFrameInterval:
        g_value_set_int(Value, S.keyFrameInterval);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
        break;
    }
}

void Finalize(GObject* Object) noexcept
{
    QvCodecEnc* E = Self(Object);
    delete E->state;
    E->state = nullptr;
    G_OBJECT_CLASS(gParentClass)->finalize(Object);
}

// Without memory for its state the element refuses to start, and its
// properties neither take nor give a value.
void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    Self(Instance)->state = new (std::nothrow) EncoderState();
}

void ClassInit(gpointer Class, gpointer) noexcept
{
    gParentClass = static_cast<GstVideoEncoderClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);
    GstVideoEncoderClass* EncoderClass = GST_VIDEO_ENCODER_CLASS(Class);

    ObjectClass->set_property = &SetProperty;
    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    const auto Flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        ObjectClass, PropFourCC,
        g_param_spec_string("fourcc", "FOURCC", "The codec table's compressor this element runs", "",
                            static_cast<GParamFlags>(Flags | G_PARAM_CONSTRUCT_ONLY)));
    g_object_class_install_property(ObjectClass, PropQuality,
                                    g_param_spec_int("quality", "Quality",
                                                     "0 (smallest) to 10000 (best); -1 keeps the codec's own",
                                                     -1, 10000, -1, Flags));
    g_object_class_install_property(ObjectClass, PropBitRate,
                                    g_param_spec_int("bitrate", "Bit rate",
                                                     "Bits per second the codec aims at; 0 codes by quality",
                                                     0, G_MAXINT, 0, Flags));
    g_object_class_install_property(
        ObjectClass, PropKeyFrameInterval,
        g_param_spec_int("key-frame-interval", "Key-frame interval",
                         "A key frame every this many frames; 0 keeps the codec's own", 0, G_MAXINT, 0,
                         Flags));

    gst_element_class_add_pad_template(
        ElementClass,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                             gst_caps_from_string("video/x-raw, format=(string){ BGR, BGRx, RGB16, RGB15 }, "
                                                  "width=(int)[ 1, 16384 ], height=(int)[ 1, 16384 ], "
                                                  "framerate=(fraction)[ 0/1, MAX ]")));
    gst_element_class_add_pad_template(
        ElementClass, gst_pad_template_new(
                          "src", GST_PAD_SRC, GST_PAD_ALWAYS,
                          gst_caps_from_string(
                              "video/x-msvideocodec, msvideoversion=(int)1; video/x-zmbv; video/x-huffyuv; "
                              "image/jpeg; video/mpeg, mpegversion=(int)4, systemstream=(boolean)false; "
                              "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
                              "video/x-wmv, wmvversion=(int)2")));
    // Not "Codec/Encoder": the compressor lists are made of encoder factories
    // and their indices are stored, so this element, which runs listed
    // compressors rather than being one, must not join them.
    gst_element_class_set_static_metadata(ElementClass, "Codec table encoder", "Filter/Video",
                                          "Encodes video with the codec table's compressors", "Quorvid");
    EncoderClass->start = &Start;
    EncoderClass->stop = &Stop;
    EncoderClass->set_format = &SetFormat;
    EncoderClass->handle_frame = &HandleFrame;
    EncoderClass->finish = &Finish;
    EncoderClass->flush = &Flush;
}

} // namespace

bool RegisterCodecEncoderElement()
{
    GST_DEBUG_CATEGORY_INIT(qv_codecenc_debug, kCodecEncoderFactory, 0, "the codec table's encoder");
    return RegisterElement<QvCodecEnc, QvCodecEncClass>(GST_TYPE_VIDEO_ENCODER, "QuorvidCodecEnc",
                                                        kCodecEncoderFactory, &ClassInit, &InstanceInit);
}

bool RunsOnCodecEncoder(std::uint32_t FourCC, bool FromCodecTable, const std::string& GstFactory)
{
    if (!FromCodecTable || FourCC == kFourccDIB)
        return false;
    return FourCC == kFourccMSVC || FourCC == kFourccZMBV || FourCC == kFourccFMP4 || GstFactory.empty();
}

void ElementRelease::operator()(void* Element) const noexcept
{
    if (Element != nullptr)
        gst_object_unref(Element);
}

OwnedElement MakeCodecEncoder(std::uint32_t FourCC, std::string* Error)
{
    const auto Fail = [&](const std::string& Why) {
        if (Error != nullptr)
            *Error = Why;
        return OwnedElement();
    };
    if (OutputKindOf(FourCC) == nullptr)
        return Fail("the encoder element refused " + fourCCText(FourCC));
    if (!RegisterMediaElements())
        return Fail("the encoder element could not be made");
    const std::string Text = fourCCText(FourCC);
    const char* Names[] = {"fourcc"};
    GValue Values[1] = {G_VALUE_INIT};
    g_value_init(&Values[0], G_TYPE_STRING);
    g_value_set_string(&Values[0], Text.c_str());
    GstElement* Element = gst_element_factory_make_with_properties(kCodecEncoderFactory, 1, Names, Values);
    g_value_unset(&Values[0]);
    if (Element == nullptr)
        return Fail("the encoder element could not be made");
    gst_object_ref_sink(Element);
    return OwnedElement(Element);
}

} // namespace quorvid::platform::media

// The encoder ("TOrvexEncoder", factory torvexencoder): a GstVideoEncoder
// whose coding is done by the engine's codec functions (EncoderSettings), so
// the program's own compressors run inside recording graphs while this
// library carries no codec of its own.
//
// A sequence opens at the first frame after caps are set, with the
// properties in effect then; a caps change or a flush drains and closes it.
// Packets are matched to frames in order (a codec with delay finishes its
// oldest frames later or at the drain). A forced key unit drains the
// sequence and opens a new one: a sequence always starts on a key frame,
// which is how a recording resumes or a new file begins cleanly.
#include "orvex/filters/ElementSupport.h"
#include "orvex/filters/Elements.h"
#include "platform/media/HandOver.h"

#include <gst/video/gstvideoencoder.h>
#include <gst/video/video.h>

#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

GST_DEBUG_CATEGORY_STATIC(torvex_encoder_debug);
#define GST_CAT_DEFAULT torvex_encoder_debug

namespace quorvid::torvex {

namespace {

constexpr std::uint32_t FourCCOf(const char (&Text)[5])
{
    return std::uint32_t(std::uint8_t(Text[0])) | (std::uint32_t(std::uint8_t(Text[1])) << 8) |
           (std::uint32_t(std::uint8_t(Text[2])) << 16) | (std::uint32_t(std::uint8_t(Text[3])) << 24);
}

// The stream formats the element can put out, by FOURCC; the caps are those
// the recording writer takes for each.
struct TOutputKind {
    std::uint32_t FourCC;
    const char* Caps;
};
const TOutputKind kOutputKinds[] = {
    {FourCCOf("MSVC"), "video/x-msvideocodec, msvideoversion=(int)1"},
    {FourCCOf("ZMBV"), "video/x-zmbv"},
    {FourCCOf("HFYU"), "video/x-huffyuv"},
    {FourCCOf("MJPG"), "image/jpeg"},
    {FourCCOf("FMP4"), "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false"},
    {FourCCOf("H264"), "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"},
    {FourCCOf("WMV2"), "video/x-wmv, wmvversion=(int)2"},
};

const TOutputKind* OutputKindOf(std::uint32_t FourCC)
{
    for (const TOutputKind& Kind : kOutputKinds)
        if (Kind.FourCC == FourCC)
            return &Kind;
    return nullptr;
}

constexpr std::int32_t kErrorSize = 256;

struct TEncoderState {
    // Guards Settings and the three property values; never held while the
    // codec runs.
    std::mutex Lock;
    EncoderSettings Settings{};
    bool HasSettings = false;
    std::int32_t Quality = -1;
    std::int32_t BitRate = 0;
    std::int32_t KeyFrameInterval = 0;

    // The streaming thread's.
    EncoderSettings Active{};
    void* Session = nullptr;
    TorvexEncoderOutput Output{};
    GstVideoCodecState* Input = nullptr;
    bool OutputSet = false;

    ~TEncoderState()
    {
        if (Session != nullptr && Active.Close != nullptr)
            Active.Close(Session);
        if (Input != nullptr)
            gst_video_codec_state_unref(Input);
    }
};

} // namespace

struct TorvexEncoder {
    GstVideoEncoder Parent;
    TorvexUnknown Unknown;
    IEncoderControl Control;
    TEncoderState* State;
};

struct TorvexEncoderClass {
    GstVideoEncoderClass Parent;
};

namespace {

GstVideoEncoderClass* ParentClass = nullptr;

enum { PROP_0, PROP_CONTROL_INTERFACE, PROP_QUALITY, PROP_BITRATE, PROP_KEY_FRAME_INTERVAL };

constexpr char kControlIid[] = TORVEX_IID_ENCODER_CONTROL;
using Faces = TwoFaces<TorvexEncoder, kControlIid>;

TorvexEncoder* Self(gpointer Object)
{
    return static_cast<TorvexEncoder*>(Object);
}

TorvexEncoder* OfControl(IEncoderControl* Control)
{
    return ElementOf<TorvexEncoder>(Control, offsetof(TorvexEncoder, Control));
}

// --- the control interface -----------------------------------------------------------

std::int32_t GetSettings(IEncoderControl* Control, EncoderSettings* Settings) noexcept
{
    if (Control == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    TEncoderState& S = *OfControl(Control)->State;
    std::lock_guard<std::mutex> Lock(S.Lock);
    *Settings = S.Settings;
    return TORVEX_S_OK;
}

std::int32_t SetSettings(IEncoderControl* Control, const EncoderSettings* Settings) noexcept
{
    if (Control == nullptr || Settings == nullptr)
        return TORVEX_E_POINTER;
    if (OutputKindOf(Settings->FourCC) == nullptr || Settings->Open == nullptr ||
        Settings->Encode == nullptr || Settings->Close == nullptr)
        return TORVEX_E_INVALIDARG;
    TEncoderState& S = *OfControl(Control)->State;
    std::lock_guard<std::mutex> Lock(S.Lock);
    S.Settings = *Settings;
    S.HasSettings = true;
    return TORVEX_S_OK;
}

// --- the sequence ---------------------------------------------------------------------

std::int32_t RGBFormatOf(GstVideoFormat Format)
{
    switch (Format) {
    case GST_VIDEO_FORMAT_BGR:
        return fgf_RGB24;
    case GST_VIDEO_FORMAT_BGRx:
        return fgf_RGB32;
    case GST_VIDEO_FORMAT_RGB16:
        return fgf_RGB565;
    case GST_VIDEO_FORMAT_RGB15:
        return fgf_RGB555;
    default:
        return fgf_Default;
    }
}

struct TSinkContext {
    TorvexEncoder* Element;
    GstFlowReturn Flow;
};

// A packet finishes the oldest frame still waiting for one.
void OnPacket(void* Context, const std::uint8_t* Data, std::int32_t Size, std::int32_t KeyFrame) noexcept
{
    auto* C = static_cast<TSinkContext*>(Context);
    if (C == nullptr || C->Flow != GST_FLOW_OK || Size < 0 || (Data == nullptr && Size > 0))
        return;
    GstVideoEncoder* Encoder = GST_VIDEO_ENCODER(C->Element);
    GstVideoCodecFrame* Frame = gst_video_encoder_get_oldest_frame(Encoder);
    if (Frame == nullptr) {
        GST_WARNING_OBJECT(C->Element, "a packet of %d bytes came without a frame; dropped", Size);
        return;
    }
    Frame->output_buffer = gst_video_encoder_allocate_output_buffer(Encoder, static_cast<gsize>(Size));
    if (Frame->output_buffer == nullptr) {
        gst_video_codec_frame_unref(Frame);
        C->Flow = GST_FLOW_ERROR;
        return;
    }
    if (Size > 0)
        gst_buffer_fill(Frame->output_buffer, 0, Data, static_cast<gsize>(Size));
    if (KeyFrame != 0)
        GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(Frame);
    else
        GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(Frame);
    // finish_frame takes the reference get_oldest_frame gave.
    C->Flow = gst_video_encoder_finish_frame(Encoder, Frame);
}

// Drains and closes the open sequence; the flow of what it pushed.
GstFlowReturn CloseSequence(TorvexEncoder* E, bool Drain)
{
    TEncoderState& S = *E->State;
    if (S.Session == nullptr)
        return GST_FLOW_OK;
    TSinkContext Context{E, GST_FLOW_OK};
    if (Drain) {
        std::array<char, kErrorSize> Error{};
        if (S.Active.Encode(S.Session, nullptr, &OnPacket, &Context, Error.data(), kErrorSize) != TORVEX_S_OK)
            GST_WARNING_OBJECT(E, "draining the codec failed: %s", Error.data());
    }
    S.Active.Close(S.Session);
    S.Session = nullptr;
    return Context.Flow;
}

// Opens a sequence for the input caps and, the first time or when the coded
// format differs, sets the output caps.
bool OpenSequence(TorvexEncoder* E)
{
    TEncoderState& S = *E->State;
    if (S.Input == nullptr)
        return false;
    TorvexEncoderFormat Format{};
    {
        std::lock_guard<std::mutex> Lock(S.Lock);
        if (!S.HasSettings) {
            GST_ELEMENT_ERROR(E, CORE, NEGOTIATION, ("The encoder was given no codec."), (nullptr));
            return false;
        }
        S.Active = S.Settings;
        Format.Quality = S.Quality;
        Format.BitRate = S.BitRate;
        Format.KeyFrameInterval = S.KeyFrameInterval;
    }
    const GstVideoInfo& Info = S.Input->info;
    Format.Width = GST_VIDEO_INFO_WIDTH(&Info);
    Format.Height = GST_VIDEO_INFO_HEIGHT(&Info);
    Format.RGBFormat = RGBFormatOf(GST_VIDEO_INFO_FORMAT(&Info));
    Format.FrameRateNum = GST_VIDEO_INFO_FPS_N(&Info);
    Format.FrameRateDen = GST_VIDEO_INFO_FPS_D(&Info);
    TorvexEncoderOutput Output{};
    std::array<char, kErrorSize> Error{};
    void* Session =
        S.Active.Open(S.Active.UserData, S.Active.FourCC, &Format, &Output, Error.data(), kErrorSize);
    const TOutputKind* Kind = OutputKindOf(Output.FourCC);
    if (Session == nullptr || Kind == nullptr || Output.Width <= 0 || Output.Height <= 0) {
        if (Session != nullptr)
            S.Active.Close(Session);
        GST_ELEMENT_ERROR(E, LIBRARY, INIT,
                          ("The codec cannot take %dx%d frames.", Format.Width, Format.Height),
                          ("%s", Session == nullptr ? Error.data() : "the codec reported no usable format"));
        return false;
    }
    GST_DEBUG_OBJECT(E, "sequence opened: %dx%d, quality %d, bit rate %d, key frames every %d", Format.Width,
                     Format.Height, Format.Quality, Format.BitRate, Format.KeyFrameInterval);
    const bool Same = S.OutputSet && Output.FourCC == S.Output.FourCC && Output.Width == S.Output.Width &&
                      Output.Height == S.Output.Height;
    S.Session = Session;
    S.Output = Output;
    if (Same)
        return true;
    GstCaps* Caps = gst_caps_from_string(Kind->Caps);
    if (Caps == nullptr)
        return false;
    gst_caps_set_simple(Caps, "width", G_TYPE_INT, Output.Width, "height", G_TYPE_INT, Output.Height,
                        nullptr);
    if (Output.ExtraData != nullptr && Output.ExtraSize > 0) {
        GstBuffer* Extra = gst_buffer_new_memdup(Output.ExtraData, static_cast<gsize>(Output.ExtraSize));
        gst_caps_set_simple(Caps, "codec_data", GST_TYPE_BUFFER, Extra, nullptr);
        gst_buffer_unref(Extra);
    }
    GstVideoCodecState* OutState =
        gst_video_encoder_set_output_state(GST_VIDEO_ENCODER(E), Caps, S.Input); // takes Caps
    if (OutState == nullptr)
        return false;
    // The framerate and pixel aspect come from the input, the size from the
    // codec (the reference state would put the input's size into the caps).
    GST_VIDEO_INFO_WIDTH(&OutState->info) = Output.Width;
    GST_VIDEO_INFO_HEIGHT(&OutState->info) = Output.Height;
    gst_video_codec_state_unref(OutState);
    if (!gst_video_encoder_negotiate(GST_VIDEO_ENCODER(E))) {
        GST_ELEMENT_ERROR(E, CORE, NEGOTIATION, ("The encoder's output was refused downstream."), (nullptr));
        return false;
    }
    S.OutputSet = true;
    return true;
}

// --- GstVideoEncoder -------------------------------------------------------------------

gboolean Start(GstVideoEncoder* Encoder) noexcept
{
    TorvexEncoder* E = Self(Encoder);
    if (E->State == nullptr)
        return FALSE;
    E->State->OutputSet = false;
    // Start runs on the thread that changes the element's state; the format
    // and the frames come on a streaming thread after it, through GLib's
    // locks, which the thread checker cannot see.
    platform::media::HandOver(E->State);
    return TRUE;
}

gboolean Stop(GstVideoEncoder* Encoder) noexcept
{
    TorvexEncoder* E = Self(Encoder);
    CloseSequence(E, false);
    if (E->State->Input != nullptr)
        gst_video_codec_state_unref(E->State->Input);
    E->State->Input = nullptr;
    E->State->OutputSet = false;
    return TRUE;
}

gboolean SetFormat(GstVideoEncoder* Encoder, GstVideoCodecState* State) noexcept
{
    TorvexEncoder* E = Self(Encoder);
    platform::media::TakeOver(E->State);
    // Frames of the old format still in the codec go out under it.
    CloseSequence(E, true);
    if (E->State->Input != nullptr)
        gst_video_codec_state_unref(E->State->Input);
    E->State->Input = gst_video_codec_state_ref(State);
    if (RGBFormatOf(GST_VIDEO_INFO_FORMAT(&State->info)) == fgf_Default)
        return FALSE;
    // The sequence opens now, so the output caps are known before the first
    // frame (and a codec that refuses the size fails the negotiation).
    return OpenSequence(E) ? TRUE : FALSE;
}

GstFlowReturn HandleFrame(GstVideoEncoder* Encoder, GstVideoCodecFrame* Frame) noexcept
{
    TorvexEncoder* E = Self(Encoder);
    TEncoderState& S = *E->State;
    if (GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(Frame) && S.Session != nullptr) {
        // The frames before this one go out first; the new sequence starts here.
        const GstFlowReturn Flow = CloseSequence(E, true);
        if (Flow != GST_FLOW_OK) {
            gst_video_codec_frame_unref(Frame);
            return Flow;
        }
    }
    if (S.Session == nullptr && !OpenSequence(E)) {
        gst_video_codec_frame_unref(Frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstVideoFrame Mapped;
    if (S.Input == nullptr ||
        !gst_video_frame_map(&Mapped, &S.Input->info, Frame->input_buffer, GST_MAP_READ)) {
        gst_video_codec_frame_unref(Frame);
        GST_ELEMENT_ERROR(E, STREAM, FAILED, ("A frame could not be read."), (nullptr));
        return GST_FLOW_ERROR;
    }
    TorvexFrameView View{};
    View.Data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&Mapped, 0));
    View.Width = GST_VIDEO_FRAME_WIDTH(&Mapped);
    View.Height = GST_VIDEO_FRAME_HEIGHT(&Mapped);
    View.Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&Mapped, 0);
    View.BitsPerPixel = static_cast<std::int32_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&Mapped, 0) * 8);
    View.RGBFormat = RGBFormatOf(GST_VIDEO_FRAME_FORMAT(&Mapped));
    View.Writable = 0;
    View.DataSize = static_cast<std::int32_t>(
        std::min<gsize>(static_cast<gsize>(View.Stride) * static_cast<gsize>(View.Height), G_MAXINT32));
    View.Header.biSize = 40;
    View.Header.biWidth = View.Width;
    View.Header.biHeight = -View.Height;
    View.Header.biPlanes = 1;
    View.Header.biBitCount = static_cast<std::uint16_t>(View.BitsPerPixel);
    // The encoder's frame list keeps the frame until a packet finishes it.
    TSinkContext Context{E, GST_FLOW_OK};
    std::array<char, kErrorSize> Error{};
    const std::int32_t Result =
        S.Active.Encode(S.Session, &View, &OnPacket, &Context, Error.data(), kErrorSize);
    gst_video_frame_unmap(&Mapped);
    gst_video_codec_frame_unref(Frame);
    if (Result != TORVEX_S_OK) {
        GST_ELEMENT_ERROR(E, STREAM, ENCODE, ("A frame could not be encoded."), ("%s", Error.data()));
        return GST_FLOW_ERROR;
    }
    return Context.Flow;
}

GstFlowReturn Finish(GstVideoEncoder* Encoder) noexcept
{
    return CloseSequence(Self(Encoder), true);
}

gboolean Flush(GstVideoEncoder* Encoder) noexcept
{
    // Frames before a flush are dropped, not drained.
    CloseSequence(Self(Encoder), false);
    return TRUE;
}

// --- GObject ----------------------------------------------------------------------------

void SetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) noexcept
{
    TEncoderState& S = *Self(Object)->State;
    std::lock_guard<std::mutex> Lock(S.Lock);
    switch (Id) {
    case PROP_QUALITY:
        S.Quality = g_value_get_int(Value);
        break;
    case PROP_BITRATE:
        S.BitRate = g_value_get_int(Value);
        break;
    case PROP_KEY_FRAME_INTERVAL:
        S.KeyFrameInterval = g_value_get_int(Value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
        break;
    }
}

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    TorvexEncoder* E = Self(Object);
    if (Id == PROP_CONTROL_INTERFACE) {
        g_value_set_pointer(Value, &E->Unknown);
        return;
    }
    TEncoderState& S = *E->State;
    std::lock_guard<std::mutex> Lock(S.Lock);
    switch (Id) {
    case PROP_QUALITY:
        g_value_set_int(Value, S.Quality);
        break;
    case PROP_BITRATE:
        g_value_set_int(Value, S.BitRate);
        break;
    case PROP_KEY_FRAME_INTERVAL:
        g_value_set_int(Value, S.KeyFrameInterval);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
        break;
    }
}

void Finalize(GObject* Object) noexcept
{
    TorvexEncoder* E = Self(Object);
    delete E->State;
    E->State = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    TorvexEncoder* E = Self(Instance);
    Faces::Install(E);
    E->Control.GetSettings = &GetSettings;
    E->Control.SetSettings = &SetSettings;
    E->State = new (std::nothrow) TEncoderState();
}

GstStaticPadTemplate SinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format=(string){ BGR, BGRx, RGB16, RGB15 }, width=(int)[ 1, 16384 ], "
                    "height=(int)[ 1, 16384 ], framerate=(fraction)[ 0/1, MAX ]"));

GstStaticPadTemplate SrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-msvideocodec, msvideoversion=(int)1; video/x-zmbv; video/x-huffyuv; image/jpeg; "
                    "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false; "
                    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
                    "video/x-wmv, wmvversion=(int)2"));

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstVideoEncoderClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);
    GstVideoEncoderClass* EncoderClass = GST_VIDEO_ENCODER_CLASS(Class);

    ObjectClass->set_property = &SetProperty;
    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    InstallControlInterfaceProperty(ObjectClass, PROP_CONTROL_INTERFACE);
    const auto Flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(ObjectClass, PROP_QUALITY,
                                    g_param_spec_int("quality", "Quality",
                                                     "0 (smallest) to 10000 (best); -1 keeps the codec's own",
                                                     -1, 10000, -1, Flags));
    g_object_class_install_property(ObjectClass, PROP_BITRATE,
                                    g_param_spec_int("bitrate", "Bit rate",
                                                     "Bits per second the codec aims at; 0 codes by quality",
                                                     0, G_MAXINT, 0, Flags));
    g_object_class_install_property(
        ObjectClass, PROP_KEY_FRAME_INTERVAL,
        g_param_spec_int("key-frame-interval", "Key-frame interval",
                         "A key frame every this many frames; 0 keeps the codec's own", 0, G_MAXINT, 0,
                         Flags));

    gst_element_class_add_static_pad_template(ElementClass, &SinkTemplate);
    gst_element_class_add_static_pad_template(ElementClass, &SrcTemplate);
    // Not "Codec/Encoder": the compressor lists are made of encoder factories
    // and their indices are stored, so this element, which runs listed
    // compressors rather than being one, must not join them.
    gst_element_class_set_static_metadata(ElementClass, "TOrvexEncoder", "Filter/Video",
                                          "Encodes video with the capture component's own compressors",
                                          "Quorvid");
    EncoderClass->start = &Start;
    EncoderClass->stop = &Stop;
    EncoderClass->set_format = &SetFormat;
    EncoderClass->handle_frame = &HandleFrame;
    EncoderClass->finish = &Finish;
    EncoderClass->flush = &Flush;
}

} // namespace

GType EncoderType()
{
    static const GType Type = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_encoder_debug, "orvexencoder", 0,
                                "the capture component's own-compressor encoder");
        return RegisterElementType(GST_TYPE_VIDEO_ENCODER, "TorvexEncoder", sizeof(TorvexEncoderClass),
                                   &ClassInit, sizeof(TorvexEncoder), &InstanceInit);
    }();
    return Type;
}

bool EncoderIsUsable(GstElement* Element)
{
    return Element != nullptr && EncoderType() != G_TYPE_INVALID &&
           G_TYPE_CHECK_INSTANCE_TYPE(Element, EncoderType()) && Self(Element)->State != nullptr;
}

} // namespace quorvid::torvex

// Re-encoding pipeline: filesrc, then parsebin (copy) or decodebin, then per
// stream a short chain into the recording writer's "vids" / "auds" inputs.
// Streams that are not written end in a fakesink, so the demultiplexer never
// sees a refused push. The pipeline has no clock and no sink waits for one.

#include "platform/media/FileReencoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/log/Log.h"
#include "platform/media/AviWriterElement.h"
#include "platform/media/BinWalk.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/YuvConvertElement.h"

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

bool IsKind(GstPad* Pad, const char* Prefix)
{
    GstCaps* Caps = gst_pad_get_current_caps(Pad);
    if (!Caps)
        Caps = gst_pad_query_caps(Pad, nullptr);
    bool Result = false;
    if (Caps && gst_caps_get_size(Caps) > 0) {
        const gchar* Name = gst_structure_get_name(gst_caps_get_structure(Caps, 0));
        Result = Name && g_str_has_prefix(Name, Prefix);
    }
    if (Caps)
        gst_caps_unref(Caps);
    return Result;
}

// Pictures: raw or coded video, and JPEG frames (which parsers call images).
bool IsVideo(GstPad* Pad)
{
    return IsKind(Pad, "video/") || IsKind(Pad, "image/");
}

void VideoSize(GstPad* Pad, int& Width, int& Height)
{
    GstCaps* Caps = gst_pad_get_current_caps(Pad);
    if (!Caps)
        return;
    if (gst_caps_get_size(Caps) > 0) {
        const GstStructure* S = gst_caps_get_structure(Caps, 0);
        gst_structure_get_int(S, "width", &Width);
        gst_structure_get_int(S, "height", &Height);
    }
    gst_caps_unref(Caps);
}

// The raw picture format a pad's caps name ("BGR", "I420"), or "" when they
// name none.
std::string RawFormat(GstPad* Pad)
{
    GstCaps* Caps = gst_pad_get_current_caps(Pad);
    if (!Caps)
        return {};
    std::string Format;
    if (gst_caps_get_size(Caps) > 0) {
        const GstStructure* S = gst_caps_get_structure(Caps, 0);
        const gchar* Name = gst_structure_get_string(S, "format");
        if (gst_structure_has_name(S, "video/x-raw") && Name)
            Format = Name;
    }
    gst_caps_unref(Caps);
    return Format;
}

// The planar format our converter should make for Encoder from Pad's
// pictures, or "" when it has no part there. It makes only what
// GStreamer's videoconvert would choose by its own measure of loss, so the
// encoder gets the chroma it always got: from RGB, Y444 where the encoder
// takes it and no RGB (x264, Motion JPEG), else I420 where nothing keeping
// more chroma is taken (MPEG-4); from packed 4:2:2, I420 where nothing
// keeping more is taken. Anything unusual leaves the choice to videoconvert.
std::string PlanarTarget(GstPad* Pad, GstElement* Encoder)
{
    const std::string Source = RawFormat(Pad);
    if (Source.empty() || !YuvConvertMakes(Source, "I420"))
        return {};
    const GstVideoFormatInfo* SourceInfo =
        gst_video_format_get_info(gst_video_format_from_string(Source.c_str()));
    const bool SourceRgb = GST_VIDEO_FORMAT_INFO_IS_RGB(SourceInfo);
    GstPad* Sink = gst_element_get_static_pad(Encoder, "sink");
    if (!Sink)
        return {};
    GstCaps* Takes = gst_pad_query_caps(Sink, nullptr);
    gst_object_unref(Sink);
    bool I420 = false, Y444 = false, Unusual = false, Rgb = false, MoreChroma = false, Alpha = false;
    const auto Weigh = [&](const GValue* Value) {
        if (!G_VALUE_HOLDS_STRING(Value)) {
            Unusual = true;
            return;
        }
        const std::string Name = g_value_get_string(Value);
        const GstVideoFormat Format = gst_video_format_from_string(Name.c_str());
        const GstVideoFormatInfo* Info = gst_video_format_get_info(Format);
        if (Name == Source || !Info || Format == GST_VIDEO_FORMAT_UNKNOWN)
            Unusual = true; // passed through as it is, or not ours to weigh
        else if (Format == GST_VIDEO_FORMAT_I420)
            I420 = true;
        else if (Format == GST_VIDEO_FORMAT_Y444)
            Y444 = true;
        else if (GST_VIDEO_FORMAT_INFO_IS_RGB(Info))
            Rgb = true;
        else if (!GST_VIDEO_FORMAT_INFO_IS_YUV(Info))
            Unusual = true; // grey, palettes
        else {
            if (Info->w_sub[1] == 0 || Info->h_sub[1] == 0)
                MoreChroma = true;
            if (GST_VIDEO_FORMAT_INFO_HAS_ALPHA(Info))
                Alpha = true;
        }
    };
    for (guint I = 0; I < gst_caps_get_size(Takes); ++I) {
        const GstStructure* S = gst_caps_get_structure(Takes, I);
        const GValue* Value =
            gst_structure_has_name(S, "video/x-raw") ? gst_structure_get_value(S, "format") : nullptr;
        if (!Value)
            Unusual = true; // another media type, or any format at all
        else if (GST_VALUE_HOLDS_LIST(Value))
            for (guint N = 0; N < gst_value_list_get_size(Value); ++N)
                Weigh(gst_value_list_get_value(Value, N));
        else
            Weigh(Value);
    }
    gst_caps_unref(Takes);
    // From RGB videoconvert stays in RGB where it can, and a source's alpha
    // goes where it can be kept; neither is made here.
    if (Unusual || Rgb || (Alpha && GST_VIDEO_FORMAT_INFO_HAS_ALPHA(SourceInfo)))
        return {};
    if (SourceRgb && Y444)
        return "Y444";
    if (MoreChroma || Y444)
        return {};
    return I420 ? "I420" : std::string();
}

// 100-ns units a frame, or 0 when the caps do not say.
std::int64_t FrameInterval(GstPad* Pad)
{
    GstCaps* Caps = gst_pad_get_current_caps(Pad);
    if (!Caps)
        return 0;
    std::int64_t Interval = 0;
    int Num = 0, Den = 0;
    if (gst_caps_get_size(Caps) > 0 &&
        gst_structure_get_fraction(gst_caps_get_structure(Caps, 0), "framerate", &Num, &Den) && Num > 0 &&
        Den > 0)
        Interval = std::int64_t(10'000'000) * Den / Num;
    gst_caps_unref(Caps);
    return Interval;
}

std::string ErrorText(GstMessage* Message)
{
    GError* Error = nullptr;
    gchar* Debug = nullptr;
    gst_message_parse_error(Message, &Error, &Debug);
    std::string Text = Error && Error->message ? Error->message : "unknown error";
    if (Debug && *Debug)
        Text += std::string(" (") + Debug + ")";
    if (Error)
        g_error_free(Error);
    g_free(Debug);
    return Text;
}

// How long a run whose streams have all reached the writer's end waits for
// the pipeline's end notice, and after how long without any buffer or end a
// run says where its streams stand.
constexpr std::int64_t kEndNoticeGraceMs = 2000;
constexpr std::int64_t kStallReportMs = 10000;

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

GstElement* Make(const char* Factory)
{
    return gst_element_factory_make(Factory, nullptr);
}

GstElement* Fakesink()
{
    GstElement* Sink = Make("fakesink");
    if (Sink)
        g_object_set(Sink, "sync", FALSE, "async", FALSE, nullptr);
    return Sink;
}

// Links Chain (already in the pipeline) from its end to the writer's
// Input, and only then Pad to its head, so no buffer meets an open end.
bool LinkIntoWriter(const std::vector<GstElement*>& Chain, GstPad* Pad, GstPad* Input,
                    const std::string& Kind, std::string& Why)
{
    for (std::size_t I = 1; I < Chain.size(); ++I)
        if (!gst_element_link(Chain[I - 1], Chain[I])) {
            Why = "the " + Kind + " chain does not link";
            return false;
        }
    GstPad* Last = gst_element_get_static_pad(Chain.back(), "src");
    const GstPadLinkReturn ToWriter = gst_pad_link(Last, Input);
    gst_object_unref(Last);
    if (ToWriter != GST_PAD_LINK_OK) {
        Why = "the " + Kind + " output does not fit the writer";
        return false;
    }
    for (GstElement* E : Chain)
        gst_element_sync_state_with_parent(E);
    GstPad* First = gst_element_get_static_pad(Chain.front(), "sink");
    const GstPadLinkReturn Linked = gst_pad_link(Pad, First);
    gst_object_unref(First);
    if (Linked != GST_PAD_LINK_OK) {
        Why = "the " + Kind + " stream does not fit its chain";
        return false;
    }
    return true;
}

} // namespace

// --- probing -----------------------------------------------------------------------

namespace {

struct ProbeState {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool NoMorePads = false;
    std::string Error;
    ReencodeSourceInfo Info;
    GstElement* Pipeline = nullptr;
};

void ProbePadAdded(GstElement*, GstPad* Pad, gpointer Data) noexcept
{
    try {
        auto* S = static_cast<ProbeState*>(Data);
        TakeOver(S);
        // A queue each: one demultiplexer thread feeds every stream, and a
        // sink waiting for preroll must not keep the others from theirs.
        GstElement* Queue = Make("queue");
        GstElement* Sink = Fakesink();
        if (!Sink || !Queue)
            return;
        g_object_set(Sink, "async", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(S->Pipeline), Queue, Sink, nullptr);
        gst_element_link(Queue, Sink);
        gst_element_sync_state_with_parent(Sink);
        gst_element_sync_state_with_parent(Queue);
        GstPad* SinkPad = gst_element_get_static_pad(Queue, "sink");
        gst_pad_link(Pad, SinkPad);
        gst_object_unref(SinkPad);
        std::lock_guard<std::mutex> Lock(S->Mutex);
        if (IsVideo(Pad)) {
            if (!S->Info.hasVideo) {
                VideoSize(Pad, S->Info.width, S->Info.height);
                S->Info.frameInterval = FrameInterval(Pad);
            }
            S->Info.hasVideo = true;
        } else if (IsKind(Pad, "audio/")) {
            S->Info.hasAudio = true;
        }
    } catch (...) {
        logError(kLog, "re-encoding probe: a stream could not be taken");
    }
}

void ProbeNoMorePads(GstElement*, gpointer Data) noexcept
{
    auto* S = static_cast<ProbeState*>(Data);
    TakeOver(S);
    std::lock_guard<std::mutex> Lock(S->Mutex);
    S->NoMorePads = true;
    S->Changed.notify_all();
}

GstBusSyncReply ProbeBus(GstBus*, GstMessage* Message, gpointer Data) noexcept
{
    auto* S = static_cast<ProbeState*>(Data);
    TakeOver(S);
    if (GST_MESSAGE_TYPE(Message) == GST_MESSAGE_ERROR) {
        const std::string Text = ErrorText(Message);
        std::lock_guard<std::mutex> Lock(S->Mutex);
        if (S->Error.empty())
            S->Error = Text;
        S->Changed.notify_all();
    }
    gst_message_unref(Message);
    return GST_BUS_DROP;
}

} // namespace

bool ProbeReencodeSource(const std::string& Source, bool Copy, ReencodeSourceInfo& Info, std::string* Error,
                         int TimeoutMs)
{
    auto Fail = [&](const std::string& Why) {
        if (Error)
            *Error = Why;
        return false;
    };
    Info = {};
    std::string Why;
    if (!InitialiseMedia(&Why))
        return Fail(Why);
    ProbeState S;
    S.Pipeline = gst_pipeline_new(nullptr);
    GstElement* Src = Make("filesrc");
    // decodebin for both: it announces when every stream is there, which
    // parsebin does not; the streams are the same.
    (void)Copy;
    GstElement* Demux = Make("decodebin");
    if (!S.Pipeline || !Src || !Demux) {
        if (S.Pipeline)
            gst_object_unref(S.Pipeline);
        return Fail("GStreamer's file source or demultiplexer is missing");
    }
    g_object_set(Src, "location", Source.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(S.Pipeline), Src, Demux, nullptr);
    gst_element_link(Src, Demux);
    g_signal_connect(Demux, "pad-added", G_CALLBACK(ProbePadAdded), &S);
    g_signal_connect(Demux, "no-more-pads", G_CALLBACK(ProbeNoMorePads), &S);
    GstBus* Bus = gst_element_get_bus(S.Pipeline);
    gst_bus_set_sync_handler(Bus, ProbeBus, &S, nullptr);
    // GStreamer's threads read S from here on; GLib's locks hide that.
    HandOver(&S);
    gst_element_set_state(S.Pipeline, GST_STATE_PAUSED);
    bool Done = false;
    {
        std::unique_lock<std::mutex> Lock(S.Mutex);
        Done = S.Changed.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                                  [&] { return !S.Error.empty() || S.NoMorePads; });
    }
    // The length is known once every stream has prerolled.
    if (Done && S.Error.empty())
        gst_element_get_state(S.Pipeline, nullptr, nullptr, GstClockTime(TimeoutMs) * GST_MSECOND);
    gint64 Duration = -1;
    if (Done && S.Error.empty() && gst_element_query_duration(S.Pipeline, GST_FORMAT_TIME, &Duration) &&
        Duration >= 0)
        S.Info.duration = Duration / 100;
    gst_element_set_state(S.Pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(Bus, nullptr, nullptr, nullptr);
    gst_object_unref(Bus);
    gst_object_unref(S.Pipeline);
    if (!S.Error.empty())
        return Fail(S.Error);
    if (!Done)
        return Fail("the source gave no streams in time");
    if (!S.Info.hasVideo && !S.Info.hasAudio)
        return Fail("the source holds no video or audio stream");
    Info = S.Info;
    return true;
}

// --- the run -----------------------------------------------------------------------

struct FileReencoder::State {
    ReencodeJob Job;
    ReencodeSourceInfo Info;
    GstElement* Pipeline = nullptr;
    GstElement* Writer = nullptr;
    bool WriterRequestPads = true; // our AVI writer's inputs are requested, a given writer's are not
    GstPad* VideoInput = nullptr;  // the writer's inputs
    GstPad* AudioInput = nullptr;
    bool VideoLinked = false; // GStreamer's pad-added thread, then under Mutex
    bool AudioLinked = false;
    // The first stream pad linked: the one seek goes upstream from it, so
    // the demultiplexer sees it once (a seek on the pipeline reaches it
    // through every sink, and a second flush would discard frames the
    // writer's inputs had already taken).
    GstPad* SeekPad = nullptr; // under Mutex; a reference
    bool VideoReady = false;   // linked through to the writer
    bool AudioReady = false;
    std::atomic<int> Phase{int(Phase::Idle)};
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::string Failure;
    std::atomic<std::int64_t> Position{0};
    std::atomic<std::int64_t> VideoCount{0};
    std::atomic<std::int64_t> AudioCount{0};
    // Where each stream's end has been seen: at the demultiplexer's pad and
    // at the writer's input. A run that stops moving says which of these it
    // reached.
    std::atomic<bool> VideoEndAtSource{false};
    std::atomic<bool> AudioEndAtSource{false};
    std::atomic<bool> VideoEndAtWriter{false};
    std::atomic<bool> AudioEndAtWriter{false};
    // What the last look at the run saw moved (buffers and ends counted
    // together), and when that count last changed (steady clock, ms).
    std::atomic<std::int64_t> SeenProgress{-1};
    std::atomic<std::int64_t> SeenAtMs{0};
    std::atomic<bool> StallReported{false};
    // Set by start before the run: the inputs it writes, and the sinks
    // inside the writer (the file's end is every one of them at its end).
    std::atomic<bool> WritesVideo{false};
    std::atomic<bool> WritesAudio{false};
    std::atomic<int> WriterSinks{0};
    std::atomic<int> WriterSinksAtEnd{0};

    void Fail(const std::string& Why)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        if (Failure.empty())
            Failure = Why;
        int Running = int(Phase::Running);
        int Idle = int(Phase::Idle);
        if (!this->Phase.compare_exchange_strong(Running, int(Phase::Failed)))
            this->Phase.compare_exchange_strong(Idle, int(Phase::Failed));
        Changed.notify_all();
    }
};

namespace {

using RunState = FileReencoder::State;

struct InputProbe {
    InputProbe(RunState* State, bool IsVideo) : S(State), Video(IsVideo) {}
    RunState* S;
    bool Video;
    // Buffers before this input's trimming flush are the source's start,
    // not the asked range: dropped. Each input has its own: one input's
    // flush says nothing of what is still on its way on the other.
    std::atomic<bool> DropUntilFlush{false};
    GstSegment Segment{};
    GstClockTime FrameDuration = GST_CLOCK_TIME_NONE;
    GstClockTime NextRunning = 0; // where the next frame without a time goes
};

// avenc_mpeg4 stamps its frames with libavcodec's "no time" (2^63 ns) rather
// than none; the writer would place them a quarter of a million years in and
// cut all the sound as lying before them. Such frames, and frames without a
// time, follow the one before at the stream's frame rate.
GstBuffer* StampFrame(InputProbe* P, GstPadProbeInfo* Info, GstBuffer* Buffer)
{
    if (P->Segment.format != GST_FORMAT_TIME)
        return Buffer;
    if (!GST_BUFFER_PTS_IS_VALID(Buffer) || GST_BUFFER_PTS(Buffer) > GstClockTime(G_MAXINT64)) {
        const GstClockTime Position =
            gst_segment_position_from_running_time(&P->Segment, GST_FORMAT_TIME, P->NextRunning);
        if (!GST_CLOCK_TIME_IS_VALID(Position))
            return Buffer;
        Buffer = gst_buffer_make_writable(Buffer);
        GST_PAD_PROBE_INFO_DATA(Info) = Buffer;
        GST_BUFFER_PTS(Buffer) = Position;
        GST_BUFFER_DTS(Buffer) = GST_CLOCK_TIME_NONE;
        if (GST_CLOCK_TIME_IS_VALID(P->FrameDuration))
            GST_BUFFER_DURATION(Buffer) = P->FrameDuration;
    }
    const GstClockTime Running =
        gst_segment_to_running_time(&P->Segment, GST_FORMAT_TIME, GST_BUFFER_PTS(Buffer));
    const GstClockTime Step = GST_BUFFER_DURATION_IS_VALID(Buffer)        ? GST_BUFFER_DURATION(Buffer)
                              : GST_CLOCK_TIME_IS_VALID(P->FrameDuration) ? P->FrameDuration
                                                                          : 0;
    if (GST_CLOCK_TIME_IS_VALID(Running))
        P->NextRunning = Running + Step;
    return Buffer;
}

GstPadProbeReturn CountInput(GstPad* Pad, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    auto* P = static_cast<InputProbe*>(Data);
    TakeOver(P);
    RunState* S = P->S;
    if (GST_PAD_PROBE_INFO_TYPE(Info) &
        (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
        GstEvent* Event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (GST_EVENT_TYPE(Event) == GST_EVENT_EOS)
            (P->Video ? S->VideoEndAtWriter : S->AudioEndAtWriter) = true;
        else if (GST_EVENT_TYPE(Event) == GST_EVENT_FLUSH_STOP)
            P->DropUntilFlush = false;
        else if (GST_EVENT_TYPE(Event) == GST_EVENT_SEGMENT) {
            gst_event_copy_segment(Event, &P->Segment);
            P->NextRunning = 0;
        } else if (GST_EVENT_TYPE(Event) == GST_EVENT_CAPS && P->Video) {
            GstCaps* Caps = nullptr;
            gst_event_parse_caps(Event, &Caps);
            gint Num = 0, Den = 0;
            if (Caps && gst_caps_get_size(Caps) > 0 &&
                gst_structure_get_fraction(gst_caps_get_structure(Caps, 0), "framerate", &Num, &Den) &&
                Num > 0 && Den > 0)
                P->FrameDuration = gst_util_uint64_scale(GST_SECOND, guint64(Den), guint64(Num));
        }
        return GST_PAD_PROBE_OK;
    }
    if (!(GST_PAD_PROBE_INFO_TYPE(Info) & GST_PAD_PROBE_TYPE_BUFFER))
        return GST_PAD_PROBE_OK;
    // A buffer met by a flush would be refused right after this probe.
    GST_OBJECT_LOCK(Pad);
    const bool Flushing = GST_PAD_IS_FLUSHING(Pad);
    GST_OBJECT_UNLOCK(Pad);
    if (P->DropUntilFlush.load() || Flushing)
        return GST_PAD_PROBE_DROP;
    GstBuffer* Buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
    if (Buffer && P->Video)
        Buffer = StampFrame(P, Info, Buffer);
    // A buffer wholly outside the asked range (a decoder's frame before an
    // accurate start) would be dropped by the writer's sink anyway; dropped
    // here, it is not counted as written.
    if (Buffer && GST_BUFFER_PTS_IS_VALID(Buffer) && P->Segment.format == GST_FORMAT_TIME) {
        const guint64 From = GST_BUFFER_PTS(Buffer);
        const guint64 To = GST_BUFFER_DURATION_IS_VALID(Buffer) ? From + GST_BUFFER_DURATION(Buffer) : From;
        if (!gst_segment_clip(&P->Segment, GST_FORMAT_TIME, From, To, nullptr, nullptr))
            return GST_PAD_PROBE_DROP;
    }
    (P->Video ? S->VideoCount : S->AudioCount)++;
    if (Buffer && GST_BUFFER_PTS_IS_VALID(Buffer) && P->Segment.format == GST_FORMAT_TIME) {
        GstClockTime End = GST_BUFFER_PTS(Buffer);
        if (GST_BUFFER_DURATION_IS_VALID(Buffer))
            End += GST_BUFFER_DURATION(Buffer);
        const guint64 StreamTime = gst_segment_to_stream_time(&P->Segment, GST_FORMAT_TIME, End);
        if (GST_CLOCK_TIME_IS_VALID(StreamTime)) {
            const std::int64_t Time = std::int64_t(StreamTime / 100);
            std::int64_t Seen = S->Position.load();
            while (Time > Seen && !S->Position.compare_exchange_weak(Seen, Time)) {
            }
        }
    }
    return GST_PAD_PROBE_OK;
}

void AddInputProbe(RunState* S, GstPad* Pad, bool Video, bool DropUntilFlush)
{
    auto* P = new InputProbe(S, Video);
    P->DropUntilFlush = DropUntilFlush;
    gst_segment_init(&P->Segment, GST_FORMAT_UNDEFINED);
    HandOver(P);
    gst_pad_add_probe(Pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                      GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      CountInput, P, [](gpointer Data) {
                          TakeOver(Data);
                          delete static_cast<InputProbe*>(Data);
                      });
}

// A compressor's settings onto the encoder the run uses. Values come in the
// property sheet's text form, read as the graph's own filters read them (by
// the property's own type, so enums and flags take their names).
void ApplyEncoderProperties(GstElement* Encoder,
                            const std::vector<std::pair<std::string, std::string>>& Values)
{
    for (const auto& [Name, Value] : Values) {
        GParamSpec* Spec = g_object_class_find_property(G_OBJECT_GET_CLASS(Encoder), Name.c_str());
        if (!Spec || !(Spec->flags & G_PARAM_WRITABLE)) {
            logWarning(kLog, std::string("re-encoding: ") + GST_OBJECT_NAME(Encoder) + " has no setting \"" +
                                 Name + "\"; left as it is");
            continue;
        }
        GValue Parsed = G_VALUE_INIT;
        g_value_init(&Parsed, Spec->value_type);
        if (gst_value_deserialize_with_pspec(&Parsed, Value.c_str(), Spec))
            g_object_set_property(G_OBJECT(Encoder), Name.c_str(), &Parsed);
        else
            logWarning(kLog, std::string("re-encoding: ") + GST_OBJECT_NAME(Encoder) + " cannot take " +
                                 Name + "=" + Value + "; left as it is");
        g_value_unset(&Parsed);
    }
}

// The elements between a decoded or parsed stream and the writer's input.
bool BuildVideoChain(RunState* S, GstPad* Pad, std::string& Why)
{
    const ReencodeJob& J = S->Job;
    GstBin* Bin = GST_BIN(S->Pipeline);
    std::vector<GstElement*> Chain;
    auto Add = [&](GstElement* E) {
        if (E) {
            gst_bin_add(Bin, E);
            Chain.push_back(E);
        }
        return E;
    };
    // Each stream gets its own thread: the writer's inputs must never wait
    // on each other.
    if (!Add(Make("queue"))) {
        Why = "queue is missing";
        return false;
    }
    if (!J.copy && !J.copyVideo) {
        if (!Add(Make("videoconvert"))) {
            Why = "videoconvert is missing";
            return false;
        }
        if (J.halfSize) {
            int Width = 0, Height = 0;
            VideoSize(Pad, Width, Height);
            GstElement* Scale = Add(Make("videoscale"));
            GstElement* Caps = Add(Make("capsfilter"));
            if (!Scale || !Caps || Width < 2 || Height < 2) {
                Why = "the picture cannot be halved";
                return false;
            }
            GstCaps* Half = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, Width / 2, "height",
                                                G_TYPE_INT, Height / 2, nullptr);
            g_object_set(Caps, "caps", Half, nullptr);
            gst_caps_unref(Half);
        }
        if (J.rotation == 90 || J.rotation == 180 || J.rotation == 270) {
            GstElement* Flip = Add(Make("videoflip"));
            if (!Flip) {
                Why = "videoflip is missing";
                return false;
            }
            gst_util_set_object_arg(G_OBJECT(Flip), "method",
                                    J.rotation == 90    ? "clockwise"
                                    : J.rotation == 180 ? "rotate-180"
                                                        : "counterclockwise");
            Add(Make("videoconvert"));
        }
        // The encoder gets a thread of its own, so that converting the next
        // picture overlaps with encoding this one: an encoder such as x264
        // waits on its own threads for part of each frame, and the cores
        // would idle meanwhile. A few pictures are enough to keep it fed.
        if (!J.videoEncoder.empty() || J.videoEncoderElement) {
            GstElement* Feed = Add(Make("queue"));
            if (!Feed) {
                Why = "queue is missing";
                return false;
            }
            g_object_set(Feed, "max-size-buffers", 4u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                         nullptr);
        }
        if (J.videoEncoder.empty() && !J.videoEncoderElement) {
            GstElement* Caps = Add(Make("capsfilter"));
            if (!Caps) {
                Why = "capsfilter is missing";
                return false;
            }
            GstCaps* Bgr = gst_caps_from_string("video/x-raw, format=(string)BGR");
            g_object_set(Caps, "caps", Bgr, nullptr);
            gst_caps_unref(Bgr);
        } else {
            // The bin takes a reference of its own to the caller's element;
            // the caller's stays with it.
            GstElement* Encoder = J.videoEncoderElement ? Add(GST_ELEMENT(J.videoEncoderElement))
                                                        : Add(Make(J.videoEncoder.c_str()));
            if (!Encoder) {
                Why = "video encoder " + J.videoEncoder + " is missing";
                return false;
            }
            ApplyEncoderProperties(Encoder, J.videoEncoderProperties);
            // An uncompressed source's pictures (DIB files above all) go to
            // the planar format videoconvert would choose for this encoder,
            // through libyuv right behind the source's queue; the
            // videoconvert after it then passes them through. videoconvert
            // alone spends more on this than the encoder on some frames.
            const std::string Target = PlanarTarget(Pad, Encoder);
            if (!Target.empty()) {
                GstElement* Convert = Make(kYuvConvertFactory);
                GstElement* Planar = Make("capsfilter");
                if (Convert && Planar) {
                    GstCaps* Caps =
                        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, Target.c_str(), nullptr);
                    g_object_set(Planar, "caps", Caps, nullptr);
                    gst_caps_unref(Caps);
                    gst_bin_add_many(Bin, Convert, Planar, nullptr);
                    Chain.insert(Chain.begin() + 1, {Convert, Planar});
                } else {
                    for (GstElement* E : {Convert, Planar})
                        if (E)
                            gst_object_unref(E);
                }
            }
        }
    }
    return LinkIntoWriter(Chain, Pad, S->VideoInput, "video", Why);
}

bool BuildAudioChain(RunState* S, GstPad* Pad, std::string& Why)
{
    const ReencodeJob& J = S->Job;
    GstBin* Bin = GST_BIN(S->Pipeline);
    std::vector<GstElement*> Chain;
    GstElement* Queue = Make("queue");
    if (!Queue) {
        Why = "queue is missing";
        return false;
    }
    gst_bin_add(Bin, Queue);
    Chain.push_back(Queue);
    if (!J.copy) {
        GstElement* Convert = Make("audioconvert");
        GstElement* Resample = Make("audioresample");
        GstElement* Last = J.audioEncoder.empty() ? Make("capsfilter") : Make(J.audioEncoder.c_str());
        for (GstElement* E : {Convert, Resample, Last})
            if (E) {
                gst_bin_add(Bin, E);
                Chain.push_back(E);
            }
        if (!Convert || !Resample || !Last) {
            Why = J.audioEncoder.empty() ? "audioconvert is missing"
                                         : "audio encoder " + J.audioEncoder + " is missing";
            return false;
        }
        if (J.audioEncoder.empty()) {
            GstCaps* Pcm =
                gst_caps_from_string("audio/x-raw, format=(string)S16LE, layout=(string)interleaved");
            g_object_set(Last, "caps", Pcm, nullptr);
            gst_caps_unref(Pcm);
        } else {
            ApplyEncoderProperties(Last, J.audioEncoderProperties);
        }
    }
    return LinkIntoWriter(Chain, Pad, S->AudioInput, "audio", Why);
}

GstPadProbeReturn NoteSinkEnd(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    auto* S = static_cast<RunState*>(Data);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(Info)) == GST_EVENT_EOS)
        S->WriterSinksAtEnd++;
    return GST_PAD_PROBE_OK;
}

// Every sink inside the writer (our AVI writer's one per input, the ASF
// writer's file sink) is watched for its end: once all of them have it, the
// file holds everything the run will write.
void WatchWriterSinks(RunState* S, GstElement* Writer)
{
    std::vector<GstElement*> Sinks;
    const auto Drop = [&] {
        for (GstElement* E : Sinks)
            gst_object_unref(E);
        Sinks.clear();
    };
    if (GST_IS_BIN(Writer))
        WalkBinElements(
            GST_BIN(Writer),
            [&](GstElement* E) {
                if (!GST_IS_BIN(E) && GST_OBJECT_FLAG_IS_SET(E, GST_ELEMENT_FLAG_SINK))
                    Sinks.push_back(GST_ELEMENT(gst_object_ref(E)));
                return true;
            },
            Drop);
    int Watched = 0;
    for (GstElement* E : Sinks)
        if (GstPad* Pad = gst_element_get_static_pad(E, "sink")) {
            gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, NoteSinkEnd, S, nullptr);
            gst_object_unref(Pad);
            ++Watched;
        }
    Drop();
    S->WriterSinks = Watched;
}

template <bool Video>
GstPadProbeReturn NoteEndAtSource(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    auto* S = static_cast<RunState*>(Data);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(Info)) == GST_EVENT_EOS)
        (Video ? S->VideoEndAtSource : S->AudioEndAtSource) = true;
    return GST_PAD_PROBE_OK;
}

void RunPadAdded(GstElement*, GstPad* Pad, gpointer Data) noexcept
{
    auto* S = static_cast<RunState*>(Data);
    TakeOver(S);
    try {
        const bool Video = IsVideo(Pad);
        const bool Audio = !Video && IsKind(Pad, "audio/");
        bool Take = false;
        {
            std::lock_guard<std::mutex> Lock(S->Mutex);
            if (Video && S->VideoInput && !S->VideoLinked)
                Take = S->VideoLinked = true;
            else if (Audio && S->AudioInput && !S->AudioLinked)
                Take = S->AudioLinked = true;
        }
        if (Take) {
            std::string Why;
            if (!(Video ? BuildVideoChain(S, Pad, Why) : BuildAudioChain(S, Pad, Why))) {
                S->Fail(Why);
                return;
            }
            gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                              Video ? NoteEndAtSource<true> : NoteEndAtSource<false>, S, nullptr);
            std::lock_guard<std::mutex> Lock(S->Mutex);
            (Video ? S->VideoReady : S->AudioReady) = true;
            if (!S->SeekPad)
                S->SeekPad = GST_PAD(gst_object_ref(Pad));
            S->Changed.notify_all();
            return;
        }
        // Not written: ends here, behind a queue so that a sink waiting for
        // preroll does not hold the demultiplexer's other pushes.
        GstElement* Queue = Make("queue");
        GstElement* Sink = Fakesink();
        if (!Sink || !Queue)
            return;
        gst_bin_add_many(GST_BIN(S->Pipeline), Queue, Sink, nullptr);
        gst_element_link(Queue, Sink);
        gst_element_sync_state_with_parent(Sink);
        gst_element_sync_state_with_parent(Queue);
        GstPad* SinkPad = gst_element_get_static_pad(Queue, "sink");
        gst_pad_link(Pad, SinkPad);
        gst_object_unref(SinkPad);
    } catch (...) {
        S->Fail("a stream of the source could not be linked");
    }
}

GstBusSyncReply RunBus(GstBus*, GstMessage* Message, gpointer Data) noexcept
{
    auto* S = static_cast<RunState*>(Data);
    TakeOver(S);
    try {
        switch (GST_MESSAGE_TYPE(Message)) {
        case GST_MESSAGE_ERROR:
            S->Fail(ErrorText(Message));
            break;
        case GST_MESSAGE_EOS:
            if (GST_MESSAGE_SRC(Message) == GST_OBJECT(S->Pipeline)) {
                int Running = int(FileReencoder::Phase::Running);
                S->Phase.compare_exchange_strong(Running, int(FileReencoder::Phase::Finished));
                std::lock_guard<std::mutex> Lock(S->Mutex);
                S->Changed.notify_all();
            }
            break;
        default:
            break;
        }
    } catch (...) {
        S->Fail("the re-encoding's bus could not be read");
    }
    gst_message_unref(Message);
    return GST_BUS_DROP;
}

} // namespace

FileReencoder::FileReencoder() : d(std::make_shared<State>()) {}

FileReencoder::~FileReencoder()
{
    close();
}

bool FileReencoder::start(const ReencodeJob& Job, const ReencodeSourceInfo& Info, std::string* Error)
{
    auto Fail = [&](const std::string& Why) {
        d->Fail(Why);
        close();
        if (Error)
            *Error = Why;
        return false;
    };
    if (d->Pipeline || d->Phase.load() != int(Phase::Idle))
        return Fail("a re-encoding runs already");
    std::string Why;
    if (!InitialiseMedia(&Why) || !RegisterMediaElements())
        return Fail(Why.empty() ? "GStreamer cannot start" : Why);
    d->Job = Job;
    d->Info = Info;
    const bool WantVideo = Job.includeVideo && Info.hasVideo;
    const bool WantAudio = Job.includeAudio && Info.hasAudio;
    if (!WantVideo && !WantAudio)
        return Fail("no stream of the source is to be written");

    d->Pipeline = gst_pipeline_new("reencoding");
    GstElement* Src = Make("filesrc");
    GstElement* Demux = Make(Job.copy || Job.copyVideo ? "parsebin" : "decodebin");
    const bool OwnWriter = Job.writerElement == nullptr;
    d->Writer = OwnWriter ? Make(kAviWriterFactory) : GST_ELEMENT(Job.writerElement);
    d->WriterRequestPads = OwnWriter;
    if (!d->Pipeline || !Src || !Demux || !d->Writer) {
        for (GstElement* E : {Src, Demux, OwnWriter ? d->Writer : nullptr})
            if (E)
                gst_object_unref(E);
        d->Writer = nullptr;
        return Fail("an element of the re-encoding is missing");
    }
    // As fast as it goes: no clock paces anything.
    gst_pipeline_use_clock(GST_PIPELINE(d->Pipeline), nullptr);
    g_object_set(Src, "location", Job.source.c_str(), nullptr);
    if (OwnWriter) {
        g_object_set(d->Writer, "location", Job.output.c_str(), nullptr);
        if (Job.faultAfterBytes)
            g_object_set(d->Writer, "fault-after-bytes", guint64(Job.faultAfterBytes), "fault-errno",
                         Job.faultErrno ? Job.faultErrno : ENOSPC, nullptr);
    }
    // The bin takes a reference of its own to a writer the caller made.
    gst_bin_add_many(GST_BIN(d->Pipeline), Src, Demux, d->Writer, nullptr);
    if (Job.withholdEndNotice) {
        if (GstElement* Unfed = Fakesink())
            gst_bin_add(GST_BIN(d->Pipeline), Unfed);
    }
    if (!gst_element_link(Src, Demux))
        return Fail("the source cannot be read");
    const bool Trim = Job.start > 0 || Job.stop >= 0;
    const auto Input = [&](const char* Name) {
        return OwnWriter ? gst_element_request_pad_simple(d->Writer, Name)
                         : gst_element_get_static_pad(d->Writer, Name);
    };
    if (WantVideo) {
        d->VideoInput = Input("vids");
        if (d->VideoInput)
            AddInputProbe(d.get(), d->VideoInput, true, Trim);
    }
    if (WantAudio) {
        d->AudioInput = Input("auds");
        if (d->AudioInput)
            AddInputProbe(d.get(), d->AudioInput, false, Trim);
    }
    if ((WantVideo && !d->VideoInput) || (WantAudio && !d->AudioInput))
        return Fail("the writer takes no such stream");
    WatchWriterSinks(d.get(), d->Writer);
    d->WritesVideo = WantVideo;
    d->WritesAudio = WantAudio;
    g_signal_connect(Demux, "pad-added", G_CALLBACK(RunPadAdded), d.get());
    GstBus* Bus = gst_element_get_bus(d->Pipeline);
    gst_bus_set_sync_handler(Bus, RunBus, d.get(), nullptr);
    gst_object_unref(Bus);
    d->Phase = int(Phase::Running);
    // GStreamer's threads read the state from here on; GLib's locks hide that.
    HandOver(d.get());
    if (gst_element_set_state(d->Pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return Fail(failure().empty() ? "the re-encoding cannot start" : failure());
    {
        std::unique_lock<std::mutex> Lock(d->Mutex);
        auto AllLinked = [&] { return (!WantVideo || d->VideoReady) && (!WantAudio || d->AudioReady); };
        d->Changed.wait_for(Lock, std::chrono::seconds(10),
                            [&] { return d->Phase.load() != int(Phase::Running) || AllLinked(); });
        if (d->Phase.load() == int(Phase::Running) && !AllLinked()) {
            Lock.unlock();
            return Fail("a stream of the source did not reach the writer");
        }
    }
    if (d->Phase.load() != int(Phase::Running))
        return Fail(failure());
    if (Trim) {
        const GstClockTime From = GstClockTime(std::max<std::int64_t>(Job.start, 0)) * 100;
        const bool ToEnd = Job.stop < 0;
        const bool Parsed = Job.copy || Job.copyVideo;
        const GstSeekFlags Flags =
            GstSeekFlags(GST_SEEK_FLAG_FLUSH | (Parsed ? GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE
                                                       : GST_SEEK_FLAG_ACCURATE));
        GstPad* SeekPad = nullptr;
        {
            std::lock_guard<std::mutex> Lock(d->Mutex);
            SeekPad = d->SeekPad ? GST_PAD(gst_object_ref(d->SeekPad)) : nullptr;
        }
        GstEvent* Seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, Flags, GST_SEEK_TYPE_SET, From,
                                            ToEnd ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET,
                                            ToEnd ? GST_CLOCK_TIME_NONE : GstClockTime(Job.stop) * 100);
        const bool Sought = SeekPad && gst_pad_send_event(SeekPad, Seek);
        if (SeekPad)
            gst_object_unref(SeekPad);
        else
            gst_event_unref(Seek);
        if (!Sought)
            return Fail("the source cannot be positioned");
        d->Position = std::max<std::int64_t>(Job.start, 0);
    }
    if (gst_element_set_state(d->Pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return Fail(failure().empty() ? "the re-encoding cannot run" : failure());
    return true;
}

FileReencoder::Phase FileReencoder::phase() const
{
    if (d->Phase.load() != int(Phase::Running))
        return Phase(d->Phase.load());
    const bool WantVideo = d->WritesVideo.load();
    const bool WantAudio = d->WritesAudio.load();
    // Movement is read here, where the run is watched, rather than stamped
    // on every buffer: the watcher looks often enough for whole seconds.
    const std::int64_t Progress = d->VideoCount.load() + d->AudioCount.load() + d->WriterSinksAtEnd.load() +
                                  d->VideoEndAtSource.load() + d->AudioEndAtSource.load() +
                                  d->VideoEndAtWriter.load() + d->AudioEndAtWriter.load();
    const std::int64_t Now = SteadyMs();
    if (d->SeenProgress.exchange(Progress) != Progress)
        d->SeenAtMs = Now;
    const std::int64_t Still = Now - d->SeenAtMs.load();
    // Every stream's end has passed into the writer, so its file holds all
    // there is (the read-back checks it), but the pipeline's own end notice
    // has not come: GStreamer announces it only once every sink of the
    // pipeline is at its end, and waiting for it longer would leave the
    // user's re-encoding running for ever.
    if (d->WriterSinks.load() > 0 && d->WriterSinksAtEnd.load() >= d->WriterSinks.load() &&
        Still > kEndNoticeGraceMs) {
        int Running = int(Phase::Running);
        if (d->Phase.compare_exchange_strong(Running, int(Phase::Finished)))
            logWarning(kLog,
                       "re-encoding: every stream reached the end of the writer's file, but the pipeline "
                       "did not announce its end; finishing");
        return Phase(d->Phase.load());
    }
    if (Still > kStallReportMs && !d->StallReported.exchange(true)) {
        const auto Where = [](bool Wanted, bool AtSource, bool AtWriter) {
            return !Wanted ? std::string("not written")
                           : std::string(AtWriter   ? "ended at the writer"
                                         : AtSource ? "ended at the source only"
                                                    : "not ended");
        };
        logWarning(kLog, "re-encoding: nothing has moved for " + std::to_string(Still / 1000) + " s (video " +
                             std::to_string(d->VideoCount.load()) + " frames, " +
                             Where(WantVideo, d->VideoEndAtSource, d->VideoEndAtWriter) + "; sound " +
                             std::to_string(d->AudioCount.load()) + " buffers, " +
                             Where(WantAudio, d->AudioEndAtSource, d->AudioEndAtWriter) + ")");
    }
    return Phase(d->Phase.load());
}

std::string FileReencoder::failure() const
{
    std::lock_guard<std::mutex> Lock(d->Mutex);
    return d->Failure;
}

std::int64_t FileReencoder::position() const
{
    return d->Position.load();
}

std::int64_t FileReencoder::videoBuffers() const
{
    return d->VideoCount.load();
}

std::int64_t FileReencoder::audioBuffers() const
{
    return d->AudioCount.load();
}

void FileReencoder::cancel(const std::string& Reason)
{
    if (d->Phase.load() == int(Phase::Running))
        d->Fail(Reason);
    close();
}

void FileReencoder::close()
{
    if (!d->Pipeline)
        return;
    // NULL joins every streaming thread; the writer finishes its file.
    gst_element_set_state(d->Pipeline, GST_STATE_NULL);
    TakeOver(d.get());
    // Every frame may be in and still the index not: such a clip plays but
    // cannot be sought, so it is no finished re-encoding.
    if (d->Writer && g_object_class_find_property(G_OBJECT_GET_CLASS(d->Writer), "close-error")) {
        gchar* CloseError = nullptr;
        g_object_get(d->Writer, "close-error", &CloseError, nullptr);
        if (CloseError && *CloseError) {
            // Even a run that had finished fails here.
            std::lock_guard<std::mutex> Lock(d->Mutex);
            if (d->Failure.empty())
                d->Failure = std::string("the new clip is incomplete: ") + CloseError;
            d->Phase.store(int(Phase::Failed));
        }
        g_free(CloseError);
    }
    GstBus* Bus = gst_element_get_bus(d->Pipeline);
    gst_bus_set_sync_handler(Bus, nullptr, nullptr, nullptr);
    gst_object_unref(Bus);
    if (d->VideoInput) {
        if (d->WriterRequestPads)
            gst_element_release_request_pad(d->Writer, d->VideoInput);
        gst_object_unref(d->VideoInput);
        d->VideoInput = nullptr;
    }
    if (d->AudioInput) {
        if (d->WriterRequestPads)
            gst_element_release_request_pad(d->Writer, d->AudioInput);
        gst_object_unref(d->AudioInput);
        d->AudioInput = nullptr;
    }
    gst_object_unref(d->Pipeline);
    d->Pipeline = nullptr;
    std::lock_guard<std::mutex> Lock(d->Mutex);
    if (d->SeekPad) {
        gst_object_unref(d->SeekPad);
        d->SeekPad = nullptr;
    }
    d->Writer = nullptr;
}

} // namespace quorvid::platform::media

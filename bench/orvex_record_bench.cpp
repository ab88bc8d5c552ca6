// The capture engine's recordings and starts against the same work launched
// by GStreamer's own tools, in one run (see bench/README.md):
//
// - CPU per recorded second: the simulated webcam (640x480 YUY2 at 30 fps,
//   videotestsrc pattern=ball) and microphone (440 Hz) recorded to AVI
//   through TOrvex for Seconds seconds, compressed with Motion JPEG
//   (avenc_mjpeg) or Microsoft Video 1 (the program's own encoder in the
//   component's encoder element), no frame grabber, no display; against
//   gst-launch-1.0 running the simulated camera's chain (videotestsrc,
//   videobalance, gamma, videoflip, videoconvert to YUY2) into videoconvert,
//   the GStreamer encoder of the format and a muxer into a file, with the
//   same sound, for the same number of frames.
// - Start to first frame: task 9 (preview) posted to the first frame at the
//   preview's frame grabber, and task 11 (recording) posted to the first frame
//   at the capture branch's grabber, each also until the starting call
//   returned; against gst_parse_launch of the same elements (the simulated
//   webcam's own element at the engine's format, the converter and scaler of
//   the preview, for the recording the encoder, writer and microphone too,
//   without the engine's grabbers), set to PLAYING and waited for like the
//   engine's graph, first buffer seen by a pad probe where the engine's
//   grabber sits; and the camera's elements alone into a fakesink.
//   Runs rounds (default 20), the five starts interleaved; median and worst.
// - Preview latency: GStreamer's latency tracer (source pad to sink pad, and
//   each element's own share) on the engine's preview (frame grabber on the
//   preview, no display window: a sink that keeps time) and on the same
//   elements without the grabbers by gst_parse_launch, the camera making the
//   device's YUY2 as the engine's does, and a chain whose camera makes the
//   grabber's RGB straight away; median and 95th percentile over Seconds.
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_record_bench [seconds [runs]]
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_record_bench latency [seconds]
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_record_bench starts [runs]
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_record_bench cpu [seconds [rounds [720] [preview]]]
//     (with "preview": QT_QPA_PLATFORM=xcb and DISPLAY set, both sides show the picture there)
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_record_bench trace [runs]
//
// - Start trace ("trace"): the recording start and its gst_parse_launch peer
//   taken apart by GStreamer's tracing hooks, interleaved, medians in ms from
//   the start asked for: the graph built (the pipeline's first state change
//   begins), each state change of the pipeline done, the first picture out
//   of the camera, into the encoder and into the writer, and the first frame
//   where the starts above take it; then each element's first buffer and
//   READY to PAUSED. A second peer adds the conversion to the grabber's RGB
//   (and its scaler) in front of the split, which the engine's recorded
//   frames pass with the grabber on the capture stream and the first peer
//   leaves out.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "bench/bench_devices.h"
#include "bench/process_cpu.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/format/FourCC.h"
#include "platform/media/AviWriterElement.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedSources.h"

namespace {

using quorvid::bench::CompressorIndex;
using quorvid::bench::DeviceIndex;

using namespace quorvid::orvex;
using quorvid::bench::LaunchCpu;
using quorvid::bench::ProcessCpu;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

// Runs the GUI thread's event loop for Ms, as the application's own loop
// would: asleep until an event or timer (a polling loop here would put its
// own wake-ups into the engine's CPU figures).
void Pump(int Ms)
{
    QEventLoop Loop;
    QTimer::singleShot(Ms, Qt::PreciseTimer, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// Polls as the peers' loop does (every 200 µs): a loop that only spun on
// processEvents would keep one of the two pinned cores from the streaming
// threads it is waiting for.
template <class Pred> bool PumpUntil(Pred Done, int Ms)
{
    const auto End = Clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && Clock::now() < End) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!Done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Done();
}

// The index of Wanted in a size list, one size a line; -1 when absent.
int SizeIndex(const std::string& Lines, const std::string& Wanted)
{
    int Index = 0;
    std::size_t From = 0;
    while (From <= Lines.size()) {
        const std::size_t End = std::min(Lines.find('\n', From), Lines.size());
        std::string Line = Lines.substr(From, End - From);
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' '))
            Line.pop_back();
        if (Line == Wanted)
            return Index;
        ++Index;
        From = End + 1;
    }
    return -1;
}

// The CPU rounds at 1280x720: the webcam gives that size at 30 fps only as
// Motion JPEG, which the engine decodes before its encoder.
bool Hd = false;

// The CPU rounds with a preview on the X server: the engine's standard
// renderer in the component's window, the peer's ximagesink behind a tee.
// The peer's sink sends no QoS upstream: through the tee it would have the
// camera's JPEG decoder skip late frames for the recording too (half the
// 1280x720 frames went unrecorded), where the engine records every frame.
bool WithPreview = false;

// The component on the simulated webcam at 640x480 (1280x720 Motion JPEG
// with Hd), 30 fps, with sound.
bool SetUp(TOrvex& Component, const std::string& Folder)
{
    Component.SetVideoDevice(DeviceIndex(VideoCaptureDevices(), media::kSimulatedWebcamKey));
    TOrvexEngine& Engine = Component.Engine();
    if (!Engine.DiscoverVideoDevice())
        return false;
    // The size the peers run at; index 0 is the device's default (320x240
    // for the simulated webcam), so the line is looked up.
    const int Size = SizeIndex(Component.VideoSizes(), Hd ? "1280x720" : "640x480");
    if (Size < 0)
        return false;
    Component.SetVideoSize(Size);
    if (Hd) {
        const int Subtype = SizeIndex(Component.VideoSubtypes(), "MJPG");
        if (Subtype < 0)
            return false;
        Engine.Settings.VideoSubtype = Subtype;
    }
    Component.SetFrameRate(30);
    Component.SetAudioDevice(DeviceIndex(AudioCaptureDevices(), media::kSimulatedMicrophoneKey));
    Component.SetAudioRecording(true);
    Engine.Settings.VideoRenderer = WithPreview ? vr_StandardRenderer : vr_None;
    Engine.Settings.StoragePath = Folder;
    Engine.Settings.CompressionMode = cm_CompressOnTheFly;
    Engine.Settings.CompressionType = ct_Video;
    return true;
}

struct TRecordRow {
    double Seconds = 0;
    double Cpu = 0;
};

TRecordRow RecordOnce(std::uint32_t FourCC, int Seconds, const std::string& Folder)
{
    TRecordRow Row;
    TOrvex Component;
    if (!SetUp(Component, Folder))
        return Row;
    if (WithPreview) {
        // As large as the picture, as the peer's window is.
        Component.resize(Hd ? 1280 : 640, Hd ? 720 : 480);
        Component.show();
        QApplication::processEvents();
    }
    TOrvexEngine& Engine = Component.Engine();
    Component.SetFrameGrabber(fg_Disabled);
    Engine.Settings.VideoCompressor = CompressorIndex(FourCC);
    Engine.Settings.RecordingFileName = Folder + "/bench-" + quorvid::platform::fourCCText(FourCC) + ".avi";
    const double CpuBefore = ProcessCpu();
    const auto Start = Clock::now();
    Engine.PostTask(tc_RestartRecording);
    if (Engine.EngineState.load() != es_Recording)
        return Row;
    Pump(Seconds * 1000);
    Engine.PostTask(tc_StopGraph);
    Row.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Row.Cpu = ProcessCpu() - CpuBefore;
    return Row;
}

const char* const kSourceChain =
    "videotestsrc is-live=true pattern=ball num-buffers=%d ! videobalance ! gamma ! "
    "videoflip ! videoconvert ! "
    "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 ! ";

// The camera's chain at 1280x720: its pictures as Motion JPEG, decoded.
const char* const kHdSourceChain =
    "videotestsrc is-live=true pattern=ball num-buffers=%d ! videobalance ! gamma ! "
    "videoflip ! videoconvert ! "
    "video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! jpegenc ! jpegdec ! ";

std::string Launched(std::uint32_t FourCC, int Seconds, const std::string& Folder)
{
    char Head[512];
    std::snprintf(Head, sizeof Head, Hd ? kHdSourceChain : kSourceChain, Seconds * 30);
    const std::string Sound =
        "audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=1470 num-buffers=" +
        std::to_string(Seconds * 30) + " ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! ";
    if (FourCC == quorvid::platform::kFourccMSVC)
        // No muxer of GStreamer's takes Microsoft Video 1 (avimux, avmux_avi
        // and matroskamux refuse it): the encoded frames and the sound go to
        // fakesinks, so this side does less than the engine's.
        return std::string(Head) + "videoconvert ! avenc_msvideo1 ! fakesink sync=false " + Sound +
               "fakesink sync=false";
    if (WithPreview)
        return std::string(Head) +
               "tee name=t ! queue ! videoconvert ! avenc_mjpeg ! avimux name=m ! filesink location=" +
               Folder + "/launch.avi t. ! queue ! videoconvert ! videoscale ! ximagesink qos=false " + Sound +
               "m.";
    return std::string(Head) + "videoconvert ! avenc_mjpeg ! avimux name=m ! filesink location=" + Folder +
           "/launch.avi " + Sound + "m.";
}

// --- starts -------------------------------------------------------------------------------

double Median(std::vector<double> V)
{
    if (V.empty())
        return -1;
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

// One start: until the starting call returned (graph built and set running)
// and until the first frame.
struct TStarts {
    std::vector<double> Returned, First;
};

TStarts EngineStarts(bool Recording, int Runs, const std::string& Folder)
{
    TStarts Ms;
    for (int Run = 0; Run < Runs; ++Run) {
        TOrvex Component;
        if (!SetUp(Component, Folder))
            return {};
        TOrvexEngine& Engine = Component.Engine();
        Component.SetFrameGrabber(Recording ? fg_CaptureStream : fg_PreviewStream);
        Engine.Settings.VideoCompressor = CompressorIndex(quorvid::platform::kFourccMJPG);
        Engine.Settings.RecordingFileName = Folder + "/start.avi";
        const auto Start = Clock::now();
        Engine.PostTask(Recording ? tc_RestartRecording : tc_RestartPreview);
        const double Returned = std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
        if (PumpUntil([&] { return Engine.FrameCounter() >= 1; }, 5000)) {
            Ms.Returned.push_back(Returned);
            Ms.First.push_back(std::chrono::duration<double, std::milli>(Clock::now() - Start).count());
        }
        Engine.PostTask(tc_StopGraph);
        Pump(50);
    }
    return Ms;
}

GstPadProbeReturn OnFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer Seen) noexcept
{
    static_cast<std::atomic<bool>*>(Seen)->store(true);
    return GST_PAD_PROBE_REMOVE;
}

// The simulated webcam's own element at the engine's format, as the engine
// binds it.
std::string SimulatedWebcam()
{
    return std::string(media::kSimulatedCameraFactory) +
           " table=webcam pattern=ball device-key=" + media::kSimulatedWebcamKey +
           " ! video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 ! ";
}

// The engine's recording graph without its grabbers: the capture branch's
// encoder and writer with the microphone, beside the preview's converter and
// scaler; the first frame taken in front of the encoder. RgbBeforeSplit puts
// in the conversion to the grabber's RGB that the engine's recorded frames
// pass when the grabber is on the capture stream (the trace's second peer).
std::string RecordingPeer(const std::string& File, bool RgbBeforeSplit = false)
{
    return SimulatedWebcam() +
           (RgbBeforeSplit ? "videoconvert ! video/x-raw,format=BGR ! videoscale ! " : "") +
           "tee name=t ! queue ! videoconvert ! identity name=sink ! avenc_mjpeg ! " +
           "avimux name=m ! filesink location=" + File +
           " t. ! queue ! videoconvert ! video/x-raw,format=BGR ! videoscale ! fakesink sync=true " +
           "audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,format=S16LE,rate=44100,channels=2 "
           "! " +
           "queue ! m.";
}

// The peer of a start: Description launched, first buffer at the element
// named "sink".
TStarts LaunchedStarts(int Runs, const std::string& Description)
{
    TStarts Ms;
    for (int Run = 0; Run < Runs; ++Run) {
        const auto Start = Clock::now();
        GError* Error = nullptr;
        GstElement* Pipeline = gst_parse_launch(Description.c_str(), &Error);
        if (Error != nullptr) {
            g_error_free(Error);
            if (Pipeline != nullptr)
                gst_object_unref(Pipeline);
            return {};
        }
        std::atomic<bool> Seen{false};
        GstElement* Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "sink");
        GstPad* Pad = gst_element_get_static_pad(Sink, "sink");
        gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BUFFER, &OnFirstBuffer, &Seen, nullptr);
        gst_object_unref(Pad);
        gst_object_unref(Sink);
        // Like the engine, wait for the state change to complete.
        if (gst_element_set_state(Pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_ASYNC)
            gst_element_get_state(Pipeline, nullptr, nullptr, 5 * GST_SECOND);
        const double Returned = std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
        while (!Seen.load() && Clock::now() - Start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Seen.load()) {
            Ms.Returned.push_back(Returned);
            Ms.First.push_back(std::chrono::duration<double, std::milli>(Clock::now() - Start).count());
        }
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(Pipeline);
    }
    return Ms;
}

// --- preview latency (GStreamer's latency tracer) -------------------------------------------

std::mutex LatencyLock;
std::vector<double> LatencyMs; // source pad to sink pad, per buffer
// Each element's own share (sink pad to source pad), by element name.
std::map<std::string, std::vector<double>> ElementMs;
std::atomic<bool> Collecting{false};

void NoteElementLatency(const char* Text)
{
    const char* Element = std::strstr(Text, "element=(string)");
    const char* Time = std::strstr(Text, "time=(guint64)");
    if (Element == nullptr || Time == nullptr)
        return;
    const std::string Name(Element + 16, std::strcspn(Element + 16, ","));
    std::lock_guard<std::mutex> Lock(LatencyLock);
    ElementMs[Name].push_back(std::strtod(Time + 14, nullptr) / 1e6);
}

void OnLog(GstDebugCategory* Category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
           GstDebugMessage* Message, gpointer) noexcept
{
    if (!Collecting.load() || std::strcmp(gst_debug_category_get_name(Category), "GST_TRACER") != 0)
        return;
    const gchar* Text = gst_debug_message_get(Message);
    if (Text != nullptr && std::strncmp(Text, "element-latency,", 16) == 0)
        return NoteElementLatency(Text);
    // "latency, src-element-id=..., src=..., sink=..., time=(guint64)N, ..."
    if (Text == nullptr || std::strncmp(Text, "latency,", 8) != 0 ||
        std::strstr(Text, "videotestsrc") == nullptr)
        return;
    const char* Time = std::strstr(Text, "time=(guint64)");
    if (Time == nullptr)
        return;
    const double Ns = std::strtod(Time + 14, nullptr);
    std::lock_guard<std::mutex> Lock(LatencyLock);
    LatencyMs.push_back(Ns / 1e6);
}

std::vector<double> TakeLatencies()
{
    std::lock_guard<std::mutex> Lock(LatencyLock);
    std::vector<double> Out;
    Out.swap(LatencyMs);
    return Out;
}

std::map<std::string, std::vector<double>> TakeElementLatencies()
{
    std::lock_guard<std::mutex> Lock(LatencyLock);
    std::map<std::string, std::vector<double>> Out;
    Out.swap(ElementMs);
    return Out;
}

double Percentile(std::vector<double> V, double Share)
{
    if (V.empty())
        return -1;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, std::size_t(Share * double(V.size())))];
}

struct TLatency {
    std::vector<double> Whole;
    std::map<std::string, std::vector<double>> Elements;
};

TLatency EnginePreviewLatency(int Seconds, const std::string& Folder)
{
    TOrvex Component;
    if (!SetUp(Component, Folder))
        return {};
    Component.SetFrameGrabber(fg_PreviewStream);
    Component.Engine().PostTask(tc_RestartPreview);
    Pump(500);
    TakeLatencies();
    TakeElementLatencies();
    Collecting = true;
    Pump(Seconds * 1000);
    Collecting = false;
    Component.Engine().PostTask(tc_StopGraph);
    return {TakeLatencies(), TakeElementLatencies()};
}

TLatency LaunchedPreviewLatency(int Seconds, const std::string& Description)
{
    GError* Error = nullptr;
    GstElement* Pipeline = gst_parse_launch(Description.c_str(), &Error);
    if (Error != nullptr) {
        g_error_free(Error);
        if (Pipeline != nullptr)
            gst_object_unref(Pipeline);
        return {};
    }
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TakeLatencies();
    TakeElementLatencies();
    Collecting = true;
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    Collecting = false;
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    return {TakeLatencies(), TakeElementLatencies()};
}

// --- start trace (GStreamer's tracing hooks) -----------------------------------------------

// What one start passes, in the order it does.
enum TMark : int {
    mk_Built,      // the pipeline's first state change begins
    mk_Ready,      // NULL to READY done
    mk_Paused,     // READY to PAUSED done
    mk_Playing,    // PAUSED to PLAYING done
    mk_CameraOut,  // the first picture leaves the camera
    mk_EncoderIn,  // ... enters the encoder
    mk_WriterIn,   // ... enters the writer (the first picture, not sound)
    mk_Returned,   // the starting call returned
    mk_FirstFrame, // the first frame where the start figures take it
    mk_Count
};
const char* const kMarkNames[mk_Count] = {
    "graph built (first state change begins)",
    "NULL to READY done",
    "READY to PAUSED done",
    "PAUSED to PLAYING done",
    "first picture out of the camera",
    "first picture into the encoder",
    "first picture into the writer",
    "starting call returned",
    "first frame (as the start figures)",
};

// The start being traced: when it was asked for (steady clock, ns; 0 while
// nothing is traced) and each mark after that (ns, -1 until seen). The hooks
// run on streaming threads.
std::atomic<std::int64_t> TraceStart{0};
std::array<std::atomic<std::int64_t>, mk_Count> TraceAt;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void BeginTrace()
{
    for (auto& At : TraceAt)
        At = -1;
    TraceStart = NowNs();
}

void Mark(TMark Which, std::int64_t Ns = -1)
{
    const std::int64_t Start = TraceStart.load();
    if (Start == 0)
        return;
    std::int64_t Unseen = -1;
    TraceAt[std::size_t(Which)].compare_exchange_strong(Unseen, Ns >= 0 ? Ns : NowNs() - Start);
}

enum class TPart { Camera, Encoder, Writer };

// The element of the part among Object's ancestors (itself included), or
// null. A ghost pad's inner pad is counted with the bin it belongs to.
GstObject* PartOf(GstObject* Object, TPart Part)
{
    for (GstObject* Each = Object; Each != nullptr; Each = GST_OBJECT_PARENT(Each)) {
        if (!GST_IS_ELEMENT(Each))
            continue;
        GstElementFactory* Factory = gst_element_get_factory(GST_ELEMENT(Each));
        if (Factory == nullptr)
            continue;
        const char* Name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory));
        bool Is = false;
        switch (Part) {
        case TPart::Camera:
            Is = std::strcmp(Name, media::kSimulatedCameraFactory) == 0;
            break;
        case TPart::Encoder: {
            const char* Klass = gst_element_factory_get_metadata(Factory, GST_ELEMENT_METADATA_KLASS);
            Is = Klass != nullptr && std::strstr(Klass, "Encoder") != nullptr;
            break;
        }
        case TPart::Writer:
            Is = std::strcmp(Name, media::kAviWriterFactory) == 0 || std::strcmp(Name, "avimux") == 0;
            break;
        }
        if (Is)
            return Each;
    }
    return nullptr;
}

bool CarriesPictures(GstPad* Pad)
{
    GstCaps* Caps = gst_pad_get_current_caps(Pad);
    if (Caps == nullptr)
        return false;
    const char* Name =
        gst_caps_get_size(Caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(Caps, 0)) : "";
    const bool Pictures = g_str_has_prefix(Name, "video/") || g_str_has_prefix(Name, "image/");
    gst_caps_unref(Caps);
    return Pictures;
}

// Per element of the pipeline (its name, digits dropped, so that the
// engine's numbered names meet across runs): the first buffer that entered
// it and how long its READY to PAUSED took, in ms after the start; for the
// detail below the marks.
std::mutex ElementTraceLock;
std::map<std::string, double> ElementFirstIn;
std::map<std::string, std::int64_t> ElementPausing; // start of its READY to PAUSED, ns
std::map<std::string, double> ElementPaused;        // its READY to PAUSED, ms

std::string ElementKey(GstObject* Element)
{
    std::string Name = GST_OBJECT_NAME(Element) != nullptr ? GST_OBJECT_NAME(Element) : "?";
    Name.erase(std::remove_if(Name.begin(), Name.end(), [](char C) { return C >= '0' && C <= '9'; }),
               Name.end());
    while (!Name.empty() && (Name.back() == ' ' || Name.back() == '_' || Name.back() == '-'))
        Name.pop_back();
    return Name;
}

// The element directly inside the traced pipeline that Object belongs to.
GstObject* TopLevelOf(GstObject* Object)
{
    GstObject* Top = nullptr;
    for (GstObject* Each = Object; Each != nullptr && GST_OBJECT_PARENT(Each) != nullptr;
         Each = GST_OBJECT_PARENT(Each))
        if (GST_IS_ELEMENT(Each))
            Top = Each;
    return Top;
}

void OnPadPush(GObject*, GstClockTime, GstPad* Pad, GstBuffer*) noexcept
{
    const std::int64_t Start = TraceStart.load();
    if (Start == 0)
        return;
    GstPad* Peer = GST_PAD_PEER(Pad);
    if (Peer == nullptr)
        return;
    if (GstObject* Into = TopLevelOf(GST_OBJECT(Peer));
        Into != nullptr && Into != TopLevelOf(GST_OBJECT(Pad))) {
        const double Ms = double(NowNs() - Start) / 1e6;
        std::lock_guard<std::mutex> Lock(ElementTraceLock);
        ElementFirstIn.emplace(ElementKey(Into), Ms);
    }
    const auto Unseen = [](TMark M) { return TraceAt[std::size_t(M)].load() < 0; };
    if (Unseen(mk_CameraOut)) {
        GstObject* Camera = PartOf(GST_OBJECT(Pad), TPart::Camera);
        if (Camera != nullptr && PartOf(GST_OBJECT(Peer), TPart::Camera) != Camera)
            Mark(mk_CameraOut);
    }
    for (const auto& [Mk, Part] :
         {std::pair{mk_EncoderIn, TPart::Encoder}, std::pair{mk_WriterIn, TPart::Writer}})
        if (Unseen(Mk)) {
            GstObject* Into = PartOf(GST_OBJECT(Peer), Part);
            if (Into != nullptr && PartOf(GST_OBJECT(Pad), Part) != Into && CarriesPictures(Pad))
                Mark(Mk);
        }
}

// Only a top-level pipeline's own state changes count (not its children's).
bool IsTracedPipeline(GstElement* Element)
{
    return GST_IS_PIPELINE(Element) && GST_OBJECT_PARENT(Element) == nullptr;
}

bool IsTopLevel(GstElement* Element)
{
    GstObject* Parent = GST_OBJECT_PARENT(Element);
    return Parent != nullptr && IsTracedPipeline(GST_ELEMENT(Parent));
}

void OnStateChangePre(GObject*, GstClockTime, GstElement* Element, GstStateChange Transition) noexcept
{
    if (IsTracedPipeline(Element))
        Mark(mk_Built);
    else if (TraceStart.load() != 0 && Transition == GST_STATE_CHANGE_READY_TO_PAUSED &&
             IsTopLevel(Element)) {
        std::lock_guard<std::mutex> Lock(ElementTraceLock);
        ElementPausing[ElementKey(GST_OBJECT(Element))] = NowNs();
    }
}

void OnStateChangePost(GObject*, GstClockTime, GstElement* Element, GstStateChange Transition,
                       GstStateChangeReturn) noexcept
{
    if (TraceStart.load() != 0 && Transition == GST_STATE_CHANGE_READY_TO_PAUSED && IsTopLevel(Element)) {
        const std::string Key = ElementKey(GST_OBJECT(Element));
        std::lock_guard<std::mutex> Lock(ElementTraceLock);
        if (const auto It = ElementPausing.find(Key); It != ElementPausing.end())
            ElementPaused[Key] += double(NowNs() - It->second) / 1e6;
    }
    if (!IsTracedPipeline(Element))
        return;
    if (Transition == GST_STATE_CHANGE_NULL_TO_READY)
        Mark(mk_Ready);
    else if (Transition == GST_STATE_CHANGE_READY_TO_PAUSED)
        Mark(mk_Paused);
    else if (Transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
        Mark(mk_Playing);
}

struct TStartTracer {
    GstTracer Parent;
};
struct TStartTracerClass {
    GstTracerClass ParentClass;
};

GType StartTracerType()
{
    static const GType Type = g_type_register_static_simple(
        GST_TYPE_TRACER, "QuorvidBenchStartTracer", sizeof(TStartTracerClass), nullptr, sizeof(TStartTracer),
        [](GTypeInstance* Instance, gpointer) {
            GstTracer* Self = GST_TRACER(Instance);
            gst_tracing_register_hook(Self, "pad-push-pre", G_CALLBACK(&OnPadPush));
            gst_tracing_register_hook(Self, "element-change-state-pre", G_CALLBACK(&OnStateChangePre));
            gst_tracing_register_hook(Self, "element-change-state-post", G_CALLBACK(&OnStateChangePost));
        },
        GTypeFlags(0));
    return Type;
}

struct TElementTrace {
    std::map<std::string, std::vector<double>> FirstIn, Paused;
};
TElementTrace EngineElements, PeerElements, RgbPeerElements;

// The marks of the start just traced, in ms; -1 where one was not seen.
std::array<double, mk_Count> EndTrace(TElementTrace& Elements)
{
    TraceStart = 0;
    {
        std::lock_guard<std::mutex> Lock(ElementTraceLock);
        for (const auto& [Key, Ms] : ElementFirstIn)
            Elements.FirstIn[Key].push_back(Ms);
        for (const auto& [Key, Ms] : ElementPaused)
            Elements.Paused[Key].push_back(Ms);
        ElementFirstIn.clear();
        ElementPausing.clear();
        ElementPaused.clear();
    }
    std::array<double, mk_Count> Ms{};
    for (std::size_t I = 0; I < Ms.size(); ++I) {
        const std::int64_t Ns = TraceAt[I].load();
        Ms[I] = Ns < 0 ? -1.0 : double(Ns) / 1e6;
    }
    return Ms;
}

std::array<double, mk_Count> TraceEngineRecording(const std::string& Folder)
{
    TOrvex Component;
    if (!SetUp(Component, Folder))
        return {};
    TOrvexEngine& Engine = Component.Engine();
    Component.SetFrameGrabber(fg_CaptureStream);
    Engine.Settings.VideoCompressor = CompressorIndex(quorvid::platform::kFourccMJPG);
    Engine.Settings.RecordingFileName = Folder + "/start.avi";
    BeginTrace();
    Engine.PostTask(tc_RestartRecording);
    Mark(mk_Returned);
    if (PumpUntil([&] { return Engine.FrameCounter() >= 1; }, 5000))
        Mark(mk_FirstFrame);
    // The writer's first picture comes after the grabber's.
    PumpUntil([] { return TraceAt[mk_WriterIn].load() >= 0; }, 1000);
    const auto Ms = EndTrace(EngineElements);
    Engine.PostTask(tc_StopGraph);
    Pump(50);
    return Ms;
}

std::array<double, mk_Count> TraceLaunchedRecording(const std::string& Description, TElementTrace& Elements)
{
    BeginTrace();
    const TStarts Ms = LaunchedStarts(1, Description);
    const std::int64_t Ns = 1'000'000;
    if (!Ms.Returned.empty()) {
        Mark(mk_Returned, std::int64_t(Ms.Returned[0] * Ns));
        Mark(mk_FirstFrame, std::int64_t(Ms.First[0] * Ns));
    }
    return EndTrace(Elements);
}

} // namespace

int main(int Argc, char** Argv)
{
    // "latency" measures the preview latency alone: the tracer runs for the
    // whole process, so it stays out of the CPU and start figures.
    const bool Latency = Argc > 1 && std::strcmp(Argv[1], "latency") == 0;
    // "starts" measures the starts alone, for profiling the start path.
    const bool StartsOnly = Argc > 1 && std::strcmp(Argv[1], "starts") == 0;
    // "cpu" measures the Motion JPEG recording alone against its peer, in
    // rounds, the two sides one after the other in each round.
    const bool CpuOnly = Argc > 1 && std::strcmp(Argv[1], "cpu") == 0;
    // "trace" takes the recording start apart (see the top of this file).
    const bool TraceOnly = Argc > 1 && std::strcmp(Argv[1], "trace") == 0;
    const int First = Latency || StartsOnly || CpuOnly || TraceOnly ? 2 : 1;
    const int Seconds = Argc > First ? std::max(1, std::atoi(Argv[First])) : (Latency ? 10 : 20);
    const int Runs = StartsOnly || TraceOnly ? Seconds
                     : Argc > First + 1      ? std::max(1, std::atoi(Argv[First + 1]))
                                             : 20;
    const std::string Home = std::filesystem::temp_directory_path() / "quorvid-record-bench";
    std::filesystem::create_directories(Home);
    // Every run starts from the device's defaults: the engine keeps device
    // state (size, subtype) in this registry, and a 1280x720 run's Motion JPEG
    // subtype brought back into a 640x480 run makes the camera encode and the
    // engine decode JPEG, which the peer does not.
    std::filesystem::remove(Home + "/registry.dat");
    ::setenv("QUORVID_HOME", Home.c_str(), 1);
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    if (Latency) {
        // Both sides run in this process under the tracer; its lines are read
        // here instead of printed.
        ::setenv("GST_TRACERS", "latency(flags=pipeline+element)", 1);
        ::setenv("GST_DEBUG", "GST_TRACER:7", 1);
        gst_init(nullptr, nullptr);
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&OnLog, nullptr, nullptr);
    }
    if (TraceOnly) {
        // Tracers made at run time must exist before any pipeline pauses.
        gst_init(nullptr, nullptr);
        gst_object_ref_sink(g_object_new(StartTracerType(), nullptr));
    }
    QApplication App(Argc, Argv);

    if (TraceOnly) {
        std::printf("Recording start taken apart, %d runs interleaved (ms after the start was asked for, "
                    "medians)\n",
                    Runs);
        const std::string Peer = RecordingPeer(Home + "/launch-start.avi");
        const std::string RgbPeer = RecordingPeer(Home + "/launch-start.avi", true);
        std::array<std::vector<double>, mk_Count> EngineMs, PeerMs, RgbPeerMs;
        const auto Keep = [](std::array<std::vector<double>, mk_Count>& To,
                             const std::array<double, mk_Count>& Ms) {
            for (std::size_t I = 0; I < Ms.size(); ++I)
                if (Ms[I] >= 0)
                    To[I].push_back(Ms[I]);
        };
        for (int Run = 0; Run < Runs; ++Run) {
            Keep(EngineMs, TraceEngineRecording(Home));
            Keep(PeerMs, TraceLaunchedRecording(Peer, PeerElements));
            Keep(RgbPeerMs, TraceLaunchedRecording(RgbPeer, RgbPeerElements));
        }
        std::printf("%-40s %14s %14s %14s\n", "", "engine (MJPG)", "launched", "launched+RGB");
        for (std::size_t I = 0; I < std::size_t(mk_Count); ++I)
            std::printf("%-40s %8.1f (%2zu) %8.1f (%2zu) %8.1f (%2zu)\n", kMarkNames[I], Median(EngineMs[I]),
                        EngineMs[I].size(), Median(PeerMs[I]), PeerMs[I].size(), Median(RgbPeerMs[I]),
                        RgbPeerMs[I].size());
        // Each element of the pipeline: its first buffer in and its own READY
        // to PAUSED, ordered by the first buffer.
        const auto PrintElements = [](const char* Side, const TElementTrace& Elements) {
            std::vector<std::pair<double, std::string>> Order;
            for (const auto& [Key, Ms] : Elements.FirstIn)
                Order.emplace_back(Median(Ms), Key);
            for (const auto& [Key, Ms] : Elements.Paused)
                if (!Elements.FirstIn.count(Key))
                    Order.emplace_back(1e9, Key);
            std::sort(Order.begin(), Order.end());
            std::printf("\n%s: each element's first buffer in / its READY to PAUSED (ms, medians)\n", Side);
            for (const auto& [FirstIn, Key] : Order) {
                const auto Paused = Elements.Paused.find(Key);
                std::printf("  %-40s %8.2f %8.2f\n", Key.c_str(), FirstIn < 1e9 ? FirstIn : -1.0,
                            Paused != Elements.Paused.end() ? Median(Paused->second) : -1.0);
            }
        };
        PrintElements("engine", EngineElements);
        PrintElements("gst_parse_launch", PeerElements);
        PrintElements("gst_parse_launch with the RGB step before the split", RgbPeerElements);
        return 0;
    }

    if (Latency) {
        std::printf("Preview latency, source pad to sink pad, %d s (ms: median / 95th percentile)\n",
                    Seconds);
        // The same elements as the engine's preview without its two grabbers:
        // the webcam at the format the engine selects (YUY2), the converter to
        // the grabber's RGB, the scaler, a sink that keeps time. The second
        // peer lets the camera's own chain make RGB, so it skips the
        // conversion the device's format forces on the engine.
        const std::string Same =
            "videotestsrc is-live=true pattern=ball ! video/x-raw,format=YUY2 ! videobalance ! gamma ! "
            "videoflip ! videoconvert ! "
            "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 ! videoconvert ! "
            "video/x-raw,format=BGR ! videoscale ! fakesink name=sink sync=true";
        const std::string Straight =
            "videotestsrc is-live=true pattern=ball ! videobalance ! gamma ! videoflip ! videoconvert ! "
            "video/x-raw,format=BGR,width=640,height=480,framerate=30/1 ! videoconvert ! videoscale ! "
            "fakesink name=sink sync=true";
        const TLatency EngineLatency = EnginePreviewLatency(Seconds, Home);
        const TLatency SameLatency = LaunchedPreviewLatency(Seconds, Same);
        const TLatency StraightLatency = LaunchedPreviewLatency(Seconds, Straight);
        auto PrintLatency = [](const char* Name, const std::vector<double>& Ms) {
            std::printf("%-44s %8.2f / %8.2f  (%zu buffers)\n", Name, Percentile(Ms, 0.5),
                        Percentile(Ms, 0.95), Ms.size());
        };
        PrintLatency("engine preview (grabbers, no display)", EngineLatency.Whole);
        PrintLatency("gst_parse_launch, same elements", SameLatency.Whole);
        PrintLatency("gst_parse_launch, camera straight to RGB", StraightLatency.Whole);
        // Each element's own share, as the tracer names it.
        auto PrintElements = [](const char* Side, const TLatency& Latency) {
            std::printf("\n%s, each element's median (ms)\n", Side);
            for (const auto& [Name, Ms] : Latency.Elements)
                std::printf("  %-36s %8.3f\n", Name.c_str(), Percentile(Ms, 0.5));
        };
        PrintElements("engine preview", EngineLatency);
        PrintElements("same elements", SameLatency);
        return 0;
    }

    if (CpuOnly) {
        const int Rounds = Argc > First + 1 ? std::max(1, std::atoi(Argv[First + 1])) : 5;
        for (int Arg = First + 2; Arg < Argc; ++Arg) {
            Hd = Hd || std::strcmp(Argv[Arg], "720") == 0;
            WithPreview = WithPreview || std::strcmp(Argv[Arg], "preview") == 0;
        }
        std::printf("CPU per recorded second, MJPG %s at 30 fps + 44.1 kHz PCM%s, %d s, %d rounds\n",
                    Hd ? "1280x720 (from the camera's Motion JPEG)" : "640x480",
                    WithPreview ? ", with a preview on the X server" : "", Seconds, Rounds);
        std::printf("%-6s %13s %13s %8s\n", "round", "engine cpu/s", "launch cpu/s", "ratio");
        std::vector<double> EngineRates, LaunchRates, Ratios;
        for (int Round = 0; Round < Rounds; ++Round) {
            const TRecordRow Engine = RecordOnce(quorvid::platform::kFourccMJPG, Seconds, Home);
            const double Launch =
                LaunchCpu(Launched(quorvid::platform::kFourccMJPG, Seconds, Home)) / Seconds;
            const double Rate = Engine.Seconds > 0 ? Engine.Cpu / Engine.Seconds : -1;
            EngineRates.push_back(Rate);
            LaunchRates.push_back(Launch);
            Ratios.push_back(Launch > 0 ? Rate / Launch : -1);
            std::printf("%-6d %13.3f %13.3f %8.2f\n", Round + 1, Rate, Launch, Ratios.back());
        }
        std::printf("%-6s %13.3f %13.3f %8.2f\n", "median", Median(EngineRates), Median(LaunchRates),
                    Median(Ratios));
        return 0;
    }

    for (const std::uint32_t FourCC : {quorvid::platform::kFourccMJPG, quorvid::platform::kFourccMSVC}) {
        if (StartsOnly)
            break;
        if (FourCC == quorvid::platform::kFourccMJPG) {
            std::printf("CPU per recorded second, 640x480 at 30 fps + 44.1 kHz PCM, %d s\n", Seconds);
            std::printf("%-6s %10s %10s %12s %13s %8s\n", "codec", "engine s", "engine cpu", "launch cpu",
                        "cpu s/s e/l", "ratio");
        }
        const TRecordRow Engine = RecordOnce(FourCC, Seconds, Home);
        const double Launch = LaunchCpu(Launched(FourCC, Seconds, Home));
        const double PerSecond = Engine.Seconds > 0 ? Engine.Cpu / Engine.Seconds : -1;
        const double LaunchPerSecond = Launch / Seconds;
        std::printf("%-6s %10.2f %10.2f %12.2f %6.3f/%6.3f %8.2f\n",
                    quorvid::platform::fourCCText(FourCC).c_str(), Engine.Seconds, Engine.Cpu, Launch,
                    PerSecond, LaunchPerSecond, LaunchPerSecond > 0 ? PerSecond / LaunchPerSecond : -1);
    }

    std::printf("\nStart to first frame, %d runs (ms: median / worst)\n", Runs);
    // Interleaved, so that a busy moment of the machine falls on both sides.
    TStarts Preview, Recording, Source, Same, SameRecording;
    const auto Append = [](TStarts& To, const TStarts& From) {
        To.Returned.insert(To.Returned.end(), From.Returned.begin(), From.Returned.end());
        To.First.insert(To.First.end(), From.First.begin(), From.First.end());
    };
    const std::string Record = Home + "/launch-start.avi";
    char Chain[512];
    std::snprintf(Chain, sizeof Chain, kSourceChain, -1);
    // The engine's preview graph without its two grabbers: the webcam,
    // converter to the grabber's RGB, scaler, a sink that keeps time.
    const std::string PreviewPeer =
        SimulatedWebcam() +
        "videoconvert ! video/x-raw,format=BGR ! videoscale ! fakesink name=sink sync=true";
    const std::string SameRecordingPeer = RecordingPeer(Record);
    for (int Run = 0; Run < Runs; ++Run) {
        Append(Preview, EngineStarts(false, 1, Home));
        Append(Same, LaunchedStarts(1, PreviewPeer));
        Append(Source, LaunchedStarts(1, std::string(Chain) + "fakesink name=sink sync=true"));
        Append(Recording, EngineStarts(true, 1, Home));
        Append(SameRecording, LaunchedStarts(1, SameRecordingPeer));
    }
    std::printf("%-44s %17s %17s\n", "", "call returned", "first frame");
    auto Print = [](const char* Name, const TStarts& Ms) {
        std::printf("%-44s %8.1f / %6.1f %8.1f / %6.1f  (%zu runs)\n", Name, Median(Ms.Returned),
                    Ms.Returned.empty() ? -1.0 : *std::max_element(Ms.Returned.begin(), Ms.Returned.end()),
                    Median(Ms.First),
                    Ms.First.empty() ? -1.0 : *std::max_element(Ms.First.begin(), Ms.First.end()),
                    Ms.First.size());
    };
    Print("engine task 9 (preview)", Preview);
    Print("gst_parse_launch, preview's elements", Same);
    Print("gst_parse_launch, camera's elements only", Source);
    Print("engine task 11 (recording, MJPG)", Recording);
    Print("gst_parse_launch, recording's elements", SameRecording);
    return 0;
}

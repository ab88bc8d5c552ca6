// Event latency from the frame grabber's callback to the GUI thread's
// handlers (see bench/README.md):
//
// - engine: the component's preview of the simulated webcam (640x480 YUY2 or
//   1920x1080 MJPG, 30 fps), frame grabber on the preview, no display, motion
//   detection with the application's set-up (one cell per pixel, digit 9).
//   The stamp is taken in OnFrameOverlayUsingDIB, which the grabber's frame
//   callback raises on the streaming thread after it has handed the frame
//   over (so the kept copy of the frame is not counted); the latency ends at
//   entry of OnFrameProgress and of OnMotionDetected on the GUI thread, joined
//   by frame number. NotificationSleepTime 15 and 1 (timer mode).
// - floor: a bare appsink after videotestsrc at the same size and rate whose
//   callback stamps and posts a queued call to the GUI thread.
//
// Median, 99th percentile and maximum in ms; frames lost (stamped, later ones
// reached the handler, this one never did) and delivered twice.
//
//     QT_QPA_PLATFORM=offscreen taskset -c 0,1 <build>/bench/orvex_event_latency_bench [seconds]
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace {

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point From, Clock::time_point To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

double Percentile(std::vector<double> V, double P)
{
    if (V.empty())
        return -1;
    std::sort(V.begin(), V.end());
    const std::size_t Index = std::min(V.size() - 1, std::size_t(P * double(V.size() - 1) + 0.5));
    return V[Index];
}

struct TSummary {
    double Median = -1, P99 = -1, Max = -1;
    std::size_t Count = 0;
};

TSummary Summarise(const std::vector<double>& V)
{
    TSummary S;
    S.Count = V.size();
    if (V.empty())
        return S;
    S.Median = Percentile(V, 0.5);
    S.P99 = Percentile(V, 0.99);
    S.Max = *std::max_element(V.begin(), V.end());
    return S;
}

// Stamps on one thread, handler entries on another, joined after the run by
// frame number.
struct TLedger {
    std::mutex Lock;
    std::map<std::int64_t, Clock::time_point> Stamped;
    std::map<std::int64_t, std::vector<Clock::time_point>> Reached;
    std::atomic<bool> Open{false};

    void Stamp(std::int64_t Frame, Clock::time_point At)
    {
        if (!Open.load())
            return;
        std::lock_guard<std::mutex> Guard(Lock);
        Stamped.emplace(Frame, At);
    }
    void Reach(std::int64_t Frame, Clock::time_point At)
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Reached[Frame].push_back(At);
    }

    struct TResult {
        std::vector<double> Latency;
        std::size_t Lost = 0;
        std::size_t Twice = 0;
    };
    // Every stamped frame up to the last one that reached the handler must
    // have reached it once; later ones may still have been in flight.
    TResult Join()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        TResult R;
        std::int64_t Last = -1;
        for (const auto& [Frame, Times] : Reached)
            if (Stamped.count(Frame))
                Last = std::max(Last, Frame);
        for (const auto& [Frame, At] : Stamped) {
            const auto Found = Reached.find(Frame);
            if (Found == Reached.end()) {
                if (Frame < Last)
                    ++R.Lost;
                continue;
            }
            R.Latency.push_back(Ms(At, Found->second.front()));
            R.Twice += Found->second.size() - 1;
        }
        return R;
    }
};

void RunLoop(int Seconds)
{
    QEventLoop Loop;
    QTimer::singleShot(Seconds * 1000, &Loop, &QEventLoop::quit);
    Loop.exec();
}

int IndexOf(const std::string& List, const std::string& Name)
{
    std::istringstream In(List);
    std::string Entry;
    for (int Index = 0; std::getline(In, Entry); ++Index) {
        if (!Entry.empty() && Entry.back() == '\r')
            Entry.pop_back();
        if (Entry == Name)
            return Index;
    }
    return -1;
}

int WebcamIndex()
{
    const auto All = VideoCaptureDevices()->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Device && All[I].Device->stableKey == media::kSimulatedWebcamKey)
            return int(I);
    return -1;
}

struct TEngineRow {
    TLedger::TResult Progress, Motion;
    std::vector<double> Detector; // OnFrameProgress entry to OnMotionDetected entry, same frame
    std::size_t Frames = 0;
    bool Ran = false;
};

TEngineRow EngineRun(int Width, int Height, int SleepTime, int Seconds)
{
    TEngineRow Row;
    // The handlers use these: they outlive the component.
    TLedger Progress, Motion;
    std::map<std::int64_t, Clock::time_point> ProgressAt; // GUI thread only
    TOrvex Component;
    TOrvexEngine& Engine = Component.Engine();
    Component.SetVideoDevice(WebcamIndex());
    if (!Engine.DiscoverVideoDevice()) {
        std::fprintf(stderr, "the simulated webcam was not found (QUORVID_SIMULATED_DEVICES=1?)\n");
        return Row;
    }
    const std::string Size = std::to_string(Width) + "x" + std::to_string(Height);
    const int SizeIndex = IndexOf(Component.VideoSizes(), Size);
    const int SubtypeIndex = IndexOf(Component.VideoSubtypes(), Width > 640 ? "MJPG" : "YUY2");
    if (SizeIndex < 0 || SubtypeIndex < 0) {
        std::fprintf(stderr, "the webcam offers no %s\n", Size.c_str());
        return Row;
    }
    Component.SetVideoSize(SizeIndex);
    Component.SetVideoSubtype(SubtypeIndex);
    Component.SetFrameRate(30);
    Component.SetFrameGrabber(fg_PreviewStream);
    Engine.Settings.VideoRenderer = vr_None;
    Component.SetProperty("NotificationSleepTime", std::int64_t(SleepTime));
    Component.SetMotionDetector_Enabled(true);
    Component.MotionDetector_SetGridSize(Width, Height);
    Component.MotionDetector_SetGlobalSensitivity(9);

    Component.OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo& Info, quorvid::platform::Frame*) {
        const auto Now = Clock::now();
        Progress.Stamp(Info.FrameNumber, Now);
        Motion.Stamp(Info.FrameNumber, Now);
    };
    Component.OnFrameProgress = [&](TOrvex*, const TFrameInfo& Info) {
        const auto Now = Clock::now();
        if (!Progress.Open.load())
            return;
        Progress.Reach(Info.FrameNumber, Now);
        ProgressAt.emplace(Info.FrameNumber, Now);
    };
    Component.OnMotionDetected = [&](TOrvex*, double, const TFrameData& Data, bool&) {
        const auto Now = Clock::now();
        if (!Motion.Open.load())
            return;
        Motion.Reach(Data.FrameNumber, Now);
        const auto Found = ProgressAt.find(Data.FrameNumber);
        if (Found != ProgressAt.end())
            Row.Detector.push_back(Ms(Found->second, Now));
    };
    Component.OnMotionNotDetected = [](TOrvex*, const TFrameData&, bool&) {};

    Engine.PostTask(tc_RestartPreview);
    if (Engine.EngineState.load() != es_Preview) {
        std::fprintf(stderr, "the preview did not start at %s\n", Size.c_str());
        return Row;
    }
    RunLoop(1); // past the start of the graph
    const std::int64_t FirstFrame = Engine.FrameCounter();
    Progress.Open = true;
    Motion.Open = true;
    RunLoop(Seconds);
    Progress.Open = false;
    Motion.Open = false;
    Row.Frames = std::size_t(Engine.FrameCounter() - FirstFrame);
    Engine.PostTask(tc_StopGraph);
    Component.OnFrameOverlayUsingDIB = nullptr;
    Row.Progress = Progress.Join();
    Row.Motion = Motion.Join();
    Row.Ran = true;
    return Row;
}

// --- floor -------------------------------------------------------------------------------------

struct TFloor {
    TLedger Ledger;
    std::atomic<std::int64_t> Next{0};
};

GstFlowReturn OnSample(GstAppSink* Sink, gpointer Data) noexcept
{
    const auto Now = Clock::now();
    auto* Floor = static_cast<TFloor*>(Data);
    if (GstSample* Sample = gst_app_sink_pull_sample(Sink))
        gst_sample_unref(Sample);
    const std::int64_t Frame = Floor->Next++;
    Floor->Ledger.Stamp(Frame, Now);
    QMetaObject::invokeMethod(
        qApp, [Floor, Frame] { Floor->Ledger.Reach(Frame, Clock::now()); }, Qt::QueuedConnection);
    return GST_FLOW_OK;
}

TLedger::TResult FloorRun(int Width, int Height, int Seconds)
{
    const std::string Launch =
        "videotestsrc is-live=true pattern=ball ! video/x-raw,format=BGR,width=" + std::to_string(Width) +
        ",height=" + std::to_string(Height) + ",framerate=30/1 ! appsink name=sink sync=false max-buffers=2";
    GError* Error = nullptr;
    GstElement* Pipeline = gst_parse_launch(Launch.c_str(), &Error);
    if (!Pipeline) {
        std::fprintf(stderr, "floor: %s\n", Error ? Error->message : "no pipeline");
        g_clear_error(&Error);
        return {};
    }
    TFloor Floor;
    GstElement* Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "sink");
    GstAppSinkCallbacks Callbacks{};
    Callbacks.new_sample = &OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(Sink), &Callbacks, &Floor, nullptr);
    gst_object_unref(Sink);
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    RunLoop(1);
    Floor.Ledger.Open = true;
    RunLoop(Seconds);
    Floor.Ledger.Open = false;
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    QApplication::processEvents(); // queued calls of the last frames
    return Floor.Ledger.Join();
}

void Print(const char* Name, const TLedger::TResult& R)
{
    const TSummary S = Summarise(R.Latency);
    std::printf("  %-28s %8.2f %8.2f %8.2f %8zu %6zu %6zu\n", Name, S.Median, S.P99, S.Max, S.Count, R.Lost,
                R.Twice);
}

const char* Verdict(bool Met)
{
    return Met ? "met" : "MISSED";
}

} // namespace

int main(int Argc, char** Argv)
{
    const int Seconds = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 10;
    const std::string Home = std::filesystem::temp_directory_path() / "quorvid-event-latency-bench";
    std::filesystem::create_directories(Home);
    ::setenv("QUORVID_HOME", Home.c_str(), 1);
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    gst_init(nullptr, nullptr);
    QApplication App(Argc, Argv);

    std::printf("Frame callback to GUI-thread handler, %d s per row (ms)\n", Seconds);
    std::printf("  %-28s %8s %8s %8s %8s %6s %6s\n", "", "median", "p99", "max", "frames", "lost", "twice");
    bool AllRan = true;
    for (const auto& [Width, Height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        std::printf("%dx%d at 30 fps\n", Width, Height);
        const TLedger::TResult Floor = FloorRun(Width, Height, Seconds);
        Print("floor: appsink, queued call", Floor);
        const TSummary F = Summarise(Floor.Latency);
        for (const int SleepTime : {15, 1}) {
            const TEngineRow Row = EngineRun(Width, Height, SleepTime, Seconds);
            if (!Row.Ran) {
                AllRan = false;
                continue;
            }
            char Name[64];
            std::snprintf(Name, sizeof Name, "sleep %2d: OnFrameProgress", SleepTime);
            Print(Name, Row.Progress);
            std::snprintf(Name, sizeof Name, "sleep %2d: OnMotionDetected", SleepTime);
            Print(Name, Row.Motion);
            const TSummary D = Summarise(Row.Detector);
            std::printf("  %-28s %8.2f %8.2f %8.2f %8zu   (grabbed frames %zu)\n",
                        "progress to motion (detector)", D.Median, D.P99, D.Max, D.Count, Row.Frames);
            // Goals, against the floor plus the detector's own cost in this run.
            const TSummary M = Summarise(Row.Motion.Latency);
            const TSummary P = Summarise(Row.Progress.Latency);
            const bool Whole = Row.Progress.Lost == 0 && Row.Progress.Twice == 0 && Row.Motion.Twice == 0;
            if (SleepTime == 1) {
                const bool Median = P.Median <= F.Median + 2 && M.Median <= F.Median + D.Median + 2;
                const bool P99 = P.P99 <= F.P99 + 5 && M.P99 <= F.P99 + D.P99 + 5;
                std::printf("  goals: median %s, p99 %s, no frame lost or twice %s\n", Verdict(Median),
                            Verdict(P99), Verdict(Whole));
            } else {
                const bool P99 = P.P99 <= F.P99 + 15 + 5 && M.P99 <= F.P99 + D.P99 + 15 + 5;
                std::printf("  goals: p99 within one interval + 5 ms %s, no frame lost or twice %s\n",
                            Verdict(P99), Verdict(Whole));
            }
        }
    }
    return AllRan ? 0 : 1;
}

// The channel scan's pace on the simulated TV card (see bench/README.md):
// channels 2-69 of country 1, antenna, with a 640x480 preview running (no
// display), first with the steps on the GUI thread's timer, then on the
// tuning worker's own thread.
//
// Per scan: the time from the start call to the 68th channel's event, over
// 68, against the 200 ms step; the gaps between consecutive channel events
// (a skipped tick shows as a gap of about 400 ms); and the GUI thread's time
// in event handling during the scan (every event the application delivers,
// timed in notify), per step and the longest single event.
//
//     QT_QPA_PLATFORM=offscreen taskset -c 0,1 <build>/bench/orvex_tv_scan_bench [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_devices.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/RegistrySettings.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/registry/Registry.h"

namespace {

using quorvid::bench::DeviceIndex;

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

constexpr int kStepMs = 200;
constexpr int kChannels = 68; // 2-69

double ThreadCpuMs()
{
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) * 1e3 + double(T.tv_nsec) / 1e6;
}

// Times every event the GUI thread handles while Measuring is set: wall
// time (which includes being preempted on a loaded machine) and the
// thread's CPU time.
class TTimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* Receiver, QEvent* Event) override
    {
        if (!Measuring.load() || std::this_thread::get_id() != Gui)
            return QApplication::notify(Receiver, Event);
        const auto Start = Clock::now();
        const double CpuStart = ThreadCpuMs();
        ++Depth;
        const bool Result = QApplication::notify(Receiver, Event);
        --Depth;
        const double Ms = std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
        const double CpuMs = ThreadCpuMs() - CpuStart;
        // An event handled inside another (a nested loop, a sent event) is
        // already in the outer one's time.
        if (Depth == 0) {
            BusyMs += Ms;
            LongestMs = std::max(LongestMs, Ms);
            BusyCpuMs += CpuMs;
            LongestCpuMs = std::max(LongestCpuMs, CpuMs);
            if (Ms > 2.0) {
                ++Over2Ms;
                Slow += " " + std::to_string(int(Event->type())) + ":" +
                        (Receiver ? Receiver->metaObject()->className() : "?") + "=" +
                        std::to_string(int(Ms * 10) / 10.0).substr(0, 4);
            }
        }
        return Result;
    }

    void Reset()
    {
        BusyMs = 0;
        LongestMs = 0;
        BusyCpuMs = 0;
        LongestCpuMs = 0;
        Over2Ms = 0;
        Slow.clear();
    }

    std::atomic<bool> Measuring{false};
    std::thread::id Gui = std::this_thread::get_id();
    int Depth = 0;
    double BusyMs = 0;
    double LongestMs = 0;
    double BusyCpuMs = 0; // the GUI thread's CPU time in the same events
    double LongestCpuMs = 0;
    int Over2Ms = 0;
    std::string Slow; // the events over 2 ms: type, receiver's class, ms
};

template <typename F> bool PumpUntil(F Done, int Ms)
{
    QElapsedTimer Timer;
    Timer.start();
    while (!Done()) {
        if (Timer.elapsed() > Ms)
            return false;
        QEventLoop Loop;
        QTimer::singleShot(5, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
    return true;
}

struct TScan {
    bool Ok = false;
    double PerChannelMs = 0;
    double LongestGapMs = 0;
    int Skipped = 0;
    double GuiMsPerStep = 0;
    double LongestEventMs = 0;
    double GuiCpuMsPerStep = 0;
    double LongestEventCpuMs = 0;
    int EventsOver2Ms = 0;
    std::string Found;
    std::string Slow;
};

TScan RunScan(TTimedApplication& App, TNotificationMethod Mode)
{
    TScan Row;
    TOrvex Component;
    Component.SetVideoDevice(DeviceIndex(VideoCaptureDevices(), media::kSimulatedTunerKey));
    TOrvexEngine& Engine = Component.Engine();
    if (!Engine.DiscoverVideoDevice()) {
        std::fprintf(stderr, "the TV card is not usable\n");
        return Row;
    }
    const auto& Sizes = Engine.SizeList();
    const auto Size = std::find(Sizes.begin(), Sizes.end(), TOrvexEngine::SizeEntryText(640, 480));
    if (Size == Sizes.end()) {
        std::fprintf(stderr, "the TV card has no 640x480\n");
        return Row;
    }
    Component.SetVideoSize(int(Size - Sizes.begin()));
    Component.SetVideoRenderer(vr_None);
    Component.SetNotificationMethod(Mode);
    Component.SetTVCountryCode(1);
    Component.SetTVInputType(1);
    std::vector<Clock::time_point> Selected;
    std::string Found;
    bool Completed = false;
    Component.OnTVChannelSelected = [&](TOrvex*, const TTVChannelInfo& Info) {
        Selected.push_back(Clock::now());
        if (Info.SignalPresent)
            Found += (Found.empty() ? "" : ",") + std::to_string(Info.Channel);
    };
    Component.OnTVChannelScanCompleted = [&](TOrvex*) { Completed = true; };
    Component.StartPreview();
    if (!PumpUntil([&] { return Engine.GraphState.load() == 2; }, 10000)) {
        std::fprintf(stderr, "the preview did not start\n");
        return Row;
    }
    // Let the preview settle before the scan.
    PumpUntil([] { return false; }, 500);
    Selected.clear();
    App.Reset();
    App.Measuring = true;
    const auto Start = Clock::now();
    if (!Component.TVStartAutoScan()) {
        App.Measuring = false;
        std::fprintf(stderr, "the scan did not start\n");
        return Row;
    }
    PumpUntil([&] { return Completed; }, (kChannels + 20) * kStepMs);
    App.Measuring = false;
    Component.StopPreview();
    PumpUntil([&] { return Engine.GraphState.load() == 0; }, 5000);
    if (!Completed || Selected.size() != std::size_t(kChannels)) {
        std::fprintf(stderr, "the scan gave %zu channels%s\n", Selected.size(), Completed ? "" : ", no end");
        return Row;
    }
    Row.Ok = true;
    Row.PerChannelMs = std::chrono::duration<double, std::milli>(Selected.back() - Start).count() / kChannels;
    Clock::time_point Previous = Start;
    for (const Clock::time_point& At : Selected) {
        const double Gap = std::chrono::duration<double, std::milli>(At - Previous).count();
        Row.LongestGapMs = std::max(Row.LongestGapMs, Gap);
        Row.Skipped += Gap > 1.5 * kStepMs;
        Previous = At;
    }
    Row.GuiMsPerStep = App.BusyMs / kChannels;
    Row.LongestEventMs = App.LongestMs;
    Row.GuiCpuMsPerStep = App.BusyCpuMs / kChannels;
    Row.LongestEventCpuMs = App.LongestCpuMs;
    Row.EventsOver2Ms = App.Over2Ms;
    Row.Found = Found;
    Row.Slow = App.Slow;
    return Row;
}

} // namespace

int main(int Argc, char** Argv)
{
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    TTimedApplication App(Argc, Argv);
    const int Rounds = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 1;
    // The scan stores what it found: into stores of its own, not the user's.
    const std::filesystem::path Folder = std::filesystem::temp_directory_path() / "quorvid-tv-scan-bench";
    std::filesystem::create_directories(Folder);
    SetOrvexRegistryStore(std::make_shared<quorvid::platform::RegistryStore>(Folder / "user.dat"),
                          std::make_shared<quorvid::platform::RegistryStore>(Folder / "machine.dat"));
    std::printf("scan of channels 2-69 (country 1, antenna), 640x480 preview running, step %d ms\n", kStepMs);
    std::printf("%-7s %5s %11s %9s %7s %8s %11s %10s %6s %11s %8s\n", "mode", "round", "ms/channel", "ratio",
                "skipped", "gap max", "gui ms/step", "event max", ">2ms", "cpu ms/step", "cpu max");
    for (int Round = 1; Round <= Rounds; ++Round)
        for (const TNotificationMethod Mode : {nm_Timer, nm_Thread}) {
            const TScan Row = RunScan(App, Mode);
            if (!Row.Ok) {
                std::printf("%-7s %5d failed\n", Mode == nm_Timer ? "timer" : "thread", Round);
                continue;
            }
            std::printf("%-7s %5d %11.1f %9.3f %7d %8.1f %11.3f %10.2f %6d %11.3f %8.2f  signal on %s;%s\n",
                        Mode == nm_Timer ? "timer" : "thread", Round, Row.PerChannelMs,
                        Row.PerChannelMs / kStepMs, Row.Skipped, Row.LongestGapMs, Row.GuiMsPerStep,
                        Row.LongestEventMs, Row.EventsOver2Ms, Row.GuiCpuMsPerStep, Row.LongestEventCpuMs,
                        Row.Found.c_str(), Row.Slow.c_str());
            std::fflush(stdout);
        }
    SetOrvexRegistryStore(nullptr);
    std::filesystem::remove_all(Folder);
    return 0;
}

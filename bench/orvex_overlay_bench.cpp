// The capture engine's frame path with overlays: videotestsrc pattern=ball,
// 600 BGRx frames at 640x480 and 1920x1080, through the component's frame
// grabber into a null renderer, with the engine's frame callback drawing the
// component's default text template (and the task side taking frames over as
// in a preview), against gst-launch-1.0 running the same source into
// fakesink sync=false in the same run. Prints CPU milliseconds per frame
// (user + system, every thread) and what each row adds over the same graph
// without the grabber. Each row runs Repeats times (default 3) and keeps its
// least disturbed run, the minimum.
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_overlay_bench [frames [repeats]]
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/frames/OverlaySettings.h"
#include "platform/media/MediaType.h"

namespace {

using namespace quorvid::orvex;
using quorvid::bench::LaunchCpu;
using quorvid::bench::ProcessCpu;
namespace media = quorvid::platform::media;

enum class TRow { NoGrabber, Grabber, GrabberWithOverlay };

// CPU seconds of this process from the start of the graph to its end; Seen
// counts the frames the engine's callback saw.
double EngineCpu(TRow Row, int Frames, int Width, int Height, long& Seen)
{
    TOrvex Component;
    TOrvexEngine& Engine = Component.Engine();
    if (Row == TRow::GrabberWithOverlay) {
        Component.SetTextOverlay_String(kDefaultTextOverlayString);
        Component.SetTextOverlay_Enabled(true);
    }
    std::atomic<long> Count{0};
    Component.OnFrameProgress = [](TOrvex*, const TFrameInfo&) {};
    Component.OnFrameOverlayUsingDIB = [&Count](TOrvex*, const TFrameInfo&, quorvid::platform::Frame*) {
        ++Count;
    };
    Engine.EngineState = es_Preview;
    Engine.Build.ParametersSet = true;
    if (!Engine.CreateFilterGraph())
        return -1;
    auto Source = Engine.FilterGraph->addFilter(
        "videotestsrc", "source", {{"pattern", "ball"}, {"num-buffers", std::to_string(Frames)}});
    if (!Source)
        return -1;
    MediaType Type;
    Type.majorType = media::MEDIATYPE_Video;
    Type.subtype = media::MEDIASUBTYPE_RGB32;
    Type.formatType = media::FORMAT_VideoInfo;
    Type.bitmap.biWidth = Width;
    Type.bitmap.biHeight = -Height;
    Type.bitmap.biBitCount = 32;
    Type.avgTimePerFrame = 333333;
    TFilterRef Held = Engine.FilterGraph->addFilter("identity", "format");
    if (!Held || !Engine.FilterGraph->connectDirect(Source->findPin("src"), Held->findPin("sink"), &Type))
        return -1;
    TPinRef Pin = Held->findPin("src");
    if (Row != TRow::NoGrabber && !Engine.InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, fgf_RGB32))
        return -1;
    TFilterRef Renderer;
    if (!Engine.InsertFilter(media::GuidToText(media::CLSID_NullRenderer), Pin, Renderer, "Null Renderer"))
        return -1;
    const double Before = ProcessCpu();
    if (!Engine.ChangeGraphState(2))
        return -1;
    // The GUI loop runs the task side as in a preview, and takes the graph's
    // events; the end of the streams ends the row.
    while (!Engine.GraphCompleted.load() && Engine.GraphActive.load()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double After = ProcessCpu();
    Seen = Count.load();
    Engine.ClearGraph(true);
    return After - Before;
}

} // namespace

int main(int Argc, char** Argv)
{
    // The component's state (registry, logs) goes to a throw-away folder.
    const auto Home =
        std::filesystem::temp_directory_path() / ("quorvid-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Home);
    ::setenv("QUORVID_HOME", Home.c_str(), 1);
    QApplication App(Argc, Argv);
    const int Frames = Argc > 1 ? std::atoi(Argv[1]) : 600;
    const int Repeats = Argc > 2 ? std::atoi(Argv[2]) : 3;
    auto Least = [Repeats](auto&& Measure) {
        double Best = -1;
        for (int I = 0; I < Repeats; ++I) {
            const double Cpu = Measure();
            if (Cpu < 0)
                return -1.0;
            if (Best < 0 || Cpu < Best)
                Best = Cpu;
        }
        return Best;
    };
    struct TNamed {
        const char* Name;
        TRow Row;
    };
    const TNamed Rows[] = {
        {"graph without grabber", TRow::NoGrabber},
        {"grabber, frame callback", TRow::Grabber},
        {"grabber, default template drawn", TRow::GrabberWithOverlay},
    };
    std::printf("%-34s %10s %12s %12s\n", "row", "size", "cpu ms/frame", "added ms");
    for (const auto& [Width, Height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        const std::string Size = std::to_string(Width) + "x" + std::to_string(Height);
        const double Launch = Least([&] {
            return LaunchCpu({"videotestsrc", "pattern=ball", "num-buffers=" + std::to_string(Frames), "!",
                              "video/x-raw,format=BGRx,width=" + std::to_string(Width) +
                                  ",height=" + std::to_string(Height) + ",framerate=30/1",
                              "!", "fakesink", "sync=false"});
        });
        std::printf("%-34s %10s %12.3f %12s\n", "gst-launch-1.0 (same source)", Size.c_str(),
                    Launch * 1000 / Frames, "");
        double Base = 0;
        for (const TNamed& Row : Rows) {
            bool AllFrames = true;
            const double Cpu = Least([&] {
                long Seen = 0;
                const double C = EngineCpu(Row.Row, Frames, Width, Height, Seen);
                AllFrames = AllFrames && (Row.Row == TRow::NoGrabber || Seen == Frames);
                return C;
            });
            if (Cpu < 0 || !AllFrames) {
                std::printf("%-34s %10s failed\n", Row.Name, Size.c_str());
                continue;
            }
            const double PerFrame = Cpu * 1000 / Frames;
            if (Row.Row == TRow::NoGrabber)
                Base = PerFrame;
            std::printf("%-34s %10s %12.3f %12.3f\n", Row.Name, Size.c_str(), PerFrame, PerFrame - Base);
        }
    }
    std::error_code Ignored;
    std::filesystem::remove_all(Home, Ignored);
    return 0;
}

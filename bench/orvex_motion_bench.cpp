// Motion detection through the component per frame (Google Benchmark), with
// the application's set-up (MotionDetector_Enabled, one cell per pixel,
// sensitivity 9) and OnMotionDetected assigned, on a running preview's state:
//   - BM_GuiThreadStep: what the GUI thread pays per frame in the program's
//     timer mode: the hand-over of the newest frame and FrameProgress, which
//     runs ProcessFrame, DetectMotion and raises the motion event;
//   - BM_StreamingSide: the frame callback on the streaming thread (the copy
//     the task side takes over), for the whole per-frame cost;
//   - BM_DetectorOnly: TImplMotionDetector::DetectFrame on the same frames,
//     so the component's own share shows.
// Frames alternate between two camera-like pictures (noise of a few levels,
// one block moved), so every comparison finds motion.
//
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 <build>/bench/orvex_motion_bench --benchmark_min_time=0.5

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/moving_scene.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/motion/MotionDetector.h"
#include "platform/frame/Frame.h"

namespace {

using namespace quorvid::orvex;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

constexpr std::int64_t kFrame30 = 333333; // 100 ns

Frame Picture(int Width, int Height, PixelFormat Format, int Index)
{
    return quorvid::bench::MovingScenePicture(Width, Height, Format, Index, false);
}

QApplication& Application()
{
    static int Argc = 1;
    static char Name[] = "orvex_motion_bench";
    static char* Argv[] = {Name, nullptr};
    static QApplication* App = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(Argc, Argv);
    }();
    return *App;
}

// A component in a running preview's state with the application's set-up.
struct TBench {
    TOrvex Component;
    std::vector<Frame> Frames;
    std::int64_t Time = 0;
    std::int64_t Detected = 0;
    std::size_t Next = 0;

    TBench(int Width, int Height, PixelFormat Format)
    {
        Frames.push_back(Picture(Width, Height, Format, 0));
        Frames.push_back(Picture(Width, Height, Format, 1));
        Component.OnMotionDetected = [this](TOrvex*, double, const TFrameData&, bool&) { ++Detected; };
        Component.OnMotionNotDetected = [](TOrvex*, const TFrameData&, bool&) {};
        Component.SetMotionDetector_Enabled(true);
        Component.MotionDetector_SetGridSize(Width, Height);
        Component.MotionDetector_SetGlobalSensitivity(9);
        TOrvexEngine& Engine = Component.Engine();
        Engine.EngineState = es_Preview;
        Engine.CheckBuildOptions(false);
        Engine.GraphActive = true;
        Engine.GraphState = 2;
    }
    ~TBench() { Component.Engine().EngineState = es_Idle; }

    void Deliver()
    {
        Frame& F = Frames[Next++ % Frames.size()];
        TOrvexEngine::TFrameArgs Args;
        Args.Frame = &F;
        Args.StartTime = Time;
        Args.StopTime = Time + kFrame30;
        Args.DataLength = std::int32_t(F.byteSize());
        Time += kFrame30;
        Component.Engine().FrameCallback(Args);
    }
    void TaskSide()
    {
        TOrvexEngine& Engine = Component.Engine();
        if (Engine.HandOverFrame())
            Engine.FrameProgress();
    }
};

PixelFormat FormatOf(std::int64_t Bits)
{
    return Bits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24;
}

void BM_GuiThreadStep(benchmark::State& State)
{
    Application();
    TBench Bench(int(State.range(0)), int(State.range(1)), FormatOf(State.range(2)));
    for (int I = 0; I < 8; ++I) { // past the first frames of a run
        Bench.Deliver();
        Bench.TaskSide();
    }
    const std::int64_t Before = Bench.Detected;
    for (auto _ : State) {
        State.PauseTiming();
        Bench.Deliver();
        State.ResumeTiming();
        Bench.TaskSide();
    }
    State.counters["detected_share"] =
        double(Bench.Detected - Before) / double(std::max<std::int64_t>(State.iterations(), 1));
}

void BM_StreamingSide(benchmark::State& State)
{
    Application();
    TBench Bench(int(State.range(0)), int(State.range(1)), FormatOf(State.range(2)));
    for (auto _ : State) {
        Bench.Deliver();
        State.PauseTiming();
        Bench.TaskSide();
        State.ResumeTiming();
    }
}

void BM_DetectorOnly(benchmark::State& State)
{
    const int Width = int(State.range(0)), Height = int(State.range(1));
    const PixelFormat Format = FormatOf(State.range(2));
    std::vector<std::shared_ptr<const Frame>> Frames = {
        std::make_shared<const Frame>(Picture(Width, Height, Format, 0)),
        std::make_shared<const Frame>(Picture(Width, Height, Format, 1))};
    TImplMotionDetector Detector;
    Detector.SetEnabled(true);
    Detector.SetGridSize(Width, Height);
    Detector.SetAllSensitivities(9);
    std::int64_t Time = 0;
    std::size_t Next = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Detector.DetectFrame(Frames[Next++ % 2], Time));
        Time += kFrame30;
    }
}

void Sizes(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"width", "height", "bits"});
    for (const std::int64_t Bits : {24, 32}) {
        B->Args({640, 480, Bits});
        B->Args({1920, 1080, Bits});
    }
}

BENCHMARK(BM_GuiThreadStep)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingSide)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorOnly)->Apply(Sizes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// A multiplexed master's work per frame (Google Benchmark), against a plain
// copy of the frame:
//   - BM_MasterDispatch: MultiplexedFrameCallback on a running master's
//     state: the stamp, the camera index, the marker test and the copy into
//     the linked slave's inbox (the slave takes each frame outside the
//     timing, as its own thread would, so the slot is free every time);
//   - BM_MarkerDispatch: the same for a marker frame (no copy);
//   - BM_Memcpy: memcpy of the frame's bytes into one buffer (warm);
//   - BM_MemcpyRotating: memcpy into two buffers in turn, each read out
//     after its copy outside the timing, as the inbox's pool buffers are
//     written by the master and read by the slave.
// Frames are BGR24, top-down as the grabber hands them over; allocs_per_frame
// counts allocations in the timed loop. Every case times each frame itself
// (manual time): pausing the benchmark's timer around the slave's part costs
// more than a 640x480 frame's dispatch differs from its copy.
//
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 <build>/bench/orvex_multiplexed_bench --benchmark_min_time=0.5

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/counting_allocator.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/frame/Frame.h"

namespace {

using namespace quorvid::orvex;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

QApplication& Application()
{
    static int Argc = 1;
    static char Name[] = "orvex_multiplexed_bench";
    static char* Argv[] = {Name, nullptr};
    static QApplication* App = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(Argc, Argv);
    }();
    return *App;
}

// Camera 0's picture, or a marker frame.
Frame Picture(int Width, int Height, bool Marker)
{
    Frame F = Frame::allocate(Width, Height, PixelFormat::BGR24, false);
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = F.scanLine(Y);
        for (int X = 0; X < Width; ++X) {
            Row[X * 3] = Marker ? 0xC0 : std::uint8_t(X);
            Row[X * 3 + 1] = Marker ? 0 : std::uint8_t(Y);
            Row[X * 3 + 2] = 0;
        }
    }
    if (!Marker)
        F.scanLine(Height - 1)[0] = 0;
    return F;
}

// A master in a running preview's state with one slave linked for camera 0.
struct TBench {
    TOrvex Master;
    TOrvex Slave;
    Frame Picture;
    std::vector<std::uint8_t> Taken;
    std::int64_t Time = 0;

    TBench(int Width, int Height, bool Marker) : Picture(::Picture(Width, Height, Marker))
    {
        Master.SetMultiplexedRole(mr_MultiplexedMaster);
        Master.SetMultiplexedSlave1ID(Slave.UniqueID());
        Slave.SetMultiplexedRole(mr_MultiplexedSlave);
        TOrvexEngine& Engine = Master.Engine();
        Engine.EngineState = es_Preview;
        Engine.LinkSlaves();
        Engine.GraphActive = true;
        Engine.GraphState = 2;
        Slave.Engine().SlaveInbox->Open(Width, Height, 24, Picture.stride());
        Taken.resize(std::size_t(Slave.Engine().SlaveInbox->FrameBytes()));
    }
    ~TBench()
    {
        Master.Engine().GraphActive = false;
        Master.Engine().EngineState = es_Idle;
    }

    void Dispatch()
    {
        TOrvexEngine::TFrameArgs Args;
        Args.Frame = &Picture;
        Args.StartTime = Time;
        Args.StopTime = Time + 333333;
        Args.DataLength = std::int32_t(Picture.byteSize());
        Time += 333333;
        Master.Engine().MultiplexedFrameCallback(Args);
    }
    void SlaveTakes() { Slave.Engine().SlaveInbox->Take(Taken.data(), Taken.size()); }
};

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point From, TClock::time_point To)
{
    return std::chrono::duration<double>(To - From).count();
}

void RunDispatch(benchmark::State& State, bool Marker)
{
    Application();
    TBench Bench(int(State.range(0)), int(State.range(1)), Marker);
    Bench.Dispatch();
    Bench.SlaveTakes();
    const std::int64_t DeliveredBefore = Bench.Slave.Engine().SlaveInbox->Delivered();
    const std::uint64_t Allocations = AllocationCount();
    for (auto _ : State) {
        const TClock::time_point Start = TClock::now();
        Bench.Dispatch();
        State.SetIterationTime(Seconds(Start, TClock::now()));
        Bench.SlaveTakes();
    }
    const double Iterations = double(std::max<benchmark::IterationCount>(State.iterations(), 1));
    State.counters["allocs_per_frame"] = double(AllocationCount() - Allocations) / Iterations;
    State.counters["delivered_share"] =
        double(Bench.Slave.Engine().SlaveInbox->Delivered() - DeliveredBefore) / Iterations;
    State.SetBytesProcessed(State.iterations() * std::int64_t(Bench.Picture.byteSize()));
}

void BM_MasterDispatch(benchmark::State& State)
{
    RunDispatch(State, false);
}

void BM_MarkerDispatch(benchmark::State& State)
{
    RunDispatch(State, true);
}

void BM_Memcpy(benchmark::State& State)
{
    const Frame F = Picture(int(State.range(0)), int(State.range(1)), false);
    std::vector<std::uint8_t> Out(F.byteSize());
    for (auto _ : State) {
        const TClock::time_point Start = TClock::now();
        std::memcpy(Out.data(), F.data(), F.byteSize());
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
        State.SetIterationTime(Seconds(Start, TClock::now()));
    }
    State.SetBytesProcessed(State.iterations() * std::int64_t(F.byteSize()));
}

void BM_MemcpyRotating(benchmark::State& State)
{
    const Frame F = Picture(int(State.range(0)), int(State.range(1)), false);
    std::vector<std::uint8_t> Out[2] = {std::vector<std::uint8_t>(F.byteSize()),
                                        std::vector<std::uint8_t>(F.byteSize())};
    std::vector<std::uint8_t> Taken(F.byteSize());
    std::size_t Next = 0;
    for (auto _ : State) {
        std::uint8_t* To = Out[Next].data();
        const TClock::time_point Start = TClock::now();
        std::memcpy(To, F.data(), F.byteSize());
        benchmark::DoNotOptimize(To);
        benchmark::ClobberMemory();
        State.SetIterationTime(Seconds(Start, TClock::now()));
        std::memcpy(Taken.data(), To, F.byteSize());
        benchmark::DoNotOptimize(Taken.data());
        Next ^= 1;
    }
    State.SetBytesProcessed(State.iterations() * std::int64_t(F.byteSize()));
}

void Sizes(benchmark::internal::Benchmark* B)
{
    B->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseManualTime();
}

BENCHMARK(BM_MasterDispatch)->Apply(Sizes);
BENCHMARK(BM_MarkerDispatch)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_MemcpyRotating)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();

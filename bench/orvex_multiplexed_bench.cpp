// A multiplexed master's work per frame (Google Benchmark), against a plain
// copy of the frame:
//   - BM_MasterDispatch: MultiplexedFrameCallback on a running master's
//     state: the stamp, the camera index, the marker test and the copy into
//     the linked slave's inbox (the slave takes each frame outside the
//     timing, as its own thread would, so the slot is free every time);
//   - BM_MasterDispatchShared: the same for a frame in a media buffer of a
//     pool that grows on demand, as the grabber hands it over in a running
//     graph: the slave gets a reference to the buffer, not a copy (the
//     slave's own copy into its stream, outside the timing, is the one it
//     makes either way);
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

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/counting_allocator.h"
#include "orvex/Multiplexed.h"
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

// A frame in a media buffer of a pool that makes more buffers when all are
// out (GStreamer's video pools are made so unless an element limits them).
struct TPooledFrame {
    GstBufferPool* Pool = nullptr;
    GstBuffer* Buffer = nullptr;
    GstMapInfo Map{};
    Frame View;

    TPooledFrame(const Frame& Source)
    {
        gst_init(nullptr, nullptr);
        Pool = gst_buffer_pool_new();
        GstStructure* Config = gst_buffer_pool_get_config(Pool);
        gst_buffer_pool_config_set_params(Config, nullptr, guint(Source.byteSize()), 0, 0);
        if (!gst_buffer_pool_set_config(Pool, Config) || !gst_buffer_pool_set_active(Pool, TRUE) ||
            gst_buffer_pool_acquire_buffer(Pool, &Buffer, nullptr) != GST_FLOW_OK ||
            !gst_buffer_map(Buffer, &Map, GST_MAP_READWRITE))
            return;
        std::memcpy(Map.data, Source.data(), Source.byteSize());
        View =
            Frame::wrap(Map.data, Source.width(), Source.height(), Source.format(), Source.stride(), false);
    }
    ~TPooledFrame()
    {
        if (Buffer) {
            if (Map.data)
                gst_buffer_unmap(Buffer, &Map);
            gst_buffer_unref(Buffer);
        }
        gst_buffer_pool_set_active(Pool, FALSE);
        gst_object_unref(Pool);
    }
    TPooledFrame(const TPooledFrame&) = delete;
    TPooledFrame& operator=(const TPooledFrame&) = delete;
};

// A master in a running preview's state with one slave linked for camera 0.
struct TBench {
    TOrvex Master;
    TOrvex Slave;
    Frame Picture;
    std::unique_ptr<TPooledFrame> Pooled; // when the frame comes in a media buffer
    std::vector<std::uint8_t> Taken;
    std::int64_t Time = 0;

    TBench(int Width, int Height, bool Marker, bool InMediaBuffer)
        : Picture(::Picture(Width, Height, Marker)),
          Pooled(InMediaBuffer ? std::make_unique<TPooledFrame>(Picture) : nullptr)
    {
        Master.SetMultiplexedRole(mr_MultiplexedMaster);
        Master.SetMultiplexedSlave1ID(Slave.UniqueID());
        Slave.SetMultiplexedRole(mr_MultiplexedSlave);
        TOrvexEngine& Engine = Master.Engine();
        Engine.EngineState = es_Preview;
        Engine.LinkSlaves();
        Engine.GraphActive = true;
        Engine.GraphState = 2;
        Slave.Engine().Multiplex->Inbox->Open(Width, Height, 24, Picture.stride());
        Taken.resize(std::size_t(Slave.Engine().Multiplex->Inbox->FrameBytes()));
    }
    ~TBench()
    {
        Master.Engine().GraphActive = false;
        Master.Engine().EngineState = es_Idle;
    }

    void Dispatch()
    {
        TOrvexEngine::TFrameArgs Args;
        Args.Frame = Pooled ? &Pooled->View : &Picture;
        Args.NativeBuffer = Pooled ? Pooled->Buffer : nullptr;
        Args.StartTime = Time;
        Args.StopTime = Time + 333333;
        Args.DataLength = std::int32_t(Picture.byteSize());
        Time += 333333;
        Master.Engine().MultiplexedFrameCallback(Args);
    }
    void SlaveTakes() { Slave.Engine().Multiplex->Inbox->Take(Taken.data(), Taken.size()); }
};

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point From, TClock::time_point To)
{
    return std::chrono::duration<double>(To - From).count();
}

void RunDispatch(benchmark::State& State, bool Marker, bool InMediaBuffer = false)
{
    Application();
    TBench Bench(int(State.range(0)), int(State.range(1)), Marker, InMediaBuffer);
    if (InMediaBuffer && Bench.Pooled->View.isNull()) {
        State.SkipWithError("no media buffer for the frame");
        return;
    }
    Bench.Dispatch();
    Bench.SlaveTakes();
    const std::int64_t DeliveredBefore = Bench.Slave.Engine().Multiplex->Inbox->Delivered();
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
        double(Bench.Slave.Engine().Multiplex->Inbox->Delivered() - DeliveredBefore) / Iterations;
    State.counters["shared_share"] =
        double(Bench.Slave.Engine().Multiplex->Inbox->Shared()) / (Iterations + 1);
    State.SetBytesProcessed(State.iterations() * std::int64_t(Bench.Picture.byteSize()));
}

void BM_MasterDispatch(benchmark::State& State)
{
    RunDispatch(State, false);
}

void BM_MasterDispatchShared(benchmark::State& State)
{
    RunDispatch(State, false, true);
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
BENCHMARK(BM_MasterDispatchShared)->Apply(Sizes);
BENCHMARK(BM_MarkerDispatch)->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_MemcpyRotating)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();

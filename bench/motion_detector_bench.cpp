// Cost of one motion comparison per frame (Google Benchmark), against peers
// run in the same binary on the same frames:
//   - OpenCV: absdiff + threshold + countNonZero over the frame bytes, with
//     its output images allocated once (default threads, and one thread);
//   - a memcpy of both frames, the floor of any pass that reads them.
// Each iteration hands the detector the next frame of a pool whose frames
// alternate between two camera-like pictures, so every comparison finds
// motion. "cold:0" cycles through two frames that stay in the caches;
// "cold:1" through a pool of at least 96 MiB, so each frame comes from
// memory as a camera's would.
//
// Every global allocation is counted; a Compare benchmark reports the
// allocations per frame it saw (allocs_per_frame), which must be 0.
//
//   taskset -c 0,1 build/bench/bench/motion_detector_bench --benchmark_min_time=0.5

#include "bench/counting_allocator.h"
#include "bench/moving_scene.h"
#include "orvex/motion/MotionDetector.h"
#include "platform/frame/Frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using quorvid::orvex::TImplMotionDetector;
using quorvid::orvex::TMotionFrame;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

constexpr std::size_t kColdPoolBytes = std::size_t{96} << 20;

Frame Picture(int Width, int Height, PixelFormat Format, int Index)
{
    return quorvid::bench::MovingScenePicture(Width, Height, Format, Index, true);
}

// The frames to cycle through: the two pictures, or copies of them in
// separate memory filling the cold pool.
std::vector<TMotionFrame> Pool(int Width, int Height, int Bits, bool Cold)
{
    const PixelFormat Format = Bits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24;
    const Frame Pictures[2] = {Picture(Width, Height, Format, 0), Picture(Width, Height, Format, 1)};
    std::size_t Count = 2;
    if (Cold)
        Count = std::max<std::size_t>(2, (kColdPoolBytes / Pictures[0].byteSize() + 1) & ~std::size_t{1});
    std::vector<TMotionFrame> Frames;
    for (std::size_t I = 0; I < Count; ++I)
        Frames.push_back(std::make_shared<const Frame>(Pictures[I % 2].clone()));
    return Frames;
}

enum Setup : int { kApplication = 0, kDefaultGrid = 1 };
enum PrePass : int { kNone = 0, kGrey = 1, kNoise = 2, kBoth = 3 };

// Arguments: width, height, bits, cold, set-up, ReduceCPULoad, pre-passes.
void BM_Compare(benchmark::State& State)
{
    const int Width = static_cast<int>(State.range(0));
    const int Height = static_cast<int>(State.range(1));
    const std::vector<TMotionFrame> Frames =
        Pool(Width, Height, static_cast<int>(State.range(2)), State.range(3) != 0);
    TImplMotionDetector Detector;
    Detector.SetEnabled(true);
    if (State.range(4) == kApplication) {
        // As the application sets it up: one cell per pixel, sensitivity 9.
        Detector.SetGridSize(Width, Height);
        Detector.SetAllSensitivities(9);
    }
    Detector.SetReduceCPULoad(static_cast<int>(State.range(5)));
    Detector.SetGreyScale((State.range(6) & kGrey) != 0);
    Detector.SetReduceVideoNoise((State.range(6) & kNoise) != 0);
    // Past the first reference and the skipped result.
    std::int64_t Time = 0;
    for (; Time < 3; ++Time)
        Detector.Compare(Frames[static_cast<std::size_t>(Time) % Frames.size()], Time);

    double RatioSum = 0;
    const std::uint64_t AllocationsBefore = AllocationCount();
    for (auto _ : State) {
        const bool Moved = Detector.Compare(Frames[static_cast<std::size_t>(Time) % Frames.size()], Time);
        ++Time;
        benchmark::DoNotOptimize(Moved);
        RatioSum += Detector.MotionRatio();
    }
    const std::uint64_t Allocated = AllocationCount() - AllocationsBefore;
    State.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(Allocated) / static_cast<double>(State.iterations()));
    State.counters["ratio"] = benchmark::Counter(RatioSum / static_cast<double>(State.iterations()));
    State.SetItemsProcessed(State.iterations());
}

// absdiff + threshold + countNonZero over the bytes of two frames, with the
// threshold of sensitivity 9 (a difference above 4 counts).
void BM_OpenCV(benchmark::State& State)
{
    const int Width = static_cast<int>(State.range(0));
    const int Height = static_cast<int>(State.range(1));
    const int Bits = static_cast<int>(State.range(2));
    const std::vector<TMotionFrame> Frames = Pool(Width, Height, Bits, State.range(3) != 0);
    const int Threads = static_cast<int>(State.range(4));
    const int RowBytes = Width * Bits / 8;
    std::vector<cv::Mat> Views;
    for (const TMotionFrame& F : Frames)
        Views.emplace_back(Height, RowBytes, CV_8UC1, const_cast<std::uint8_t*>(F->data()),
                           static_cast<std::size_t>(F->stride()));
    cv::Mat Difference(Height, RowBytes, CV_8UC1);
    cv::Mat Mask(Height, RowBytes, CV_8UC1);
    const int ThreadsBefore = cv::getNumThreads();
    if (Threads > 0)
        cv::setNumThreads(Threads);
    std::size_t Next = 1;
    for (auto _ : State) {
        cv::absdiff(Views[Next - 1], Views[Next], Difference);
        cv::threshold(Difference, Mask, 4, 255, cv::THRESH_BINARY);
        const int Changed = cv::countNonZero(Mask);
        benchmark::DoNotOptimize(Changed);
        Next = Next + 1 == Views.size() ? 1 : Next + 1;
    }
    cv::setNumThreads(ThreadsBefore);
    State.SetItemsProcessed(State.iterations());
}

// The floor: two frames read and written once.
void BM_MemcpyBothFrames(benchmark::State& State)
{
    const std::vector<TMotionFrame> Frames =
        Pool(static_cast<int>(State.range(0)), static_cast<int>(State.range(1)),
             static_cast<int>(State.range(2)), State.range(3) != 0);
    const std::size_t Bytes = Frames[0]->byteSize();
    std::vector<std::uint8_t> CopyA(Bytes), CopyB(Bytes);
    std::size_t Next = 1;
    for (auto _ : State) {
        std::memcpy(CopyA.data(), Frames[Next - 1]->data(), Bytes);
        std::memcpy(CopyB.data(), Frames[Next]->data(), Bytes);
        benchmark::DoNotOptimize(CopyA.data());
        benchmark::DoNotOptimize(CopyB.data());
        benchmark::ClobberMemory();
        Next = Next + 1 == Frames.size() ? 1 : Next + 1;
    }
    State.SetItemsProcessed(State.iterations());
}

void Sizes(benchmark::internal::Benchmark* B, const std::vector<int>& Colds,
           const std::vector<std::int64_t>& Tail)
{
    for (int Cold : Colds)
        for (int Bits : {24, 32})
            for (const auto& Size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1920, 1080}}) {
                std::vector<std::int64_t> Arguments{Size.first, Size.second, Bits, Cold};
                Arguments.insert(Arguments.end(), Tail.begin(), Tail.end());
                B->Args(Arguments);
            }
}

void CompareArguments(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"w", "h", "bits", "cold", "setup", "step", "prepass"});
    Sizes(B, {0, 1}, {kApplication, 1, kNone});
    Sizes(B, {0}, {kApplication, 2, kNone});
    Sizes(B, {0}, {kDefaultGrid, 1, kNone});
    Sizes(B, {0}, {kDefaultGrid, 2, kNone});
    // The pre-passes, on the application's set-up.
    for (int Pass : {kGrey, kNoise, kBoth})
        for (int Step : {1, 2})
            Sizes(B, {0}, {kApplication, Step, Pass});
}

void OpenCVArguments(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"w", "h", "bits", "cold", "threads"});
    for (int Threads : {0, 1})
        Sizes(B, {0, 1}, {Threads});
}

void MemcpyArguments(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"w", "h", "bits", "cold"});
    Sizes(B, {0, 1}, {});
}

BENCHMARK(BM_Compare)->Apply(CompareArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV)->Apply(OpenCVArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyBothFrames)->Apply(MemcpyArguments)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

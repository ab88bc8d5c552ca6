// Cost of one motion comparison per frame (Google Benchmark), against peers
// run in the same binary on the same frames:
//   - OpenCV: absdiff + threshold + countNonZero over the frame bytes, with
//     its output images allocated once (default threads, and one thread);
//   - a memcpy of both frames, the floor of any pass that reads them.
// Each iteration hands the detector the other of two camera-like frames, so
// every comparison finds motion and renews its reference.
//
// Every global allocation is counted; a Compare benchmark reports the
// allocations per frame it saw (allocs_per_frame), which must be 0.
//
//   taskset -c 0,1 build/bench/bench/motion_detector_bench --benchmark_min_time=0.5

#include "bench/counting_allocator.h"
#include "orvex/motion/MotionDetector.h"
#include "platform/frame/Frame.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using quorvid::orvex::TImplMotionDetector;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

// Two frames of a camera looking at a still scene with sensor noise (a few
// levels either way) and one object that moved by 24 pixels.
struct TFramePair {
    Frame First;
    Frame Second;
};

const TFramePair& FramesFor(int Width, int Height, PixelFormat Format)
{
    static std::vector<std::pair<std::string, TFramePair>> Made;
    const std::string Key =
        std::to_string(Width) + "x" + std::to_string(Height) + "/" + std::to_string(static_cast<int>(Format));
    for (const auto& Entry : Made)
        if (Entry.first == Key)
            return Entry.second;
    std::mt19937 Random(static_cast<unsigned>(Width * 31 + Height));
    std::uniform_int_distribution<int> Noise(-3, 3);
    TFramePair Pair{Frame::allocate(Width, Height, Format, true),
                    Frame::allocate(Width, Height, Format, true)};
    const int Bytes = Format == PixelFormat::BGRA32 ? 4 : 3;
    const int Block = Width / 8;
    for (int Index = 0; Index < 2; ++Index) {
        Frame& F = Index == 0 ? Pair.First : Pair.Second;
        const int BlockLeft = Width / 3 + Index * 24;
        for (int Y = 0; Y < Height; ++Y) {
            std::uint8_t* Row = F.scanLine(Y);
            for (int X = 0; X < Width; ++X) {
                const bool InBlock =
                    X >= BlockLeft && X < BlockLeft + Block && Y >= Height / 3 && Y < Height / 3 + Block;
                for (int C = 0; C < 3; ++C) {
                    const int Scene = InBlock ? 230 - 40 * C : (X * (C + 1) + Y * (3 - C)) / 8 % 200 + 20;
                    Row[X * Bytes + C] = static_cast<std::uint8_t>(Scene + Noise(Random));
                }
                if (Bytes == 4)
                    Row[X * Bytes + 3] = 0;
            }
        }
    }
    return Made.emplace_back(Key, std::move(Pair)).second;
}

PixelFormat FormatOf(int Bits)
{
    return Bits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24;
}

enum Setup : int { kApplication = 0, kDefaultGrid = 1 };
enum PrePass : int { kNone = 0, kGrey = 1, kNoise = 2, kBoth = 3 };

// Arguments: width, height, bits, set-up, ReduceCPULoad, pre-passes.
void BM_Compare(benchmark::State& State)
{
    const int Width = static_cast<int>(State.range(0));
    const int Height = static_cast<int>(State.range(1));
    const TFramePair& Frames = FramesFor(Width, Height, FormatOf(static_cast<int>(State.range(2))));
    TImplMotionDetector Detector;
    Detector.SetEnabled(true);
    if (State.range(3) == kApplication) {
        // As the application sets it up: one cell per pixel, sensitivity 9.
        Detector.SetGridSize(Width, Height);
        Detector.SetAllSensitivities(9);
    }
    Detector.SetReduceCPULoad(static_cast<int>(State.range(4)));
    Detector.SetGreyScale((State.range(5) & kGrey) != 0);
    Detector.SetReduceVideoNoise((State.range(5) & kNoise) != 0);
    // Past the first reference and the skipped result.
    std::int64_t Time = 0;
    for (int I = 0; I < 3; ++I)
        Detector.Compare(I % 2 ? Frames.Second : Frames.First, Time++);

    double RatioSum = 0;
    const std::uint64_t AllocationsBefore = AllocationCount();
    for (auto _ : State) {
        const bool Moved = Detector.Compare(Time % 2 ? Frames.Second : Frames.First, Time);
        ++Time;
        benchmark::DoNotOptimize(Moved);
        RatioSum += Detector.MotionRatio();
    }
    const std::uint64_t Allocated = AllocationCount() - AllocationsBefore;
    State.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(Allocated) / static_cast<double>(State.iterations()));
    State.counters["ratio"] = benchmark::Counter(RatioSum / static_cast<double>(State.iterations()));
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) *
                            static_cast<std::int64_t>(Frames.First.byteSize()));
}

// absdiff + threshold + countNonZero over the bytes of the two frames, with
// the threshold of sensitivity 9 (a difference above 4 counts).
void BM_OpenCV(benchmark::State& State)
{
    const int Width = static_cast<int>(State.range(0));
    const int Height = static_cast<int>(State.range(1));
    const int Bits = static_cast<int>(State.range(2));
    const int Threads = static_cast<int>(State.range(3));
    const TFramePair& Frames = FramesFor(Width, Height, FormatOf(Bits));
    const int RowBytes = Width * Bits / 8;
    const cv::Mat First(Height, RowBytes, CV_8UC1, const_cast<std::uint8_t*>(Frames.First.data()),
                        static_cast<std::size_t>(Frames.First.stride()));
    const cv::Mat Second(Height, RowBytes, CV_8UC1, const_cast<std::uint8_t*>(Frames.Second.data()),
                         static_cast<std::size_t>(Frames.Second.stride()));
    cv::Mat Difference(Height, RowBytes, CV_8UC1);
    cv::Mat Mask(Height, RowBytes, CV_8UC1);
    const int ThreadsBefore = cv::getNumThreads();
    if (Threads > 0)
        cv::setNumThreads(Threads);
    long Counter = 0;
    for (auto _ : State) {
        cv::absdiff(Counter % 2 ? Second : First, Counter % 2 ? First : Second, Difference);
        cv::threshold(Difference, Mask, 4, 255, cv::THRESH_BINARY);
        const int Changed = cv::countNonZero(Mask);
        benchmark::DoNotOptimize(Changed);
        ++Counter;
    }
    cv::setNumThreads(ThreadsBefore);
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) *
                            static_cast<std::int64_t>(Frames.First.byteSize()));
}

// The floor: both frames read and written once.
void BM_MemcpyBothFrames(benchmark::State& State)
{
    const int Width = static_cast<int>(State.range(0));
    const int Height = static_cast<int>(State.range(1));
    const TFramePair& Frames = FramesFor(Width, Height, FormatOf(static_cast<int>(State.range(2))));
    const std::size_t Bytes = Frames.First.byteSize();
    std::vector<std::uint8_t> CopyA(Bytes), CopyB(Bytes);
    for (auto _ : State) {
        std::memcpy(CopyA.data(), Frames.First.data(), Bytes);
        std::memcpy(CopyB.data(), Frames.Second.data(), Bytes);
        benchmark::DoNotOptimize(CopyA.data());
        benchmark::DoNotOptimize(CopyB.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * static_cast<std::int64_t>(Bytes));
}

void Sizes(benchmark::internal::Benchmark* B, const std::vector<std::int64_t>& Tail)
{
    for (const auto& Size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1920, 1080}})
        for (int Bits : {24, 32}) {
            std::vector<std::int64_t> Arguments{Size.first, Size.second, Bits};
            Arguments.insert(Arguments.end(), Tail.begin(), Tail.end());
            B->Args(Arguments);
        }
}

void CompareArguments(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"w", "h", "bits", "setup", "step", "prepass"});
    for (int Setup : {kApplication, kDefaultGrid})
        for (int Step : {1, 2})
            Sizes(B, {Setup, Step, kNone});
    // The pre-passes, on the application's set-up.
    for (int Pass : {kGrey, kNoise, kBoth})
        for (int Step : {1, 2})
            Sizes(B, {kApplication, Step, Pass});
}

void OpenCVArguments(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"w", "h", "bits", "threads"});
    for (int Threads : {0, 1})
        Sizes(B, {Threads});
}

void MemcpyArguments(benchmark::internal::Benchmark* B)
{
    B->ArgNames({"w", "h", "bits"});
    Sizes(B, {});
}

BENCHMARK(BM_Compare)->Apply(CompareArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCV)->Apply(OpenCVArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyBothFrames)->Apply(MemcpyArguments)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// The grabber's picture steps alone, on one core: CPU time per frame at 640x480
// and 1920x1080 BGRx, on a frame of videotestsrc pattern=ball. Rows follow the
// engine's settings: the flips, line doubling, brightness with contrast, the
// HSV steps, all six colour steps, and everything at once.
#include "orvex/filters/PictureChain.h"

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quorvid::torvex;

// The tenth frame of the ball pattern (the ball has moved off its start).
std::vector<std::uint8_t> BallFrame(int Width, int Height)
{
    const std::string Launch =
        "videotestsrc pattern=ball num-buffers=10 ! video/x-raw,format=BGRx,width=" + std::to_string(Width) +
        ",height=" + std::to_string(Height) + " ! appsink name=out sync=false";
    GstElement* Pipeline = gst_parse_launch(Launch.c_str(), nullptr);
    GstElement* Sink = gst_bin_get_by_name(GST_BIN(Pipeline), "out");
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    std::vector<std::uint8_t> Frame;
    for (int I = 0; I < 10; ++I) {
        GstSample* Sample = gst_app_sink_pull_sample(GST_APP_SINK(Sink));
        if (Sample == nullptr)
            break;
        GstMapInfo Map;
        gst_buffer_map(gst_sample_get_buffer(Sample), &Map, GST_MAP_READ);
        Frame.assign(Map.data, Map.data + Map.size);
        gst_buffer_unmap(gst_sample_get_buffer(Sample), &Map);
        gst_sample_unref(Sample);
    }
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Sink);
    gst_object_unref(Pipeline);
    return Frame;
}

struct TRow {
    const char* Name;
    std::function<void(const TPlane&)> Run;
};

const std::vector<TRow>& Rows()
{
    static const std::vector<TRow> R = {
        {"flip vertical + mirror",
         [](const TPlane& P) {
             FlipVertical(P);
             MirrorHorizontal(P);
         }},
        {"line doubling", [](const TPlane& P) { DoubleLines(P); }},
        {"brightness + contrast",
         [](const TPlane& P) {
             ApplyColorWork(P, {20, 40, 0, 0, false, false});
         }},
        {"saturation + hue",
         [](const TPlane& P) {
             ApplyColorWork(P, {0, 0, 60, 17, false, false});
         }},
        // Settings beyond the 32-bit lanes take the exact one-pixel path: what
        // a plain version of the arithmetic costs.
        {"saturation + hue, one pixel at a time",
         [](const TPlane& P) {
             ApplyColorWork(P, {0, 0, 5000, 17, false, false});
         }},
        {"five colour steps (no grey)",
         [](const TPlane& P) {
             ApplyColorWork(P, {20, 40, 60, 17, false, true});
         }},
        {"all six colour steps",
         [](const TPlane& P) {
             ApplyColorWork(P, {20, 40, 60, 17, true, true});
         }},
        {"everything",
         [](const TPlane& P) {
             DoubleLines(P);
             FlipVertical(P);
             MirrorHorizontal(P);
             ApplyColorWork(P, {20, 40, 60, 17, false, true});
         }},
    };
    return R;
}

void Steps(benchmark::State& State, int Width, int Height, const TRow* Row)
{
    const std::vector<std::uint8_t> Source = BallFrame(Width, Height);
    std::vector<std::uint8_t> Work = Source;
    const TPlane Plane{Work.data(), Width, Height, static_cast<std::ptrdiff_t>(Width) * 4, 4};
    for (auto _ : State) {
        // Every iteration starts from the untouched frame.
        State.PauseTiming();
        std::memcpy(Work.data(), Source.data(), Source.size());
        State.ResumeTiming();
        Row->Run(Plane);
        benchmark::DoNotOptimize(Work.data());
    }
}

} // namespace

int main(int Argc, char** Argv)
{
    gst_init(&Argc, &Argv);
    for (const auto& [Width, Height] : {std::pair{640, 480}, std::pair{1920, 1080}})
        for (const TRow& Row : Rows())
            benchmark::RegisterBenchmark(
                (std::string(Row.Name) + "/" + std::to_string(Width) + "x" + std::to_string(Height)).c_str(),
                [W = Width, H = Height, R = &Row](benchmark::State& S) { Steps(S, W, H, R); })
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&Argc, Argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

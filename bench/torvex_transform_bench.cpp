// The transform against GStreamer's own elements on the same work, one
// 1280x720 BGRx frame per iteration (Google Benchmark): each orientation
// against videoflip with the method that gives the same picture, half size
// against videoscale method=nearest-neighbour to 640x360. Both run as
// elements in a harness on the calling thread, fed the same frame (the tenth
// of videotestsrc pattern=ball), output pulled and released, so each row
// holds the element's whole per-frame cost: buffer, mapping and copy.
//
// The transform comes from the build tree:
//     taskset -c 3 <build>/bench/torvex_transform_bench
#include "orvex/filters/Torvex.h"

#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string FrameCaps()
{
    return "video/x-raw,format=BGRx,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
           ",framerate=30/1,pixel-aspect-ratio=1/1";
}

GstBuffer* BallFrame()
{
    static GstBuffer* Frame = [] {
        GstHarness* H = gst_harness_new("videotestsrc");
        gst_util_set_object_arg(G_OBJECT(H->element), "pattern", "ball");
        gst_harness_set_sink_caps_str(H, FrameCaps().c_str());
        gst_harness_play(H);
        GstBuffer* B = nullptr;
        for (int I = 0; I < 10; ++I) {
            if (B != nullptr)
                gst_buffer_unref(B);
            B = gst_harness_pull(H);
        }
        GstBuffer* Copy = gst_buffer_copy_deep(B);
        gst_buffer_unref(B);
        gst_harness_teardown(H);
        return Copy;
    }();
    return Frame;
}

bool LoadTorvex()
{
    static const bool Loaded = [] {
        GError* Error = nullptr;
        GstPlugin* Plugin = gst_plugin_load_file(TORVEX_LIBRARY, &Error);
        if (Error != nullptr)
            g_error_free(Error);
        if (Plugin != nullptr)
            gst_object_unref(Plugin);
        return Plugin != nullptr;
    }();
    return Loaded;
}

void Run(benchmark::State& State, GstHarness* H)
{
    gst_harness_set_src_caps_str(H, FrameCaps().c_str());
    GstBuffer* Frame = BallFrame();
    // Negotiation and the first allocations stay out of the measurement.
    for (int I = 0; I < 3; ++I) {
        gst_harness_push(H, gst_buffer_ref(Frame));
        GstBuffer* Out = gst_harness_pull(H);
        if (Out == Frame) {
            State.SkipWithError("the element passed the frame through untouched");
            gst_buffer_unref(Out);
            gst_harness_teardown(H);
            return;
        }
        gst_buffer_unref(Out);
    }
    for (auto _ : State) {
        if (gst_harness_push(H, gst_buffer_ref(Frame)) != GST_FLOW_OK) {
            State.SkipWithError("the element refused the frame");
            break;
        }
        GstBuffer* Out = gst_harness_pull(H);
        benchmark::DoNotOptimize(Out);
        gst_buffer_unref(Out);
    }
    gst_harness_teardown(H);
}

void Ours(benchmark::State& State, int Rotation, bool HalfSize)
{
    if (!LoadTorvex()) {
        State.SkipWithError("libtorvex.so could not be loaded");
        return;
    }
    GstHarness* H = gst_harness_new(kTorvexTransformFactory);
    gpointer Unknown = nullptr;
    g_object_get(H->element, "control-interface", &Unknown, nullptr);
    auto* U = static_cast<TorvexUnknown*>(Unknown);
    auto* Control = static_cast<ITransformControl*>(U->queryInterface(U, IID_ITransformControl));
    TransformSettings S{};
    S.Rotation = Rotation;
    S.HalfSize = HalfSize ? 1 : 0;
    Control->SetSettings(Control, &S);
    Run(State, H);
}

void Theirs(benchmark::State& State, const char* Launch)
{
    Run(State, gst_harness_new_parse(Launch));
}

// The videoflip direction that gives each orientation's picture (its older
// "method" property is not taken from a launch line here).
const char* const kFlip[] = {
    nullptr,
    "videoflip video-direction=90r",
    "videoflip video-direction=180",
    "videoflip video-direction=90l",
    "videoflip video-direction=horiz",
    "videoflip video-direction=ur-ll",
    "videoflip video-direction=vert",
    "videoflip video-direction=ul-lr",
};
const char* const kNames[] = {"",
                              "rt_90_deg",
                              "rt_180_deg",
                              "rt_270_deg",
                              "rt_0_deg_mirror",
                              "rt_90_deg_mirror",
                              "rt_180_deg_mirror",
                              "rt_270_deg_mirror"};

void Register()
{
    for (int R = 1; R <= 7; ++R) {
        benchmark::RegisterBenchmark((std::string(kNames[R]) + "/torvextransform").c_str(),
                                     [R](benchmark::State& S) { Ours(S, R, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(kNames[R]) + "/videoflip").c_str(),
                                     [R](benchmark::State& S) { Theirs(S, kFlip[R]); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("half_size/torvextransform", [](benchmark::State& S) {
        Ours(S, 0, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("half_size/videoscale", [](benchmark::State& S) {
        GstHarness* H = gst_harness_new_parse("videoscale method=nearest-neighbour");
        gst_harness_set_sink_caps_str(H, "video/x-raw,format=BGRx,width=640,height=360");
        Run(S, H);
    })->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

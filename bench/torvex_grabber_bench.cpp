// The frame grabber in a whole pipeline: videotestsrc pattern=ball, 600 BGRx
// frames at 640x480 and 1920x1080, into fakesink sync=false, against
// gst-launch-1.0 running the same source into the same sink in the same run.
// Prints CPU milliseconds per frame (user + system, every thread) and what the
// grabber adds over the same pipeline without it. Each row runs Repeats times
// (default 3) and keeps its least disturbed run, the minimum.
//
// The grabber comes from the build tree through GST_PLUGIN_PATH:
//     GST_PLUGIN_PATH=<build>/orvex/filters/plugin <build>/bench/torvex_grabber_bench [frames [repeats]]
#include "bench/process_cpu.h"
#include "orvex/filters/Torvex.h"

#include <gst/gst.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quorvid::bench::LaunchCpu;
using quorvid::bench::ProcessCpu;

// Builds the source half of every pipeline, with the frame count as num-buffers so the source ends
// with EOS; for example, Source(600, 640, 480) gives "videotestsrc pattern=ball num-buffers=600 !
// video/x-raw,format=BGRx,width=640,height=480,framerate=30/1".
std::string Source(int Frames, int Width, int Height)
{
    return "videotestsrc pattern=ball num-buffers=" + std::to_string(Frames) +
           " ! video/x-raw,format=BGRx,width=" + std::to_string(Width) + ",height=" + std::to_string(Height) +
           ",framerate=30/1";
}

// Frame callback installed on the grabber: it only counts, so the callback adds almost nothing to
// the measured cost.
void CountFrame(GrabberControlBlock* Block, std::int64_t, std::int64_t, const TorvexSample*, std::int32_t,
                TorvexFrameView*)
{
    // UserData points at the Frames counter that InProcessCpu sets on the block, which is main's
    // Seen.
    ++*static_cast<long*>(Block->UserData);
}

// CPU seconds of this process while the pipeline runs to its end; the grabber
// (when the pipeline has one named "g") gets the settings first.
double InProcessCpu(const std::string& Launch, const VideoProcessingBlock* Settings, long& Frames)
{
    // Any parse error, even one reported alongside a pipeline, returns -1, which Least treats as a
    // failed row.
    GError* Error = nullptr;
    GstElement* Pipeline = gst_parse_launch(Launch.c_str(), &Error);
    if (Error != nullptr) {
        std::fprintf(stderr, "%s\n", Error->message);
        g_error_free(Error);
        return -1;
    }
    // Only pipelines that contain "torvexgrabber name=g" have an element named "g"; the baseline
    // pipeline skips this block.
    if (GstElement* G = gst_bin_get_by_name(GST_BIN(Pipeline), "g")) {
        gpointer Raw = nullptr;
        g_object_get(G, "control-interface", &Raw, nullptr);
        auto* Unknown = static_cast<TorvexUnknown*>(Raw);
        auto* Control = static_cast<IGrabberControl*>(Unknown->queryInterface(Unknown, IID_IGrabberControl));
        GrabberControlBlock* Block = nullptr;
        // SetKind hands back the control block; its counter and callback are set here, before
        // PLAYING, so the first frame is already counted.
        Control->SetKind(Control, GRB_RGB, &Block);
        Block->UserData = &Frames;
        TorvexStore(Block->FrameCallback, &CountFrame);
        // Grabber rows in main always pass a block, so "no settings" means an all-zero block
        // rather than nullptr.
        if (Settings != nullptr)
            Control->SetVideoProcessing(Control, Settings);
        // Drops the reference that gst_bin_get_by_name returned; the pipeline keeps its own.
        gst_object_unref(G);
    }
    // The CPU reading is taken before the state change, so preroll and thread start-up count
    // towards the run.
    const double Before = ProcessCpu();
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    GstBus* Bus = gst_element_get_bus(Pipeline);
    // Waits with no timeout for the first EOS or ERROR on the bus.
    GstMessage* End = gst_bus_timed_pop_filtered(
        Bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double After = ProcessCpu();
    // Only an EOS counts as a finished run; an error, or no message at all, makes the result -1.
    const bool Ok = End != nullptr && GST_MESSAGE_TYPE(End) == GST_MESSAGE_EOS;
    if (End != nullptr)
        gst_message_unref(End);
    gst_object_unref(Bus);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    return Ok ? After - Before : -1;
}

// ColorWorkEnabled is set only when a colour setting is non-zero; for example,
// Block(0,0,0,0,false,false,true,true) gives flips with ColorWorkEnabled false.
VideoProcessingBlock Block(std::int32_t B, std::int32_t C, std::int32_t S, std::int32_t H, bool Grey,
                           bool Invert, bool FlipH, bool FlipV)
{
    VideoProcessingBlock P{};
    P.Brightness = B;
    P.Contrast = C;
    P.Saturation = S;
    P.Hue = H;
    P.GrayScale = Grey;
    P.InvertColors = Invert;
    P.FlipHorizontal = FlipH;
    P.FlipVertical = FlipV;
    P.ColorWorkEnabled = B != 0 || C != 0 || S != 0 || H != 0 || Grey || Invert;
    return P;
}

} // namespace

int main(int Argc, char** Argv)
{
    gst_init(&Argc, &Argv);
    const int Frames = Argc > 1 ? std::atoi(Argv[1]) : 600;
    const int Repeats = Argc > 2 ? std::atoi(Argv[2]) : 3;
    // Runs Measure Repeats times and keeps the smallest; for example, runs of 0.52, 0.48 and 0.50
    // s give 0.48. Any negative run returns -1 at once, and a Repeats of zero or less also returns
    // -1.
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
    // Looking the factory up first ends the program with status 1, rather than letting every
    // grabber row report failed.
    GstElementFactory* Factory = gst_element_factory_find(kTorvexGrabberFactory);
    if (Factory == nullptr) {
        std::fprintf(stderr,
                     "torvexgrabber not found: point GST_PLUGIN_PATH at <build>/orvex/filters/plugin\n");
        return 1;
    }
    gst_object_unref(Factory);

    struct TRow {
        const char* Name;
        bool Grabber;
        VideoProcessingBlock Settings;
    };
    // The pipeline without the grabber must stay first: it sets Base, which the later rows
    // subtract.
    const TRow Rows[] = {
        {"pipeline without grabber", false, {}},
        {"grabber, no settings", true, Block(0, 0, 0, 0, false, false, false, false)},
        {"grabber, flips", true, Block(0, 0, 0, 0, false, false, true, true)},
        {"grabber, brightness + contrast", true, Block(20, 40, 0, 0, false, false, false, false)},
        {"grabber, saturation + hue", true, Block(0, 0, 60, 17, false, false, false, false)},
        {"grabber, all six colour steps", true, Block(20, 40, 60, 17, true, true, false, false)},
    };
    std::printf("%-34s %10s %12s %12s\n", "row", "size", "cpu ms/frame", "added ms");
    for (const auto& [Width, Height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        const std::string Src = Source(Frames, Width, Height);
        const std::string Size = std::to_string(Width) + "x" + std::to_string(Height);
        // The gst-launch-1.0 figure is printed only for comparison; the added column is taken
        // against the in-process row.
        const double Launch = Least([&] { return LaunchCpu(Src + " ! fakesink sync=false"); });
        std::printf("%-34s %10s %12.3f %12s\n", "gst-launch-1.0 (same pipeline)", Size.c_str(),
                    Launch * 1000 / Frames, "");
        // Base stays 0 until the baseline row succeeds, so if that row fails, each added value
        // equals its row's own cost.
        double Base = 0;
        for (const TRow& Row : Rows) {
            long Seen = 0;
            const std::string Pipeline =
                Src + (Row.Grabber ? " ! torvexgrabber name=g" : "") + " ! fakesink sync=false";
            bool AllFrames = true;
            const double Cpu = Least([&] {
                // Seen is reset for each repeat, but AllFrames carries across them, so one repeat
                // with a wrong count fails the whole row.
                Seen = 0;
                const double C = InProcessCpu(Pipeline, Row.Grabber ? &Row.Settings : nullptr, Seen);
                AllFrames = AllFrames && (!Row.Grabber || Seen == Frames);
                return C;
            });
            if (Cpu < 0 || !AllFrames) {
                std::printf("%-34s %10s failed\n", Row.Name, Size.c_str());
                continue;
            }
            // CPU seconds to milliseconds per frame; for example, 0.3 s over 600 frames gives 0.5
            // ms.
            const double PerFrame = Cpu * 1000 / Frames;
            if (!Row.Grabber)
                Base = PerFrame;
            std::printf("%-34s %10s %12.3f %12.3f\n", Row.Name, Size.c_str(), PerFrame,
                        Row.Grabber ? PerFrame - Base : 0.0);
        }
    }
    return 0;
}

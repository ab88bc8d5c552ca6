// Seek latency of the component's player: PlayerFramePosition on a paused
// clip until that frame has reached the player's grabber, over random
// frames, against the same flushing accurate seeks on a bare graph of the
// media layer (the file's decoder and converters into a frame sink, no
// grabber, no display) in the same run. Prints the median and the 95th
// percentile in milliseconds of each.
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/player_seek_bench clip... [--seeks N]
//
// Clips as in bench/README.md (1080p MJPG, MPEG-4 with 50-frame GOPs, H.264
// with 250-frame GOPs, made with ffmpeg).
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "platform/media/Pipeline.h"

namespace {

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

struct Figures {
    double median = -1;
    double p95 = -1;
};

Figures Summarise(std::vector<double> Ms)
{
    if (Ms.empty())
        return {};
    std::sort(Ms.begin(), Ms.end());
    return {Ms[Ms.size() / 2], Ms[std::min(Ms.size() - 1, Ms.size() * 95 / 100)]};
}

double Since(Clock::time_point Start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

Figures PlayerSeeks(const std::string& Clip, const std::vector<std::int64_t>& Frames, std::int64_t& Count)
{
    TOrvex Component;
    Component.SetVideoRenderer(vr_None);
    Component.SetFrameGrabberRGBFormat(fgf_RGB24);
    Component.SetAutoStartPlayer(false);
    Component.SetPlayerFileName(Clip);
    // Counted as the frames are handed over, as the backward benchmark does:
    // a DIB frame handler would itself make the player convert and copy
    // every frame, which the bare graph's sink does not.
    std::atomic<long> Seen{0};
    Component.OnFrameProgress = [&Seen](TOrvex*, const TFrameInfo&) { ++Seen; };
    if (!Component.OpenPlayer())
        return {};
    Count = Component.PlayerFrameCount();
    std::vector<double> Ms;
    for (const std::int64_t Frame : Frames) {
        const long Before = Seen.load();
        const auto Start = Clock::now();
        Component.SetPlayerFramePosition(Frame % std::max<std::int64_t>(Count, 1) + 1);
        while (Seen.load() == Before && Since(Start) < 5000)
            QApplication::processEvents();
        Ms.push_back(Since(Start));
    }
    return Summarise(Ms);
}

Figures BareSeeks(const std::string& Clip, const std::vector<std::int64_t>& Frames, std::int64_t Count,
                  std::int64_t FrameDuration)
{
    auto Graph = media::Graph::create("bare");
    if (!Graph)
        return {};
    std::string Error;
    auto Source = Graph->renderFile(Clip, "Source", &Error);
    std::atomic<long> Seen{0};
    auto Sink = Graph->addFrameSink("Sink", [&Seen](const media::TappedFrame&) { ++Seen; });
    if (!Source || !Sink || !Graph->connect(Source->findPin("Video"), Sink->findPin("sink"), &Error) ||
        !Graph->pause()) {
        std::fprintf(stderr, "bare graph: %s\n", Error.c_str());
        return {};
    }
    std::vector<double> Ms;
    for (const std::int64_t Frame : Frames) {
        const auto Start = Clock::now();
        Graph->setPosition((Frame % std::max<std::int64_t>(Count, 1)) * FrameDuration);
        Ms.push_back(Since(Start));
    }
    return Summarise(Ms);
}

} // namespace

int main(int Argc, char** Argv)
{
    QApplication App(Argc, Argv);
    int Seeks = 100;
    std::vector<std::string> Clips;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (Arg == "--seeks" && I + 1 < Argc)
            Seeks = std::max(1, std::atoi(Argv[++I]));
        else
            Clips.push_back(Arg);
    }
    std::mt19937_64 Random(20261213);
    std::vector<std::int64_t> Frames(std::size_t(Seeks), 0);
    for (auto& Frame : Frames)
        Frame = std::int64_t(Random() >> 1);
    std::printf("%-40s %8s %14s %14s %14s %14s %8s\n", "clip", "frames", "player median", "player p95",
                "bare median", "bare p95", "ratio");
    for (const std::string& Clip : Clips) {
        std::int64_t Count = 0;
        const Figures Player = PlayerSeeks(Clip, Frames, Count);
        TOrvex Probe;
        Probe.SetVideoRenderer(vr_None);
        Probe.SetAutoStartPlayer(false);
        Probe.SetPlayerFileName(Clip);
        const std::int64_t FrameDuration = Probe.OpenPlayer() ? Probe.Engine().Player->FrameDuration : 400000;
        const Figures Bare = BareSeeks(Clip, Frames, Count, FrameDuration);
        std::printf("%-40s %8lld %14.2f %14.2f %14.2f %14.2f %8.2f\n", Clip.c_str(),
                    static_cast<long long>(Count), Player.median, Player.p95, Bare.median, Bare.p95,
                    Bare.median > 0 ? Player.median / Bare.median : 0.0);
    }
    return 0;
}

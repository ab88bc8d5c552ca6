// Backward play and opening of the component's player against a bare graph
// of the media layer.
//
// - Backwards: PlayerBackwards from the clip's last frame to its first at a
//   speed high enough that decoding, not the stepping clock, sets the pace
//   (PlayerSpeedRatio 64), frames per second the player hands over (its
//   frame progress events); beside it the clip rendered by the player's
//   decode rules into a frame sink (no grabber, no display) played through
//   one reverse-rate segment as fast as it goes. Goal: the
//   player at least 0.8x the bare graph. The paced figure (speed 1) is
//   printed too: it should be the clip's own rate. `1st back`: from
//   PlayerBackwards until its first frame was handed over (the segment's
//   decode back to an IDR picture, or the time until a refused segment falls
//   back to seeking).
// - Open: OpenPlayer until its first frame was handed over, against the bare
//   graph's render and preroll. Goal: at most 1.2x.
//
// Every run of either side is a process of its own (this program started
// again with --side), after one untimed open of the clip: a reverse
// segment's start is mostly page faults on the few hundred megabytes the
// decoder gathers, a graph run after another in the same process found part
// of that memory already mapped, and a user's first backward play of a clip
// finds it cold as a bare program does.
//
// Nothing draws on or reads the player's frames here, as in plain playback:
// the player keeps the decoder's frames unconverted.
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/player_backward_bench clip... [--runs N]
//
// Clips as in bench/README.md (player seek latency).
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "platform/media/FilePlayer.h"
#include "platform/media/Pipeline.h"

namespace {

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point Start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

double Median(std::vector<double> Values)
{
    if (Values.empty())
        return -1;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

struct PlayerFigures {
    double openMs = -1;
    double backwardsFps = -1;
    double pacedFps = -1;
    double seekFps = -1;
    double firstBackMs = -1;
    std::int64_t frames = 0;
    bool reverse = false;
};

// Lets the GUI thread sleep in its event loop for at most Ms, as the program
// does between events: spinning instead would take a core from the graph's
// threads on a two-core machine.
void IdleFor(int Ms)
{
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// Frames per second of one backward run from the last frame at Speed; in
// *FirstMs the time until its first frame was handed over.
double BackwardRun(TOrvex& Component, std::atomic<long>& Seen, std::int64_t Frames, double Speed,
                   double* FirstMs = nullptr)
{
    Component.SetPlayerSpeedRatio(Speed);
    Component.SetPlayerFramePosition(Frames);
    // The seek is a task of its own: done, and its frame handed over, before
    // the clock starts, so the run times backward play alone.
    for (const auto Positioned = Clock::now();
         Component.Engine().QueuedTaskCount() > 0 && Since(Positioned) < 10000;)
        IdleFor(1);
    IdleFor(20);
    const long Before = Seen.load();
    const auto Start = Clock::now();
    Component.PlayerBackwards();
    double First = -1;
    do {
        if (First < 0 && Seen.load() > Before)
            First = Since(Start);
        IdleFor(1);
    } while (Component.Engine().SteppingActive.load() && Since(Start) < 120000);
    if (First < 0 && Seen.load() > Before)
        First = Since(Start);
    if (FirstMs)
        *FirstMs = First;
    const double Ms = Since(Start);
    return Ms > 0 ? double(Seen.load() - Before) * 1000.0 / Ms : -1;
}

// Sets the component up as the runs want it and opens Clip; the time until
// its first frame was handed over, or -1.
double OpenClip(TOrvex& Component, const std::string& Clip, std::atomic<long>& Seen)
{
    Component.SetVideoRenderer(vr_None);
    Component.SetFrameGrabberRGBFormat(fgf_RGB24);
    Component.SetAutoStartPlayer(false);
    Component.SetPlayerFileName(Clip);
    Component.OnFrameProgress = [&Seen](TOrvex*, const TFrameInfo&) { ++Seen; };
    const auto Start = Clock::now();
    if (!Component.OpenPlayer())
        return -1;
    while (Seen.load() == 0 && Since(Start) < 10000)
        IdleFor(1);
    return Seen.load() > 0 ? Since(Start) : -1;
}

PlayerFigures PlayerRun(const std::string& Clip)
{
    PlayerFigures Figures;
    TOrvex Component;
    std::atomic<long> Seen{0};
    Figures.openMs = OpenClip(Component, Clip, Seen);
    if (Figures.openMs < 0)
        return Figures;
    Figures.frames = Component.PlayerFrameCount();
    Figures.reverse = Component.Engine().Player->PlaysInReverse;
    Figures.backwardsFps = BackwardRun(Component, Seen, Figures.frames, 64.0, &Figures.firstBackMs);
    Figures.pacedFps = BackwardRun(Component, Seen, std::min<std::int64_t>(Figures.frames, 50), 1.0);
    // The same clip stepped back by a seek a frame, as a clip whose demuxer
    // cannot play in reverse is.
    Component.Engine().Player->PlaysInReverse = false;
    Figures.seekFps = BackwardRun(Component, Seen, Figures.frames, 64.0);
    return Figures;
}

struct BareFigures {
    double prerollMs = -1;
    double backwardsFps = -1;
};

// The bare graph prerolled and, when Backwards, played through one reverse
// segment.
BareFigures BareRun(const std::string& Clip, std::int64_t Frames, bool Backwards = true)
{
    BareFigures Figures;
    auto Graph = media::Graph::create("bare");
    if (!Graph)
        return Figures;
    std::atomic<long> Seen{0};
    const auto Start = Clock::now();
    std::string Error;
    auto Source = media::RenderPlayerClip(*Graph, Clip, "Source", media::PlayerDecodeRules{}, &Error);
    auto Sink = Graph->addFrameSink("Sink", [&Seen](const media::TappedFrame&) { ++Seen; });
    if (!Source || !Sink || !Graph->connect(Source->findPin("Video"), Sink->findPin("sink"), &Error) ||
        !Graph->pause()) {
        std::fprintf(stderr, "bare graph: %s\n", Error.c_str());
        return Figures;
    }
    Figures.prerollMs = Since(Start);
    if (!Backwards) {
        Graph->stop();
        return Figures;
    }
    const auto Duration = Graph->duration();
    const long Before = Seen.load();
    // Timed from the segment's start, as the player's run is from its first step.
    const auto Played = Clock::now();
    // The player's bounds: a segment's first frame within 3 s, at most 250
    // frames gathered back to an IDR picture.
    if (!Duration || !media::StartReverseSegment(*Graph, *Duration, &Error, 3000, 250)) {
        std::fprintf(stderr, "bare graph backwards: %s\n", Error.c_str());
        return Figures;
    }
    Graph->run();
    bool Ended = false;
    while (!Ended && Seen.load() - Before < Frames && Since(Played) < 120000) {
        for (const auto& Event : Graph->takeEvents())
            Ended = Ended || Event.code == media::GraphEventCode::Complete ||
                    Event.code == media::GraphEventCode::ErrorAbort;
        IdleFor(1);
    }
    const double Ms = Since(Played);
    Figures.backwardsFps = Ms > 0 ? double(Seen.load() - Before) * 1000.0 / Ms : -1;
    Graph->stop();
    return Figures;
}

// Runs one side once in a fresh process of this program; its figures, or
// nothing when it failed.
std::vector<double> RunSide(const std::string& Side, const std::string& Clip, std::int64_t Frames)
{
    QProcess Child;
    Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Child.start(
        QCoreApplication::applicationFilePath(),
        {"--side", QString::fromStdString(Side), QString::fromStdString(Clip), QString::number(Frames)});
    if (!Child.waitForFinished(300000) || Child.exitStatus() != QProcess::NormalExit ||
        Child.exitCode() != 0) {
        std::fprintf(stderr, "%s run of %s failed\n", Side.c_str(), Clip.c_str());
        return {};
    }
    std::istringstream Line(Child.readAllStandardOutput().toStdString());
    std::vector<double> Figures;
    for (double Value; Line >> Value;)
        Figures.push_back(Value);
    return Figures;
}

// The child's side: one run, its figures on one line. Each side first opens
// the clip once, untimed, as it would have opened clips before in a program
// that has run a while: the plugins, the codecs and (for the player) the
// component's own filter library are loaded once a process. That decodes one
// frame; the memory a reverse segment gathers stays cold.
int SideMain(const std::string& Side, const std::string& Clip, std::int64_t Frames)
{
    if (Side == "player") {
        {
            TOrvex WarmUp;
            std::atomic<long> Seen{0};
            if (OpenClip(WarmUp, Clip, Seen) < 0)
                return 1;
        }
        const PlayerFigures F = PlayerRun(Clip);
        std::printf("%f %f %f %f %f %lld %d\n", F.openMs, F.backwardsFps, F.pacedFps, F.seekFps,
                    F.firstBackMs, static_cast<long long>(F.frames), F.reverse ? 1 : 0);
        return F.openMs < 0 ? 1 : 0;
    }
    if (BareRun(Clip, 0, false).prerollMs < 0)
        return 1;
    const BareFigures F = BareRun(Clip, Frames);
    std::printf("%f %f\n", F.prerollMs, F.backwardsFps);
    return F.prerollMs < 0 ? 1 : 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    QApplication App(Argc, Argv);
    if (Argc == 5 && std::string(Argv[1]) == "--side")
        return SideMain(Argv[2], Argv[3], std::atoll(Argv[4]));
    int Runs = 3;
    std::vector<std::string> Clips;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (Arg == "--runs" && I + 1 < Argc)
            Runs = std::max(1, std::atoi(Argv[++I]));
        else
            Clips.push_back(Arg);
    }
    std::printf("%-24s %7s %8s %10s %10s %10s %10s %10s %10s %10s %6s %6s\n", "clip", "frames", "reverse",
                "open ms", "preroll ms", "back fps", "bare fps", "seek fps", "paced fps", "1st back", "open",
                "back");
    for (const std::string& Clip : Clips) {
        std::vector<double> Open, Preroll, Back, BareBack, Paced, Seek, FirstBack;
        std::int64_t Frames = 0;
        bool Reverse = false;
        for (int Run = 0; Run < Runs; ++Run) {
            const std::vector<double> Player = RunSide("player", Clip, 0);
            if (Player.size() != 7)
                continue;
            Frames = static_cast<std::int64_t>(Player[5]);
            Reverse = Player[6] != 0;
            const std::vector<double> Bare = RunSide("bare", Clip, Frames);
            if (Bare.size() != 2)
                continue;
            Open.push_back(Player[0]);
            Back.push_back(Player[1]);
            Paced.push_back(Player[2]);
            Seek.push_back(Player[3]);
            FirstBack.push_back(Player[4]);
            Preroll.push_back(Bare[0]);
            BareBack.push_back(Bare[1]);
        }
        const double O = Median(Open), P = Median(Preroll), B = Median(Back), BB = Median(BareBack);
        std::printf("%-24s %7lld %8s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %6.2f %6.2f\n",
                    Clip.c_str(), static_cast<long long>(Frames), Reverse ? "yes" : "no", O, P, B, BB,
                    Median(Seek), Median(Paced), Median(FirstBack), P > 0 ? O / P : 0.0,
                    BB > 0 ? B / BB : 0.0);
    }
    return 0;
}

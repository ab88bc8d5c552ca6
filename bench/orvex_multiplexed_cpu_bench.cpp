// A multiplexed master feeding four recording slaves, against four separate
// GStreamer pipelines doing the slaves' work, in one run (see bench/README.md):
//
// Ours: the simulated multiplexed card at 640x480 BGR 30 fps in a master
// TOrvex (preview, no display, its frame grabber handing the cameras' frames
// to the slaves), and four slave TOrvex components recording MJPG into AVI at
// 7.5 fps each (no display, no frame grabber). CPU of the whole process from
// the master's start to the last slave's stop, over the seconds recorded.
// Peer: four gst-launch-1.0 processes at the same time, each
//   videotestsrc is-live=true pattern=ball ! video/x-raw,format=BGR,
//   width=640,height=480,framerate=15/2 ! videoconvert ! avenc_mjpeg !
//   avimux ! filesink
// for the same number of frames; their CPU summed. Rounds alternate the two.
//
//     QT_QPA_PLATFORM=offscreen taskset -c 0,1 <build>/bench/orvex_multiplexed_cpu_bench [seconds] [rounds]
//     [keep]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_devices.h"
#include "bench/process_cpu.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/base/Text.h"
#include "platform/format/FourCC.h"
#include "platform/media/simulated/SimulatedSources.h"

namespace {

using quorvid::bench::DeviceIndex;

using namespace quorvid::orvex;
using quorvid::bench::CpuSeconds;
using quorvid::bench::ProcessCpu;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

// One key both finds the card in the capture device list (see MakeMaster) and is passed to the
// simulated multiplexer as its "device-key" property when main registers it.
constexpr const char* kCardKey = "quorvid-sim-multiplexer-bench";
// Must stay 4: the master takes exactly four slave IDs, which are set one by one after the slaves
// are made, and every per-slave array and TRow::Bytes are sized by it.
constexpr int kSlaves = 4;
// Four slaves at 7.5 fps add up to the master's 30 fps; the peers use the same rate, as
// framerate=15/2 and a frame count of Seconds * 7.5.
constexpr double kSlaveRate = 7.5;

// Returns the position of the first MJPG entry in the compressor snapshot, which is what
// Settings.VideoCompressor takes. Entries with a null Compressor are skipped, and -1 means none
// was found.
int MjpgCompressor()
{
    const auto All = VideoCompressors()->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor &&
            All[I].Compressor->fourcc == quorvid::platform::makeFourCC('M', 'J', 'P', 'G'))
            return int(I);
    return -1;
}

// Pumps the GUI thread's event loop until Done or Ms milliseconds.
template <typename F> bool PumpUntil(F Done, int Ms)
{
    // Done is checked before the timeout, so a condition already true returns true at once. Each
    // pass runs a nested loop for 5 ms so queued signals and timers are delivered, which means the
    // timeout can overrun by up to one pass.
    QElapsedTimer Timer;
    Timer.start();
    while (!Done()) {
        if (Timer.elapsed() > Ms)
            return false;
        QEventLoop Loop;
        QTimer::singleShot(5, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
    return true;
}

// Blocks inside a nested event loop rather than sleeping, so the slaves' callbacks and the
// engine's events that reach the GUI thread keep running during the recording.
void Wait(int Ms)
{
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

// A row whose Seconds stays 0 marks a failed side; main then turns its rate and ratio into -1. Cpu
// is in CPU seconds.
struct TRow {
    double Seconds = 0; // recorded, the slaves' mean
    double Cpu = 0;
    std::array<std::uintmax_t, kSlaves> Bytes{};
};

// The list is rebuilt so the card that main registered is seen. The size and subtype are looked up
// only after discovery succeeds, and any step that fails leaves the master unusable.
bool MakeMaster(TOrvex& Master)
{
    VideoCaptureDevices()->Rebuild();
    const int Card = DeviceIndex(VideoCaptureDevices(), kCardKey);
    if (Card < 0)
        return false;
    Master.SetMultiplexedRole(mr_MultiplexedMaster);
    Master.SetVideoDevice(Card);
    TOrvexEngine& E = Master.Engine();
    if (!E.DiscoverVideoDevice())
        return false;
    const auto& Sizes = E.SizeList();
    // Matches the exact entry text; its distance from the start of the list is the index
    // SetVideoSize takes.
    const auto Size = std::find(Sizes.begin(), Sizes.end(), TOrvexEngine::SizeEntryText(640, 480));
    if (Size == Sizes.end())
        return false;
    Master.SetVideoSize(int(Size - Sizes.begin()));
    std::istringstream Names(E.VideoSubtypesText());
    std::string Name;
    int Subtype = -1;
    for (int I = 0; std::getline(Names, Name); ++I)
        if (std::string(quorvid::platform::trimBlanks(Name)) == "RGB24")
            Subtype = I;
    if (Subtype < 0)
        return false;
    Master.SetVideoSubtype(Subtype);
    Master.SetFrameRate(30);
    Master.SetVideoRenderer(vr_None);
    return true;
}

TRow RecordWithEngine(int Seconds, const std::filesystem::path& Folder)
{
    TRow Row;
    // Taken before any component exists, so Row.Cpu also covers building and tearing down the
    // master and all four slaves.
    const double CpuBefore = ProcessCpu();
    {
        // The device lists live while a component does.
        TOrvex Master;
        if (!MakeMaster(Master)) {
            std::fprintf(stderr, "the multiplexed card is not usable\n");
            return Row;
        }
        const int Mjpg = MjpgCompressor();
        if (Mjpg < 0) {
            std::fprintf(stderr, "no MJPG compressor\n");
            return Row;
        }
        // Held on the heap so they can be destroyed at the end, before the master leaves scope.
        std::array<std::unique_ptr<TOrvex>, kSlaves> Slaves;
        // A default time_point means "not started yet"; the wait below tests for it.
        std::array<Clock::time_point, kSlaves> Started{};
        std::array<Clock::time_point, kSlaves> Stopped{};
        // Set only from the completed callback's Ok flag, so a recording that ends with Ok false
        // keeps the wait below from succeeding.
        std::array<bool, kSlaves> Completed{};
        for (int I = 0; I < kSlaves; ++I) {
            auto& Slave = Slaves[std::size_t(I)];
            Slave = std::make_unique<TOrvex>();
            Slave->SetMultiplexedRole(mr_MultiplexedSlave);
            Slave->SetMultiplexedSlaveFrameRate(kSlaveRate);
            Slave->SetVideoRenderer(vr_None);
            Slave->SetFrameGrabber(fg_Disabled);
            TOrvexEngine& E = Slave->Engine();
            E.Settings.VideoCompressor = Mjpg;
            E.Settings.CompressionMode = cm_CompressOnTheFly;
            E.Settings.StoragePath = Folder.string();
            E.Settings.RecordingFileName = (Folder / ("camera" + std::to_string(I) + ".avi")).string();
            Slave->OnRecordingStarted = [&Started, I](TOrvex*, const std::string&) {
                Started[std::size_t(I)] = Clock::now();
            };
            Slave->OnRecordingCompleted = [&Stopped, &Completed, I](TOrvex*, const std::string&, bool Ok) {
                Stopped[std::size_t(I)] = Clock::now();
                Completed[std::size_t(I)] = Ok;
            };
        }
        // The slaves' IDs reach the master before its preview starts.
        Master.SetMultiplexedSlave1ID(Slaves[0]->UniqueID());
        Master.SetMultiplexedSlave2ID(Slaves[1]->UniqueID());
        Master.SetMultiplexedSlave3ID(Slaves[2]->UniqueID());
        Master.SetMultiplexedSlave4ID(Slaves[3]->UniqueID());
        // The restart keeps the settings made above; a public start would
        // first load the card's stored ones.
        Master.Engine().PostTask(tc_RestartPreview);
        // Waits up to 10 s for GraphState to reach 2 before any slave is asked to record.
        if (!PumpUntil([&] { return Master.Engine().GraphState.load() == 2; }, 10000)) {
            std::fprintf(stderr, "the master did not start\n");
            return Row;
        }
        // A single slave that refuses to record abandons the round, and the row stays empty.
        for (auto& Slave : Slaves)
            if (!Slave->StartRecording()) {
                std::fprintf(stderr, "a slave did not record\n");
                return Row;
            }
        // StartRecording returning does not mean the recording began; only every started callback
        // having fired counts.
        if (!PumpUntil(
                [&] {
                    return std::all_of(Started.begin(), Started.end(),
                                       [](const Clock::time_point& T) { return T != Clock::time_point{}; });
                },
                10000)) {
            std::fprintf(stderr, "a slave's recording did not start\n");
            return Row;
        }
        // The GUI thread waits in its event loop, as the program's does.
        Wait(Seconds * 1000);
        for (auto& Slave : Slaves)
            Slave->StopRecording();
        if (!PumpUntil(
                [&] { return std::all_of(Completed.begin(), Completed.end(), [](bool C) { return C; }); },
                10000)) {
            std::fprintf(stderr, "a slave's recording did not complete\n");
            return Row;
        }
        // The mean of the slaves' started-to-stopped spans; for example 20.1, 20.2, 20.0 and 20.3
        // s give 20.15 s.
        double Recorded = 0;
        for (std::size_t I = 0; I < Slaves.size(); ++I)
            Recorded += std::chrono::duration<double>(Stopped[I] - Started[I]).count();
        Row.Seconds = Recorded / kSlaves;
        // Stopped only after all slaves completed; the wait for GraphState 0 is bounded at 5 s and
        // its result is ignored.
        Master.StopPreview();
        PumpUntil([&] { return Master.Engine().GraphState.load() == 0; }, 5000);
        // Destroys the slaves ahead of the master, while the block is still open.
        Slaves = {};
    }
    // Read after the block has closed, so component destruction is counted too.
    Row.Cpu = ProcessCpu() - CpuBefore;
    for (int I = 0; I < kSlaves; ++I) {
        std::error_code Error;
        Row.Bytes[std::size_t(I)] =
            std::filesystem::file_size(Folder / ("camera" + std::to_string(I) + ".avi"), Error);
    }
    return Row;
}

// The four peers at once; their CPU summed, the wall time of the slowest.
TRow RecordWithPeers(int Seconds, const std::filesystem::path& Folder)
{
    TRow Row;
    // The fractional part is dropped: 20 s gives 150 frames, and 3 s gives 22 frames rather than
    // 22.5.
    const std::string Frames = std::to_string(int(Seconds * kSlaveRate));
    // All four are spawned before any is waited for, so they run at the same time.
    std::array<pid_t, kSlaves> Children{};
    const auto Start = Clock::now();
    for (int I = 0; I < kSlaves; ++I) {
        const std::string File = "location=" + (Folder / ("peer" + std::to_string(I) + ".avi")).string();
        std::vector<std::string> Words = {"gst-launch-1.0",
                                          "-q",
                                          "videotestsrc",
                                          "is-live=true",
                                          "pattern=ball",
                                          "num-buffers=" + Frames,
                                          "!",
                                          "video/x-raw,format=BGR,width=640,height=480,framerate=15/2",
                                          "!",
                                          "videoconvert",
                                          "!",
                                          "avenc_mjpeg",
                                          "!",
                                          "avimux",
                                          "!",
                                          "filesink",
                                          File};
        // These pointers point into Words' strings, which stay alive until the spawn call of this
        // iteration returns.
        std::vector<char*> Argv;
        for (auto& W : Words)
            Argv.push_back(W.data());
        Argv.push_back(nullptr);
        // Searches PATH for the tool and inherits this process's environment; a spawn error
        // returns the empty row.
        if (posix_spawnp(&Children[std::size_t(I)], "gst-launch-1.0", nullptr, nullptr, Argv.data(),
                         environ) != 0)
            return Row;
    }
    double Cpu = 0;
    bool Ok = true;
    // Reaps each child in turn and sums the CPU time from its own rusage. The clock is read after
    // the last child is reaped, so the time covers the slowest of the four.
    for (pid_t Child : Children) {
        int Status = 0;
        rusage Usage{};
        // Every child must exit normally with status 0; a single failure discards the summed CPU.
        Ok &= wait4(Child, &Status, 0, &Usage) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
        Cpu += CpuSeconds(Usage);
    }
    if (!Ok)
        return Row;
    // Wall time from just before the first spawn, not time actually recorded.
    Row.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Row.Cpu = Cpu;
    for (int I = 0; I < kSlaves; ++I) {
        std::error_code Error;
        Row.Bytes[std::size_t(I)] =
            std::filesystem::file_size(Folder / ("peer" + std::to_string(I) + ".avi"), Error);
    }
    return Row;
}

// Sizes in KiB, rounded down and joined by commas; for example 1536000 bytes gives "1500".
std::string SizesText(const TRow& Row)
{
    std::string Text;
    for (const std::uintmax_t B : Row.Bytes)
        Text += (Text.empty() ? "" : ",") + std::to_string(B / 1024);
    return Text;
}

// Takes the upper middle value when the count is even: {1, 2, 3, 4} gives 3. An empty set gives
// -1.
double Median(std::vector<double> Values)
{
    if (Values.empty())
        return -1;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

} // namespace

int main(int Argc, char** Argv)
{
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    QApplication App(Argc, Argv);
    // A non-numeric argument makes atoi return 0, which is raised to 1.
    const int Seconds = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 20;
    const int Rounds = Argc > 2 ? std::max(1, std::atoi(Argv[2])) : 3;
    // Has to happen before the first MakeMaster, whose rebuild of the device list must find the
    // card.
    if (!media::AddSimulatedSourceDevice(kCardKey, "Quorvid Bench Multiplexed Card",
                                         media::kSimulatedMultiplexerFactory, {{"device-key", kCardKey}})) {
        std::fprintf(stderr, "the simulated multiplexed card cannot be added\n");
        return 1;
    }
    // Both sides write here (camera*.avi and peer*.avi), and each round overwrites the last
    // round's files.
    const std::filesystem::path Folder = std::filesystem::temp_directory_path() / "quorvid-multiplexed-bench";
    std::filesystem::create_directories(Folder);
    std::printf("master 640x480 BGR 30 fps + 4 slaves MJPG 7.5 fps, %d s, against 4 gst-launch pipelines\n",
                Seconds);
    std::printf("%5s %9s %10s %12s %9s %10s %12s %7s  %s\n", "round", "engine s", "engine cpu", "cpu/rec s",
                "peers s", "peers cpu", "cpu/rec s", "ratio", "files KiB (engine | peers)");
    std::vector<double> Ratios, EngineRates, PeerRates;
    for (int Round = 1; Round <= Rounds; ++Round) {
        const TRow Engine = RecordWithEngine(Seconds, Folder);
        const TRow Peers = RecordWithPeers(Seconds, Folder);
        const double EngineRate = Engine.Seconds > 0 ? Engine.Cpu / Engine.Seconds : -1;
        const double PeerRate = Peers.Seconds > 0 ? Peers.Cpu / Peers.Seconds : -1;
        // A ratio above 1 means the engine spent more CPU per second; for example 0.9 / 0.6 gives
        // 1.5. If either side failed, the ratio is -1.
        const double Ratio = EngineRate > 0 && PeerRate > 0 ? EngineRate / PeerRate : -1;
        std::printf("%5d %9.2f %10.2f %12.3f %9.2f %10.2f %12.3f %7.2f  %s | %s\n", Round, Engine.Seconds,
                    Engine.Cpu, EngineRate, Peers.Seconds, Peers.Cpu, PeerRate, Ratio,
                    SizesText(Engine).c_str(), SizesText(Peers).c_str());
        std::fflush(stdout);
        // Failed rounds are printed but left out of all three medians, so the medians come from
        // the same rounds.
        if (Ratio > 0) {
            Ratios.push_back(Ratio);
            EngineRates.push_back(EngineRate);
            PeerRates.push_back(PeerRate);
        }
    }
    std::printf("median %27.3f %33.3f %7.2f\n", Median(EngineRates), Median(PeerRates), Median(Ratios));
    // Unregisters the simulated card added at start-up.
    media::RemoveSimulatedFileDevice(kCardKey);
    // "keep" leaves the last round's files for a look with ffprobe.
    if (Argc > 3 && std::string(Argv[3]) == "keep")
        std::printf("files kept in %s\n", Folder.c_str());
    else
        std::filesystem::remove_all(Folder);
    return 0;
}

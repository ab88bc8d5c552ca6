// ASF recordings of the capture engine against the same work launched with
// GStreamer's own parser, in one run (see bench/README.md):
//
// CPU seconds per recorded second: the simulated webcam (YUY2, 640x480 at
// 30 fps and 1280x720 at the 10 fps it offers in YUY2,
// videotestsrc pattern=ball through the camera's chain) and microphone
// (440 Hz, 44.1 kHz stereo) recorded to ASF through TOrvex (rm_ASF, the
// current profile at the camera's size: WMV2 and WMA2, no frame grabber, no
// display), against gst_parse_launch of the camera's and the microphone's
// chains (the microphone's: its level as the tone's volume, 16-bit stereo) into the same
// encoders with the same settings (our WMV element, which gst-launch-1.0
// cannot load, and avenc_wmav2), identity single-segment, avmux_asf and a
// filesink, for the same number of frames. Both run in this process, one
// after the other, interleaved for several rounds (medians shown); CPU is the
// process's over each run, from the request to start (the engine's build, the
// peer's parse) to the stop, and again over the running part alone (the
// engine from its running graph to the stop request, the peer from PLAYING to
// its end of stream).
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_asf_record_bench [seconds] [rounds]
//
// With QUORVID_BENCH_THREADS set, each run's running part is also shown per
// thread on stderr, to find where the two differ; QUORVID_BENCH_ONLY=engine
// (or peer) runs one side alone, for a profiler.
#include <QApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <unistd.h>

#include "bench/bench_devices.h"
#include "bench/process_cpu.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/asf/AsfProfiles.h"
#include "orvex/asf/AsfXml.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/media/asf/AsfWriter.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace {

using quorvid::bench::DeviceIndex;

using namespace quorvid::orvex;
using quorvid::bench::ProcessCpu;
namespace media = quorvid::platform::media;
namespace asf = quorvid::platform::media::asf;
using Clock = std::chrono::steady_clock;

// The webcam's size list entry of this size, YUY2.
int SizeIndex(TOrvex& Component, int Width, int Height)
{
    const QStringList Sizes = QString::fromStdString(Component.VideoSizes()).split('\n', Qt::SkipEmptyParts);
    const QString Wanted = QString::number(Width) + "x" + QString::number(Height);
    for (int I = 0; I < Sizes.size(); ++I)
        if (Sizes[I].trimmed().startsWith(Wanted))
            return I;
    return -1;
}

// CPU seconds per thread of this process, by thread id, with the thread's
// name (GStreamer names a streaming thread after its pad, "queue3:src").
struct TThreadCpu {
    std::string Name;
    double Cpu = 0;
};
std::map<std::string, TThreadCpu> ThreadCpu()
{
    std::map<std::string, TThreadCpu> Threads;
    const double Tick = double(::sysconf(_SC_CLK_TCK));
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/task", Error)) {
        std::ifstream File(Entry.path() / "stat");
        std::string Line;
        if (!std::getline(File, Line))
            continue;
        const auto Open = Line.find('(');
        const auto Close = Line.rfind(')');
        if (Open == std::string::npos || Close == std::string::npos || Close < Open)
            continue;
        std::istringstream Rest(Line.substr(Close + 2));
        std::string Field;
        double UserTicks = 0, SystemTicks = 0;
        // Fields 14 and 15 of stat (user and system time), the 12th and 13th after the name.
        for (int I = 0; I < 13 && Rest >> Field; ++I)
            if (I == 11)
                UserTicks = std::atof(Field.c_str());
            else if (I == 12)
                SystemTicks = std::atof(Field.c_str());
        Threads[Entry.path().filename().string()] = {Line.substr(Open + 1, Close - Open - 1),
                                                     (UserTicks + SystemTicks) / Tick};
    }
    return Threads;
}

// The CPU each thread name took between two samples, largest first, names
// without their numbers (one pipeline's "queue12:src" and the next's
// "queue3:src" are the same place).
void PrintThreads(const char* What, const std::map<std::string, TThreadCpu>& Before,
                  const std::map<std::string, TThreadCpu>& After, double Seconds)
{
    std::map<std::string, double> ByName;
    for (const auto& [Id, Thread] : After) {
        const auto Old = Before.find(Id);
        std::string Name;
        for (char C : Thread.Name)
            if (!std::isdigit(static_cast<unsigned char>(C)))
                Name += C;
        ByName[Name] += Thread.Cpu - (Old != Before.end() ? Old->second.Cpu : 0.0);
    }
    std::vector<std::pair<double, std::string>> Sorted;
    for (const auto& [Name, Cpu] : ByName)
        if (Cpu > 0)
            Sorted.emplace_back(Cpu, Name);
    std::sort(Sorted.rbegin(), Sorted.rend());
    std::fprintf(stderr, "  %s, CPU-s per second by thread:", What);
    for (const auto& [Cpu, Name] : Sorted)
        std::fprintf(stderr, " %s %.4f;", Name.c_str(), Cpu / Seconds);
    std::fprintf(stderr, "\n");
}

bool gShowThreads = false;

struct TRow {
    double Seconds = 0;
    double Cpu = 0;
    // The running part alone: no build, no stop.
    double SteadySeconds = 0;
    double SteadyCpu = 0;
};

double Median(std::vector<double> Values)
{
    if (Values.empty())
        return -1;
    std::sort(Values.begin(), Values.end());
    const std::size_t Mid = Values.size() / 2;
    return Values.size() % 2 ? Values[Mid] : (Values[Mid - 1] + Values[Mid]) / 2;
}

TRow RecordWithEngine(int Width, int Height, int Rate, int Seconds, const std::string& Folder)
{
    TRow Row;
    TOrvex Component;
    Component.SetVideoDevice(DeviceIndex(VideoCaptureDevices(), media::kSimulatedWebcamKey));
    TOrvexEngine& Engine = Component.Engine();
    if (!Engine.DiscoverVideoDevice())
        return Row;
    const int Size = SizeIndex(Component, Width, Height);
    if (Size < 0)
        return Row;
    Component.SetVideoSize(Size);
    Component.SetFrameRate(Rate);
    Component.SetAudioDevice(DeviceIndex(AudioCaptureDevices(), media::kSimulatedMicrophoneKey));
    Component.SetAudioRecording(true);
    Component.SetFrameGrabber(fg_Disabled);
    Engine.Settings.VideoRenderer = vr_None;
    Engine.Settings.StoragePath = Folder;
    Engine.Settings.RecordingMethod = rm_ASF;
    Engine.Settings.CompressionMode = cm_NoCompression;
    Engine.Surface.ASFProfile = -1;
    Engine.Surface.ASFVideoWidth = -1;
    Engine.Surface.ASFVideoHeight = -1;
    Engine.Settings.RecordingFileName = Folder + "/engine.asf";
    const double CpuBefore = ProcessCpu();
    const auto Start = Clock::now();
    Engine.PostTask(tc_RestartRecording);
    if (Engine.EngineState.load() != es_Recording)
        return Row;
    const auto ThreadsBefore = ThreadCpu();
    const double SteadyCpuBefore = ProcessCpu();
    const auto SteadyStart = Clock::now();
    // The GUI thread waits in its event loop, as the program's does.
    QEventLoop Loop;
    QTimer::singleShot(Seconds * 1000, &Loop, &QEventLoop::quit);
    Loop.exec();
    Row.SteadySeconds = std::chrono::duration<double>(Clock::now() - SteadyStart).count();
    Row.SteadyCpu = ProcessCpu() - SteadyCpuBefore;
    if (gShowThreads)
        PrintThreads("engine", ThreadsBefore, ThreadCpu(), Row.SteadySeconds);
    Engine.PostTask(tc_StopGraph);
    Row.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Row.Cpu = ProcessCpu() - CpuBefore;
    return Row;
}

// The same encoders with the settings the engine's current profile gives.
std::string PeerPipeline(int Width, int Height, int Rate, int Seconds, const std::string& Folder)
{
    TASFXML Profile;
    Profile.Parse(BuildCurrentProfile(Width, Height, 10'000'000 / Rate, true));
    asf::AsfWriterSettings Settings;
    QStringList Warnings;
    ProfileToWriterSettings(Profile, Settings, Warnings, nullptr);
    const auto& V = Settings.video;
    const auto& A = Settings.audio;
    const std::string Frames = std::to_string(Seconds * Rate);
    // The microphone's default blocks of 1024 samples.
    const std::string Blocks = std::to_string((Seconds * 44100 + 1023) / 1024);
    return "videotestsrc is-live=true pattern=ball num-buffers=" + Frames +
           " ! videobalance ! gamma ! videoflip ! videoconvert ! video/x-raw,format=YUY2,width=" +
           std::to_string(Width) + ",height=" + std::to_string(Height) +
           ",framerate=" + std::to_string(Rate) +
           "/1 ! videoconvert ! videoscale ! video/x-raw,format=I420,width=" + std::to_string(V.width) +
           ",height=" + std::to_string(V.height) + " ! " + asf::kWmvEncoderFactory +
           " codec=1 bitrate=" + std::to_string(V.bitRate) + " gop-length=" + std::to_string(V.gopLength) +
           " qmin=" + std::to_string(V.quantiserMin) + " qmax=" + std::to_string(V.quantiserMax) +
           " ! identity single-segment=true ! queue ! avmux_asf name=m ! filesink location=" + Folder +
           "/peer.asf audiotestsrc is-live=true wave=sine freq=440 num-buffers=" + Blocks +
           // The simulated microphone's own chain: its mixer's level (0.75
           // of the tone's 0.8) as the tone's volume, 16-bit stereo samples
           // (an even balance touches none) and a convert.
           " volume=0.6 ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! "
           "audioconvert ! audio/x-raw,channels=2 ! audioconvert ! audioresample ! "
           "audio/x-raw,rate=" +
           std::to_string(A.sampleRate) + ",channels=" + std::to_string(A.channels) +
           " ! avenc_wmav2 bitrate=" + std::to_string(A.bitRate) +
           " ! identity single-segment=true ! queue ! m.";
}

TRow RecordWithParser(int Width, int Height, int Rate, int Seconds, const std::string& Folder)
{
    TRow Row;
    GError* Error = nullptr;
    const std::string Text = PeerPipeline(Width, Height, Rate, Seconds, Folder);
    // The peer's parse counts as the engine's build does.
    const double CpuBefore = ProcessCpu();
    const auto Start = Clock::now();
    GstElement* Pipeline = gst_parse_launch(Text.c_str(), &Error);
    if (!Pipeline || Error) {
        std::fprintf(stderr, "peer: %s\n", Error ? Error->message : "no pipeline");
        if (Error)
            g_error_free(Error);
        if (Pipeline)
            gst_object_unref(Pipeline);
        return Row;
    }
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    gst_element_get_state(Pipeline, nullptr, nullptr, 10 * GST_SECOND);
    const auto ThreadsBefore = ThreadCpu();
    const double SteadyCpuBefore = ProcessCpu();
    const auto SteadyStart = Clock::now();
    GstBus* Bus = gst_element_get_bus(Pipeline);
    GstMessage* End = gst_bus_timed_pop_filtered(Bus, GstClockTime(Seconds + 30) * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    Row.SteadySeconds = std::chrono::duration<double>(Clock::now() - SteadyStart).count();
    Row.SteadyCpu = ProcessCpu() - SteadyCpuBefore;
    if (gShowThreads)
        PrintThreads("peer", ThreadsBefore, ThreadCpu(), Row.SteadySeconds);
    const bool Ok = End && GST_MESSAGE_TYPE(End) == GST_MESSAGE_EOS;
    if (End)
        gst_message_unref(End);
    gst_object_unref(Bus);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
    gst_object_unref(Pipeline);
    if (!Ok)
        return Row;
    Row.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Row.Cpu = ProcessCpu() - CpuBefore;
    return Row;
}

} // namespace

int main(int Argc, char** Argv)
{
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    QApplication App(Argc, Argv);
    const int Seconds = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 20;
    const int Rounds = Argc > 2 ? std::max(1, std::atoi(Argv[2])) : 3;
    gShowThreads = std::getenv("QUORVID_BENCH_THREADS") != nullptr;
    // One side alone, for a profiler: QUORVID_BENCH_ONLY=engine or peer.
    const char* Only = std::getenv("QUORVID_BENCH_ONLY");
    const bool OnlyEngine = Only && std::string(Only) == "engine";
    const bool OnlyPeer = Only && std::string(Only) == "peer";
    if (!asf::RegisterAsfElements()) {
        std::fprintf(stderr, "the ASF elements cannot be registered\n");
        return 1;
    }
    const std::filesystem::path Folder = std::filesystem::temp_directory_path() / "quorvid-asf-bench";
    std::filesystem::create_directories(Folder);
    std::printf(
        "CPU per recorded second, WMV2 + WMA2 into ASF, %d s + 44.1 kHz stereo, medians of %d rounds\n",
        Seconds, Rounds);
    std::printf("%-15s %10s %10s %8s %12s %12s %8s\n", "size", "engine cpu", "peer cpu", "ratio",
                "engine run", "peer run", "ratio");
    // The simulated webcam gives YUY2 at 1280x720 at 10 fps only.
    struct TSize {
        int Width, Height, Rate;
    };
    for (const TSize& S : {TSize{640, 480, 30}, TSize{1280, 720, 10}}) {
        std::vector<double> Engine, Peer, Ratio, EngineRun, PeerRun, RunRatio;
        for (int Round = 0; Round < Rounds; ++Round) {
            // Interleaved, the one to go first alternating.
            TRow E, P;
            if (OnlyEngine || OnlyPeer) {
                if (OnlyEngine)
                    E = RecordWithEngine(S.Width, S.Height, S.Rate, Seconds, Folder.string());
                else
                    P = RecordWithParser(S.Width, S.Height, S.Rate, Seconds, Folder.string());
                continue;
            }
            if (Round % 2 == 0) {
                E = RecordWithEngine(S.Width, S.Height, S.Rate, Seconds, Folder.string());
                P = RecordWithParser(S.Width, S.Height, S.Rate, Seconds, Folder.string());
            } else {
                P = RecordWithParser(S.Width, S.Height, S.Rate, Seconds, Folder.string());
                E = RecordWithEngine(S.Width, S.Height, S.Rate, Seconds, Folder.string());
            }
            if (E.Seconds <= 0 || P.Seconds <= 0 || E.SteadySeconds <= 0 || P.SteadySeconds <= 0) {
                std::fprintf(stderr, "a run failed at %dx%d\n", S.Width, S.Height);
                continue;
            }
            Engine.push_back(E.Cpu / E.Seconds);
            Peer.push_back(P.Cpu / P.Seconds);
            Ratio.push_back(Engine.back() / Peer.back());
            EngineRun.push_back(E.SteadyCpu / E.SteadySeconds);
            PeerRun.push_back(P.SteadyCpu / P.SteadySeconds);
            RunRatio.push_back(EngineRun.back() / PeerRun.back());
            // Each round on stderr: the medians alone hide how far single rounds spread.
            std::fprintf(stderr, "%dx%d round %d: engine %.3f peer %.3f ratio %.2f, running part %.2f\n",
                         S.Width, S.Height, Round + 1, Engine.back(), Peer.back(), Ratio.back(),
                         RunRatio.back());
        }
        std::printf("%4dx%-4d %2d fps %10.3f %10.3f %8.2f %12.3f %12.3f %8.2f\n", S.Width, S.Height, S.Rate,
                    Median(Engine), Median(Peer), Median(Ratio), Median(EngineRun), Median(PeerRun),
                    Median(RunRatio));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(Folder);
    return 0;
}

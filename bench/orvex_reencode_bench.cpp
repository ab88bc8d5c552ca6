// Re-encoding through the component against ffmpeg on the same file: frames
// per second and CPU-seconds per frame of TOrvex's re-encoding (the
// Reencoding_* properties, the compressor from the component's list, sound
// kept as 16-bit PCM) and of `ffmpeg -i in.avi -c:v <same encoder and
// settings> -c:a pcm_s16le out.avi` (or `-c copy`), one after the other in
// the same run, the one to go first alternating between rounds.
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_reencode_bench [seconds [rounds [targets]]]
//
// targets: the names of the targets to run, separated by commas (all by default).
//
// The sources are made with ffmpeg in a temporary folder: `seconds` (20 by
// default) of testsrc2 at 640x480 and 1280x720, 30 fps, with a 440 Hz tone
// as 44.1 kHz stereo PCM, once as Motion JPEG (-q:v 3) and once as
// uncompressed 24-bit DIB. The targets are the codec table's Motion JPEG,
// MPEG-4 Part 2, H.264 and Microsoft Video 1, and the copy. What the engine
// starts each compressor with (its element and the property values that
// differ from the element's defaults) is printed on stderr, beside the
// ffmpeg options used for the same settings.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_devices.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/format/FourCC.h"
#include "platform/media/CodecEncoderElement.h"

namespace {

using namespace quorvid::orvex;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvid::bench::CompressorIndex;

double CpuOf(int Who)
{
    rusage Usage{};
    getrusage(Who, &Usage);
    return double(Usage.ru_utime.tv_sec) + double(Usage.ru_utime.tv_usec) / 1e6 +
           double(Usage.ru_stime.tv_sec) + double(Usage.ru_stime.tv_usec) / 1e6;
}

std::string Quoted(const std::string& Text)
{
    std::string Out = "'";
    for (const char C : Text)
        Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Out + "'";
}

bool Run(const std::string& Command)
{
    return std::system(Command.c_str()) == 0;
}

// Video packets in a file, as ffprobe counts them.
long PacketsOf(const fs::path& File)
{
    const std::string Command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                "stream=nb_read_packets -of csv=p=0 " +
                                Quoted(File.string());
    FILE* Pipe = popen(Command.c_str(), "r");
    if (!Pipe)
        return -1;
    long Count = -1;
    if (std::fscanf(Pipe, "%ld", &Count) != 1)
        Count = -1;
    pclose(Pipe);
    return Count;
}

struct TTarget {
    const char* Name;
    std::uint32_t FourCC; // 0: the copy
    // ffmpeg's options for the same encoder and the settings the engine
    // starts it with (see the values printed on stderr).
    const char* PeerVideo;
};

const TTarget kTargets[] = {
    {"copy", 0, "-c copy"},
    {"MJPG", quorvid::platform::kFourccMJPG, "-c:v mjpeg -c:a pcm_s16le"},
    {"FMP4", quorvid::platform::kFourccFMP4,
     "-c:v mpeg4 -vtag FMP4 -q:v 6 -g 250 -bf 0 -threads 1 -c:a pcm_s16le"},
    {"H264", quorvid::platform::kFourccH264,
     "-c:v libx264 -preset medium -g 300 -b:v 2048k -maxrate 2048k -bufsize 1228k -c:a pcm_s16le"},
    {"MSVC", quorvid::platform::kFourccMSVC, "-c:v msvideo1 -c:a pcm_s16le"},
};

struct TRow {
    double Seconds = 0;
    double Cpu = 0;
    long Frames = -1;
};

// Prints once per target what the engine starts its compressor with.
void ShowEngineSettings(TOrvex& Component, const TTarget& Target)
{
    static std::vector<std::string> Shown;
    if (Target.FourCC == 0 || std::find(Shown.begin(), Shown.end(), Target.Name) != Shown.end())
        return;
    Shown.push_back(Target.Name);
    const int Index = CompressorIndex(Target.FourCC);
    const auto Entry = Index >= 0 ? VideoCompressors()->InfoAt(Index) : std::nullopt;
    if (!Entry || !Entry->Compressor)
        return;
    const auto& C = *Entry->Compressor;
    const bool Own = quorvid::platform::media::RunsOnCodecEncoder(C.fourcc, C.fromCodecTable, C.gstFactory);
    std::fprintf(stderr, "%s: engine runs %s", Target.Name,
                 Own ? "its own encoder element" : C.gstFactory.c_str());
    for (const auto& [Name, Value] :
         Component.Engine().CompressorStartValues(true, Own, C.fourcc, C.gstFactory))
        std::fprintf(stderr, " %s=%s", Name.c_str(), Value.c_str());
    std::fprintf(stderr, "; ffmpeg %s\n", Target.PeerVideo);
}

TRow WithEngine(const fs::path& Source, const fs::path& Dest, const TTarget& Target)
{
    TRow Row;
    fs::remove(Dest);
    TOrvex Component;
    Component.Engine().Settings.VideoRenderer = vr_None;
    Component.Engine().Settings.StoragePath = Dest.parent_path().string();
    ShowEngineSettings(Component, Target);
    bool Done = false, Ok = false;
    QEventLoop Wait;
    Component.OnReencodingCompleted = [&](TOrvex*, const std::string&, const std::string&, bool Success) {
        Done = true;
        Ok = Success;
        Wait.quit();
    };
    Component.SetReencoding_SourceVideoClip(Source.string());
    Component.SetReencoding_NewVideoClip(Dest.string());
    Component.SetReencoding_UseFrameGrabber(false);
    Component.SetReencoding_UseAudioCompressor(false);
    Component.SetReencoding_UseVideoCompressor(Target.FourCC != 0);
    if (Target.FourCC != 0) {
        Component.Engine().Settings.VideoCompressor = CompressorIndex(Target.FourCC);
        if (Component.Engine().Settings.VideoCompressor < 0)
            return Row;
    }
    const double CpuBefore = CpuOf(RUSAGE_SELF);
    const auto Start = Clock::now();
    if (!Component.StartReencoding())
        return Row;
    // Waited for in the event loop, as the program waits: polling here
    // would add wake-ups of the benchmark's own to the engine's figure.
    QTimer::singleShot(std::chrono::minutes(10), &Wait, &QEventLoop::quit);
    if (!Done)
        Wait.exec();
    Row.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Row.Cpu = CpuOf(RUSAGE_SELF) - CpuBefore;
    if (!Ok)
        return TRow{};
    Row.Frames = PacketsOf(Dest);
    return Row;
}

TRow WithFfmpeg(const fs::path& Source, const fs::path& Dest, const TTarget& Target)
{
    TRow Row;
    fs::remove(Dest);
    const double CpuBefore = CpuOf(RUSAGE_CHILDREN);
    const auto Start = Clock::now();
    if (!Run("ffmpeg -nostdin -v error -y -i " + Quoted(Source.string()) + " " + Target.PeerVideo + " " +
             Quoted(Dest.string())))
        return Row;
    Row.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Row.Cpu = CpuOf(RUSAGE_CHILDREN) - CpuBefore;
    Row.Frames = PacketsOf(Dest);
    return Row;
}

// The options x264 writes into its stream ("options: cabac=1 ref=3 ..."),
// one per entry; empty for other encoders.
std::vector<std::string> X264OptionsOf(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const std::size_t Core = Bytes.find("x264 - core");
    const std::size_t From = Core == std::string::npos ? Core : Bytes.find("options: ", Core);
    if (From == std::string::npos)
        return {};
    const std::size_t To = Bytes.find('\0', From);
    std::istringstream Words(
        Bytes.substr(From + 9, To == std::string::npos ? std::string::npos : To - From - 9));
    std::vector<std::string> Options;
    for (std::string Word; Words >> Word;)
        Options.push_back(Word);
    return Options;
}

// What the two encoders were really started with can differ from what was
// asked for (x264enc applies its preset's defaults beneath its properties):
// shown once per target, so that a figure never compares unlike settings.
void ShowOptionDifferences(const TTarget& Target, const fs::path& Ours, const fs::path& Theirs)
{
    static std::vector<std::string> Shown;
    if (std::find(Shown.begin(), Shown.end(), Target.Name) != Shown.end())
        return;
    Shown.push_back(Target.Name);
    const std::vector<std::string> E = X264OptionsOf(Ours), P = X264OptionsOf(Theirs);
    if (E.empty() && P.empty())
        return;
    std::string Differences;
    for (std::size_t I = 0; I < std::max(E.size(), P.size()); ++I) {
        const std::string A = I < E.size() ? E[I] : "-", B = I < P.size() ? P[I] : "-";
        if (A != B)
            Differences += " " + A + " (ffmpeg " + B + ")";
    }
    std::fprintf(stderr, "%s: x264 options %s%s\n", Target.Name,
                 Differences.empty() ? "the same" : "differ:", Differences.c_str());
}

double Median(std::vector<double> Values)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

} // namespace

int main(int Argc, char** Argv)
{
    QApplication App(Argc, Argv);
    const int Seconds = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 20;
    const int Rounds = Argc > 2 ? std::max(1, std::atoi(Argv[2])) : 1;
    const std::string Only = Argc > 3 ? "," + std::string(Argv[3]) + "," : std::string();
    const fs::path Folder = fs::temp_directory_path() / "quorvid-reencode-bench";
    fs::remove_all(Folder);
    fs::create_directories(Folder);

    std::printf("%-24s %-5s %7s %9s %9s %6s %9s %9s %6s %11s\n", "source", "to", "frames", "fps", "ffmpeg",
                "fps x", "cpu ms/f", "ffmpeg", "cpu x", "frames e/f");
    struct TSource {
        int Width, Height;
        const char* Kind;
        const char* Codec;
    };
    const TSource Sources[] = {{640, 480, "MJPG", "-c:v mjpeg -q:v 3"},
                               {640, 480, "DIB", "-c:v rawvideo -pix_fmt bgr24"},
                               {1280, 720, "MJPG", "-c:v mjpeg -q:v 3"},
                               {1280, 720, "DIB", "-c:v rawvideo -pix_fmt bgr24"}};
    for (const TSource& S : Sources) {
        const std::string Name =
            std::string(S.Kind) + "-" + std::to_string(S.Width) + "x" + std::to_string(S.Height) + ".avi";
        const fs::path Source = Folder / Name;
        const std::string Size = std::to_string(S.Width) + "x" + std::to_string(S.Height);
        if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + Size +
                 ":rate=30:duration=" + std::to_string(Seconds) +
                 " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(Seconds) +
                 " -ac 2 " + S.Codec + " -c:a pcm_s16le " + Quoted(Source.string()))) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", Name.c_str());
            return 1;
        }
        for (const TTarget& Target : kTargets) {
            if (!Only.empty() && Only.find("," + std::string(Target.Name) + ",") == std::string::npos)
                continue;
            std::vector<double> Fps, PeerFps, FpsRatio, Cpu, PeerCpu, CpuRatio;
            long Frames = -1, PeerFrames = -1;
            for (int Round = 0; Round < Rounds; ++Round) {
                TRow E, P;
                const fs::path Ours = Folder / "engine.avi", Theirs = Folder / "ffmpeg.avi";
                if (Round % 2 == 0) {
                    E = WithEngine(Source, Ours, Target);
                    P = WithFfmpeg(Source, Theirs, Target);
                } else {
                    P = WithFfmpeg(Source, Theirs, Target);
                    E = WithEngine(Source, Ours, Target);
                }
                if (E.Frames <= 0 || P.Frames <= 0 || E.Seconds <= 0 || P.Seconds <= 0) {
                    std::fprintf(stderr, "%s to %s: a run failed\n", Name.c_str(), Target.Name);
                    continue;
                }
                ShowOptionDifferences(Target, Ours, Theirs);
                Frames = E.Frames;
                PeerFrames = P.Frames;
                Fps.push_back(double(E.Frames) / E.Seconds);
                PeerFps.push_back(double(P.Frames) / P.Seconds);
                FpsRatio.push_back(Fps.back() / PeerFps.back());
                Cpu.push_back(E.Cpu * 1000.0 / double(E.Frames));
                PeerCpu.push_back(P.Cpu * 1000.0 / double(P.Frames));
                CpuRatio.push_back(Cpu.back() / PeerCpu.back());
            }
            std::printf("%-24s %-5s %7ld %9.1f %9.1f %6.2f %9.2f %9.2f %6.2f %5ld/%-5ld\n", Name.c_str(),
                        Target.Name, Frames, Median(Fps), Median(PeerFps), Median(FpsRatio), Median(Cpu),
                        Median(PeerCpu), Median(CpuRatio), Frames, PeerFrames);
            std::fflush(stdout);
        }
        fs::remove(Source);
    }
    fs::remove_all(Folder);
    return 0;
}

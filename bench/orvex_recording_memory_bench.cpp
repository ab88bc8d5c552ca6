// Memory over many short recordings through the capture component, as the
// program makes them (see bench/README.md): TOrvex on the simulated webcam
// and microphone with the main window's form values and first-start
// settings (frame grabber on both streams, automatic date-time names,
// compression after the recording with the first video compressor and
// uncompressed sound), a preview running between recordings; each
// recording stops the preview, starts, takes its JPEG thumbnail, records
// for a while, stops, waits for the compression and OnRecordingCompleted,
// and starts the preview again. The files are deleted as they come.
//
// Prints the resident set (VmRSS) and the heap's bytes in use and held
// (mallinfo2) after recordings 1, 20, 50, 100 and 200, and every
// recording's resident set with "all".
//
//     QT_QPA_PLATFORM=offscreen <build>/bench/orvex_recording_memory_bench [recordings [ms [all]]]
//     QT_QPA_PLATFORM=xcb <build>/bench/orvex_recording_memory_bench ...   (DISPLAY set: the
//     preview shown there by the program's renderer; offscreen has none)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "bench/bench_devices.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/format/FourCC.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedSources.h"

namespace {

using namespace quorvid::orvex;
using quorvid::bench::DeviceIndex;
namespace media = quorvid::platform::media;
namespace fs = std::filesystem;

// The resident set in MB, from /proc (what the figures are).
double ResidentMB()
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmRSS:", 0) == 0)
            return std::atof(Line.c_str() + 6) / 1024.0;
    return -1;
}

// Runs the GUI loop for Ms, asleep between events as the program's loop is.
void Pump(int Ms)
{
    QEventLoop Loop;
    QTimer::singleShot(Ms, Qt::PreciseTimer, &Loop, &QEventLoop::quit);
    Loop.exec();
}

template <class Pred> bool PumpUntil(Pred Done, int Ms)
{
    QElapsedTimer Clock;
    Clock.start();
    while (!Done() && Clock.elapsed() < Ms)
        Pump(10);
    return Done();
}

void Row(int Recording, double StartMB)
{
    const struct mallinfo2 Heap = mallinfo2();
    std::printf("%9d %9.1f %+9.1f %11.1f %11.1f %9.1f\n", Recording, ResidentMB(), ResidentMB() - StartMB,
                double(Heap.uordblks + Heap.hblkhd) / 1048576.0, double(Heap.arena + Heap.hblkhd) / 1048576.0,
                double(Heap.fordblks) / 1048576.0);
    std::fflush(stdout);
}

} // namespace

int main(int Argc, char** Argv)
{
    const int Recordings = Argc > 1 ? std::atoi(Argv[1]) : 200;
    const int RecordMs = Argc > 2 ? std::atoi(Argv[2]) : 1000;
    const bool Every = Argc > 3 && std::strcmp(Argv[3], "all") == 0;
    if (Recordings < 1 || RecordMs < 1) {
        std::fprintf(stderr, "usage: %s [recordings [ms [all]]]\n", Argv[0]);
        return 2;
    }
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    char Template[] = "/tmp/qv-membench-XXXXXX";
    if (!::mkdtemp(Template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string Folder = Template;
    QApplication App(Argc, Argv);

    TOrvex Component;
    Component.ApplyFormValues();
    std::string Failure;
    Component.OnLog = [&](TOrvex*, TLogType, const std::string& Severity, const std::string& Message) {
        if (Severity == "ERROR")
            Failure = Message;
    };
    Component.SetVideoDevice(DeviceIndex(VideoCaptureDevices(), media::kSimulatedWebcamKey));
    Component.SetAudioDevice(DeviceIndex(AudioCaptureDevices(), media::kSimulatedMicrophoneKey));
    if (!Component.Engine().DiscoverVideoDevice()) {
        std::fprintf(stderr, "the simulated webcam was not found\n");
        return 1;
    }
    Component.SetAudioRecording(true);
    Component.SetFrameGrabber(fg_BothStreams);
    Component.SetAutoFileName(fn_DateTime);
    Component.SetCompressionMode(cm_CompressAfterRecording);
    Component.SetCompressionType(ct_AudioVideo);
    Component.SetVideoCompressor(0);
    Component.SetAudioCompressor(0);
    Component.SetStoragePath(Folder);
    // Offscreen there is no X server for the renderer; the graphs are the
    // program's otherwise.
    if (QGuiApplication::platformName() == "offscreen")
        Component.SetVideoRenderer(vr_None);
    Component.resize(320, 240);
    Component.show();

    std::string Started, Completed;
    Component.OnRecordingStarted = [&](TOrvex* Sender, const std::string& FileName) {
        Started = FileName;
        Sender->CaptureFrameTo(fc_JpegFile, fs::path(FileName).replace_extension(".jpg").string());
    };
    Component.OnRecordingCompleted = [&](TOrvex*, const std::string& FileName, bool) {
        Completed = FileName;
    };

    if (!Component.StartPreview() ||
        !PumpUntil([&] { return Component.Engine().EngineState == es_Preview; }, 20000)) {
        std::fprintf(stderr, "the preview did not start: %s\n", Failure.c_str());
        return 1;
    }
    Pump(1000);
    const double StartMB = ResidentMB();
    std::printf("recordings of %d ms, preview between them; MB\n", RecordMs);
    std::printf("%9s %9s %9s %11s %11s %9s\n", "recording", "rss", "growth", "heap in use", "heap held",
                "heap free");
    Row(0, StartMB);
    const std::set<int> Shown = {1, 20, 50, 100, 200};
    for (int I = 1; I <= Recordings; ++I) {
        Started.clear();
        Completed.clear();
        Component.StopPreview();
        if (!Component.StartRecording()) {
            std::fprintf(stderr, "recording %d did not start: %s\n", I, Failure.c_str());
            return 1;
        }
        Pump(RecordMs);
        Component.StopRecording();
        if (!PumpUntil([&] { return !Completed.empty(); }, 60000)) {
            std::fprintf(stderr, "recording %d did not complete: %s\n", I, Failure.c_str());
            return 1;
        }
        Component.StartPreview();
        // The preview back and the recording's last events delivered.
        Pump(300);
        std::error_code Ec;
        for (const auto& Entry : fs::directory_iterator(Folder, Ec))
            fs::remove(Entry.path(), Ec);
        if (Every || Shown.count(I) || I == Recordings)
            Row(I, StartMB);
    }
    Component.Stop();
    std::error_code Ec;
    fs::remove_all(Folder, Ec);
    return 0;
}

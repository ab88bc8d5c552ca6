// Timed stream windows through the engine: a recording of the simulated
// webcam and microphone whose file holds only the window, each cookie told
// once, and the windows the engine refuses before touching the stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvex/log/ProcessLog.h"
#include "platform/media/StreamWindow.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMs = 10000; // 100 ns units

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer build on a busy machine makes a few frames a second, each
// stamped when it is made, as a camera's are: a longer window still holds
// several.
constexpr std::int64_t kWindowMs = 3000;
#else
constexpr std::int64_t kWindowMs = 1000;
#endif

constexpr std::uint32_t FourCC(const char* T)
{
    return std::uint32_t(std::uint8_t(T[0])) | (std::uint32_t(std::uint8_t(T[1])) << 8) |
           (std::uint32_t(std::uint8_t(T[2])) << 16) | (std::uint32_t(std::uint8_t(T[3])) << 24);
}

int MjpgIndex()
{
    const auto All = VideoCompressors() ? VideoCompressors()->Snapshot() : std::vector<TCapDeviceInfo>{};
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor && All[I].Compressor->fourcc == FourCC("MJPG"))
            return int(I);
    return -1;
}

std::string LogLinesAbout(const std::string& Text)
{
    SaveLogFile();
    std::ifstream In(ProcessLogPath());
    std::string Out;
    for (std::string Line; std::getline(In, Line);)
        if (Line.find(Text) != std::string::npos)
            Out += Line + "\n";
    return Out;
}

// Lines of the process log that name Text.
int LogLinesWith(const std::string& First, const std::string& Second)
{
    SaveLogFile();
    std::ifstream In(ProcessLogPath());
    int Count = 0;
    for (std::string Line; std::getline(In, Line);)
        Count += Line.find(First) != std::string::npos && Line.find(Second) != std::string::npos;
    return Count;
}

class EngineStreamWindow : public TWebcamEngineTest {
protected:
    void SetUp() override
    {
        TestApplication();
        SwitchLogOn();
        TWebcamEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        Component->OnRecordingCompleted = [this](TOrvex*, const std::string&, bool Success) {
            Completed.push_back(Success);
        };
    }

    std::vector<bool> Completed;
};

TEST_F(EngineStreamWindow, ARecordingHoldsOnlyItsWindowAndTellsBothCookiesOnce)
{
    const fs::path File = Dir.path() / "window.avi";
    const int Mjpg = MjpgIndex();
    ASSERT_GE(Mjpg, 0);
    Engine().Settings.VideoCompressor = Mjpg;
    Engine().Settings.CompressionMode = cm_CompressOnTheFly;
    Engine().Settings.CompressionType = ct_Video;
    Component->SetAudioRecording(true);
    Engine().Settings.RecordingFileName = File.string();
    // A held start: the graph runs and nothing reaches the file yet, so the
    // window alone decides what does.
    Engine().Settings.HoldRecording = true;
    Engine().PostTask(tc_RestartRecording);
    ASSERT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
    ASSERT_TRUE(Engine().VideoStreamControl && Engine().AudioStreamControl);

    const auto Now = Engine().FilterGraph->streamTime();
    ASSERT_TRUE(Now);
    EXPECT_FALSE(Engine().SetStreamWindow(Engine().VideoStreamControl, "video", 2, 1, *Now - 100 * kMs, 0))
        << "a window already over";
    EXPECT_TRUE(Log->Has(e_value_out_of_range, "stream window on video pin")) << Log->Text();
    const std::int64_t Start = *Now + 500 * kMs, Stop = Start + kWindowMs * kMs;
    ASSERT_TRUE(Engine().SetStreamWindow(Engine().VideoStreamControl, "video", 22, 21, Stop, Start));
    ASSERT_TRUE(Engine().SetStreamWindow(Engine().AudioStreamControl, "audio", 32, 31, Stop, Start));
    Engine().HeldStartWaiting = false;
    Engine().RecordingStartedPostProcessing();

    ASSERT_TRUE(PumpUntil(
        [&] {
            return LogLinesWith("stream control stopped", "cookie 22") > 0 &&
                   LogLinesWith("stream control stopped", "cookie 32") > 0;
        },
        // A loaded sanitizer build runs seconds behind the live source.
        60000))
        << LogLinesAbout("graph event");
    Pump(500);
    EXPECT_EQ(Engine().EngineState.load(), es_Recording) << "a device recording goes on past its window";
    for (const char* Cookie : {"cookie 21", "cookie 31"})
        EXPECT_EQ(LogLinesWith("stream control started", Cookie), 1) << Cookie;
    for (const char* Cookie : {"cookie 22", "cookie 32"})
        EXPECT_EQ(LogLinesWith("stream control stopped", Cookie), 1) << Cookie;
    Engine().PostTask(tc_StopGraph);
    Pump(300);
    EXPECT_EQ(Completed, std::vector<bool>{true});

    auto Streams = ffprobeStreamsByType(File.string());
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
    // The window's frames at 30 fps (30 or 31 frame times a second) and the
    // frame past the stop, and the window's sound. A sanitizer build loses
    // pictures and sound at the live sources, never adds any.
    const std::string Sound = decodeAudio(File.string(), "s16le");
    const double Seconds = double(Sound.size()) / (2.0 * std::stoi(Streams["audio"]["channels"]) *
                                                   std::stoi(Streams["audio"]["sample_rate"]));
    const double Window = double(kWindowMs) / 1000.0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_GE(Frames, 2);
    EXPECT_GT(Seconds, 0.3 * Window);
#else
    EXPECT_GE(Frames, 27);
    EXPECT_GT(Seconds, 0.9 * Window) << "the sound's window is the picture's";
#endif
    EXPECT_LE(Frames, 30 * Window + 2);
    EXPECT_LT(Seconds, Window + 0.1) << "nothing of the sound outside the window";
}

TEST_F(EngineStreamWindow, EmptyWindowsAndPinsWithoutStreamControlAreRefused)
{
    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    TFilterRef Tee;
    ASSERT_TRUE(Engine().AddFilterToGraph(media::GuidToText(media::CLSID_SmartTee), "Smart Tee", Tee));
    const TPinRef Capture = Tee->findPin("Capture");
    const struct {
        const char* Name;
        TPinRef Pin;
        std::int64_t Stop, Start;
        TLogType Code;
    } Rows[] = {
        {"reversed", Capture, 100 * kMs, 200 * kMs, e_value_out_of_range},
        {"zero length", Capture, 100 * kMs, 100 * kMs, e_value_out_of_range},
        {"negative start", Capture, 100 * kMs, -1, e_value_out_of_range},
        {"never starts", Capture, media::kStreamTimeNever, media::kStreamTimeNever, e_value_out_of_range},
        {"preview pin", Tee->findPin("Preview"), 200 * kMs, 0, e_no_stream_control},
        {"no pin", nullptr, 200 * kMs, 0, e_no_stream_control},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Log->Clear();
        EXPECT_FALSE(Engine().SetStreamWindow(Row.Pin, "video", 2, 1, Row.Stop, Row.Start));
        Pump(20);
        EXPECT_EQ(Log->Count(Row.Code), 1) << Log->Text();
    }
    // From the start with no stop is a window.
    EXPECT_TRUE(Engine().SetStreamWindow(Capture, "video", 2, 1, media::kStreamTimeNever, 0));
    Engine().ClearGraph(true);
}

} // namespace

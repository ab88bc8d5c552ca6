// Recording on motion end to end: numbered pictures handed to the component
// one by one (still, moving, still, moving), the application's detector
// set-up, a recording that holds while nothing moves. The decoded file holds
// the moving pictures and the pause delay after each motion, nothing else
// but the few pictures before the first comparison can hold it, in order and
// none twice; the events come in the order the pictures do.
//
// The times are those of the application's defaults scaled by 0.3 (3 s still,
// 2 s moving, 4 s still, 1 s moving, delay 2000 ms), so the case stays short;
// holding and releasing are decided on the real clock, which the pictures
// follow at 25 a second.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kBits = 12;
constexpr int kBackground = 0x20;

// Picture runs in pictures at 25 a second, and the delay in ms.
constexpr int kStillA = 24, kMovingB = 15, kStillC = 30, kMovingD = 8;
constexpr int kFirstB = kStillA, kFirstC = kFirstB + kMovingB, kFirstD = kFirstC + kStillC;
constexpr int kTotal = kFirstD + kMovingD;
constexpr int kDelayMs = 600;
constexpr int kDelayFrames = kDelayMs * 25 / 1000;

bool Moving(int N)
{
    return (N >= kFirstB && N < kFirstC) || (N >= kFirstD && N < kTotal);
}

// A grey picture with a white 32x32 square that moves 8 pixels a picture
// while moving and stands while still; the picture's number is written in
// the top row as pixels 4 levels apart, which the detector (sensitivity 9
// reacts from 5 levels on) never counts as motion.
Frame Picture(int N, int SquareX)
{
    Frame F = Frame::allocate(kWidth, kHeight, PixelFormat::BGR24, true);
    for (int Y = 0; Y < kHeight; ++Y)
        std::memset(F.scanLine(Y), kBackground, std::size_t(kWidth) * 3);
    for (int Y = 100; Y < 132; ++Y)
        for (int X = SquareX; X < SquareX + 32; ++X)
            F.setPixelRgb(X, Y, 0xFFFFFFu);
    for (int Bit = 0; Bit < kBits; ++Bit) {
        const std::uint32_t Level = kBackground + ((N >> Bit) & 1) * 4;
        F.setPixelRgb(Bit, 0, (Level << 16) | (Level << 8) | Level);
    }
    return F;
}

int NumberOf(const std::string& TopDownBgr)
{
    int N = 0;
    for (int Bit = 0; Bit < kBits; ++Bit)
        if (std::uint8_t(TopDownBgr[std::size_t(Bit) * 3]) >= kBackground + 2)
            N |= 1 << Bit;
    return N;
}

TEST(RecordingOnMotion, TheFileHoldsTheMovingPicturesAndTheDelayAfterThem)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "runs once, in the plain build: holding follows real-time pacing";
#endif
    TestApplication();
    media::ResetSimulatedDevices();
    TempDir Dir;
    const fs::path File = Dir.path() / "motion.avi";
    {
        TOrvex Component;
        TLogRecorder Log(Component);
        TOrvexEngine& Engine = Component.Engine();
        Engine.Settings.VideoSource = vs_VideoFromBitmaps;
        Engine.Settings.FrameRate = 2500; // 25 fps
        Engine.Settings.VideoRenderer = vr_None;
        Engine.Settings.StoragePath = Dir.path().string();
        Engine.Settings.RecordingFileName = File.string();
        Component.SetAudioRecording(false);
        // The application's set-up: one cell per pixel, sensitivity 9.
        Component.SetMotionDetector_Enabled(true);
        ASSERT_TRUE(Component.MotionDetector_SetGridSize(kWidth, kHeight));
        Component.MotionDetector_SetGlobalSensitivity(9);
        Component.SetRecordingOnMotion_Enabled(true);
        Component.SetRecordingOnMotion_MotionThreshold(0.001);
        Component.SetRecordingOnMotion_NoMotionPauseDelayMs(kDelayMs);

        std::mutex Mutex;
        std::vector<std::string> Events;
        const auto Note = [&](const std::string& What) {
            std::lock_guard<std::mutex> Lock(Mutex);
            if (Events.empty() || Events.back() != What)
                Events.push_back(What);
        };
        Component.OnRecordingStarted = [&](TOrvex*, const std::string&) { Note("recording started"); };
        Component.OnMotionDetected = [&](TOrvex*, double Ratio, const TFrameData&, bool&) {
            Note(Ratio >= 0.001 ? "motion" : "motion below the threshold");
        };
        Component.OnMotionNotDetected = [&](TOrvex*, const TFrameData&, bool&) { Note("still"); };
        Component.OnPlayerEndOfStream = [&](TOrvex*) { Note("end of stream"); };
        Component.OnRecordingCompleted = [&](TOrvex*, const std::string&, bool Success) {
            Note(std::string("recording completed ") + (Success ? "true" : "false"));
        };

        Component.OnVideoFromBitmaps_FormatNeeded = [](TOrvex*, Frame& Bitmap) { Bitmap = Picture(0, 0); };
        int Next = 0, SquareX = 0;
        Component.OnVideoFromBitmaps_NextFrameNeeded = [&](TOrvex*, Frame& Bitmap, bool& End) {
            if (Next == kTotal) {
                End = true;
                return;
            }
            if (Moving(Next))
                SquareX = (SquareX + 8) % (kWidth - 32);
            Bitmap = Picture(Next++, SquareX);
        };

        ASSERT_TRUE(Component.StartRecording()) << Log.Text();
        ASSERT_TRUE(PumpUntil([&] { return Engine.EngineState.load() == es_Idle; }, 10000)) << Log.Text();
        Pump(300);
        std::lock_guard<std::mutex> Lock(Mutex);
        EXPECT_EQ(Events, (std::vector<std::string>{"recording started", "still", "motion", "still", "motion",
                                                    "end of stream", "recording completed true"}))
            << Log.Text();
    }
    media::ResetSimulatedDevices();

    std::vector<int> Numbers;
    for (const std::string& Picture : decodeFramesBgr24(File.string(), kWidth, kHeight))
        Numbers.push_back(NumberOf(Picture));
    ASSERT_FALSE(Numbers.empty());
    std::string Seen;
    for (int N : Numbers)
        Seen += std::to_string(N) + (Moving(N) ? "m " : " ");
    SCOPED_TRACE("pictures in the file: " + Seen);

    EXPECT_TRUE(std::is_sorted(Numbers.begin(), Numbers.end()) &&
                std::adjacent_find(Numbers.begin(), Numbers.end()) == Numbers.end())
        << "in order, none twice";
    const auto Has = [&](int N) { return std::binary_search(Numbers.begin(), Numbers.end(), N); };
    // Before the first comparisons that count, the recording runs.
    EXPECT_EQ(Numbers.front(), 0);
    int LeadEnd = 0;
    while (Has(LeadEnd + 1))
        ++LeadEnd;
    EXPECT_LE(LeadEnd, 8) << "held soon after the first four pictures";
    // Every moving picture from two after each motion starts.
    for (int N = kFirstB + 2; N < kFirstC; ++N)
        EXPECT_TRUE(Has(N)) << N;
    for (int N = kFirstD + 2; N < kTotal; ++N)
        EXPECT_TRUE(Has(N)) << N;
    // The delay after the first motion, then nothing still until the next.
    int TailEnd = kFirstC - 1;
    while (Has(TailEnd + 1) && !Moving(TailEnd + 1))
        ++TailEnd;
    EXPECT_NEAR(TailEnd - (kFirstC - 1), kDelayFrames, 3) << "still pictures kept after the motion";
    for (int N : Numbers) {
        const bool Lead = N <= LeadEnd;
        const bool Tail = N > kFirstC - 1 && N <= TailEnd;
        EXPECT_TRUE(Moving(N) || Lead || Tail) << "still picture " << N << " recorded";
    }
}

} // namespace

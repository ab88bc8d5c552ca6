// The detector's properties set from one thread while another compares, as
// in the component's thread mode: no torn state, every ratio in [0, 1].

#include "orvex/motion/MotionDetector.h"

#include "tests/orvex/motion/MotionPictures.h"

#include <cstdint>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorvid::orvex;
using namespace quorvid::orvex::motiontest;
using quorvid::platform::PixelFormat;

// Checks that the motion detector stays consistent when one thread keeps comparing frames while
// the main thread keeps changing its settings. A worker thread cycles through three frames with
// DetectFrame and counts any motion ratio outside [0, 1]. Meanwhile the main loop applies one of
// eight setting changes per round until the worker signals Done. The worker is joined before
// BadRatios is checked. Finally, fixed settings on the single remaining thread must reproduce an
// exact ratio.
TEST(MotionDetectorThreads, GridAndPropertiesChangeWhileFramesAreCompared)
{
    TPicture Dark(64, 48, 30);
    TPicture Light = Dark;
    // Rows 10 to 29 and columns 5 to 39 make a 20 by 35 block, which is the 700 changed pixels
    // checked at the end. Only channel 1 is raised.
    for (int Y = 10; Y < 30; ++Y)
        for (int X = 5; X < 40; ++X)
            Light.At(X, Y)[1] = 220;
    const TMotionFrame Frames[] = {MakeFrame(Dark), MakeFrame(Light, PixelFormat::BGR24, false),
                                   MakeFrame(Dark, PixelFormat::BGRA32, true)};

    TImplMotionDetector Detector;
    Detector.SetEnabled(true);
    std::atomic<bool> Done{false};
    std::atomic<int> Rounds{0};
    std::atomic<int> BadRatios{0};
    std::thread Comparer([&] {
        // Both sides keep going until each has done its share, so they overlap.
        for (int I = 0; I < 600 || Rounds.load() < 400; ++I) {
            // Timestamps rise by 400'000 per frame, so the rate limit set in case 5 has an
            // advancing clock to act on.
            if (Detector.DetectFrame(Frames[I % 3], std::int64_t(I) * 400'000) == TMotionOutcome::Detected) {
                const double Ratio = Detector.MotionRatio();
                if (!(Ratio >= 0.0 && Ratio <= 1.0))
                    ++BadRatios;
            }
            (void)Detector.CellResult(3, 3);
        }
        Done = true;
    });

    int Round = 0;
    while (!Done) {
        // Rounds is stored before each change so the worker's loop condition sees progress. Round
        // % 8 picks the case, so round 8 runs case 0.
        Rounds = ++Round;
        switch (Round % 8) {
        case 0:
            Detector.SetGridSize(64, 48);
            break;
        case 1:
            Detector.SetAllSensitivities(9);
            break;
        case 2:
            Detector.SetGridSize(3, 2);
            // The text has two rows of three characters, matching the 3 by 2 size set on the line
            // before.
            Detector.SetGrid("919 090");
            break;
        case 3:
            Detector.SetGreyScale(Round % 3 == 0);
            Detector.SetReduceVideoNoise(Round % 5 == 0);
            break;
        case 4:
            Detector.SetReduceCPULoad(1 + Round % 3);
            break;
        case 5:
            Detector.SetCellResultsEnabled(Round % 2 == 0);
            Detector.SetMaxDetectionsPerSecond(Round % 4 == 0 ? 5.0 : 0.0);
            break;
        case 6:
            // GridText must never come back empty, even while grid size and sensitivities change
            // concurrently.
            EXPECT_FALSE(Detector.GridText().empty());
            break;
        default:
            Detector.SetCompareGreen(Round % 2 == 0);
            Detector.Restart();
            break;
        }
        std::this_thread::yield();
    }
    Comparer.join();
    EXPECT_EQ(BadRatios.load(), 0);

    // Whatever the last settings were, the detector is whole: a known grid
    // gives the known ratio (700 of 3072 pixels moved).
    Detector.SetMaxDetectionsPerSecond(0);
    Detector.SetGridSize(64, 48);
    Detector.SetAllSensitivities(5);
    Detector.SetGreyScale(false);
    Detector.SetReduceVideoNoise(false);
    Detector.SetReduceCPULoad(1);
    Detector.SetCompareGreen(true);
    // The dark frame becomes the reference, so comparing the light frame next sees exactly the
    // 700-pixel block.
    Prime(Detector, Frames[0]);
    EXPECT_TRUE(Detector.Compare(Frames[1], 1));
    EXPECT_DOUBLE_EQ(Detector.MotionRatio(), 700.0 / 3072.0);
}

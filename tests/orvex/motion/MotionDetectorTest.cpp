// The motion detector on small synthetic frames: grid texts, thresholds,
// restart and skip rules, the rate limit, the pixel step, frame layouts,
// golden ratios and the pre-passes.

#include "orvex/motion/MotionDetector.h"

#include "tests/orvex/motion/MotionPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace quorvid::orvex;
using namespace quorvid::orvex::motiontest;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

namespace {

std::string Repeat(const std::string& Text, int Count)
{
    std::string Out;
    for (int I = 0; I < Count; ++I)
        Out += Text;
    return Out;
}

// Adds Delta to one byte of a pixel (0 blue, 1 green, 2 red).
void Change(TPicture& Picture, int X, int Y, int Channel, int Delta)
{
    // The byte is cast back after adding, so a change wraps modulo 256 instead of clamping.
    // Callers keep clear of the wrap, as the thresholds test does by starting rises at 0 and falls
    // at 255.
    std::uint8_t& Byte = Picture.At(X, Y)[Channel];
    Byte = static_cast<std::uint8_t>(Byte + Delta);
}

TPicture RandomPicture(int Width, int Height, std::mt19937& Random)
{
    TPicture Picture(Width, Height);
    std::uniform_int_distribution<int> Byte(0, 255);
    for (std::uint8_t& Value : Picture.Bytes)
        Value = static_cast<std::uint8_t>(Byte(Random));
    return Picture;
}

// About one pixel in six gets one channel moved by a random amount, so every
// threshold is crossed somewhere and missed somewhere.
TPicture RandomlyChanged(const TPicture& Picture, std::mt19937& Random)
{
    TPicture Out = Picture;
    std::uniform_int_distribution<int> Pick(0, 5);
    std::uniform_int_distribution<int> Channel(0, 2);
    std::uniform_int_distribution<int> Delta(-255, 255);
    for (int Y = 0; Y < Picture.Height; ++Y)
        for (int X = 0; X < Picture.Width; ++X) {
            // Only a draw of 0 out of 0 to 5 passes, so about one pixel in six is changed.
            if (Pick(Random) != 0)
                continue;
            std::uint8_t& Byte = Out.At(X, Y)[Channel(Random)];
            // The value is clamped, so the real move can be smaller than the drawn Delta, or zero.
            Byte = static_cast<std::uint8_t>(std::clamp(Byte + Delta(Random), 0, 255));
        }
    return Out;
}

} // namespace

// --- the grid text -----------------------------------------------------------

TEST(MotionDetectorGrid, DefaultsAndTheSpellingsOfEachFill)
{
    TImplMotionDetector Detector;
    EXPECT_EQ(Detector.Columns(), 10);
    EXPECT_EQ(Detector.Rows(), 10);
    EXPECT_TRUE(Detector.GridValid());
    // A uniform fill: every row followed by a blank.
    EXPECT_EQ(Detector.GridText(), Repeat("5555555555 ", 10));

    // SetAllSensitivities: rows separated by a blank, none at the end.
    ASSERT_TRUE(Detector.SetAllSensitivities(7));
    EXPECT_EQ(Detector.GridText(), Repeat("7777777777 ", 9) + "7777777777");
    // CellSensitivity takes the column first, then the row.
    EXPECT_EQ(Detector.CellSensitivity(9, 9), 7);

    // A new size fills with 5 whatever digit was set before.
    ASSERT_TRUE(Detector.SetGridSize(3, 2));
    EXPECT_EQ(Detector.GridText(), "555 555 ");
    EXPECT_EQ(Detector.CellSensitivity(2, 1), 5);
    // A column past the grid gives -1.
    EXPECT_EQ(Detector.CellSensitivity(3, 0), -1);

    ASSERT_TRUE(Detector.SetAllSensitivities(0));
    EXPECT_EQ(Detector.GridText(), "000 000");
    // The same size again changes nothing, not even the text.
    EXPECT_TRUE(Detector.SetGridSize(3, 2));
    EXPECT_EQ(Detector.GridText(), "000 000");

    // Digits outside 0..9 are refused.
    for (int Digit : {10, -1, -5, 100}) {
        SCOPED_TRACE(Digit);
        EXPECT_FALSE(Detector.SetAllSensitivities(Digit));
        EXPECT_EQ(Detector.GridText(), "000 000");
        EXPECT_EQ(Detector.CellSensitivity(0, 0), 0);
    }
}

TEST(MotionDetectorGrid, SizesOutsideOneTo8192AreRefused)
{
    TImplMotionDetector Detector;
    // Both sizes must lie in 1 to 8192. A refused size keeps the old 10 x 10.
    const int Refused[][2] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {8193, 1}, {1, 8193}, {8193, 8193}};
    for (const auto& Size : Refused) {
        SCOPED_TRACE(std::to_string(Size[0]) + "x" + std::to_string(Size[1]));
        EXPECT_FALSE(Detector.SetGridSize(Size[0], Size[1]));
        EXPECT_EQ(Detector.Columns(), 10);
        EXPECT_EQ(Detector.Rows(), 10);
    }
    ASSERT_TRUE(Detector.SetGridSize(8192, 2));
    const std::string Text = Detector.GridText();
    // Each row is 8192 digits plus one blank, so two rows make 2 × 8193 characters.
    EXPECT_EQ(Text.size(), 2u * 8193u);
    EXPECT_EQ(Text, Repeat(std::string(8192, '5') + " ", 2));
}

TEST(MotionDetectorGrid, TextsAreCheckedOverTheGridsLengthAndKeptAsGiven)
{
    struct Case {
        const char* Text;
        bool Accepted;
    };
    // The text is read row by row. Each row needs exactly Columns digits, rows are separated by
    // exactly one blank, and nothing after the last row is looked at. Accepted text is stored as
    // given, extras included.
    const Case Cases[] = {
        {"12 34", true},     {"12 34 ", true},  // a trailing blank
        {"12 34567", true},                     // further digits
        {"12 34xy z", true},                    // letters past the grid
        {"12  34", false},                      // two blanks between the groups
        {"1234", false},                        // no blank
        {"1a 34", false},                       // a letter in a cell
        {" 12 34", false},                      // a leading blank
        {"12 3", false},                        // too short
        {"", false},         {"12\t34", false}, // a tab is no blank
        {"12 3-", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string("\"") + C.Text + "\"");
        TImplMotionDetector Detector;
        ASSERT_TRUE(Detector.SetGridSize(2, 2));
        // SetGrid returns nothing, so GridValid is what tells whether the text was taken.
        Detector.SetGrid(C.Text);
        EXPECT_EQ(Detector.GridValid(), C.Accepted);
        if (C.Accepted) {
            EXPECT_EQ(Detector.GridText(), C.Text);
            EXPECT_EQ(Detector.CellSensitivity(0, 0), 1); // top left
            EXPECT_EQ(Detector.CellSensitivity(1, 0), 2); // top right
            EXPECT_EQ(Detector.CellSensitivity(0, 1), 3); // bottom left
            EXPECT_EQ(Detector.CellSensitivity(1, 1), 4); // bottom right
        } else {
            // A refused text leaves the grid as SetGridSize filled it, and GridValid is false.
            EXPECT_EQ(Detector.GridText(), "55 55 ");
            for (int Cell = 0; Cell < 4; ++Cell)
                EXPECT_EQ(Detector.CellSensitivity(Cell % 2, Cell / 2), 5);
        }
        // A good text afterwards is taken and marks the grid valid again.
        Detector.SetGrid("98 76");
        EXPECT_TRUE(Detector.GridValid());
        // The text "98 76" puts 6 in the bottom-right cell.
        EXPECT_EQ(Detector.CellSensitivity(1, 1), 6);
    }
}

// --- thresholds --------------------------------------------------------------

TEST(MotionDetectorThresholds, EachDigitCountsDifferencesAboveItsThresholdInEveryChannel)
{
    struct Case {
        int Digit;
        int Delta;
        bool Changed;
    };
    // The cases fit threshold = 4 + 28 × (9 − digit): digit 9 gives 4, digit 5 gives 116 and digit
    // 1 gives 228. A sample counts only when a difference exceeds its threshold, and digit 0
    // switches the cell off.
    const Case Cases[] = {
        {9, 4, false},   {9, 5, true},   {5, 116, false}, {5, 117, true},
        {1, 228, false}, {1, 229, true}, {0, 255, false},
    };
    const PixelFormat Formats[] = {PixelFormat::BGR24, PixelFormat::BGRA32};
    for (const Case& C : Cases)
        for (PixelFormat Format : Formats)
            for (int Channel = 0; Channel < 3; ++Channel)
                for (int Sign : {1, -1}) {
                    SCOPED_TRACE("digit " + std::to_string(C.Digit) + " delta " +
                                 std::to_string(Sign * C.Delta) + " channel " + std::to_string(Channel) +
                                 " bits " + std::to_string(quorvid::platform::bitsPerPixel(Format)));
                    // Rises start from 0 and falls from 255, so Change never wraps.
                    const std::uint8_t Base = Sign > 0 ? 0 : 255;
                    // 5 x 3 pixels in one cell give 15 samples, so one changed pixel is a ratio of
                    // 1/15.
                    TPicture Before(5, 3, Base);
                    TPicture After = Before;
                    Change(After, 2, 1, Channel, Sign * C.Delta);
                    TImplMotionDetector Detector;
                    ASSERT_TRUE(Detector.SetGridSize(1, 1));
                    ASSERT_TRUE(Detector.SetAllSensitivities(C.Digit));
                    // Padding and the fourth byte differ between the frames.
                    Prime(Detector, MakeFrame(Before, Format, true, 0, 0x11));
                    EXPECT_EQ(Detector.Compare(MakeFrame(After, Format, true, 0, 0xEE), 1), C.Changed);
                    EXPECT_DOUBLE_EQ(Detector.MotionRatio(), C.Changed ? 1.0 / 15.0 : 0.0);
                    // A cell with digit 0 tests no samples at all.
                    EXPECT_EQ(Detector.TestedSamples(), C.Digit == 0 ? 0u : 15u);
                }
}

TEST(MotionDetectorThresholds, OnlyTheChosenChannelsAreCompared)
{
    struct Case {
        bool Blue, Green, Red;
        int Channel;
        bool Changed;
    };
    const Case Cases[] = {
        {true, true, true, 0, true},     {false, true, true, 0, false}, {true, false, true, 1, false},
        {true, true, false, 2, false},   {false, false, true, 2, true}, {true, false, false, 0, true},
        {false, false, false, 1, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE("channel " + std::to_string(C.Channel) + " compared " + std::to_string(C.Blue) +
                     std::to_string(C.Green) + std::to_string(C.Red));
        // A move of 120 exceeds the default digit 5's threshold of 116, so only the channel
        // switches decide the result.
        TPicture Before(6, 2);
        TPicture After = Before;
        Change(After, 5, 0, C.Channel, 120);
        TImplMotionDetector Detector;
        Prime(Detector, MakeFrame(Before));
        Detector.SetCompareBlue(C.Blue);
        Detector.SetCompareGreen(C.Green);
        Detector.SetCompareRed(C.Red);
        EXPECT_EQ(Detector.Compare(MakeFrame(After), 1), C.Changed);
    }
}

TEST(MotionDetectorThresholds, TheFourthByteOfA32BitFrameIsNeverCompared)
{
    TPicture Picture(9, 4);
    TImplMotionDetector Detector;
    ASSERT_TRUE(Detector.SetAllSensitivities(9));
    Prime(Detector, MakeFrame(Picture, PixelFormat::BGRA32, false, 0, 0x00));
    // Digit 9 has the smallest threshold, 4, yet a full change of the fourth byte from 0x00 to
    // 0xFF is not seen.
    EXPECT_FALSE(Detector.Compare(MakeFrame(Picture, PixelFormat::BGRA32, false, 0, 0xFF), 1));
}

// --- restart and skip --------------------------------------------------------

TEST(MotionDetectorRestart, TheFirstFramesAfterEachEventGiveNoRatio)
{
    struct Case {
        const char* Event;
        void (*Apply)(TImplMotionDetector&);
        PixelFormat Format; // of the frames after the event
        int Width;
        bool Results[3]; // of the next three comparisons, every one with motion
    };
    // The cases show how many frames pass without a ratio after each event. Creation and a new
    // grid size cost two. A restart, a new pixel step, a pre-pass switched on, a new frame size or
    // a new pixel depth cost one. An unchanged grid size or pre-pass, a step of 0 or -1, a new
    // grid text or a channel switch cost none.
    const Case Cases[] = {
        {"creation", nullptr, PixelFormat::BGR24, 8, {false, false, true}},
        {"Restart (a new graph)",
         [](TImplMotionDetector& D) { D.Restart(); },
         PixelFormat::BGR24,
         8,
         {false, true, true}},
        {"a new grid size",
         [](TImplMotionDetector& D) { D.SetGridSize(4, 4); },
         PixelFormat::BGR24,
         8,
         {false, false, true}},
        {"the same grid size",
         [](TImplMotionDetector& D) { D.SetGridSize(10, 10); },
         PixelFormat::BGR24,
         8,
         {true, true, true}},
        {"a new pixel step",
         [](TImplMotionDetector& D) { D.SetReduceCPULoad(2); },
         PixelFormat::BGR24,
         8,
         {false, true, true}},
        {"pixel step 0",
         [](TImplMotionDetector& D) { D.SetReduceCPULoad(0); },
         PixelFormat::BGR24,
         8,
         {true, true, true}},
        {"pixel step -1",
         [](TImplMotionDetector& D) { D.SetReduceCPULoad(-1); },
         PixelFormat::BGR24,
         8,
         {true, true, true}},
        {"grey scale on",
         [](TImplMotionDetector& D) { D.SetGreyScale(true); },
         PixelFormat::BGR24,
         8,
         {false, true, true}},
        {"noise reduction on",
         [](TImplMotionDetector& D) { D.SetReduceVideoNoise(true); },
         PixelFormat::BGR24,
         8,
         {false, true, true}},
        {"grey scale set unchanged",
         [](TImplMotionDetector& D) { D.SetGreyScale(false); },
         PixelFormat::BGR24,
         8,
         {true, true, true}},
        {"a new grid text",
         [](TImplMotionDetector& D) { D.SetAllSensitivities(9); },
         PixelFormat::BGR24,
         8,
         {true, true, true}},
        {"a channel off",
         [](TImplMotionDetector& D) { D.SetCompareRed(false); },
         PixelFormat::BGR24,
         8,
         {true, true, true}},
        {"a new frame size", nullptr, PixelFormat::BGR24, 10, {false, true, true}},
        {"32-bit frames", nullptr, PixelFormat::BGRA32, 8, {false, true, true}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Event);
        const TPicture Dark(8, 6, 20);
        const TPicture Light(8, 6, 220);
        TImplMotionDetector Detector;
        // A fresh detector is disabled, as a later test shows.
        Detector.SetEnabled(true);
        std::int64_t Time = 0;
        // Every event but creation starts from a running detector that has a reference and one
        // compared frame.
        if (std::string(C.Event) != "creation") {
            Prime(Detector, MakeFrame(Dark));
            ASSERT_TRUE(Detector.Compare(MakeFrame(Light), ++Time));
        }
        if (C.Apply != nullptr)
            C.Apply(Detector);
        for (int I = 0; I < 3; ++I) {
            SCOPED_TRACE(I);
            // Frames alternate dark and light, starting with dark after the light frame above.
            // Every frame that is compared differs by 200 in every pixel, which gives a ratio of
            // 1.
            const TPicture Picture(C.Width, 6, I % 2 == 0 ? 20 : 220);
            const bool Result = Detector.Compare(MakeFrame(Picture, C.Format, true), ++Time);
            EXPECT_EQ(Result, C.Results[I]);
            // A frame without a ratio reports 0.
            EXPECT_EQ(Detector.MotionRatio(), Result ? 1.0 : 0.0);
        }
    }
}

TEST(MotionDetectorRestart, ComparingGoesOnAcrossChangesOfThePrePassesAndTheStep)
{
    // Frames as they are and prepared samples are two kinds of reference;
    // each change gives one frame without a ratio, then every moved frame
    // counts again.
    struct Step {
        const char* Change;
        void (*Apply)(TImplMotionDetector&);
    };
    const Step Steps[] = {
        {"noise reduction on", [](TImplMotionDetector& D) { D.SetReduceVideoNoise(true); }},
        {"step 2", [](TImplMotionDetector& D) { D.SetReduceCPULoad(2); }},
        {"noise reduction off", [](TImplMotionDetector& D) { D.SetReduceVideoNoise(false); }},
        {"step 1", [](TImplMotionDetector& D) { D.SetReduceCPULoad(1); }},
        {"grey scale on", [](TImplMotionDetector& D) { D.SetGreyScale(true); }},
        {"grey scale off", [](TImplMotionDetector& D) { D.SetGreyScale(false); }},
    };
    const TPicture Dark(9, 7, 20);
    const TPicture Light(9, 7, 220);
    TImplMotionDetector Detector;
    Prime(Detector, MakeFrame(Dark));
    std::int64_t Time = 0;
    bool IsLight = false;
    // Next flips between light and dark and between row orders (bottom-up on even times), so every
    // compared frame has moved.
    auto Next = [&] {
        IsLight = !IsLight;
        ++Time;
        // Either row order: frames as they are need not match the reference's.
        return Detector.Compare(MakeFrame(IsLight ? Light : Dark, PixelFormat::BGR24, Time % 2 == 0), Time);
    };
    EXPECT_TRUE(Next());
    for (const Step& S : Steps) {
        SCOPED_TRACE(S.Change);
        S.Apply(Detector);
        // The change costs one frame, which only becomes the reference.
        EXPECT_FALSE(Next());
        EXPECT_TRUE(Next());
        EXPECT_DOUBLE_EQ(Detector.MotionRatio(), 1.0);
        EXPECT_TRUE(Next());
        // A frame equal to the last one gives no motion, which shows the true results above came
        // from real comparisons.
        EXPECT_FALSE(Detector.Compare(MakeFrame(IsLight ? Light : Dark), ++Time));
    }
}

TEST(MotionDetectorRestart, ARestartFrameForgetsTheLastTimeAndAComparedFrameKeepsIt)
{
    const TPicture Picture(4, 4);
    TImplMotionDetector Detector;
    Detector.SetEnabled(true);
    EXPECT_EQ(Detector.LastFrameTime(), -1);
    // The first frame after creation stores no time, the second one does, and Restart clears the
    // time back to -1.
    Detector.Compare(MakeFrame(Picture), 500);
    EXPECT_EQ(Detector.LastFrameTime(), -1);
    Detector.Compare(MakeFrame(Picture), 600);
    EXPECT_EQ(Detector.LastFrameTime(), 600);
    Detector.Restart();
    EXPECT_EQ(Detector.LastFrameTime(), -1);
}

TEST(MotionDetectorRestart, FramesOfOtherDepthsAreNotComparedAndKeepTheRestartState)
{
    const TPicture Dark(6, 4, 20);
    const TPicture Light(6, 4, 220);
    const PixelFormat Others[] = {PixelFormat::RGB565, PixelFormat::RGB555, PixelFormat::Indexed8};
    for (PixelFormat Format : Others) {
        SCOPED_TRACE(quorvid::platform::bitsPerPixel(Format));
        TImplMotionDetector Detector;
        Prime(Detector, MakeFrame(Dark));
        // A frame of an unsupported depth is filled but not compared. DetectFrame gives
        // NotDetected and the ratio is 0.
        Frame Other = Frame::allocate(6, 4, Format, true);
        std::memset(Other.data(), 0x7F, Other.byteSize());
        EXPECT_EQ(Detector.DetectFrame(Share(std::move(Other)), 1), TMotionOutcome::NotDetected);
        EXPECT_EQ(Detector.MotionRatio(), 0.0);
        // The next supported frame only becomes the reference, though it
        // differs from the one before the odd frame; the one after compares.
        EXPECT_FALSE(Detector.Compare(MakeFrame(Light), 2));
        EXPECT_TRUE(Detector.Compare(MakeFrame(Dark), 3));
    }
}

TEST(MotionDetectorRestart, NothingIsComparedOrTakenWhileDisabled)
{
    const TPicture Dark(6, 4, 20);
    const TPicture Light(6, 4, 220);
    TImplMotionDetector Detector;
    EXPECT_FALSE(Detector.Enabled());
    // A disabled detector compares nothing.
    EXPECT_FALSE(Detector.Compare(MakeFrame(Dark), 0));
    Prime(Detector, MakeFrame(Dark));
    Detector.SetEnabled(false);
    EXPECT_FALSE(Detector.Compare(MakeFrame(Light), 1));
    // The disabled frame leaves the time stored by Prime in place.
    EXPECT_EQ(Detector.LastFrameTime(), 0);
    Detector.SetEnabled(true);
    // The disabled frame did not become the reference.
    EXPECT_FALSE(Detector.Compare(MakeFrame(Dark), 2));
    // An empty frame and a null pointer both give false.
    EXPECT_FALSE(Detector.Compare(Share(Frame()), 3));
    EXPECT_FALSE(Detector.Compare(nullptr, 4));
}

// --- the rate limit ----------------------------------------------------------

TEST(MotionDetectorRate, TheIntervalIsTenMillionOverTheRateRoundedHalfToEven)
{
    struct Case {
        double PerSecond;
        std::int64_t Interval;
    };
    // The interval is 10,000,000 divided by the rate, in 100 ns units, rounded half to even. For
    // example, 3 a second gives 3,333,333.3, which becomes 3,333,333, and a rate of 0 gives 0. A
    // rate so small that the quotient overflows saturates at the largest int64.
    const Case Cases[] = {
        {0, 0},
        {3, 3'333'333},
        {30, 333'333},
        {0.5, 20'000'000},
        {4e6, 2},  // 2.5: halves to even
        {8e5, 12}, // 12.5
        {2e7, 0},  // 0.5
        {1e-300, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.PerSecond);
        TImplMotionDetector Detector;
        Detector.SetMaxDetectionsPerSecond(C.PerSecond);
        EXPECT_EQ(Detector.MaxDetectionsPerSecond(), C.PerSecond);
        EXPECT_EQ(Detector.DetectionInterval(), C.Interval);
    }

    // Negative, NaN and infinite rates are ignored, and the previous rate and interval stay.
    const double Ignored[] = {-1, -1e-9, std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (double Value : Ignored) {
        SCOPED_TRACE(Value);
        TImplMotionDetector Detector;
        Detector.SetMaxDetectionsPerSecond(3);
        Detector.SetMaxDetectionsPerSecond(Value);
        EXPECT_EQ(Detector.MaxDetectionsPerSecond(), 3);
        EXPECT_EQ(Detector.DetectionInterval(), 3'333'333);
    }
}

TEST(MotionDetectorRate, FramesCloserThanTheIntervalAreSkippedAndNeverBecomeTheReference)
{
    const TPicture Still(6, 4, 20);
    const TPicture Moved(6, 4, 220);
    TImplMotionDetector Detector;
    Detector.SetMaxDetectionsPerSecond(3);
    // The reference is taken at time 0, so the next frame is compared only at 3,333,333 or later.
    Prime(Detector, MakeFrame(Still), 0);
    ASSERT_EQ(Detector.LastFrameTime(), 0);

    struct Step {
        const TPicture* Picture;
        std::int64_t Time;
        TMotionOutcome Outcome;
    };
    // 3,333,332 is one short of the interval. 6,666,665 − 3,333,333 = 3,333,332 is short again, so
    // skipped frames do not move the last time either. 6,666,666 is just enough.
    const Step Steps[] = {
        {&Moved, 1'000'000, TMotionOutcome::Skipped},
        {&Moved, 3'333'332, TMotionOutcome::Skipped},
        // Still against the still reference: the moved frames were not taken.
        {&Still, 3'333'333, TMotionOutcome::NotDetected},
        {&Moved, 6'666'665, TMotionOutcome::Skipped},
        {&Moved, 6'666'666, TMotionOutcome::Detected},
        // A time stamp that goes back is closer than any interval.
        {&Still, 5'000'000, TMotionOutcome::Skipped},
    };
    for (const Step& S : Steps) {
        SCOPED_TRACE(S.Time);
        EXPECT_EQ(Detector.DetectFrame(MakeFrame(*S.Picture), S.Time), S.Outcome);
    }
    EXPECT_EQ(Detector.LastFrameTime(), 6'666'666);
    // 9,999,998 − 6,666,666 = 3,333,332 is still limited, while 9,999,999 gives exactly the
    // interval and is not.
    EXPECT_TRUE(Detector.IsRateLimited(9'999'998));
    EXPECT_FALSE(Detector.IsRateLimited(9'999'999));
    // A new graph starts its time stamps again.
    Detector.Restart();
    // Restart clears the last time, so even time 0 is not limited.
    EXPECT_FALSE(Detector.IsRateLimited(0));
}

TEST(MotionDetectorRate, ThreeASecondAtThirtyFramesASecondComparesThreeFrames)
{
    const TPicture Dark(6, 4, 20);
    const TPicture Light(6, 4, 220);
    TImplMotionDetector Detector;
    Detector.SetMaxDetectionsPerSecond(3);
    // Priming a full second early lets the first frame, at time 0, be compared.
    Prime(Detector, MakeFrame(Dark), -10'000'000);
    int Compared = 0;
    int Detected = 0;
    for (int I = 0; I < 30; ++I) {
        // The times are I × 10,000,000 / 30 rounded to nearest. Frame 10 falls at 3,333,333 and
        // frame 20 at 6,666,667, each at least the interval after the last compared frame. Frames
        // 9 and 19 are only 3,000,000 after it.
        const std::int64_t Time = (I * 10'000'000LL + 15) / 30;
        // Frames 0, 10 and 20 are compared: dark, light, dark.
        const TMotionOutcome Outcome = Detector.DetectFrame(MakeFrame(I % 3 == 1 ? Light : Dark), Time);
        Compared += Outcome != TMotionOutcome::Skipped ? 1 : 0;
        Detected += Outcome == TMotionOutcome::Detected ? 1 : 0;
    }
    EXPECT_EQ(Compared, 3);
    // The first compared frame is dark like the reference, so only frames 10 and 20 detect motion.
    EXPECT_EQ(Detected, 2);
}

// --- the pixel step ----------------------------------------------------------

TEST(MotionDetectorStep, StepTwoSamplesEverySecondPixelOfEverySecondRow)
{
    struct Case {
        int X, Y;
        bool Changed;
    };
    // 7 x 5 pixels: columns 0, 2, 4, 6 of rows 0, 2, 4 are sampled.
    const Case Cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {2, 2, true},
                          {6, 4, true}, {5, 4, false}, {6, 3, false}, {3, 3, false}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.X) + "," + std::to_string(C.Y));
        TPicture Before(7, 5);
        TPicture After = Before;
        Change(After, C.X, C.Y, 1, 150);
        TImplMotionDetector Detector;
        // Steps of 0 and -1 leave the setting at its default of 1.
        Detector.SetReduceCPULoad(0);
        Detector.SetReduceCPULoad(-1);
        EXPECT_EQ(Detector.ReduceCPULoad(), 1);
        Detector.SetReduceCPULoad(2);
        EXPECT_EQ(Detector.ReduceCPULoad(), 2);
        // The new step takes effect only when the detector starts over, here through Prime.
        EXPECT_EQ(Detector.PixelStep(), 1); // until the restart
        Prime(Detector, MakeFrame(Before));
        EXPECT_EQ(Detector.PixelStep(), 2);
        EXPECT_EQ(Detector.Compare(MakeFrame(After), 1), C.Changed);
        // 4 columns (0, 2, 4, 6) × 3 rows (0, 2, 4) = 12 samples.
        EXPECT_EQ(Detector.TestedSamples(), 12u);
        EXPECT_DOUBLE_EQ(Detector.MotionRatio(), C.Changed ? 1.0 / 12.0 : 0.0);
    }
}

TEST(MotionDetectorStep, EachDigitOfANonUniformGridActsOnItsOwnRegionWithStepTwo)
{
    // One cell per pixel, as the application sets it up; the top half is
    // sensitive on the left, the bottom half barely on the right.
    const char* Grid = "99990000 99990000 99990000 99990000 00001111 00001111 00001111 00001111";
    struct Case {
        int X, Y, Delta;
        bool Changed;
    };
    // With step 2, +5 at (2,2) exceeds digit 9's threshold of 4, while +4 at (0,0) does not. At
    // (6,6), in the digit 1 quarter, a change must exceed 228. The digit 0 quarters ignore any
    // change.
    const Case Cases[] = {
        {2, 2, 5, true},    {0, 0, 4, false},   {4, 2, 200, false}, {6, 0, 255, false},
        {6, 6, 229, true},  {6, 6, 228, false}, {4, 4, 229, true},  {2, 6, 200, false},
        {0, 4, 200, false}, {3, 3, 200, false}, // not sampled
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.X) + "," + std::to_string(C.Y) + " +" + std::to_string(C.Delta));
        TPicture Before(8, 8, 0);
        TPicture After = Before;
        Change(After, C.X, C.Y, 0, C.Delta);
        TImplMotionDetector Detector;
        ASSERT_TRUE(Detector.SetGridSize(8, 8));
        Detector.SetGrid(Grid);
        ASSERT_TRUE(Detector.GridValid());
        Detector.SetReduceCPULoad(2);
        // Cell results are switched on so each cell's counts can be read. With one cell per pixel,
        // CellResult(X, Y) reports that pixel.
        Detector.SetCellResultsEnabled(true);
        Prime(Detector, MakeFrame(Before));
        EXPECT_EQ(Detector.Compare(MakeFrame(After), 1), C.Changed);
        // Sampled enabled cells: (0,0) (2,0) (0,2) (2,2) and (4,4) (6,4) (4,6) (6,6).
        EXPECT_EQ(Detector.TestedSamples(), 8u);
        EXPECT_DOUBLE_EQ(Detector.MotionRatio(), C.Changed ? 1.0 / 8.0 : 0.0);
        const TMotionCellResult Cell = Detector.CellResult(C.X, C.Y);
        EXPECT_EQ(Cell.Changed, C.Changed ? 1u : 0u);
        const bool Sampled = C.X % 2 == 0 && C.Y % 2 == 0;
        // A cell counts as tested only when step 2 samples its pixel and its digit is not 0.
        EXPECT_EQ(Cell.Tested, Sampled && Detector.CellSensitivity(C.X, C.Y) > 0 ? 1u : 0u);
        EXPECT_EQ(Detector.CellResult(1, 1).Tested, 0u); // never sampled
    }
}

// --- frame layouts -----------------------------------------------------------

TEST(MotionDetectorLayouts, PaddedRowsBothRowOrdersAnd32BitsMatchAnUnpaddedReference)
{
    struct Layout {
        const char* Name;
        PixelFormat Format;
        bool BottomUp;
        int Stride;
    };
    const Layout Layouts[] = {
        {"24-bit padded bottom-up", PixelFormat::BGR24, true, 0},
        {"24-bit padded top-down", PixelFormat::BGR24, false, 0},
        {"24-bit wide stride bottom-up", PixelFormat::BGR24, true, 40},
        {"32-bit bottom-up", PixelFormat::BGRA32, true, 0},
        {"32-bit top-down", PixelFormat::BGRA32, false, 0},
    };
    // Uniform and uneven grids; the uneven one tells top from bottom.
    const char* Grids[] = {nullptr, "90519 15950 00999"};
    // Widths of 642 and 1366 pixels give 24-bit rows of 1926 and 4098 bytes, neither a multiple of
    // 4.
    for (int Width : {642, 1366}) {
        // Seeding with the width gives each width its own picture, the same on every run.
        std::mt19937 Random(static_cast<unsigned>(Width));
        const TPicture Before = RandomPicture(Width, 7, Random);
        const TPicture After = RandomlyChanged(Before, Random);
        for (const char* Grid : Grids)
            for (bool Cells : {false, true}) {
                SCOPED_TRACE(std::to_string(Width) + (Grid ? " uneven grid" : " uniform grid") +
                             (Cells ? " with cells" : ""));
                // Run sets the uneven grid when there is one and the cell switch, primes with
                // Before and compares After in the given layout. The two frames carry different
                // fill bytes (0x3C and 0xC3), so reading padding or the fourth byte would show.
                auto Run = [&](PixelFormat Format, bool BottomUp, int Stride, TImplMotionDetector& Detector) {
                    if (Grid != nullptr) {
                        Detector.SetGridSize(5, 3);
                        Detector.SetGrid(Grid);
                        EXPECT_TRUE(Detector.GridValid());
                    }
                    Detector.SetCellResultsEnabled(Cells);
                    Prime(Detector, MakeFrame(Before, Format, BottomUp, Stride, 0x3C));
                    return Detector.Compare(MakeFrame(After, Format, BottomUp, Stride, 0xC3), 1);
                };
                TImplMotionDetector Reference;
                // This is the layout every other layout must match exactly.
                ASSERT_TRUE(Run(PixelFormat::BGR24, false, -1, Reference));
                EXPECT_GT(Reference.MotionRatio(), 0.0);
                // The ratio lies strictly between 0 and 1, so both changed and unchanged samples
                // take part.
                EXPECT_LT(Reference.MotionRatio(), 1.0);
                if (Grid == nullptr) {
                    // Digit 5 everywhere: a pixel changed when a channel moved by more than 116.
                    std::uint64_t Changed = 0;
                    // The uniform case is also checked against a count made here from the
                    // pictures, not only against the detector itself.
                    for (int Y = 0; Y < After.Height; ++Y)
                        for (int X = 0; X < Width; ++X) {
                            bool Moved = false;
                            for (int Channel = 0; Channel < 3; ++Channel)
                                Moved = Moved ||
                                        std::abs(After.At(X, Y)[Channel] - Before.At(X, Y)[Channel]) > 116;
                            Changed += Moved ? 1 : 0;
                        }
                    EXPECT_EQ(Reference.ChangedSamples(), Changed);
                    // Step 1 tests every pixel: Width × 7 samples.
                    EXPECT_EQ(Reference.TestedSamples(), std::uint64_t(Width) * 7u);
                }
                for (const Layout& L : Layouts) {
                    SCOPED_TRACE(L.Name);
                    TImplMotionDetector Detector;
                    EXPECT_TRUE(Run(L.Format, L.BottomUp, L.Stride, Detector));
                    EXPECT_EQ(Detector.ChangedSamples(), Reference.ChangedSamples());
                    EXPECT_EQ(Detector.TestedSamples(), Reference.TestedSamples());
                    // Equal counts give the same quotient, so the ratios are compared exactly.
                    EXPECT_EQ(Detector.MotionRatio(), Reference.MotionRatio());
                    for (int Row = 0; Row < Detector.Rows(); ++Row)
                        for (int Column = 0; Column < Detector.Columns(); ++Column) {
                            const TMotionCellResult Got = Detector.CellResult(Column, Row);
                            const TMotionCellResult Want = Reference.CellResult(Column, Row);
                            EXPECT_EQ(Got.Changed, Want.Changed) << Column << "," << Row;
                            EXPECT_EQ(Got.Tested, Want.Tested) << Column << "," << Row;
                        }
                }
            }
    }
}

// --- golden ratios -----------------------------------------------------------

TEST(MotionDetectorGolden, RatiosOfSmallFrames)
{
    struct Edit {
        int X, Y, Channel, Delta;
    };
    struct Case {
        const char* Name;
        int Width, Height, Columns, Rows;
        const char* Grid;
        bool Grey, Noise;
        // Each edit adds Delta to one channel of one pixel. Changed and Tested are the expected
        // sample counts, and Step defaults to 1.
        std::vector<Edit> Edits;
        int Changed, Tested;
        int Step = 1;
    };
    // In "two cells of different digits", the left cell (digit 5, threshold 116) counts +117 but
    // not +116. The right cell (digit 9, threshold 4) counts +5 but not +4, which gives 2 of 8.
    const Case Cases[] = {
        {"one cell", 4, 2, 1, 1, "5", false, false, {{1, 1, 2, 117}}, 1, 8},
        {"two cells of different digits",
         4,
         2,
         2,
         1,
         "59",
         false,
         false,
         {{0, 0, 0, 117}, {1, 1, 1, 116}, {3, 0, 2, 5}, {2, 1, 0, 4}},
         2,
         8},
        {"a cell off", 4, 2, 2, 1, "50", false, false, {{0, 0, 0, 150}, {3, 1, 0, 150}}, 1, 4},
        {"the first group is the top row",
         4,
         2,
         1,
         2,
         "9 0",
         false,
         false,
         {{1, 0, 1, 5}, {1, 1, 1, 200}},
         1,
         4},
        {"every cell off", 4, 2, 1, 2, "0 0", false, false, {{1, 0, 1, 200}}, 0, 0},
        {"three by three cells on five by four pixels",
         5,
         4,
         3,
         3,
         "900 090 009",
         false,
         false,
         // Column bounds 2 and 3 (1.67 and 3.33 rounded), row bounds 1 and 3.
         {{1, 0, 0, 5}, {2, 0, 0, 200}, {2, 1, 0, 5}, {2, 2, 0, 5}, {4, 3, 0, 5}, {3, 2, 0, 200}},
         4,
         6},
        // Grey = (blue + green + red) / 3 from 100 each: +14 in blue is 104, +15 is 105.
        {"grey",
         4,
         2,
         1,
         1,
         "9",
         true,
         false,
         {{0, 0, 0, 6}, {0, 0, 1, 6}, {0, 0, 2, 3}, {1, 0, 0, 14}, {2, 0, 0, 15}},
         2,
         8},
        // The vertical mean of inner rows: the top and bottom rows as they are.
        {"noise, a change in the middle", 3, 3, 1, 1, "9", false, true, {{1, 1, 0, 15}}, 1, 9},
        {"noise, a change in the top row", 3, 3, 1, 1, "9", false, true, {{0, 0, 0, 15}}, 2, 9},
        {"noise, a change in the bottom row", 3, 3, 1, 1, "9", false, true, {{1, 2, 0, 12}}, 1, 9},
        {"noise on a frame under three rows", 3, 2, 1, 1, "9", false, true, {{1, 1, 0, 5}}, 1, 6},
        {"grey then noise",
         3,
         3,
         1,
         1,
         "9",
         true,
         true,
         {{1, 1, 0, 15}, {1, 1, 1, 15}, {1, 1, 2, 15}, {2, 0, 0, 15}},
         2,
         9},
        // Step 2: the samples are (0,0) and (2,0), from grey values.
        {"grey, step 2",
         4,
         2,
         1,
         1,
         "9",
         true,
         false,
         {{2, 0, 0, 5}, {2, 0, 1, 5}, {2, 0, 2, 5}, {1, 0, 0, 200}},
         1,
         2,
         2},
        // The mean of sampled row 2 takes the rows between the samples.
        {"noise, step 2", 5, 5, 1, 1, "9", false, true, {{2, 1, 0, 15}}, 1, 9, 2},
    };
    // In "grey", pixel (0,0) becomes (106 + 106 + 103) / 3 = 105, which is 5 over 100 and counts.
    // In "grey then noise", the top row is used as it is, so (2,0) at grey 105 counts. In the
    // middle row, the mean at x = 1 is (100 + 115 + 100) / 3 = 105 and counts, while at x = 2 it
    // is (105 + 100 + 100) / 3 = 101 and does not: 2 of 9.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPicture Before(C.Width, C.Height);
        TPicture After = Before;
        for (const Edit& E : C.Edits)
            Change(After, E.X, E.Y, E.Channel, E.Delta);
        TImplMotionDetector Detector;
        ASSERT_TRUE(Detector.SetGridSize(C.Columns, C.Rows));
        Detector.SetGrid(C.Grid);
        ASSERT_TRUE(Detector.GridValid());
        Detector.SetGreyScale(C.Grey);
        Detector.SetReduceVideoNoise(C.Noise);
        Detector.SetReduceCPULoad(C.Step);
        Prime(Detector, MakeFrame(Before));
        // Compare is true exactly when the case expects at least one changed sample.
        EXPECT_EQ(Detector.Compare(MakeFrame(After), 1), C.Changed > 0);
        EXPECT_EQ(Detector.ChangedSamples(), static_cast<std::uint64_t>(C.Changed));
        EXPECT_EQ(Detector.TestedSamples(), static_cast<std::uint64_t>(C.Tested));
        EXPECT_DOUBLE_EQ(Detector.MotionRatio(), C.Changed > 0 ? double(C.Changed) / C.Tested : 0.0);
    }
}

TEST(MotionDetectorGolden, TheCallersFramesStayByteIdenticalWithBothPrePasses)
{
    std::mt19937 Random(7);
    for (int Step : {1, 2})
        for (PixelFormat Format : {PixelFormat::BGR24, PixelFormat::BGRA32}) {
            SCOPED_TRACE("step " + std::to_string(Step) + " bits " +
                         std::to_string(quorvid::platform::bitsPerPixel(Format)));
            const TPicture First = RandomPicture(33, 17, Random);
            const TPicture Second = RandomlyChanged(First, Random);
            // Row orders alternate between frames. Clones are taken before any comparison, so the
            // check afterwards shows whether the pre-passes wrote into the caller's frames.
            const TMotionFrame Frames[] = {MakeFrame(First, Format, true), MakeFrame(Second, Format, false),
                                           MakeFrame(First, Format, true), MakeFrame(Second, Format, false)};
            std::vector<Frame> Copies;
            for (const TMotionFrame& F : Frames)
                Copies.push_back(F->clone());
            TImplMotionDetector Detector;
            Detector.SetEnabled(true);
            Detector.SetGreyScale(true);
            Detector.SetReduceVideoNoise(true);
            Detector.SetReduceCPULoad(Step);
            Detector.SetAllSensitivities(9);
            int Detected = 0;
            for (int I = 0; I < 4; ++I)
                Detected += Detector.Compare(Frames[I], I) ? 1 : 0;
            // After creation the first two frames give no ratio, as the restart test shows. The
            // third and fourth each differ from the frame before.
            EXPECT_EQ(Detected, 2);
            for (std::size_t I = 0; I < Copies.size(); ++I)
                EXPECT_EQ(std::memcmp(Frames[I]->data(), Copies[I].data(), Copies[I].byteSize()), 0) << I;
        }
}

// --- recording on motion -----------------------------------------------------

TEST(MotionPauseDeadline, HoldsAfterTheDelayAndReleasesOnMotionOverSixtyFourBits)
{
    // One OnFrame call's arguments, together with the action and deadline expected after it.
    struct Step {
        bool Motion;
        double Ratio;
        bool Paused;
        std::int64_t Now;
        TMotionHoldAction Action;
        std::int64_t Deadline;
    };
    // Threshold 0.001, delay 2000 ms; the recording starts at Start.
    struct Case {
        const char* Name;
        std::int64_t Start;
        std::vector<Step> Steps;
    };
    // The deadline becomes now plus the delay whenever the ratio reaches the threshold: 0.001
    // counts, 0.0005 does not. Without motion, the recording pauses only once now is past the
    // deadline, so 12,000 holds and 12,001 pauses. While paused, nothing happens until motion
    // resumes it with a new deadline of 14,000 + 2,000. In the last case, 4,294,969,000 exceeds
    // 2^32 = 4,294,967,296.
    const Case Cases[] = {
        {"held at once without motion, even at a clock of 0",
         0,
         {{false, 0, false, 0, TMotionHoldAction::Pause, -1000}}},
        {"motion keeps it running for the delay",
         10'000,
         {{true, 0.002, false, 10'000, TMotionHoldAction::None, 12'000},
          {true, 0.0005, false, 11'000, TMotionHoldAction::None, 12'000}, // below the threshold
          {false, 0, false, 12'000, TMotionHoldAction::None, 12'000},
          {false, 0, false, 12'001, TMotionHoldAction::Pause, 12'000},
          {false, 0, true, 13'000, TMotionHoldAction::None, 12'000},
          {true, 0.001, true, 14'000, TMotionHoldAction::Resume, 16'000}}},
        {"past 32 bits of milliseconds",
         4'294'966'000,
         {{true, 0.5, false, 4'294'967'000, TMotionHoldAction::None, 4'294'969'000},
          {false, 0, false, 4'294'968'000, TMotionHoldAction::None, 4'294'969'000},
          {false, 0, false, 4'294'969'001, TMotionHoldAction::Pause, 4'294'969'000}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMotionPauseDeadline Deadline;
        Deadline.Start(C.Start);
        for (const Step& S : C.Steps) {
            SCOPED_TRACE(S.Now);
            // The threshold 0.001 and the delay of 2000 ms are the same for every step.
            EXPECT_EQ(Deadline.OnFrame(S.Motion, S.Ratio, 0.001, 2000, S.Paused, S.Now), S.Action);
            EXPECT_EQ(Deadline.Deadline(), S.Deadline);
        }
    }
}

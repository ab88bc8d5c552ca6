// The frame time split and the player's frame counter.

#include "orvex/frames/FrameInfo.h"

#include <gtest/gtest.h>

using namespace quorvid::orvex;

TEST(FrameInfo, TimeStampSplitsIntoHoursMinutesSecondsAndHundredths)
{
    struct Case {
        std::int64_t Stamp;
        std::int64_t TotalMinutes, Hours;
        int Minutes, Seconds, Hundredths;
        std::int64_t WholeSeconds, WholeHundredths;
    };
    const Case Cases[] = {
        {37'234'500'000, 62, 1, 2, 3, 45, 3723, 372345},
        {0, 0, 0, 0, 0, 0, 0, 0},
        // Just under one hundredth of a second.
        {99'999, 0, 0, 0, 0, 0, 0, 0},
        {100'000, 0, 0, 0, 0, 1, 0, 1},
        {360'000'000'000, 600, 10, 0, 0, 0, 36000, 3600000},
        // 1000 days and a bit: hours go past a day, nothing overflows.
        {864'000'000'000'000 + 599'900'000, 1'440'000, 24'000, 0, 59, 99, 86'400'059, 8'640'005'999},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Stamp);
        TFrameInfo Info;
        SplitFrameTime(C.Stamp, Info);
        EXPECT_EQ(Info.FrameTime_100ns, C.Stamp);
        EXPECT_EQ(Info.TotalMinutes, C.TotalMinutes);
        EXPECT_EQ(Info.Hours, C.Hours);
        EXPECT_EQ(Info.Minutes, C.Minutes);
        EXPECT_EQ(Info.Seconds, C.Seconds);
        EXPECT_EQ(Info.Hundredths, C.Hundredths);
        EXPECT_EQ(Info.FrameTime_Seconds, C.WholeSeconds);
        EXPECT_EQ(Info.FrameTime_Hundredths, C.WholeHundredths);
    }
}

TEST(FrameInfo, PlayerFrameCounterRoundsAndSurvivesAZeroFrameDuration)
{
    const std::int64_t Ntsc = 333'667;
    struct Case {
        std::int64_t SampleTime, FrameDuration, Previous, Expected;
    };
    const Case Cases[] = {
        {0, Ntsc, 9, 1},
        {Ntsc * 10, Ntsc, 9, 11},
        {Ntsc * 10 + Ntsc / 3, Ntsc, 9, 11},
        {Ntsc * 10 + 2 * Ntsc / 3, Ntsc, 9, 12},
        // Halves round to even, as the component's rounding does.
        {25, 10, 9, 3},
        {35, 10, 9, 5},
        // No frame duration yet: the counter stays where it was.
        {Ntsc * 10, 0, 9, 9},
        {Ntsc * 10, -1, 4, 4},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PlayerFrameCounter(C.SampleTime, C.FrameDuration, C.Previous), C.Expected)
            << C.SampleTime << " / " << C.FrameDuration;
}

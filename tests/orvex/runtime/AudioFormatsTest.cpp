// The audio format table.
#include "orvex/runtime/AudioFormats.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvid::orvex;

namespace {

// Lines splits only on CRLF. A text ending in CRLF would give a trailing empty string, so the
// count of 29 with "48000 Hz, 16-bit Stereo" at index 28 shows the table text has no final
// separator.
std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Out;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t End = Text.find("\r\n", Start);
        // When no CRLF is left, End is npos, so End - Start is a huge count that substr clamps to
        // the rest of the text.
        Out.push_back(Text.substr(Start, End - Start));
        if (End == std::string::npos)
            break;
        Start = End + 2;
    }
    return Out;
}

TEST(AudioFormats, TwentyNineNamedFormats)
{
    const auto L = Lines(BuildAudioFormatsText());
    ASSERT_EQ(L.size(), 29u);
    EXPECT_EQ(L[0], "default");
    EXPECT_EQ(L[1], "8000 Hz, 8-bit Mono");
    EXPECT_EQ(L[2], "8000 Hz, 8-bit Stereo");
    EXPECT_EQ(L[3], "8000 Hz, 16-bit Mono");
    EXPECT_EQ(L[5], "11025 Hz, 8-bit Mono");
    EXPECT_EQ(L[28], "48000 Hz, 16-bit Stereo");
    EXPECT_EQ(std::count(L.begin(), L.end(), "48000 Hz, 16-bit Stereo"), 1);
}

TEST(AudioFormats, FieldsOfAFormat)
{
    struct Case {
        int Value;
        unsigned Channels, Rate, Bits, Align, Avg;
    };
    // Each expected row follows blockAlign = channels * bits / 8 and avgBytesPerSec = rate *
    // blockAlign; for 44100 Hz 16-bit stereo that is 2 * 16 / 8 = 4 and 44100 * 4 = 176400.
    const Case Cases[] = {
        {af_default, 2, 22050, 16, 4, 88200},
        {af_8000_8b_1ch, 1, 8000, 8, 1, 8000},
        {af_44100_16b_2ch, 2, 44100, 16, 4, 176400},
        {af_48000_8b_2ch, 2, 48000, 8, 2, 96000},
    };
    for (const Case& C : Cases) {
        TWaveFormat F;
        ASSERT_TRUE(AudioFormatOf(C.Value, F));
        EXPECT_EQ(F.channels, C.Channels);
        EXPECT_EQ(F.samplesPerSec, C.Rate);
        EXPECT_EQ(F.bitsPerSample, C.Bits);
        EXPECT_EQ(F.blockAlign, C.Align);
        EXPECT_EQ(F.avgBytesPerSec, C.Avg);
    }
    // Index 29 is one past the last name and -1 is below the first. Both must fail and leave the
    // out-parameter unchanged, which the sentinel 77 in channels detects.
    TWaveFormat Untouched;
    Untouched.channels = 77;
    EXPECT_FALSE(AudioFormatOf(29, Untouched));
    EXPECT_FALSE(AudioFormatOf(-1, Untouched));
    EXPECT_EQ(Untouched.channels, 77);
}

} // namespace

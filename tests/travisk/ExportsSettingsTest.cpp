// The settings exports: initial values, the range rules of the setters and
// the texts they return.

#include "tests/support/TempDir.h"
#include "travisk/State.h"
#include "travisk/Travisk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvid::travisk;
using quorvid::test::splitLines;

// Runs first in this executable (gtest keeps file order): nothing has been set.
TEST(ExportsSettings, InitialValues)
{
    // Each expectation is a setting's value before any setter has run in this process; the later
    // tests restore most of these values when they finish.
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED);
    EXPECT_EQ(GetCaptureFrameRate(), 10);
    EXPECT_EQ(GetPlayRate(), 10);
    EXPECT_EQ(GetCompressKeyFrame(), 15);
    EXPECT_TRUE(GetIsCaptureAudio());
    EXPECT_TRUE(GetIsCaptureCur());
    EXPECT_EQ(GetVideoCodeIndex(), 5);
    EXPECT_EQ(GetAudioCode(), 5);
    EXPECT_EQ(GetAudioFormatIndex(), 7);
    // The flag is 1 shifted left by the format index, so the initial index 7 gives 0x80.
    EXPECT_EQ(m_AudioFormatFlag, 0x80u);
    EXPECT_EQ(GetCapVideoLeft(), 0);
    EXPECT_EQ(GetcapVideoTop(), 0);
    EXPECT_EQ(GetCapVideoWhith(), 800);
    EXPECT_EQ(GetCapVideoHigth(), 600);
    // The initial name is a single space, unlike the empty name that the null case further down
    // leaves.
    EXPECT_STREQ(GetFileNameFull(), " ");
    EXPECT_EQ(m_strMsgBoxInfo, "Error current AVI file compressor format nonsupport,Use default compressor?");
    EXPECT_EQ(m_strMsgBoxTitle, "Note");
    EXPECT_EQ(m_WaveBufferSamples, 22050);
}

TEST(ExportsSettings, RatesAreKeptInTheirRange)
{
    struct Case {
        int32_t given;
        int32_t rate;     // grab and play rate
        int32_t keyFrame; // key-frame interval
    };
    // Rates are clamped to 1..200, but the key-frame interval is only raised to at least 1: 0 and
    // -5 become 1, while 201 and 1000 stay as given.
    const Case cases[] = {
        {10, 10, 10}, {1, 1, 1}, {200, 200, 200}, {0, 1, 1}, {-5, 1, 1}, {201, 200, 201}, {1000, 200, 1000},
    };
    for (const Case& c : cases) {
        SetCaptureFrameRate(c.given);
        SetPlayRate(c.given);
        SetCompressKeyFrame(c.given);
        EXPECT_EQ(GetCaptureFrameRate(), c.rate) << c.given;
        EXPECT_EQ(GetPlayRate(), c.rate) << c.given;
        EXPECT_EQ(GetCompressKeyFrame(), c.keyFrame) << c.given;
    }
    // These are the initial values again, because every test in this executable shares the same
    // settings.
    SetCaptureFrameRate(10);
    SetPlayRate(10);
    SetCompressKeyFrame(15);
}

TEST(ExportsSettings, RectangleSizesRoundDownToEven)
{
    // Odd sizes round down to even (801 becomes 800, 601 becomes 600), and the offsets are kept
    // unchanged.
    SetCapVideoRect(10, 20, 801, 601);
    EXPECT_EQ(GetCapVideoLeft(), 10);
    EXPECT_EQ(GetcapVideoTop(), 20);
    EXPECT_EQ(GetCapVideoWhith(), 800);
    EXPECT_EQ(GetCapVideoHigth(), 600);
    // Negative offsets are stored as given, and a width or height of 1 rounds down to 0.
    SetCapVideoRect(-30, -40, 1, 1);
    EXPECT_EQ(GetCapVideoLeft(), -30);
    EXPECT_EQ(GetcapVideoTop(), -40);
    EXPECT_EQ(GetCapVideoWhith(), 0);
    EXPECT_EQ(GetCapVideoHigth(), 0);
    SetCapVideoRect(0, 0, 800, 600);
}

TEST(ExportsSettings, AudioFormatIndexAndFlag)
{
    struct Case {
        uint32_t given;
        int32_t index;
        uint32_t flag;
    };
    // Indices 0..11 give the flag 1 << index (0 gives 0x1, 11 gives 0x800). Any larger value,
    // including -1 wrapped to 0xFFFFFFFF, sets index 12 with flag 0.
    const Case cases[] = {
        {0, 0, 0x1},
        {7, 7, 0x80},
        {8, 8, 0x100},
        {11, 11, 0x800},
        {12, 12, 0},
        {99, 12, 0},
        {static_cast<uint32_t>(-1), 12, 0},
    };
    for (const Case& c : cases) {
        SetAudioFormat(c.given);
        EXPECT_EQ(GetAudioFormatIndex(), c.index) << c.given;
        EXPECT_EQ(m_AudioFormatFlag, c.flag) << c.given;
        const AudioFormatEntry* entry = audioFormatForFlag(m_AudioFormatFlag);
        // A table entry exists for every nonzero flag, and none exists for flag 0.
        EXPECT_EQ(entry == nullptr, c.flag == 0) << c.given;
    }
    SetAudioFormat(7);
}

TEST(ExportsSettings, AudioFormatTextHasTwelveLabelsWithTheirSpacing)
{
    // The text is fetched twice to show that repeated calls return the same labels.
    const std::string first = GetAudioFormatStr();
    const std::string second = GetAudioFormatStr();
    EXPECT_EQ(first, second);
    const auto labels = splitLines(first);
    ASSERT_EQ(labels.size(), 12u);
    // The expected labels keep their uneven inner spaces and, at 4 and 7, a trailing space, so the
    // comparison is byte for byte.
    EXPECT_EQ(labels[0], "11.025 kHz, Mono, 8-bit");
    EXPECT_EQ(labels[4], "22.05  kHz, Mono,   8-bit ");
    EXPECT_EQ(labels[7], "22.05  kHz, Stereo, 16-bit ");
    EXPECT_EQ(labels[11], "44.1   kHz, Stereo, 16-bit");
    // The last label is followed by a newline too.
    EXPECT_EQ(first.back(), '\n');
}

TEST(ExportsSettings, FileNameAndTextsAreCopied)
{
    std::string name = "/videos/SRFile2024_1_2_3_4_5_6.avi";
    SetFileNameFull(name.c_str());
    // Changing the caller's buffer after the call must not change the stored name, so the setter
    // has to keep its own copy.
    name[1] = 'X';
    EXPECT_STREQ(GetFileNameFull(), "/videos/SRFile2024_1_2_3_4_5_6.avi");
    // Null leaves no name (the temporary file as the output would lose the
    // recording), and a start is refused.
    SetFileNameFull(nullptr);
    EXPECT_STREQ(GetFileNameFull(), "");

    LanguageSet_MSGBOX_INFO("Formato no soportado. ¿Usar el compresor por defecto?");
    LanguageSet_MSGBOX_TITLE("Nota");
    EXPECT_EQ(m_strMsgBoxTitle, "Nota");
    // The earlier info text survives the null call unchanged.
    LanguageSet_MSGBOX_INFO(nullptr); // ignored
    EXPECT_EQ(m_strMsgBoxInfo, "Formato no soportado. ¿Usar el compresor por defecto?");
}

TEST(ExportsSettings, FlagsAndUnusedCodes)
{
    SetIsCaptureAudio(false);
    SetIsCaptureCur(false);
    // The audio code is stored and returned as given, with no range check applied to 3.
    SetAudioCode(3);
    EXPECT_FALSE(GetIsCaptureAudio());
    EXPECT_FALSE(GetIsCaptureCur());
    EXPECT_EQ(GetAudioCode(), 3);
    // Only the two flags are restored here; the audio code stays at 3.
    SetIsCaptureAudio(true);
    SetIsCaptureCur(true);
}

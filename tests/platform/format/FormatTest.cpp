/*
 * Checks the small helpers that describe media headers: FourCC packing and its printable text, DIB
 * row stride and pixel offset, and the PCM wave format with its usability rule.
 */
#include "platform/format/Dib.h"
#include "platform/format/FourCC.h"
#include "platform/format/WaveFormat.h"

#include <gtest/gtest.h>

using namespace quorvid::platform;

TEST(FourCC, CharactersInFileOrderAndSafeText)
{
    // The first character goes into the lowest byte, so 'M' (0x4D) is the low byte of the value.
    EXPECT_EQ(makeFourCC('M', 'J', 'P', 'G'), 0x47504A4Du);
    EXPECT_EQ(fourCCText(makeFourCC('Z', 'M', 'B', 'V')), "ZMBV");
    EXPECT_EQ(fourCCText(0), "????");
    // Any byte outside printable ASCII, here newline and DEL, shows as a question mark.
    EXPECT_EQ(fourCCText(makeFourCC('a', '\n', '\x7f', 'b')), "a??b");
}

TEST(Dib, StrideIsPaddedAndNeverOverflows)
{
    struct Case {
        std::int64_t width;
        int bits;
        std::int64_t stride;
    };
    // Stride is the bit width rounded up to a multiple of 32 bits, given in bytes. For example,
    // 641 pixels at 16 bits are 10256 bits, which round up to 10272 bits, or 1284 bytes.
    const Case cases[] = {
        {1, 24, 4},      {3, 24, 12},
        {5, 8, 8},       {641, 16, 1284},
        {642, 24, 1928}, {0, 24, 0},
        {-4, 24, 0},     {4, 0, 0},
        {1, 1, 4},       {0x7FFFFFFF, 32, 0x1FFFFFFFCll}, // a hostile header width stays exact
    };
    for (const auto& c : cases)
        EXPECT_EQ(dibStride(c.width, c.bits), c.stride) << c.width << "x" << c.bits;
}

TEST(Dib, PixelOffsetCountsTheColourTable)
{
    BitmapInfoHeader header;
    EXPECT_EQ(dibPixelOffset(header), 40u);
    header.biClrUsed = 256;
    EXPECT_EQ(dibPixelOffset(header), 40u + 1024u);
}

TEST(WaveFormat, PcmFieldsAndUsability)
{
    const WaveFormat cd = pcmWaveFormat(2, 44100, 16);
    // blockAlign is channels times bytes per sample (2 * 2 = 4), and avgBytesPerSec is the rate
    // times that (44100 * 4).
    EXPECT_EQ(cd.blockAlign, 4);
    EXPECT_EQ(cd.avgBytesPerSec, 176400u);
    EXPECT_TRUE(cd.isUsablePcm());
    EXPECT_TRUE(pcmWaveFormat(1, 8000, 8).isUsablePcm());
    EXPECT_FALSE(pcmWaveFormat(3, 44100, 16).isUsablePcm());
    EXPECT_FALSE(pcmWaveFormat(2, 44100, 24).isUsablePcm());
    EXPECT_FALSE(pcmWaveFormat(2, 999, 16).isUsablePcm());
    WaveFormat inconsistent = cd;
    inconsistent.avgBytesPerSec += 1;
    EXPECT_FALSE(inconsistent.isUsablePcm());
    WaveFormat notPcm = cd;
    notPcm.formatTag = 0x161;
    EXPECT_FALSE(notPcm.isUsablePcm());
}

/*
 * Checks the media-type helpers in MediaTypes.h. ImageSizeOf returns a bitmap's byte size from its
 * header, or 0 for any size it refuses. FormatKindOf sorts a type into kinds 0 to 8 by its major
 * and format GUID pair. Other checks cover subtype names and FourCC codes, GUID text parsing,
 * format names turned into a compression code and bit depth, and the helpers that free a type's
 * fields. Most tests keep their cases in a table and loop over it, putting the inputs into each
 * failure message so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "orvex/devices/MediaTypes.h"

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;

// Each row is padded to a multiple of 4 bytes. For example 321 × 24 = 7704 bits is 963 bytes,
// which pads to 964. A 1-bit row pads up to 4 bytes, and 7 × 4 = 28 bits also gives 4 bytes per
// row, so three rows make 12. A negative height counts by its size, and anything above 1 GiB gives
// 0.
TEST(MediaTypes, ImageSizeIsExactOrZeroForHostileSizes)
{
    struct Case {
        std::int32_t width, height;
        std::uint16_t bits;
        std::int64_t expected;
    };
    const Case cases[] = {
        {320, 240, 24, 320 * 3 * 240},
        {321, 240, 24, 964 * 240},      // rows padded to 4 bytes
        {320, -240, 32, 320 * 4 * 240}, // top-down
        {1, 1, 1, 4},
        {7, 3, 4, 4 * 3},
        {32768, 32768, 8, std::int64_t(32768) * 32768}, // 1 GiB: the largest accepted
        {32768, 32768, 16, 0},                          // above 1 GiB
        {65536, 65536, 32, 0},                          // would wrap to 0 in 32 bits
        {46341, 46341, 8, 0},                           // would overflow a 32-bit product
        {640, INT_MIN, 24, 0},                          // |INT_MIN| does not fit
        {INT_MAX, 1, 32, 0},
        {-640, 480, 24, 0},
        {640, 0, 24, 0},
        {0, 480, 24, 0},
        {640, 480, 0, 0},
        {640, 480, 65535, 0},
    };
    // Each row uses a fresh header with only width, height and bit count set, so no earlier row's
    // values carry over.
    for (const auto& c : cases) {
        BitmapInfoHeader header;
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biBitCount = c.bits;
        EXPECT_EQ(ImageSizeOf(&header), c.expected) << c.width << "x" << c.height << "x" << c.bits;
    }
    // A null header gives 0 rather than being read.
    EXPECT_EQ(ImageSizeOf(nullptr), 0);
}

// The GUID pair decides the kind, not either GUID alone. DvInfo counts only under Interleaved, and
// VideoInfo under Interleaved falls to 8. MPEGVideo gives 3 under both Video and Stream. Any other
// Stream format gives 6. The fallback is 8, and null also gives 8.
TEST(MediaTypes, FormatKindsByMajorAndFormatType)
{
    struct Case {
        Guid major, format;
        int kind;
    };
    const Case cases[] = {
        {media::MEDIATYPE_Video, media::FORMAT_VideoInfo, 0},
        {media::MEDIATYPE_Video, media::FORMAT_VideoInfo2, 1},
        {media::MEDIATYPE_Interleaved, media::FORMAT_DvInfo, 2},
        {media::MEDIATYPE_Video, media::FORMAT_MPEGVideo, 3},
        {media::MEDIATYPE_Stream, media::FORMAT_MPEGVideo, 3},
        {media::MEDIATYPE_Stream, media::FORMAT_MPEG2Video, 4},
        {media::MEDIATYPE_Stream, media::FORMAT_MPEGStreams, 5},
        {media::MEDIATYPE_Stream, media::FORMAT_None, 6},
        {media::MEDIATYPE_Stream, media::FORMAT_WaveFormatEx, 6},
        {media::MEDIATYPE_Audio, media::FORMAT_WaveFormatEx, 7},
        {media::MEDIATYPE_Audio, media::FORMAT_None, 8},
        {media::MEDIATYPE_Video, media::FORMAT_DvInfo, 8},
        {media::MEDIATYPE_Interleaved, media::FORMAT_VideoInfo, 8},
    };
    for (const auto& c : cases) {
        MediaType type;
        type.majorType = c.major;
        type.formatType = c.format;
        // Both GUIDs are put into the message as text, because a Guid may have no stream output of
        // its own.
        EXPECT_EQ(FormatKindOf(&type), c.kind) << media::GuidToText(c.major) << media::GuidToText(c.format);
    }
    EXPECT_EQ(FormatKindOf(nullptr), 8);
}

TEST(MediaTypes, SubtypeNames)
{
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_RGB24)), "RGB24");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_RGB565)), "RGB565");
    EXPECT_EQ(SubtypeName("{E436EB7F-524F-11CE-9F53-0020AF0BA770}"), "RGB");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_YUY2)), "YUY2");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_MPEG2_VIDEO)), "MPEG2");
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_ARGB32)), "ARGB32");
    // Text cut short gives an empty name instead of reading past its end.
    EXPECT_EQ(SubtypeName("{E436EB7D-5"), "") << "10 characters";
    // Text without the surrounding braces is refused and gives an empty name.
    EXPECT_EQ(SubtypeName("E436EB7D-524F-11CE-9F53-0020AF0BA770"), "");
    // When a subtype's leading bytes are not printable, the name is four question marks, so raw
    // bytes never reach the output.
    EXPECT_EQ(SubtypeName(media::GuidToText(media::MEDIASUBTYPE_PCM)), "????") << "no control bytes";
    // FourCCOf takes the FourCC part of a subtype GUID, and FourCCText turns a code back into four
    // characters.
    EXPECT_EQ(FourCCOf(media::MEDIASUBTYPE_YUY2), quorvid::platform::makeFourCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(FourCCText(quorvid::platform::makeFourCC('M', 'J', 'P', 'G')), "MJPG");

    Guid value;
    // Blanks around the braces are trimmed before parsing.
    EXPECT_TRUE(TextToGuid("  {E436EB7D-524F-11CE-9F53-0020AF0BA770} ", value));
    EXPECT_TRUE(SameGuid(value, media::MEDIASUBTYPE_RGB24));
    // Any trailing character after the closing brace fails the parse, and the output is reset to a
    // default Guid instead of being left half-written.
    EXPECT_FALSE(TextToGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}x", value));
    EXPECT_TRUE(SameGuid(value, Guid{}));
}

// Names are matched exactly and with case. A supported depth only counts with no text after it, so
// "RGB7", "RGB 24", "rgb24" and an overflowing number are all refused. RGB565 gives the bitfields
// code, while RGB555 stays plain RGB at 16 bits.
TEST(MediaTypes, FormatNamesToCompression)
{
    struct Case {
        const char* name;
        bool known;
        std::uint32_t compression;
        int bits;
    };
    const Case cases[] = {
        {"RGB24", true, quorvid::platform::BI_RGB, 24},
        {"RGB8", true, quorvid::platform::BI_RGB, 8},
        {"BITF16", true, quorvid::platform::BI_BITFIELDS, 16},
        {"RGB565", true, quorvid::platform::BI_BITFIELDS, 16},
        {"RGB555", true, quorvid::platform::BI_RGB, 16},
        {"RLE8", true, quorvid::platform::BI_RLE8, 8},
        {"RLE4", true, quorvid::platform::BI_RLE4, 4},
        {"YUY2", true, quorvid::platform::makeFourCC('Y', 'U', 'Y', '2'), 16},
        {"I420", true, quorvid::platform::makeFourCC('I', '4', '2', '0'), 12},
        {"YVU9", true, quorvid::platform::makeFourCC('Y', 'U', 'V', '9'), 9},
        {"RGB", false, 0, 0},
        {"BITF", false, 0, 0},
        {"RGB24x", false, 0, 0},
        {"RGB-8", false, 0, 0},
        {"RGB 24", false, 0, 0},
        {"RGB99999999999", false, 0, 0},
        {"RGB7", false, 0, 0},
        {"rgb24", false, 0, 0},
        {"", false, 0, 0},
        {"H264", false, 0, 0},
    };
    for (const auto& c : cases) {
        // These marker values show whether a failed lookup wrote to its outputs. Refused names
        // must leave both unchanged.
        std::uint32_t compression = 0xDEAD;
        int bits = -7;
        EXPECT_EQ(FormatNameToCompression(c.name, compression, bits), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(compression, c.compression) << c.name;
            EXPECT_EQ(bits, c.bits) << c.name;
        } else {
            EXPECT_EQ(compression, 0xDEADu) << "untouched: " << c.name;
            EXPECT_EQ(bits, -7) << c.name;
        }
    }
    // AviMasterStreamOf is checked for inputs 1, 2 and 3 only, which give 1, -1 and 0.
    EXPECT_EQ(AviMasterStreamOf(1), 1);
    EXPECT_EQ(AviMasterStreamOf(2), -1);
    EXPECT_EQ(AviMasterStreamOf(3), 0);
}
// FreeMediaTypeFields clears the bitmap header and the extra bytes but keeps the GUIDs, and a null
// pointer is accepted. DeleteMediaType resets the unique_ptr, so a second call on the now-empty
// pointer does nothing.
TEST(MediaTypes, FreedTypes)
{
    auto type = std::make_unique<MediaType>();
    type->majorType = media::MEDIATYPE_Video;
    type->formatType = media::FORMAT_VideoInfo;
    type->bitmap.biWidth = 640;
    type->extra = {1, 2, 3};
    FreeMediaTypeFields(type.get());
    EXPECT_EQ(type->bitmap.biWidth, 0);
    EXPECT_TRUE(type->extra.empty());
    EXPECT_EQ(type->majorType, media::MEDIATYPE_Video);
    FreeMediaTypeFields(nullptr);
    DeleteMediaType(type);
    EXPECT_FALSE(type);
    DeleteMediaType(type);
}

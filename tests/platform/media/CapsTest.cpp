/*
 * Checks the mapping between GStreamer caps strings and the program's media types in both
 * directions, after InitialiseMedia has run in each test's SetUp. Table rows give a caps string
 * and the expected major type, subtype, format type, bitmap header, wave format or frame interval.
 * Each row is parsed with MediaTypeFromCaps and compared field by field. It is then turned back
 * with CapsFromMediaType and compared as caps with SameCaps, so the round trip must keep the exact
 * framerate fraction. Further tests cover interlace modes, conversion between frame rates and
 * intervals, row order, the policy for lists and ranges in offered caps, and audio capability
 * ranges.
 */
#include <gtest/gtest.h>

#include <gst/gst.h>

#include "platform/format/FourCC.h"
#include "platform/media/Caps.h"
#include "platform/media/MediaSystem.h"

namespace media = quorvid::platform::media;
using quorvid::platform::makeFourCC;

namespace {

// Compares two caps strings as parsed caps rather than as text, so field order and spacing do not
// matter. A string that fails to parse makes the result false, and each parsed caps is released
// whatever the comparison gives.
bool SameCaps(const std::string& A, const std::string& B)
{
    GstCaps* a = gst_caps_from_string(A.c_str());
    GstCaps* b = gst_caps_from_string(B.c_str());
    const bool same = a && b && gst_caps_is_equal(a, b);
    if (a)
        gst_caps_unref(a);
    if (b)
        gst_caps_unref(b);
    return same;
}

// One expected video mapping: the caps string and every media-type field the round-trip test
// checks. Rows with no format block (the MPEG system streams) hold zeros in all bitmap fields and
// in the interval.
struct CapsRow {
    const char* caps;
    media::Guid major;
    media::Guid subtype;
    media::Guid formatType;
    int width;
    int height; // as the bitmap header holds it
    int bits;
    // BI_RGB or BI_BITFIELDS for uncompressed RGB rows, otherwise the row's FourCC itself.
    std::uint32_t compression;
    // Bytes per frame with bitmap row padding. For example, YUY2 640x480 at 2 bytes per pixel
    // gives 614400, and the 12-bit planar formats give width*height*3/2, so I420 352x288 gives
    // 152064.
    std::uint32_t sizeImage;
    // In 100-nanosecond units, rounded to the nearest: 30000/1001 gives 10^7*1001/30000 =
    // 333666.67, stored as 333667.
    std::int64_t interval;
};

} // namespace

class CapsMapping : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test before its body when the media system cannot start, so no
    // mapping runs uninitialised.
    void SetUp() override { ASSERT_TRUE(media::InitialiseMedia()); }
};

TEST_F(CapsMapping, VideoCapsAndMediaTypesMapBothWays)
{
    // FourCC codes that the YUV, MJPG and DV rows expect both in the subtype's GUID and as
    // biCompression.
    const std::uint32_t yuy2 = makeFourCC('Y', 'U', 'Y', '2'), uyvy = makeFourCC('U', 'Y', 'V', 'Y'),
                        i420 = makeFourCC('I', '4', '2', '0'), yv12 = makeFourCC('Y', 'V', '1', '2'),
                        nv12 = makeFourCC('N', 'V', '1', '2'), mjpg = makeFourCC('M', 'J', 'P', 'G'),
                        dvsd = makeFourCC('d', 'v', 's', 'd');
    // Raw RGB and YUV rows expect a negative biHeight, the top-down bitmap form, while the MJPG,
    // DV and MPEG-2 video rows keep it positive. RGB8P at 6 pixels a row pads 6 bytes to 8, so 2
    // rows make 16. RGB565 expects BI_BITFIELDS where RGB555 expects BI_RGB. DV takes the
    // interleaved major type and FORMAT_DvInfo only as a system stream.
    const CapsRow rows[] = {
        // 322 pixels of 3 bytes pad each row to 968 bytes, as a bitmap does.
        {"video/x-raw, format=BGR, width=322, height=240, framerate=30000/1001", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_RGB24, media::FORMAT_VideoInfo, 322, -240, 24, media::BI_RGB, 968 * 240, 333667},
        {"video/x-raw, format=BGRx, width=320, height=240, framerate=25/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_RGB32, media::FORMAT_VideoInfo, 320, -240, 32, media::BI_RGB, 320 * 4 * 240,
         400000},
        {"video/x-raw, format=BGRA, width=16, height=8, framerate=15/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_ARGB32, media::FORMAT_VideoInfo, 16, -8, 32, media::BI_RGB, 512, 666667},
        {"video/x-raw, format=RGB16, width=10, height=4, framerate=10/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_RGB565, media::FORMAT_VideoInfo, 10, -4, 16, media::BI_BITFIELDS, 20 * 4,
         1000000},
        {"video/x-raw, format=RGB15, width=10, height=4, framerate=10/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_RGB555, media::FORMAT_VideoInfo, 10, -4, 16, media::BI_RGB, 20 * 4, 1000000},
        {"video/x-raw, format=RGB8P, width=6, height=2, framerate=5/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_RGB8, media::FORMAT_VideoInfo, 6, -2, 8, media::BI_RGB, 16, 2000000},
        {"video/x-raw, format=YUY2, width=640, height=480, framerate=30/1", media::MEDIATYPE_Video,
         media::GuidFromFourCC(yuy2), media::FORMAT_VideoInfo, 640, -480, 16, yuy2, 614400, 333333},
        {"video/x-raw, format=UYVY, width=720, height=576, framerate=25/1", media::MEDIATYPE_Video,
         media::GuidFromFourCC(uyvy), media::FORMAT_VideoInfo, 720, -576, 16, uyvy, 829440, 400000},
        {"video/x-raw, format=I420, width=352, height=288, framerate=24000/1001", media::MEDIATYPE_Video,
         media::GuidFromFourCC(i420), media::FORMAT_VideoInfo, 352, -288, 12, i420, 152064, 417083},
        {"video/x-raw, format=YV12, width=176, height=144, framerate=60000/1001", media::MEDIATYPE_Video,
         media::GuidFromFourCC(yv12), media::FORMAT_VideoInfo, 176, -144, 12, yv12, 38016, 166833},
        {"video/x-raw, format=NV12, width=160, height=120, framerate=15/2", media::MEDIATYPE_Video,
         media::GuidFromFourCC(nv12), media::FORMAT_VideoInfo, 160, -120, 12, nv12, 28800, 1333333},
        {"image/jpeg, width=1280, height=720, framerate=30/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_MJPG, media::FORMAT_VideoInfo, 1280, 720, 24, mjpg, 1280 * 720 * 3, 333333},
        {"video/x-dv, systemstream=false, width=720, height=576, framerate=25/1", media::MEDIATYPE_Video,
         media::MEDIASUBTYPE_dvsd, media::FORMAT_VideoInfo, 720, 576, 24, dvsd, 144000, 400000},
        {"video/x-dv, systemstream=true, width=720, height=480, framerate=30000/1001",
         media::MEDIATYPE_Interleaved, media::MEDIASUBTYPE_dvsd, media::FORMAT_DvInfo, 720, 480, 24, dvsd,
         120000, 333667},
        {"video/mpeg, mpegversion=2, systemstream=true", media::MEDIATYPE_Stream,
         media::MEDIASUBTYPE_MPEG2_PROGRAM, media::FORMAT_None, 0, 0, 0, 0, 0, 0},
        {"video/mpeg, mpegversion=1, systemstream=true", media::MEDIATYPE_Stream,
         media::MEDIASUBTYPE_MPEG1System, media::FORMAT_None, 0, 0, 0, 0, 0, 0},
        {"video/mpegts, systemstream=true", media::MEDIATYPE_Stream, media::MEDIASUBTYPE_MPEG2_TRANSPORT,
         media::FORMAT_None, 0, 0, 0, 0, 0, 0},
        {"video/mpeg, mpegversion=2, systemstream=false, width=720, height=576, framerate=25/1",
         media::MEDIATYPE_Video, media::MEDIASUBTYPE_MPEG2_VIDEO, media::FORMAT_MPEG2Video, 720, 576, 0, 0, 0,
         400000},
    };
    for (const auto& row : rows) {
        // Tags every failure inside the loop with the caps string of the row being checked.
        SCOPED_TRACE(row.caps);
        const auto type = media::MediaTypeFromCaps(row.caps);
        // ASSERT rather than EXPECT, because an empty result would make the dereferences below
        // invalid.
        ASSERT_TRUE(type);
        EXPECT_EQ(type->majorType, row.major);
        EXPECT_EQ(type->subtype, row.subtype);
        EXPECT_EQ(type->formatType, row.formatType);
        const auto header = type->bitmap;
        EXPECT_EQ(header.biWidth, row.width);
        EXPECT_EQ(header.biHeight, row.height);
        EXPECT_EQ(header.biBitCount, row.bits);
        EXPECT_EQ(header.biCompression, row.compression);
        EXPECT_EQ(header.biSizeImage, row.sizeImage);
        EXPECT_EQ(type->avgTimePerFrame, row.interval);
        // Back to caps: the same caps, the exact fraction included.
        const auto caps = media::CapsFromMediaType(*type);
        ASSERT_TRUE(caps);
        // Streams the produced caps on failure so their difference from the row is visible.
        EXPECT_TRUE(SameCaps(*caps, row.caps)) << *caps;
    }
}

TEST_F(CapsMapping, AFixedInterlaceModeGivesTheInterlacedVideoFormat)
{
    struct Row {
        const char* mode; // appended to the caps; empty: no field
        media::Guid formatType;
        bool interlaced;
    };
    // Only a single fixed interlaced mode, interleaved or mixed, selects FORMAT_VideoInfo2 and
    // sets interlaced. No field, progressive, or a list of modes all keep FORMAT_VideoInfo, and
    // the width check shows the size is still read in every case.
    const Row rows[] = {
        {"", media::FORMAT_VideoInfo, false},
        {", interlace-mode=progressive", media::FORMAT_VideoInfo, false},
        {", interlace-mode=interleaved", media::FORMAT_VideoInfo2, true},
        {", interlace-mode=mixed", media::FORMAT_VideoInfo2, true},
        {", interlace-mode={ progressive, interleaved }", media::FORMAT_VideoInfo, false},
    };
    for (const auto& row : rows) {
        const std::string caps =
            std::string("video/x-raw, format=UYVY, width=720, height=576, framerate=25/1") + row.mode;
        SCOPED_TRACE(caps);
        const auto type = media::MediaTypeFromCaps(caps);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->formatType, row.formatType);
        EXPECT_EQ(type->interlaced, row.interlaced);
        EXPECT_EQ(type->bitmap.biWidth, 720);
    }
}

TEST_F(CapsMapping, AudioCapsAndMediaTypesMapBothWays)
{
    struct Row {
        const char* caps;
        media::Guid subtype;
        quorvid::platform::WaveFormat wave;
    };
    // The MP3 wave format is built by hand: tag 0x55, two channels at 48000 and a block alignment
    // of 1, with the other fields left at their defaults.
    quorvid::platform::WaveFormat mp3;
    mp3.formatTag = 0x55;
    mp3.channels = 2;
    mp3.samplesPerSec = 48000;
    mp3.blockAlign = 1;
    // Starts as 32-bit PCM so its byte rate and alignment are derived the same way; only the
    // format tag is changed.
    quorvid::platform::WaveFormat float32 = quorvid::platform::pcmWaveFormat(1, 32000, 32);
    float32.formatTag = 3;
    // Every row must map to the audio major type and FORMAT_WaveFormatEx. U8, S16LE and S24LE all
    // share the PCM subtype and differ only in bits per sample.
    const Row rows[] = {
        {"audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=2", media::MEDIASUBTYPE_PCM,
         quorvid::platform::pcmWaveFormat(2, 44100, 16)},
        {"audio/x-raw, format=U8, layout=interleaved, rate=8000, channels=1", media::MEDIASUBTYPE_PCM,
         quorvid::platform::pcmWaveFormat(1, 8000, 8)},
        {"audio/x-raw, format=S24LE, layout=interleaved, rate=96000, channels=2", media::MEDIASUBTYPE_PCM,
         quorvid::platform::pcmWaveFormat(2, 96000, 24)},
        {"audio/x-raw, format=F32LE, layout=interleaved, rate=32000, channels=1",
         media::MEDIASUBTYPE_IEEE_FLOAT, float32},
        {"audio/mpeg, mpegversion=1, layer=3, rate=48000, channels=2", media::MEDIASUBTYPE_MP3, mp3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caps);
        const auto type = media::MediaTypeFromCaps(row.caps);
        ASSERT_TRUE(type);
        EXPECT_EQ(type->majorType, media::MEDIATYPE_Audio);
        EXPECT_EQ(type->subtype, row.subtype);
        EXPECT_EQ(type->formatType, media::FORMAT_WaveFormatEx);
        EXPECT_EQ(type->wave, row.wave);
        const auto caps = media::CapsFromMediaType(*type);
        ASSERT_TRUE(caps);
        EXPECT_TRUE(SameCaps(*caps, row.caps)) << *caps;
    }
    // A type without a sample size stands for every one.
    media::MediaType anyPcm;
    anyPcm.majorType = media::MEDIATYPE_Audio;
    anyPcm.subtype = media::MEDIASUBTYPE_PCM;
    EXPECT_TRUE(SameCaps(*media::CapsFromMediaType(anyPcm),
                         "audio/x-raw, format={ S16LE, U8, S24LE, S32LE }, layout=interleaved"));
    // Planar and big-endian sound has no wave format.
    EXPECT_FALSE(media::MediaTypeFromCaps("audio/x-raw, format=S16LE, layout=non-interleaved, rate=8000, "
                                          "channels=2"));
    EXPECT_FALSE(
        media::MediaTypeFromCaps("audio/x-raw, format=S16BE, layout=interleaved, rate=8000, channels=2"));
}

TEST_F(CapsMapping, FrameRatesSurviveTheIntervalRoundTrip)
{
    // Each row must convert both ways. The interval is 10^7*den/num rounded to the nearest unit:
    // 15/2 gives 1333333.3 and becomes 1333333, and 120000/1001 gives 83416.67 and becomes 83417.
    // The interval must then give back the exact rate, the 1001-denominator ones included.
    const struct {
        media::FrameRate rate;
        std::int64_t interval;
    } rows[] = {{{30000, 1001}, 333667}, {{24000, 1001}, 417083}, {{60000, 1001}, 166833},
                {{25, 1}, 400000},       {{30, 1}, 333333},       {{15, 1}, 666667},
                {{15, 2}, 1333333},      {{1, 1}, 10000000},      {{120000, 1001}, 83417}};
    for (const auto& row : rows) {
        EXPECT_EQ(media::FrameIntervalOf(row.rate), row.interval) << row.rate.num << "/" << row.rate.den;
        EXPECT_EQ(media::FrameRateOfInterval(row.interval), row.rate) << row.interval;
    }
    // A rate the device offers wins over the guesses.
    const std::vector<media::FrameRate> offered = {{2997, 100}};
    EXPECT_EQ(media::FrameRateOfInterval(333667, offered), (media::FrameRate{2997, 100}));
    // A zero numerator or denominator gives interval 0 rather than a division by zero, and a zero
    // or negative interval gives the rate 0/1.
    EXPECT_EQ(media::FrameIntervalOf({0, 1}), 0);
    EXPECT_EQ(media::FrameIntervalOf({30, 0}), 0);
    EXPECT_EQ(media::FrameRateOfInterval(0), (media::FrameRate{0, 1}));
    EXPECT_EQ(media::FrameRateOfInterval(-5), (media::FrameRate{0, 1}));
}

TEST_F(CapsMapping, RowOrderFlipsBetweenCapsAndBitmaps)
{
    // Caps carry no row order; the mapping reads them as top-down, a negative biHeight.
    auto topDown = media::MediaTypeFromCaps("video/x-raw, format=BGR, width=4, height=2, framerate=1/1");
    ASSERT_TRUE(topDown);
    EXPECT_TRUE(media::HasTopDownRows(*topDown));

    // A bottom-up bitmap type describes the same frame size; coming back
    // from caps it is top-down, so its consumer knows to flip.
    media::MediaType bottomUp = *topDown;
    auto header = bottomUp.bitmap;
    // A positive height turns the copy into a bottom-up bitmap of the same 4x2 size.
    header.biHeight = 2;
    bottomUp.bitmap = header;
    EXPECT_FALSE(media::HasTopDownRows(bottomUp));
    const auto caps = media::CapsFromMediaType(bottomUp);
    ASSERT_TRUE(caps);
    EXPECT_TRUE(SameCaps(*caps, "video/x-raw, format=BGR, width=4, height=2, framerate=1/1")) << *caps;
    // Back from caps the height is -2 again, because bottom-up order does not survive caps.
    EXPECT_EQ(media::MediaTypeFromCaps(*caps)->bitmap.biHeight, -2);

    // Compressed JPEG keeps a positive height, so it reports no top-down rows.
    const auto jpeg = media::MediaTypeFromCaps("image/jpeg, width=4, height=2");
    ASSERT_TRUE(jpeg);
    EXPECT_FALSE(media::HasTopDownRows(*jpeg));
}

TEST_F(CapsMapping, OfferedCapsFollowOnePolicy)
{
    // A list of formats (one with no bitmap form), ranges of sizes.
    const char* stepwise = "video/x-raw, format={ BGR, YUY2, ABGR64_LE }, width=[ 48, 720 ], "
                           "height=[ 32, 576 ], framerate=25/1";
    // ABGR64_LE has no bitmap form and is dropped, leaving two types in the order of the format
    // list. Each is sized at the top of the width and height ranges and gets the 25/1 interval,
    // 400000.
    const auto types = media::MediaTypesFromCaps(stepwise);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(types[1].subtype, media::GuidFromFourCC(makeFourCC('Y', 'U', 'Y', '2')));
    for (const auto& type : types) {
        EXPECT_EQ(type.bitmap.biWidth, 720);
        EXPECT_EQ(type.bitmap.biHeight, -576);
        EXPECT_EQ(type.avgTimePerFrame, 400000);
    }
    // VideoCapabilitiesFromCaps keeps the range bounds; offersSize accepts a size inside them and
    // rejects one just past either bound.
    const auto ranges = media::VideoCapabilitiesFromCaps(stepwise);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].minWidth, 48);
    EXPECT_EQ(ranges[0].minHeight, 32);
    EXPECT_EQ(ranges[0].maxWidth, 720);
    EXPECT_EQ(ranges[0].maxHeight, 576);
    EXPECT_TRUE(ranges[0].offersSize(100, 100));
    EXPECT_FALSE(ranges[0].offersSize(721, 100));
    EXPECT_FALSE(ranges[0].offersSize(47, 100));

    // Discrete sizes with several rates, as V4L2 cameras list them; a
    // stepped range keeps its step.
    const auto discrete = media::VideoCapabilitiesFromCaps(
        "video/x-raw, format=YUY2, width=640, height=480, framerate={ 15/1, 30/1, 5/1 }; "
        "image/jpeg, width=1280, height=720, framerate=30/1; "
        "video/x-raw, format=I420, width=[ 16, 64, 16 ], height=[ 16, 64, 8 ], framerate=[ 0/1, 2147483647/1 "
        "]");
    ASSERT_EQ(discrete.size(), 3u);
    // Listed rates come back sorted from fastest to slowest, and the type takes the fastest, 30/1,
    // as 333333.
    EXPECT_EQ(discrete[0].frameRates, (std::vector<media::FrameRate>{{30, 1}, {15, 1}, {5, 1}}));
    EXPECT_EQ(discrete[0].type.avgTimePerFrame, 333333);
    EXPECT_EQ(discrete[1].type.subtype, media::MEDIASUBTYPE_MJPG);
    // The I420 range steps width by 16 and height by 8 from 16. 32x24 lies on the steps, while 40
    // is not 16 plus a multiple of 16.
    EXPECT_TRUE(discrete[2].offersSize(32, 24));
    EXPECT_FALSE(discrete[2].offersSize(40, 24));
    EXPECT_TRUE(discrete[2].frameRates.empty());
    EXPECT_EQ(discrete[2].type.avgTimePerFrame, 0) << "an open rate range carries no rate";

    // Ranges open to INT_MAX a side (test sources offer them): the type is
    // sized at the largest, and no sample can hold such a frame.
    const auto open = media::MediaTypesFromCaps(
        "video/x-raw, format={ BGRx, I420 }, width=[ 1, 2147483647 ], height=[ 1, 2147483647 ]");
    ASSERT_EQ(open.size(), 2u);
    for (const auto& type : open) {
        EXPECT_EQ(type.bitmap.biWidth, 2147483647);
        EXPECT_EQ(type.sampleSize, 0u);
    }

    // ANY, EMPTY, the empty string, unparsable text and a non-media type all give an empty list
    // rather than an error.
    for (const char* nothing : {"ANY", "EMPTY", "", "not caps at all ((", "text/plain"})
        EXPECT_TRUE(media::MediaTypesFromCaps(nothing).empty()) << nothing;

    media::MediaType unknown;
    unknown.majorType = media::MEDIATYPE_Video;
    unknown.subtype = media::GuidFromFourCC(makeFourCC('Z', 'Z', 'Z', 'Z'));
    // A subtype with no caps mapping gives no caps at all, not empty caps.
    EXPECT_FALSE(media::CapsFromMediaType(unknown));
    // A type without a size stands for every size.
    media::MediaType anySize;
    anySize.majorType = media::MEDIATYPE_Video;
    anySize.subtype = media::MEDIASUBTYPE_RGB24;
    // Only the format field comes out; unset sizes write no width, height or framerate.
    EXPECT_TRUE(SameCaps(*media::CapsFromMediaType(anySize), "video/x-raw, format=BGR"));
}

TEST_F(CapsMapping, AudioCapabilitiesKeepRangesAndLists)
{
    // Each listed format gives its own capability, in list order, sharing the rate and channel
    // ranges. The default wave format uses the most channels, 2, at 44100 Hz.
    const auto ranges = media::AudioCapabilitiesFromCaps(
        "audio/x-raw, format={ S16LE, U8 }, layout=interleaved, rate=[ 8000, 96000 ], channels=[ 1, 2 ]");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].bitsPerSample, 16);
    EXPECT_EQ(ranges[1].bitsPerSample, 8);
    EXPECT_EQ(ranges[0].type.wave, quorvid::platform::pcmWaveFormat(2, 44100, 16));
    // offersRate checks the range: 22050 falls inside it, and 192000 lies above 96000.
    EXPECT_TRUE(ranges[0].offersRate(22050));
    EXPECT_FALSE(ranges[0].offersRate(192000));

    const auto listed = media::AudioCapabilitiesFromCaps(
        "audio/x-raw, format=S16LE, layout=interleaved, rate={ 32000, 48000 }, channels=1");
    ASSERT_EQ(listed.size(), 1u);
    // A listed rate set is kept as given and only its members are offered, so 44100 fails. The
    // type takes the highest rate, 48000, with the single channel.
    EXPECT_EQ(listed[0].sampleRates, (std::vector<int>{32000, 48000}));
    EXPECT_FALSE(listed[0].offersRate(44100));
    EXPECT_EQ(listed[0].type.wave, quorvid::platform::pcmWaveFormat(1, 48000, 16));
}

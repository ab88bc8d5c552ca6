/*
 * Tests the codec table, the SequenceCompressor and the remembered per-codec settings. Frames go
 * through encodeFrames or encodeSequence into an Encoded record holding the packets, how many came
 * before finish, and the output format. decodeAll hands that record to the libavcodec Decoder, so
 * each test can compare decoded pictures with the frames it painted. Most tests run over tables of
 * cases. The settings tests reset stored settings around each run. The Microsoft Video 1 tests
 * paint pictures the block coder carries exactly, so any decoding difference shows.
 */
#include "CodecTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

using namespace quorvid::platform;
using namespace codectest;

namespace {

// The decoders of the checks are chatty about formats they see.
const int quietLibav = [] {
    // The lambda runs once during static initialisation, before any test; the value itself is
    // never read.
    av_log_set_level(AV_LOG_ERROR);
    return 0;
}();

// Throws instead of returning null, so a test stops with the FOURCC in its message.
const CodecDescriptor& codecOrDie(uint32_t fourcc)
{
    const CodecDescriptor* codec = findCodec(fourcc);
    if (!codec)
        throw std::runtime_error("codec " + fourCCText(fourcc) + " is not installed");
    return *codec;
}

struct Encoded {
    std::vector<CompressedFrame> packets; // in output order, the flush included
    int packetsBeforeFinish = 0;
    CodecOutputFormat format;
};

// Compresses the `count` frames `frameAt(0)`, `frameAt(1)`, ...; fails the
// test on any error of the compressor.
Encoded encodeFrames(uint32_t fourcc, int width, int height, PixelFormat format, int count,
                     const std::function<Frame(int)>& frameAt, SequenceOptions options = {})
{
    // If start fails, the result stays empty with a default format, and the callers' packet-count
    // assertions then fail.
    Encoded result;
    SequenceCompressor compressor;
    EXPECT_TRUE(compressor.start(fourcc, width, height, format, options)) << compressor.lastError();
    if (!compressor.isStarted())
        return result;
    result.format = compressor.outputFormat();
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(compressor.compress(frameAt(i), result.packets)) << compressor.lastError();
    // Lower than count only for codecs that hold frames back until finish.
    result.packetsBeforeFinish = static_cast<int>(result.packets.size());
    EXPECT_TRUE(compressor.finish(result.packets)) << compressor.lastError();
    // A finished sequence must no longer count as started.
    EXPECT_FALSE(compressor.isStarted());
    return result;
}

// The same over frames of the moving test picture.
Encoded encodeSequence(uint32_t fourcc, int width, int height, PixelFormat format, bool bottomUp, int count,
                       SequenceOptions options = {})
{
    // Frames are painted on demand; frame i has the test box moved i steps.
    return encodeFrames(
        fourcc, width, height, format, count,
        [&](int i) { return makeTestFrame(width, height, format, bottomUp, i); }, options);
}

std::vector<Picture> decodeAll(const CodecDescriptor& codec, const Encoded& encoded)
{
    // Packets are decoded in output order and then flushed once; an error fails the packet but
    // decoding goes on.
    Decoder decoder(codec, encoded.format);
    std::vector<Picture> pictures;
    for (const auto& packet : encoded.packets)
        EXPECT_TRUE(decoder.decode(packet, pictures));
    EXPECT_TRUE(decoder.flush(pictures));
    return pictures;
}

class CodecSettingsReset : public ::testing::Test {
protected:
    void SetUp() override { resetCodecSettings(); }
    void TearDown() override { resetCodecSettings(); }
};

} // namespace

// ---- the table ----------------------------------------------------------

TEST(CodecTable, HoldsTheExpectedCodecsInTheFixedOrder)
{
    // Compared as a whole vector, so both the set of codecs and their order must match.
    const std::vector<uint32_t> expected = {kFourccMSVC, kFourccMJPG, kFourccZMBV, kFourccHFYU,
                                            kFourccFMP4, kFourccH264, kFourccDIB};
    std::vector<uint32_t> actual;
    for (const auto& codec : installedCodecs())
        actual.push_back(codec.fourcc);
    // Every encoder of this list is part of the build environment.
    EXPECT_EQ(actual, expected);

    std::set<std::string> names;
    for (const auto& codec : installedCodecs()) {
        EXPECT_NE(codec.fourcc, 0u);
        EXPECT_FALSE(codec.name.empty());
        // insert reports false for a name already seen.
        EXPECT_TRUE(names.insert(codec.name).second) << "duplicate name " << codec.name;
        EXPECT_GE(codec.defaultKeyRate, 1) << codec.name;
        // A codec supports quality exactly when its default quality is positive.
        EXPECT_EQ(codec.supportsQuality, codec.defaultQuality > 0) << codec.name;
    }
    // The same address on both calls: one table object that is not rebuilt.
    EXPECT_EQ(&installedCodecs(), &installedCodecs()) << "built once";
}

TEST(CodecTable, LooksUpByFourccAndName)
{
    struct Case {
        std::string name;
        uint32_t expected; // 0: not found
    };
    const Case cases[] = {
        {"Microsoft Video 1", kFourccMSVC},
        {"microsoft video 1", kFourccMSVC}, // letter case does not matter
        {"MOTION JPEG", kFourccMJPG},
        {"H.264", kFourccH264},
        {"Uncompressed DIB", kFourccDIB},
        {"Motion JPE", 0}, // exact length
        {"Motion JPEG ", 0},
        {"", 0},
        {"Cinepak", 0},
    };
    for (const auto& c : cases) {
        const CodecDescriptor* codec = findCodecByName(c.name);
        if (c.expected == 0) {
            EXPECT_EQ(codec, nullptr) << c.name;
        } else {
            ASSERT_NE(codec, nullptr) << c.name;
            EXPECT_EQ(codec->fourcc, c.expected) << c.name;
        }
    }
    for (const auto& codec : installedCodecs())
        EXPECT_EQ(findCodec(codec.fourcc), &codec);
    EXPECT_EQ(findCodec(0), nullptr);
    EXPECT_EQ(findCodec(makeFourCC('c', 'v', 'i', 'd')), nullptr);
    EXPECT_EQ(findCodec(makeFourCC('m', 's', 'v', 'c')), nullptr) << "FOURCCs compare exactly";
}

// Each row names the GStreamer element of its format, and whether avimux
// takes that element's output is checked against GStreamer itself. The rows
// that say "no" must be refused by avmux_avi as well: the capture component
// then records them through our own writer.
TEST(CodecTable, GStreamerElementOfEachRowAndTheAviMuxers)
{
    struct Case {
        uint32_t fourcc;
        const char* element;
        bool aviMuxTakesIt;
    };
    const Case cases[] = {
        {kFourccMSVC, "avenc_msvideo1", false},
        {kFourccMJPG, "avenc_mjpeg", true},
        {kFourccZMBV, "avenc_zmbv", false},
        {kFourccHFYU, "avenc_huffyuv", true},
        {kFourccFMP4, "avenc_mpeg4", true},
        {kFourccH264, "x264enc", true},
        {kFourccDIB, "", false},
    };
    for (const Case& c : cases) {
        const CodecDescriptor* row = codecTableRow(c.fourcc);
        ASSERT_NE(row, nullptr) << fourCCText(c.fourcc);
        EXPECT_EQ(row->gstEncoder, c.element);
        EXPECT_EQ(row->gstAviMuxTakesIt, c.aviMuxTakesIt) << c.element;
    }
    EXPECT_EQ(codecTableRow(makeFourCC('c', 'v', 'i', 'd')), nullptr);

    // The table checks above still run when the GStreamer part is skipped.
    if (quorvid::test::runProgram({"gst-launch-1.0", "--version"}).exitCode != 0)
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    auto links = [](const std::string& element, const std::string& muxer) {
        // videotestsrc makes two 64x48 frames, videoconvert adapts them for the encoder and
        // fakesink drops the output; a zero exit code counts as the muxer taking the encoder's
        // stream.
        return quorvid::test::runProgram({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=2", "!",
                                          "video/x-raw,width=64,height=48", "!", "videoconvert", "!", element,
                                          "!", muxer, "!", "fakesink"})
                   .exitCode == 0;
    };
    for (const Case& c : cases) {
        // The uncompressed row names no element.
        if (*c.element == '\0')
            continue;
        EXPECT_EQ(links(c.element, "avimux"), c.aviMuxTakesIt) << c.element;
        // A row that avimux refuses must be refused by avmux_avi too.
        if (!c.aviMuxTakesIt) {
            EXPECT_FALSE(links(c.element, "avmux_avi")) << c.element;
        }
    }
}

TEST(CodecTable, FourccText)
{
    EXPECT_EQ(fourCCText(kFourccMSVC), "MSVC");
    EXPECT_EQ(fourCCText(kFourccDIB), "DIB ");
    EXPECT_EQ(fourCCText(0), "????");
}

TEST(CodecTable, SizeConstraints)
{
    struct Case {
        uint32_t fourcc;
        int width, height;
        PixelFormat format;
        bool accepted;
        int fitWidth, fitHeight;
    };
    // As the cases show, Microsoft Video 1 needs both sides to be multiples of 4, H.264 both even
    // and Huffyuv an even width. Fitting rounds down: 802x600 becomes 800x600, and 3x3 becomes
    // 0x0. Sides must be positive and at most 16384. An Invalid format is refused while its size
    // fits unchanged.
    const Case cases[] = {
        {kFourccMSVC, 800, 600, PixelFormat::BGR24, true, 800, 600},
        {kFourccMSVC, 802, 600, PixelFormat::BGR24, false, 800, 600},
        {kFourccMSVC, 800, 602, PixelFormat::RGB565, false, 800, 600},
        {kFourccMSVC, 3, 3, PixelFormat::BGR24, false, 0, 0},
        {kFourccH264, 801, 600, PixelFormat::BGRA32, false, 800, 600},
        {kFourccH264, 800, 601, PixelFormat::BGRA32, false, 800, 600},
        {kFourccMJPG, 802, 602, PixelFormat::BGR24, true, 802, 602},
        {kFourccHFYU, 801, 601, PixelFormat::BGR24, false, 800, 601},
        {kFourccZMBV, 801, 601, PixelFormat::Indexed8, true, 801, 601},
        {kFourccDIB, 1, 1, PixelFormat::BGR24, true, 1, 1},
        {kFourccDIB, 0, 10, PixelFormat::BGR24, false, 0, 10},
        {kFourccDIB, -4, 10, PixelFormat::BGR24, false, 0, 10},
        {kFourccZMBV, 64, 64, PixelFormat::Invalid, false, 64, 64},
        {kFourccDIB, 20000, 10, PixelFormat::BGR24, false, 16384, 10},
    };
    for (const auto& c : cases) {
        const CodecDescriptor& codec = codecOrDie(c.fourcc);
        std::string reason;
        EXPECT_EQ(codecAcceptsInput(codec, c.width, c.height, c.format, &reason), c.accepted)
            << codec.name << " " << c.width << "x" << c.height;
        // A reason is given exactly when the input is refused.
        EXPECT_EQ(reason.empty(), c.accepted) << reason;
        int w = c.width, h = c.height;
        codecFitSize(codec, w, h);
        EXPECT_EQ(w, c.fitWidth) << codec.name << " " << c.width;
        EXPECT_EQ(h, c.fitHeight) << codec.name << " " << c.height;
        // Only a positive fitted size with a valid format has to pass a second time.
        if (w > 0 && h > 0 && c.format != PixelFormat::Invalid) {
            EXPECT_TRUE(codecAcceptsInput(codec, w, h, c.format)) << "a fitted size is accepted";
        }
    }
    std::string reason;
    codecAcceptsInput(codecOrDie(kFourccMSVC), 802, 600, PixelFormat::BGR24, &reason);
    EXPECT_NE(reason.find("multiple of 4"), std::string::npos) << reason;
}

// ---- round trips -------------------------------------------------------------

struct RoundTripCase {
    uint32_t fourcc;
    PixelFormat format;
    bool bottomUp;
    int width, height;
    // Lossy cases give the PSNR floor in dB.
    double minPsnr; // 0: lossless, every pixel exact at the input's precision
};

class CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, DecodesBackToThePicture)
{
    const RoundTripCase& c = GetParam();
    const CodecDescriptor& codec = codecOrDie(c.fourcc);
    const int count = 6;
    const Encoded encoded = encodeSequence(c.fourcc, c.width, c.height, c.format, c.bottomUp, count);
    // One packet per frame, counting those that finish flushed.
    ASSERT_EQ(static_cast<int>(encoded.packets.size()), count) << "one packet per frame after the flush";
    EXPECT_EQ(encoded.format.handler, c.fourcc);
    EXPECT_EQ(encoded.format.width, c.width);
    EXPECT_EQ(encoded.format.height, c.height);
    EXPECT_TRUE(encoded.packets.front().keyFrame) << "a sequence starts with a key frame";

    const std::vector<Picture> pictures = decodeAll(codec, encoded);
    ASSERT_EQ(static_cast<int>(pictures.size()), count);
    for (int i = 0; i < count; ++i) {
        const Frame reference = makeTestFrame(c.width, c.height, c.format, c.bottomUp, i);
        ASSERT_EQ(pictures[static_cast<size_t>(i)].width, c.width);
        ASSERT_EQ(pictures[static_cast<size_t>(i)].height, c.height);
        // Lossless cases must match every pixel at the input's precision; lossy ones must reach
        // the floor and keep the box in place.
        if (c.minPsnr == 0) {
            EXPECT_EQ(countDifferences(reference, pictures[static_cast<size_t>(i)], losslessMask(c.format)),
                      0)
                << codec.name << " frame " << i;
        } else {
            const double value = psnr(reference, pictures[static_cast<size_t>(i)]);
            EXPECT_GE(value, c.minPsnr) << codec.name << " frame " << i;
            // A flipped picture would still score some dB on a soft gradient;
            // the moving box must be where it was painted.
            const int boxX = (i * 7) % (c.width - c.width / 4) + c.width / 10;
            const int boxY = (i * 5) % (c.height - c.height / 4) + c.height / 10;
            const uint32_t centre = pictures[static_cast<size_t>(i)].rgb(boxX, boxY);
            // The box colour 0xE03010 has red above 0xB0 and green below 0x60.
            EXPECT_GT((centre >> 16) & 0xFF, 0xB0u) << codec.name << " frame " << i << " box not found";
            EXPECT_LT((centre >> 8) & 0xFF, 0x60u) << codec.name << " frame " << i << " box not found";
        }
    }
}

std::string roundTripName(const ::testing::TestParamInfo<RoundTripCase>& paramInfo)
{
    // gtest test names may hold only letters, digits and underscores, so the space of "DIB " is
    // removed; a name reads like "MSVC_BGR24_bottomUp_96x64".
    std::string name = fourCCText(paramInfo.param.fourcc);
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name + "_" + formatName(paramInfo.param.format) +
           (paramInfo.param.bottomUp ? "_bottomUp_" : "_topDown_") + std::to_string(paramInfo.param.width) +
           "x" + std::to_string(paramInfo.param.height);
}

// Lossy codecs: the PSNR each must reach on the test picture at the codec's
// default quality. The picture is hard on purpose (one-pixel text stripes, a
// saturated box on a gradient, tiny frames), so the floors are modest:
// Microsoft Video 1 (two colours per 4x4 block, 15-bit colour) 24 dB, 22 dB on
// the smallest frame; the 4:2:0 codecs 28 to 30 dB. Values measured here lie
// 1 to 3 dB above them.
INSTANTIATE_TEST_SUITE_P(
    AllCodecs, CodecRoundTrip,
    ::testing::Values(RoundTripCase{kFourccMSVC, PixelFormat::BGR24, true, 96, 64, 24.0},
                      RoundTripCase{kFourccMSVC, PixelFormat::RGB565, false, 96, 64, 24.0},
                      RoundTripCase{kFourccMSVC, PixelFormat::Indexed8, true, 64, 48, 22.0},
                      RoundTripCase{kFourccMJPG, PixelFormat::BGR24, true, 96, 64, 30.0},
                      RoundTripCase{kFourccMJPG, PixelFormat::BGRA32, false, 98, 66, 30.0},
                      RoundTripCase{kFourccZMBV, PixelFormat::BGR24, true, 97, 63, 0},
                      RoundTripCase{kFourccZMBV, PixelFormat::BGRA32, false, 96, 64, 0},
                      RoundTripCase{kFourccZMBV, PixelFormat::RGB565, true, 96, 64, 0},
                      RoundTripCase{kFourccZMBV, PixelFormat::Indexed8, true, 95, 65, 0},
                      RoundTripCase{kFourccHFYU, PixelFormat::BGR24, true, 96, 65, 0},
                      RoundTripCase{kFourccHFYU, PixelFormat::BGRA32, false, 96, 64, 0},
                      RoundTripCase{kFourccHFYU, PixelFormat::RGB565, true, 98, 64, 0},
                      RoundTripCase{kFourccFMP4, PixelFormat::BGR24, true, 96, 64, 28.0},
                      RoundTripCase{kFourccFMP4, PixelFormat::RGB565, false, 98, 62, 28.0},
                      RoundTripCase{kFourccH264, PixelFormat::BGR24, true, 96, 64, 30.0},
                      RoundTripCase{kFourccH264, PixelFormat::BGRA32, false, 98, 66, 30.0},
                      RoundTripCase{kFourccDIB, PixelFormat::BGR24, true, 97, 63, 0},
                      RoundTripCase{kFourccDIB, PixelFormat::BGRA32, false, 96, 64, 0},
                      RoundTripCase{kFourccDIB, PixelFormat::Indexed8, false, 33, 17, 0}),
    roundTripName);

TEST(CodecOutput, DibIsBottomUpRowsPaddedToFourBytes)
{
    // 5 pixels of 3 bytes make 15, padded to 16 per row; 3 rows make the 48 bytes of imageSize.
    const int width = 5, height = 3;
    SequenceCompressor compressor;
    ASSERT_TRUE(compressor.start(kFourccDIB, width, height, PixelFormat::BGRA32, {}));
    EXPECT_EQ(compressor.outputFormat().compression, 0u) << "uncompressed is BI_RGB";
    // 32-bit input is stored at 24 bits.
    EXPECT_EQ(compressor.outputFormat().bitCount, 24);
    EXPECT_EQ(compressor.outputFormat().imageSize, 16u * 3u);
    Frame frame = Frame::allocate(width, height, PixelFormat::BGRA32, false);
    // Each pixel records its position: red x + 1, green y + 1, blue 0x40.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.setPixelRgb(x, y, static_cast<uint32_t>((x + 1) << 16 | (y + 1) << 8 | 0x40));
    CompressedFrame out;
    ASSERT_TRUE(compressor.compressOne(frame, out));
    ASSERT_EQ(out.data.size(), 48u);
    EXPECT_TRUE(out.keyFrame);
    // The first stored row is the bottom row of the picture (y = 2).
    EXPECT_EQ(out.data[0], 0x40); // blue
    EXPECT_EQ(out.data[1], 3);    // green = y + 1
    EXPECT_EQ(out.data[2], 1);    // red = x + 1
    EXPECT_EQ(out.data[15], 0) << "padding";
    // Offset 32 starts the third stored row, the picture's top row; pixel 4 starts at byte 12, and
    // its red byte at +2 holds x + 1 = 5.
    EXPECT_EQ(out.data[32 + 4 * 3 + 2], 5) << "top row, last pixel";
}

TEST(CodecOutput, FormatsForTheStreamHeader)
{
    struct Case {
        uint32_t fourcc;
        PixelFormat format;
        uint16_t bitCount;
        bool extradata;
    };
    // For these codecs compression equals the FOURCC, unlike the uncompressed 0. Microsoft Video 1
    // writes 16 bits even from 24-bit input, and Huffyuv carries extradata.
    const Case cases[] = {
        {kFourccMSVC, PixelFormat::BGR24, 16, false},  {kFourccHFYU, PixelFormat::BGR24, 24, true},
        {kFourccHFYU, PixelFormat::BGRA32, 24, true},  {kFourccZMBV, PixelFormat::Indexed8, 8, false},
        {kFourccZMBV, PixelFormat::RGB565, 16, false}, {kFourccH264, PixelFormat::BGR24, 24, false},
    };
    for (const auto& c : cases) {
        SequenceCompressor compressor;
        ASSERT_TRUE(compressor.start(c.fourcc, 64, 32, c.format, {})) << compressor.lastError();
        const CodecOutputFormat& out = compressor.outputFormat();
        EXPECT_EQ(out.handler, c.fourcc);
        EXPECT_EQ(out.compression, c.fourcc);
        EXPECT_EQ(out.bitCount, c.bitCount) << fourCCText(c.fourcc);
        EXPECT_EQ(!out.extradata.empty(), c.extradata) << fourCCText(c.fourcc);
        EXPECT_EQ(compressor.codec(), findCodec(c.fourcc));
    }
}

// ---- key frames and delay ----------------------------------------------------

TEST(CodecKeyFrames, FlagsFollowTheInterval)
{
    struct Case {
        uint32_t fourcc;
        int interval;
        bool allKey; // intra-only codecs
    };
    // allKey marks the intra-only codecs and ZMBV with an interval of 1.
    const Case cases[] = {
        {kFourccMSVC, 5, false}, {kFourccZMBV, 4, false}, {kFourccFMP4, 6, false}, {kFourccH264, 8, false},
        {kFourccMJPG, 5, true},  {kFourccHFYU, 5, true},  {kFourccDIB, 5, true},   {kFourccZMBV, 1, true},
    };
    const int count = 17;
    for (const auto& c : cases) {
        SequenceOptions options;
        options.keyFrameInterval = c.interval;
        const Encoded encoded = encodeSequence(c.fourcc, 64, 48, PixelFormat::BGR24, true, count, options);
        ASSERT_EQ(static_cast<int>(encoded.packets.size()), count) << fourCCText(c.fourcc);
        EXPECT_EQ(formatIsIntraOnly(c.fourcc),
                  c.fourcc == kFourccMJPG || c.fourcc == kFourccHFYU || c.fourcc == kFourccDIB)
            << fourCCText(c.fourcc);
        for (int i = 0; i < count; ++i) {
            const CompressedFrame& packet = encoded.packets[static_cast<size_t>(i)];
            // Interval 5 over 17 frames flags frames 0, 5, 10 and 15.
            const bool expectedKey = c.allKey || i % c.interval == 0;
            EXPECT_EQ(packet.keyFrame, expectedKey) << fourCCText(c.fourcc) << " frame " << i;
            // What a reader tells from the bytes alone (a file whose index
            // was never written); the inter-frame formats it cannot tell.
            const std::optional<bool> told =
                frameIsSelfContained(c.fourcc, 64, 48, packet.data.data(), packet.data.size());
            if (c.fourcc == kFourccFMP4 || c.fourcc == kFourccH264) {
                EXPECT_FALSE(told.has_value()) << fourCCText(c.fourcc);
            } else {
                EXPECT_EQ(told, std::optional<bool>(expectedKey)) << fourCCText(c.fourcc) << " frame " << i;
            }
            if (c.fourcc == kFourccMSVC && expectedKey) {
                EXPECT_EQ(frameIsSelfContained(c.fourcc, 64, 48, packet.data.data(), packet.data.size() / 2),
                          std::optional<bool>(false))
                    << "a frame cut short codes only some blocks";
            }
        }
    }
    // FOURCC 0 is uncompressed RGB, counted as self-contained even with no data.
    EXPECT_EQ(frameIsSelfContained(0, 64, 48, nullptr, 0), std::optional<bool>(true)) << "uncompressed RGB";
}

// ZMBV is lossless across everything that changes between its key frames:
// 8-bit pictures whose palette changes (the palette goes as an XOR against the
// last one), 15-bit pictures, and key frames that restart the zlib stream.
TEST(CodecZmbv, PaletteChangesAndKeyFramesDecodeExactly)
{
    struct Case {
        PixelFormat format;
        uint16_t bitCount;
    };
    // RGB555 frames are coded at 16 bits.
    for (const Case& c : {Case{PixelFormat::Indexed8, 8}, Case{PixelFormat::RGB555, 16}}) {
        const int width = 70, height = 40, count = 9;
        auto frameAt = [&](int i) {
            // Even frames are bottom-up and odd ones top-down, so a change of row order must not
            // break inter-frame coding.
            Frame frame = Frame::allocate(width, height, c.format, i % 2 == 0);
            if (c.format == PixelFormat::Indexed8) {
                frame.colorTable().resize(256);
                // The third component is k * (i / 3 + 1), wrapping in 8 bits, so frames 3 and 6
                // bring new palettes.
                for (int k = 0; k < 256; ++k)
                    frame.colorTable()[static_cast<size_t>(k)] =
                        ColorQuad{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                                  static_cast<uint8_t>(k * (i / 3 + 1)), 0};
            }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // A 12x20 rectangle that moves 6 pixels right per frame.
                    const bool moving = x >= i * 6 && x < i * 6 + 12 && y >= 10 && y < 30;
                    // Indexed frames get only the low byte, so the moving area is index 0x1F
                    // there; 15-bit frames store both bytes, low byte first.
                    const uint32_t raw = moving ? 0x7C1Fu : static_cast<uint32_t>((x * 7 + y * 3) & 0x7FFF);
                    // Raw values are written straight into the scan line, bypassing setPixelRgb.
                    uint8_t* px = frame.scanLine(y) + x * (c.format == PixelFormat::Indexed8 ? 1 : 2);
                    px[0] = static_cast<uint8_t>(raw);
                    if (c.format != PixelFormat::Indexed8)
                        px[1] = static_cast<uint8_t>(raw >> 8);
                }
            return frame;
        };
        SequenceOptions options;
        options.keyFrameInterval = 4;
        const Encoded encoded = encodeFrames(kFourccZMBV, width, height, c.format, count, frameAt, options);
        ASSERT_EQ(static_cast<int>(encoded.packets.size()), count);
        EXPECT_EQ(encoded.format.bitCount, c.bitCount);
        const std::vector<Picture> pictures = decodeAll(codecOrDie(kFourccZMBV), encoded);
        ASSERT_EQ(static_cast<int>(pictures.size()), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(encoded.packets[static_cast<size_t>(i)].keyFrame, i % 4 == 0) << i;
            // 0xF8F8F8 keeps the 5 bits per channel of RGB555.
            const uint32_t mask = c.format == PixelFormat::RGB555 ? 0xF8F8F8u : 0xFFFFFFu;
            // frameAt is deterministic, so calling it again repaints the reference.
            EXPECT_EQ(countDifferences(frameAt(i), pictures[static_cast<size_t>(i)], mask), 0)
                << formatName(c.format) << " frame " << i;
        }
    }
}

// Huffyuv from 24- and 32-bit frames is coded here with the header's tables;
// noise reaches every code of every table (the longest ones too), and the
// decoder must still read each pixel back.
TEST(CodecHuffyuv, NoiseDecodesExactly)
{
    for (const PixelFormat format : {PixelFormat::BGRA32, PixelFormat::BGR24}) {
        const int width = 50, height = 21, count = 2;
        auto frameAt = [&](int i) {
            // Frame 0 is bottom-up and frame 1 top-down.
            Frame frame = Frame::allocate(width, height, format, i == 0);
            // A different seed per frame gives different noise, and the fixed linear congruential
            // steps make frameAt(i) repeatable for the comparison.
            uint32_t state = 12345u + static_cast<uint32_t>(i);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    state = state * 1664525u + 1013904223u;
                    frame.setPixelRgb(x, y, (state >> 8) & 0xFFFFFF);
                }
            return frame;
        };
        const Encoded encoded = encodeFrames(kFourccHFYU, width, height, format, count, frameAt);
        ASSERT_EQ(static_cast<int>(encoded.packets.size()), count);
        const std::vector<Picture> pictures = decodeAll(codecOrDie(kFourccHFYU), encoded);
        ASSERT_EQ(static_cast<int>(pictures.size()), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(countDifferences(frameAt(i), pictures[static_cast<size_t>(i)], 0xFFFFFF), 0)
                << formatName(format) << " frame " << i;
    }
}

TEST(CodecDelay, H264HoldsFramesBackAndFinishFlushesThem)
{
    const int count = 30;
    const Encoded encoded = encodeSequence(kFourccH264, 128, 96, PixelFormat::BGRA32, false, count);
    // Fewer packets than frames before finish shows that frames were held back.
    EXPECT_LT(encoded.packetsBeforeFinish, count) << "the encoder looks ahead";
    ASSERT_EQ(static_cast<int>(encoded.packets.size()), count) << "finish returns every held frame";
    for (const auto& packet : encoded.packets)
        EXPECT_FALSE(packet.data.empty());
    const std::vector<Picture> pictures = decodeAll(codecOrDie(kFourccH264), encoded);
    ASSERT_EQ(static_cast<int>(pictures.size()), count);
    // The last frame, which came out of the flush, is the last painted one.
    const Frame last = makeTestFrame(128, 96, PixelFormat::BGRA32, false, count - 1);
    EXPECT_GE(psnr(last, pictures.back()), 30.0);
}

TEST(CodecDelay, ZeroDelayCodecsGiveOnePacketPerFrame)
{
    // H.264 is left out because it holds frames back.
    for (const uint32_t fourcc :
         {kFourccMSVC, kFourccMJPG, kFourccZMBV, kFourccHFYU, kFourccFMP4, kFourccDIB}) {
        SequenceCompressor compressor;
        ASSERT_TRUE(compressor.start(fourcc, 64, 48, PixelFormat::BGR24, {}));
        for (int i = 0; i < 3; ++i) {
            // Each call must give exactly one non-empty packet.
            CompressedFrame out;
            EXPECT_TRUE(compressor.compressOne(makeTestFrame(64, 48, PixelFormat::BGR24, true, i), out))
                << fourCCText(fourcc) << ": " << compressor.lastError();
            EXPECT_FALSE(out.data.empty());
        }
        std::vector<CompressedFrame> rest;
        EXPECT_TRUE(compressor.finish(rest));
        // Nothing is held back, so finish adds no packets.
        EXPECT_TRUE(rest.empty()) << fourCCText(fourcc);
    }
}

// ---- errors ------------------------------------------------------------------------

TEST(CodecErrors, BadStartsAndFramesAreRefusedWithAReason)
{
    SequenceCompressor compressor;
    std::vector<CompressedFrame> out;
    const Frame frame = makeTestFrame(64, 48, PixelFormat::BGR24, true, 0);

    // Both calls fail before any start.
    EXPECT_FALSE(compressor.compress(frame, out)) << "not started";
    EXPECT_FALSE(compressor.finish(out));

    EXPECT_FALSE(compressor.start(makeFourCC('c', 'v', 'i', 'd'), 64, 48, PixelFormat::BGR24, {}));
    // The error names the refused FOURCC.
    EXPECT_NE(compressor.lastError().find("cvid"), std::string::npos) << compressor.lastError();

    EXPECT_FALSE(compressor.start(kFourccMSVC, 66, 48, PixelFormat::BGR24, {}));
    EXPECT_NE(compressor.lastError().find("multiple of 4"), std::string::npos) << compressor.lastError();

    SequenceOptions zeroRate;
    zeroRate.frameRate = 0;
    EXPECT_FALSE(compressor.start(kFourccMJPG, 64, 48, PixelFormat::BGR24, zeroRate));
    EXPECT_FALSE(compressor.lastError().empty());

    // A failed start leaves no sequence running.
    EXPECT_FALSE(compressor.start(kFourccMJPG, 64, 48, PixelFormat::Invalid, {}));
    EXPECT_FALSE(compressor.isStarted());

    ASSERT_TRUE(compressor.start(kFourccZMBV, 64, 48, PixelFormat::BGR24, {}));
    const Frame otherSize = makeTestFrame(64, 50, PixelFormat::BGR24, true, 0);
    const Frame otherFormat = makeTestFrame(64, 48, PixelFormat::RGB565, true, 0);
    EXPECT_FALSE(compressor.compress(otherSize, out));
    EXPECT_FALSE(compressor.compress(otherFormat, out));
    // A default-constructed frame.
    EXPECT_FALSE(compressor.compress(Frame{}, out));
    // Refused frames leave the output vector untouched.
    EXPECT_TRUE(out.empty()) << "nothing is appended on failure";
    EXPECT_TRUE(compressor.compress(frame, out)) << "the sequence goes on after a refused frame";
    EXPECT_EQ(out.size(), 1u);
    // The accepted frame is the sequence's first, hence a key frame.
    EXPECT_TRUE(out.front().keyFrame);

    // A second start replaces the running sequence.
    ASSERT_TRUE(compressor.start(kFourccMJPG, 32, 32, PixelFormat::BGRA32, {}));
    EXPECT_EQ(compressor.outputFormat().width, 32);
    compressor.end();
    EXPECT_FALSE(compressor.isStarted());
    // end on a stopped compressor is allowed.
    compressor.end();
}

// ---- remembered settings -------------------------------------------------------------

TEST_F(CodecSettingsReset, StoredAndCleanedPerCodec)
{
    EXPECT_EQ(codecSettings(kFourccMJPG).quality, kQualityDefault);
    // Quality 12000 is clamped to 10000 and bit rate -5 to 0.
    setCodecSettings(kFourccMJPG, CodecSettings{12000, -5});
    const CodecSettings stored = codecSettings(kFourccMJPG);
    EXPECT_EQ(stored.quality, 10000);
    EXPECT_EQ(stored.bitRate, 0);
    EXPECT_EQ(codecSettings(kFourccFMP4).quality, kQualityDefault) << "per codec";

    // A stored kQualityDefault becomes the codec's own default quality.
    const CodecSettings effective = effectiveCodecSettings(codecOrDie(kFourccFMP4));
    EXPECT_EQ(effective.quality, codecOrDie(kFourccFMP4).defaultQuality);
    resetCodecSettings();
    EXPECT_EQ(codecSettings(kFourccMJPG).quality, kQualityDefault);
}

TEST_F(CodecSettingsReset, NextSequenceUsesTheRememberedSettings)
{
    auto totalBytes = [](const Encoded& e) {
        size_t sum = 0;
        for (const auto& p : e.packets)
            sum += p.data.size();
        return sum;
    };
    setCodecSettings(kFourccMJPG, CodecSettings{9500, 0});
    const size_t high = totalBytes(encodeSequence(kFourccMJPG, 192, 128, PixelFormat::BGR24, true, 3));
    setCodecSettings(kFourccMJPG, CodecSettings{500, 0});
    const size_t low = totalBytes(encodeSequence(kFourccMJPG, 192, 128, PixelFormat::BGR24, true, 3));
    // Low quality must take less than half the bytes of high quality.
    EXPECT_LT(low * 2, high) << "low quality gives clearly smaller frames";

    SequenceOptions explicitQuality;
    explicitQuality.quality = 9500;
    const size_t overridden =
        totalBytes(encodeSequence(kFourccMJPG, 192, 128, PixelFormat::BGR24, true, 3, explicitQuality));
    // An equal byte count shows the option's 9500 gives the same output as the stored 9500.
    EXPECT_EQ(overridden, high) << "a quality given by the caller wins";

    // Key frames follow the caller's interval, else the codec's default:
    // remembered settings have none.
    SequenceOptions everyThird;
    everyThird.keyFrameInterval = 3;
    const Encoded msvc = encodeSequence(kFourccMSVC, 64, 48, PixelFormat::BGR24, true, 7, everyThird);
    ASSERT_EQ(msvc.packets.size(), 7u);
    for (size_t i = 0; i < msvc.packets.size(); ++i)
        EXPECT_EQ(msvc.packets[i].keyFrame, i % 3 == 0) << i;
    // Seven frames under the default interval of 15 leave frame 0 as the only key frame.
    const Encoded byDefault = encodeSequence(kFourccMSVC, 64, 48, PixelFormat::BGR24, true, 7);
    ASSERT_EQ(byDefault.packets.size(), 7u);
    for (size_t i = 0; i < byDefault.packets.size(); ++i)
        EXPECT_EQ(byDefault.packets[i].keyFrame, i == 0) << "default every 15 frames; " << i;

    // Bit-rate mode: a low rate makes small frames.
    setCodecSettings(kFourccFMP4, CodecSettings{kQualityDefault, 20000});
    // A bit rate of 20000 is set here with the default quality, then compared with quality 10000
    // and no bit rate.
    const size_t byRate = totalBytes(encodeSequence(kFourccFMP4, 160, 120, PixelFormat::BGR24, true, 10));
    setCodecSettings(kFourccFMP4, CodecSettings{10000, 0});
    const size_t byQuality = totalBytes(encodeSequence(kFourccFMP4, 160, 120, PixelFormat::BGR24, true, 10));
    EXPECT_LT(byRate, byQuality);
}

TEST(CodecErrors, CropToFitEncodesThePartTheCodecTakes)
{
    // A 1366-pixel-wide screen and Microsoft Video 1, which needs multiples of 4.
    const int width = 70, height = 50;
    SequenceCompressor compressor;
    // 70x50 is refused without cropping.
    EXPECT_FALSE(compressor.start(kFourccMSVC, width, height, PixelFormat::BGR24, {}));

    SequenceOptions crop;
    crop.cropToFit = true;
    ASSERT_TRUE(compressor.start(kFourccMSVC, width, height, PixelFormat::BGR24, crop))
        << compressor.lastError();
    // Each side is rounded down to a multiple of 4: 70 becomes 68 and 50 becomes 48.
    EXPECT_EQ(compressor.outputFormat().width, 68);
    EXPECT_EQ(compressor.outputFormat().height, 48);
    Encoded encoded;
    encoded.format = compressor.outputFormat();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            compressor.compress(makeTestFrame(width, height, PixelFormat::BGR24, true, i), encoded.packets));
    ASSERT_TRUE(compressor.finish(encoded.packets));

    const std::vector<Picture> pictures = decodeAll(codecOrDie(kFourccMSVC), encoded);
    ASSERT_EQ(pictures.size(), 3u);
    const Frame full = makeTestFrame(width, height, PixelFormat::BGR24, true, 2);
    // The reference is the top-left 68x48 of frame 2, the part the crop keeps.
    Frame topLeft = Frame::allocate(68, 48, PixelFormat::BGR24, true);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 68; ++x)
            topLeft.setPixelRgb(x, y, full.pixelRgb(x, y));
    // Small frames cost Microsoft Video 1 a few dB (see the round trips).
    EXPECT_GE(psnr(topLeft, pictures[2]), 21.0);
    // In frame 2 the box starts at (14, 10) and spans 14 by 10 pixels, so (21, 15) lies inside it.
    const uint32_t box = pictures[2].rgb(2 * 7 + 7, 2 * 5 + 5);
    EXPECT_GT((box >> 16) & 0xFF, 0xB0u) << "the box is where it was painted";
    EXPECT_LT((box >> 8) & 0xFF, 0x60u);

    // Nothing fits: still refused.
    EXPECT_FALSE(compressor.start(kFourccMSVC, 3, 3, PixelFormat::BGR24, crop));
}

// ---- Microsoft Video 1: our own encoder, checked against libavcodec's decoder ----

namespace {

// A picture that a 4x4-block coder with two colours per block (or per 2x2
// quarter) can carry exactly: text-like strokes, flat areas, a colour whose
// red part reads like a skip code (red 1 of 31), and quarters of different
// colour pairs.
Frame exactTestFrame(int width, int height, int index)
{
    Frame frame = Frame::allocate(width, height, PixelFormat::BGR24, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each later rule overrides the earlier ones for its pixels. Every colour used has its
            // low three bits zero in each channel, so 15-bit coding keeps it.
            uint32_t rgb = 0xF8F8F8; // white, exact in 15 bits
            const int bx = x / 4, by = y / 4;
            // In block rows 1, 4, 7 and so on, a diagonal stroke pattern shifted by index.
            if (by % 3 == 1 && ((x + y + index) % 3) == 0)
                rgb = 0x000000; // strokes: two colours in the block
            if (bx % 5 == 2)
                rgb = 0x080000; // red 1: a flat block that must not read as a skip
            // In block columns 4, 9 and so on, each 2x2 quarter is one flat colour.
            if (bx % 5 == 4)
                rgb = ((x / 2) % 2 == 0) ? (((y / 2) % 2 == 0) ? 0x0000F8 : 0x00F800)
                                         : (((y / 2) % 2 == 0) ? 0xF80000 : 0xF8F800); // four flat quarters
            if (bx % 5 == 3 && by % 2 == 0) {
                // Three flat quarters and a top-right quarter of two colours
                // whose top row differs from its bottom row.
                const bool right = x % 4 >= 2, top = y % 4 <= 1;
                rgb = !right ? (top ? 0xF80000 : 0x0000F8)
                      : !top ? 0x00F800
                             : (y % 4 == 0 ? 0x000000 : 0xF8F8F8);
            }
            // The grey block in the top block row moves one column per frame and wraps at width /
            // 4.
            if (bx == index % (width / 4) && by == 0)
                rgb = 0x808080; // a block that moves
            frame.setPixelRgb(x, y, rgb);
        }
    }
    return frame;
}

} // namespace

TEST(MsVideo1, TwoColourBlocksAndQuartersAreExact)
{
    const int width = 80, height = 48, count = 5;
    SequenceOptions options;
    // An interval of 100 leaves frame 0 as the only key frame of the five.
    options.keyFrameInterval = 100;
    const Encoded encoded = encodeFrames(
        kFourccMSVC, width, height, PixelFormat::BGR24, count,
        [&](int i) { return exactTestFrame(width, height, i); }, options);
    const std::vector<Picture> pictures = decodeAll(codecOrDie(kFourccMSVC), encoded);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The comparison is at 15-bit precision.
        EXPECT_EQ(
            countDifferences(exactTestFrame(width, height, i), pictures[static_cast<size_t>(i)], 0xF8F8F8), 0)
            << "frame " << i;
    }
    EXPECT_TRUE(encoded.packets[0].keyFrame);
    for (int i = 1; i < count; ++i)
        EXPECT_FALSE(encoded.packets[static_cast<size_t>(i)].keyFrame) << i;
}

TEST(MsVideo1, UnchangedPicturesCostAlmostNothing)
{
    // 512x256 is 8192 blocks: more than one skip code can count.
    const int width = 512, height = 256;
    // The same picture is handed in for every frame.
    const Frame still = makeTestFrame(width, height, PixelFormat::BGRA32, false, 3);
    SequenceOptions options;
    options.keyFrameInterval = 4;
    const Encoded encoded = encodeFrames(
        kFourccMSVC, width, height, PixelFormat::BGRA32, 6, [&](int) { return still; }, options);
    ASSERT_EQ(encoded.packets.size(), 6u);
    // Frames 1, 2, 3 and 5 are the non-key frames.
    for (size_t i : {size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
        EXPECT_FALSE(encoded.packets[i].keyFrame) << i;
        EXPECT_LE(encoded.packets[i].data.size(), 20u) << "only skip codes: " << i;
    }
    EXPECT_TRUE(encoded.packets[4].keyFrame) << "the interval forces a full picture";
    EXPECT_GT(encoded.packets[4].data.size(), 1000u);

    const std::vector<Picture> pictures = decodeAll(codecOrDie(kFourccMSVC), encoded);
    ASSERT_EQ(pictures.size(), 6u);
    const double first = psnr(still, pictures[0]);
    EXPECT_GE(first, 24.0);
    // Skipped blocks keep frame 0's picture, so every PSNR must equal the first exactly.
    for (size_t i = 1; i < pictures.size(); ++i)
        EXPECT_DOUBLE_EQ(psnr(still, pictures[i]), first) << "skipped blocks keep the picture: " << i;
}

// Microsoft Video 1 codes a 4x4 block of at most two colours (or two per 2x2
// quarter) exactly. A screen-sized sequence made only of such blocks, where a
// random set of blocks changes from frame to frame, must therefore decode to
// every pixel at 15-bit precision: a block placed in the wrong row or column,
// a skip run of the wrong length (runs longer than one skip code included) or
// a swapped colour slot shows up as a difference. Frames are handed in both
// row orders, as grabs and saved temporary files deliver them.
TEST(CodecMsVideo1, ExactBlocksDecodeExactlyAcrossSkipsAndKeyFrames)
{
    const CodecDescriptor& codec = codecOrDie(kFourccMSVC);
    const int width = 640, height = 480, count = 12;
    // 160 by 120 blocks, 19200 in all.
    const int blocksWide = width / 4, blocksHigh = height / 4;
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run paints the same sequence.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFFu;
    };
    // Colours exact in 15 bits; 0x080000 has a red value of 1, which a
    // one-colour block must not send as its plain code (it reads as a skip).
    auto colour = [&next] { return next() % 4 == 0 ? 0x080000u | (next() & 0x00F8F8u) : next() & 0xF8F8F8u; };
    // Kind 0 uses colours[0]; kind 1 picks colours[0] or colours[1] by pattern bit; kind 2 picks
    // from colours[q * 2] and colours[q * 2 + 1] for quarter q.
    struct Block {
        uint32_t colours[8];
        uint16_t pattern;
        int kind; // 0 one colour, 1 two colours, 2 two per quarter
    };
    std::vector<Block> blocks(static_cast<size_t>(blocksWide * blocksHigh));
    // Draws a new kind, all eight colours and a new 16-bit pattern.
    auto renew = [&](Block& b) {
        b.kind = static_cast<int>(next() % 3);
        for (uint32_t& c : b.colours)
            c = colour();
        b.pattern = static_cast<uint16_t>(next());
    };
    for (Block& b : blocks)
        renew(b);

    SequenceOptions options;
    options.keyFrameInterval = 5;
    SequenceCompressor compressor;
    ASSERT_TRUE(compressor.start(kFourccMSVC, width, height, PixelFormat::BGR24, options))
        << compressor.lastError();
    Encoded encoded;
    encoded.format = compressor.outputFormat();
    std::vector<Frame> references;
    for (int n = 0; n < count; ++n) {
        // Frame 3 repeats frame 2 (all skips); frame 7 changes every block;
        // the others change a few long-separated blocks.
        if (n == 7) {
            for (Block& b : blocks)
                renew(b);
        } else if (n != 3 && n > 0) {
            // Six random blocks; the same block may be drawn twice.
            for (int k = 0; k < 6; ++k)
                renew(blocks[next() % blocks.size()]);
        }
        // Even frames are bottom-up and odd ones top-down.
        Frame frame = Frame::allocate(width, height, PixelFormat::BGR24, n % 2 == 0);
        for (int by = 0; by < blocksHigh; ++by)
            for (int bx = 0; bx < blocksWide; ++bx) {
                const Block& b = blocks[static_cast<size_t>(by * blocksWide + bx)];
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        // Bit j * 4 + i of the pattern picks the colour for row j, column i.
                        // Quarters are numbered 0 to 3 left to right, top to bottom: pixel (3, 1)
                        // is in quarter 1.
                        const int bit = (b.pattern >> (j * 4 + i)) & 1;
                        const int quarter = (j / 2) * 2 + i / 2;
                        const uint32_t rgb = b.kind == 0   ? b.colours[0]
                                             : b.kind == 1 ? b.colours[bit]
                                                           : b.colours[quarter * 2 + bit];
                        frame.setPixelRgb(bx * 4 + i, by * 4 + j, rgb);
                    }
            }
        ASSERT_TRUE(compressor.compress(frame, encoded.packets)) << compressor.lastError();
        // The painted frame is kept as that frame's reference.
        references.push_back(std::move(frame));
    }
    ASSERT_TRUE(compressor.finish(encoded.packets));
    ASSERT_EQ(encoded.packets.size(), static_cast<size_t>(count));
    // Key frames every 5 frames; frame 7 changed every block, so it is one
    // too and the count starts again from there.
    for (int n = 0; n < count; ++n)
        EXPECT_EQ(encoded.packets[static_cast<size_t>(n)].keyFrame, n == 0 || n == 5 || n == 7) << n;
    // Frame 3 repeats frame 2.
    EXPECT_LT(encoded.packets[3].data.size(), 300u) << "an unchanged frame is a few skip codes";

    const std::vector<Picture> pictures = decodeAll(codec, encoded);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(count));
    // Every frame must decode exactly at 15-bit precision.
    for (int n = 0; n < count; ++n)
        EXPECT_EQ(
            countDifferences(references[static_cast<size_t>(n)], pictures[static_cast<size_t>(n)], 0xF8F8F8u),
            0)
            << "frame " << n;
}

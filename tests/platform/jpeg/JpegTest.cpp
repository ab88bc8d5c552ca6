// JPEG through libjpeg-turbo: every frame format and row order survives a
// round trip within PSNR bounds and ffmpeg reads what we write; quality and
// progressive mode show in the file's markers; damaged input is refused with
// a reason; grey and CMYK pictures decode.

#include "platform/jpeg/Jpeg.h"

#include "tests/platform/frame/PictureProbe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

using namespace quorvid::platform;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// What readMarkers takes from the header segments of an encoded JPEG: which start-of-frame kind
// was seen, the size it declares, and the entries of the first 8-bit-precision quantisation table.
struct Markers {
    bool baseline = false;       // SOF0
    bool progressive = false;    // SOF2
    std::vector<int> firstTable; // the first quantisation table, in file order
    int width = 0;
    int height = 0;
};

// Walks the segments after the two-byte start-of-image. Each segment is 0xFF, a marker byte and a
// big-endian length that counts itself but not the marker, so the next segment starts 2 + length
// further on. The walk stops at start-of-scan (0xDA), because entropy-coded data without a length
// field follows it, and also at any byte that is not 0xFF. In a start-of-frame body, height and
// then width follow the precision byte. In a quantisation table (0xDB), the high nibble of the
// first byte is the precision, and 64 entries follow.
Markers readMarkers(const std::vector<uint8_t>& b)
{
    Markers m;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const int marker = b[at + 1];
        const size_t length = (size_t{b[at + 2]} << 8) | b[at + 3];
        const size_t body = at + 4;
        if (marker == 0xDA)
            break;
        if (marker == 0xC0 || marker == 0xC2) {
            (marker == 0xC0 ? m.baseline : m.progressive) = true;
            m.height = (b[body + 1] << 8) | b[body + 2];
            m.width = (b[body + 3] << 8) | b[body + 4];
        }
        if (marker == 0xDB && m.firstTable.empty() && (b[body] >> 4) == 0)
            for (size_t i = 0; i < 64; ++i)
                m.firstTable.push_back(b[body + 1 + i]);
        at += 2 + length;
    }
    return m;
}

// Gives the file as unsigned bytes, for readMarkers and for the start-of-image check.
std::vector<uint8_t> fileBytes(const fs::path& path)
{
    const std::string s = readFile(path);
    return {s.begin(), s.end()};
}

// pub must come first, so that the err pointer libjpeg hands back can be cast to the whole struct
// to reach jump.
struct TestErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// A JPEG in another colour space, written with libjpeg directly.
std::vector<uint8_t> encodeRaw(int width, int height, J_COLOR_SPACE in, J_COLOR_SPACE stored, int components,
                               const std::vector<uint8_t>& pixels)
{
    jpeg_compress_struct cinfo{};
    TestErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.pub);
    // libjpeg's default error_exit ends the process. This one jumps back to the setjmp below
    // instead, so a failed encode returns an empty vector.
    errors.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<TestErrorManager*>(c->err)->jump, 1);
    };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The jump target must be set before any libjpeg call that can fail. On an error the
    // compressor is destroyed and nothing is returned.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return {};
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows the output buffer itself and reports its address and size after
    // jpeg_finish_compress. The bytes are copied out and the buffer released with free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = in;
    jpeg_set_defaults(&cinfo);
    // in is the layout of the rows passed in, and stored is the colour space written to the file.
    // With CMYK for both, the four bytes per pixel are stored as given.
    jpeg_set_colorspace(&cinfo, stored);
    // Quality 100 with baseline forced keeps the decoded samples close to the input, so the grey
    // and magenta checks can use tight bounds.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        // Rows are packed without padding: row y starts y * width * components bytes in.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<size_t>(y * width * components));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

} // namespace

// Every combination of two option sets, five pixel formats and both row orders is encoded to its
// own file and decoded back. The decoder always gives top-down BGR24 at the same size. Both
// pictures are compared as top-down RGB, so differences of format and row order cancel out, and
// the PSNR must beat the set's bound.
TEST(Jpeg, EveryFormatAndRowOrderRoundTripsWithinPsnrBounds)
{
    struct Options {
        const char* name;
        JpegEncodeOptions options;
        double minPsnr;
    };
    const Options optionSets[] = {
        {"quality 100 accurate", {100, JpegDct::Accurate, false}, 38.0},
        {"quality 75 fast progressive", {75, JpegDct::Fast, true}, 33.0},
    };
    const PixelFormat formats[] = {PixelFormat::BGR24, PixelFormat::BGRA32, PixelFormat::RGB565,
                                   PixelFormat::RGB555, PixelFormat::Indexed8};
    TempDir dir;
    int n = 0;
    for (const Options& o : optionSets)
        for (PixelFormat format : formats)
            for (bool bottomUp : {true, false}) {
                SCOPED_TRACE(std::string(o.name) + ", format " + std::to_string(int(format)) +
                             (bottomUp ? ", bottom-up" : ", top-down"));
                const Frame picture = smoothPicture(66, 50, format, bottomUp);
                const fs::path path = dir / ("shot" + std::to_string(n++) + ".jpg");
                std::string error;
                // Keep suffices here because each case writes a new file name: shot0.jpg,
                // shot1.jpg and so on.
                ASSERT_TRUE(writeJpegFile(picture, path, o.options, ExistingFile::Keep, &error)) << error;

                Frame back;
                ASSERT_TRUE(readJpegFile(path, back, &error)) << error;
                EXPECT_EQ(back.format(), PixelFormat::BGR24);
                EXPECT_FALSE(back.bottomUp());
                ASSERT_EQ(back.width(), 66);
                ASSERT_EQ(back.height(), 50);
                EXPECT_GT(psnr(frameRgb(back), frameRgb(picture)), o.minPsnr);

                // The encoder sees the same rows either way; one order is enough for ffmpeg.
                if (!bottomUp || !haveFfmpeg())
                    continue;
                const auto probe = probePicture(path.string());
                // A missing field reads as the empty string, so the check fails with a message
                // instead of at() throwing.
                EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mjpeg");
                EXPECT_EQ(probe.count("width") ? probe.at("width") : "", "66");
                EXPECT_EQ(probe.count("height") ? probe.at("height") : "", "50");
                EXPECT_GT(psnr(decodePictureRgb(path.string(), 66, 50), frameRgb(picture)), o.minPsnr);
            }
}

TEST(Jpeg, QualityAndProgressiveModeShowInTheMarkers)
{
    const Frame picture = testPicture(40, 24, PixelFormat::BGR24, true);
    struct Case {
        JpegEncodeOptions options;
        int firstQuantiser; // the DC step of the luminance table
        bool progressive;
    };
    // The standard luminance table has 16 as its DC step. Quality 50 keeps it, quality 75 scales
    // it to 8, and quality 100 brings every entry down to 1. Quality 1 scales the step past 255,
    // where it is capped. Because out-of-range qualities are clamped, 250 gives the table of 100
    // and 0 gives the table of 1.
    const Case cases[] = {
        {{100, JpegDct::Accurate, false}, 1, false},
        {{75, JpegDct::Accurate, false}, 8, false},
        {{50, JpegDct::Fast, true}, 16, true},
        // Out-of-range qualities are brought into 1..100.
        {{250, JpegDct::Accurate, false}, 1, false},
        {{0, JpegDct::Accurate, true}, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.quality);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(encodeJpeg(picture, c.options, bytes, &error)) << error;
        const Markers m = readMarkers(bytes);
        EXPECT_EQ(m.progressive, c.progressive);
        EXPECT_EQ(m.baseline, !c.progressive);
        ASSERT_EQ(m.firstTable.size(), 64u);
        EXPECT_EQ(m.firstTable[0], c.firstQuantiser);
        if (c.options.quality >= 100) {
            // At quality 100 all 64 steps are 1, not only the first.
            EXPECT_EQ(std::count(m.firstTable.begin(), m.firstTable.end(), 1), 64);
        }
        EXPECT_EQ(m.width, 40);
        EXPECT_EQ(m.height, 24);
    }
    // The fast transform is really the one used: same settings, other bytes.
    std::vector<uint8_t> accurate, fast;
    ASSERT_TRUE(encodeJpeg(picture, {90, JpegDct::Accurate, false}, accurate));
    ASSERT_TRUE(encodeJpeg(picture, {90, JpegDct::Fast, false}, fast));
    EXPECT_NE(accurate, fast);
}

TEST(Jpeg, DamagedOrHostileInputIsRefusedWithAReason)
{
    std::vector<uint8_t> good;
    ASSERT_TRUE(encodeJpeg(testPicture(64, 48, PixelFormat::BGR24, false), {}, good));
    Frame out;
    std::string error;

    const std::vector<uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    // Bytes that start like a GIF fail the start-of-image check, and libjpeg's own message comes
    // through in error.
    EXPECT_FALSE(decodeJpeg(garbage.data(), garbage.size(), out, &error));
    EXPECT_NE(error.find("Not a JPEG file"), std::string::npos) << error;

    const std::vector<uint8_t> headerCut(good.begin(), good.begin() + 100);
    // Cut after 100 bytes, the header is incomplete: decoding fails with a message and out is left
    // null.
    EXPECT_FALSE(decodeJpeg(headerCut.data(), headerCut.size(), out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.isNull());

    // A file cut in its picture data still gives a picture of the right size.
    const std::vector<uint8_t> bodyCut(good.begin(), good.end() - static_cast<ptrdiff_t>(good.size() / 3));
    ASSERT_TRUE(decodeJpeg(bodyCut.data(), bodyCut.size(), out, &error)) << error;
    EXPECT_EQ(out.width(), 64);

    // A header that claims 60000 x 60000 pixels asks for nothing.
    std::vector<uint8_t> huge = good;
    // Walks the segment lengths as readMarkers does until it finds the baseline start-of-frame. It
    // then overwrites the height and width bytes, the body offsets 1 to 4, with the claimed size.
    for (size_t at = 2; at + 9 < huge.size(); at += 2 + ((size_t{huge[at + 2]} << 8) | huge[at + 3])) {
        if (huge[at + 1] == 0xC0) {
            huge[at + 5] = 0xEA;
            huge[at + 6] = 0x60;
            huge[at + 7] = 0xEA;
            huge[at + 8] = 0x60;
            break;
        }
    }
    EXPECT_FALSE(decodeJpeg(huge.data(), huge.size(), out, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    // Null input, an empty Frame to encode and a path in a missing folder each fail, and the file
    // error names the path.
    EXPECT_FALSE(decodeJpeg(nullptr, 0, out, &error));
    EXPECT_FALSE(encodeJpeg(Frame(), {}, good, &error));
    EXPECT_FALSE(readJpegFile("/nonexistent/shot.jpg", out, &error));
    EXPECT_NE(error.find("/nonexistent/shot.jpg"), std::string::npos);
}

TEST(Jpeg, ThumbnailScaleAndOtherColourSpaces)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeJpeg(testPicture(160, 120, PixelFormat::BGR24, true), {}, bytes));
    Frame out;
    JpegDecodeOptions eighth;
    // A scale denominator of 8 decodes at one eighth of the size, so 160 x 120 gives 20 x 15.
    eighth.scaleDenominator = 8;
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), out, nullptr, eighth));
    EXPECT_EQ(out.width(), 20);
    EXPECT_EQ(out.height(), 15);

    // Grey: every channel the same.
    const std::vector<uint8_t> grey(16 * 8, 0x80);
    bytes = encodeRaw(16, 8, JCS_GRAYSCALE, JCS_GRAYSCALE, 1, grey);
    std::string error;
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), out, &error)) << error;
    // A flat 0x80 grey written at quality 100 decodes to 0x80 in all three channels.
    EXPECT_EQ(out.pixelRgb(3, 3), 0x808080u);

    // CMYK stored inverted (as Adobe writes it): C and Y off, M full -> magenta.
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 16 * 8; ++i)
        cmyk.insert(cmyk.end(), {255, 0, 255, 255});
    bytes = encodeRaw(16, 8, JCS_CMYK, JCS_CMYK, 4, cmyk);
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), out, &error)) << error;
    const uint32_t rgb = out.pixelRgb(5, 5);
    EXPECT_GE((rgb >> 16) & 0xFF, 250u);
    EXPECT_LE((rgb >> 8) & 0xFF, 5u);
    EXPECT_GE(rgb & 0xFF, 250u);
}

TEST(Jpeg, FilesNeverReplaceAnExistingOneUnlessAsked)
{
    TempDir dir;
    const fs::path path = dir.write("shot.jpg", "keep me");
    const Frame picture = testPicture(8, 8, PixelFormat::BGR24, true);
    std::string error;
    // Keep refuses an existing file with a message and leaves its bytes alone. Replace overwrites
    // it with a JPEG, shown by the start-of-image bytes FF D8. A missing folder fails, and the
    // message includes the path.
    EXPECT_FALSE(writeJpegFile(picture, path, {}, ExistingFile::Keep, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(readFile(path), "keep me");
    ASSERT_TRUE(writeJpegFile(picture, path, {}, ExistingFile::Replace, &error)) << error;
    const auto bytes = fileBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_FALSE(writeJpegFile(picture, dir / "no" / "such" / "folder.jpg", {}, ExistingFile::Keep, &error));
    EXPECT_NE(error.find("no/such"), std::string::npos) << error;
}

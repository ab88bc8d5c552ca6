// BMP files written for every frame format and row order, read back by our
// reader and by ffmpeg; damaged files refused with a reason; the atomic write.

#include "platform/frame/BmpFile.h"

#include "tests/platform/frame/PictureProbe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvid::platform;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Reads a little-endian 32-bit field at a byte offset, the layout of every BMP header field; the
// caller keeps at + 3 inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

// Overwrites a header field in place, low byte first, so that each damage case can plant a chosen
// value.
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Lists the names directly in a folder, to show that nothing but the target is left behind; the
// order is whatever the directory gives.
std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(BmpFile, EveryFormatRoundTripsAndFfmpegReadsIt)
{
    struct Case {
        PixelFormat format;
        int bits;
        uint32_t compression;
        const char* ffmpegFormat;
    };
    // RGB565 needs bit masks and therefore BI_BITFIELDS, while 5-5-5 is the plain 16-bit layout.
    // ffmpeg sees 32-bit pixels as bgr0 because their fourth byte is written as zero.
    const Case cases[] = {
        {PixelFormat::BGR24, 24, BI_RGB, "bgr24"},           {PixelFormat::BGRA32, 32, BI_RGB, "bgr0"},
        {PixelFormat::RGB565, 16, BI_BITFIELDS, "rgb565le"}, {PixelFormat::RGB555, 16, BI_RGB, "rgb555le"},
        {PixelFormat::Indexed8, 8, BI_RGB, "pal8"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (bool bottomUp : {true, false}) {
            SCOPED_TRACE(std::string(c.ffmpegFormat) + (bottomUp ? " bottom-up" : " top-down"));
            // An odd width, so that every format needs row padding.
            const Frame picture = testPicture(37, 21, c.format, bottomUp);
            const fs::path path = dir / (std::string(c.ffmpegFormat) + (bottomUp ? "-b.bmp" : "-t.bmp"));
            std::string error;
            ASSERT_TRUE(writeBmpFile(picture, path, ExistingFile::Keep, &error)) << error;

            const std::string bytes = readFile(path);
            const std::vector<uint8_t> b(bytes.begin(), bytes.end());
            // Offset 2 holds the file size, which must equal the number of bytes actually written.
            EXPECT_EQ(le32(b, 2), b.size());
            // The height is a positive 21 even for a top-down source, so the writer always stores
            // rows bottom-up, and the reader then reports bottomUp true.
            EXPECT_EQ(le32(b, 14 + 8), 21u) << "rows are stored bottom-up";
            EXPECT_EQ(b[14 + 14], c.bits);
            EXPECT_EQ(le32(b, 14 + 16), c.compression);

            Frame back;
            ASSERT_TRUE(readBmpFile(path, back, &error)) << error;
            EXPECT_EQ(back.format(), c.format);
            EXPECT_TRUE(back.bottomUp());
            // frameRgb walks rows from the top, so two pictures compare equal whatever their
            // storage order.
            EXPECT_EQ(frameRgb(back), frameRgb(picture));

            // Without ffprobe and ffmpeg available, the external checks are skipped rather than
            // failed.
            if (!haveFfmpeg())
                continue;
            const auto probe = probePicture(path.string());
            EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "bmp");
            EXPECT_EQ(probe.count("width") ? probe.at("width") : "", "37");
            EXPECT_EQ(probe.count("height") ? probe.at("height") : "", "21");
            EXPECT_EQ(probe.count("pix_fmt") ? probe.at("pix_fmt") : "", c.ffmpegFormat);
            EXPECT_EQ(decodePictureRgb(path.string(), 37, 21), frameRgb(picture));
        }
    }
}

TEST(BmpFile, ReservedByteOfThirtyTwoBitPixelsIsWrittenAsZero)
{
    Frame picture = Frame::allocate(3, 2, PixelFormat::BGRA32, true);
    for (size_t i = 0; i < picture.byteSize(); ++i)
        picture.data()[i] = 0xFF;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeBmp(picture, bytes));
    // Offset 10 is where the pixels start. Three 4-byte pixels make a 12-byte row with no padding,
    // so pixel i begins at pixels + 4i, and its byte 3 is the reserved one.
    const size_t pixels = le32(bytes, 10);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(bytes[pixels + 4 * i + 3], 0) << i;
}

TEST(BmpFile, ReaderTakesTopDownFilesAndRefusesDamagedOnes)
{
    const Frame picture = testPicture(8, 4, PixelFormat::BGR24, true);
    std::vector<uint8_t> good;
    ASSERT_TRUE(encodeBmp(picture, good));
    const size_t offBits = le32(good, 10);
    // Eight pixels of 3 bytes make 24 bytes, which is already a multiple of 4.
    const size_t stride = 24;

    // The same picture stored top-down: rows reversed, height negative.
    std::vector<uint8_t> topDown = good;
    for (size_t row = 0; row < 4; ++row)
        std::copy_n(good.begin() + static_cast<ptrdiff_t>(offBits + (3 - row) * stride), stride,
                    topDown.begin() + static_cast<ptrdiff_t>(offBits + row * stride));
    // A negative height marks top-down storage, so the reader must keep the rows in that order and
    // not reverse them.
    set32(topDown, 14 + 8, static_cast<uint32_t>(-4));
    Frame back;
    std::string error;
    ASSERT_TRUE(decodeBmp(topDown.data(), topDown.size(), back, &error)) << error;
    EXPECT_FALSE(back.bottomUp());
    EXPECT_EQ(frameRgb(back), frameRgb(picture));

    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
        const char* reason;
    };
    // Each case breaks one field of a good file. 0x80000000 is the most negative height, which has
    // no positive counterpart. A width of 0x7FFFFFFF makes the picture too large. A huge pixel
    // offset or info-header size points past the end of the data.
    const Damage damages[] = {
        {"no signature", [](auto& b) { b[0] = 'X'; }, "signature"},
        {"truncated pixels", [](auto& b) { b.resize(b.size() - 1); }, "truncated"},
        {"header only", [](auto& b) { b.resize(20); }, "too short"},
        {"RLE", [](auto& b) { set32(b, 14 + 16, BI_RLE8); }, "compressed"},
        {"4-bit", [](auto& b) { b[14 + 14] = 4; }, "unsupported"},
        {"zero width", [](auto& b) { set32(b, 14 + 4, 0); }, "bad size"},
        {"lowest height", [](auto& b) { set32(b, 14 + 8, 0x80000000u); }, "bad size"},
        {"huge size", [](auto& b) { set32(b, 14 + 4, 0x7FFFFFFF); }, "too large"},
        {"pixels past the end", [](auto& b) { set32(b, 10, 0xFFFFFFF0u); }, "truncated"},
        {"info header past the end", [](auto& b) { set32(b, 14, 0x7FFFFFFF); }, "damaged"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        error.clear();
        EXPECT_FALSE(decodeBmp(bytes.data(), bytes.size(), back, &error));
        EXPECT_NE(error.find(d.reason), std::string::npos) << error;
        // A refused file must leave the output frame null, even though the same frame held a
        // picture from the earlier decode.
        EXPECT_TRUE(back.isNull());
    }

    // An 8-bit file whose colour table would run into the pixels.
    std::vector<uint8_t> indexed;
    ASSERT_TRUE(encodeBmp(testPicture(4, 4, PixelFormat::Indexed8, true), indexed));
    // The pixels now start 16 bytes after the info header, room for 4 table entries. biClrUsed at
    // offset 32 claims 200 entries of 4 bytes, so the table would run into the pixels.
    set32(indexed, 10, 14 + 40 + 16);
    set32(indexed, 14 + 32, 200);
    EXPECT_FALSE(decodeBmp(indexed.data(), indexed.size(), back, &error));
    EXPECT_NE(error.find("colour table"), std::string::npos) << error;
}

TEST(AtomicFile, KeepsOrReplacesAnExistingFileAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const fs::path target = dir.write("shot.bin", "old");
    std::string error;
    // Keep refuses an existing target and leaves its contents and the folder exactly as they were.
    EXPECT_FALSE(writeFileAtomically(target, "new", 3, ExistingFile::Keep, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"shot.bin"});

    ASSERT_TRUE(writeFileAtomically(target, "new", 3, ExistingFile::Replace, &error)) << error;
    EXPECT_EQ(readFile(target), "new");
    ASSERT_TRUE(writeFileAtomically(dir / "other.bin", "x", 1, ExistingFile::Keep, &error)) << error;
    EXPECT_EQ(folderEntries(dir.path()).size(), 2u);
}

TEST(AtomicFile, FailuresNameTheCauseAndLeaveNothing)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(writeFileAtomically(dir / "missing" / "a.bmp", "x", 1, ExistingFile::Keep, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    // Root ignores directory permissions, so the locked-folder case runs only for other users.
    if (::geteuid() != 0) {
        const fs::path locked = dir / "locked";
        fs::create_directory(locked);
        ::chmod(locked.c_str(), 0500);
        // Mode 0500 allows reading the folder but not writing to it, so creating the file fails
        // with EACCES, whose message is Permission denied.
        EXPECT_FALSE(writeFileAtomically(locked / "a.bmp", "x", 1, ExistingFile::Replace, &error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        ::chmod(locked.c_str(), 0700);
        // Write permission is restored first, so the folder can be listed and TempDir can remove
        // it.
        EXPECT_TRUE(folderEntries(locked).empty());
    }

    // A target that is a folder: the rename fails, and the temporary file goes.
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(writeFileAtomically(dir / "sub", "x", 1, ExistingFile::Replace, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"sub"});

    // A write that stops short (here the file-size limit, as a full disk would).
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring the
    // signal makes the write return an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit is 64 bytes, far below the 4096 to be written, so the write stops partway.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(4096, 'x');
    const bool written =
        writeFileAtomically(dir / "big.bin", big.data(), big.size(), ExistingFile::Keep, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The old limit and handler come back before the expectations, so later writes in the test run
    // are not cut off at 64 bytes.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // Only the folder from the earlier case remains: the short write left neither big.bin nor a
    // temporary file.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"sub"});
}

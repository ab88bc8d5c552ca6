// Recording from bitmaps and images: the file of images written from a
// folder of pictures and read back byte for byte, hostile files refused
// before anything is read out of bounds, the bitmap format, and the push
// source fed by the application's bitmaps and by a file of images.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "orvex/BitmapSource.h"
#include "platform/frame/BmpFile.h"
#include "platform/jpeg/Jpeg.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;
namespace platform = quorvid::platform;

namespace {

// Builds a frame filled with Rgb except its last row Y == Height - 1, which gets BottomRgb, so a
// reader can tell which row arrives first. With Height 1 the whole frame is BottomRgb.
platform::Frame Picture(int Width, int Height, platform::PixelFormat Format, std::uint32_t Rgb,
                        std::uint32_t BottomRgb)
{
    platform::Frame F = platform::Frame::allocate(Width, Height, Format, false);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            F.setPixelRgb(X, Y, Y == Height - 1 ? BottomRgb : Rgb);
    return F;
}

// Reads the whole file as bytes. A path that cannot be opened gives an empty vector, because the
// stream iterator starts at its end.
std::vector<std::uint8_t> ReadAll(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
}

// Truncates on open, so each hostile row replaces the bytes the previous row left at the same
// path.
void WriteAll(const fs::path& Path, const std::vector<std::uint8_t>& Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Reads a little-endian 32-bit value at At, without a bounds check, so the caller must keep At + 4
// within B. For example, bytes 03 00 00 00 give 3.
std::uint32_t LE32(const std::vector<std::uint8_t>& B, std::size_t At)
{
    return std::uint32_t(B[At]) | std::uint32_t(B[At + 1]) << 8 | std::uint32_t(B[At + 2]) << 16 |
           std::uint32_t(B[At + 3]) << 24;
}

// The inverse of LE32: it writes the low byte first, so 0x00100000 becomes 00 00 10 00.
void PutLE32(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        B[At + std::size_t(I)] = std::uint8_t(V >> (8 * I));
}

// A folder with three pictures named and dated so that every order differs:
// "a.bmp" (red, newest), "b.jpg" (green, twice the size, oldest), "c.bmp"
// (blue, 32-bit, in between).
class ImagesFolder : public testing::Test {
protected:
    // The write times are set after all three files exist, because writing a file would reset its
    // time. Offsets of -3 h for b, -2 h for c and -1 h for a make the time orders g,b,r and r,b,g,
    // and neither matches a name order. notes.txt must be skipped, which is why three pictures are
    // expected and not four.
    void SetUp() override
    {
        ASSERT_TRUE(platform::writeBmpFile(Picture(8, 6, platform::PixelFormat::BGR24, 0xFF0000, 0xFF0000),
                                           Dir.path() / "a.bmp", platform::ExistingFile::Replace));
        platform::JpegEncodeOptions Options;
        ASSERT_TRUE(platform::writeJpegFile(Picture(16, 12, platform::PixelFormat::BGR24, 0x00FF00, 0x00FF00),
                                            Dir.path() / "b.jpg", Options, platform::ExistingFile::Replace));
        ASSERT_TRUE(platform::writeBmpFile(Picture(8, 6, platform::PixelFormat::BGRA32, 0x0000FF, 0x0000FF),
                                           Dir.path() / "c.bmp", platform::ExistingFile::Replace));
        // One Now for all three offsets keeps the hour gaps exact, so the time order cannot depend
        // on how long the writes took.
        const auto Now = fs::file_time_type::clock::now();
        fs::last_write_time(Dir.path() / "b.jpg", Now - std::chrono::hours(3));
        fs::last_write_time(Dir.path() / "c.bmp", Now - std::chrono::hours(2));
        fs::last_write_time(Dir.path() / "a.bmp", Now - std::chrono::hours(1));
        std::ofstream(Dir.path() / "notes.txt") << "not a picture";
    }

    // The colour of each record's first pixel, in file order: 'r', 'g' or 'b'.
    static std::string Colours(const std::vector<std::uint8_t>& File)
    {
        std::string Out;
        // The first 4 bytes are the record count. The loop stops as soon as fewer than 4 bytes
        // remain for another record size.
        for (std::size_t At = 4; At + 4 <= File.size();) {
            const std::uint32_t Size = LE32(File, At);
            // Offset 10 of a BMP file header holds the pixel-data offset, so P points at the first
            // pixel stored, which is the bottom row of a bottom-up bitmap. Each folder picture is
            // a single colour, so the row makes no difference here.
            const std::uint32_t Pixels = LE32(File, At + 4 + 10);
            const std::uint8_t* P = File.data() + At + 4 + Pixels; // B, G, R
            // The threshold of 128, rather than an exact 255, lets the JPEG's lossy green still
            // count. '?' marks a pixel with no channel above it.
            Out += P[2] > 128 ? 'r' : P[1] > 128 ? 'g' : P[0] > 128 ? 'b' : '?';
            // Skips the 4-byte size field and then Size bytes of BMP to reach the next record.
            At += 4 + Size;
        }
        return Out;
    }

    // Pictures go in Dir and output in OutDir, so the count of entries at the end sees only the
    // target.
    TempDir Dir;
    TempDir OutDir;
};

TEST_F(ImagesFolder, TheFileHoldsEveryPictureIn24BitsInTheChosenOrder)
{
    const struct {
        int Sort;
        const char* Expected;
    } Rows[] = {{fs_NameAsc, "rgb"}, {fs_NameDesc, "bgr"}, {fs_TimeAsc, "gbr"}, {fs_TimeDesc, "rbg"}};
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Sort);
        // Every row writes the same target, so each call must replace the file the previous row
        // left.
        const fs::path Target = OutDir.path() / "SetOfBitmaps01.dat";
        std::string Error;
        int Written = 0;
        ASSERT_TRUE(WriteImagesFile(Dir.path(), Row.Sort, Target, Error, &Written)) << Error;
        EXPECT_EQ(Written, 3);
        const auto File = ReadAll(Target);
        EXPECT_EQ(Colours(File), Row.Expected);

        // Byte-exact layout: count, then per record its size and a 24-bit
        // bottom-up BMP at the first picture's size (8 x 6, rows of 24
        // bytes; or the JPEG's 16 x 12, rows of 48) with its pixels at 54.
        ASSERT_GE(File.size(), 8u);
        EXPECT_EQ(LE32(File, 0), 3u);
        // Only time-ascending order starts with b.jpg, and then every record takes its 16 x 12
        // size.
        const bool JpegFirst = Row.Expected[0] == 'g';
        const int Width = JpegFirst ? 16 : 8, Height = JpegFirst ? 12 : 6;
        // For 8 x 6: 54 + 8*3*6 = 198 bytes, and the file is 4 + 3*(4 + 198) = 610. For 16 x 12:
        // 54 + 576 = 630. Rows of 24 and 48 bytes are already multiples of 4, so no padding
        // enters.
        const std::uint32_t Record = 54 + std::uint32_t(Width * 3 * Height);
        ASSERT_EQ(File.size(), 4 + 3 * (4 + Record));
        for (int I = 0; I < 3; ++I) {
            const std::size_t At = 4 + std::size_t(I) * (4 + Record);
            EXPECT_EQ(LE32(File, At), Record);
            EXPECT_EQ(File[At + 4], 'B');
            EXPECT_EQ(File[At + 5], 'M');
            // 54 is the 14-byte file header plus the 40-byte info header, so the pixels follow the
            // headers directly.
            EXPECT_EQ(LE32(File, At + 4 + 10), 54u);
            platform::BitmapInfoHeader H;
            // The info header starts after the 14-byte file header. memcpy is used because that
            // offset in the byte vector need not be aligned for the struct.
            std::memcpy(&H, File.data() + At + 4 + 14, sizeof H);
            EXPECT_EQ(H.biWidth, Width);
            EXPECT_EQ(H.biHeight, Height);
            EXPECT_EQ(H.biBitCount, 24);
        }
    }
    // Nothing but the target is left in its folder.
    int Entries = 0;
    // Counted after four writes to the same target, this shows that no temporary or earlier copy
    // was left beside it.
    for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(OutDir.path()))
        ++Entries;
    EXPECT_EQ(Entries, 1);
}

TEST_F(ImagesFolder, AFolderWithoutPicturesWritesNothing)
{
    TempDir Empty;
    std::string Error;
    const fs::path Target = OutDir.path() / "set.dat";
    EXPECT_FALSE(WriteImagesFile(Empty.path(), fs_NameAsc, Target, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_FALSE(fs::exists(Target));
    // A failed write must leave neither the target nor any partial file in its folder.
    EXPECT_TRUE(fs::is_empty(OutDir.path())) << "no temporary file is left behind";
}

TEST_F(ImagesFolder, TheReaderGivesEachPictureAndStartsAgain)
{
    const fs::path Target = OutDir.path() / "set.dat";
    std::string Error;
    ASSERT_TRUE(WriteImagesFile(Dir.path(), fs_NameAsc, Target, Error)) << Error;
    TImagesFileReader Reader;
    ASSERT_TRUE(Reader.Open(Target, Error)) << Error;
    EXPECT_EQ(Reader.FrameCount(), 3);
    // 8 pixels * 3 bytes = 24 bytes a row, times 6 rows = 144. BitmapInfo returns the 40-byte info
    // header.
    EXPECT_EQ(Reader.SampleSize(), 24u * 6u);
    EXPECT_EQ(Reader.BitmapInfo().size(), 40u);
    std::vector<std::uint8_t> Sample(Reader.SampleSize());
    std::string Seen;
    for (int I = 0; I < 3; ++I) {
        ASSERT_EQ(Reader.ReadNext(Sample.data(), Sample.size(), Error), TImagesFileReader::TRead::Frame)
            << Error;
        // Sample holds B,G,R, so index 2 is the red byte and index 1 the green of the first pixel.
        Seen += Sample[2] > 128 ? 'r' : Sample[1] > 128 ? 'g' : 'b';
    }
    EXPECT_EQ(Seen, "rgb");
    // After the third frame the reader reports End, not another frame or an error. Rewind then
    // restarts at the first record, red a.bmp.
    EXPECT_EQ(Reader.ReadNext(Sample.data(), Sample.size(), Error), TImagesFileReader::TRead::End);
    Reader.Rewind();
    EXPECT_EQ(Reader.ReadNext(Sample.data(), Sample.size(), Error), TImagesFileReader::TRead::Frame);
    EXPECT_GT(Sample[2], 128);
}

TEST_F(ImagesFolder, HostileFilesAreRefusedWithAReason)
{
    const fs::path Good = OutDir.path() / "good.dat";
    std::string Error;
    ASSERT_TRUE(WriteImagesFile(Dir.path(), fs_NameAsc, Good, Error)) << Error;
    const auto Base = ReadAll(Good);
    // Every record has the first picture's size, so the first size field (at offset 4) gives the
    // second record's position.
    const std::uint32_t Record = LE32(Base, 4);
    const std::size_t Second = 4 + 4 + Record; // offset of the second record's size

    struct Row {
        const char* Name;
        std::function<void(std::vector<std::uint8_t>&)> Damage;
        bool Opens;
    };
    // Offset 8 + 10 is the first record's pixel-offset field. 8 + 14 + 20 is its info header's
    // image-size field. Second + 4 + 14 + 4 is the second record's width, so "another format
    // later" gives that record width 9 instead of 8. Record - 10 leaves 10 bytes for 144 bytes of
    // pixels. 20 is below the 54 bytes of headers. 0xFFFFFFFF read as a signed count is -1. Only
    // an image size of 0 still opens.
    const Row Rows[] = {
        {"truncated record",
         [](auto& B) { B.erase(B.end() - std::min<std::ptrdiff_t>(10, std::ptrdiff_t(B.size())), B.end()); },
         false},
        {"record size past the file", [&](auto& B) { PutLE32(B, Second, 0x00100000); }, false},
        {"record size above the cap", [&](auto& B) { PutLE32(B, 4, 0xFFFFFFF0u); }, false},
        {"pixel offset below 54", [](auto& B) { PutLE32(B, 8 + 10, 40); }, false},
        {"pixel offset past its record", [&](auto& B) { PutLE32(B, 8 + 10, Record + 1); }, false},
        {"pixels past the record", [&](auto& B) { PutLE32(B, 8 + 10, Record - 10); }, false},
        {"wrong count", [](auto& B) { PutLE32(B, 0, 5); }, false},
        {"negative count", [](auto& B) { PutLE32(B, 0, 0xFFFFFFFFu); }, false},
        {"another format later", [&](auto& B) { PutLE32(B, Second + 4 + 14 + 4, 9); }, false},
        {"record size too small", [&](auto& B) { PutLE32(B, 4, 20); }, false},
        {"empty file", [](auto& B) { B.clear(); }, false},
        {"count only",
         [](auto& B) { B.erase(B.begin() + std::min<std::ptrdiff_t>(4, std::ptrdiff_t(B.size())), B.end()); },
         false},
        {"image size 0 in the header", [](auto& B) { PutLE32(B, 8 + 14 + 20, 0); }, true},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // Each row damages a fresh copy of Base, so no damage carries into the next row.
        auto Bytes = Base;
        R.Damage(Bytes);
        const fs::path Path = OutDir.path() / "hostile.dat";
        WriteAll(Path, Bytes);
        TImagesFileReader Reader;
        // Cleared so that the non-empty check sees only this Open's reason.
        Error.clear();
        EXPECT_EQ(Reader.Open(Path, Error), R.Opens) << Error;
        if (R.Opens) {
            std::vector<std::uint8_t> Sample(Reader.SampleSize());
            EXPECT_EQ(Reader.SampleSize(), 24u * 6u);
            // A zero image size in the header does not change the sample size: frames are still
            // 144 bytes and the first one reads.
            EXPECT_EQ(Reader.ReadNext(Sample.data(), Sample.size(), Error), TImagesFileReader::TRead::Frame);
        } else {
            EXPECT_FALSE(Error.empty());
            EXPECT_FALSE(Reader.IsOpen());
        }
    }
    TImagesFileReader Reader;
    // The same reader object is reused after refusals, and a later Open on a good file must still
    // succeed.
    EXPECT_FALSE(Reader.Open(OutDir.path(), Error)) << "a folder";
    EXPECT_FALSE(Reader.Open(OutDir.path() / "missing.dat", Error));

    // A file that shrinks after it was opened ends with an error, never a
    // read past its end.
    ASSERT_TRUE(Reader.Open(Good, Error)) << Error;
    std::vector<std::uint8_t> Sample(Reader.SampleSize());
    // Keeps the count, all of the first record, the second record's size field and 4 bytes of its
    // bitmap. The first ReadNext therefore still gets a whole frame, and the second finds too few
    // bytes.
    fs::resize_file(Good, Second + 8);
    ASSERT_EQ(Reader.ReadNext(Sample.data(), Sample.size(), Error), TImagesFileReader::TRead::Frame);
    EXPECT_EQ(Reader.ReadNext(Sample.data(), Sample.size(), Error), TImagesFileReader::TRead::Error);
}

TEST(BitmapFormat, OnlyWholeTrueColourBitmapsMakeAFormat)
{
    // A null frame has no format.
    EXPECT_FALSE(BitmapFormatOf(nullptr).Valid);
    const auto Rgb565 = platform::Frame::allocate(320, 240, platform::PixelFormat::RGB565, false);
    // A 16-bit frame is refused, and Why names the depth.
    const auto Formatted565 = BitmapFormatOf(&Rgb565);
    EXPECT_FALSE(Formatted565.Valid);
    EXPECT_NE(Formatted565.Why.find("16 bits"), std::string::npos) << Formatted565.Why;

    const auto Rgb24 = platform::Frame::allocate(322, 240, platform::PixelFormat::BGR24, false);
    const auto F24 = BitmapFormatOf(&Rgb24);
    ASSERT_TRUE(F24.Valid);
    // 322 * 3 = 966 bytes a row, padded to 968, times 240 rows. A positive biHeight marks the rows
    // as bottom-up.
    EXPECT_EQ(F24.SampleSize, 968u * 240u) << "rows padded to 4 bytes";
    EXPECT_EQ(F24.Header.biHeight, 240) << "bottom-up";
    const auto Rgb32 = platform::Frame::allocate(322, 240, platform::PixelFormat::BGRA32, false);
    // 322 * 4 = 1288 bytes is already a multiple of 4, so 32-bit rows get no padding.
    EXPECT_EQ(BitmapFormatOf(&Rgb32).SampleSize, 322u * 4u * 240u);

    // A 32-bit bitmap does not fill a 24-bit stream, nor one of another size.
    std::vector<std::uint8_t> Sample(F24.SampleSize);
    EXPECT_TRUE(CopyBitmapRows(Rgb24, F24, Sample.data(), Sample.size()));
    EXPECT_FALSE(CopyBitmapRows(Rgb32, F24, Sample.data(), Sample.size()));
    const auto Smaller = platform::Frame::allocate(320, 240, platform::PixelFormat::BGR24, false);
    EXPECT_FALSE(CopyBitmapRows(Smaller, F24, Sample.data(), Sample.size()));
    // The copy is refused when the buffer is even one byte short of SampleSize.
    EXPECT_FALSE(CopyBitmapRows(Rgb24, F24, Sample.data(), Sample.size() - 1));
}

// --- the push source on the engine's graph ------------------------------------------------

class PushSourceGraph : public testing::Test {
protected:
    // TestApplication runs before the component is made. RaisePlayerEndOfStream only counts calls,
    // so tests can check the stream ended exactly once.
    void SetUp() override
    {
        TestApplication();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        Engine().Settings.FrameRate = 5000; // 50 frames a second keeps the runs short
        Engine().RaisePlayerEndOfStream = [this] { ++EndsOfStream; };
    }
    // Destroys the component first, while Log, Mutex and Frames still exist. The sink callback and
    // the end-of-stream handler both reach into the fixture.
    void TearDown() override { Component.reset(); }

    TOrvexEngine& Engine() { return Component->Engine(); }

    // Builds the source side and a frame sink after it and runs the graph as
    // a preview. The sink notes each frame's first pixel and bottom row's.
    bool Run()
    {
        // The state is set to preview before the options are checked and the base graph is built.
        // BuildBaseGraph runs only if CheckBuildOptions passes.
        Engine().EngineState = es_Preview;
        if (!Engine().CheckBuildOptions(false) || !Engine().BuildBaseGraph())
            return false;
        auto Sink = Engine().FilterGraph->addFrameSink(
            "Frames",
            [this](const media::TappedFrame& F) {
                // The sink runs on the stream's thread, so Frames is only touched under Mutex, as
                // Seen does.
                std::lock_guard<std::mutex> Lock(Mutex);
                // The red byte of the last pixel: the last byte of 24-bit
                // rows, the one before the padding byte of 32-bit ones.
                const bool Wide = F.type && F.type->bitmap.biBitCount == 32;
                // data[0] is the blue byte of the first pixel in the buffer. The 32-bit case steps
                // back over the fourth byte of the last pixel to reach its red byte. The tests
                // expect the upper colour first and red 200 last, so the sink receives the rows
                // top row first.
                Frames.push_back({F.data[0], F.data[F.size - (Wide ? 2 : 1)]});
            },
            {}, &Error);
        EXPECT_TRUE(Sink) << Error;
        // Any failure to create the sink or connect it to the engine's source pin fails the test
        // and skips running the graph.
        if (!Sink || !Engine().FilterGraph->connect(Engine().VideoSourcePin, Sink->findPin("sink"), &Error)) {
            ADD_FAILURE() << Error;
            return false;
        }
        return Engine().ChangeGraphState(2);
    }
    std::vector<std::pair<int, int>> Seen()
    {
        // Returns a copy taken under the lock, so callers can read it while frames keep arriving.
        std::lock_guard<std::mutex> Lock(Mutex);
        return Frames;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    // Atomic because the end-of-stream handler may run on another thread while PumpUntil reads the
    // count.
    std::atomic<int> EndsOfStream{0};
    std::mutex Mutex;
    std::vector<std::pair<int, int>> Frames;
    std::string Error;
};

TEST_F(PushSourceGraph, BitmapsAreRecordedInOrderUntilTheEndOfData)
{
    for (const auto Format : {platform::PixelFormat::BGR24, platform::PixelFormat::BGRA32}) {
        SCOPED_TRACE(int(Format));
        Frames.clear();
        // Reset for each format, because both passes share the fixture.
        EndsOfStream = 0;
        std::atomic<int> Next{0};
        std::atomic<bool> OnBuildingThread{false};
        // The format callback records whether it ran on this, the building thread.
        const auto Builder = std::this_thread::get_id();
        Engine().Settings.VideoSource = vs_VideoFromBitmaps;
        Engine().VideoFromBitmapsFormatNeeded = [&](std::unique_ptr<platform::Frame>& Bitmap) {
            OnBuildingThread = std::this_thread::get_id() == Builder;
            Bitmap = std::make_unique<platform::Frame>(platform::Frame::allocate(32, 24, Format, false));
        };
        Engine().VideoFromBitmapsNextFrameNeeded = [&](std::unique_ptr<platform::Frame>& Bitmap, bool& End) {
            const int N = Next++;
            // Calls 0 to 7 give a bitmap each, and call 8 sets End. That makes exactly 8 frames,
            // with blue values 0, 10, … 70.
            if (N == 8) {
                End = true;
                return;
            }
            // Frame N: blue N x 10 above a bottom row of red 200.
            Bitmap =
                std::make_unique<platform::Frame>(Picture(32, 24, Format, std::uint32_t(N * 10), 0xC80000));
        };
        ASSERT_TRUE(Run()) << Log->Text();
        EXPECT_TRUE(OnBuildingThread);
        ASSERT_TRUE(PumpUntil([&] { return EndsOfStream > 0; }, 5000)) << "the end of data ends the stream";
        // Pumping on after the first end shows that no second end-of-stream event follows.
        Pump(100);
        EXPECT_EQ(EndsOfStream, 1);
        // The end of data also tears the graph down, leaving FilterGraph empty.
        EXPECT_FALSE(Engine().FilterGraph) << "the graph was stopped";
        const auto Got = Seen();
        ASSERT_EQ(Got.size(), 8u);
        for (int N = 0; N < 8; ++N) {
            EXPECT_EQ(Got[std::size_t(N)].first, N * 10) << "frame " << N << ", top row first";
            EXPECT_EQ(Got[std::size_t(N)].second, 200) << "the bottom row last";
        }
    }
}

TEST_F(PushSourceGraph, ABitmapOfAnotherDepthEndsTheStream)
{
    std::atomic<int> Next{0};
    Engine().Settings.VideoSource = vs_VideoFromBitmaps;
    Engine().VideoFromBitmapsFormatNeeded = [](std::unique_ptr<platform::Frame>& Bitmap) {
        Bitmap = std::make_unique<platform::Frame>(
            platform::Frame::allocate(32, 24, platform::PixelFormat::BGR24, false));
    };
    Engine().VideoFromBitmapsNextFrameNeeded = [&](std::unique_ptr<platform::Frame>& Bitmap, bool&) {
        // The first three bitmaps match the 24-bit format and the fourth is 32-bit. That one is
        // refused and ends the stream, so End is never set and only 3 frames reach the sink.
        const auto Format = Next++ < 3 ? platform::PixelFormat::BGR24 : platform::PixelFormat::BGRA32;
        Bitmap = std::make_unique<platform::Frame>(platform::Frame::allocate(32, 24, Format, false));
    };
    ASSERT_TRUE(Run()) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return EndsOfStream > 0; }, 5000));
    EXPECT_EQ(Seen().size(), 3u);
}

TEST_F(PushSourceGraph, SourcesWithoutAUsableFormatFailTheBuildWithAReason)
{
    const struct {
        const char* Name;
        int Source;
        std::function<void()> Prepare;
        TLogType Code;
        const char* Says;
    } Rows[] = {
        {"no format handler", vs_VideoFromBitmaps, [] {}, e_failed_to_load_set_of_bitmaps, "no handler"},
        {"16-bit format", vs_VideoFromBitmaps,
         [this] {
             Engine().VideoFromBitmapsFormatNeeded = [](std::unique_ptr<platform::Frame>& Bitmap) {
                 Bitmap = std::make_unique<platform::Frame>(
                     platform::Frame::allocate(32, 24, platform::PixelFormat::RGB565, false));
             };
         },
         e_failed_to_load_set_of_bitmaps, "16 bits"},
        {"no bitmap given", vs_VideoFromBitmaps,
         [this] { Engine().VideoFromBitmapsFormatNeeded = [](std::unique_ptr<platform::Frame>&) {}; },
         e_failed_to_load_set_of_bitmaps, "no bitmap"},
        {"external source", vs_ExternalSource, [] {}, e_load_filter, "external"},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        Log->Clear();
        // Cleared on every row, so the "no format handler" row really runs without one, whatever
        // an earlier row set.
        Engine().VideoFromBitmapsFormatNeeded = nullptr;
        Engine().Settings.VideoSource = Row.Source;
        Row.Prepare();
        // Passes if either step fails. The reason is then looked for in the log.
        EXPECT_FALSE(Engine().CheckBuildOptions(false) && Engine().BuildBaseGraph());
        // Gives the event loop 20 ms before the log is checked.
        Pump(20);
        EXPECT_TRUE(Log->Has(Row.Code, Row.Says)) << Log->Text();
        // Removes whatever part of the graph was built, before the next row.
        Engine().ClearGraph(true);
    }
}

TEST_F(PushSourceGraph, AFileOfImagesEndsOnceOrGoesRoundAgain)
{
    TempDir Pictures;
    // Blues 50, 100 and 150 in name order p0, p1, p2, each over a black bottom row.
    for (int I = 0; I < 3; ++I)
        ASSERT_TRUE(platform::writeBmpFile(
            Picture(16, 12, platform::PixelFormat::BGR24, std::uint32_t(50 * (I + 1)), 0),
            Pictures.path() / ("p" + std::to_string(I) + ".bmp"), platform::ExistingFile::Replace));
    const fs::path Set = Pictures.path() / "SetOfBitmaps01.dat";
    Engine().Settings.VideoSource = vs_VideoFromImages;
    Engine().Settings.VideoFromImages_TemporaryFile = Set.string();
    Engine().Settings.VideoFromImages_BitmapsSortedBy = fs_NameAsc;
    // A missing source folder makes CreateImagesFile fail, and the log names the reason.
    Engine().Settings.VideoFromImages_SourceDirectory = (Pictures.path() / "missing").string();
    EXPECT_FALSE(Engine().CreateImagesFile());
    Pump(20);
    EXPECT_TRUE(Log->Has(e_failed_to_load_set_of_bitmaps, "missing")) << Log->Text();
    Engine().Settings.VideoFromImages_SourceDirectory = Pictures.path().string();
    ASSERT_TRUE(Engine().CreateImagesFile()) << Log->Text();

    // Without repeat, the three images play once and end the stream once.
    Engine().Settings.VideoFromImages_RepeatIndefinitely = false;
    ASSERT_TRUE(Run()) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return EndsOfStream > 0; }, 5000));
    Pump(100);
    EXPECT_EQ(EndsOfStream, 1);
    auto Got = Seen();
    ASSERT_EQ(Got.size(), 3u);
    EXPECT_EQ(Got[0].first, 50);
    EXPECT_EQ(Got[2].first, 150);

    Frames.clear();
    EndsOfStream = 0;
    Engine().Settings.VideoFromImages_RepeatIndefinitely = true;
    ASSERT_TRUE(Run()) << Log->Text();
    // With repeat, frames 3 and 6 are p0 again, a cycle of 3, and no end-of-stream is raised.
    ASSERT_TRUE(PumpUntil([&] { return Seen().size() >= 7; }, 5000)) << "the images come round again";
    EXPECT_EQ(EndsOfStream, 0);
    Got = Seen();
    EXPECT_EQ(Got[3].first, 50);
    EXPECT_EQ(Got[6].first, 50);
    // Stops the repeating graph before the damaged-file check builds again.
    Engine().ClearGraph(true);

    // A file damaged in place: the build refuses it with the reader's reason.
    fs::resize_file(Set, 30);
    Log->Clear();
    EXPECT_FALSE(Engine().CheckBuildOptions(false) && Engine().BuildBaseGraph());
    Pump(20);
    EXPECT_TRUE(Log->Has(e_failed_to_load_set_of_bitmaps, "claims")) << Log->Text();
}

} // namespace

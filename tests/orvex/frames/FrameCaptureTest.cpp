// Captures: the zoomed copy (size, content, row order, overlays drawn before
// scaling) and the save as BMP or JPEG under given and automatic names,
// checked with our readers and ffprobe; failures leave nothing behind.

#include "orvex/frames/FrameCapture.h"
#include "orvex/frames/OverlayDrawing.h"

#include "platform/frame/BmpFile.h"
#include "tests/orvex/frames/SequenceFake.h"
#include "tests/platform/frame/PictureProbe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace quorvid::orvex;
using namespace quorvid::test;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;
namespace fs = std::filesystem;

namespace {

// Quarters: red top left, blue top right, green bottom left, yellow bottom right.
Frame Quarters(int Width, int Height, PixelFormat Format, bool BottomUp)
{
    // Only an indexed frame gets a colour table, and its four entries are the four quarter
    // colours, so each setPixelRgb below has an exact match in the table.
    Frame F = Frame::allocate(Width, Height, Format, BottomUp);
    if (Format == PixelFormat::Indexed8)
        F.colorTable() = {{0, 0, 255, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 255, 255, 0}};
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            // Integer halving decides the split: at 320 columns, 0 to 159 are left and 160 to 319
            // right; at an odd width such as 321 the right half gets the extra column.
            const bool Right = X >= Width / 2, Bottom = Y >= Height / 2;
            F.setPixelRgb(X, Y, Bottom ? (Right ? 0xFFFF00 : 0x00FF00) : (Right ? 0x0000FF : 0xFF0000));
        }
    return F;
}

// Collects every report a save makes, code and message, so a test can check both; the integer
// argument is dropped.
struct Reports {
    std::vector<std::pair<TLogType, std::string>> Items;
    TReportFn Fn()
    {
        // The lambda captures this, so the Reports object must outlive every call of the returned
        // function; each test keeps R in scope across its saves.
        return [this](TLogType Code, int, const std::string& Message) { Items.emplace_back(Code, Message); };
    }
};

// Lists one folder, not its subfolders, and sorts the names so comparisons against expected
// vectors do not depend on directory order.
std::vector<std::string> Entries(const fs::path& Folder)
{
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Folder))
        Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// A missing key gives an empty string, so an absent probe field fails the comparison instead of
// throwing.
std::string Field(const std::map<std::string, std::string>& Probe, const std::string& Key)
{
    const auto It = Probe.find(Key);
    return It == Probe.end() ? std::string() : It->second;
}

} // namespace

TEST(FrameCapture, CaptureSizeFollowsTheZoom)
{
    struct Case {
        int Width, Height, Zoom, ExpectedWidth, ExpectedHeight;
    };
    // Worked clamp: 640x480 at 100000 % would be 640000x480000, so the width stops at 16384 and
    // the height keeps 4:3 at 12288; 100x20000 caps the height and gives a width of 100 * 16384 /
    // 20000 = 81.92, expected as 82; the 2000000000 case feeds sizes whose product would overflow
    // 32 bits.
    const Case Cases[] = {
        {320, 240, 50, 160, 120},
        {320, 240, 100, 320, 240},
        // 0 or less means 100.
        {320, 240, 0, 320, 240},
        {320, 240, -5, 320, 240},
        // Halves round to even.
        {321, 240, 50, 160, 120},
        {323, 240, 50, 162, 120},
        {320, 240, 300, 960, 720},
        {1, 1, 1, 1, 1},
        // At most 16384 a side, the shape kept.
        {640, 480, 100000, 16384, 12288},
        {100, 20000, 100, 82, 16384},
        {2000000000, 1, 2000000000, 16384, 1},
    };
    for (const Case& C : Cases) {
        const TCaptureSize Size = CaptureSizeOf(C.Width, C.Height, C.Zoom);
        EXPECT_EQ(Size.Width, C.ExpectedWidth) << C.Width << "x" << C.Height << " at " << C.Zoom;
        EXPECT_EQ(Size.Height, C.ExpectedHeight) << C.Width << "x" << C.Height << " at " << C.Zoom;
    }
}

TEST(FrameCapture, ZoomedCopyKeepsFormatRowOrderAndPicture)
{
    for (PixelFormat Format : {PixelFormat::BGR24, PixelFormat::BGRA32, PixelFormat::RGB565,
                               PixelFormat::RGB555, PixelFormat::Indexed8})
        for (bool BottomUp : {false, true}) {
            SCOPED_TRACE(std::to_string(int(Format)) + (BottomUp ? " bottom-up" : " top-down"));
            const Frame Source = Quarters(320, 240, Format, BottomUp);
            // At 50 % the 320x240 quarters become 160x120, whatever the format or row order.
            const Frame Copy = MakeCaptureCopy(Source, 50);
            ASSERT_EQ(Copy.width(), 160);
            ASSERT_EQ(Copy.height(), 120);
            EXPECT_EQ(Copy.format(), Format);
            EXPECT_EQ(Copy.bottomUp(), BottomUp);
            // Each sample sits 10 pixels in from a corner, away from the blurred quarter borders;
            // a copy with flipped rows would swap top and bottom colours and fail here.
            EXPECT_EQ(Copy.pixelRgb(10, 10), Source.pixelRgb(0, 0));
            EXPECT_EQ(Copy.pixelRgb(150, 10), Source.pixelRgb(319, 0));
            EXPECT_EQ(Copy.pixelRgb(10, 110), Source.pixelRgb(0, 239));
            EXPECT_EQ(Copy.pixelRgb(150, 110), Source.pixelRgb(319, 239));

            // A zoom of 0 means 100 %, so the pixels must match exactly, and the result must own
            // its memory rather than view the source's.
            const Frame Same = MakeCaptureCopy(Source, 0);
            EXPECT_EQ(frameRgb(Same), frameRgb(Source));
            EXPECT_TRUE(Same.ownsData());
        }
    EXPECT_TRUE(MakeCaptureCopy(Frame(), 50).isNull());
}

TEST(FrameCapture, CopiesIntoAKeptFrameReusingItsStorage)
{
    const Frame First = Quarters(320, 240, PixelFormat::BGR24, true);
    const Frame Second = smoothPicture(320, 240, PixelFormat::BGR24, true);
    Frame Kept;
    ASSERT_TRUE(MakeCaptureCopyInto(First, 50, {}, Kept));
    // The address is kept to show that a second copy of the same shape writes into the same buffer
    // instead of reallocating.
    const uint8_t* Storage = Kept.data();
    ASSERT_TRUE(MakeCaptureCopyInto(Second, 50, {}, Kept));
    EXPECT_EQ(Kept.data(), Storage) << "same shape, same storage";
    EXPECT_EQ(frameRgb(Kept), frameRgb(MakeCaptureCopy(Second, 50)));

    // Switching to 100 % changes the shape to 320x240 and still gives the full picture.
    ASSERT_TRUE(MakeCaptureCopyInto(First, 100, {}, Kept));
    EXPECT_EQ(frameRgb(Kept), frameRgb(First));

    // A view of someone else's pixels is never written through.
    std::vector<uint8_t> Foreign(static_cast<size_t>(First.stride()) * 240, 0x55);
    // The wrapped buffer takes First's stride so it has exactly the layout a 320x240 BGR24 frame
    // needs.
    Frame View = Frame::wrap(Foreign.data(), 320, 240, PixelFormat::BGR24, First.stride(), true);
    ASSERT_TRUE(MakeCaptureCopyInto(First, 100, {}, View));
    // Copying into a frame that does not own its pixels must give it new storage, leaving the
    // foreign bytes at 0x55.
    EXPECT_NE(View.data(), Foreign.data());
    EXPECT_TRUE(std::all_of(Foreign.begin(), Foreign.end(), [](uint8_t B) { return B == 0x55; }));

    // A null source fails and leaves the kept frame null, not holding the previous picture.
    EXPECT_FALSE(MakeCaptureCopyInto(Frame(), 50, {}, Kept));
    EXPECT_TRUE(Kept.isNull());
}

TEST(FrameCapture, OverlaysDrawnBeforeScalingShrinkWithThePicture)
{
    const Frame Source = Quarters(320, 240, PixelFormat::BGR24, true);
    int Calls = 0;
    // The callback gets the full-size working frame once, before the halving, so what it draws is
    // scaled with the picture.
    const Frame Copy = MakeCaptureCopy(Source, 50, [&](Frame& Full) {
        ++Calls;
        EXPECT_EQ(Full.width(), 320) << "drawn at full size";
        TFrameCanvas Canvas(Full);
        Canvas.Painter().fillRect(0, 0, 40, 40, Qt::white);
    });
    EXPECT_EQ(Calls, 1);
    ASSERT_EQ(Copy.width(), 160);
    // The 40x40 white square covers columns and rows 0 to 19 after halving, so 2 and 17 are inside
    // and 25 is back in the red quarter.
    EXPECT_EQ(Copy.pixelRgb(2, 2), 0xFFFFFFu);
    EXPECT_EQ(Copy.pixelRgb(17, 17), 0xFFFFFFu);
    EXPECT_EQ(Copy.pixelRgb(25, 25), 0xFF0000u) << "a 40-pixel square is 20 pixels at 50 %";
    // The callback drew on a working copy: the caller's frame keeps its red corner.
    EXPECT_EQ(Source.pixelRgb(2, 2), 0xFF0000u) << "the source frame is untouched";
}

TEST(FrameCapture, SavesJpegAndBmpUnderAutomaticAndGivenNames)
{
    TempDir Dir;
    FakeSequence Sequence;
    // Fields in order: naming mode, folder, prefix, sequence source and clock; sequential naming
    // leaves the clock empty.
    const TAutoFileNameSettings Sequential{fn_Sequential, Dir / "shots", "file", &Sequence, {}};
    // A fixed clock makes the time-based name predictable: 2008-12-31 23:59:59.123 gives
    // "081231_235959_123" after the prefix.
    const TAutoFileNameSettings ByTime{fn_DateTime, Dir / "shots", "file", &Sequence, [] {
                                           return quorvid::platform::DateTime{2008, 12, 31, 23, 59, 59, 123};
                                       }};
    const Frame Picture = MakeCaptureCopy(smoothPicture(320, 240, PixelFormat::BGRA32, true), 50);
    Reports R;

    // The fc_TBitmap target succeeds with no file name, and the test looks for no file from it.
    const TCaptureSaveResult Bitmap = SaveFrameCapture(Picture, fc_TBitmap, "", Sequential, {}, R.Fn());
    EXPECT_TRUE(Bitmap.Success);
    EXPECT_EQ(Bitmap.FileName, "");

    // The first reservation from the fake is number 1, written with six digits: file000001.jpg.
    const TCaptureSaveResult Jpeg = SaveFrameCapture(Picture, fc_JpegFile, "", Sequential, {}, R.Fn());
    ASSERT_TRUE(Jpeg.Success);
    EXPECT_EQ(Jpeg.FileName, (Dir / "shots" / "file000001.jpg").string());
    Frame Back;
    ASSERT_TRUE(quorvid::platform::readJpegFile(Jpeg.FileName, Back));
    // JPEG is lossy, so the read-back is compared by PSNR; the BMP below must match exactly.
    EXPECT_GT(psnr(frameRgb(Back), frameRgb(Picture)), 38.0);

    const TCaptureSaveResult Bmp = SaveFrameCapture(Picture, fc_BmpFile, "", ByTime, {}, R.Fn());
    ASSERT_TRUE(Bmp.Success);
    EXPECT_EQ(Bmp.FileName, (Dir / "shots" / "file081231_235959_123.bmp").string());
    ASSERT_TRUE(quorvid::platform::readBmpFile(Bmp.FileName, Back));
    EXPECT_EQ(frameRgb(Back), frameRgb(Picture));

    // A given name is made proper; the application's own name replaces an old file.
    Dir.write("given/a.jpg", "old");
    // A JPEG save given "a.png" is expected to come back as "a.jpg" and to overwrite the old file
    // there; the options are expected to make the output progressive.
    const TCaptureSaveResult Given =
        SaveFrameCapture(Picture, fc_JpegFile, (Dir / "given" / "a.png").string(), Sequential,
                         {50, jpBestSpeed, true}, R.Fn());
    ASSERT_TRUE(Given.Success);
    EXPECT_EQ(Given.FileName, (Dir / "given" / "a.jpg").string());
    const std::string Bytes = readFile(Given.FileName);
    // 0xFF 0xC2 is the JPEG start-of-frame marker for progressive coding.
    EXPECT_NE(Bytes.find("\xFF\xC2"), std::string::npos) << "progressive";
    // None of the successful saves above may report anything.
    EXPECT_TRUE(R.Items.empty());

    // The ffprobe cross-checks run only where ffmpeg is installed.
    if (!haveFfmpeg())
        return;
    const auto JpegProbe = probePicture(Jpeg.FileName);
    EXPECT_EQ(Field(JpegProbe, "codec_name"), "mjpeg");
    EXPECT_EQ(Field(JpegProbe, "width"), "160");
    EXPECT_EQ(Field(JpegProbe, "height"), "120");
    EXPECT_GT(psnr(decodePictureRgb(Jpeg.FileName, 160, 120), frameRgb(Picture)), 36.0);
    const auto BmpProbe = probePicture(Bmp.FileName);
    EXPECT_EQ(Field(BmpProbe, "codec_name"), "bmp");
    EXPECT_EQ(Field(BmpProbe, "width"), "160");
    EXPECT_EQ(decodePictureRgb(Bmp.FileName, 160, 120), frameRgb(Picture));
}

TEST(FrameCapture, FailuresReportAndLeaveNothingBehind)
{
    TempDir Dir;
    FakeSequence Sequence;
    const fs::path Folder = Dir / "shots";
    const Frame Picture = Quarters(64, 48, PixelFormat::BGR24, true);

    // A write that fails after the name was reserved (the file-size limit
    // stands in for a full disk): the number goes back, no placeholder stays.
    {
        Reports R;
        const TAutoFileNameSettings Names{fn_Sequential, Folder, "file", &Sequence, {}};
        // The old limit is kept so it can be put back right after the save, before any assertion
        // can return early.
        rlimit Old{};
        ::getrlimit(RLIMIT_FSIZE, &Old);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // test process.
        const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Small = Old;
        // 100 bytes lets the empty placeholder be created but is far below a 64x48 BMP (9216 pixel
        // bytes alone), so the write itself fails.
        Small.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &Small);
        const TCaptureSaveResult Result = SaveFrameCapture(Picture, fc_BmpFile, "", Names, {}, R.Fn());
        ::setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
        EXPECT_FALSE(Result.Success);
        // The result still names the file it tried to write, and the report quotes it.
        EXPECT_EQ(Result.FileName, (Folder / "file000001.bmp").string());
        // Number 1 must be returned to the sequence, and the placeholder removed, so the folder is
        // empty.
        EXPECT_EQ(Sequence.GivenBack, std::vector<int>{1});
        EXPECT_TRUE(Entries(Folder).empty());
        ASSERT_EQ(R.Items.size(), 1u);
        EXPECT_EQ(R.Items[0].first, e_failed_to_create_file);
        EXPECT_NE(R.Items[0].second.find("file000001.bmp"), std::string::npos) << R.Items[0].second;
    }
    // The next capture gets the number back.
    {
        // After the give-back the fake hands out 1 again; this save leaves file000001.bmp, which
        // the later blocks expect to find.
        const TAutoFileNameSettings Names{fn_Sequential, Folder, "file", &Sequence, {}};
        EXPECT_EQ(SaveFrameCapture(Picture, fc_BmpFile, "", Names, {}, {}).FileName,
                  (Folder / "file000001.bmp").string());
    }
    // A prefix that leaves the folder: refused, nothing written outside it.
    {
        Reports R;
        // A prefix with ".." would put the file beside "shots", so the capture must be refused.
        const TAutoFileNameSettings Names{fn_DateTime, Folder, "../escape", &Sequence, {}};
        const TCaptureSaveResult Result = SaveFrameCapture(Picture, fc_JpegFile, "", Names, {}, R.Fn());
        EXPECT_FALSE(Result.Success);
        EXPECT_EQ(R.Items.size(), 1u);
        // The temporary folder still holds only "shots", and "shots" only the earlier bitmap.
        EXPECT_EQ(Entries(Dir.path()), std::vector<std::string>{"shots"});
        EXPECT_EQ(Entries(Folder), std::vector<std::string>{"file000001.bmp"});
    }
    // A failed reservation fails the capture; there is no fallback number.
    {
        Reports R;
        // A sequence set to fail makes every reservation fail with an error message.
        FakeSequence Failing;
        Failing.Fail = true;
        const TAutoFileNameSettings Names{fn_Sequential, Folder, "file", &Failing, {}};
        EXPECT_FALSE(SaveFrameCapture(Picture, fc_JpegFile, "", Names, {}, R.Fn()).Success);
        EXPECT_EQ(R.Items.size(), 1u);
        EXPECT_EQ(Entries(Folder), std::vector<std::string>{"file000001.bmp"});
    }
    // An uncreatable folder for a given name.
    {
        Reports R;
        // A plain file where a folder is needed makes the folder creation fail.
        Dir.write("plain.txt", "not a folder");
        const std::string Given = (Dir / "plain.txt" / "a.jpg").string();
        const TCaptureSaveResult Result =
            SaveFrameCapture(Picture, fc_JpegFile, Given, TAutoFileNameSettings{}, {}, R.Fn());
        EXPECT_FALSE(Result.Success);
        EXPECT_EQ(Result.FileName, Given);
        ASSERT_EQ(R.Items.size(), 1u);
        EXPECT_EQ(R.Items[0].first, e_failed_to_create_directory);
    }
}

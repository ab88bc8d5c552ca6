// The main window's playlist and frame shot on the capture component's own
// player, with tiny clips made here by ffmpeg. The window's timers run on a
// fake clock; the player runs in real time.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/TraviskWrapper.h"
#include "app/controls/ThumbnailGrid.h"
#include "orvex/Orvex.h"
#include "platform/media/VideoOverlay.h"
#include "platform/shell/ChildProcess.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/frame/PictureProbe.h"

#include <QApplication>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

void makeClip(const fs::path& file, const std::string& video, const std::vector<std::string>& codec)
{
    // The ffmpeg lookup is made once per process; each clip uses a lavfi source, then the codec
    // options, then the output path, and -y overwrites any earlier file.
    static const auto ffmpeg = platform::findExecutable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << "ffmpeg comes with scripts/install-deps.sh";
    std::vector<std::string> args{ffmpeg->string(), "-v", "error", "-y", "-f", "lavfi", "-i", video};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file.string());
    const auto result = platform::runProgram(args);
    ASSERT_TRUE(result.succeeded()) << file << ": " << result.errors;
}

class MainPlaybackPlayerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // InitXThreads runs before TestApplication creates the application, and only once for the
        // whole suite.
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override
    {
        FreshEngineRegistry();
        MainSetup setup;
        // With the fake clock the window's timers move only through tick(), while the player still
        // runs in real time.
        setup.fakeClock = true;
        // The component is the real one, so files really play; panel() relies on this for its
        // static_cast.
        setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
        f = std::make_unique<MainFixture>(setup);
        folder = f->root() + "Playback/";
        fs::create_directories(folder);
        // 160x120 test pattern at 25 fps for 0.6 s, which is 15 frames: short enough for a clip to
        // reach its end within the wait.
        const std::string clip = "testsrc=s=160x120:r=25:d=0.6";
        makeClip(folder + "a.avi", clip, {"-c:v", "mjpeg", "-q:v", "3"});
        makeClip(folder + "a.jpg", clip, {"-frames:v", "1"});
        makeClip(folder + "p.jpg", "testsrc=s=160x120", {"-frames:v", "1"});
        // A text file with a valid thumbnail next to it, so it is listed as a video but cannot be
        // played.
        std::ofstream(folder + "broken.avi") << "this is not a video";
        makeClip(folder + "broken.jpg", clip, {"-frames:v", "1"});
        std::ofstream(folder + "notes.txt") << "text";
        GlobalVars.WorkMode = settings::wmFileBrowse;
        // Rows are appended by hand as (thumbnail, caption): 0 broken.avi, 1 a.avi, 2 p.jpg, 3
        // notes.txt; the indexes passed to select() follow this order.
        form().ClearGrid();
        form().AppendEntry(folder + "broken.jpg", "broken.avi");
        form().AppendEntry(folder + "a.jpg", "a.avi");
        form().AppendEntry(folder + "p.jpg", "p.jpg");
        form().AppendEntry(folder + "notes.txt", "notes.txt");
    }
    void TearDown() override { f.reset(); }

    TfrmMain& w() { return f->window(); }
    app::TFileListForm& form() { return *w().FileListForm; }
    orvex::TOrvex& panel() { return static_cast<app::OrvexCaptureComponent&>(w().Orvex()).Panel(); }
    // Clears the grid's selection, then adds each row through the selection model, so several rows
    // can be selected together.
    void select(const std::vector<int>& rows)
    {
        form().imvViewer->clearSelection();
        for (const int row : rows)
            form().imvViewer->selectionModel()->select(form().imvViewer->model()->index(row, 0),
                                                       QItemSelectionModel::Select);
    }
    void tick()
    {
        // 1500 ms on the fake clock moves the playlist timer forward; the event pump then lets the
        // window react.
        f->clock()->advance(1500);
        Pump(20);
    }

    std::unique_ptr<MainFixture> f;
    std::string folder;
};

TEST_F(MainPlaybackPlayerTest, PlaylistSkipsABrokenVideoPlaysTheClipToItsEndThenShowsThePicture)
{
    int ends = 0;
    select({0, 1, 2, 3});
    w().PlaySelectedFiles();
    ASSERT_EQ(w().PlaylistCount, 3); // the text file is left out
    // A busy cursor is shown while the playlist starts; the first tick must clear it, even though
    // the broken video fails.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);

    tick(); // the broken video cannot play
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w().PlayState(), TfrmMain::psStopped);
    EXPECT_TRUE(w().PlayNextReady);

    tick(); // the clip plays
    EXPECT_EQ(w().PlayState(), TfrmMain::psPlaying);
    EXPECT_EQ(w().Orvex().StringProperty("PlayerFileName"), folder + "a.avi");
    // The slider range is set only once the clip's length is known, and both sliders must get the
    // same maximum.
    ASSERT_TRUE(PumpUntil([&] { return w().trkPlayProccess1->maximum() > 1; }));
    EXPECT_EQ(w().trkPlayProccess1->maximum(), w().trkPlayProccess->maximum());
    ASSERT_TRUE(PumpUntil([&] { return w().PlayNextReady; }, 10000)) << "the clip never ended";
    // Counts a stop seen once PlayNextReady is set; exactly one end is expected for the clip.
    ends += w().PlayState() == TfrmMain::psStopped;
    EXPECT_EQ(ends, 1);

    tick(); // the picture
    EXPECT_EQ(w().Orvex().StringProperty("PlayerFileName"), folder + "p.jpg");
    // The picture is shown but the playlist is not idle yet; one more tick ends it and turns the
    // timer off.
    EXPECT_FALSE(w().PlaylistIdle);
    tick();
    EXPECT_TRUE(w().PlaylistIdle);
    EXPECT_FALSE(w().tmrPlayMediaFiles->Enabled());
}

TEST_F(MainPlaybackPlayerTest, ShotFromAPausedClipWritesTheBurstOfTheShownFrameAndListsIt)
{
    // The browse mode shows the folder the shots go into.
    GlobalVars.FolderIndex.set(settings::wmFileBrowse, 2);
    GlobalVars.CurrentFolder.set(settings::wmFileBrowse, folder);
    w().Orvex().SetStoragePath(folder);
    // With a burst of two and BMP as the picture type, a single shot is expected to add two .bmp
    // files, and none exist before.
    w().Orvex().SetProperty("BurstCount", std::int64_t{2});
    GlobalVars.ShotImageType = settings::pfBMP;
    w().RefreshFileList();
    const int listed = form().EntryCount();
    ASSERT_EQ(listed, 3); // a.avi, broken.avi, p.jpg

    w().ShowFile(folder + "a.avi", true);
    // The 0.6 s clip stops by itself; the shot is then taken from the frame still shown.
    ASSERT_TRUE(PumpUntil([&] { return !panel().IsPlayerRunning(); }));
    EXPECT_EQ(w().PlayState(), TfrmMain::psStopped);
    w().btnBFShotFrameClick();
    // Two new entries: one for each picture of the burst.
    EXPECT_TRUE(PumpUntil([&] { return form().EntryCount() == listed + 2; })) << form().EntryCount();
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        pictures += entry.path().extension() == ".bmp";
    EXPECT_EQ(pictures, 2);
}

// The screen shot holds the region's pixels, in the format its name says,
// and is listed only when it was written and the grid shows pictures.
TEST(MainScreenShot, RegionPixelsGoToABmpOrJpgFileThatIsListedOnlyWhenWritten)
{
    media::InitXThreads();
    TestApplication();
    MainFixture f;
    TfrmMain& w = f.window();
    // A frameless window that bypasses the window manager paints blue at 30,20 with size 100x80;
    // the region set below, 40..104 by 30..78, lies fully inside it.
    QWidget paint(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    paint.setStyleSheet("background: rgb(0, 0, 255)");
    paint.setGeometry(30, 20, 100, 80);
    paint.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&paint));
    QTest::qWait(100);

    w.actScreenCaptureExecute();
    // The region is set after actScreenCaptureExecute, so these values are the ones the shots use.
    GlobalVars.RegionLeft = 40;
    GlobalVars.RegionTop = 30;
    GlobalVars.RegionWidth = 64;
    GlobalVars.RegionHeight = 48;
    const std::string folder = f.root() + "ScreenRecord/Shots/";
    fs::create_directories(folder);
    GlobalVars.CurrentFolder.set(settings::wmScreenRecord, folder);
    GlobalVars.FileFilter.set(settings::wmScreenRecord, settings::ffAll);
    app::TFileListForm& form = *w.FileListForm;
    form.ClearGrid();

    // Returns the last name found with the extension; the directory order is not defined, but each
    // extension is written once, so there is a single candidate.
    auto newest = [&](const std::string& ext) {
        std::string found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ext)
                found = entry.path().filename().string();
        return found;
    };
    struct Case {
        int pictureFormat;
        const char* ext;
    };
    for (const Case c : {Case{0, ".bmp"}, Case{1, ".jpg"}}) {
        SCOPED_TRACE(c.ext);
        // PictureFormat 0 is expected to give .bmp and 1 to give .jpg, as the cases pair them.
        w.Travisk->PictureFormat = c.pictureFormat;
        const int before = form.EntryCount();
        w.actScreenShotFrame->trigger();
        const std::string name = newest(c.ext);
        ASSERT_TRUE(matchesDigits(name, std::string("SRFile#_#_#_#_#_#_#") + c.ext)) << name;
        const QImage shot(QString::fromStdString(folder + name));
        ASSERT_EQ(shot.size(), QSize(64, 48));
        // The centre of the 64x48 shot is (32,24); the limits leave room for JPEG error around
        // pure blue.
        const QRgb centre = shot.pixel(32, 24);
        EXPECT_LT(qRed(centre) + qGreen(centre), 40);
        EXPECT_GT(qBlue(centre), 220);
        ASSERT_EQ(form.EntryCount(), before + 1);
        // The new entry is appended at the end of the grid with the file's name as its caption.
        EXPECT_EQ(form.EntryCaption(before), name);
    }

    // A shot that cannot be written, or a grid showing only videos: not listed.
    const int before = form.EntryCount();
    // With only videos shown, the picture may still be written but must not be listed.
    GlobalVars.FileFilter.set(settings::wmScreenRecord, settings::ffVideos);
    w.actScreenShotFrame->trigger();
    EXPECT_EQ(form.EntryCount(), before);
    GlobalVars.FileFilter.set(settings::wmScreenRecord, settings::ffAll);
    // A folder no one can create files in, root included.
    GlobalVars.CurrentFolder.set(settings::wmScreenRecord, "/proc/");
    w.actScreenShotFrame->trigger();
    EXPECT_EQ(form.EntryCount(), before);
    // A folder that does not exist: the write fails and nothing is listed.
    GlobalVars.CurrentFolder.set(settings::wmScreenRecord, folder + "missing/");
    w.actScreenShotFrame->trigger();
    EXPECT_EQ(form.EntryCount(), before);
}

} // namespace
} // namespace quorvid::test

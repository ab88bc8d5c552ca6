// The main window's playlist and frame shot on the capture component's own
// player, with tiny clips made here by ffmpeg. The window's timers run on a
// fake clock; the player runs in real time.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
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

#include <filesystem>
#include <fstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

void makeClip(const fs::path& file, const std::string& video, const std::vector<std::string>& codec)
{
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
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override
    {
        FreshEngineRegistry();
        MainSetup setup;
        setup.fakeClock = true;
        setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
        f = std::make_unique<MainFixture>(setup);
        folder = f->root() + "Playback/";
        fs::create_directories(folder);
        const std::string clip = "testsrc=s=160x120:r=25:d=0.6";
        makeClip(folder + "a.avi", clip, {"-c:v", "mjpeg", "-q:v", "3"});
        makeClip(folder + "a.jpg", clip, {"-frames:v", "1"});
        makeClip(folder + "p.jpg", "testsrc=s=160x120", {"-frames:v", "1"});
        std::ofstream(folder + "broken.avi") << "this is not a video";
        makeClip(folder + "broken.jpg", clip, {"-frames:v", "1"});
        std::ofstream(folder + "notes.txt") << "text";
        GlobalVars.WorkMode = settings::wmFileBrowse;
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
    void select(const std::vector<int>& rows)
    {
        form().imvViewer->clearSelection();
        for (const int row : rows)
            form().imvViewer->selectionModel()->select(form().imvViewer->model()->index(row, 0),
                                                       QItemSelectionModel::Select);
    }
    void tick()
    {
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
    ASSERT_NE(QApplication::overrideCursor(), nullptr);

    tick(); // the broken video cannot play
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w().PlayState(), TfrmMain::psStopped);
    EXPECT_TRUE(w().PlayNextReady);

    tick(); // the clip plays
    EXPECT_EQ(w().PlayState(), TfrmMain::psPlaying);
    EXPECT_EQ(w().Orvex().StringProperty("PlayerFileName"), folder + "a.avi");
    ASSERT_TRUE(PumpUntil([&] { return w().trkPlayProccess1->maximum() > 1; }));
    EXPECT_EQ(w().trkPlayProccess1->maximum(), w().trkPlayProccess->maximum());
    ASSERT_TRUE(PumpUntil([&] { return w().PlayNextReady; }, 10000)) << "the clip never ended";
    ends += w().PlayState() == TfrmMain::psStopped;
    EXPECT_EQ(ends, 1);

    tick(); // the picture
    EXPECT_EQ(w().Orvex().StringProperty("PlayerFileName"), folder + "p.jpg");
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
    w().Orvex().SetProperty("BurstCount", std::int64_t{2});
    GlobalVars.ShotImageType = settings::pfBMP;
    w().RefreshFileList();
    const int listed = form().EntryCount();
    ASSERT_EQ(listed, 3); // a.avi, broken.avi, p.jpg

    w().ShowFile(folder + "a.avi", true);
    ASSERT_TRUE(PumpUntil([&] { return !panel().IsPlayerRunning(); }));
    EXPECT_EQ(w().PlayState(), TfrmMain::psStopped);
    w().btnBFShotFrameClick();
    EXPECT_TRUE(PumpUntil([&] { return form().EntryCount() == listed + 2; })) << form().EntryCount();
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        pictures += entry.path().extension() == ".bmp";
    EXPECT_EQ(pictures, 2);
}

} // namespace
} // namespace quorvid::test

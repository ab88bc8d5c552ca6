// The main window's playback on the fake component: the playlist and its
// 1.5 s timer on a fake clock, the transport bar and its enabling table, the
// slider's mouse mapping, the frame shot and the automatic shots.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/controls/PlaySlider.h"
#include "app/controls/ThumbnailGrid.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/MainFixture.h"

#include <QAction>
#include <QApplication>
#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

int rowOf(app::TFileListForm& form, const std::string& caption)
{
    for (int i = 0; i < form.EntryCount(); ++i)
        if (form.EntryCaption(i) == caption)
            return i;
    return -1;
}

// Selects the entries in this order (the playlist keeps it).
void selectInOrder(app::TFileListForm& form, const std::vector<std::string>& captions)
{
    form.imvViewer->clearSelection();
    for (const std::string& caption : captions) {
        const int row = rowOf(form, caption);
        ASSERT_GE(row, 0) << caption;
        form.imvViewer->selectionModel()->select(form.imvViewer->model()->index(row, 0),
                                                 QItemSelectionModel::Select);
    }
}

std::vector<std::string> playerCalls(const FakeCaptureComponent& c)
{
    std::vector<std::string> out;
    for (const std::string& call : c.calls)
        if (call.rfind("OpenPlayer", 0) == 0 || call == "StopPlayer" ||
            call.rfind("PlayerTimePosition", 0) == 0)
            out.push_back(call);
    return out;
}

bool waitCursorShown()
{
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

// A browse-mode window over a folder of media: videos with thumbnails,
// pictures, and whatever else the test adds to the grid.
class PlaylistFixture {
public:
    PlaylistFixture()
    {
        folder = f.root() + "Playback/";
        f.window().btnBFClick(); // the browse mode, as its button enters it
        EXPECT_EQ(GlobalVars.WorkMode, settings::wmFileBrowse);
        f.clock()->advance(100); // its listing of the mode's folder comes first
        form().ClearGrid();
    }
    TfrmMain& w() { return f.window(); }
    app::TFileListForm& form() { return *f.window().FileListForm; }
    FakeCaptureComponent& c() { return f.component(); }
    // A video entry: x.jpg shown, x.avi its caption.
    void addVideo(const std::string& base, const std::string& bytes = "video")
    {
        writeBytes(folder + base + ".avi", bytes);
        writeJpeg(folder + base + ".jpg", 16, 12);
        form().AppendEntry(folder + base + ".jpg", base + ".avi");
    }
    void addPicture(const std::string& name)
    {
        writeJpeg(folder + name, 16, 12);
        form().AppendEntry(folder + name, name);
    }
    void addOther(const std::string& name)
    {
        writeBytes(folder + name, "text");
        form().AppendEntry(folder + name, name);
    }
    // One playlist period, then the queued component events.
    void tick()
    {
        f.clock()->advance(1500);
        f.settle(10);
    }
    void play(const std::vector<std::string>& captions)
    {
        selectInOrder(form(), captions);
        c().calls.clear();
        w().PlaySelectedFiles();
    }

    MainFixture f;
    std::string folder;
};

TEST(MainPlayback, PlaylistPlaysTheVideoToItsEndThenThePictureForOnePeriodAndSkipsOtherFiles)
{
    PlaylistFixture p;
    p.addVideo("v");
    p.addPicture("p.jpg");
    p.addOther("notes.txt");
    p.play({"v.avi", "p.jpg", "notes.txt"});
    TfrmMain& w = p.w();
    EXPECT_EQ(w.Playlist, (QStringList{QString::fromStdString(p.folder + "v.avi"),
                                       QString::fromStdString(p.folder + "p.jpg")}));
    EXPECT_EQ(w.PlaylistCount, 2);
    EXPECT_FALSE(w.PlaylistIdle);
    EXPECT_TRUE(waitCursorShown());

    p.tick(); // the video opens and holds the list
    EXPECT_FALSE(waitCursorShown());
    EXPECT_EQ(p.c().playerFile, p.folder + "v.avi");
    EXPECT_EQ(w.PlayState(), TfrmMain::psPlaying);
    EXPECT_TRUE(w.tmrPlayCtrl->Enabled());
    EXPECT_EQ(w.trkPlayProccess1->maximum(), p.c().playerFrames);
    p.tick();
    p.tick();
    EXPECT_EQ(p.c().playerFile, p.folder + "v.avi");

    p.c().finishClip();
    p.f.settle(10);
    EXPECT_EQ(w.PlayState(), TfrmMain::psStopped);
    EXPECT_FALSE(w.tmrPlayCtrl->Enabled());
    p.tick(); // the picture, for one period
    EXPECT_EQ(p.c().playerFile, p.folder + "p.jpg");
    EXPECT_FALSE(w.btnPlay->isEnabled());
    EXPECT_FALSE(w.PlaylistIdle);
    p.tick(); // the list is over
    EXPECT_TRUE(w.PlaylistIdle);
    EXPECT_TRUE(w.PlayNextReady);
    EXPECT_FALSE(w.tmrPlayMediaFiles->Enabled());
    EXPECT_FALSE(waitCursorShown());
    const std::vector<std::string> opened = playerCalls(p.c());
    EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                            [](const std::string& call) { return call.rfind("OpenPlayer", 0) == 0; }),
              2);
}

TEST(MainPlayback, EntriesThatCannotPlayOrStopWithoutAnEndAreSkippedAtTheNextTick)
{
    PlaylistFixture p;
    p.addVideo("broken", ""); // an empty file: the player refuses it
    p.addVideo("dies");
    p.addVideo("good");
    p.play({"broken.avi", "dies.avi", "good.avi"});
    p.tick();
    EXPECT_EQ(p.c().calls.back(), "OpenPlayer " + p.folder + "broken.avi");
    EXPECT_EQ(p.w().PlayState(), TfrmMain::psStopped);
    p.tick(); // the broken one does not hold the list
    EXPECT_EQ(p.c().playerFile, p.folder + "dies.avi");
    p.c().closePlayer(); // its player goes without an end of stream
    p.tick();
    EXPECT_EQ(p.c().playerFile, p.folder + "good.avi");
    EXPECT_FALSE(p.w().PlaylistIdle);
}

TEST(MainPlayback, StopEndsTheListAtOnceAndHeadAndEndStepWithinIt)
{
    PlaylistFixture p;
    for (const char* base : {"a", "b", "c"})
        p.addVideo(base);
    TfrmMain& w = p.w();
    p.play({"a.avi", "b.avi", "c.avi"});
    p.tick();
    p.c().finishClip();
    p.f.settle(10);
    p.tick();
    ASSERT_EQ(p.c().playerFile, p.folder + "b.avi");
    ASSERT_EQ(w.PlaylistIndex, 2);

    w.btnHeadClick(); // on the second entry: the first again at the next tick
    EXPECT_EQ(p.c().calls.back(), "StopPlayer");
    p.tick();
    EXPECT_EQ(p.c().playerFile, p.folder + "a.avi");

    w.btnEndClick(); // the next entry at the next tick
    p.tick();
    EXPECT_EQ(p.c().playerFile, p.folder + "b.avi");

    w.btnStopClick();
    EXPECT_TRUE(w.Playlist.isEmpty());
    EXPECT_TRUE(w.PlaylistIdle);
    EXPECT_EQ(w.trkPlayProccess1->value(), w.trkPlayProccess1->minimum()); // 0, within its range
    EXPECT_EQ(w.PlayState(), TfrmMain::psStopped);
    const std::size_t calls = p.c().calls.size();
    p.tick();
    p.tick();
    EXPECT_EQ(p.c().calls.size(), calls) << "the stopped list must open nothing more";

    // On a one-entry list Head restarts the clip and End stops it.
    p.play({"c.avi"});
    p.tick();
    w.btnHeadClick();
    EXPECT_EQ(p.c().calls.back(), "PlayerTimePosition 0");
    w.btnEndClick();
    EXPECT_EQ(p.c().calls.back(), "StopPlayer");
}

TEST(MainPlayback, TransportButtonsCallThePlayerAndSetTheTable)
{
    PlaylistFixture p;
    p.addVideo("v");
    p.play({"v.avi"});
    p.tick();
    TfrmMain& w = p.w();
    struct Row {
        void (TfrmMain::*click)();
        const char* call;
        int state;
        bool play, pause, rewinds, back, shot;
    };
    const Row rows[] = {
        {&TfrmMain::btnPauseClick, "PausePlayer", 3, true, false, true, true, true},
        {&TfrmMain::btnPlayClick, "RunPlayer", 2, false, true, true, true, true},
        {&TfrmMain::btnBackClick, "PlayerBackwards", 4, true, true, true, false, true},
        {&TfrmMain::btnRewindsClick, "PlayerFastBackwards", 5, true, true, false, true, true},
        {&TfrmMain::btnFastForwardsClick, "PlayerFastForwards", 6, true, true, true, true, true},
        {&TfrmMain::btnStopClick, "StopPlayer", 1, true, true, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        (w.*row.click)();
        EXPECT_EQ(p.c().calls.back(), row.call);
        EXPECT_EQ(w.PlayState(), row.state);
        EXPECT_EQ(w.btnPlay->isEnabled(), row.play);
        EXPECT_EQ(w.btnPause->isEnabled(), row.pause);
        EXPECT_EQ(w.btnRewinds->isEnabled(), row.rewinds);
        EXPECT_EQ(w.btnBack->isEnabled(), row.back);
        EXPECT_EQ(w.btnBFShotFrame->isEnabled(), row.shot);
        for (app::TArButton* always : {w.btnStop, w.btnFastForwards, w.btnHead, w.btnEnd})
            EXPECT_TRUE(always->isEnabled());
        EXPECT_EQ(w.tmrPlayCtrl->Enabled(), row.state != 1 && row.state != 3);
    }
    // A refused call still sets the buttons.
    p.c().closePlayer();
    w.btnPlayClick();
    EXPECT_EQ(w.PlayState(), TfrmMain::psPlaying);
    EXPECT_FALSE(w.btnPlay->isEnabled());
}

TEST(MainPlayback, SliderMapsTheRulerToFramesAndMirrorsTheTrackBar)
{
    struct Case {
        int x, width, ruler, maximum, value;
    };
    const Case cases[] = {
        {8, 264, 248, 100, 0},     // the ruler's left edge
        {132, 264, 248, 100, 50},  // its middle
        {256, 264, 248, 100, 100}, // its right edge
        {300, 264, 248, 100, 117}, // past it: the caller limits it
        {0, 264, 248, 100, -3},    // left of it: truncated toward zero
        {100, 264, 0, 100, 0},     // no ruler: no division by zero
        {264, 264, 264, 2000000, 2000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::TPlaySlider::ValueAt(c.x, c.width, c.ruler, c.maximum), c.value)
            << c.x << " " << c.width << " " << c.ruler << " " << c.maximum;

    PlaylistFixture p;
    p.addVideo("v");
    p.play({"v.avi"});
    p.tick();
    TfrmMain& w = p.w();
    app::TPlaySlider& slider = *w.trkPlayProccess1;
    const int left = (slider.width() - slider.RulerWidth()) / 2;
    w.trkPlayProccess1MouseDown(left);
    EXPECT_EQ(p.c().calls.back(), "PlayerFramePosition 1"); // the slider's minimum
    w.trkPlayProccess1MouseDown(slider.width() + 50);
    EXPECT_EQ(p.c().calls.back(), "PlayerFramePosition " + std::to_string(p.c().playerFrames));
    // Dragging seeks only while the player is not running.
    const std::size_t calls = p.c().calls.size();
    w.trkPlayProccess1MouseMove(left + slider.RulerWidth() / 2);
    EXPECT_EQ(p.c().calls.size(), calls);
    w.btnPauseClick();
    w.trkPlayProccess1MouseMove(left + slider.RulerWidth() / 2);
    EXPECT_EQ(p.c().calls.back(), "PlayerFramePosition " + std::to_string(p.c().playerFrames / 2));
    w.trkPlayProccess1MouseUp();
    w.trkPlayProccess1MouseMove(left);
    EXPECT_EQ(p.c().calls.back(), "PlayerFramePosition " + std::to_string(p.c().playerFrames / 2));

    // The 40 ms mirror follows the component's own track bar.
    w.btnPlayClick();
    w.trkPlayProccess->setValue(7);
    p.f.clock()->advance(40);
    EXPECT_EQ(slider.value(), 7);

    // The skin's ruler is drawn; without one the slider draws its own, as
    // wide as it is: too narrow for any, every press maps to 0 and it still paints.
    EXPECT_FALSE(slider.RulerPicture().isNull());
    slider.SetRulerPicture(QImage());
    slider.resize(10, slider.height());
    ASSERT_EQ(slider.RulerWidth(), 0);
    EXPECT_EQ(slider.ValueAt(5), 0);
    EXPECT_FALSE(slider.grab().isNull());
    w.trkPlayProccess1MouseDown(5);
    EXPECT_EQ(p.c().calls.back(), "PlayerFramePosition 1");
}

TEST(MainPlayback, BrowserHooksAndThePlayItemReachThePlayer)
{
    PlaylistFixture p;
    p.addVideo("v");
    p.addPicture("p.jpg");
    TfrmMain& w = p.w();
    app::TFileListForm& form = p.form();

    // A click on a video opens it paused at its start with the bar enabled.
    form.imvViewer->SelectOnly(rowOf(form, "v.avi"));
    form.imvViewerClick();
    EXPECT_EQ(p.c().playerFile, p.folder + "v.avi");
    EXPECT_EQ(p.c().calls.back(), "PausePlayer");
    EXPECT_EQ(w.PlayState(), TfrmMain::psStopped);
    EXPECT_TRUE(w.btnPlay->isEnabled());
    EXPECT_TRUE(w.trkPlayProccess1->isEnabled());
    // A click on a picture shows it with the transport bar hidden and off.
    form.imvViewer->SelectOnly(rowOf(form, "p.jpg"));
    form.imvViewerClick();
    EXPECT_EQ(p.c().playerFile, p.folder + "p.jpg");
    EXPECT_TRUE(w.pnlBFCommand->isHidden());
    for (app::TArButton* b : {w.btnPlay, w.btnStop, w.btnHead, w.btnEnd, w.btnBFShotFrame})
        EXPECT_FALSE(b->isEnabled());

    // A single selection while idle makes a one-entry list; a video stops.
    p.c().calls.clear();
    form.imvViewer->SelectOnly(rowOf(form, "v.avi"));
    EXPECT_EQ(w.Playlist, QStringList{QString::fromStdString(p.folder + "v.avi")});
    EXPECT_EQ(w.PlaylistCount, 1);
    EXPECT_TRUE(w.PlaylistIdle);
    EXPECT_EQ(std::count(p.c().calls.begin(), p.c().calls.end(), "StopPlayer"), 1);

    // The double click and the menu's Play item play the selection.
    form.imvViewerDblClick();
    EXPECT_FALSE(w.PlaylistIdle);
    EXPECT_TRUE(w.tmrPlayMediaFiles->Enabled());
    w.btnStopClick();
    w.mniFile_Play->trigger();
    EXPECT_FALSE(w.PlaylistIdle);
    p.tick();
    EXPECT_EQ(p.c().playerFile, p.folder + "v.avi");
    EXPECT_FALSE(w.pnlBFCommand->isHidden()) << "the picture's click hid the bar the video needs";
    // While a list plays, a selection does not replace it.
    form.imvViewer->SelectOnly(rowOf(form, "p.jpg"));
    EXPECT_EQ(w.Playlist.size(), 1);
    EXPECT_EQ(w.PlaylistCount, 1);
    EXPECT_FALSE(w.PlaylistIdle);
}

TEST(MainPlayback, FrameShotStartsABurstOfTheShotType)
{
    PlaylistFixture p;
    TfrmMain& w = p.w();
    for (const auto& [type, burstType] :
         {std::pair{settings::pfJPG, app::fc_JpegFile}, std::pair{settings::pfBMP, app::fc_BmpFile}}) {
        GlobalVars.ShotImageType = type;
        p.c().SetProperty("BurstMode", false);
        w.btnBFShotFrameClick();
        EXPECT_EQ(p.c().IntProperty("BurstType"), burstType);
        EXPECT_TRUE(p.c().BoolProperty("BurstMode"));
    }
}

TEST(MainPlayback, AutoShotsFollowTheIntervalAndSkipHomeBrowseAndADisconnectedDevice)
{
    MainFixture f;
    TfrmMain& w = f.window();
    auto shots = [&f] {
        return std::count_if(f.component().calls.begin(), f.component().calls.end(),
                             [](const std::string& call) { return call.rfind("CaptureFrameTo", 0) == 0; });
    };
    GlobalVars.WorkMode = settings::wmOtherDevices;
    GlobalVars.ShotImageType = settings::pfJPG;
    GlobalVars.EnableAutoShot = false;
    w.UpdateAutoShotTimer();
    f.clock()->advance(30000);
    EXPECT_EQ(shots(), 0) << "auto shots are off";

    struct Case {
        int interval;
        std::int64_t wait;
        long expected;
    };
    // 0 and below: every 10 s; otherwise every AutoShotInterval seconds.
    for (const Case c :
         {Case{0, 9999, 0}, Case{0, 1, 1}, Case{-5, 10000, 1}, Case{3, 2999, 0}, Case{3, 1, 1}}) {
        SCOPED_TRACE(c.interval);
        if (c.wait != 1) {
            GlobalVars.EnableAutoShot = true;
            GlobalVars.AutoShotInterval = c.interval;
            w.UpdateAutoShotTimer();
            f.component().calls.clear();
        }
        f.clock()->advance(c.wait);
        EXPECT_EQ(shots(), c.expected);
    }
    EXPECT_EQ(f.component().calls.back(), "CaptureFrameTo " + std::to_string(app::fc_JpegFile) + " ");

    // Nothing when disconnected, at home or in the browse mode.
    f.component().calls.clear();
    w.DeviceState = settings::dsDisconnected;
    f.clock()->advance(3000);
    w.DeviceState = settings::dsPreview;
    for (const settings::TWorkMode mode : {settings::wmHome, settings::wmFileBrowse}) {
        GlobalVars.WorkMode = mode;
        f.clock()->advance(3000);
    }
    EXPECT_EQ(shots(), 0);
    GlobalVars.EnableAutoShot = false;
}

} // namespace
} // namespace quorvid::test

// Screen recording from the main window on a real X server with the real
// screen recorder: files, names and thumbnails, the save progress while the
// window keeps running, a recording stopped by a full disk, the corner marks,
// refused starts, the ways out during a recording and the region chosen in
// the real selection overlay.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/ScreenForm.h"
#include "app/TraviskWrapper.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/platform/frame/PictureProbe.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"
#include "travisk/SaveProgressEvent.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

std::string lang(settings::LangKey key)
{
    return settings::ToDisplayText(settings::Lang(key));
}

// Records the save-progress values the window receives.
class ProgressLog : public QObject {
public:
    std::vector<int> values;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == travisk::SaveProgressEvent::kType)
            values.push_back(static_cast<travisk::SaveProgressEvent*>(event)->wParam());
        return false;
    }
};

// The files of a folder by name.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

double durationOf(const std::string& file)
{
    const ProgramResult probe = runProgram(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file});
    return probe.exitCode == 0 ? std::atof(probe.out.c_str()) : -1.0;
}

// The index of the first codec whose name holds one of the words, else -1.
int codecIndex(const std::string& list, const std::vector<const char*>& words)
{
    std::istringstream lines(list.substr(list.empty() ? 0 : 1));
    std::string line;
    for (int index = 0; std::getline(lines, line); ++index)
        for (const char* word : words)
            if (line.find(word) != std::string::npos)
                return index;
    return -1;
}

class ScreenRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    }

    // Screen-record mode with a region of the screen chosen.
    static void enterWithRegion(TfrmMain& w, const QRect& region)
    {
        w.actScreenCaptureExecute();
        GlobalVars.CaptureArea = settings::caRegion;
        GlobalVars.RegionLeft = region.x();
        GlobalVars.RegionTop = region.y();
        GlobalVars.RegionWidth = region.width();
        GlobalVars.RegionHeight = region.height();
    }

    // Presses the start/stop button again and waits for the file to be closed.
    static bool stopAndWait(TfrmMain& w)
    {
        QSignalSpy stopped(&w, &TfrmMain::screenRecordingStopped);
        w.btnSRStart->Click();
        return stopped.count() > 0 || stopped.wait(60000);
    }

    std::string folder(const MainFixture& f) const { return f.root() + "ScreenRecord/Default/"; }
};

TEST_F(ScreenRecordTest, ARegionIsRecordedToANamedFileWithItsThumbnailWhileTheWindowKeepsRunning)
{
    struct Case {
        const char* codec; // "" the library's default
        std::vector<const char*> names;
        const char* ffprobeCodec;
        // The library saves through its AVI service with progress; a codec
        // written directly needs no save and only the end is reported.
        bool saveProgress;
        QSize size;      // of the region
        QSize videoSize; // of the recorded frames
    };
    for (const Case& c : {Case{"", {}, "msvideo1", true, {200, 120}, {200, 120}},
                          // MS Video 1 codes 4 x 4 blocks: the frame is padded, never grabbed wider.
                          Case{"", {}, "msvideo1", true, {202, 122}, {204, 124}},
                          Case{"MJPG", {"MJPG", "Motion JPEG"}, "mjpeg", false, {202, 122}, {202, 122}}}) {
        SCOPED_TRACE(c.ffprobeCodec);
        MainFixture f;
        TfrmMain& w = f.window();
        if (*c.codec) {
            const int index = codecIndex(w.Travisk->VideoCodecList, c.names);
            ASSERT_GE(index, 0) << w.Travisk->VideoCodecList;
            w.Travisk->SetVideoCodecIndex(index);
        }
        const QRect region(QPoint(40, 30), c.size);
        enterWithRegion(w, region);
        ProgressLog progress;
        w.installEventFilter(&progress);

        w.btnSRStart->Click();
        ASSERT_TRUE(GlobalVars.ScreenRecording) << w.Travisk->LastErrorText();
        EXPECT_EQ(w.btnSRStart->Caption().toStdString(),
                  lang(settings::LangKey::IDS_MAIN_MENU_STOPSCREENCAPTURE));
        ASSERT_TRUE(w.RegionWindow);
        EXPECT_TRUE(w.RegionWindow->isVisible());
        QTest::qWait(2000);

        // The stop returns at once; the file is finished on a worker and the
        // end comes back through the window's event queue, however short the
        // save (a save can take less than any timer's period).
        QSignalSpy stopped(&w, &TfrmMain::screenRecordingStopped);
        w.btnSRStart->Click();
        EXPECT_TRUE(w.ScreenRecordingStopping());
        EXPECT_EQ(stopped.count(), 0);
        ASSERT_TRUE(stopped.count() > 0 || stopped.wait(60000));
        w.removeEventFilter(&progress);

        // The end (101) may come from the library and from the window's own
        // finish; nothing follows it.
        std::vector<int> values = progress.values;
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), 101);
        while (!values.empty() && values.back() == 101)
            values.pop_back();
        if (c.saveProgress) {
            ASSERT_FALSE(values.empty());
            EXPECT_EQ(values.front(), -1);
            for (size_t i = 1; i < values.size(); ++i) {
                EXPECT_GE(values[i], 0);
                EXPECT_LE(values[i], 100);
                EXPECT_GE(values[i], values[i - 1]);
            }
        } else {
            EXPECT_TRUE(values.empty());
        }
        EXPECT_TRUE(w.isEnabled());
        EXPECT_FALSE(GlobalVars.ScreenRecording);
        EXPECT_FALSE(w.RegionWindow);
        EXPECT_EQ(w.btnSRStart->Caption().toStdString(),
                  lang(settings::LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));

        const std::vector<std::string> names = filesIn(folder(f));
        ASSERT_EQ(names.size(), 2u);
        ASSERT_TRUE(matchesDigits(names[0], "SRFile9999_#_#_#_#_#_#.avi")) << names[0];
        EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + ".jpg");
        const std::string video = folder(f) + names[0];
        const auto streams = ffprobeStreams(video, false);
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams[0].at("codec_name"), c.ffprobeCodec);
        EXPECT_EQ(streams[0].at("width"), std::to_string(c.videoSize.width()));
        EXPECT_EQ(streams[0].at("height"), std::to_string(c.videoSize.height()));
        // About the 2 s recorded; a loaded machine may start or stop late.
        const double seconds = durationOf(video);
        EXPECT_GE(seconds, 1.2);
        EXPECT_LE(seconds, 3.5);
        const auto thumbnail = probePicture(folder(f) + names[1]);
        EXPECT_EQ(thumbnail.at("width"), std::to_string(c.size.width()));
        EXPECT_EQ(thumbnail.at("height"), std::to_string(c.size.height()));

        // The corner marks lie outside the recorded rectangle.
        const auto frames = decodeFramesBgr24(video, c.videoSize.width(), c.videoSize.height());
        ASSERT_FALSE(frames.empty());
        int markPixels = 0;
        for (const std::string& frame : frames)
            for (size_t i = 0; i + 2 < frame.size(); i += 3) {
                const auto b = static_cast<unsigned char>(frame[i]),
                           g = static_cast<unsigned char>(frame[i + 1]),
                           r = static_cast<unsigned char>(frame[i + 2]);
                markPixels += (r > 200 && g < 60 && b < 60) || (r < 60 && g > 200 && b > 200);
            }
        EXPECT_EQ(markPixels, 0);

        ASSERT_TRUE(w.FileListForm);
        ASSERT_GE(w.FileListForm->EntryCount(), 1);
        EXPECT_EQ(w.FileListForm->EntryCaption(w.FileListForm->EntryCount() - 1), names[0]);
    }
}

// The disk fills while the screen is recorded: whatever the codec, the
// recording stops by itself, the window comes back from its minimised state
// with the idle buttons, the file is kept under its name, readable and
// listed, and the hint says why and where it is.
TEST_F(ScreenRecordTest, AFullDiskEndsTheRecordingAndBringsTheWindowBackWithTheFile)
{
    struct Case {
        const char* codec; // "" the library's default
        std::vector<const char*> names;
        rlim_t room; // bytes a file may take
    };
    // A region the default codec cannot take whole is recorded uncompressed,
    // about 100 KB a frame; Motion JPEG frames of it are a few KB.
    for (const Case& c : {Case{"", {}, 600 * 1024}, Case{"MJPG", {"MJPG", "Motion JPEG"}, 40 * 1024}}) {
        SCOPED_TRACE(*c.codec ? c.codec : "default codec");
        MainFixture f;
        TfrmMain& w = f.window();
        if (*c.codec) {
            const int index = codecIndex(w.Travisk->VideoCodecList, c.names);
            ASSERT_GE(index, 0) << w.Travisk->VideoCodecList;
            w.Travisk->SetVideoCodecIndex(index);
        }
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        enterWithRegion(w, QRect(40, 30, 202, 122));
        QSignalSpy stopped(&w, &TfrmMain::screenRecordingStopped);
        {
            FileSizeLimit full(c.room);
            QTest::mouseClick(w.btnSRStart, Qt::LeftButton);
            ASSERT_TRUE(GlobalVars.ScreenRecording) << w.Travisk->LastErrorText();
            EXPECT_TRUE(w.isMinimized());
            ASSERT_TRUE(stopped.count() > 0 || stopped.wait(60000)) << "the recording went on";
        }
        EXPECT_FALSE(GlobalVars.ScreenRecording);
        EXPECT_FALSE(w.isMinimized());
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(w.btnSRStart->Caption().toStdString(),
                  lang(settings::LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));

        const std::vector<std::string> names = filesIn(folder(f));
        ASSERT_EQ(names.size(), 2u) << "the recording and its thumbnail, nothing else";
        ASSERT_TRUE(matchesDigits(names[0], "SRFile9999_#_#_#_#_#_#.avi")) << names[0];
        const std::string video = folder(f) + names[0];
        const auto streams = ffprobeStreams(video);
        ASSERT_FALSE(streams.empty());
        EXPECT_GT(std::stoi(streams[0].at("nb_read_frames")), 0);
        ASSERT_GE(w.FileListForm->EntryCount(), 1);
        EXPECT_EQ(w.FileListForm->EntryCaption(w.FileListForm->EntryCount() - 1), names[0]);

        ASSERT_FALSE(w.ErrorHints().empty());
        const std::string& hint = w.ErrorHints().back();
        EXPECT_EQ(hint.rfind(settings::Lang(settings::LangKey::IDS_MAIN_NOTICE_DISKFULL), 0), 0u) << hint;
        EXPECT_NE(hint.find(settings::FormatText(settings::LangKey::IDS_MAIN_NOTICE_SAVEDAS, {video})),
                  std::string::npos)
            << hint;
    }
}

TEST_F(ScreenRecordTest, ThePreviewShowsTheRegionEverySecondOnlyInScreenRecordMode)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // Something known on the screen: a green square under the region.
    QWidget paint(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    paint.setStyleSheet("background: rgb(0, 255, 0)");
    paint.setGeometry(30, 20, 100, 80);
    paint.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&paint));
    QTest::qWait(100);

    enterWithRegion(w, QRect(40, 30, 64, 48));
    f.clock()->advance(999);
    EXPECT_TRUE(w.pnlImage->Picture().isNull());
    f.clock()->advance(1);
    const QImage picture = w.pnlImage->Picture();
    ASSERT_EQ(picture.size(), QSize(64, 48));
    EXPECT_EQ(picture.pixel(32, 24) & 0xFFFFFF, 0x00FF00u);

    w.GoHome();
    f.clock()->advance(1000);
    EXPECT_TRUE(w.pnlImage->Picture().isNull());
    EXPECT_FALSE(w.TimerPreviewScreenCapture->Enabled());
}

TEST_F(ScreenRecordTest, TheMarksAreTheEightBarsOutsideTheRegionAndAlternateRedAndAqua)
{
    platform::FakeTimerClock clock;
    app::TfrmScreen marks(QRect(200, 100, 100, 50), nullptr, &clock);
    marks.BuildRegion();
    marks.show();
    marks.TimerChanggeRgnColor->SetEnabled(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&marks));

    // The top-left horizontal bar covers x 195..215, y 95..100; the
    // bottom-right vertical one x 300..305, y 135..155 (right and bottom
    // edges excluded).
    const std::vector<QRect> bars = {{195, 95, 20, 5},  {195, 95, 5, 20},  {285, 95, 20, 5},
                                     {300, 95, 5, 20},  {195, 150, 20, 5}, {195, 135, 5, 20},
                                     {285, 150, 20, 5}, {300, 135, 5, 20}};
    QRegion expected;
    for (const QRect& bar : bars)
        expected += bar;
    EXPECT_EQ(marks.FrameRegion, expected);

    // What the X server holds as the window's bounding shape, in root pixels.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    QTest::qWait(50);
    int count = 0, ordering = 0;
    XRectangle* rects =
        XShapeGetRectangles(display, static_cast<Window>(marks.winId()), ShapeBounding, &count, &ordering);
    Window child = 0;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(display, static_cast<Window>(marks.winId()), DefaultRootWindow(display), 0, 0,
                          &rootX, &rootY, &child);
    QRegion shape;
    for (int i = 0; i < count; ++i)
        shape += QRect(rects[i].x + rootX, rects[i].y + rootY, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    XCloseDisplay(display);
    EXPECT_EQ(shape, expected);

    std::vector<QColor> colours{marks.Color()};
    for (int i = 0; i < 4; ++i) {
        clock.advance(500);
        colours.push_back(marks.Color());
    }
    EXPECT_EQ(colours, (std::vector<QColor>{Qt::red, Qt::red, Qt::cyan, Qt::red, Qt::cyan}));
}

TEST_F(ScreenRecordTest, AStartThatCannotBeMadeSaysWhyAndLeavesTheIdleButtons)
{
    struct Case {
        const char* what;
        QRect region;
        bool folderIsAFile; // the recordings folder is taken by a file
    };
    for (const Case& c : {Case{"the recorder refuses the file", QRect(10, 10, 64, 48), true},
                          Case{"the region lies off the screen", QRect(100000, 100000, 64, 48), false},
                          Case{"the region is a single pixel wide", QRect(10, 10, 1, 48), false}}) {
        SCOPED_TRACE(c.what);
        MainFixture f;
        TfrmMain& w = f.window();
        enterWithRegion(w, c.region);
        if (c.folderIsAFile) {
            fs::remove_all(folder(f));
            std::ofstream(f.root() + "ScreenRecord/Default") << "not a folder";
        }
        const size_t before = f.messages().size();
        // The message in the language's words.
        installDistinctLanguage();
        w.btnSRStart->Click();
        settings::restoreBuiltInLanguage();
        EXPECT_FALSE(GlobalVars.ScreenRecording);
        EXPECT_FALSE(w.RegionWindow);
        EXPECT_EQ(w.btnSRStart->Caption().toStdString(),
                  lang(settings::LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));
        EXPECT_TRUE(w.btnSRStart->isEnabled());
        ASSERT_EQ(f.messages().size(), before + 1);
        const std::string said = f.messages().back().text;
        if (c.folderIsAFile) {
            // The words, then the recorder's reason.
            const std::string words = distinctText(settings::LangKey::MSG_MAIN_SCREENRECORDFAILED);
            const std::string lead = words.substr(0, words.find(' ') + 1);
            EXPECT_EQ(said.rfind(lead, 0), 0u) << said;
            EXPECT_GT(said.size(), lead.size()) << said;
        } else {
            EXPECT_EQ(said, distinctText(settings::LangKey::MSG_MAIN_REGIONUNUSABLE));
        }
    }
}

TEST_F(ScreenRecordTest, TheWaysOutDuringARecordingLeaveACompleteFile)
{
    struct Case {
        const char* what;
        void (TfrmMain::*leave)();
        bool savesSettings;
    };
    for (const Case& c : {Case{"close button", &TfrmMain::btnCloseClick, true},
                          Case{"tray exit", &TfrmMain::actExitExecute, false}}) {
        SCOPED_TRACE(c.what);
        MainFixture f;
        TfrmMain& w = f.window();
        std::string error;
        ASSERT_TRUE(w.Settings().SaveGlobalSettings(&error)) << error;
        enterWithRegion(w, QRect(0, 0, 160, 96));
        const std::string before = readFile(f.settingsFile());
        w.btnSRStart->Click();
        ASSERT_TRUE(GlobalVars.ScreenRecording);
        QTest::qWait(1500);
        (w.*c.leave)();
        EXPECT_TRUE(w.Closing());
        EXPECT_FALSE(GlobalVars.ScreenRecording);
        EXPECT_FALSE(w.ScreenRecordingStopping());

        const std::vector<std::string> names = filesIn(folder(f));
        ASSERT_EQ(names.size(), 2u);
        // The whole recording, not a cut file: about the 1.5 s recorded.
        const double seconds = durationOf(folder(f) + names[0]);
        EXPECT_GE(seconds, 0.9);
        EXPECT_LE(seconds, 3.0);
        const std::string after = readFile(f.settingsFile());
        if (c.savesSettings)
            EXPECT_NE(after.find("\nScreenRecordWhith=160\n"), std::string::npos);
        else
            EXPECT_EQ(after, before);
    }
}

// Drives the real selection overlay with XTest while btnSelectRegionClick
// runs its local event loop.
class RegionChoiceTest : public ScreenRecordTest {
protected:
    void TearDown() override { XCloseDisplay(display); }

    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XFlush(display);
    }
    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
    }

    // Clicks "Select Region" and plays the steps once the overlay is ready.
    void choose(TfrmMain& w, std::vector<std::function<void()>> steps)
    {
        QTimer timer;
        size_t next = 0;
        int ticks = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* overlay = nullptr;
            for (QWidget* candidate : QApplication::topLevelWidgets())
                if (candidate->objectName() == "PellicorSelection" && candidate->isVisible())
                    overlay = candidate;
            if (++ticks == 400 && overlay) {
                ADD_FAILURE() << "the selection did not end";
                overlay->close();
                return;
            }
            if (overlay && overlay->property("ready").toBool() && next < steps.size())
                steps[next++]();
        });
        timer.start(40);
        w.btnSelectRegion->Click();
        timer.stop();
    }

    Display* display = XOpenDisplay(nullptr);
};

TEST_F(RegionChoiceTest, ADraggedRegionBecomesTheRegionAndEscapeKeepsTheOldOne)
{
    MainFixture f;
    TfrmMain& w = f.window();
    w.actScreenCaptureExecute();
    GlobalVars.CaptureArea = settings::caFullScreen;
    choose(w, {[&] { moveTo(301, 181); }, [&] { button(true); }, [&] { moveTo(200, 130); },
               [&] { moveTo(101, 81); }, [&] { button(false); }, [&] { key(XK_Return); }});
    EXPECT_EQ(GlobalVars.CaptureArea, settings::caRegion);
    EXPECT_EQ(
        QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth, GlobalVars.RegionHeight),
        QRect(101, 81, 200, 100));

    choose(w, {[&] { moveTo(20, 20); }, [&] { button(true); }, [&] { moveTo(60, 60); },
               [&] { button(false); }, [&] { key(XK_Escape); }});
    EXPECT_EQ(
        QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth, GlobalVars.RegionHeight),
        QRect(101, 81, 200, 100));
    EXPECT_TRUE(f.messages().empty());
}

} // namespace
} // namespace quorvid::test

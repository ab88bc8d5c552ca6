// The main window's system-wide hotkeys on a real X server, pressed with
// XTest from another client: the recording hotkey by mode, the shot hotkey
// on its own, lock keys, a key held by another program, one key for both,
// a modal dialog and an empty hotkey text.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/MainUnit.h"
#include "app/TraviskWrapper.h"
#include "settings/Globals.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/MainFixture.h"
#include "tests/platform/avi/AviTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/app/support/XClient.h"

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (done())
            return true;
        QTest::qWait(20);
    }
    return done();
}

std::vector<std::string> aviFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".avi")
            names.push_back(entry.path().string());
    return names;
}

MainSetup withHotKeys(const std::string& record, const std::string& shot)
{
    MainSetup setup = simulatedDevices();
    setup.settingsFile = "[Capture]\nHotKeyScreenRecord=" + record + "\nHotKeyShotFrame=" + shot + "\n";
    return setup;
}

class MainHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(keys.display, nullptr);
    }

    static void smallRegion()
    {
        GlobalVars.CaptureArea = settings::caRegion;
        GlobalVars.RegionLeft = 20;
        GlobalVars.RegionTop = 20;
        GlobalVars.RegionWidth = 96;
        GlobalVars.RegionHeight = 64;
    }

    // The recording hotkey from home mode starts a screen recording, the
    // same key stops it, and the file is a readable AVI.
    void recordWithF6(MainFixture& f)
    {
        TfrmMain& w = f.window();
        ASSERT_EQ(GlobalVars.WorkMode, settings::wmHome);
        smallRegion();
        keys.tap(XK_F6);
        ASSERT_TRUE(waitUntil([] { return GlobalVars.ScreenRecording; })) << w.Travisk->LastErrorText();
        EXPECT_EQ(GlobalVars.WorkMode, settings::wmScreenRecord);
        QTest::qWait(700);
        QSignalSpy stopped(&w, &TfrmMain::screenRecordingStopped);
        keys.tap(XK_F6);
        ASSERT_TRUE(stopped.count() > 0 || stopped.wait(60000));
        EXPECT_FALSE(GlobalVars.ScreenRecording);
        const auto files = aviFilesIn(f.root() + "ScreenRecord/Default/");
        ASSERT_EQ(files.size(), 1u);
        const ProgramResult probe =
            runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", files[0]});
        EXPECT_EQ(probe.exitCode, 0) << probe.out;
        EXPECT_EQ(probe.out.substr(0, 5), "96,64") << probe.out;
    }

    XClient keys;
};

TEST_F(MainHotKeysTest, RecordingHotKeyFromHomeRecordsAndStopsWhateverLockIsOn)
{
    struct Case {
        const char* name;
        std::vector<KeySym> locks;
    };
    for (const Case& c : {Case{"no lock", {}}, Case{"NumLock and CapsLock", {XK_Num_Lock, XK_Caps_Lock}}}) {
        SCOPED_TRACE(c.name);
        for (KeySym lock : c.locks)
            keys.tap(lock);
        {
            MainFixture f(withHotKeys("F6", "F2"));
            EXPECT_TRUE(f.window().HotKeyFailures().empty());
            EXPECT_EQ(f.window().HotKeyRecordKey, 0x75);
            recordWithF6(f);
            EXPECT_TRUE(f.messages().empty());
        }
        for (KeySym lock : c.locks)
            keys.tap(lock);
    }
}

TEST_F(MainHotKeysTest, ShotHotKeyRunsOnItsOwnAndOneKeyCanDoBoth)
{
    {
        MainFixture f(withHotKeys("Ctrl+Shift+F6", "F2"));
        TfrmMain& w = f.window();
        EXPECT_EQ(w.HotKeyRecordModifiers, 2 | 4);
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        keys.tap(XK_F2);
        ASSERT_TRUE(waitUntil([&] { return shots.count() == 1; }));
        // Plain F6 is not the recording hotkey here.
        keys.tap(XK_F6);
        QTest::qWait(200);
        EXPECT_EQ(GlobalVars.WorkMode, settings::wmHome);
        EXPECT_EQ(shots.count(), 1);
    }
    {
        MainFixture f(withHotKeys("F6", "F6"));
        TfrmMain& w = f.window();
        EXPECT_TRUE(w.HotKeyFailures().empty());
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        recordWithF6(f);
        EXPECT_EQ(shots.count(), 2);
    }
}

TEST_F(MainHotKeysTest, KeyHeldByAnotherProgramIsReportedAndTheOtherStillWorks)
{
    // A screen recording first: the screen recorder's library installs its
    // own X error handler over ours, and the conflict must still be seen.
    {
        MainFixture f(withHotKeys("F6", "F2"));
        recordWithF6(f);
    }
    const Window root = DefaultRootWindow(keys.display);
    XGrabKey(keys.display, keys.code(XK_F6), 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(keys.display, False);
    {
        MainFixture f(withHotKeys("F6", "F2"));
        TfrmMain& w = f.window();
        EXPECT_EQ(w.HotKeyFailures(), std::vector<std::string>{"F6"});
        ASSERT_EQ(f.messages().size(), 1u);
        EXPECT_EQ(f.messages()[0].text, "The hotkey F6 has been used by other applications, please reset.");
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        keys.tap(XK_F2);
        EXPECT_TRUE(waitUntil([&] { return shots.count() == 1; }));
    }
    XUngrabKey(keys.display, keys.code(XK_F6), 0, root);
    XSync(keys.display, False);
}

// A text that names no key (a hand-edited Capture.ini) is said to be one,
// not to be held by another program; the other hotkey works.
TEST_F(MainHotKeysTest, AHotKeyTextThatNamesNoKeyIsSaidSo)
{
    MainFixture f(withHotKeys("F6", "Ctrl+Banana"));
    TfrmMain& w = f.window();
    EXPECT_EQ(w.HotKeyShotKey, 0);
    EXPECT_EQ(w.HotKeyFailures(), std::vector<std::string>{"Ctrl+Banana"});
    ASSERT_EQ(f.messages().size(), 1u);
    EXPECT_EQ(f.messages()[0].text, settings::FormatText(settings::LangKey::IDS_MAIN_NOTICE_HOTKEYINVALID,
                                                         {std::string("Ctrl+Banana")}));
    recordWithF6(f);
}

TEST_F(MainHotKeysTest, HotKeysAreIgnoredUnderAModalDialogOrADisabledWindow)
{
    MainFixture f(withHotKeys("F6", "F2"));
    TfrmMain& w = f.window();
    QSignalSpy shots(w.actShotFrame, &QAction::triggered);
    {
        QDialog dialog(&w);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_TRUE(waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
        keys.tap(XK_F6);
        keys.tap(XK_F2);
        QTest::qWait(300);
    }
    w.setEnabled(false);
    keys.tap(XK_F6);
    keys.tap(XK_F2);
    QTest::qWait(300);
    w.setEnabled(true);
    EXPECT_EQ(GlobalVars.WorkMode, settings::wmHome);
    EXPECT_FALSE(GlobalVars.ScreenRecording);
    EXPECT_EQ(shots.count(), 0);
    // ...and work again afterwards.
    keys.tap(XK_F2);
    EXPECT_TRUE(waitUntil([&] { return shots.count() == 1; }));
}

TEST_F(MainHotKeysTest, AnEmptyHotKeyGrabsNothing)
{
    MainFixture f(withHotKeys("F6", ""));
    TfrmMain& w = f.window();
    EXPECT_EQ(w.HotKeyShotKey, 0);
    EXPECT_TRUE(f.messages().empty());
    EXPECT_TRUE(w.HotKeyFailures().empty());

    // F2 still reaches another program's focused window.
    Display* d = keys.display;
    const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 40, 40, 0, 0, 0);
    XSelectInput(d, win, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, win);
    XEvent event;
    do
        XNextEvent(d, &event);
    while (event.type != MapNotify);
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    QSignalSpy shots(w.actShotFrame, &QAction::triggered);
    keys.tap(XK_F2);
    bool seen = false;
    ASSERT_TRUE(waitUntil([&] {
        while (XPending(d) > 0) {
            XNextEvent(d, &event);
            seen = seen || (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_F2);
        }
        return seen;
    }));
    EXPECT_EQ(shots.count(), 0);
    XDestroyWindow(d, win);
    XSync(d, False);
}

} // namespace
} // namespace quorvid::test

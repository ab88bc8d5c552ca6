// The main window and the file browser on a bare X server (no window
// manager), driven as a user drives them: keys and clicks through XTest from
// another client reach the real widgets. The file commands' keys in either
// window, the DV transport keys, the file menu and the video area's menu,
// the browser's own title band, and the magnet of both windows.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/controls/ThumbnailGrid.h"
#include "platform/shell/FileUrl.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/FakePrograms.h"
#include "tests/app/support/MainFixture.h"
#include "tests/app/support/XClip.h"
#include "tests/platform/shell/ScopedEnv.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/app/support/XWindows.h"

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::LangKey;

std::string lang(LangKey key)
{
    return settings::Lang(key);
}

class SkinnedWindowsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(x.display, nullptr);
    }

    static void show(XClient& x, QWidget& window)
    {
        window.show();
        ASSERT_TRUE(waitViewable(x, window, false));
    }

    // Both windows whole on the 1280 x 720 screen, the browser docked at the
    // main window's right edge.
    static void placeSideBySide(XClient& x, app::TfrmMain& w)
    {
        w.move(60, 40);
        w.FileListForm->move(660, 40);
        ASSERT_TRUE(waitAt(x, w, {60, 40}));
        ASSERT_TRUE(waitAt(x, *w.FileListForm, {660, 40}));
    }

    // A click on the window's title, as a user does before typing into it.
    static void activateByTitle(XClient& x, QWidget& window, QWidget& title)
    {
        PointerHand hand(x);
        ASSERT_TRUE(hand.click(rootCentreOf(x, window, title)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000));
    }

    static int rowOf(app::TFileListForm& browser, const std::string& caption)
    {
        for (int i = 0; i < browser.EntryCount(); ++i)
            if (browser.EntryCaption(i) == caption)
                return i;
        return -1;
    }

    // A click on an entry of the grid: it alone is selected, and the browser
    // has the keyboard.
    static void clickEntry(XClient& x, app::TFileListForm& browser, const std::string& caption)
    {
        const int row = rowOf(browser, caption);
        ASSERT_GE(row, 0) << caption;
        app::ThumbnailGrid& grid = *browser.imvViewer;
        const QRect cell = grid.visualRect(grid.model()->index(row, 0));
        PointerHand hand(x);
        ASSERT_TRUE(hand.click(rootPointOf(x, browser, *grid.viewport(), cell.center())));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return grid.SelectedRowsInOrder() == std::vector<int>{row} &&
                       QApplication::activeWindow() == &browser;
            },
            10000));
    }

    XClient x;
};

// Del, F3, F5, Ctrl+O, Ctrl+P and Ctrl+C run the file commands on the
// browser's selection whether the main window or the browser has the
// keyboard, each once.
TEST_F(SkinnedWindowsX11Test, FileCommandKeysWorkInBothWindows)
{
    ASSERT_TRUE(platform::findExecutable("xclip")) << "xclip comes with scripts/install-deps.sh";
    for (const bool inBrowser : {false, true}) {
        SCOPED_TRACE(inBrowser ? "keys in the browser" : "keys in the main window");
        MainFixture f;
        app::TfrmMain& w = f.window();
        app::TFileListForm& browser = *w.FileListForm;
        ScopedEnv dataHome("XDG_DATA_HOME", (f.dir() / "data").string());
        FakePrograms fakes(f.dir().path() / "fakebin", false);
        fakes.add("xdg-open");
        std::vector<std::string> asked;
        browser.AskName = [&](const std::string&, const std::string& name) -> std::optional<std::string> {
            asked.push_back(name);
            return std::string("d");
        };
        const fs::path folder = f.root() + "OtherDevices/Default/";
        w.btnBFClick();          // browse mode, over the webcam's folders
        f.clock()->advance(100); // its first listing
        show(x, w);
        show(x, browser);
        placeSideBySide(x, w);
        QWidget& target = inBrowser ? static_cast<QWidget&>(browser) : w;
        QWidget& title = inBrowser ? static_cast<QWidget&>(*browser.lblTitle) : *w.lblMainTitle;
        auto select = [&](const std::string& caption) {
            clickEntry(x, browser, caption);
            activateByTitle(x, target, title);
        };

        // F5 lists what came into the folder.
        writeJpeg(folder / "a.jpg");
        writeBytes(folder / "c.avi", "video");
        writeJpeg(folder / "c.jpg");
        activateByTitle(x, target, title);
        x.tap(XK_F5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser.EntryCount() == 2; }, 10000));

        // Ctrl+C: the video with its thumbnail, for a file manager to paste.
        select("c.avi");
        QGuiApplication::clipboard()->setText("before");
        x.chord(XK_Control_L, XK_c);
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return QGuiApplication::clipboard()->mimeData()->hasFormat("text/uri-list"); }, 10000));
        const std::string uris =
            platform::fileUrl(folder / "c.avi") + "\r\n" + platform::fileUrl(folder / "c.jpg") + "\r\n";
        const platform::RunResult list = clipboardAs("text/uri-list");
        EXPECT_EQ(list.output, uris) << list.failure << list.errors;
        const platform::RunResult gnome = clipboardAs("x-special/gnome-copied-files");
        EXPECT_EQ(gnome.output,
                  "copy\n" + platform::fileUrl(folder / "c.avi") + "\n" + platform::fileUrl(folder / "c.jpg"))
            << gnome.failure << gnome.errors;

        // Ctrl+O opens it with the desktop's program, once.
        x.chord(XK_Control_L, XK_o);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fakes.logged().empty(); }, 10000));
        EXPECT_EQ(fakes.logged(),
                  std::vector<std::string>{"xdg-open\t" + platform::fileUrl(folder / "c.avi")});

        // Ctrl+P plays the selection.
        x.chord(XK_Control_L, XK_p);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Playlist.isEmpty(); }, 10000));
        EXPECT_EQ(w.Playlist, QStringList{QString::fromStdString((folder / "c.avi").string())});
        f.clock()->advance(1500);
        EXPECT_EQ(f.component().playerFile, (folder / "c.avi").string());
        w.btnStopClick();

        // F3 renames the video and its thumbnail.
        x.tap(XK_F3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder / "d.avi"); }, 10000));
        EXPECT_EQ(asked, std::vector<std::string>{"c.avi"});
        EXPECT_TRUE(fs::exists(folder / "d.jpg"));

        // Del moves both to the trash without a question.
        x.tap(XK_Delete);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(folder / "d.avi"); }, 10000));
        EXPECT_TRUE(fs::exists(f.dir() / "data/Trash/files/d.avi"));
        EXPECT_TRUE(fs::exists(f.dir() / "data/Trash/files/d.jpg"));
        EXPECT_EQ(browser.EntryCount(), 1);
        EXPECT_TRUE(f.messages().empty());

        // Where the trash cannot take a file, Del asks before deleting it
        // for good (the answer here is no: it stays).
        writeBytes(f.dir() / "blocker", "a file where the data folder should be");
        ScopedEnv brokenTrash("XDG_DATA_HOME", (f.dir() / "blocker/data").string());
        select("a.jpg");
        x.tap(XK_Delete);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.messages().empty(); }, 10000));
        EXPECT_EQ(f.messages().back().buttons, platform::ButtonYes | platform::ButtonNo);
        EXPECT_TRUE(fs::exists(folder / "a.jpg"));
        EXPECT_EQ(browser.EntryCount(), 1);
    }
}

// P, S, R, Ctrl+F and Ctrl+R send their DV commands while the DV command bar
// shows, in either window; elsewhere P is only a key.
TEST_F(SkinnedWindowsX11Test, DVTransportKeysWorkInTheDVMode)
{
    for (const bool inBrowser : {false, true}) {
        SCOPED_TRACE(inBrowser ? "keys in the browser" : "keys in the main window");
        MainFixture f;
        app::TfrmMain& w = f.window();
        app::TFileListForm& browser = *w.FileListForm;
        show(x, w);
        show(x, browser);
        QWidget& target = inBrowser ? static_cast<QWidget&>(browser) : w;
        QWidget& title = inBrowser ? static_cast<QWidget&>(*browser.lblTitle) : *w.lblMainTitle;
        activateByTitle(x, target, title);
        x.tap(XK_p); // home mode: no DV command
        w.btnDVClick();
        ASSERT_EQ(GlobalVars.WorkMode, settings::wmDV);
        activateByTitle(x, target, title);
        f.component().calls.clear();
        x.tap(XK_p);
        x.tap(XK_s);
        x.tap(XK_r);
        x.chord(XK_Control_L, XK_f);
        x.chord(XK_Control_L, XK_r);
        const std::vector<std::string> expected = {"DVCommand 0", "DVCommand 1", "DVCommand 6",
                                                   "DVCommand 12", "DVCommand 14"};
        auto commands = [&] {
            std::vector<std::string> sent;
            for (const std::string& call : f.component().calls)
                if (call.rfind("DVCommand", 0) == 0)
                    sent.push_back(call);
            return sent;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return commands().size() >= expected.size(); }, 10000));
        EXPECT_EQ(commands(), expected);
    }
}

// The browser's right click opens the file menu: Open, Copy, the hidden Cut,
// Delete, Rename, Play, a line, Refresh, with the language's captions and
// the commands' keys beside them.
TEST_F(SkinnedWindowsX11Test, FileMenuListsTheCommandsWithTheirKeys)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    app::TFileListForm& browser = *w.FileListForm;
    const fs::path folder = f.root() + "OtherDevices/Default/";
    writeJpeg(folder / "a.jpg");
    w.btnBFClick();
    w.RefreshFileList();
    show(x, w);
    show(x, browser);
    ASSERT_EQ(browser.EntryCount(), 1);
    clickEntry(x, browser, "a.jpg");
    const int row = rowOf(browser, "a.jpg");
    app::ThumbnailGrid& grid = *browser.imvViewer;
    const QPoint at =
        rootPointOf(x, browser, *grid.viewport(), grid.visualRect(grid.model()->index(row, 0)).center());
    PointerHand hand(x);
    ASSERT_TRUE(hand.click(at, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.mnuFile->isVisible(); }, 10000));

    struct Item {
        QAction* action;
        std::string caption;
        const char* keys;
        bool visible;
    };
    const Item expected[] = {
        {w.mniFile_Open, lang(LangKey::IDS_MAIN_MENU_OPENFILE), "Ctrl+O", true},
        {w.mniFile_Copy, lang(LangKey::IDS_MAIN_MENU_COPYFILE), "Ctrl+C", true},
        {w.mniFile_Cut, "Cut", "", false},
        {w.mniFile_Delete, lang(LangKey::IDS_MAIN_MENU_DELETEFILE), "Del", true},
        {w.mniFile_Rename, lang(LangKey::IDS_MAIN_MENU_RENAMEFILE), "F3", true},
        {w.mniFile_Play, lang(LangKey::IDS_MAIN_MENU_PLAYFILE), "Ctrl+P", true},
        {nullptr, "", "", true},
        {w.mniFile_Refresh, lang(LangKey::IDS_MAIN_MENU_REFRESHFILELIST), "F5", true},
    };
    const QList<QAction*> items = w.mnuFile->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Item& e = expected[i];
        QAction* item = items[static_cast<qsizetype>(i)];
        if (!e.action) {
            EXPECT_TRUE(item->isSeparator());
            continue;
        }
        EXPECT_EQ(item, e.action);
        EXPECT_EQ(item->text().toStdString(), e.caption);
        EXPECT_EQ(item->shortcut().toString(QKeySequence::PortableText).toStdString(), e.keys);
        EXPECT_TRUE(item->shortcut().isEmpty() || item->isShortcutVisibleInContextMenu());
        EXPECT_EQ(item->isVisible(), e.visible);
    }
    x.tap(XK_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.mnuFile->isVisible(); }, 10000));
}

// "Setting..." in the video area's menu opens the options dialog.
TEST_F(SkinnedWindowsX11Test, VideoAreaMenuOpensTheOptionsDialog)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    show(x, w);
    PointerHand hand(x);
    ASSERT_TRUE(hand.click(rootCentreOf(x, w, *w.OrvexWidget()), 3));
    QMenu& menu = *w.mnuInfomation;
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible() && viewable(x, menu); }, 10000));
    const QList<QAction*> items = menu.actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], w.btnFullScreen);
    EXPECT_FALSE(items[0]->isVisible()); // until the browse mode is first entered
    EXPECT_EQ(items[1], w.mnuSetting);
    EXPECT_EQ(items[1]->text().toStdString(), lang(LangKey::IDS_MAIN_MENU_SETTING));
    EXPECT_EQ(lang(LangKey::IDS_MAIN_MENU_SETTING), "Setting...");
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], w.mnuAbout);

    // The dialog is modal: it is seen and cancelled from inside its own loop.
    std::string seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == "frmSetting") {
            seen = modal->windowTitle().toStdString();
            qobject_cast<QDialog*>(modal)->reject();
        }
    });
    watch.start(20);
    hand.click(rootPosition(x, menu) + menu.actionGeometry(w.mnuSetting).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 20000));
    EXPECT_EQ(seen, lang(LangKey::IDS_SETTING_TITLE));
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
}

// Without a window manager the browser is still moved by its title, and its
// own buttons minimise the program and close it.
TEST_F(SkinnedWindowsX11Test, BrowserTitleBandMovesMinimisesAndClosesIt)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    app::TFileListForm& browser = *w.FileListForm;
    show(x, w);
    show(x, browser);
    placeSideBySide(x, w);
    EXPECT_EQ(browser.lblTitle->text().toStdString(), lang(LangKey::IDS_MAIN_BUTTON_FILELIST));
    EXPECT_TRUE(browser.windowFlags() & Qt::FramelessWindowHint);

    // Clear of the main window's and the screen's pull.
    PointerHand hand(x);
    const QPoint start = rootPosition(x, browser);
    ASSERT_TRUE(hand.drag(rootCentreOf(x, browser, *browser.lblTitle), QPoint(5, 5), 10));
    EXPECT_TRUE(waitAt(x, browser, start + QPoint(50, 50)));

    ASSERT_TRUE(hand.click(rootCentreOf(x, browser, *browser.btnMin)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized() && browser.isMinimized(); }, 10000));
    EXPECT_TRUE(w.FileListVisible);
    w.showNormal();
    browser.showNormal();
    ASSERT_TRUE(waitViewable(x, browser, false));

    ASSERT_TRUE(hand.click(rootCentreOf(x, browser, *browser.btnClose)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewable(x, browser); }, 10000));
    EXPECT_FALSE(browser.isVisible());
    EXPECT_FALSE(w.FileListVisible);
}

// After a drag, a window comes to rest against the work area's edge within
// 15 pixels and against the other window within 20; the main window
// carries the browser docked to it. (The screen: 1280 x 720; the main
// window at 340, 140, 600 x 439; the browser 360 x 439.)
TEST_F(SkinnedWindowsX11Test, MagnetSnapsAfterADragAndCarriesTheDockedBrowser)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    app::TFileListForm& browser = *w.FileListForm;
    show(x, w);
    show(x, browser);
    PointerHand hand(x);
    struct Case {
        const char* name;
        bool dragMain;
        QPoint browserStart;
        QPoint step;
        int steps;
        QPoint mainEnd;
        QPoint browserEnd;
    };
    const Case cases[] = {
        {"the browser comes to the main window's side",
         false,
         {980, 300},
         {-3, 0},
         10,
         {340, 140},
         {940, 300}},
        {"the browser comes to the screen's left edge", false, {60, 250}, {-5, 0}, 10, {340, 140}, {0, 250}},
        {"the browser stays out of reach", false, {60, 250}, {-4, 0}, 11, {340, 140}, {16, 250}},
        {"the main window goes to the screen's top with the browser docked",
         true,
         {940, 140},
         {0, -10},
         13,
         {340, 0},
         {940, 0}},
        {"the main window leaves the browser that is not docked",
         true,
         {980, 140},
         {0, 10},
         5,
         {340, 190},
         {980, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.move(340, 140);
        browser.move(c.browserStart);
        ASSERT_TRUE(waitAt(x, w, {340, 140}));
        ASSERT_TRUE(waitAt(x, browser, c.browserStart));
        QWidget& moved = c.dragMain ? static_cast<QWidget&>(w) : browser;
        QWidget& title = c.dragMain ? static_cast<QWidget&>(*w.lblMainTitle) : *browser.lblTitle;
        ASSERT_TRUE(hand.drag(rootCentreOf(x, moved, title), c.step, c.steps));
        EXPECT_TRUE(waitAt(x, w, c.mainEnd)) << rootPosition(x, w).x() << "," << rootPosition(x, w).y();
        EXPECT_TRUE(waitAt(x, browser, c.browserEnd))
            << rootPosition(x, browser).x() << "," << rootPosition(x, browser).y();
    }
}

} // namespace
} // namespace quorvid::test

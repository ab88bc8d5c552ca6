// The main window's tray icon on a real X server: first with no tray host
// (hiding minimises), then with a small tray host of the test's own that
// docks the icon, so that clicks reach it through XTest.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "settings/Globals.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/MainFixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>

namespace quorvid::test {
namespace {

using app::TfrmMain;
using settings::GlobalVars;

// Owns _NET_SYSTEM_TRAY_S0 and docks every icon that asks into its window.
class TrayHost {
public:
    // Opens a connection of its own to the default X display; when it fails, display_ stays null,
    // the constructor and destructor do nothing, and ok() is false, so callers check ok() before
    // pump, iconShown or click, which use the display as given.
    TrayHost() : display_(XOpenDisplay(nullptr))
    {
        if (!display_)
            return;
        const Window root = DefaultRootWindow(display_);
        // A grey window 120 by 32 pixels at root position 1150,680, mapped so that icons docked
        // inside it are viewable and can take clicks.
        window_ = XCreateSimpleWindow(display_, root, 1150, 680, 120, 32, 0, 0, 0x808080);
        XMapWindow(display_, window_);
        const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
        opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        // Owning this selection is what makes a tray available to clients; the MANAGER message
        // below tells clients already listening on the root window of the new owner, carrying the
        // selection atom and the owner window.
        XSetSelectionOwner(display_, selection, window_, CurrentTime);
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = root;
        manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
        manager.xclient.format = 32;
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = static_cast<long>(selection);
        manager.xclient.data.l[2] = static_cast<long>(window_);
        // Sent to the root with StructureNotifyMask, the mask tray clients select to hear of a
        // manager; XSync flushes it before the constructor returns.
        XSendEvent(display_, root, False, StructureNotifyMask, &manager);
        XSync(display_, False);
    }
    // Destroying the window also ends its selection ownership; copying is deleted because two
    // copies would close the same display twice.
    ~TrayHost()
    {
        if (!display_)
            return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ok() const { return display_ != nullptr; }

    // Whether an icon is docked and shown (an icon may be docked again
    // under a new window; the one shown now is the one clicked).
    bool iconShown()
    {
        pump();
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // icon_ is reset first so that a host with no viewable child reports none; XQueryTree
        // lists children bottom to top, so with several viewable the topmost wins.
        icon_ = 0;
        if (!XQueryTree(display_, window_, &rootReturn, &parent, &children, &count))
            return false;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                icon_ = children[i];
        }
        // XQueryTree allocates the child list, which may be null when there are no children; it is
        // freed only when present.
        if (children)
            XFree(children);
        return icon_ != 0;
    }

    // Handles dock requests that have arrived.
    void pump()
    {
        // Drains every queued event without blocking; only tray-opcode ClientMessages whose
        // data.l[1] is 0 are handled, and all other events are dropped.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode_ &&
                event.xclient.data.l[1] == 0 /* request dock */) {
                // data.l[2] holds the icon's window; it is placed at 4,4 and sized 24 by 24, so
                // its middle is 12,12, the point click() aims at.
                icon_ = static_cast<Window>(event.xclient.data.l[2]);
                XReparentWindow(display_, icon_, window_, 4, 4);
                XResizeWindow(display_, icon_, 24, 24);
                XMapRaised(display_, icon_);
                XSync(display_, False);
            }
        }
    }

    // A click with button on the middle of the docked icon, above every
    // other window.
    void click(unsigned button)
    {
        // Refreshes icon_ to the icon shown now, since a re-docked icon has a new window.
        iconShown();
        XRaiseWindow(display_, window_);
        int x = 0, y = 0;
        Window child = 0;
        // Maps the icon's middle to root coordinates; screen -1 in the motion event means the
        // current screen.
        XTranslateCoordinates(display_, icon_, DefaultRootWindow(display_), 12, 12, &x, &y, &child);
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);

        // Press and release back to back make one click; XSync sends both to the server before
        // returning.
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_ = 0;
    Window icon_ = 0;
    Atom opcode_ = 0;
};

// Polls every 20 ms, about 150 times for the default 3000 ms, handling the host's dock requests
// first when a host is given and running Qt's events between polls; the last check after the loop
// catches a condition met during the final wait.
bool waitUntil(const std::function<bool()>& done, TrayHost* host = nullptr, int timeoutMs = 3000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (host)
            host->pump();
        if (done())
            return true;
        QTest::qWait(20);
    }
    return done();
}

// Keeps the menu's visible, non-separator actions in menu order, so a test can compare them with
// an exact list.
std::vector<QAction*> shownItems(QMenu* menu)
{
    std::vector<QAction*> items;
    for (QAction* a : menu->actions())
        if (a->isVisible() && !a->isSeparator())
            items.push_back(a);
    return items;
}

class MainTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        // These tests talk to the X server through Xlib and XTest, so Qt must run on its xcb
        // platform.
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    }
};

TEST_F(MainTrayTest, WithoutATrayHidingMinimisesSoTheWindowCanComeBack)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    MainFixture f;
    TfrmMain& w = f.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.CoolTrayIconClick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    w.CoolTrayIconClick();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainTrayTest, ClicksHideAndRestoreTheWindowsAndTheMenuFollowsTheMode)
{
    TrayHost host;
    ASSERT_TRUE(host.ok());
    // Qt has to see the new manager before the window makes its tray icon.
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, &host));

    MainFixture f;
    TfrmMain& w = f.window();
    ASSERT_NE(w.TrayIcon(), nullptr);
    EXPECT_EQ(w.TrayIcon()->toolTip(), w.windowTitle());
    w.show();
    w.FileListForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.FileListVisible);
    ASSERT_TRUE(waitUntil([&] { return host.iconShown(); }, &host));

    host.click(Button1);
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }, &host));
    EXPECT_FALSE(w.FileListForm->isVisible());
    EXPECT_FALSE(w.isMinimized());
    // A second press within the interval would be a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    host.click(Button1);
    ASSERT_TRUE(waitUntil([&] { return w.isVisible(); }, &host));
    EXPECT_TRUE(w.FileListForm->isVisible());

    struct Case {
        settings::TWorkMode mode;
        std::vector<QAction*> items;
    };
    for (const Case& c :
         {Case{settings::wmDV, {w.mnuExit}},
          Case{settings::wmScreenRecord, {w.mnuStartScreenCapture, w.mnuScreenShotFrame, w.mnuExit}}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        GlobalVars.WorkMode = c.mode;
        // Waiting past the double-click interval keeps this right click from pairing with the
        // previous click.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        host.click(Button3);
        ASSERT_TRUE(waitUntil([&] { return w.pmScreenRecord->isVisible(); }, &host));
        EXPECT_EQ(shownItems(w.pmScreenRecord), c.items);
        // Hidden so that the next case's right click opens it afresh.
        w.pmScreenRecord->hide();
    }
    // GlobalVars outlives the test, so the mode is set back to home for later tests.
    GlobalVars.WorkMode = settings::wmHome;
}

} // namespace
} // namespace quorvid::test

// Dragging the skinned windows by their titles under a window manager
// (openbox on the test's own Xvfb), with the pointer driven through XTest
// from another client as a user's hand would drive it.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/MainFixture.h"
#include "tests/support/WindowManager.h"

#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <memory>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/app/support/XWindows.h"

namespace quorvid::test {
namespace {

class WindowDragWmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* display = std::getenv("DISPLAY");
        manager_ = std::make_unique<WindowManager>(display ? display : "");
    }
    static void TearDownTestSuite() { manager_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(manager_ && manager_->running()) << (manager_ ? manager_->error() : "");
        ensureQApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(x.display, nullptr);
    }

    static std::unique_ptr<WindowManager> manager_;
    XClient x;
};

std::unique_ptr<WindowManager> WindowDragWmTest::manager_;

// A press on the title, ten steps of (5, 5) and a release move the window by
// exactly (50, 50), twice: the window follows the hand, wherever the manager
// put its frame.
TEST_F(WindowDragWmTest, TitleDragMovesTheWindowExactlyByTheHandsWay)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    app::TFileListForm& browser = *w.FileListForm;
    PointerHand hand(x);
    struct Case {
        const char* name;
        QWidget* window;
        QWidget* title;
    };
    w.show();
    ASSERT_TRUE(waitViewable(x, w, true));
    browser.show();
    ASSERT_TRUE(waitViewable(x, browser, true));
    // Whole on the 1280 x 720 screen and clear of its edges' pull, the
    // browser docked at the main window's right edge.
    w.move(60, 40);
    browser.move(660, 40);
    ASSERT_TRUE(waitAt(x, w, {60, 40}));
    ASSERT_TRUE(waitAt(x, browser, {660, 40}));
    for (const Case& c :
         {Case{"main window", &w, w.lblMainTitle}, Case{"file browser", &browser, browser.lblTitle}}) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const QPoint start = rootPosition(x, *c.window);
            const QPoint grip = rootCentreOf(x, *c.window, *c.title);
            ASSERT_TRUE(hand.drag(grip, QPoint(5, 5), 10));
            EXPECT_TRUE(waitAt(x, *c.window, start + QPoint(50, 50)))
                << "from " << start.x() << "," << start.y() << " to " << rootPosition(x, *c.window).x() << ","
                << rootPosition(x, *c.window).y();
        }
        if (c.window == &w) {
            EXPECT_TRUE(waitAt(x, browser, {760, 140})) << "the docked browser comes along";
        }
    }
}

// The browser's minimise button minimises the program: the manager iconifies
// both windows; the way back (the tray's) shows both again.
TEST_F(WindowDragWmTest, BrowserMinimiseButtonIconifiesTheProgram)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    app::TFileListForm& browser = *w.FileListForm;
    PointerHand hand(x);
    w.show();
    ASSERT_TRUE(waitViewable(x, w, true));
    browser.show();
    ASSERT_TRUE(waitViewable(x, browser, true));
    w.move(60, 40);
    browser.move(660, 40);
    ASSERT_TRUE(waitAt(x, browser, {660, 40}));

    ASSERT_TRUE(hand.click(rootCentreOf(x, browser, *browser.btnMin)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return iconic(x, w) && iconic(x, browser); }, 20000));
    EXPECT_FALSE(viewable(x, w));
    EXPECT_FALSE(viewable(x, browser));
    EXPECT_TRUE(w.FileListVisible);

    w.CoolTrayIconClick();
    EXPECT_TRUE(waitViewable(x, w, true));
    EXPECT_TRUE(waitViewable(x, browser, true));
}

} // namespace
} // namespace quorvid::test

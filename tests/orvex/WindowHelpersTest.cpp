/*
 * Tests the window helpers against one QApplication that App makes on first use and never deletes,
 * so every test in the process shares it. Each test calls App before it needs the GUI, or first
 * runs a helper on a separate std::thread to see how it answers off the GUI thread. Drain then
 * delivers queued work, so posted paints and queued lambdas take effect before the checks that
 * follow.
 */
#include <gtest/gtest.h>

#include "orvex/WindowHelpers.h"

#include <QApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QWidget>

#include <thread>

using namespace quorvid::orvex;

namespace {

QApplication& App()
{
    // Static because QApplication keeps using argc and argv for its whole life; locals would
    // dangle once App returned.
    static int Argc = 1;
    static char Name[] = "orvex-window-helpers-test";
    static char* Argv[] = {Name, nullptr};
    static QApplication* Instance = new QApplication(Argc, Argv);
    return *Instance;
}

class PaintCounter : public QWidget {
public:
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++Paints; }
};

// Several rounds, so that events posted while earlier ones are handled, such as a paint following
// an update, are delivered too.
void Drain()
{
    for (int I = 0; I < 5; ++I)
        QCoreApplication::processEvents();
}

} // namespace

TEST(WindowHelpers, ScreenColourDepthNeedsAScreen)
{
    // Only when no earlier test has created the application; once App has run, this branch is
    // skipped.
    if (QCoreApplication::instance() == nullptr) {
        EXPECT_EQ(ScreenColourDepth(), 0);
    }
    App();
    const int Depth = ScreenColourDepth();
    EXPECT_TRUE(Depth == 16 || Depth == 24 || Depth == 32) << Depth;
}

TEST(WindowHelpers, PostPaintOnlyForAVisibleWindow)
{
    App();
    EXPECT_FALSE(PostPaint(nullptr));
    PaintCounter Window;
    Window.resize(64, 48);
    EXPECT_FALSE(PostPaint(&Window)) << "not shown yet";
    Window.show();
    Drain();
    // Paints caused by showing the window are cleared, so the checks below count only the posted
    // one.
    Window.Paints = 0;
    ASSERT_TRUE(PostPaint(&Window));
    EXPECT_EQ(Window.Paints, 0) << "the paint is posted, not done inside the call";
    Drain();
    EXPECT_GE(Window.Paints, 1);
    Window.hide();
    EXPECT_FALSE(PostPaint(&Window));
}

TEST(WindowHelpers, ProcessingMessagesRunsPendingWorkButNeverNests)
{
    App();
    int Ran = 0;
    bool NestedResult = true;
    QMetaObject::invokeMethod(
        &App(),
        [&] {
            ++Ran;
            // Runs inside the outer ProcessMessagesUnlessClosing below, so the value it stores
            // shows what a nested call does.
            NestedResult = ProcessMessagesUnlessClosing();
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(ProcessMessagesUnlessClosing());
    EXPECT_EQ(Ran, 1);
    EXPECT_FALSE(NestedResult) << "a call from inside a call pumps nothing";

    bool OtherThread = true;
    std::thread([&] { OtherThread = ProcessMessagesUnlessClosing(); }).join();
    EXPECT_FALSE(OtherThread) << "only the GUI thread runs its loop";
}

TEST(WindowHelpers, OneHiddenParentWindowForTheProcess)
{
    bool OffGui = true;
    // Runs on a thread that is not the GUI thread, so it gets null whether or not the application
    // exists yet.
    std::thread([&] { OffGui = GlobalParentWindow() != nullptr; }).join();
    EXPECT_FALSE(OffGui);
    App();
    QWidget* Window = GlobalParentWindow();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(GlobalParentWindow(), Window);
    EXPECT_FALSE(Window->isVisible());
    QWidget DisplayWindow(Window);
    EXPECT_EQ(DisplayWindow.window(), Window) << "a display window can live in it";
}

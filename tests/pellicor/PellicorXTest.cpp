// Region selection driven through the real X server with XTest: drags in
// every direction, moving and resizing, the ways to cancel, the texts in the
// overlay, and a selection from inside a modal dialog. The same program runs
// again under QT_SCALE_FACTOR=2, where edges must still be root pixels.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "pellicor/Pellicor.h"
#include "tests/platform/x11/X11Painter.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Edges {
    int32_t left = 7, top = 7, right = 7, bottom = 7;
    bool operator==(const Edges&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Edges& e)
{
    return out << "{" << e.left << ", " << e.top << ", " << e.right << ", " << e.bottom << "}";
}

QWidget* overlay()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PellicorSelection" && w->isVisible())
            return w;
    return nullptr;
}

class PellicorX : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "pellicor_x_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv); // lives until the process ends
    }

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override { XCloseDisplay(display); }

    // Pointer and keys, as a user would give them.
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
    }
    void button(int number, bool down)
    {
        XTestFakeButtonEvent(display, static_cast<unsigned>(number), down ? True : False, CurrentTime);
        XFlush(display);
    }
    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
    }
    std::vector<std::function<void()>> dragSteps(int x0, int y0, int x1, int y1)
    {
        return {[=, this] { moveTo(x0, y0); }, [=, this] { button(1, true); },
                [=, this] { moveTo((x0 + x1) / 2, (y0 + y1) / 2); }, [=, this] { moveTo(x1, y1); },
                [=, this] { button(1, false); }};
    }

    // Runs CatchSubArea while the steps are played one by one once the
    // overlay holds its grabs; Escape ends a selection that the steps left
    // open. Returns what GetSelectRect gives then.
    std::pair<uint8_t, Edges> select(std::vector<std::function<void()>> steps)
    {
        QTimer timer;
        size_t next = 0;
        int ticks = 0;
        timer.setInterval(40);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* o = overlay();
            if (++ticks == 400 && o) { // a guard: the steps should have ended it long before
                ADD_FAILURE() << "the selection did not end";
                o->close();
                return;
            }
            if (!o || !o->property("ready").toBool())
                return;
            if (next < steps.size())
                steps[next++]();
        });
        timer.start();
        CatchSubArea();
        timer.stop();
        Edges edges;
        const uint8_t result = GetSelectRect(&edges.left, &edges.top, &edges.right, &edges.bottom);
        return {result, edges};
    }

    Display* display = XOpenDisplay(nullptr);
};

} // namespace

TEST_F(PellicorX, DragsInEveryDirectionGiveOrderedEdgesInRootPixels)
{
    struct Case {
        int x0, y0, x1, y1;
    };
    for (const Case& c : {Case{101, 81, 301, 181}, Case{301, 81, 101, 181}, Case{101, 181, 301, 81},
                          Case{301, 181, 101, 81}}) {
        SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0));
        auto steps = dragSteps(c.x0, c.y0, c.x1, c.y1);
        steps.push_back([this] { key(XK_Return); });
        const auto [result, edges] = select(steps);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(edges, (Edges{101, 81, 301, 181}));
    }
}

TEST_F(PellicorX, MoveResizeAndConfirmByDoubleClick)
{
    auto steps = dragSteps(101, 81, 300, 180);
    // Move by (+20, +11), then pull the right edge out to x = 450.
    for (auto& s : std::vector<std::function<void()>>{
             [this] { moveTo(151, 121); }, [this] { button(1, true); }, [this] { moveTo(161, 126); },
             [this] { moveTo(171, 132); }, [this] { button(1, false); }, [this] { moveTo(320, 150); },
             [this] { button(1, true); }, [this] { moveTo(400, 150); }, [this] { moveTo(450, 150); },
             [this] { button(1, false); }, [this] { moveTo(200, 150); },
             [this] {
                 button(1, true);
                 button(1, false);
                 button(1, true);
                 button(1, false);
             }})
        steps.push_back(s);
    const auto [result, edges] = select(steps);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(edges, (Edges{121, 92, 450, 191}));
}

// A busy machine handles events late: by then the pointer is elsewhere. The
// whole band and move come in one burst, and the server has the pointer far
// away before the overlay sees the first of them; odd pixels tell a rounded
// position from the exact one under scaling.
TEST_F(PellicorX, EdgesLieWhereTheEventsHappenedNotWhereThePointerIsWhenHandled)
{
    const std::vector<std::function<void()>> steps = {[this] {
                                                          moveTo(101, 81);
                                                          button(1, true);
                                                          moveTo(200, 130);
                                                          moveTo(300, 180);
                                                          button(1, false);
                                                          // Move by (+19, +11).
                                                          moveTo(151, 121);
                                                          button(1, true);
                                                          moveTo(170, 132);
                                                          button(1, false);
                                                          moveTo(500, 400);
                                                          XSync(display, False);
                                                      },
                                                      [this] { key(XK_Return); }};
    const auto [result, edges] = select(steps);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(edges, (Edges{120, 92, 319, 191}));
}

TEST_F(PellicorX, EscapeRightClickAndAClickWithoutDragCancel)
{
    // A good selection first, so a cancel that kept it would show.
    auto good = dragSteps(10, 10, 60, 60);
    good.push_back([this] { key(XK_Return); });
    ASSERT_EQ(select(good).first, 1);

    auto escape = dragSteps(101, 81, 300, 180);
    escape.push_back([this] { key(XK_Escape); });
    auto rightClick = dragSteps(101, 81, 300, 180);
    rightClick.push_back([this] { button(3, true); });
    rightClick.push_back([this] { button(3, false); });
    std::vector<std::function<void()>> clickOnly = {[this] { moveTo(200, 200); }, [this] { button(1, true); },
                                                    [this] { button(1, false); }, [this] { key(XK_Return); }};
    std::vector<std::function<void()>> doubleClickOnly = {[this] { moveTo(200, 200); },
                                                          [this] {
                                                              button(1, true);
                                                              button(1, false);
                                                              button(1, true);
                                                              button(1, false);
                                                          }};
    for (auto* steps : {&escape, &rightClick, &clickOnly, &doubleClickOnly}) {
        const auto [result, edges] = select(*steps);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(edges, Edges{}); // nothing written
    }
}

TEST_F(PellicorX, LanguageTextsAndThePixelColourAppearPerStage)
{
    quorvid::test::X11Painter painter;
    ASSERT_TRUE(painter.ok());
    painter.paint([](int, int) { return 0x123456ul; });
    const std::vector<std::string> texts = {"Pixel ü",  "Zieh",     "Esc beendet", "Loslassen",
                                            "Esc!",     "Anpassen", "Doppelklick", "Rechtsklick",
                                            "Ursprung", "Größe",    "Zeiger"};
    using Setter = void (*)(const char*);
    const Setter setters[] = {SetLanguage_1, SetLanguage_2,  SetLanguage_3, SetLanguage_4,
                              SetLanguage_5, SetLanguage_6,  SetLanguage_7, SetLanguage_8,
                              SetLanguage_9, SetLanguage_10, SetLanguage_11};
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string copy = texts[i];
        setters[i](copy.c_str());
        copy.assign(copy.size(), 'x'); // the library keeps its own copy
    }
    QString idle, dragging, adjusting;
    const auto panel = [] { return overlay()->property("panelText").toString(); };
    // Each reading waits a step for the events before it to arrive.
    const auto wait = [] {};
    std::vector<std::function<void()>> steps = {[this] { moveTo(90, 70); },
                                                [this] { moveTo(101, 81); },
                                                wait,
                                                [&] { idle = panel(); },
                                                [this] { button(1, true); },
                                                [this] { moveTo(200, 150); },
                                                wait,
                                                [&] { dragging = panel(); },
                                                [this] { button(1, false); },
                                                wait,
                                                [&] { adjusting = panel(); },
                                                [this] { key(XK_Escape); }};
    select(steps);
    for (int n : {1, 2, 3, 9, 10, 11})
        EXPECT_TRUE(idle.contains(QString::fromStdString(texts[n - 1]))) << n << ": " << idle.toStdString();
    for (int n : {4, 5})
        EXPECT_TRUE(dragging.contains(QString::fromStdString(texts[n - 1])))
            << n << ": " << dragging.toStdString();
    for (int n : {6, 7, 8})
        EXPECT_TRUE(adjusting.contains(QString::fromStdString(texts[n - 1]))) << n;
    EXPECT_FALSE(idle.contains(QString::fromStdString(texts[3])));
    EXPECT_TRUE(idle.contains("RGB(18, 52, 86)")) << idle.toStdString();
    EXPECT_TRUE(idle.contains("101, 81")) << idle.toStdString();
    EXPECT_TRUE(dragging.contains("99 x 69")) << dragging.toStdString(); // the distance dragged
}

TEST_F(PellicorX, WorksFromInsideAModalDialog)
{
    QDialog dialog;
    dialog.resize(200, 100);
    std::pair<uint8_t, Edges> outcome;
    QTimer::singleShot(0, &dialog, [&] {
        auto steps = dragSteps(301, 181, 101, 81);
        steps.push_back([this] { key(XK_KP_Enter); });
        outcome = select(steps);
        dialog.accept();
    });
    QTimer::singleShot(20000, &dialog, &QDialog::reject); // a guard
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(outcome.first, 1);
    EXPECT_EQ(outcome.second, (Edges{101, 81, 301, 181}));
}

// The display windows without a graph: window settings and their partner
// rules, the monitor table, the layout of a form and the input that reaches
// the component from it (Qt's offscreen screen).
#include "orvex/Displays.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QTest>
#include <QVBoxLayout>

namespace quorvid::orvex {
namespace {

using test::TestApplication;

// Fixture that sizes a fresh component to 400x400 and installs two side-by-side 640x480 monitors,
// so monitor 1 begins at x 640; the free-window and drag cases below rely on that offset.
class DisplayLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Component = std::make_unique<TOrvex>();
        Component->resize(400, 400);
        InstallMonitorTable({QRect(0, 0, 640, 480), QRect(640, 0, 640, 480)});
    }
    // The component is destroyed first, then the monitor table is emptied; the table is installed
    // through a free function, so clearing it keeps these two monitors from reaching later tests,
    // which fall back to Qt's screens.
    void TearDown() override
    {
        Component.reset();
        InstallMonitorTable({});
    }
    TDisplays& D() { return Component->Engine().Displays(); }
    // Record 0 shown in window 0, laid out for a capture of VideoW x VideoH.
    TDisplayForm* Lay(int VideoW, int VideoH)
    {
        Component->Engine().Settings.VideoWidth = VideoW;
        Component->Engine().Settings.VideoHeight = VideoH;
        D().Records[dr_Main].Window = &D().Windows[0];
        D().PlaceDisplayForm(dr_Main, false);
        D().LayoutDisplay(dr_Main);
        return D().Records[dr_Main].Form.data();
    }
    std::unique_ptr<TOrvex> Component;
};

// Worked cases: 640x480 in 400x400 scales by 400/640 to 400x300, leaving (400-300)/2 = 50 above
// and below. 320x240 in 400x100 is height-bound: width 100*320/240 = 133, x (400-133)/2 = 133. A
// missing video dimension gives the whole area, and no room gives an empty rectangle.
TEST(DisplayGeometry, VideoRectangleKeepsTheShapeCentredAndNeverDividesByZero)
{
    struct Case {
        int W, H, VideoW, VideoH;
        bool Keep;
        QRect Expected;
    };
    const Case Cases[] = {
        {400, 400, 640, 480, true, QRect(0, 50, 400, 300)},
        {400, 100, 320, 240, true, QRect(133, 0, 133, 100)},
        {400, 400, 640, 480, false, QRect(0, 0, 400, 400)},
        {400, 300, 640, 0, true, QRect(0, 0, 400, 300)}, // no video height yet
        {400, 300, 0, 480, true, QRect(0, 0, 400, 300)}, // no video width yet
        {0, 300, 640, 480, true, QRect(0, 0, 0, 0)},     // no room at all
        {-20, -5, 640, 480, true, QRect(0, 0, 0, 0)},    // a negative size is no room
        {1280, 480, 640, 480, true, QRect(320, 0, 640, 480)},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FitVideoRect(C.W, C.H, C.VideoW, C.VideoH, C.Keep), C.Expected)
            << C.W << "x" << C.H << " video " << C.VideoW << "x" << C.VideoH;
}

// A point is scaled from the rectangle to a 640x480 video: (200,200) in (0,50,400,300) becomes
// (200*640/400, (200-50)*480/300) = (320,240). Points in the bands, and any point of an empty
// rectangle, return false.
TEST(DisplayGeometry, PointsMapIntoTheVideoRectangleOnly)
{
    struct Case {
        QRect Rect;
        QPoint At;
        bool Inside;
        QPoint Expected;
    };
    const Case Cases[] = {
        {QRect(0, 0, 400, 300), QPoint(200, 150), true, QPoint(320, 240)},
        {QRect(0, 50, 400, 300), QPoint(200, 200), true, QPoint(320, 240)}, // under a band of 50
        {QRect(0, 50, 400, 300), QPoint(200, 20), false, {}},               // in the band above
        {QRect(0, 50, 400, 300), QPoint(200, 380), false, {}},              // in the band below
        {QRect(133, 0, 133, 100), QPoint(100, 50), false, {}},              // left band
        {QRect(133, 0, 133, 100), QPoint(133, 0), true, QPoint(0, 0)},
        {QRect(0, 0, 0, 300), QPoint(0, 0), false, {}}, // an empty rectangle maps nothing
        {QRect(0, 0, 400, 0), QPoint(0, 0), false, {}},
    };
    for (const Case& C : Cases) {
        // Preset to an impossible value so that an inside case which never writes the output
        // fails; outside cases do not look at it.
        QPoint Out(-7, -7);
        EXPECT_EQ(FormToVideo(C.Rect, C.At, 640, 480, Out), C.Inside) << C.At.x() << "," << C.At.y();
        if (C.Inside) {
            EXPECT_EQ(Out, C.Expected);
        }
    }
}

// The zoom is a percentage: 150 gives 320*1.5 by 240*1.5 = 480x360. Zero and negative zooms leave
// the size as it is, like 100.
TEST(DisplayGeometry, ZoomScalesTheDisplaySize)
{
    EXPECT_EQ(ZoomedSize(320, 240, 150), QSize(480, 360));
    EXPECT_EQ(ZoomedSize(320, 240, 50), QSize(160, 120));
    EXPECT_EQ(ZoomedSize(320, 240, 100), QSize(320, 240));
    EXPECT_EQ(ZoomedSize(320, 240, 0), QSize(320, 240));
    EXPECT_EQ(ZoomedSize(320, 240, -3), QSize(320, 240));
}

TEST(VideoWindows, StartWithTheirDefaults)
{
    TVideoWindow Display(0), Dual(1);
    // The two windows differ only at indices 0, 2, 13 and 15.
    const int DisplayDefaults[] = {1, 1, 1, 0, 1, 0, 1, 1, 0, 320, 240, 320, 240, 10, 10, 0};
    const int DualDefaults[] = {0, 1, 0, 0, 1, 0, 1, 1, 0, 320, 240, 320, 240, 400, 10, 1};
    for (int Index = 0; Index < vw_SettingCount; ++Index) {
        EXPECT_EQ(Display.Get(Index), DisplayDefaults[Index]) << Index;
        EXPECT_EQ(Dual.Get(Index), DualDefaults[Index]) << Index;
    }
    // Indices outside 0..vw_SettingCount-1 read as 0 rather than failing.
    EXPECT_EQ(Display.Get(-1), 0);
    EXPECT_EQ(Display.Get(vw_SettingCount), 0);
    EXPECT_EQ(Display.DragPoint.x(), -1);
    EXPECT_EQ(Display.LastKey, 32);
}

TEST(VideoWindows, OneWindowAtMostIsEmbeddedFullScreenOrOnTheVideoPort)
{
    struct Case {
        int Index;
        int Turned; // the window switched on
    };
    const Case Cases[] = {{vw_Embedded, 1},   {vw_Embedded, 0},         {vw_FullScreen, 0},
                          {vw_FullScreen, 1}, {vw_VideoPortEnabled, 1}, {vw_VideoPortEnabled, 0}};
    for (const Case& C : Cases) {
        TVideoWindow W[2] = {TVideoWindow(0), TVideoWindow(1)};
        W[0].Partner = &W[1];
        W[1].Partner = &W[0];
        std::vector<std::pair<int, int>> Changes[2];
        for (int N = 0; N < 2; ++N)
            W[N].OnChange = [&Changes, N](TVideoWindow&, int Index, int Value) {
                Changes[N].push_back({Index, Value});
            };
        // The partner is switched on first with Set, so the exclusive flag has something to switch
        // off; its own change record is then cleared, so only the change under test is counted.
        W[1 - C.Turned].Set(C.Index, 1);
        Changes[0].clear();
        Changes[1].clear();
        W[1 - C.Turned].DragPoint = QPoint(5, 5);
        W[C.Turned].DragPoint = QPoint(5, 5);
        W[C.Turned].SetFlag(C.Index, true);
        EXPECT_TRUE(W[C.Turned].Flag(C.Index)) << C.Index;
        EXPECT_FALSE(W[1 - C.Turned].Flag(C.Index)) << C.Index;
        // Each window heard its own change once.
        EXPECT_EQ(Changes[C.Turned], (std::vector<std::pair<int, int>>{{C.Index, 1}}));
        EXPECT_EQ(Changes[1 - C.Turned], (std::vector<std::pair<int, int>>{{C.Index, 0}}));
        // Switching on embedded or full screen resets the drag point to -1, which means no drag;
        // the video port flag leaves it at 5.
        const bool ClearsDrag = C.Index != vw_VideoPortEnabled;
        EXPECT_EQ(W[C.Turned].DragPoint.x(), ClearsDrag ? -1 : 5);
    }
    // Other settings leave the partner alone, and an unchanged value calls nobody.
    TVideoWindow A(0), B(1);
    A.Partner = &B;
    B.Partner = &A;
    int Calls = 0;
    A.OnChange = [&](TVideoWindow&, int, int) { ++Calls; };
    // B's change is not reported to A's handler, and A's second identical SetFlag raises nothing.
    // Only A's first SetFlag and its width change call it, which makes the expected count two.
    B.SetFlag(vw_StayOnTop, true);
    A.SetFlag(vw_StayOnTop, true);
    A.SetFlag(vw_StayOnTop, true);
    A.Set(vw_Width, 500);
    EXPECT_TRUE(B.Flag(vw_StayOnTop));
    EXPECT_EQ(Calls, 2);
    EXPECT_EQ(A.Get(vw_Width), 500);
}

TEST(Monitors, SlotsOutsideTheTableAreAbsent)
{
    TestApplication();
    InstallMonitorTable({QRect(0, 0, 640, 480), QRect(640, 0, 640, 480)});
    QRect Rect;
    EXPECT_TRUE(MonitorRect(0, Rect));
    EXPECT_EQ(Rect, QRect(0, 0, 640, 480));
    EXPECT_TRUE(MonitorRect(1, Rect));
    EXPECT_EQ(Rect, QRect(640, 0, 640, 480));
    // Negative slots and every slot past the two installed ones report absent.
    for (int Absent : {-1, -5, 2, 9, 10, 12})
        EXPECT_FALSE(MonitorRect(Absent, Rect)) << Absent;
    EXPECT_EQ(PrimaryMonitorRect(), QRect(0, 0, 640, 480));
    // Back to Qt's screens: the offscreen platform has one, the primary.
    InstallMonitorTable({});
    // An empty table falls back to Qt's screens; the table still has a second slot, marked not
    // present.
    const auto Table = MonitorTable();
    EXPECT_TRUE(Table[0].Present);
    EXPECT_EQ(Table[0].Rect, QGuiApplication::primaryScreen()->geometry());
    EXPECT_FALSE(Table[1].Present);
}

TEST_F(DisplayLayoutTest, EmbeddedFormFillsThePanelWithBandsAroundThePicture)
{
    // Without auto size the embedded form takes the whole 400x400 panel, and the picture is
    // letterboxed inside it exactly as FitVideoRect computes.
    D().Windows[0].SetFlag(vw_AutoSize, false);
    TDisplayForm* Form = Lay(640, 480);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->parentWidget(), Component.get());
    EXPECT_EQ(Form->geometry(), QRect(0, 0, 400, 400));
    EXPECT_EQ(Form->VideoRect(), QRect(0, 50, 400, 300));
    EXPECT_EQ(Form->RendererWidget()->geometry(), QRect(0, 50, 400, 300));
    EXPECT_EQ(Form->RendererWidget()->objectName(), "VideoRenderer");

    // A border wider than the panel leaves no room, not a negative size.
    D().Options.BorderAllowance = 900;
    D().LayoutDisplay(dr_Main);
    EXPECT_EQ(Form->size(), QSize(0, 0));
    EXPECT_TRUE(Form->VideoRect().isEmpty());
}

TEST_F(DisplayLayoutTest, AutoSizeGivesThePanelTheZoomedVideoSize)
{
    // The form gets 150% of 320x240 = 480x360, and the panel adds the border allowance of 4 to
    // each dimension: 484x364.
    D().Options.PreviewZoomSize = 150;
    D().Options.BorderAllowance = 4;
    TDisplayForm* Form = Lay(320, 240);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->geometry(), QRect(0, 0, 480, 360));
    EXPECT_EQ(Component->size(), QSize(484, 364));
}

TEST_F(DisplayLayoutTest, FullScreenAndFreeWindowsFollowTheirMonitor)
{
    TVideoWindow& W = D().Windows[0];
    W.SetFlag(vw_Embedded, false);
    W.SetFlag(vw_AutoSize, false);
    W.Set(vw_Width, 300);
    W.Set(vw_Height, 200);
    struct Case {
        bool FullScreen;
        int Monitor;
        QRect Expected;
    };
    // A monitor number outside the table makes both kinds of window use monitor 0. A free window
    // sits at its stored position of 10,10 offset by its monitor's origin: 640+10 = 650 on monitor
    // 1.
    const Case Cases[] = {
        {true, 1, QRect(640, 0, 640, 480)},   {true, 0, QRect(0, 0, 640, 480)},
        {true, -1, QRect(0, 0, 640, 480)},    {true, 12, QRect(0, 0, 640, 480)},
        {false, 1, QRect(650, 10, 300, 200)}, {false, -1, QRect(10, 10, 300, 200)},
        {false, 12, QRect(10, 10, 300, 200)},
    };
    for (const Case& C : Cases) {
        W.SetFlag(vw_FullScreen, C.FullScreen);
        W.Set(vw_Monitor, C.Monitor);
        TDisplayForm* Form = Lay(640, 480);
        ASSERT_NE(Form, nullptr);
        EXPECT_TRUE(Form->isWindow());
        EXPECT_EQ(Form->geometry(), C.Expected) << C.FullScreen << " " << C.Monitor;
    }
}

TEST_F(DisplayLayoutTest, ClicksReportVideoPixelsInsideThePictureOnly)
{
    TVideoWindow& W = D().Windows[0];
    W.SetFlag(vw_AutoSize, false);
    TDisplayForm* Form = Lay(640, 480);
    ASSERT_NE(Form, nullptr);
    Component->Engine().EngineState = es_Preview;
    std::vector<std::tuple<int, int, int>> Downs, Ups;
    Component->OnMouseDown = [&](TOrvex*, int Window, Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
        Downs.emplace_back(Window, X, Y);
    };
    Component->OnMouseUp = [&](TOrvex*, int Window, Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
        Ups.emplace_back(Window, X, Y);
    };
    QTest::mouseClick(Form, Qt::LeftButton, {}, QPoint(200, 200)); // 200,150 in the picture
    QTest::mouseClick(Form, Qt::LeftButton, {}, QPoint(200, 20));  // the band above
    QTest::mouseClick(Form, Qt::LeftButton, {}, QPoint(399, 349)); // the picture's last pixel
    // The last pixel (399,349) maps to (399*640/400, (349-50)*480/300) = (638.4, 478.4), truncated
    // to (638,478). The click in the band raises neither event.
    EXPECT_EQ(Downs, (std::vector<std::tuple<int, int, int>>{{0, 320, 240}, {0, 638, 478}}));
    EXPECT_EQ(Ups, Downs);

    // Untranslated, the form's own coordinates (a press one less).
    Downs.clear();
    Ups.clear();
    D().Options.TranslateMouseCoordinates = false;
    QTest::mouseClick(Form, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(Downs, (std::vector<std::tuple<int, int, int>>{{0, 199, 19}}));
    EXPECT_EQ(Ups, (std::vector<std::tuple<int, int, int>>{{0, 200, 20}}));

    // Without a graph the window number is -1 and nothing is translated.
    Downs.clear();
    // Back in the idle state, with no graph, the same kind of click reports window -1 and the
    // form's own coordinates, whatever the translate option says.
    Component->Engine().EngineState = es_Idle;
    QTest::mousePress(Form, Qt::LeftButton, {}, QPoint(30, 40));
    QTest::mouseRelease(Form, Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(Downs, (std::vector<std::tuple<int, int, int>>{{-1, 30, 40}}));
}

TEST_F(DisplayLayoutTest, AFreeWindowIsDraggedInsteadOfReportingClicks)
{
    TVideoWindow& W = D().Windows[0];
    W.SetFlag(vw_Embedded, false);
    W.SetFlag(vw_AutoSize, false);
    W.Set(vw_Monitor, 1);
    TDisplayForm* Form = Lay(320, 240);
    ASSERT_NE(Form, nullptr);
    Component->Engine().EngineState = es_Preview;
    int Raised = 0;
    Component->OnMouseDown = [&](TOrvex*, int, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        ++Raised;
    };
    const QPoint Start = Form->pos();
    // Press at global (700,100), then move to (720,130): the pointer travels by (20,30).
    D().MouseDown(Form, Qt::LeftButton, {}, QPoint(5, 5), QPoint(700, 100));
    D().MouseMove(Form, {}, QPoint(25, 35), QPoint(720, 130));
    D().MouseUp(Form, Qt::LeftButton, {}, QPoint(25, 35));
    // A free window being dragged takes the mouse: no mouse-down event reaches the component.
    EXPECT_EQ(Raised, 0);
    EXPECT_EQ(Form->pos(), Start + QPoint(21, 31)); // the drag point is one short of the press
    EXPECT_EQ(W.Get(vw_Left), Form->x() - 640);     // stored relative to monitor 1
    EXPECT_EQ(W.Get(vw_Top), Form->y());
    // Releasing the button ends the drag, and the drag point goes back to -1.
    EXPECT_EQ(W.DragPoint.x(), -1);
}

TEST_F(DisplayLayoutTest, EscapeLeavesFullScreenUnlessTheHandlerChangesTheKey)
{
    TVideoWindow& W = D().Windows[0];
    W.SetFlag(vw_FullScreen, true);
    TDisplayForm* Form = Lay(640, 480);
    ASSERT_NE(Form, nullptr);
    std::vector<int> Keys;
    int Replace = 0;
    // The handler receives the key as a reference. Writing another value into it makes the code
    // act on that key, so an Escape replaced by 'x' does not leave full screen.
    D().Events.OnKeyPress = [&](TOrvex*, int Window, int& Key, int, Qt::KeyboardModifiers) {
        EXPECT_EQ(Window, 0);
        Keys.push_back(Key);
        if (Replace)
            Key = Replace;
    };
    QTest::keyClick(Form, Qt::Key_A);
    EXPECT_TRUE(W.Flag(vw_FullScreen));
    Replace = 'x';
    QTest::keyClick(Form, Qt::Key_Escape);
    EXPECT_TRUE(W.Flag(vw_FullScreen));
    Replace = 0;
    QTest::keyClick(Form, Qt::Key_Escape);
    EXPECT_FALSE(W.Flag(vw_FullScreen));
    // Key_A without Shift arrives as lowercase 'a', and Escape arrives as 27.
    EXPECT_EQ(Keys, (std::vector<int>{'a', 27, 27}));
}

TEST_F(DisplayLayoutTest, TheComponentsOwnKeyHandlerHearsTheKeyAndMayChangeIt)
{
    TVideoWindow& W = D().Windows[0];
    W.SetFlag(vw_FullScreen, true);
    TDisplayForm* Form = Lay(640, 480);
    ASSERT_NE(Form, nullptr);
    std::vector<int> OnComponent, OnSurface;
    char Replace = 0;
    // The component's handler runs before the displays' handler: the surface sees 'q' where the
    // component replaced Escape, and the replaced key stops full screen from being left.
    Component->OnKeyPress = [&](TOrvex* Sender, int Window, char& Key, int, Qt::KeyboardModifiers) {
        EXPECT_EQ(Sender, Component.get());
        EXPECT_EQ(Window, 0);
        OnComponent.push_back(static_cast<unsigned char>(Key));
        if (Replace)
            Key = Replace;
    };
    D().Events.OnKeyPress = [&](TOrvex*, int, int& Key, int, Qt::KeyboardModifiers) {
        OnSurface.push_back(Key);
    };
    QTest::keyClick(Form, Qt::Key_B);
    // The application turns Esc into another key: full screen stays.
    Replace = 'q';
    QTest::keyClick(Form, Qt::Key_Escape);
    EXPECT_TRUE(W.Flag(vw_FullScreen));
    Replace = 0;
    QTest::keyClick(Form, Qt::Key_Escape);
    EXPECT_FALSE(W.Flag(vw_FullScreen));
    EXPECT_EQ(OnComponent, (std::vector<int>{'b', 27, 27}));
    EXPECT_EQ(OnSurface, (std::vector<int>{'b', 'q', 27}));
}

} // namespace
} // namespace quorvid::orvex

namespace quorvid::orvex {
namespace {

TEST_F(DisplayLayoutTest, ASettingChangeWithoutAGraphSizesThePanelAndReportsTheVideoSize)
{
    std::vector<std::pair<int, int>> Resized;
    std::vector<std::pair<int, int>> ResizedOnComponent;
    // Both handlers are set so that one setting change can be seen to reach the displays' event
    // and the component's own event with the same size.
    D().Events.OnResizeVideo = [&](TOrvex*, int W, int H) { Resized.push_back({W, H}); };
    Component->OnResizeVideo = [&](TOrvex*, int W, int H) { ResizedOnComponent.push_back({W, H}); };
    Component->Engine().Settings.VideoWidth = 320;
    Component->Engine().Settings.VideoHeight = 240;
    D().Options.PreviewZoomSize = 200;
    // Embedded with auto size (the defaults): the panel takes the zoomed size.
    D().Windows[0].SetFlag(vw_KeepAspectRatio, false);
    ASSERT_FALSE(Resized.empty());
    EXPECT_EQ(Resized.back(), std::make_pair(320, 240));
    EXPECT_EQ(ResizedOnComponent, Resized);
    EXPECT_EQ(Component->size(), QSize(640, 480));
    // A panel whose parent's layout sizes it is left alone.
    QWidget Host;
    // The layout is created with Host as its parent, so Host owns it and deletes it.
    auto* Layout = new QVBoxLayout(&Host);
    Component->setParent(&Host);
    Layout->addWidget(Component.get());
    Host.resize(300, 200);
    Layout->activate();
    const QSize Before = Component->size();
    // Once a parent layout manages the panel, the displays no longer auto-size it, so this change
    // leaves its size as the layout set it.
    D().Windows[0].SetFlag(vw_KeepAspectRatio, true);
    EXPECT_EQ(Component->size(), Before);
    EXPECT_FALSE(D().AutoSizes(D().Windows[0]));
    Layout->removeWidget(Component.get());
    // Host is a stack object and Qt deletes a parent's children. Unparenting leaves the unique_ptr
    // as the only owner, so Host's destruction cannot delete the component as well.
    Component->setParent(nullptr);
}

} // namespace
} // namespace quorvid::orvex

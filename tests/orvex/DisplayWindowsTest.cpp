// The display windows on a real X server: the simulated TV card's colour bars
// previewed into the component's panel and into free windows, checked on
// screenshots of the root window, and clicks made with XTest.
//
// The process runs its own 1280x480 Xvfb, which the tests divide into two
// 640x480 monitors by installing a monitor table.
#include "orvex/Displays.h"
#include "platform/media/VideoOverlay.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/x11/ScreenGrabber.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/media/FakeOverlaySink.h"
#include "tests/support/XvfbServer.h"

#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <sstream>

namespace quorvid::orvex {
namespace {

using test::Pump;
using test::PumpUntil;

// Red in the component's colour order (red in the low byte).
constexpr std::uint32_t kBackground = 0x0000FF;
constexpr std::uint32_t kBackgroundRgb = 0xFF0000;

int Brightness(std::uint32_t Rgb)
{
    return int((Rgb >> 16) & 0xFF) + int((Rgb >> 8) & 0xFF) + int(Rgb & 0xFF);
}

bool IsBackground(std::uint32_t Rgb)
{
    return ((Rgb >> 16) & 0xFF) > 200 && ((Rgb >> 8) & 0xFF) < 60 && (Rgb & 0xFF) < 60;
}

class DisplayWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static test::XvfbServer Server(1280, 480);
        ASSERT_TRUE(Server.running()) << Server.error();
        ::setenv("DISPLAY", Server.display().c_str(), 1);
        platform::media::InitXThreads();
        test::TestApplication();
    }

    void SetUp() override
    {
        InstallMonitorTable({QRect(0, 0, 640, 480), QRect(640, 0, 640, 480)});
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<test::TLogRecorder>(*Component);
        Component->setGeometry(0, 0, 400, 400);
        Component->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        Component->SetVideoDevice(test::TVCardIndex());
        ASSERT_GE(Component->VideoDevice(), 0);
        Engine().Settings.BackgroundColor = kBackground;
        D().Windows[0].SetFlag(vw_AutoSize, false);
        D().Windows[1].SetFlag(vw_AutoSize, false);
        Component->show();
        Component->move(0, 0);
        ASSERT_TRUE(PumpUntil([&] { return Component->isVisible(); }));
        Pump(50);
        // 640x480 from the card's list.
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        std::istringstream Sizes(Component->VideoSizes());
        std::string Entry;
        int Index = 0, Found = -1;
        while (std::getline(Sizes, Entry)) {
            if (!Entry.empty() && Entry.back() == '\r')
                Entry.pop_back();
            if (Entry == "640x480")
                Found = Index;
            ++Index;
        }
        ASSERT_GE(Found, 0) << Component->VideoSizes();
        Component->SetVideoSize(Found);
        // The card's composite input shows colour bars (its tuner a station).
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
        auto Crossbar = Engine().VideoCrossbar.Crossbar;
        ASSERT_TRUE(Crossbar);
        int Outputs = 0, Inputs = 0, Composite = -1;
        ASSERT_TRUE(Crossbar->pinCounts(Outputs, Inputs));
        for (int In = 0; In < Inputs && Composite < 0; ++In) {
            platform::media::CrossbarPinInfo Info;
            if (Crossbar->pinInfo(true, In, Info) &&
                Info.physicalType == platform::media::PhysConn_Video_Composite)
                Composite = In;
        }
        ASSERT_GE(Composite, 0);
        ASSERT_TRUE(Crossbar->route(0, Composite));
        // Each build routes the component's video input.
        Component->SetVideoInput(Composite);
        Engine().ClearGraph(true);
    }

    void TearDown() override
    {
        Engine().DetachDisplays();
        Engine().ClearGraph(true);
        Log.reset();
        Component.reset();
        InstallMonitorTable({});
    }

    TOrvexEngine& Engine() { return Component->Engine(); }
    TDisplays& D() { return Engine().Displays(); }

    // A preview of the card's bars into the display windows.
    bool StartPreview(int Renderer = vr_AutoSelect)
    {
        Engine().Settings.VideoRenderer = Renderer;
        Engine().EngineState = es_Preview;
        if (!Engine().BuildDisplayOnlyGraph()) {
            ADD_FAILURE() << "no preview: " << Log->Text();
            return false;
        }
        return true;
    }

    // Waits until every attached renderer has drawn a few pictures, then
    // two more: those show what the screen keeps.
    bool WaitForPictures()
    {
        const auto DrawnAtLeast = [&](const std::array<std::uint64_t, dr_Count>& Counts) {
            bool All = true, Any = false;
            for (std::size_t I = 0; I < D().Records.size(); ++I) {
                const TDisplayRecord& R = D().Records[I];
                if (R.Attached) {
                    Any = true;
                    All &= R.Sink && R.Sink->framesRendered() >= Counts[I];
                }
            }
            return Any && All;
        };
        if (!PumpUntil([&] { return DrawnAtLeast({6, 6, 6}); }, 10000))
            return false;
        std::array<std::uint64_t, dr_Count> Next{};
        for (std::size_t I = 0; I < D().Records.size(); ++I)
            if (const auto& Sink = D().Records[I].Sink)
                Next[I] = Sink->framesRendered() + 2;
        return PumpUntil([&] { return DrawnAtLeast(Next); }, 10000);
    }

    platform::Frame Screenshot(QRect Rect)
    {
        platform::ScreenGrabber Grabber;
        platform::Frame Shot;
        EXPECT_TRUE(Grabber.grab({Rect.x(), Rect.y(), Rect.width(), Rect.height()}, false, Shot, false))
            << Grabber.lastError();
        // QUORVID_TEST_SHOT_DIR keeps every screenshot as a PNG there, to look at a failure.
        if (const char* Dump = std::getenv("QUORVID_TEST_SHOT_DIR")) {
            QImage Img(Shot.width(), Shot.height(), QImage::Format_RGB32);
            for (int Y = 0; Y < Shot.height(); ++Y)
                for (int X = 0; X < Shot.width(); ++X)
                    Img.setPixel(X, Y, Shot.pixelRgb(X, Y));
            static int N = 0;
            Img.save(QString("%1/shot%2.png").arg(Dump).arg(N++));
        }
        return Shot;
    }

    // Clicks the left button at a root position through the X server.
    void XClick(QPoint At)
    {
        Display* X = XOpenDisplay(nullptr);
        ASSERT_NE(X, nullptr);
        XTestFakeMotionEvent(X, -1, At.x(), At.y(), 0);
        XTestFakeButtonEvent(X, 1, True, 0);
        XTestFakeButtonEvent(X, 1, False, 0);
        XFlush(X);
        XCloseDisplay(X);
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<test::TLogRecorder> Log;
};

TEST_F(DisplayWindowsTest, EmbeddedPreviewKeepsTheAspectBetweenBackgroundBands)
{
    ASSERT_TRUE(StartPreview());
    ASSERT_TRUE(WaitForPictures());
    TDisplayForm* Form = D().Records[dr_Main].Form.data();
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->parentWidget(), Component.get());
    EXPECT_EQ(Form->VideoRect(), QRect(0, 50, 400, 300));
    EXPECT_EQ(D().Records[dr_Main].Sink->kind(), platform::media::VideoSinkKind::Standard);

    const QPoint Origin = Component->mapToGlobal(QPoint(0, 0));
    const platform::Frame Shot = Screenshot(QRect(Origin, QSize(400, 400)));
    ASSERT_EQ(Shot.width(), 400);
    for (int X : {5, 200, 395}) {
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(X, 10))) << X;
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(X, 48))) << X;
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(X, 352))) << X;
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(X, 390))) << X;
        // The picture fills the rectangle from its first row to its last.
        EXPECT_FALSE(IsBackground(Shot.pixelRgb(X, 51))) << X;
        EXPECT_FALSE(IsBackground(Shot.pixelRgb(X, 348))) << X;
    }
    // The card's bars, scaled: the top-left bar light, the bottom strip dark.
    EXPECT_GT(Brightness(Shot.pixelRgb(6, 60)), 450) << std::hex << Shot.pixelRgb(6, 60);
    EXPECT_LT(Brightness(Shot.pixelRgb(6, 345)), 200) << std::hex << Shot.pixelRgb(6, 345);
}

// A panel resized while the picture runs gets the picture scaled to its new
// rectangle, not cut out of the old size.
TEST_F(DisplayWindowsTest, AResizedPanelShowsTheWholePictureInItsNewRectangle)
{
    ASSERT_TRUE(StartPreview());
    ASSERT_TRUE(WaitForPictures());
    TDisplayForm* Form = D().Records[dr_Main].Form.data();
    ASSERT_NE(Form, nullptr);
    Component->resize(200, 400);
    ASSERT_TRUE(PumpUntil([&] { return Form->VideoRect() == QRect(0, 125, 200, 150); }));
    const platform::media::VideoSink& Sink = *D().Records[dr_Main].Sink;
    const std::uint64_t Drawn = Sink.framesRendered();
    ASSERT_TRUE(PumpUntil([&] { return Sink.framesRendered() >= Drawn + 2; }));

    const platform::Frame Shot = Screenshot(QRect(Component->mapToGlobal(QPoint(0, 0)), QSize(200, 400)));
    for (int Y : {120, 280})
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(100, Y))) << Y << ": " << std::hex << Shot.pixelRgb(100, Y);
    // The card's first bar (light) at the left edge, its last (blue) at the right.
    EXPECT_GT(Brightness(Shot.pixelRgb(3, 140)), 450) << std::hex << Shot.pixelRgb(3, 140);
    const std::uint32_t Last = Shot.pixelRgb(196, 140);
    EXPECT_TRUE((Last & 0xFF) > 200 && (Last >> 16) < 60) << std::hex << Last;
}

TEST_F(DisplayWindowsTest, ClicksThroughTheServerReportVideoPixelsOfThePictureOnly)
{
    ASSERT_TRUE(StartPreview());
    ASSERT_TRUE(WaitForPictures());
    std::vector<std::tuple<int, int, int>> Downs;
    Component->OnMouseDown = [&](TOrvex*, int Window, Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
        Downs.emplace_back(Window, X, Y);
    };
    const QPoint Origin = Component->mapToGlobal(QPoint(0, 0));
    XClick(Origin + QPoint(200, 200)); // 200,150 in the 400x300 picture
    ASSERT_TRUE(PumpUntil([&] { return !Downs.empty(); }, 3000));
    XClick(Origin + QPoint(200, 20)); // the band above
    Pump(300);
    EXPECT_EQ(Downs, (std::vector<std::tuple<int, int, int>>{{0, 320, 240}}));
}

TEST_F(DisplayWindowsTest, FullScreenCoversItsMonitorOrThePrimaryOne)
{
    TVideoWindow& W = D().Windows[0];
    W.SetFlag(vw_FullScreen, true);
    W.Set(vw_Monitor, 1);
    ASSERT_TRUE(StartPreview());
    ASSERT_TRUE(WaitForPictures());
    TDisplayForm* Form = D().Records[dr_Main].Form.data();
    ASSERT_NE(Form, nullptr);
    EXPECT_TRUE(Form->isWindow());
    EXPECT_EQ(Form->geometry(), QRect(640, 0, 640, 480));
    {
        const platform::Frame Shot = Screenshot(QRect(0, 0, 1280, 480));
        // Exactly the right monitor: its first column is the white bar, its
        // last the blue one, and the column before it is the bare root.
        EXPECT_GT(Brightness(Shot.pixelRgb(640, 10)), 600);
        EXPECT_EQ(Brightness(Shot.pixelRgb(639, 10)), 0);
        const std::uint32_t Last = Shot.pixelRgb(1279, 10);
        EXPECT_TRUE((Last & 0xFF) > 200 && (Last >> 16) < 60) << std::hex << Last;
        EXPECT_LT(Brightness(Shot.pixelRgb(650, 470)), 200); // the dark strip at the bottom
    }
    for (int Absent : {-1, 12}) {
        W.Set(vw_Monitor, Absent);
        Pump(400);
        EXPECT_EQ(Form->geometry(), QRect(0, 0, 640, 480)) << Absent;
    }
    // Esc in the form leaves full screen; the display goes back into the panel.
    Form->activateWindow();
    QTest::keyClick(Form, Qt::Key_Escape);
    EXPECT_FALSE(W.Flag(vw_FullScreen));
    Pump(200);
    EXPECT_EQ(Form->parentWidget(), Component.get());
    // The sink still draws into the renderer child, now inside the panel.
    EXPECT_EQ(D().Records[dr_Main].Sink->window(), std::uintptr_t(Form->RendererWidget()->winId()));
    const std::uint64_t Drawn = D().Records[dr_Main].Sink->framesRendered();
    EXPECT_TRUE(PumpUntil([&] { return D().Records[dr_Main].Sink->framesRendered() > Drawn + 3; }));
}

TEST_F(DisplayWindowsTest, DualDisplayShowsThePictureTwice)
{
    TVideoWindow& Dual = D().Windows[1];
    Dual.Set(vw_Left, 200); // on monitor 0, right of the 400-wide panel
    Dual.Set(vw_Top, 100);
    Dual.Set(vw_Width, 320);
    Dual.Set(vw_Height, 240);
    Dual.Set(vw_Monitor, 1); // 640 + 200
    Dual.SetFlag(vw_Active, true);
    ASSERT_TRUE(StartPreview());
    ASSERT_TRUE(WaitForPictures());
    ASSERT_TRUE(D().Records[dr_Second].Attached);
    TDisplayForm* Second = D().Records[dr_Second].Form.data();
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(Second->geometry(), QRect(840, 100, 320, 240));
    const platform::Frame Shot = Screenshot(QRect(0, 0, 1280, 480));
    EXPECT_GT(Brightness(Shot.pixelRgb(6, 60)), 450);    // the panel's copy
    EXPECT_GT(Brightness(Shot.pixelRgb(844, 104)), 450); // the free window's
    EXPECT_LT(Brightness(Shot.pixelRgb(844, 336)), 200);
    EXPECT_TRUE(D().Records[dr_Main].Sink->framesRendered() > 5);
    EXPECT_TRUE(D().Records[dr_Second].Sink->framesRendered() > 5);
}

TEST_F(DisplayWindowsTest, AnOverlayRendererThatCannotShowFallsBackToTheStandardOne)
{
    // Xvfb has no Xv port: the overlay sink refuses and the graph is restored.
    ASSERT_TRUE(StartPreview(vr_VMR7));
    ASSERT_TRUE(WaitForPictures());
    ASSERT_TRUE(D().Records[dr_Main].Sink);
    EXPECT_EQ(D().Records[dr_Main].Sink->kind(), platform::media::VideoSinkKind::Standard);
    int Renderers = 0;
    for (const auto& Filter : Engine().FilterGraph->filters())
        Renderers += Filter->name().rfind("rndr", 0) == 0;
    EXPECT_EQ(Renderers, 1); // the refused one was taken out
    const platform::Frame Shot = Screenshot(QRect(Component->mapToGlobal(QPoint(0, 0)), QSize(400, 400)));
    EXPECT_GT(Brightness(Shot.pixelRgb(6, 60)), 450);
}

TEST_F(DisplayWindowsTest, AColourKeyWithoutAnOverlayPortIsReported)
{
    D().Options.ColorKeyEnabled = true;
    Engine().Settings.VideoRenderer = vr_AutoSelect;
    Engine().EngineState = es_Preview;
    EXPECT_FALSE(Engine().BuildDisplayOnlyGraph());
    EXPECT_TRUE(Log->Has(e_window_transparency_failed, "window transparency failed"));
    // Nothing is left holding the card.
    EXPECT_FALSE(Engine().FilterGraph);
    EXPECT_FALSE(VideoCaptureDevices()->InfoAt(test::TVCardIndex())->InUse);
}

// Xvfb offers the XVideo extension but no adaptor, so the overlay path runs
// on a fake overlay sink: it keeps its window and key and, like an overlay
// on a hardware plane, leaves the frame buffer alone. What the screenshot
// sees in the video rectangle is then what the component painted there for
// the overlay to show through: the key (R 0x10, G 0, B 0x10), with the
// background bands around it. The key reaches the sink in its 0xRRGGBB
// form and the application hears it once. A later build without the key
// leaves the window to a sink that draws every pixel again.
TEST_F(DisplayWindowsTest, AColourKeyedOverlayHasTheKeyPaintedUnderThePicture)
{
    platform::media::SetOverlaySinkFactoryForTests(test::RegisterFakeOverlaySink());
    std::vector<std::uint32_t> Keys;
    Component->OnColorKeyChange = [&](TOrvex*, std::uint32_t Key) { Keys.push_back(Key); };
    D().Options.ColorKeyEnabled = true;
    const bool Started = StartPreview(vr_AutoSelect);
    platform::media::SetOverlaySinkFactoryForTests({});
    ASSERT_TRUE(Started);
    ASSERT_TRUE(WaitForPictures());
    TDisplayRecord& Main = D().Records[dr_Main];
    ASSERT_TRUE(Main.Sink);
    EXPECT_EQ(Main.Sink->kind(), platform::media::VideoSinkKind::XVideo);
    EXPECT_EQ(Main.Sink->colorKey(), std::optional<std::uint32_t>(0x100010));
    EXPECT_EQ(Keys, std::vector<std::uint32_t>{0x100010});
    EXPECT_FALSE(Log->Has(w_cannot_use_color_key, "cannot use color key")) << Log->Text();

    const QPoint Origin = Component->mapToGlobal(QPoint(0, 0));
    auto IsKey = [](std::uint32_t Rgb) { return (Rgb & 0xFFFFFF) == 0x100010; };
    platform::Frame Shot = Screenshot(QRect(Origin, QSize(400, 400)));
    for (int X : {5, 200, 395}) {
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(X, 10))) << X;
        EXPECT_TRUE(IsBackground(Shot.pixelRgb(X, 390))) << X;
        for (int Y : {51, 200, 348})
            EXPECT_TRUE(IsKey(Shot.pixelRgb(X, Y)))
                << X << "," << Y << ": " << std::hex << Shot.pixelRgb(X, Y);
    }

    // The same window under the standard renderer shows the bars again.
    Engine().DetachDisplays();
    Engine().ClearGraph(true);
    D().Options.ColorKeyEnabled = false;
    Keys.clear();
    ASSERT_TRUE(StartPreview(vr_StandardRenderer));
    ASSERT_TRUE(WaitForPictures());
    EXPECT_TRUE(Keys.empty());
    Shot = Screenshot(QRect(Origin, QSize(400, 400)));
    EXPECT_GT(Brightness(Shot.pixelRgb(6, 60)), 450) << std::hex << Shot.pixelRgb(6, 60);
    EXPECT_FALSE(IsKey(Shot.pixelRgb(200, 200)));
}

TEST_F(DisplayWindowsTest, WithoutARendererNothingIsShownYetTheGrabberGetsFrames)
{
    Engine().Settings.VideoRenderer = vr_None;
    Engine().EngineState = es_Preview;
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    TPinRef Pin = Engine().VideoSourcePin;
    ASSERT_TRUE(Engine().InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, fgf_RGB24));
    ASSERT_TRUE(Engine().InsertVideoDisplay(Pin)) << Log->Text();
    Engine().AttachDisplays();
    ASSERT_TRUE(Engine().ChangeGraphState(2));
    EXPECT_TRUE(PumpUntil([&] { return Engine().FrameCounter() > 5; }, 5000));
    for (const TDisplayRecord& R : D().Records) {
        EXPECT_FALSE(R.Attached);
        EXPECT_TRUE(!R.Form || !R.Form->isVisible());
    }
    // The panel shows no picture: one colour where the bars would differ.
    const platform::Frame Shot = Screenshot(QRect(Component->mapToGlobal(QPoint(0, 0)), QSize(400, 400)));
    EXPECT_EQ(Shot.pixelRgb(6, 60), Shot.pixelRgb(300, 60));
    EXPECT_EQ(Shot.pixelRgb(6, 60), Shot.pixelRgb(200, 380));
}

} // namespace
} // namespace quorvid::orvex

namespace quorvid::orvex {
namespace {

TEST_F(DisplayWindowsTest, TheGlRendererDrawsIntoTheSameRectangle)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "runs once, in the plain build: Xvfb's software GL compiles its shaders at run time, "
                    "which under the sanitizers takes longer than the test may run";
#endif
    ASSERT_TRUE(StartPreview(vr_VMR9));
    ASSERT_TRUE(WaitForPictures());
    ASSERT_TRUE(D().Records[dr_Main].Sink);
    EXPECT_EQ(D().Records[dr_Main].Sink->kind(), platform::media::VideoSinkKind::OpenGL);
    const platform::Frame Shot = Screenshot(QRect(Component->mapToGlobal(QPoint(0, 0)), QSize(400, 400)));
    EXPECT_TRUE(IsBackground(Shot.pixelRgb(200, 20)));
    EXPECT_GT(Brightness(Shot.pixelRgb(6, 60)), 450);
    EXPECT_LT(Brightness(Shot.pixelRgb(6, 345)), 200);
    EXPECT_TRUE(IsBackground(Shot.pixelRgb(200, 380)));
}

} // namespace
} // namespace quorvid::orvex

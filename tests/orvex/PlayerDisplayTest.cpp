// The player into its display window on an X server of its own: an
// uncompressed (bottom-up) clip shows upright, and a seek of the paused clip
// changes what the window shows. Every frame carries its number as eight
// black or white blocks across its top half.

#include <gtest/gtest.h>

#include <QApplication>

#include "orvex/Displays.h"
#include "platform/media/VideoOverlay.h"
#include "platform/shell/ChildProcess.h"
#include "platform/x11/ScreenGrabber.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/support/XvfbServer.h"

namespace quorvid {
namespace {

using namespace quorvid::orvex;

class PlayerDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static test::XvfbServer Server(640, 480);
        ASSERT_TRUE(Server.running()) << Server.error();
        ::setenv("DISPLAY", Server.display().c_str(), 1);
        platform::media::InitXThreads();
        test::TestApplication();
    }

    void SetUp() override
    {
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<test::TLogRecorder>(*Component);
        Component->setGeometry(0, 0, 400, 400);
        Component->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        Component->Engine().Displays().Windows[0].SetFlag(vw_AutoSize, false);
        Component->show();
        Component->move(0, 0);
        ASSERT_TRUE(test::PumpUntil([&] { return Component->isVisible(); }));
        test::Pump(50);
    }
    void TearDown() override
    {
        Log.reset();
        Component.reset();
    }

    // The number the window shows: the 160x120 picture fills 400x300 from
    // row 50 of the component, each block 50 pixels wide.
    int ShownOnScreen()
    {
        const QPoint Origin = Component->mapToGlobal(QPoint(0, 0));
        platform::ScreenGrabber Grabber;
        platform::Frame Shot;
        EXPECT_TRUE(Grabber.grab({Origin.x(), Origin.y(), 400, 400}, false, Shot, false))
            << Grabber.lastError();
        if (Shot.width() < 400)
            return -2;
        int Number = 0;
        for (int Bit = 0; Bit < 8; ++Bit) {
            const std::uint32_t P = Shot.pixelRgb(Bit * 50 + 25, 50 + 75);
            const int Luma = int(((P >> 16) & 0xFF) + ((P >> 8) & 0xFF) + (P & 0xFF)) / 3;
            if (Luma > 200)
                Number |= 1 << Bit;
            else if (Luma > 60)
                return -1;
        }
        return Number;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<test::TLogRecorder> Log;
};

TEST_F(PlayerDisplayTest, AnUncompressedClipShowsUprightAndASeekOfThePausedClipShows)
{
    test::TempDir Dir;
    const auto Ffmpeg = platform::findExecutable("ffmpeg");
    ASSERT_TRUE(Ffmpeg) << "ffmpeg comes with scripts/install-deps.sh";
    const std::string Clip = (Dir.path() / "dib.avi").string();
    const auto Made = platform::runProgram(
        {Ffmpeg->string(), "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=gray:s=160x120:r=25:d=1,format=yuv420p,geq=lum='if(lt(Y,60),255*mod(floor(N/"
         "pow(2,floor(X/20))),2),128)':cb=128:cr=128",
         "-c:v", "rawvideo", "-pix_fmt", "bgr24", Clip});
    ASSERT_TRUE(Made.succeeded()) << Made.errors;

    Component->SetVideoRenderer(vr_StandardRenderer);
    Component->SetAutoStartPlayer(false);
    Component->SetPlayerFileName(Clip);
    ASSERT_TRUE(Component->OpenPlayer()) << Log->Text();
    ASSERT_TRUE(Component->Engine().RendererSlots[0]) << "the clip went to no display";
    // The paused clip shows its first frame.
    EXPECT_TRUE(test::PumpUntil([&] { return ShownOnScreen() == 0; }, 3000)) << ShownOnScreen();
    for (const int Frame : {14, 25, 2}) {
        Component->SetPlayerFramePosition(Frame);
        EXPECT_TRUE(test::PumpUntil([&] { return ShownOnScreen() == Frame - 1; }, 3000))
            << "frame " << Frame << " shows " << ShownOnScreen();
    }
    // Played to its end, it holds its last frame.
    int Ended = 0;
    Component->OnPlayerEndOfStream = [&](TOrvex*) { ++Ended; };
    Component->RunPlayer();
    ASSERT_TRUE(test::PumpUntil([&] { return Ended > 0; }, 4000)) << Log->Text();
    test::Pump(200);
    EXPECT_EQ(Ended, 1);
    EXPECT_EQ(ShownOnScreen(), 24);
}

} // namespace
} // namespace quorvid

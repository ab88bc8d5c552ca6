// The component's player on real clips made here with ffmpeg: every frame
// carries its number as eight black or white blocks in its top half (a
// flipped picture shows grey there), read back from the frames the player's
// grabber hands over and from captures of the paused clip.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QSlider>

#include "orvex/Player.h"
#include "orvex/devices/NameTables.h"
#include "platform/log/Log.h"
#include "platform/shell/ChildProcess.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/frame/PictureProbe.h"

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using orvex::TOrvex;
using orvex::TOrvexEngine;
using namespace quorvid::orvex;

// The number a frame carries; -1 when its top half holds no number.
int FrameNumberOf(const platform::Frame& Picture)
{
    if (Picture.width() < 160 || Picture.height() < 120)
        return -1;
    // Only the mark pixels are read: a whole 4K picture per frame is more
    // than a sanitized build can convert at the clip's pace.
    int Number = 0;
    for (int Bit = 0; Bit < 8; ++Bit) {
        const uint32_t P = Picture.pixelRgb(Bit * 20 + 10, 30);
        const int Luma = int(((P >> 16) & 0xFF) + ((P >> 8) & 0xFF) + (P & 0xFF)) / 3;
        if (Luma > 200)
            Number |= 1 << Bit;
        else if (Luma > 60)
            return -1;
    }
    return Number;
}

// Clips made once per test program.
class Clips {
public:
    static const Clips& Get()
    {
        static Clips Made;
        return Made;
    }
    fs::path Path(const std::string& Name) const { return Dir_.path() / Name; }
    fs::path Folder() const { return Dir_.path(); }

private:
    Clips()
    {
        EXPECT_TRUE(haveFfmpeg()) << "ffmpeg comes with scripts/install-deps.sh";
        const std::string Numbered =
            "color=gray:s=160x120:r=25:d=1,format=yuv420p,geq=lum='if(lt(Y,60),255*mod(floor(N/"
            "pow(2,floor(X/20))),2),128)':cb=128:cr=128";
        const std::string Long = std::string(Numbered).replace(Numbered.find("d=1"), 3, "d=2");
        Make("mjpg.avi", Numbered, {}, {"-c:v", "mjpeg", "-q:v", "3"});
        Make("dib.avi", Numbered, {}, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
        Make("msvc.avi", Numbered, {}, {"-c:v", "msvideo1"});
        Make("h264.avi", Numbered, "sine=d=1",
             {"-c:v", "libx264", "-g", "250", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
        Make("wmv2.asf", Numbered, {}, {"-c:v", "wmv2", "-f", "asf"});
        Make("h264.mp4", Numbered, {}, {"-c:v", "libx264", "-g", "250", "-pix_fmt", "yuv420p"});
        // IDR pictures at 0, 10 and 20: backward play crosses groups of pictures.
        Make("h264gop.avi", Numbered, {}, {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"});
        // Open groups of pictures: every key frame after the first is an I
        // picture that is no IDR, so no backward run can start past frame 0.
        const std::string Twelve = std::string(Numbered).replace(Numbered.find("d=1"), 3, "d=12");
        for (const char* Name : {"h264open.avi", "h264open.mp4"})
            Make(Name, Twelve, {},
                 {"-c:v", "libx264", "-x264-params", "keyint=10:open-gop=1", "-pix_fmt", "yuv420p"});
        Make("h264uhd.avi", "color=gray:s=3840x2160:r=25:d=0.12", {},
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        Make("dv.avi", "color=gray:s=720x576:r=25:d=0.4,format=yuv420p", {}, {"-c:v", "dvvideo"});
        Make("long.avi", Long, {}, {"-c:v", "mjpeg", "-q:v", "3"});
        // An odd size: the decoder's chroma planes round up, RGB does not.
        // (lavfi's sources round a YUV picture's size to even: RGB keeps it.)
        Make("odd.avi", "testsrc2=s=161x121:r=25:d=1,format=rgb24", {},
             {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3"});
        Make("picture.jpg", Numbered, {}, {"-frames:v", "1"});
        Make("picture24.bmp", Numbered, {}, {"-frames:v", "1", "-pix_fmt", "bgr24"});
        Make("picture32.bmp", Numbered, {}, {"-frames:v", "1", "-pix_fmt", "bgra"});
    }
    void Make(const std::string& Name, const std::string& Video, const std::string& Audio,
              const std::vector<std::string>& Codec)
    {
        static const auto Program = platform::findExecutable("ffmpeg");
        ASSERT_TRUE(Program);
        std::vector<std::string> Args{Program->string(), "-v", "error", "-y", "-f", "lavfi", "-i", Video};
        if (!Audio.empty())
            Args.insert(Args.end(), {"-f", "lavfi", "-i", Audio});
        Args.insert(Args.end(), Codec.begin(), Codec.end());
        Args.push_back(Path(Name).string());
        // Only a guard against a hang: a busy machine may take long to encode.
        platform::RunOptions Options;
        Options.timeoutMs = 300000;
        const auto Result = platform::runProgram(Args, Options);
        EXPECT_TRUE(Result.succeeded()) << Name << ": " << Result.errors;
    }
    TempDir Dir_;
};

class PlayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Clips::Get();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        Component->SetVideoRenderer(vr_None);
        Component->SetFrameGrabberRGBFormat(fgf_RGB24);
        Component->OnPlayerOpened = [this](TOrvex*) { ++Opened; };
        Component->OnPlayerEndOfStream = [this](TOrvex*) { ++Ended; };
        Component->OnFrameCaptureCompleted = [this](TOrvex*, const orvex::TFrameData& Data, int,
                                                    const std::string&, bool) {
            CapturedWidth = Data.Picture ? Data.Picture->width() : 0;
            CapturedHeight = Data.Picture ? Data.Picture->height() : 0;
            CapturedPicture = Data.Picture ? Data.Picture->clone() : platform::Frame();
            Captured = Data.Picture ? FrameNumberOf(*Data.Picture) : -2;
        };
        Component->OnFrameOverlayUsingDIB = [this](TOrvex*, const orvex::TFrameInfo&,
                                                   platform::Frame* Frame) {
            const int Number = Frame ? FrameNumberOf(*Frame) : -2;
            std::lock_guard<std::mutex> Lock(SeenMutex);
            Seen.push_back(Number);
        };
    }
    void TearDown() override { Component.reset(); }
    TOrvexEngine& Engine() { return Component->Engine(); }

    bool Open(const fs::path& File, bool AutoStart = false)
    {
        Component->SetAutoStartPlayer(AutoStart);
        Component->SetPlayerFileName(File.string());
        return Component->OpenPlayer();
    }
    // The number of the frame the paused clip shows (captured as a bitmap).
    int Shown()
    {
        Captured = -3;
        if (!Component->CaptureFrameTo(fc_TBitmap, ""))
            return -4;
        PumpUntil([&] { return Captured.load() != -3; }, 3000);
        return Captured.load();
    }
    std::vector<int> TakeSeen()
    {
        std::lock_guard<std::mutex> Lock(SeenMutex);
        std::vector<int> Out;
        Out.swap(Seen);
        return Out;
    }
    // Stepped playback on a clock of the test's: each step finds Ms more
    // elapsed, so a step covers Ms x speed / 40 frames however late the
    // machine runs it. After Steps steps the clock stands still and stepping
    // waits where it is.
    void SteadySteps(std::int64_t Ms, int Steps = std::numeric_limits<int>::max())
    {
        SteppingNow = 0;
        // The start reads the clock too.
        SteppingReadings = Steps == std::numeric_limits<int>::max() ? Steps : Steps + 1;
        Engine().SteppingClock = [this, Ms] {
            if (SteppingReadings.fetch_sub(1) > 0)
                SteppingNow += Ms;
            return SteppingNow.load();
        };
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::atomic<int> Opened{0};
    std::atomic<int> Ended{0};
    std::atomic<int> Captured{-3};
    std::atomic<int> CapturedWidth{0};
    std::atomic<int> CapturedHeight{0};
    platform::Frame CapturedPicture; // the last capture's picture (GUI thread)
    std::mutex SeenMutex;
    std::vector<int> Seen;
    std::atomic<std::int64_t> SteppingNow{0};
    std::atomic<int> SteppingReadings{0};
};

// The frames a run to the clip's end showed. Where the task side was too
// busy to take the last frame, the end seeks to it so that it stays for a
// capture, and the frame handler sees it once more: that repeat is dropped.
std::vector<int> WithoutTheEndsRepeat(std::vector<int> Played)
{
    if (Played.size() >= 2 && Played.back() == Played[Played.size() - 2])
        Played.pop_back();
    return Played;
}

// --- every recorded format opens, shows its first frame and plays to its end ---------------

struct FormatCase {
    const char* File;
    const char* VideoCodec; // part of the decoder's long name
    int AudioState;
};

TEST_F(PlayerTest, EveryRecordedFormatOpensOnItsFirstFrameAndEndsOnceOnItsLast)
{
    const FormatCase Cases[] = {
        {"mjpg.avi", "JPEG", 1},
        {"dib.avi", "none", 1},
        {"msvc.avi", "Microsoft Video 1", 1},
        {"h264.avi", "H.264", 2},
        {"wmv2.asf", "Windows Media Video 8", 1},
    };
    for (const FormatCase& C : Cases) {
        SCOPED_TRACE(C.File);
        Opened = 0;
        Ended = 0;
        ASSERT_TRUE(Open(Clips::Get().Path(C.File))) << Log->Text();
        ASSERT_TRUE(PumpUntil([&] { return Opened.load() == 1; })) << Log->Text();
        EXPECT_EQ(Component->PlayerFrameCount(), 25);
        EXPECT_NEAR(double(Component->PlayerDuration()), 1e7, 400000.0);
        EXPECT_NE(Component->PlayerVideoCodecName().find(C.VideoCodec), std::string::npos)
            << Component->PlayerVideoCodecName();
        EXPECT_EQ(Component->PlayerAudioState(), C.AudioState);
        EXPECT_EQ(Component->PlayerAudioCodecName(), "none"); // PCM needs no decoder
        // Without the automatic start the clip waits on its first frame, upright.
        EXPECT_FALSE(Component->IsPlayerRunning());
        EXPECT_EQ(Shown(), 0) << Log->Text();
        TakeSeen();
        Component->RunPlayer();
        EXPECT_TRUE(Component->IsPlayerRunning());
        ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 5000)) << Log->Text();
        Pump(300);
        EXPECT_EQ(Ended.load(), 1);
        EXPECT_FALSE(Component->IsPlayerRunning());
        const std::vector<int> Played = TakeSeen();
        ASSERT_FALSE(Played.empty());
        EXPECT_EQ(Played.back(), 24);
        EXPECT_EQ(Shown(), 24);
    }
    EXPECT_EQ(Log->Count(orvex::e_failed_to_render_file), 0) << Log->Text();
}

// The task side busy while the clip plays out (a slow handler, a loaded
// machine): the frame pipeline keeps the first frame it has not handed over
// and lets the later ones pass. The end still shows the clip's last frame
// (a capture takes it), and the clip ends once.
TEST_F(PlayerTest, AClipEndingWhileTheTaskSideIsBusyStillEndsOnItsLastFrame)
{
    for (const char* File : {"mjpg.avi", "h264.avi"}) {
        SCOPED_TRACE(File);
        ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
        std::atomic<int> HandedOver{0};
        Component->OnFrameProgress = [&](TOrvex*, const TFrameInfo&) { ++HandedOver; };
        Ended = 0;
        Component->RunPlayer();
        ASSERT_TRUE(PumpUntil([&] { return HandedOver.load() >= 5; }, 3000)) << Log->Text();
        // Busy until well past the clip's end (25 frames, 1 s).
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 5000)) << Log->Text();
        Pump(300);
        EXPECT_EQ(Ended.load(), 1);
        EXPECT_EQ(Shown(), 24);
        Component->OnFrameProgress = nullptr;
    }
}

TEST_F(PlayerTest, AnAutomaticStartPlaysFromTheFirstFrame)
{
    ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"), true)) << Log->Text();
    EXPECT_TRUE(Component->IsPlayerRunning());
    ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 5000)) << Log->Text();
    const std::vector<int> Played = WithoutTheEndsRepeat(TakeSeen());
    ASSERT_FALSE(Played.empty());
    EXPECT_EQ(Played.front(), 0);
    // Every frame once, in order: none lost while the graph was put together.
    for (std::size_t I = 0; I < Played.size(); ++I)
        EXPECT_EQ(Played[I], int(I)) << testing::PrintToString(Played);
    // Stop rewinds to the first frame and leaves the clip open.
    Component->StopPlayer();
    ASSERT_TRUE(PumpUntil([&] { return Engine().QueuedTaskCount() == 0; }));
    EXPECT_FALSE(Component->IsPlayerRunning());
    EXPECT_EQ(Shown(), 0);
    // A run from the end starts again at the beginning.
    Component->SetPlayerFramePosition(25);
    TakeSeen();
    Ended = 0;
    Component->RunPlayer();
    ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 5000)) << Log->Text();
    const std::vector<int> Again = TakeSeen();
    ASSERT_FALSE(Again.empty());
    EXPECT_LE(Again.front(), 1);
}

// --- seeks and steps land on the frame asked for -----------------------------------------------

TEST_F(PlayerTest, FramePositionsAndTimePositionsShowThatFrame)
{
    for (const char* File : {"mjpg.avi", "h264.avi", "dib.avi", "wmv2.asf"}) {
        SCOPED_TRACE(File);
        ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
        // 1-based frames; 0 counts as the first, past the last as the last.
        const std::pair<std::int64_t, int> Frames[] = {{1, 0}, {2, 1},   {13, 12}, {25, 24},
                                                       {0, 0}, {40, 24}, {7, 6}};
        for (const auto& [Asked, Number] : Frames) {
            Component->SetPlayerFramePosition(Asked);
            EXPECT_EQ(Shown(), Number) << "frame " << Asked << Log->Text();
        }
        const std::pair<std::int64_t, int> Times[] = {
            {0, 0}, {400000, 1}, {4000000 + 200000, 10}, {-5, 0}, {std::int64_t(1e9), 24}};
        for (const auto& [Time, Number] : Times) {
            Component->SetPlayerTimePosition(Time);
            EXPECT_EQ(Shown(), Number) << "time " << Time;
        }
    }
}

TEST_F(PlayerTest, BackwardsShowsFallingNumbersAndWrapsFromTheFirstFrameToTheLast)
{
    ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
    Component->SetPlayerFramePosition(6);
    ASSERT_EQ(Shown(), 5);
    TakeSeen();
    SteadySteps(40); // a frame a step
    Component->PlayerBackwards();
    ASSERT_TRUE(PumpUntil([&] { return !Engine().SteppingActive.load(); }, 3000)) << Log->Text();
    // The last frames shown reach the frame callback through the GUI loop,
    // possibly after the stepping has ended.
    std::vector<int> Stepped;
    (void)PumpUntil(
        [&] {
            const auto More = TakeSeen();
            Stepped.insert(Stepped.end(), More.begin(), More.end());
            return !Stepped.empty() && Stepped.back() == 0;
        },
        2000);
    EXPECT_EQ(Stepped, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    // From the first frame, backwards starts at the last one.
    Component->PlayerBackwards();
    std::vector<int> Wrapped;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto More = TakeSeen();
            Wrapped.insert(Wrapped.end(), More.begin(), More.end());
            return !Wrapped.empty();
        },
        2000))
        << Log->Text();
    EXPECT_EQ(Wrapped.front(), 24);
    Component->PausePlayer();
    EXPECT_FALSE(Engine().SteppingActive.load());
}

// Where the demuxer plays in reverse (avidemux, qtdemux) and the decoder
// gives every frame of a reverse segment whole (JPEG, H.264), backward play is
// one reverse-rate segment and frame steps: every frame once, falling, none
// grey. x264 puts an I picture that is no IDR at frame 16 of these clips, and
// later frames refer past it: a segment decoded from there gave grey frames
// from 16 on. Raw video and asfdemux step by seeking. Either way every frame
// carries its number, and the clip goes on forwards from the frame backward
// play left.
TEST_F(PlayerTest, BackwardPlayGivesFallingFramesAndForwardPlayGoesOnFromThere)
{
    const std::pair<const char*, bool> Cases[] = {{"mjpg.avi", true},    {"dib.avi", false},
                                                  {"h264.avi", true},    {"h264.mp4", true},
                                                  {"h264gop.avi", true}, {"wmv2.asf", false}};
    for (const auto& [File, Reverse] : Cases) {
        SCOPED_TRACE(File);
        ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
        EXPECT_EQ(Engine().Player->PlaysInReverse, Reverse);
        Component->SetPlayerFramePosition(23);
        ASSERT_EQ(Shown(), 22);
        TakeSeen();
        // Faster than the clip's rate, to keep the test short: a segment
        // still shows every frame, seeking skips to every fourth.
        Component->SetPlayerSpeedRatio(4.0);
        SteadySteps(40);
        Component->PlayerBackwards();
        ASSERT_TRUE(PumpUntil([&] { return !Engine().SteppingActive.load(); }, 4000)) << Log->Text();
        Component->SetPlayerSpeedRatio(1.0);
        Pump(100);
        const std::vector<int> Stepped = TakeSeen();
        // The segment worked: no fall-back to seeking on the way.
        EXPECT_EQ(Engine().Player->PlaysInReverse, Reverse) << Log->Text();
        std::vector<int> Falling;
        for (int Number = 22; Number > 0; Number -= Reverse ? 1 : 4)
            Falling.push_back(Number);
        Falling.push_back(0);
        EXPECT_EQ(Stepped, Falling);
        EXPECT_EQ(Shown(), 0);

        // Stopped half way back (three steps of a frame, then the clock
        // stands), a frame step goes forwards from the frame shown.
        Component->SetPlayerFramePosition(21);
        ASSERT_EQ(Shown(), 20);
        TakeSeen();
        SteadySteps(40, 3);
        Component->PlayerBackwards();
        std::vector<int> Back;
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto More = TakeSeen();
                Back.insert(Back.end(), More.begin(), More.end());
                return !Back.empty() && Back.back() <= 17;
            },
            3000))
            << Log->Text() << testing::PrintToString(Back);
        EXPECT_EQ(Back, (std::vector<int>{20, 19, 18, 17}));
        Component->PausePlayer();
        Pump(100);
        const int Here = Shown();
        ASSERT_EQ(Here, 17);
        TakeSeen();
        ASSERT_TRUE(Engine().StartFrameStepping());
        ASSERT_TRUE(PumpUntil([&] { return Shown() > Here; }, 3000)) << Log->Text();
        Component->PausePlayer();
        std::vector<int> Forwards = TakeSeen();
        // Leaving a reverse segment shows the frame once more.
        if (!Forwards.empty() && Forwards.front() == Here)
            Forwards.erase(Forwards.begin());
        ASSERT_FALSE(Forwards.empty());
        EXPECT_EQ(Forwards.front(), Here + 1);
        // A run plays on forwards to the end.
        Ended = 0;
        Component->RunPlayer();
        ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 5000)) << Log->Text();
        const std::vector<int> Played = WithoutTheEndsRepeat(TakeSeen());
        ASSERT_FALSE(Played.empty());
        for (std::size_t I = 1; I < Played.size(); ++I)
            EXPECT_GT(Played[I], Played[I - 1]) << testing::PrintToString(Played);
        EXPECT_EQ(Played.back(), 24);
    }
}

// Open groups of pictures: after the first frame every key frame is an I
// picture that is no IDR, so backwards the decoder would gather (and then
// hold decoded) every frame back to the clip's start before giving one. Past
// 250 frames the segment is refused as soon as the decoder's side counts
// them, not when a wait runs out, and the clip steps back by seeking, every
// frame with its number. Nearer the start the same clip still plays through
// its segment. The clips run 300 frames; their numbers count modulo 256.
TEST_F(PlayerTest, BackwardPlayFarFromAnIdrPictureStepsBySeeking)
{
    std::mutex RefusalsMutex;
    int Refusals = 0;
    std::string MediaLog;
    const platform::LogSink Before =
        platform::setLogSink([&](const char* Category, platform::LogLevel, std::string_view Message) {
            std::lock_guard<std::mutex> Lock(RefusalsMutex);
            MediaLog += std::string(Category) + ": " + std::string(Message) + "\n";
            if (std::string_view(Category) == "media.player" &&
                Message.find("no IDR picture within 250 frames") != std::string_view::npos)
                ++Refusals;
        });
    const auto TakeRefusals = [&] {
        std::lock_guard<std::mutex> Lock(RefusalsMutex);
        return std::exchange(Refusals, 0);
    };
    for (const char* File : {"h264open.avi", "h264open.mp4"}) {
        SCOPED_TRACE(File);
        TakeRefusals();
        ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
        ASSERT_EQ(Engine().Player->FrameCount, 300);
        EXPECT_TRUE(Engine().Player->PlaysInReverse);
        // Frame 300 shows 299, which carries 299 - 256.
        Component->SetPlayerFramePosition(300);
        ASSERT_EQ(Shown(), 43);
        TakeSeen();
        SteadySteps(40, 3); // three steps of a frame
        Component->PlayerBackwards();
        std::vector<int> Back;
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto More = TakeSeen();
                Back.insert(Back.end(), More.begin(), More.end());
                return !Back.empty() && Back.back() <= 40;
            },
            3000))
            << Log->Text() << testing::PrintToString(Back);
        Component->PausePlayer();
        // Given up by the count, not by a time-out.
        EXPECT_FALSE(Engine().Player->PlaysInReverse);
        EXPECT_EQ(TakeRefusals(), 1) << MediaLog;
        EXPECT_EQ(Back, (std::vector<int>{43, 42, 41, 40}));

        // 23 frames from the IDR picture: a run the decoder may gather. (In
        // AVI, whose open groups carry no presentation times for their
        // B-frames, a step there finds no frame and the clip goes on by
        // seeking: only the MP4 shows the segment's own frames.)
        if (std::string_view(File) != "h264open.mp4")
            continue;
        ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
        Component->SetPlayerFramePosition(23);
        ASSERT_EQ(Shown(), 22);
        TakeSeen();
        Component->SetPlayerSpeedRatio(4.0);
        SteadySteps(40);
        Component->PlayerBackwards();
        ASSERT_TRUE(PumpUntil([&] { return !Engine().SteppingActive.load(); }, 4000)) << Log->Text();
        Component->SetPlayerSpeedRatio(1.0);
        Pump(100);
        EXPECT_TRUE(Engine().Player->PlaysInReverse) << Log->Text() << MediaLog;
        EXPECT_EQ(TakeRefusals(), 0) << MediaLog;
        std::vector<int> Falling(23);
        for (int I = 0; I < 23; ++I)
            Falling[std::size_t(I)] = 22 - I;
        EXPECT_EQ(TakeSeen(), Falling);
    }
    platform::setLogSink(Before);
}

// A decoder playing backwards holds a whole group of pictures decoded: at
// 3840x2160 a 250-frame one would take 3 GB, so such H.264 steps back by
// seeking, and still shows its frames.
TEST_F(PlayerTest, HugeH264PicturesStepBackBySeeking)
{
    ASSERT_TRUE(Open(Clips::Get().Path("h264uhd.avi"))) << Log->Text();
    EXPECT_FALSE(Engine().Player->PlaysInReverse);
    Component->SetPlayerFramePosition(3);
    TakeSeen();
    Component->PlayerBackwards();
    ASSERT_TRUE(PumpUntil([&] { return !Engine().SteppingActive.load(); }, 5000)) << Log->Text();
    Pump(100);
    EXPECT_GE(TakeSeen().size(), 2u);
}

TEST_F(PlayerTest, FrameStepsShowEveryFrameToTheEndAndFastPlayJumps)
{
    ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
    Component->SetPlayerFramePosition(20);
    ASSERT_EQ(Shown(), 19);
    TakeSeen();
    Ended = 0;
    ASSERT_TRUE(Engine().StartFrameStepping());
    ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 3000)) << Log->Text();
    Pump(200);
    EXPECT_EQ(Ended.load(), 1);
    EXPECT_EQ(TakeSeen(), (std::vector<int>{20, 21, 22, 23, 24}));

    // Fast forwards on a 50-frame clip at four times the speed: four frames
    // a step, to one end of stream.
    ASSERT_TRUE(Open(Clips::Get().Path("long.avi"))) << Log->Text();
    Component->SetPlayerFastSeekSpeedRatio(4);
    TakeSeen();
    Ended = 0;
    SteadySteps(40);
    Component->PlayerFastForwards();
    EXPECT_TRUE(Component->IsPlayerRunning());
    ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 3000)) << Log->Text();
    Pump(200);
    EXPECT_EQ(Ended.load(), 1);
    const std::vector<int> Fast = TakeSeen();
    ASSERT_GE(Fast.size(), 2u);
    EXPECT_EQ(Fast.front(), 0);
    for (std::size_t I = 1; I < Fast.size(); ++I)
        EXPECT_EQ(Fast[I], Fast[I - 1] + 4) << testing::PrintToString(Fast);
    EXPECT_GE(Fast.back(), 45);
    // Fast backwards from the end jumps down the same way.
    Component->PlayerFastBackwards();
    ASSERT_TRUE(PumpUntil([&] { return !Engine().SteppingActive.load(); }, 3000));
    const std::vector<int> Back = TakeSeen();
    ASSERT_GE(Back.size(), 2u);
    EXPECT_EQ(Back.back(), 0);
    for (std::size_t I = 1; I < Back.size(); ++I)
        EXPECT_EQ(Back[I], Back[I - 1] - 4) << testing::PrintToString(Back);
}

TEST_F(PlayerTest, TheTrackBarSpansTheClipAndAMoveOfAPausedClipSeeks)
{
    QSlider Bar;
    Component->SetPlayerTrackBar(&Bar);
    ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
    EXPECT_EQ(Bar.minimum(), 1);
    EXPECT_EQ(Bar.maximum(), 25);
    Bar.setValue(13);
    EXPECT_EQ(Shown(), 12);
    Component->SetPlayerFramePosition(20);
    EXPECT_EQ(Bar.value(), 20);
    // A picture is one frame: the bar never ends below its start.
    ASSERT_TRUE(Open(Clips::Get().Path("picture.jpg"))) << Log->Text();
    EXPECT_EQ(Bar.minimum(), 1);
    EXPECT_EQ(Bar.maximum(), 1);
    Component->SetPlayerTrackBar(nullptr);
}

TEST_F(PlayerTest, AClipCutShortWhilePlayingOrBeforeEndsOnceAfterItsWholeFrames)
{
    const fs::path Copy = Clips::Get().Folder() / "cut.avi";
    fs::copy_file(Clips::Get().Path("long.avi"), Copy, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Open(Copy, true)) << Log->Text();
    Pump(200);
    fs::resize_file(Copy, fs::file_size(Copy) / 3);
    ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 4000)) << Log->Text();
    Pump(300);
    EXPECT_EQ(Ended.load(), 1) << Log->Text();
    EXPECT_FALSE(Component->IsPlayerRunning());
    // The next open works.
    ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
    EXPECT_EQ(Shown(), 0);

    // A recording killed before it finished (no index, the last frame cut in
    // two) plays its whole frames in order and ends once.
    const fs::path Killed = Clips::Get().Folder() / "killed.avi";
    fs::copy_file(Clips::Get().Path("long.avi"), Killed, fs::copy_options::overwrite_existing);
    fs::resize_file(Killed, fs::file_size(Killed) / 2);
    Ended = 0;
    ASSERT_TRUE(Open(Killed)) << Log->Text();
    TakeSeen();
    Component->RunPlayer();
    ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 4000)) << Log->Text();
    Pump(300);
    EXPECT_EQ(Ended.load(), 1);
    const std::vector<int> Played = WithoutTheEndsRepeat(TakeSeen());
    ASSERT_GE(Played.size(), 10u);
    for (std::size_t I = 1; I < Played.size(); ++I)
        EXPECT_EQ(Played[I], Played[I - 1] + 1) << testing::PrintToString(Played);
    EXPECT_LT(Played.back(), 49);
}

TEST_F(PlayerTest, SteppingIsRefusedWithoutAClip)
{
    Log->Clear();
    Component->PlayerBackwards();
    Component->PlayerFastForwards();
    EXPECT_EQ(Log->Count(orvex::w_not_playing), 2) << Log->Text();
    Component->RunPlayer(); // log only
    EXPECT_FALSE(Component->IsPlayerRunning());
}

// --- bad input --------------------------------------------------------------------------------

TEST_F(PlayerTest, BadInputCannotPlayLosesNothingAndTheNextOpenWorks)
{
    const fs::path Dir = Clips::Get().Folder() / "bad";
    fs::create_directories(Dir);
    std::ofstream(Dir / "empty.avi").close();
    std::ofstream(Dir / "text.avi") << "this is not a clip\n";
    {
        std::ifstream In(Clips::Get().Path("mjpg.avi"), std::ios::binary);
        std::vector<char> Head(200);
        In.read(Head.data(), std::streamsize(Head.size()));
        std::ofstream(Dir / "truncated.avi", std::ios::binary)
            .write(Head.data(), std::streamsize(Head.size()));
    }
    ASSERT_EQ(::mkfifo((Dir / "fifo.avi").c_str(), 0600), 0);
    fs::create_directories(Dir / "folder.avi");
    // A playlist that names a server on this machine: nothing may connect to it.
    const int Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(Listener, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    ASSERT_EQ(::listen(Listener, 4), 0);
    const std::string Server = "http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port));
    std::ofstream(Dir / "playlist.avi") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                                        << "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n"
                                        << Server << "/segment0.ts\n#EXT-X-ENDLIST\n";
    const auto SizeOf = [](const fs::path& P) {
        std::error_code Ignored;
        return fs::is_regular_file(P, Ignored) ? fs::file_size(P) : std::uintmax_t(0);
    };
    for (const char* Name : {"empty.avi", "text.avi", "truncated.avi", "fifo.avi", "folder.avi",
                             "missing.avi", "playlist.avi"}) {
        SCOPED_TRACE(Name);
        Log->Clear();
        const auto Before = SizeOf(Dir / Name);
        EXPECT_FALSE(Open(Dir / Name)) << Log->Text();
        EXPECT_TRUE(Log->Has(orvex::e_failed_to_render_file, "cannot play ")) << Log->Text();
        EXPECT_EQ(Engine().EngineState.load(), orvex::es_Idle);
        EXPECT_EQ(Component->PlayerFrameCount(), 0);
        EXPECT_EQ(SizeOf(Dir / Name), Before);
        // The next open works.
        ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
        EXPECT_EQ(Shown(), 0);
    }
    Pump(200);
    const int Flags = ::fcntl(Listener, F_GETFL);
    ::fcntl(Listener, F_SETFL, Flags | O_NONBLOCK);
    EXPECT_LT(::accept(Listener, nullptr, nullptr), 0) << "the playlist's server was asked";
    ::close(Listener);
}

// --- speed ------------------------------------------------------------------------------------

TEST_F(PlayerTest, TheSpeedChangesHowLongAClipPlaysAndWrongSpeedsAreIgnored)
{
    // One second of clip, with and without sound rendered. How long it plays
    // is read from the times the graph gives its frames, not from a clock
    // around it: a busy machine runs late at any speed.
    for (const char* File : {"mjpg.avi", "h264.avi"}) {
        SCOPED_TRACE(File);
        for (const double Speed : {2.0, 0.5}) {
            SCOPED_TRACE(Speed);
            ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
            Component->SetPlayerSpeedRatio(Speed);
            std::mutex Lock;
            std::vector<std::pair<std::int64_t, std::int64_t>> Played; // time stamp, running time
            const auto Tap = Engine().FilterGraph->tapFrames(
                Engine().VideoSourceFilter->findPin("Video"), [&](const media::TappedFrame& Frame) {
                    std::lock_guard<std::mutex> Hold(Lock);
                    Played.emplace_back(Frame.startTime, Frame.runningTime);
                });
            ASSERT_TRUE(Tap);
            Ended = 0;
            Component->RunPlayer();
            ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 60000)) << Log->Text();
            std::lock_guard<std::mutex> Hold(Lock);
            ASSERT_FALSE(Played.empty());
            // The run's own segment is the longest stretch of rising time
            // stamps: frames decoded ahead while the clip was paused come
            // before it, the last frame shown again at the end after it.
            std::size_t First = 0, Last = 0;
            for (std::size_t From = 0, I = 1; I <= Played.size(); ++I)
                if (I == Played.size() || Played[I].first <= Played[I - 1].first) {
                    if (I - 1 - From > Last - First)
                        First = From, Last = I - 1;
                    From = I;
                }
            std::string Trace;
            for (const auto& [Stamp, Running] : Played)
                Trace += std::to_string(Stamp) + "@" + std::to_string(Running) + " ";
            ASSERT_GE(Last - First + 1, 20u) << Trace;
            // Half a second for the clip's second at twice the speed, two at half.
            const double Stamps = double(Played[Last].first - Played[First].first);
            const double Running = double(Played[Last].second - Played[First].second);
            EXPECT_NEAR(Running / Stamps, 1.0 / Speed, 0.02 / Speed) << Trace;
            Component->SetPlayerSpeedRatio(1.0);
        }
    }
    // While playing, values that are no speed change nothing and the clip plays on.
    ASSERT_TRUE(Open(Clips::Get().Path("long.avi"), true)) << Log->Text();
    Log->Clear();
    for (const double Wrong : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1.0}) {
        Component->SetPlayerSpeedRatio(Wrong);
        EXPECT_EQ(Component->PlayerSpeedRatio(), 1.0);
        EXPECT_TRUE(Component->IsPlayerRunning());
    }
    EXPECT_EQ(Log->All().size(), 0u) << Log->Text();
    // A huge speed is applied within the graph's limits; the clip ends at once.
    Ended = 0;
    Component->SetPlayerSpeedRatio(1e9);
    EXPECT_EQ(Component->PlayerSpeedRatio(), 1e9);
    EXPECT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 3000)) << Log->Text();
}

// --- pictures and forced codecs -----------------------------------------------------------------

TEST_F(PlayerTest, PicturesAreOneFrameShownAndHeld)
{
    for (const char* File : {"picture.jpg", "picture24.bmp", "picture32.bmp"}) {
        SCOPED_TRACE(File);
        Ended = 0;
        ASSERT_TRUE(Open(Clips::Get().Path(File), true)) << Log->Text();
        EXPECT_EQ(Component->PlayerFrameCount(), 1);
        ASSERT_TRUE(PumpUntil([&] { return Ended.load() > 0; }, 3000)) << Log->Text();
        EXPECT_EQ(Shown(), 0);
        EXPECT_NE(Component->PlayerVideoCodecName(), "none");
    }
}

// The DC size is an eighth of the picture each way; the DV size leaves
// other video alone.
// A first picture that comes far later than a quiet machine would give it
// (each frame held six seconds on purpose) still opens the clip.
TEST_F(PlayerTest, AFirstPictureThatComesSlowlyStillOpensTheClip)
{
    ASSERT_TRUE(Component->ThirdPartyFilter_AddToList(tpf_VideoSource, 0, "identity", "Slow"));
    int Slowed = 0;
    Component->OnThirdPartyFilterConnected = [&](TOrvex*, int, int, TFilterRef Filter) {
        Slowed += Filter->setProperty("sleep-time", "6000000"); // microseconds a frame
    };
    const bool ClipOpened = Open(Clips::Get().Path("picture.jpg"));
    Component->ThirdPartyFilter_ClearList(tpf_VideoSource);
    ASSERT_EQ(Slowed, 1);
    ASSERT_TRUE(ClipOpened) << Log->Text();
    EXPECT_EQ(Shown(), 0);
}

TEST_F(PlayerTest, DVClipsAreDecodedAtThePlayersSize)
{
    const struct {
        const char* File;
        int Size;
        int Frames;
        int Width, Height;
    } Cases[] = {{"dv.avi", 0, 10, 720, 576},
                 {"dv.avi", 1, 10, 360, 288},
                 {"dv.avi", 2, 10, 180, 144},
                 {"dv.avi", 3, 10, 90, 72},
                 {"mjpg.avi", 3, 25, 160, 120}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.File) + " size " + std::to_string(C.Size));
        Component->SetPlayerDVSize(C.Size);
        ASSERT_TRUE(Open(Clips::Get().Path(C.File))) << Log->Text();
        EXPECT_EQ(Component->PlayerFrameCount(), C.Frames);
        EXPECT_EQ(Component->PlayerVideoCodecName().find("DV") != std::string::npos, C.Frames == 10)
            << Component->PlayerVideoCodecName();
        Shown();
        EXPECT_EQ(CapturedWidth.load(), C.Width);
        EXPECT_EQ(CapturedHeight.load(), C.Height);
    }
}

TEST_F(PlayerTest, AForcedCodecIsUsedAndAnUnknownOneIsReportedWhileTheClipStillPlays)
{
    Component->SetPlayerForcedCodec("avdec_mjpeg");
    ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
    EXPECT_NE(Component->PlayerVideoCodecName().find("libav"), std::string::npos)
        << Component->PlayerVideoCodecName();
    EXPECT_EQ(Shown(), 0);
    for (const char* Unknown : {"no_such_decoder", "{301056D0-6DFF-11D2-9EEB-006008039E37}"}) {
        Log->Clear();
        Component->SetPlayerForcedCodec(Unknown);
        ASSERT_TRUE(Open(Clips::Get().Path("mjpg.avi"))) << Log->Text();
        EXPECT_TRUE(Log->Has(orvex::e_failed_to_bind_codec, "player codec not found")) << Log->Text();
        EXPECT_EQ(Component->PlayerFrameCount(), 25);
        EXPECT_EQ(Shown(), 0);
    }
}

// --- nothing drawing on frames: the decoder's frames, converted only when taken ------------------

// The player as plain playback uses it: no frame handler, no overlay. The
// grabber then lets the decoder's frames through and only a capture converts.
class PlayerDecodedTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        Component->OnFrameOverlayUsingDIB = nullptr;
        Component->OnFrameProgress = [this](TOrvex*, const orvex::TFrameInfo&) { ++Progress; };
    }
    // A capture of frame Frame (1-based) of the paused clip, opened afresh.
    platform::Frame CaptureOf(const char* File, std::int64_t Frame)
    {
        if (!Open(Clips::Get().Path(File)))
            return platform::Frame();
        Component->SetPlayerFramePosition(Frame);
        Shown();
        return CapturedPicture.clone();
    }
    std::atomic<long> Progress{0};
};

// Largest difference of one colour channel between two pictures of one size.
int LargestDifference(const platform::Frame& A, const platform::Frame& B)
{
    const std::vector<uint32_t> Pa = frameRgb(A);
    const std::vector<uint32_t> Pb = frameRgb(B);
    int Largest = 0;
    for (std::size_t I = 0; I < Pa.size() && I < Pb.size(); ++I)
        for (int Shift : {0, 8, 16})
            Largest =
                std::max(Largest, std::abs(int((Pa[I] >> Shift) & 0xFF) - int((Pb[I] >> Shift) & 0xFF)));
    return Largest;
}

TEST_F(PlayerDecodedTest, ACaptureOfTheDecodersFrameIsThePictureAnRgbGrabberGives)
{
    struct Case {
        const char* File;
        int Format;
        int Number; // the frame's own number, -1 where the picture holds none
    };
    // JPEG and H.264 give YUV, Microsoft Video 1 gives 15-bit RGB; the odd
    // size has rounded-up chroma planes.
    const Case Cases[] = {{"mjpg.avi", fgf_RGB24, 6}, {"h264.avi", fgf_RGB24, 6}, {"msvc.avi", fgf_RGB24, 6},
                          {"wmv2.asf", fgf_RGB24, 6}, {"odd.avi", fgf_RGB24, -1}, {"h264.mp4", fgf_RGB32, 6},
                          {"odd.avi", fgf_RGB32, -1}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.File) + " format " + std::to_string(C.Format));
        Component->SetFrameGrabberRGBFormat(C.Format);
        Component->OnFrameOverlayUsingDIB = nullptr;
        const platform::Frame Decoded = CaptureOf(C.File, 7);
        EXPECT_GT(Engine().Player->DecodedFrames.load(), 0) << Log->Text();
        // The same frame with a frame handler: every frame in RGB, as before.
        Component->OnFrameOverlayUsingDIB = [](TOrvex*, const orvex::TFrameInfo&, platform::Frame*) {};
        const platform::Frame Rgb = CaptureOf(C.File, 7);
        EXPECT_EQ(Engine().Player->DecodedFrames.load(), 0);
        ASSERT_FALSE(Decoded.isNull()) << Log->Text();
        ASSERT_FALSE(Rgb.isNull()) << Log->Text();
        EXPECT_EQ(Decoded.format(), Rgb.format());
        EXPECT_EQ(Decoded.format(),
                  C.Format == fgf_RGB32 ? platform::PixelFormat::BGRA32 : platform::PixelFormat::BGR24);
        ASSERT_EQ(Decoded.width(), Rgb.width());
        ASSERT_EQ(Decoded.height(), Rgb.height());
        if (std::string_view(C.File) == "odd.avi") {
            EXPECT_EQ(Decoded.width(), 161);
            EXPECT_EQ(Decoded.height(), 121);
        }
        EXPECT_LE(LargestDifference(Decoded, Rgb), 1);
        if (C.Number >= 0) {
            EXPECT_EQ(FrameNumberOf(Decoded), C.Number);
            EXPECT_EQ(FrameNumberOf(Rgb), C.Number);
        }
    }
}

TEST_F(PlayerDecodedTest, SeeksAndBackwardPlayShowTheirFramesWithoutConverting)
{
    for (const char* File : {"mjpg.avi", "h264.avi"}) {
        SCOPED_TRACE(File);
        ASSERT_TRUE(Open(Clips::Get().Path(File))) << Log->Text();
        EXPECT_EQ(Shown(), 0);
        Component->SetPlayerFramePosition(13);
        EXPECT_EQ(Shown(), 12);
        Component->SetPlayerFramePosition(23);
        ASSERT_EQ(Shown(), 22);
        const long Before = Progress.load();
        Component->PlayerBackwards();
        ASSERT_TRUE(PumpUntil([&] { return !Engine().SteppingActive.load(); }, 5000)) << Log->Text();
        Pump(100);
        EXPECT_TRUE(Engine().Player->PlaysInReverse) << Log->Text();
        EXPECT_GE(Progress.load() - Before, 10);
        EXPECT_EQ(Shown(), 0);
        EXPECT_GE(Engine().Player->DecodedFrames.load(), 20);
    }
}

TEST_F(PlayerDecodedTest, AFrameHandlerSetLaterGetsRgbFramesAndClearedLetsTheDecodersFramesBack)
{
    // While playing: the grabber asks for RGB again and every frame after
    // the one on its way reaches the handler with its number.
    ASSERT_TRUE(Open(Clips::Get().Path("long.avi"))) << Log->Text();
    Component->RunPlayer();
    ASSERT_TRUE(PumpUntil([&] { return Engine().Player->DecodedFrames.load() >= 5; }, 5000)) << Log->Text();
    Component->OnFrameOverlayUsingDIB = [this](TOrvex*, const orvex::TFrameInfo&, platform::Frame* Frame) {
        std::lock_guard<std::mutex> Lock(SeenMutex);
        Seen.push_back(Frame ? FrameNumberOf(*Frame) : -2);
    };
    const std::int64_t AtHandler = Engine().Player->DecodedFrames.load();
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> Lock(SeenMutex);
            return Seen.size() >= 8;
        },
        5000))
        << Log->Text();
    EXPECT_LE(Engine().Player->DecodedFrames.load() - AtHandler, 1);
    const std::vector<int> Handled = TakeSeen();
    for (std::size_t I = 1; I < Handled.size(); ++I)
        EXPECT_EQ(Handled[I], Handled[I - 1] + 1) << "frame " << I;
    EXPECT_GE(Handled.front(), 5);

    // Cleared: the decoder's frames again.
    Component->OnFrameOverlayUsingDIB = nullptr;
    const std::int64_t AtClear = Engine().Player->DecodedFrames.load();
    ASSERT_TRUE(PumpUntil([&] { return Engine().Player->DecodedFrames.load() >= AtClear + 5; }, 5000))
        << Log->Text();

    // Paused: the handler set now gets the next frame shown in RGB already.
    Component->PausePlayer();
    Pump(100);
    Component->OnFrameOverlayUsingDIB = [this](TOrvex*, const orvex::TFrameInfo&, platform::Frame* Frame) {
        std::lock_guard<std::mutex> Lock(SeenMutex);
        Seen.push_back(Frame ? FrameNumberOf(*Frame) : -2);
    };
    Pump(100);
    TakeSeen();
    const std::int64_t AtPause = Engine().Player->DecodedFrames.load();
    Component->SetPlayerFramePosition(10);
    EXPECT_EQ(Shown(), 9);
    EXPECT_EQ(Engine().Player->DecodedFrames.load(), AtPause);
    const std::vector<int> AfterSeek = TakeSeen();
    ASSERT_FALSE(AfterSeek.empty());
    EXPECT_EQ(AfterSeek.back(), 9);
}

} // namespace
} // namespace quorvid::test

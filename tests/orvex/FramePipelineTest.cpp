// The frame pipeline fed frame by frame: stamping, the hand-over between the
// streaming thread and the task side, burst and capture decisions, overlays
// against captures and motion detection, captures into files, and the DV
// time code of a camcorder's tape.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QPainter>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "orvex/frames/OverlayDrawing.h"
#include "platform/frame/BmpFile.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/frame/PictureProbe.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

namespace {

// One record per OnFrameCaptureCompleted call, filled by the handler in SetUp; tests read Dest,
// FileName, Success, FrameNumber and Picture to see what was captured and where.
struct TCapture {
    int Dest = -1;
    std::string FileName;
    bool Success = false;
    std::int64_t FrameNumber = 0;
    Frame Picture;
    std::thread::id Thread;
};

class FramePipelineTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        // The handler takes the picture only when Data.Picture is set and stores an empty Frame
        // otherwise, so SamePixels on a capture that came without a picture is false rather than a
        // crash.
        Component->OnFrameCaptureCompleted = [this](TOrvex*, const TFrameData& Data, int Dest,
                                                    const std::string& Name, bool Success) {
            TCapture C{Dest,
                       Name,
                       Success,
                       Data.FrameNumber,
                       Data.Picture ? *Data.Picture : Frame(),
                       std::this_thread::get_id()};
            Captures.push_back(std::move(C));
        };
        Storage = Dir.path() / "shots";
        Component->SetStoragePath(Storage.string());
        // A fixed local clock, so the date-time file names and the overlay's sys_time text checked
        // in later tests are the same on every run.
        Engine().LocalClock = [] { return quorvid::platform::DateTime{2024, 2, 29, 12, 34, 56, 789}; };
        // Every test begins in preview with the graph flagged active, so frames fed without
        // further setup reach the callbacks.
        Start();
    }
    void TearDown() override
    {
        // The graph is flagged inactive before the component is destroyed.
        Engine().GraphActive = false;
        Component.reset();
    }

    TOrvexEngine& Engine() { return Component->Engine(); }

    // What a build would do before frames flow.
    void Start()
    {
        Engine().EngineState = es_Preview;
        // An ASSERT inside this void helper only returns from Start; the calling test goes on, so
        // a failed build check shows up as this failure followed by whatever the test then sees.
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        Engine().GraphActive = true;
    }

    // One frame through the callback, then the task side's pass.
    void Feed(Frame& Picture, std::int64_t Time, bool Poll = true, std::int32_t Length = -1)
    {
        TOrvexEngine::TFrameArgs Args;
        Args.Frame = &Picture;
        Args.StartTime = Time;
        Args.DataLength = Length < 0 ? std::int32_t(Picture.byteSize()) : Length;
        Engine().FrameCallback(Args);
        // HandOverFrame is the task side's check for something new; FrameProgress is its pass over
        // that frame and runs only when the check returns true.
        if (Poll && Engine().HandOverFrame())
            Engine().FrameProgress();
    }

    Frame NumberedFrame(int Number, int Width = 64, int Height = 48)
    {
        // Red is (Number * 40 + X) & 0xFF and green is Y & 0xFF, so every pixel differs by frame
        // number; for example, at X 0 frame 1 has red 40 and frame 2 has red 80, and two numbers
        // collide only when they differ by a multiple of 32.
        Frame F = Frame::allocate(Width, Height, PixelFormat::BGR24, false);
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Width; ++X)
                F.setPixelRgb(X, Y,
                              std::uint32_t((Number * 40 + X) & 0xFF) << 16 | std::uint32_t(Y & 0xFF) << 8);
        return F;
    }

    TempDir Dir;
    fs::path Storage;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::vector<TCapture> Captures;
};

bool SamePixels(const Frame& A, const Frame& B)
{
    // False whenever A is null, so a missing capture picture can never match an expected one.
    return !A.isNull() && frameRgb(A) == frameRgb(B);
}

} // namespace

TEST_F(FramePipelineTest, StampsFramesFromTheFirstOfTheRun)
{
    Frame F = NumberedFrame(0);
    std::vector<TFrameInfo> Seen;
    Component->OnFrameProgress = [&](TOrvex*, const TFrameInfo& Info) { Seen.push_back(Info); };
    // The first frame's start time becomes time zero: 5,000,000 is reported as 0, and the second
    // frame is timed from it.
    Feed(F, 5'000'000);
    Feed(F, 5'000'000 + 37'234'500'000);
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].FrameNumber, 1);
    EXPECT_EQ(Seen[0].FrameTime_100ns, 0);
    const TFrameInfo& I = Seen[1];
    EXPECT_EQ(I.FrameNumber, 2);
    // 37,234,500,000 units of 100 ns are 3723.45 s, which splits into 1 h 2 min 3 s 45 hundredths,
    // or 3723 whole seconds and 372345 hundredths.
    EXPECT_EQ(I.FrameTime_100ns, 37'234'500'000);
    EXPECT_EQ(I.Hours, 1);
    EXPECT_EQ(I.Minutes, 2);
    EXPECT_EQ(I.Seconds, 3);
    EXPECT_EQ(I.Hundredths, 45);
    EXPECT_EQ(I.FrameTime_Seconds, 3723);
    EXPECT_EQ(I.FrameTime_Hundredths, 372345);
}

TEST_F(FramePipelineTest, TheFrameEventsSeeTheStreamsOwnFrame)
{
    Frame F = NumberedFrame(0);
    std::vector<const std::uint8_t*> DibData;
    std::vector<TVideoHdr> Headers;
    Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, Frame* Picture) {
        DibData.push_back(Picture->data());
        // The DIB handler gets the stream's own frame, so this write must still be visible in F
        // after the feeds.
        Picture->setPixelRgb(0, 0, 0x123456); // written into the stream itself
    };
    Component->OnFrameOverlayUsingVIDEOHDR = [&](TOrvex*, const TFrameInfo&, const TVideoHdr& Header) {
        Headers.push_back(Header);
    };
    // Capture times in whole milliseconds, rounded.
    struct Row {
        std::int64_t Time;
        std::uint32_t Ms;
    };
    // Times count from the first frame's 1,000,000 and are in 100 ns units: 15,000 is 1.5 ms and
    // rounds up to 2, 14,999 is 1.4999 ms and rounds to 1, and 37,234,500,000 is 3,723,450 ms.
    const Row Rows[] = {
        {1'000'000, 0}, {1'015'000, 2}, {1'014'999, 1}, {1'000'000 + 37'234'500'000, 3'723'450}};
    for (const Row& R : Rows)
        Feed(F, R.Time, true, std::int32_t(F.byteSize()) - 4);
    ASSERT_EQ(Headers.size(), std::size(Rows));
    ASSERT_EQ(DibData.size(), std::size(Rows));
    for (std::size_t I = 0; I < std::size(Rows); ++I) {
        EXPECT_EQ(DibData[I], F.data());
        EXPECT_EQ(Headers[I].lpData, F.data());
        EXPECT_EQ(Headers[I].dwBufferLength, F.byteSize() - 4);
        EXPECT_EQ(Headers[I].dwBytesUsed, Headers[I].dwBufferLength);
        EXPECT_EQ(Headers[I].dwTimeCaptured, Rows[I].Ms) << Rows[I].Time;
    }
    EXPECT_EQ(F.pixelRgb(0, 0), 0x123456u);

    // Without a running graph a frame passes untouched.
    Engine().GraphActive = false;
    Frame Untouched = NumberedFrame(1);
    // Fed with GraphActive false: no overlay event may run, which the header count and the
    // unchanged pixels both check.
    Feed(Untouched, 2'000'000);
    EXPECT_EQ(Headers.size(), std::size(Rows));
    EXPECT_TRUE(SamePixels(Untouched, NumberedFrame(1)));
}

TEST_F(FramePipelineTest, ATakenFrameIsNeverOverwrittenBeforeTheTaskSideHasIt)
{
    ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
    // The first request is still open, so a second one is refused until a frame has served it.
    EXPECT_FALSE(Component->CaptureFrameTo(fc_TBitmap, "")); // one request at a time
    Frame First = NumberedFrame(1), Second = NumberedFrame(2);
    Feed(First, 0, false);
    // Fed while the first frame still waits for the task side; the waiting frame must not be
    // replaced by this one.
    Feed(Second, 400000, false); // the first still waits: no hand-over of this one
    ASSERT_TRUE(Engine().HandOverFrame());
    Engine().FrameProgress();
    ASSERT_EQ(Captures.size(), 1u);
    EXPECT_TRUE(SamePixels(Captures[0].Picture, First));
    EXPECT_EQ(Captures[0].FrameNumber, 1);
    EXPECT_FALSE(Engine().CapturePending());
    // The request was served once: later frames, the waiting second one
    // included, are not captured.
    Feed(Second, 800000);
    // Drains everything the task side could still be handed; no second capture may come out of it.
    while (Engine().HandOverFrame())
        Engine().FrameProgress();
    EXPECT_EQ(Captures.size(), 1u);
    EXPECT_FALSE(Engine().HandOverFrame());
}

TEST_F(FramePipelineTest, ATaskSideHeldUpForAFewFramesStillSeesEachFrameOnceInOrder)
{
    // The task side is late by Late frames (a slow handler, a stalled GUI
    // thread), then polls once. A live run keeps up to four frames; the player
    // keeps only the newest, as its seek hand-shake expects.
    struct Row {
        int State;
        int Late;
        std::vector<std::int64_t> Seen; // in the one poll
    };
    // Each row gives the engine state, how many frames arrive before the single poll, and the
    // frame numbers that poll must deliver; with 6 frames late only the first 4 fit, and in the
    // player state the poll yields only frame 1.
    const Row Rows[] = {
        {es_Preview, 1, {1}},          {es_Preview, 3, {1, 2, 3}}, {es_Recording, 4, {1, 2, 3, 4}},
        {es_Preview, 6, {1, 2, 3, 4}}, // the ring is full: 5 and 6 are not published
        {es_Player, 3, {1}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << "state " << R.State << ", " << R.Late << " frames late");
        // Counters and frame slots are cleared for each row so frame numbers start again at 1 and
        // no frame from the row before is still waiting.
        Engine().ResetRunCounters();
        Engine().ResetFrameSlots();
        Captures.clear();
        Component->SetBurstCount(0); // endless, every frame: each one is copied and saved
        Component->SetBurstInterval(0);
        Start();
        // Set after Start, because Start always puts the engine back into preview.
        Engine().EngineState = R.State;
        Component->SetBurstMode(true);
        std::vector<std::int64_t> Seen;
        Component->OnFrameProgress = [&](TOrvex*, const TFrameInfo& Info) {
            Seen.push_back(Info.FrameNumber);
        };
        // The player's own poll needs a clip; it takes what is handed over.
        const auto Poll = [&] {
            // Live states use the engine's own poll; the player state drains the hand-over
            // directly.
            if (R.State != es_Player)
                return Engine().PollState();
            while (Engine().HandOverFrame())
                Engine().FrameProgress();
        };
        std::vector<Frame> Fed;
        for (int I = 0; I < R.Late; ++I)
            Fed.push_back(NumberedFrame(I + 1));
        // Each frame has its own picture in Fed, and Fed outlives the poll, so a capture can be
        // matched to the exact frame it should carry.
        for (int I = 0; I < R.Late; ++I)
            Feed(Fed[std::size_t(I)], I * 333333LL, false);
        Poll();
        EXPECT_EQ(Seen, R.Seen);
        // Each delivered frame carries its own picture, not a neighbour's.
        ASSERT_EQ(Captures.size(), R.Seen.size());
        for (std::size_t I = 0; I < Captures.size(); ++I) {
            EXPECT_EQ(Captures[I].FrameNumber, R.Seen[I]);
            // Frame number N was built from Fed[N - 1], so a capture that carries a neighbour's
            // picture fails here.
            EXPECT_TRUE(SamePixels(Captures[I].Picture, Fed[std::size_t(R.Seen[I] - 1)])) << R.Seen[I];
        }
        // Nothing left over, and the next frame flows again.
        Seen.clear();
        Poll();
        EXPECT_TRUE(Seen.empty());
        Frame Next = NumberedFrame(9);
        // Numbering goes on past frames that were never published: with 6 frames late, frames 5
        // and 6 were dropped, and this one must still arrive as number 7.
        Feed(Next, R.Late * 333333LL, false);
        Poll();
        EXPECT_EQ(Seen, std::vector<std::int64_t>{R.Late + 1});
        Component->SetBurstMode(false);
        Component->OnFrameProgress = nullptr;
    }

    // A handler that stops the graph ends the drain: no progress after it.
    Engine().ResetRunCounters();
    Engine().ResetFrameSlots();
    Start();
    std::vector<std::int64_t> Seen;
    Component->OnFrameProgress = [&](TOrvex*, const TFrameInfo& Info) {
        Seen.push_back(Info.FrameNumber);
        // The handler stops the graph on the first frame; frames 2 and 3 are already waiting and
        // still must not reach the handler.
        Engine().GraphActive = false;
    };
    Frame F = NumberedFrame(1);
    for (int I = 0; I < 3; ++I)
        Feed(F, I * 333333LL, false);
    Engine().PollState();
    EXPECT_EQ(Seen, std::vector<std::int64_t>{1});
}

TEST_F(FramePipelineTest, OnlyAFrameThatFitsItsBufferIsCopied)
{
    ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
    Frame F = NumberedFrame(1);
    // One byte short of the buffer: the frame must not be copied, and the capture request stays
    // open for the next whole frame.
    Feed(F, 0, true, std::int32_t(F.byteSize()) - 1);
    EXPECT_TRUE(Captures.empty());
    EXPECT_TRUE(Engine().CapturePending()); // still waiting for a whole frame
    Feed(F, 400000);
    ASSERT_EQ(Captures.size(), 1u);
    EXPECT_TRUE(SamePixels(Captures[0].Picture, F));
}

TEST_F(FramePipelineTest, BurstsTakeEveryNthFrameAndSaveEachMarkedOne)
{
    struct Row {
        int Count, Interval, Frames;
        std::vector<std::int64_t> Taken;
        bool ModeAfter;
    };
    const Row Rows[] = {
        {1, 0, 4, {1}, false}, {3, 2, 12, {3, 6, 9}, false}, {0, 1, 6, {2, 4, 6}, true}, // endless
    };
    for (const Row& R : Rows) {
        Captures.clear();
        Component->SetBurstCount(R.Count);
        Component->SetBurstInterval(R.Interval);
        // Numbers in Taken count from 1 in every row, so each row's Start begins the numbering
        // again.
        Start();
        Component->SetBurstMode(true);
        Frame F = NumberedFrame(0);
        for (int I = 0; I < R.Frames; ++I)
            Feed(F, I * 400000LL);
        std::vector<std::int64_t> Taken;
        for (const TCapture& C : Captures) {
            Taken.push_back(C.FrameNumber);
            EXPECT_TRUE(C.Success);
            EXPECT_EQ(C.Dest, fc_TBitmap);
        }
        EXPECT_EQ(Taken, R.Taken) << "count " << R.Count << " interval " << R.Interval;
        EXPECT_EQ(Component->BurstMode(), R.ModeAfter);
        Component->SetBurstMode(false);
    }
}

TEST_F(FramePipelineTest, OverlaysReachTheCaptureOnlyWhenItShouldCarryThem)
{
    Component->SetTextOverlay_String("frame %frame_count% at %sys_time[hh:nn:ss]%");
    Component->SetTextOverlay_Enabled(true);
    Component->SetTextOverlay_Transparent(false);
    Component->SetTextOverlay_BkColor(0x000000FF);
    std::map<std::thread::id, int> DrawnOn;
    Component->OnFrameOverlayUsingDC = [&](TOrvex*, const TFrameInfo&, QPainter* P) {
        ++DrawnOn[std::this_thread::get_id()];
        P->fillRect(60, 40, 4, 4, Qt::green);
    };
    // A snapshot of the overlay settings taken after the text overlay properties above are set; it
    // is used later to draw the expected picture.
    const auto Settings = Engine().Overlay.Current();

    struct Row {
        const char* Name;
        bool WithoutOverlay;
        bool Motion;
        bool CaptureCarriesOverlay;
        bool DrawnOnTaskSide;
    };
    // Motion detection moves the DC overlay onto the task side only when captures keep it; when
    // captures go without overlays, the capture shows the original picture in both cases.
    const Row Rows[] = {
        {"default", false, false, true, false},
        {"FrameCaptureWithoutOverlay", true, false, false, false},
        {"motion detection", false, true, true, true},
        {"both", true, true, false, false},
    };
    for (const Row& R : Rows) {
        Captures.clear();
        DrawnOn.clear();
        Component->SetFrameCaptureWithoutOverlay(R.WithoutOverlay);
        Component->SetMotionDetector_Enabled(R.Motion);
        Start();
        const Frame Original = NumberedFrame(3);
        Frame Streamed = Original;
        ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
        // The frame callback runs on its own thread, as the streaming thread would, so the thread
        // ids kept in DrawnOn tell the streaming side's drawing from the task side's.
        std::thread Stream([&] {
            TOrvexEngine::TFrameArgs Args;
            Args.Frame = &Streamed;
            Args.DataLength = std::int32_t(Streamed.byteSize());
            Engine().FrameCallback(Args);
        });
        Stream.join();
        ASSERT_TRUE(Engine().HandOverFrame());
        Engine().FrameProgress();
        ASSERT_EQ(Captures.size(), 1u) << R.Name;

        // The stream always carries the overlay: what the frame pieces draw
        // with the same settings, frame record and clock.
        Frame Expected = Original;
        std::string Text;
        // Drawing the expected picture needs the same settings, the fetched frame record and the
        // fixed clock; the green square repeats what the DC handler draws.
        DrawOverlays(
            Expected, *Settings, Engine().FetchedFrameInfo(), Engine().LocalClock,
            [](QPainter& P) { P.fillRect(60, 40, 4, 4, Qt::green); }, Text);
        // Frame number 1 in every row again shows that Start restarts the numbering.
        EXPECT_EQ(Text, "frame 1 at 12:34:56");
        EXPECT_FALSE(SamePixels(Expected, Original));
        EXPECT_TRUE(SamePixels(Streamed, Expected)) << R.Name;
        EXPECT_TRUE(SamePixels(Captures[0].Picture, R.CaptureCarriesOverlay ? Expected : Original)) << R.Name;
        // Only draws done on this test thread, which is the task side, are counted; draws done on
        // the stream thread are kept under that thread's id and are not checked.
        EXPECT_EQ(DrawnOn[std::this_thread::get_id()], R.DrawnOnTaskSide ? 1 : 0) << R.Name;
    }
}

TEST_F(FramePipelineTest, ZoomedCapturesAtHalfSize)
{
    Component->SetFrameCaptureZoomSize(50);
    ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
    Frame F = NumberedFrame(1, 320, 240);
    Feed(F, 0);
    ASSERT_EQ(Captures.size(), 1u);
    // 50 percent of 320 x 240 is 160 x 120.
    EXPECT_EQ(Captures[0].Picture.width(), 160);
    EXPECT_EQ(Captures[0].Picture.height(), 120);
    // 0 or less is taken as 100 (the property refuses it; the stored value
    // is set here to show the capture copy does not trust it).
    Component->SetFrameCaptureZoomSize(0);
    EXPECT_EQ(Component->FrameCaptureZoomSize(), 50);
    // The setter refused 0 and kept 50, so 0 is written straight into the settings to show that
    // the capture itself treats it as full size.
    Component->Engine().Settings.FrameCaptureZoomSize = 0;
    ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
    Feed(F, 400000);
    ASSERT_EQ(Captures.size(), 2u);
    EXPECT_TRUE(SamePixels(Captures[1].Picture, F));
    // The stream changes size: the next capture is of the new size.
    Frame Larger = NumberedFrame(2, 640, 480);
    ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
    // The frame size changes between captures; the copy must follow the new 640 x 480 picture
    // rather than reuse the size of the earlier 320 x 240 ones.
    Feed(Larger, 800000);
    ASSERT_EQ(Captures.size(), 3u);
    EXPECT_TRUE(SamePixels(Captures[2].Picture, Larger));
}

TEST_F(FramePipelineTest, CapturesIntoFilesWithAutomaticNames)
{
    ASSERT_TRUE(haveFfmpeg()) << "ffmpeg and ffprobe come with scripts/install-deps.sh";
    Component->SetAutoFilePrefix("file");
    Frame F = smoothPicture(320, 240, PixelFormat::BGR24, false);
    struct Row {
        int Dest;
        int Naming;
        const char* Name;
        const char* Codec;
    };
    // The sequence number counts separately for each extension: the first bmp is 000001 even after
    // a jpg took that number, and the second jpg is 000002. The fixed clock gives both date-time
    // captures the same name, so the second one gets the _2 suffix and the first file is kept.
    const Row Rows[] = {
        {fc_JpegFile, fn_Sequential, "file000001.jpg", "mjpeg"},
        {fc_BmpFile, fn_Sequential, "file000001.bmp", "bmp"},
        {fc_JpegFile, fn_Sequential, "file000002.jpg", "mjpeg"},
        {fc_BmpFile, fn_DateTime, "file240229_123456_789.bmp", "bmp"},
        {fc_BmpFile, fn_DateTime, "file240229_123456_789_2.bmp", "bmp"}, // never replaced
    };
    for (const Row& R : Rows) {
        Captures.clear();
        Component->SetAutoFileName(R.Naming);
        ASSERT_TRUE(Component->CaptureFrameTo(R.Dest, ""));
        Feed(F, 0);
        ASSERT_EQ(Captures.size(), 1u) << Log->Text();
        const TCapture& C = Captures[0];
        EXPECT_TRUE(C.Success) << Log->Text();
        EXPECT_EQ(fs::path(C.FileName), Storage / R.Name);
        const auto Probe = probePicture(C.FileName);
        EXPECT_EQ(Probe.count("codec_name") ? Probe.at("codec_name") : "", R.Codec);
        EXPECT_EQ(Probe.count("width") ? Probe.at("width") : "", "320");
        EXPECT_EQ(Probe.count("height") ? Probe.at("height") : "", "240");
        const auto Decoded = decodePictureRgb(C.FileName, 320, 240);
        // BMP must decode to exactly the fed pixels; JPEG is lossy and only has to stay above 40
        // dB PSNR.
        if (R.Dest == fc_BmpFile)
            EXPECT_EQ(Decoded, frameRgb(F));
        else
            EXPECT_GT(psnr(Decoded, frameRgb(F)), 40.0);
    }
    // The last file written is the second date-time capture from the last row.
    EXPECT_EQ(Engine().LastCaptureFile(), (Storage / "file240229_123456_789_2.bmp").string());
}

TEST_F(FramePipelineTest, CaptureFailuresReportAndLeaveNothingBehind)
{
    Frame F = NumberedFrame(1);
    // The request itself is accepted; the failure must come back through the completion event with
    // Success false, and the log entry is waited for because it may arrive after the feed returns.
    auto Attempt = [&](int Dest, const std::string& Name) {
        Captures.clear();
        Log->Clear();
        EXPECT_TRUE(Component->CaptureFrameTo(Dest, Name));
        Feed(F, 0);
        PumpUntil([&] { return !Log->All().empty(); }, 2000);
        EXPECT_EQ(Captures.size(), 1u);
        // When no completion arrived, a default TCapture with Success false is returned so the
        // checks after the call still run.
        return Captures.empty() ? TCapture{} : Captures[0];
    };

    // A storage folder that cannot be made (below a file).
    fs::create_directories(Dir.path());
    {
        // A plain file named plain, so no folder can be created below it.
        std::ofstream(Dir.path() / "plain") << "x";
    }
    Component->SetStoragePath((Dir.path() / "plain" / "shots").string());
    TCapture C = Attempt(fc_BmpFile, "");
    EXPECT_FALSE(C.Success);
    EXPECT_FALSE(Log->All().empty());

    // A given name whose folder cannot be made.
    C = Attempt(fc_JpegFile, (Dir.path() / "plain" / "x" / "a.png").string());
    EXPECT_FALSE(C.Success);
    EXPECT_TRUE(Log->Has(e_failed_to_create_directory, "cannot create directory: ")) << Log->Text();

    // A prefix that leaves the folder.
    Component->SetStoragePath(Storage.string());
    // A prefix with a parent step would put the file next to the storage folder; it must be
    // refused and nothing written there.
    Component->SetAutoFilePrefix("../escape");
    C = Attempt(fc_BmpFile, "");
    EXPECT_FALSE(C.Success);
    EXPECT_FALSE(fs::exists(Dir.path() / "escape000001.bmp"));

    // A write that fails part way (a file-size limit): no placeholder stays.
    Component->SetAutoFilePrefix("big");
    rlimit Old{};
    ::getrlimit(RLIMIT_FSIZE, &Old);
    rlimit Small = Old;
    Small.rlim_cur = 100;
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &Small);
    C = Attempt(fc_BmpFile, "");
    ::setrlimit(RLIMIT_FSIZE, &Old);
    EXPECT_FALSE(C.Success);
    std::vector<std::string> Left;
    if (fs::exists(Storage))
        for (const auto& Entry : fs::directory_iterator(Storage))
            Left.push_back(Entry.path().filename().string());
    // The message after << is evaluated only when the check fails, which is when Left has at least
    // one entry, so front() has an element to return.
    EXPECT_TRUE(Left.empty()) << Left.front();
}

TEST_F(FramePipelineTest, APausedGraphCapturesTheFrameItShows)
{
    Frame F = NumberedFrame(7);
    // Motion detection is turned on so the fed frame is kept after it is processed; Start is run
    // again after the change.
    Component->SetMotionDetector_Enabled(true); // keeps every frame
    Start();
    Feed(F, 0);
    Engine().GraphState = 1;
    // With GraphState 1 no further frame is fed, so the request must be served at once, inside
    // CaptureFrameTo, from the frame already shown, leaving nothing pending.
    ASSERT_TRUE(Component->CaptureFrameTo(fc_TBitmap, ""));
    ASSERT_EQ(Captures.size(), 1u);
    EXPECT_TRUE(SamePixels(Captures[0].Picture, F));
    EXPECT_FALSE(Engine().CapturePending());
    Engine().GraphState = 0;
}

TEST_F(FramePipelineTest, NoCaptureWithoutARunningGraphOrAFrameGrabber)
{
    Engine().GraphActive = false;
    // No running graph: refused.
    EXPECT_FALSE(Component->CaptureFrameTo(fc_TBitmap, ""));
    Component->SetFrameGrabber(fg_Disabled);
    Start();
    // Even with a running graph, a disabled frame grabber refuses every request.
    EXPECT_FALSE(Component->CaptureFrameTo(fc_TBitmap, ""));
    EXPECT_FALSE(Component->CaptureFrameTo(7, ""));
}

TEST_F(FramePipelineTest, TheCamcordersTimeCodeReachesTheFrameInfoWhenItChanges)
{
    media::ResetSimulatedDeviceState();
    media::SimulateReplug(media::kSimulatedCamcorderKey);
    RescanCaptureDevices();
    std::int64_t NowMs = 0;
    // The simulated devices' clock is frozen at NowMs, so time codes change only when the tape is
    // set again.
    media::SetSimulatedDeviceClock([&NowMs] { return NowMs; });
    struct Restore {
        // Runs even when an ASSERT ends the test early, so the simulated devices are always put
        // back for later tests.
        ~Restore()
        {
            media::ResetSimulatedDeviceState();
            media::ResetSimulatedDevices();
            RescanCaptureDevices();
        }
    } RestoreDevices;

    auto TimeCodeIs = [](const TDVTimeCode& T, int H, int M, int S, int F) {
        return T.Valid && T.Hours == H && T.Minutes == M && T.Seconds == S && T.Frames == F;
    };
    auto Bind = [this](const char* Key) {
        Engine().ClearGraph(true);
        Engine().Settings.VideoDevice = DeviceIndex(VideoCaptureDevices(), Key);
        // Bound is worked out before GraphActive is set, and GraphActive is set even when binding
        // failed, so the hand-over checks below see a running graph.
        const bool Bound = Engine().Settings.VideoDevice >= 0 && Engine().CreateDeviceGraph() &&
                           Engine().FindDeviceInterfaces(Engine().VideoSourceFilter);
        Engine().GraphActive = true;
        return Bound;
    };

    // Head at 00:01:01:03 of a stopped tape.
    media::SetSimulatedTape(25 * 3600, 25 * 61 + 3);
    ASSERT_TRUE(Bind(media::kSimulatedCamcorderKey)) << Log->Text();
    EXPECT_TRUE(Engine().TimecodeReaderAvailable);
    ASSERT_TRUE(Engine().HandOverFrame()); // the first code read is a change
    EXPECT_TRUE(TimeCodeIs(Engine().FetchedFrameInfo().DVTimeCode, 0, 1, 1, 3));
    EXPECT_FALSE(Engine().HandOverFrame()); // same code, no new frame: nothing to hand over

    // A new code alone drives the hand-over, and a new frame keeps it.
    media::SetSimulatedTape(25 * 3600, 25 * 3599 + 24);
    ASSERT_TRUE(Engine().HandOverFrame());
    EXPECT_TRUE(TimeCodeIs(Engine().FetchedFrameInfo().DVTimeCode, 0, 59, 59, 24));
    Frame Picture = NumberedFrame(1);
    // Fed without a poll: the new frame alone must make the next hand-over true, and the time code
    // stays as it was.
    Feed(Picture, 400000, false);
    ASSERT_TRUE(Engine().HandOverFrame());
    EXPECT_TRUE(TimeCodeIs(Engine().FetchedFrameInfo().DVTimeCode, 0, 59, 59, 24));

    // No tape in the deck: the code is cleared, which is a change.
    media::SetSimulatedTape(0, 0);
    ASSERT_TRUE(Engine().HandOverFrame());
    EXPECT_FALSE(Engine().FetchedFrameInfo().DVTimeCode.Valid);

    // Starting or pausing the graph reads where the tape stands.
    media::SetSimulatedTape(25 * 3600, 25 * 120 + 7);
    EXPECT_TRUE(Engine().ChangeGraphState(1)) << Log->Text();
    EXPECT_TRUE(TimeCodeIs(Engine().FetchedFrameInfo().DVTimeCode, 0, 2, 0, 7));
    EXPECT_FALSE(Engine().HandOverFrame()); // already read: no change left to hand over
    Engine().ChangeGraphState(0);

    // A webcam has no time code at all.
    media::SetSimulatedTape(25 * 3600, 10);
    ASSERT_TRUE(Bind(media::kSimulatedWebcamKey)) << Log->Text();
    // A tape is set, yet the webcam has no time code reader, so the code stays invalid and there
    // is never a change to hand over.
    EXPECT_FALSE(Engine().TimecodeReaderAvailable);
    EXPECT_FALSE(Engine().HandOverFrame());
    EXPECT_FALSE(Engine().FetchedFrameInfo().DVTimeCode.Valid);
    Engine().ClearGraph(true);
}

// The component object and its engine without a graph: defaults, ids,
// painting, linked components, and the grabber callbacks that do not carry
// frames (samples, notifications, DV dates).

#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "orvex/Multiplexed.h"
#include "orvex/WindowHelpers.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

namespace {

class ComponentTest : public testing::Test {
protected:
    // Every test sets up the application before it makes any component.
    void SetUp() override { TestApplication(); }
};

} // namespace

TEST_F(ComponentTest, StartsWithTheDefaultsItsPartsRead)
{
    TOrvex C;
    const TOrvexEngine& E = C.Engine();
    EXPECT_TRUE(C.Created());
    EXPECT_TRUE(E.EngineReady.load());
    EXPECT_TRUE(E.ReadyForReports());
    EXPECT_EQ(E.EngineState.load(), es_Idle);
    EXPECT_EQ(E.GraphState.load(), 0);
    EXPECT_EQ(E.ActivationState.load(), as_None);
    EXPECT_FALSE(E.PreviewPending.load());
    // Taller than wide until a form lays it out.
    EXPECT_EQ(C.width(), 240);
    EXPECT_EQ(C.height(), 320);

    // long long lets enums, ints and flags from every getter share one table.
    struct Row {
        const char* Name;
        long long Got;
        long long Want;
    };
    const Row Rows[] = {
        {"VideoSource", C.VideoSource(), vs_VideoCaptureDevice},
        {"FrameGrabber", C.FrameGrabber(), fg_PreviewStream},
        {"FrameGrabberRGBFormat", C.FrameGrabberRGBFormat(), fgf_Default},
        {"FrameCaptureZoomSize", C.FrameCaptureZoomSize(), 100},
        {"BurstMode", C.BurstMode(), 0},
        {"BurstCount", C.BurstCount(), 3},
        {"BurstInterval", C.BurstInterval(), 0},
        {"BurstType", C.BurstType(), fc_TBitmap},
        {"JPEGQuality", C.JPEGQuality(), 100},
        {"JPEGPerformance", C.JPEGPerformance(), jpBestQuality},
        {"AutoFileName", C.AutoFileName(), fn_Sequential},
        {"SampleCaptureAsyncEvent", C.SampleCaptureAsyncEvent(), 1},
        {"SampleCapture_Video", C.SampleCapture_Video(), sc_Disabled},
        {"TextOverlay_Enabled", C.TextOverlay_Enabled(), 0},
        {"TextOverlay_Left", C.TextOverlay_Left(), 0},
        {"TextOverlay_Top", C.TextOverlay_Top(), 0},
        {"TextOverlay_Right", C.TextOverlay_Right(), 320},
        {"TextOverlay_Align", C.TextOverlay_Align(), tf_Left},
        {"TextOverlay_Transparent", C.TextOverlay_Transparent(), 1},
        {"TextOverlay_BkColor", C.TextOverlay_BkColor(), 0x00FFFFFF},
        {"ShapeOverlayEnabled", C.ShapeOverlayEnabled(), 0},
        {"VideoWidth", C.VideoWidth(), 320},
        {"VideoHeight", C.VideoHeight(), 240},
        {"LogoDisplayed", C.LogoDisplayed(), 0},
        {"LogoLayout", C.LogoLayout(), lg_Stretched},
        {"RecordingMethod", C.RecordingMethod(), rm_AVI},
        {"StoreDeviceSettingsInRegistry", C.StoreDeviceSettingsInRegistry(), 1},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(R.Got, R.Want) << R.Name;
    EXPECT_DOUBLE_EQ(C.FrameRate(), 29.97);
    EXPECT_EQ(C.AutoFilePrefix(), "vg");
    // Compared against the working directory at the time of the check.
    EXPECT_EQ(C.StoragePath(), std::filesystem::current_path().string());
    // The overlay font is the panel's own, in cyan ($00FFFF00).
    EXPECT_EQ(C.TextOverlay_Font(), C.font());
    EXPECT_EQ(C.TextOverlay_FontColor(), QColor(0, 255, 255));
    // The default template is kept but not parsed: nothing is drawn until one is set.
    EXPECT_EQ(C.TextOverlay_String(), kDefaultTextOverlayString);
    // Template stays empty because the default string is not parsed.
    EXPECT_FALSE(E.Overlay.Current()->Template);
    EXPECT_FALSE(C.Version().empty());
}

TEST_F(ComponentTest, SettersKeepTheirRanges)
{
    TOrvex C;
    struct Row {
        const char* Name;
        std::function<void(int)> Set;
        std::function<int()> Get;
        int Refused;
        int Accepted;
    };
    const Row Rows[] = {
        {"JPEGQuality low", [&](int V) { C.SetJPEGQuality(V); }, [&] { return C.JPEGQuality(); }, 0, 1},
        {"JPEGQuality high", [&](int V) { C.SetJPEGQuality(V); }, [&] { return C.JPEGQuality(); }, 101, 100},
        {"TextOverlay_Align", [&](int V) { C.SetTextOverlay_Align(V); },
         [&] { return C.TextOverlay_Align(); }, 3, tf_Right},
        {"BurstCount", [&](int V) { C.SetBurstCount(V); }, [&] { return C.BurstCount(); }, -1, 0},
        {"BurstType", [&](int V) { C.SetBurstType(V); }, [&] { return C.BurstType(); }, 3, fc_JpegFile},
        {"FrameGrabber", [&](int V) { C.SetFrameGrabber(V); }, [&] { return C.FrameGrabber(); }, 4,
         fg_Disabled},
        {"AudioFormat", [&](int V) { C.SetAudioFormat(V); }, [&] { return C.AudioFormat(); }, 29, 28},
        {"VideoSource", [&](int V) { C.SetVideoSource(V); }, [&] { return C.VideoSource(); }, 6,
         vs_ExternalSource},
    };
    for (const Row& R : Rows) {
        // Taken first because a refused value must leave the old one in place. Setting the refused
        // value before the accepted one also catches a setter that clamps instead of refusing.
        const int Before = R.Get();
        R.Set(R.Refused);
        EXPECT_EQ(R.Get(), Before) << R.Name << " took " << R.Refused;
        R.Set(R.Accepted);
        EXPECT_EQ(R.Get(), R.Accepted) << R.Name;
    }
    // The magic prefix switches the process log on and is not kept.
    C.SetAutoFilePrefix("tgjcnprl");
    EXPECT_EQ(C.AutoFilePrefix(), "vg");
    EXPECT_TRUE(IsLogSwitchedOn());
}

TEST_F(ComponentTest, IdsGrowAndAreNeverHandedOutAgain)
{
    auto A = std::make_unique<TOrvex>();
    auto B = std::make_unique<TOrvex>();
    // The ids of two components made in a row differ by one.
    EXPECT_EQ(B->UniqueID(), A->UniqueID() + 1);
    const int Last = B->UniqueID();
    A.reset();
    TOrvex C;
    // Destroying A frees nothing: C gets the next id after B, not A's.
    EXPECT_EQ(C.UniqueID(), Last + 1);
}

TEST_F(ComponentTest, ALinkedComponentThatGoesAwayLeavesNoLink)
{
    TOrvex Slave;
    auto Master = std::make_unique<TOrvex>();
    // Both the Master link and the Slaves[1] entry point at the same component.
    Slave.Engine().Multiplex->Master = Master.get();
    Slave.Engine().Multiplex->Slaves[1] = Master.get();
    Master.reset();
    // After Master is destroyed, both links read null instead of pointing at freed memory.
    EXPECT_TRUE(Slave.Engine().Multiplex->Master.isNull());
    EXPECT_TRUE(Slave.Engine().Multiplex->Slaves[1].isNull());
}

TEST_F(ComponentTest, WithoutAParentTheDisplaysLiveInTheHiddenWindow)
{
    QWidget Form;
    TOrvex C(&Form);
    C.setParent(nullptr);
    // Taking the parent away moves DisplayParent to the global hidden window, and a new parent
    // moves it back.
    EXPECT_EQ(C.Engine().DisplayParent.data(), GlobalParentWindow());
    C.setParent(&Form);
    EXPECT_EQ(C.Engine().DisplayParent.data(), &Form);
}

namespace {

QImage Render(TOrvex& C)
{
    // Filled with magenta first, so any pixel the component does not paint stays magenta.
    QImage Out(C.size(), QImage::Format_RGB32);
    Out.fill(Qt::magenta);
    C.render(&Out, QPoint(), QRegion(), QWidget::DrawChildren);
    return Out;
}

} // namespace

TEST_F(ComponentTest, PaintsTheLogoInItsThreeLayouts)
{
    TOrvex C;
    C.resize(100, 60);
    C.setStyleSheet("background: black");
    QImage Logo(30, 20, QImage::Format_RGB32);
    Logo.fill(Qt::red);
    C.SetLogo(Logo);

    // Not displayed: the panel alone.
    EXPECT_NE(Render(C).pixelColor(50, 30), QColor(Qt::red));

    C.SetLogoDisplayed(true);
    C.SetLogoLayout(lg_Centered);
    QImage Centered = Render(C);
    // Centred in 100 x 60, the 30 x 20 logo starts at ((100-30)/2, (60-20)/2) = (35, 20). That
    // puts (34, 19) just outside it.
    EXPECT_EQ(Centered.pixelColor(50, 30), QColor(Qt::red)); // the middle
    EXPECT_EQ(Centered.pixelColor(35, 20), QColor(Qt::red)); // its top-left corner
    EXPECT_NE(Centered.pixelColor(34, 19), QColor(Qt::red));
    EXPECT_NE(Centered.pixelColor(5, 5), QColor(Qt::red));

    C.SetLogoLayout(lg_Stretched);
    QImage Stretched = Render(C);
    EXPECT_EQ(Stretched.pixelColor(2, 2), QColor(Qt::red));
    // Stretched, the logo reaches the panel's corners, (2,2) and (97,57).
    EXPECT_EQ(Stretched.pixelColor(97, 57), QColor(Qt::red));

    QImage Tile(30, 20, QImage::Format_RGB32);
    Tile.fill(Qt::blue);
    {
        QPainter P(&Tile);
        P.fillRect(0, 0, 1, 1, Qt::green);
    }
    C.SetLogo(Tile);
    C.SetLogoLayout(lg_Repeated);
    QImage Repeated = Render(C);
    // The 30 x 20 tile repeats from 0,0, so its green top-left pixel appears at every multiple of
    // 30 in x and of 20 in y.
    for (const QPoint At : {QPoint(0, 0), QPoint(30, 0), QPoint(60, 20), QPoint(90, 40)})
        EXPECT_EQ(Repeated.pixelColor(At), QColor(Qt::green)) << At.x() << "," << At.y();
    // (31,1) lies inside the second tile but off its corner, so it shows the tile's blue.
    EXPECT_EQ(Repeated.pixelColor(31, 1), QColor(Qt::blue));

    // A smaller panel than the logo: centred at 0,0.
    C.SetLogo(Logo);
    C.SetLogoLayout(lg_Centered);
    C.resize(20, 10);
    // (20-30)/2 would be negative, and the logo is placed at 0,0 instead.
    EXPECT_EQ(Render(C).pixelColor(0, 0), QColor(Qt::red));

    // Nothing is painted over a running graph.
    C.setStyleSheet(QString());
    // Without the style sheet the logo still paints, so the magenta below comes from the graph
    // state alone.
    EXPECT_EQ(Render(C).pixelColor(0, 0), QColor(Qt::red));
    C.Engine().GraphState = 2;
    EXPECT_EQ(Render(C).pixelColor(0, 0), QColor(Qt::magenta));
    // Restored so that destroying the component sees an idle graph.
    C.Engine().GraphState = 0;
}

// --- callbacks without frames ---------------------------------------------------

TEST_F(ComponentTest, NotificationsCountOnlyWhenMoreThan66MsApart)
{
    TOrvex C;
    auto Manager = TSyncManager::Current();
    ASSERT_TRUE(Manager);
    std::atomic<std::int64_t> Now{100000};
    // The sync manager's clock is replaced so the test controls time in milliseconds.
    Manager->SetClock([&Now] { return Now.load(); });
    TOrvexEngine& E = C.Engine();
    E.NotifyCallback(true, 0, 0);
    EXPECT_EQ(E.FrameCounter(), 1);
    Now += 66;
    E.NotifyCallback(true, 0, 0);
    // 66 ms is not enough, and a refused notification does not move the reference time.
    EXPECT_EQ(E.FrameCounter(), 1);
    // The reference is still the first notification at 100000, so 100067 is 67 ms after it and
    // counts.
    Now += 1; // 67 ms after the last accepted one
    E.NotifyCallback(true, 0, 0);
    EXPECT_EQ(E.FrameCounter(), 2);
    Now += 67;
    E.NotifyCallback(true, 0, 0);
    EXPECT_EQ(E.FrameCounter(), 3);
    // Restores the real clock, because the manager is shared beyond this test.
    Manager->SetClock(nullptr);
}

TEST_F(ComponentTest, ARecordingWithNothingToTakeDozesUntilItsFreeSpaceCheck)
{
    TOrvex C;
    auto Manager = TSyncManager::Current();
    ASSERT_TRUE(Manager);
    std::atomic<std::int64_t> Now{100000};
    Manager->SetClock([&Now] { return Now.load(); });
    TOrvexEngine& E = C.Engine();
    E.WriterFileName = (std::filesystem::temp_directory_path() / "vg000001.avi").string();
    std::atomic<std::uint64_t> Free{1000000000};
    std::atomic<int> Probes{0};
    // The probe counts its calls and reports Free, so the test controls both.
    E.FreeBytesProbe = [&](const std::filesystem::path&) {
        ++Probes;
        return std::optional<std::uint64_t>(Free.load());
    };
    std::atomic<int> HandedOver{0};
    C.OnFrameProgress = [&](TOrvex*, const TFrameInfo&) { ++HandedOver; };
    int DiskFull = 0;
    C.OnDiskFull = [&](TOrvex*) { ++DiskFull; };

    // The recording's first pass checks at once; then nothing is due for a
    // second, and the worker dozes.
    E.EngineState = es_Recording;
    E.GraphActive = true;
    ASSERT_TRUE(PumpUntil([&] { return E.WorkerDozing(); }));
    EXPECT_EQ(Probes.load(), 1);
    // After the first check the next one is due in 1000 ms, and it counts down with the clock.
    EXPECT_EQ(E.WorkerMsUntilWork(), 1000);
    Now += 400;
    EXPECT_EQ(E.WorkerMsUntilWork(), 600);

    // A frame the stream publishes wakes it, and is handed over.
    E.NotifyCallback(true, 0, 0);
    EXPECT_FALSE(E.WorkerDozing());
    EXPECT_EQ(E.WorkerMsUntilWork(), 0);
    ASSERT_TRUE(PumpUntil([&] { return HandedOver.load() == 1 && E.WorkerDozing(); }));
    // Handing over a frame does not move the free-space deadline, so 600 ms still remain.
    EXPECT_EQ(E.WorkerMsUntilWork(), 600);

    // The check falls due on time and still ends a recording below the line.
    Free = 20000000;
    Now += 600;
    EXPECT_EQ(E.WorkerMsUntilWork(), 0);
    ASSERT_TRUE(PumpUntil([&] { return DiskFull > 0; }, 3000));
    EXPECT_EQ(Probes.load(), 2);
    EXPECT_TRUE(E.RecordingStoppedByDiskFull.load());
    // Resetting both states stops the worker's recording passes before the clock is restored.
    E.GraphActive = false;
    E.EngineState = es_Idle;
    Manager->SetClock(nullptr);
}

TEST_F(ComponentTest, DVDatesAreKeptOnlyWhenTheyNameARealMoment)
{
    struct Row {
        int Year, Month, Day, Hour, Minute, Second;
        bool Kept;
        int FullYear;
    };
    const Row Rows[] = {
        {24, 2, 29, 12, 34, 56, true, 2024},  // a leap year
        {0, 2, 29, 0, 0, 0, true, 2000},      // 2000 is one too
        {3, 2, 29, 12, 0, 0, false, 0},       // 2003 is not
        {99, 12, 31, 23, 59, 59, true, 1999}, // 70..99 are the last century
        {24, 5, 1, 25, 0, 0, false, 0},       // hour 25
        {24, 5, 1, 12, 60, 0, false, 0},      {24, 5, 1, 12, 0, 60, false, 0},
        {24, 13, 1, 12, 0, 0, false, 0},
    };
    TOrvex C;
    TOrvexEngine& E = C.Engine();
    for (const Row& R : Rows) {
        TorvexDVDateTime Record{1, R.Year, R.Month, R.Day, R.Hour, R.Minute, R.Second};
        // The callback also writes its verdict back into the low byte of Record.Valid, 1 when kept
        // and 0 when not.
        E.DVDateTimeCallback(Record);
        const TDVDateTime Stored = E.DVDateTimeRecord(1); // the frame grabber is on by default
        EXPECT_EQ(Stored.Valid, R.Kept) << R.Year << "-" << R.Month << "-" << R.Day << " " << R.Hour;
        EXPECT_EQ(Record.Valid & 0xFF, R.Kept ? 1 : 0);
        if (R.Kept) {
            EXPECT_EQ(Stored.Year, R.FullYear);
            EXPECT_EQ(Stored.Hour, R.Hour);
        } else {
            // A refused date is stored with year 0.
            EXPECT_EQ(Stored.Year, 0);
        }
    }
}

TEST_F(ComponentTest, SampleEventsOnTheStreamOrFromACopy)
{
    TOrvex C;
    TOrvexEngine& E = C.Engine();
    std::vector<std::string> Seen;
    std::thread::id Where;
    C.OnSampleCapture_Video = [&](TOrvex*, const TSampleData& D) {
        Seen.push_back("video " +
                       std::string(reinterpret_cast<const char*>(D.Buffer), std::size_t(D.DataLength)) +
                       " kind " + std::to_string(D.FormatKind) + (D.BitmapHeader ? " header" : ""));
        Where = std::this_thread::get_id();
    };
    C.OnSampleCapture_Audio = [&](TOrvex*, const TSampleData& D) {
        Seen.push_back("audio " +
                       std::string(reinterpret_cast<const char*>(D.Buffer), std::size_t(D.DataLength)) +
                       " kind " + std::to_string(D.FormatKind));
    };
    // Only the fields the video event reads are set: type, subtype, format and a 2 x 1 bitmap.
    MediaType Rgb;
    Rgb.majorType = media::MEDIATYPE_Video;
    Rgb.subtype = media::MEDIASUBTYPE_RGB24;
    Rgb.formatType = media::FORMAT_VideoInfo;
    Rgb.bitmap.biWidth = 2;
    Rgb.bitmap.biHeight = 1;
    const std::string Frame = "frame-1";
    const std::string Tone = "tone";
    auto Args = [&](bool Video, const std::string& Bytes) {
        TOrvexEngine::TSampleArgs A;
        A.IsVideo = Video;
        A.Buffer = reinterpret_cast<const std::uint8_t*>(Bytes.data());
        A.BufferSize = std::int32_t(Bytes.size());
        // The whole byte string is both the buffer size and the data length.
        A.DataLength = std::int32_t(Bytes.size());
        A.Format = Video ? &Rgb : nullptr;
        return A;
    };

    // Synchronous: called at once, on the caller's thread.
    E.SampleCallbackSync(Args(true, Frame));
    ASSERT_EQ(Seen.size(), 1u);
    // A video sample with a format reaches the handler with a bitmap header attached.
    EXPECT_EQ(Seen[0], "video frame-1 kind 0 header");
    EXPECT_EQ(Where, std::this_thread::get_id());
    Seen.clear();

    // Asynchronous: a copy waits for the task side; a second sample meanwhile
    // is dropped; the source buffer may change as soon as the call returns.
    std::string Changing = "frame-2";
    std::thread Stream([&] {
        // The first video sample is copied. The second arrives while that copy waits and is
        // dropped, while the audio sample has its own slot.
        E.SampleCallbackAsync(Args(true, Changing));
        E.SampleCallbackAsync(Args(true, Frame));
        E.SampleCallbackAsync(Args(false, Tone));
    });
    Stream.join();
    // Changed after the stream thread returns, so the later event text proves the bytes were
    // copied during the call.
    Changing = "xxxxxxx";
    EXPECT_TRUE(Seen.empty());
    E.FireSampleEvents();
    // Events come out video first, then audio, and the audio sample with no format reports kind 7.
    EXPECT_EQ(Seen, (std::vector<std::string>{"video frame-2 kind 0 header", "audio tone kind 7"}));
    Seen.clear();
    // A second FireSampleEvents finds nothing, because the first emptied the pending copies.
    E.FireSampleEvents();
    EXPECT_TRUE(Seen.empty());

    // Without a handler nothing is copied.
    C.OnSampleCapture_Audio = nullptr;
    // No handler when the sample arrives means no copy is kept, so a handler set later gets
    // nothing.
    E.SampleCallbackAsync(Args(false, Tone));
    C.OnSampleCapture_Audio = [&](TOrvex*, const TSampleData&) { Seen.push_back("late"); };
    E.FireSampleEvents();
    EXPECT_TRUE(Seen.empty());
}

// Task 12 with the Reencoding_* properties as they start: no source, so
// the request is refused and reported, and nothing runs.
TEST_F(ComponentTest, AReencodingWithoutASourceIsRefusedAndReported)
{
    TOrvex C;
    TLogRecorder Log(C);
    // Checked straight after PostTask with no pumping, so the refusal and its log entry happen
    // within the call, and the state stays idle.
    C.Engine().PostTask(tc_Reencode);
    EXPECT_EQ(C.Engine().EngineState.load(), es_Idle);
    EXPECT_TRUE(Log.Has(e_reencoding, "source video clip not specified")) << Log.Text();
}

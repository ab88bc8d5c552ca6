// The main road's interface on the capture component itself: Capture.ini's
// component keys written, read and written again through the component's
// property table, names the table does not have refused with a report, and
// the component's events reaching the window's handlers on the GUI thread.

#include "app/OrvexCaptureComponent.h"
#include "app/SettingsStore.h"
#include "app/TraviskWrapper.h"
#include "orvex/Orvex.h"
#include "platform/log/Log.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "settings/AppPaths.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/StoreFixture.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::IniValue;
using app::OrvexCaptureComponent;

using Store = StoreOver<OrvexCaptureComponent>;

class OrvexCaptureTest : public testing::Test {
protected:
    // The simulated camcorder is listed once plugged in, before the first
    // component builds the process's device lists.
    static void SetUpTestSuite()
    {
        // TestApplication runs before the replug here, and again before every test in SetUp.
        TestApplication();
        media::SimulateReplug(media::kSimulatedCamcorderKey);
    }
    void SetUp() override
    {
        TestApplication();
        // FreshEngineRegistry runs before every test, so whatever it resets does not carry from
        // one test to the next.
        FreshEngineRegistry();
    }
    // Each test gets its own TempDir, so a Capture.ini written by one test never reaches another.
    TempDir dir;
};

TEST_F(OrvexCaptureTest, CaptureIniRoundTripsThroughTheComponentsPropertyTable)
{
    // The fixture's @ROOT@ markers become the temp folder's path with a trailing slash, so the
    // paths in the loaded file point inside dir.
    const std::string valid = replaceAll(readFile(fs::path(QUORVID_TEST_FIXTURES) / "capture_valid.ini"),
                                         "@ROOT@", dir.path().string() + "/");
    // read is filled inside the inner scope and compared only after the first Store is gone, so
    // the second load sees nothing but what SaveGlobalSettings wrote.
    std::map<std::string, IniValue> read;
    {
        Store s(dir);
        // trunc replaces anything the Store may already have put in the file, and binary keeps the
        // fixture's bytes and line endings as they are.
        std::ofstream(s.file(), std::ios::binary | std::ios::trunc) << valid;
        s.store->LoadGlobalSettings();
        // An empty findings string means the load reported nothing about any key.
        EXPECT_EQ(s.findings(), "");
        // The values are in the component, under its own names.
        orvex::TOrvex& panel = s.component.Panel();
        EXPECT_EQ(panel.AutoFilePrefix(), "Shot");
        EXPECT_EQ(panel.AutoFileName(), app::fn_DateTime);
        EXPECT_DOUBLE_EQ(panel.FrameRate(), 25.0);
        EXPECT_EQ(panel.AudioInputLevel(), 2000); // [Capture] wins over [Device]
        EXPECT_EQ(panel.AudioInputBalance(), 300);
        EXPECT_EQ(panel.RecordingMethod(), app::rm_ASF);
        EXPECT_EQ(panel.CompressionMode(), app::cm_CompressOnTheFly);
        EXPECT_EQ(panel.TextOverlay_String(), "Garden %time%");
        EXPECT_FALSE(panel.TextOverlay_Transparent());
        EXPECT_EQ(panel.VideoProcessing_Brightness(), -10);
        EXPECT_TRUE(panel.VideoProcessing_FlipHorizontal());
        EXPECT_EQ(panel.ASFVideoWidth(), 640);
        EXPECT_FALSE(panel.AudioRecording());
        // The snapshot is taken after the load and before the save; the same call on the fresh
        // store at the end must give an equal map.
        read = s.snapshot(true);
        // ASSERT stops the test here if the save fails, so the reload never compares against a
        // file that was not written.
        ASSERT_TRUE(s.store->SaveGlobalSettings());
    }
    // What was written reads back into a fresh component as the same values.
    Store again(dir);
    again.store->LoadGlobalSettings();
    EXPECT_EQ(again.findings(), "");
    EXPECT_EQ(again.snapshot(true), read);
}

TEST_F(OrvexCaptureTest, AFirstStartWritesTheComponentsDefaultsWithoutFindings)
{
    Store s(dir);
    s.store->LoadGlobalSettings();
    EXPECT_EQ(s.findings(), "");
    // No Capture.ini exists in a fresh dir, so the load itself writes the file read here.
    const std::string text = readFile(s.file());
    // The surrounding newlines make each check match a whole line: a value such as 29.970, or the
    // key on the file's first line, would not match.
    EXPECT_NE(text.find("\nFrameRate=29.97\n"), std::string::npos);
    EXPECT_NE(text.find("\nCompressionMode=2\n"), std::string::npos);
    // The written default is also the value the panel holds after the load.
    EXPECT_DOUBLE_EQ(s.component.Panel().FrameRate(), 29.97);
}

TEST_F(OrvexCaptureTest, PropertiesGoStraightToTheTableAndUnknownNamesAreRefusedWithAReport)
{
    // LogCapture collects the log while the test runs, so the reports of refused names can be
    // searched for the quoted names.
    LogCapture log;
    OrvexCaptureComponent c;
    struct Case {
        const char* name;
        app::ComponentValue value;
        bool taken;
        const char* why;
    };
    // The cases run in order against one component: the second 80 meets the value the first one
    // set, and every refused case must leave 80 in place, as the check after the loop confirms.
    const Case cases[] = {
        {"JPEGQuality", std::int64_t{80}, true, "a value in range"},
        {"JPEGQuality", std::int64_t{80}, true, "the same value again is in place, not refused"},
        {"JPEGQuality", std::int64_t{101}, false, "out of range"},
        {"JPEGQuality", std::string("80"), false, "a text for a number"},
        {"StoragePath", std::int64_t{3}, false, "a number for a text"},
        {"VideoWidth", std::int64_t{640}, false, "read-only"},
        {"NoSuchProperty", std::int64_t{1}, false, "not in the table"},
        {"jpegquality", std::int64_t{90}, false, "names are spelled exactly"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(c.SetProperty(test.name, test.value), test.taken) << test.name << ": " << test.why;
    EXPECT_EQ(c.IntProperty("JPEGQuality"), 80);
    // Each refused unknown name is reported in double quotes; the lower-case spelling is refused
    // and reported like any unknown name.
    EXPECT_TRUE(log.contains("\"NoSuchProperty\""));
    EXPECT_TRUE(log.contains("\"jpegquality\""));

    // Reading an unknown name gives an empty optional and its own report, with "no property"
    // before the quoted name.
    EXPECT_FALSE(c.Property("NoSuchProperty").has_value());
    EXPECT_TRUE(log.contains("no property \"NoSuchProperty\""));
    // Every kind reads back as what the table holds.
    EXPECT_TRUE(c.SetProperty("StoragePath", std::string("/tmp/rec/")));
    EXPECT_EQ(c.StoragePath(), "/tmp/rec/");
    EXPECT_TRUE(c.SetProperty("FrameRate", 12.5));
    EXPECT_DOUBLE_EQ(c.FloatProperty("FrameRate"), 12.5);
    EXPECT_TRUE(c.SetProperty("MuteAudioRendering", true));
    EXPECT_TRUE(c.BoolProperty("MuteAudioRendering"));
}

TEST_F(OrvexCaptureTest, TheFormSettingsPutTheWorkersOnTheGuiThread)
{
    OrvexCaptureComponent c;
    QSlider trackBar;
    // After ApplyFormSettings the panel holds the values checked below, and the slider passed in.
    c.ApplyFormSettings(&trackBar);
    orvex::TOrvex& panel = c.Panel();
    EXPECT_EQ(panel.NotificationMethod(), 0);
    EXPECT_EQ(panel.NotificationSleepTime(), -1);
    EXPECT_EQ(panel.JPEGQuality(), 100);
    EXPECT_EQ(panel.VideoCompression_KeyFrameRate(), 15);
    EXPECT_EQ(panel.RecordingOnMotion_NoMotionPauseDelayMs(), 2000);
    // Only the first 22 characters of the grid are checked: two rows of ten 5s, each row followed
    // by a space.
    EXPECT_EQ(panel.MotionDetector_Grid().substr(0, 22), "5555555555 5555555555 ");
    // The panel holds the same address that was passed in.
    EXPECT_EQ(panel.PlayerTrackBar(), &trackBar);
}

TEST_F(OrvexCaptureTest, RefusedCommandsLeaveTheirReasonAndNothingRuns)
{
    OrvexCaptureComponent c;
    // -1 is taken as a property value; it is refused only when recording starts, with the
    // out-of-range reason.
    ASSERT_TRUE(c.SetProperty("VideoDevice", std::int64_t{-1}));
    EXPECT_FALSE(c.StartRecording());
    EXPECT_EQ(c.LastErrorText(), "video capture device index out of range");
    EXPECT_FALSE(c.IsRecordingActive());
    // With nothing started, each stop returns false.
    EXPECT_FALSE(c.StopRecording());
    EXPECT_FALSE(c.StopPreview());
    EXPECT_FALSE(c.StopPlayer());
    // 10 is refused and 5 is taken on the same component, so the earlier refusals do not block
    // later commands.
    EXPECT_FALSE(c.MotionDetector_SetGlobalSensitivity(10));
    EXPECT_TRUE(c.MotionDetector_SetGlobalSensitivity(5));
}

TEST_F(OrvexCaptureTest, TheDeviceWalkSeesTheSimulatedDevicesByKind)
{
    OrvexCaptureComponent c;
    std::map<std::string, std::string> kinds;
    // Each device is selected in turn so the per-device queries read that device. The map is keyed
    // by name, so two devices with one name count once.
    for (int i = 0; i < c.VideoDevicesCount(); ++i) {
        c.SetVideoDevice(i);
        // DV wins over TV when a device reports both; a device reporting neither is other.
        kinds[c.VideoDeviceName()] = c.IsDigitalVideoIn() ? "DV" : c.IsTVTunerAvailable() ? "TV" : "other";
    }
    // Three distinct names are needed before there can be one of each kind; the counts below then
    // require each kind.
    ASSERT_GE(kinds.size(), 3u);
    int dv = 0, tv = 0, other = 0;
    for (const auto& [name, kind] : kinds) {
        dv += kind == "DV";
        tv += kind == "TV";
        other += kind == "other";
        // Every listed name is found again by name, while an unknown name gives -1.
        EXPECT_EQ(c.FindVideoDevice(name) >= 0, true) << name;
    }
    EXPECT_GE(dv, 1);
    EXPECT_GE(tv, 1);
    EXPECT_GE(other, 1);
    EXPECT_EQ(c.FindVideoDevice("No Such Camera"), -1);
}

// The DV menu's seam: a command reaches the camcorder's tape transport, and
// a device without one refuses with the component's reason.
TEST_F(OrvexCaptureTest, DVCommandsReachTheTapeTransportOrAreRefusedWithTheReason)
{
    OrvexCaptureComponent c;
    // -1 marks a kind not found; the loop keeps the last index of each kind.
    int camcorder = -1, webcam = -1;
    for (int i = 0; i < c.VideoDevicesCount(); ++i) {
        c.SetVideoDevice(i);
        if (c.IsDigitalVideoIn())
            camcorder = i;
        else if (!c.IsTVTunerAvailable())
            webcam = i;
    }
    ASSERT_GE(camcorder, 0);
    ASSERT_GE(webcam, 0);
    c.SetVideoDevice(webcam);
    EXPECT_FALSE(c.DVCommand(0));
    // The reason is matched as a substring, so other words around it may change without failing
    // the test.
    EXPECT_NE(c.LastErrorText().find("no DV tape transport"), std::string::npos) << c.LastErrorText();
    c.SetVideoDevice(camcorder);
    EXPECT_TRUE(c.DVCommand(0)) << c.LastErrorText(); // play
    EXPECT_TRUE(c.DVCommand(1)) << c.LastErrorText(); // stop
    // 16 is refused even on the camcorder, which takes 0 and 1.
    EXPECT_FALSE(c.DVCommand(16));
}

TEST_F(OrvexCaptureTest, EventsReachTheWindowsHandlersOnTheGuiThread)
{
    OrvexCaptureComponent c;
    orvex::TOrvex& panel = c.Panel();
    int doubleClicks = 0;
    // Each motion event records its ratio and the frame's size, or an empty QSize when no frame
    // comes.
    std::vector<std::pair<double, QSize>> motion;
    int quiet = 0;
    // Holds the thread of the last motion handler call; it is compared with the test's own thread
    // after the worker's raise.
    std::thread::id motionThread;
    app::CaptureEvents events;
    events.OnDblClick = [&] { ++doubleClicks; };
    events.OnMotionDetected = [&](double ratio, const std::shared_ptr<const platform::Frame>& frame) {
        motionThread = std::this_thread::get_id();
        motion.emplace_back(ratio, frame ? QSize(frame->width(), frame->height()) : QSize());
    };
    events.OnMotionNotDetected = [&] { ++quiet; };
    c.BindEvents(std::move(events));

    // The panel is sized before the double click, which QTest sends to the widget's centre by
    // default.
    panel.resize(64, 48);
    QTest::mouseDClick(&panel, Qt::LeftButton);
    EXPECT_EQ(doubleClicks, 1);

    // The detector's verdicts, raised on the GUI thread and, as in thread
    // mode, on a worker whose frame is gone once the event returns.
    const platform::Frame picture = platform::Frame::allocate(32, 24, platform::PixelFormat::BGR24, true);
    const auto raiseBoth = [&] {
        // The data is made inside the lambda, so each raise, the worker's included, builds its
        // own.
        auto data = orvex::MakeFrameData(picture, 1, 0);
        bool capture = false;
        panel.Raise(panel.OnMotionDetected, 0.25, data, capture);
        panel.Raise(panel.OnMotionNotDetected, data, capture);
    };
    raiseBoth();
    // On the GUI thread the handlers have already run when Raise returns, so the counts are
    // checked without pumping events.
    ASSERT_EQ(motion.size(), 1u);
    EXPECT_EQ(motion[0], std::make_pair(0.25, QSize(32, 24)));
    EXPECT_EQ(quiet, 1);
    std::thread worker(raiseBoth);
    worker.join();
    // The worker's raises reach the handlers only as the GUI thread pumps events; PumpUntil gives
    // up after 2000 and the test fails.
    ASSERT_TRUE(PumpUntil([&] { return motion.size() == 2 && quiet == 2; }, 2000));
    // The worker's frame still reads 32 by 24 in the handler, although its data is gone once the
    // event returns.
    EXPECT_EQ(motion[1], std::make_pair(0.25, QSize(32, 24)));
    EXPECT_EQ(motionThread, std::this_thread::get_id());

    // Unbound handlers are not called.
    c.BindEvents({});
    // After the empty binding, neither the double click nor the raises change the counts recorded
    // by the earlier handlers.
    QTest::mouseDClick(&panel, Qt::LeftButton);
    raiseBoth();
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(motion.size(), 2u);
}

} // namespace
} // namespace quorvid::test

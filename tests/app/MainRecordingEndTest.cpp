// Device recordings that end without the user's stop, and starts that are
// refused, on the capture component itself and the simulated webcam, driven
// through the window's buttons: a full disk (the process's file-size limit),
// the free-space watchdog, an unplugged camera, and too little room for the
// file of a recording compressed after its stop. Each ending leaves the
// window in its preview (or disconnected) state, keeps the file readable and
// listed, and the hint window says why and where the file is.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainAlarms.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "orvex/Orvex.h"
#include "platform/media/VideoOverlay.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "settings/Globals.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/FileSizeLimit.h"

#include <QTest>

#include <atomic>
#include <filesystem>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;
using settings::LangKey;

std::string lang(LangKey key)
{
    return settings::Lang(key);
}

// The language text up to its first placeholder.
std::string opening(LangKey key)
{
    const std::string text = lang(key);
    return text.substr(0, text.find('%'));
}

class MainRecordingEndTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The preview's X sinks use Xlib from their streaming threads.
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override
    {
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
    }
    void TearDown() override { media::ResetSimulatedDevices(); }

    // The window on the component itself, in the webcam's mode with its
    // preview running.
    void start(MainSetup setup = {})
    {
        setup.fakeClock = false;
        setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
        f = std::make_unique<MainFixture>(setup);
        TfrmMain& w = f->window();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w.btnOD, Qt::LeftButton);
        ASSERT_EQ(GlobalVars.WorkMode, settings::wmOtherDevices);
        ASSERT_TRUE(QTest::qWaitFor([&] { return state() == orvex::es_Preview; }, kGraphStartMs))
            << w.Orvex().LastErrorText();
    }

    orvex::TOrvex& panel() { return static_cast<app::OrvexCaptureComponent&>(f->window().Orvex()).Panel(); }
    int state() { return panel().Engine().EngineState.load(); }
    std::string folder() const { return f->root() + "OtherDevices/Default/"; }

    // Presses record and waits until the recording runs with its thumbnail.
    void record()
    {
        TfrmMain& w = f->window();
        QTest::mouseClick(w.btnODStart, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return state() == orvex::es_Recording; }, kGraphStartMs))
            << w.Orvex().LastErrorText();
        ASSERT_EQ(w.DeviceState, settings::dsRecording);
        // The recording is announced, frames arrive, and the first became its
        // thumbnail.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::string& file = w.LastRecordingFile;
                return file.size() > 4 && file.compare(file.size() - 4, 4, ".avi") == 0 &&
                       fs::exists(app::BaseWithoutExtension(file) + ".jpg");
            },
            20000))
            << w.LastRecordingFile;
    }

    std::string listed()
    {
        std::string names;
        for (int i = 0; i < f->window().FileListForm->EntryCount(); ++i) {
            std::error_code ec;
            const std::string n = f->window().FileListForm->EntryCaption(i);
            names += n + "=" + std::to_string(fs::file_size(folder() + n, ec)) + "; ";
        }
        return names;
    }

    // Waits until the recording that ended by itself is listed and told.
    void waitForTheEnd()
    {
        TfrmMain& w = f->window();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.FileListForm->EntryCount() == 1 && !w.ErrorHints().empty(); }, 60000))
            << w.Orvex().LastErrorText() << " entries: " << listed();
    }

    // The listed recording: kept, readable, with frames; the hint opens with
    // the reason and names the file. Returns the file.
    std::string expectKeptListedAndTold(const std::string& reason)
    {
        TfrmMain& w = f->window();
        const std::string file = folder() + w.FileListForm->EntryCaption(0);
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        const auto streams = ffprobeStreamsByType(file);
        EXPECT_TRUE(streams.count("video")) << file;
        if (streams.count("video")) {
            EXPECT_GT(std::stoi(streams.at("video").at("nb_read_frames")), 0);
        }
        const std::string& hint = w.ErrorHints().back();
        EXPECT_EQ(hint.rfind(reason, 0), 0u) << hint;
        EXPECT_NE(hint.find(settings::FormatText(LangKey::IDS_MAIN_NOTICE_SAVEDAS, {file})),
                  std::string::npos)
            << hint;
        return file;
    }

    // The record button invites the next recording.
    void expectReadyToRecord()
    {
        TfrmMain& w = f->window();
        EXPECT_EQ(w.DeviceState, settings::dsPreview);
        EXPECT_TRUE(w.btnODStart->isEnabled());
        EXPECT_EQ(w.btnODStart->Caption().toStdString(), lang(LangKey::IDS_MAIN_BUTTON_STARTRECORDING));
        EXPECT_TRUE(QTest::qWaitFor([&] { return state() == orvex::es_Preview; }, kGraphStartMs));
    }

    std::unique_ptr<MainFixture> f;
};

// The disk fills while the webcam records (uncompressed, so it fills fast):
// the recording stops by itself, its file is closed, listed and told.
TEST_F(MainRecordingEndTest, AFullDiskEndsTheRecordingAndSaysSoWithItsFile)
{
    MainSetup setup;
    setup.settingsFile = "[Codec]\nCompressionMode=0\n";
    ASSERT_NO_FATAL_FAILURE(start(setup));
    TfrmMain& w = f->window();
    {
        FileSizeLimit full(8 * 1024 * 1024);
        QTest::mouseClick(w.btnODStart, Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(waitForTheEnd());
    }
    expectKeptListedAndTold(lang(LangKey::IDS_MAIN_NOTICE_DISKFULL));
    expectReadyToRecord();
}

// The free-space watchdog finds less than the minimum: the recording stops
// and says so, with the minimum and the file.
TEST_F(MainRecordingEndTest, TheFreeSpaceWatchdogEndsTheRecordingAndSaysSoWithItsFile)
{
    auto freeMB = std::make_shared<std::atomic<std::int64_t>>(100000);
    alarms::Alarms::Options options;
    options.sound = {"fakesink", true};
    options.freeSpaceMB = [freeMB](const std::string&) { return freeMB->load(); };
    MainSetup setup;
    setup.settingsFile =
        "[Codec]\nCompressionMode=0\n[Capture]\nMinFreeSpace=500\nNoEnoughSpcaeStopRecord=1\n";
    setup.alarms = app::MotionAlarmsWith(options);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    ASSERT_NO_FATAL_FAILURE(record());
    freeMB->store(499);
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd());
    expectKeptListedAndTold(settings::FormatText(LangKey::IDS_MAIN_NOTICE_LOWSPACE, {std::int64_t{500}}));
    expectReadyToRecord();
}

// The camera is unplugged while it records: the recording ends with its
// file, the mode shows the device disconnected, and Connect says the device
// is missing (not that a preview failed) until it is plugged in again.
TEST_F(MainRecordingEndTest, AnUnpluggedCameraEndsTheRecordingAndIsNamedMissingUntilItIsBack)
{
    MainSetup setup;
    setup.settingsFile = "[Codec]\nCompressionMode=0\n";
    ASSERT_NO_FATAL_FAILURE(start(setup));
    TfrmMain& w = f->window();
    const std::string camera = w.Orvex().VideoDeviceName();
    ASSERT_NO_FATAL_FAILURE(record());
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    ASSERT_NO_FATAL_FAILURE(waitForTheEnd());
    expectKeptListedAndTold(settings::FormatText(LangKey::IDS_MAIN_NOTICE_DEVICELOST, {camera}));
    EXPECT_EQ(w.DeviceState, settings::dsDisconnected);
    EXPECT_TRUE(w.btnConnect->isVisible());
    EXPECT_FALSE(w.btnODStart->isEnabled());
    EXPECT_EQ(w.ErrorHints().size(), 1u) << "one hint for one loss";

    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    ASSERT_EQ(w.ErrorHints().size(), 2u);
    EXPECT_EQ(w.ErrorHints().back(), settings::FormatText(LangKey::IDS_MAIN_NOTICE_DEVICEMISSING, {camera}));
    EXPECT_EQ(w.DeviceState, settings::dsDisconnected);

    // Back again (once the component's lists have seen it), Connect previews.
    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedWebcamKey));
    const int webcam = WebcamIndex();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return orvex::VideoCaptureDevices()->InfoAt(webcam)->IsPresent; }, 20000));
    QTest::mouseClick(w.btnConnect, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state() == orvex::es_Preview; }, kGraphStartMs))
        << w.Orvex().LastErrorText();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_TRUE(w.btnODStart->isEnabled());
}

// Compressed after recording, the capture goes into a file reserved before
// the start; a disk without room for it refuses the start and says how much
// is needed, and nothing is made.
TEST_F(MainRecordingEndTest, AStartWithoutRoomForTheCaptureFileSaysHowMuchIsNeeded)
{
    ASSERT_NO_FATAL_FAILURE(start());
    TfrmMain& w = f->window();
    ASSERT_EQ(w.Orvex().CompressionMode(), app::cm_CompressAfterRecording);
    const std::int64_t sizeMB = settings::FreeSpaceMBOf(folder()) + 1000000;
    ASSERT_TRUE(w.Orvex().SetProperty("PreallocCapFileSizeInMB", sizeMB));
    QTest::mouseClick(w.btnODStart, Qt::LeftButton);
    ASSERT_EQ(w.ErrorHints().size(), 1u);
    const std::string& hint = w.ErrorHints()[0];
    EXPECT_EQ(hint.rfind(opening(LangKey::IDS_MAIN_NOTICE_NOSPACETEMPFILE), 0), 0u) << hint;
    EXPECT_NE(hint.find(folder().substr(0, folder().size() - 1)), std::string::npos) << hint;
    // The file's size, one block more, and the minimum that must stay free
    // (25,000,000 bytes, 24 MB rounded up).
    EXPECT_NE(hint.find(" " + std::to_string(sizeMB + 1 + 24) + " MB"), std::string::npos) << hint;
    expectReadyToRecord();
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(folder(), ec)) << "nothing is made";
}

} // namespace
} // namespace quorvid::test

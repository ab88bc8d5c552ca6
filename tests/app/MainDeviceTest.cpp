// The main window on the capture component itself and the simulated devices,
// on an X server: the device walk at start-up, the webcam mode previewing in
// the window's panel and recording to a stamped AVI with its thumbnail, a
// first start's recording, and the DV mode on the camcorder, driven by
// clicks at the places of the window's layout table.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/skin/SkinLayout.h"
#include "orvex/Orvex.h"
#include "platform/media/VideoOverlay.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "settings/Globals.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// Clicks the window where the layout table puts the button, so the test
// fails when the table and the window disagree.
void clickLayoutButton(TfrmMain& window, std::string_view name)
{
    const app::skin::SkinButton* button = app::skin::findButton(name);
    ASSERT_NE(button, nullptr) << name;
    const QPoint centre(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    QWidget* target = window.childAt(centre);
    ASSERT_NE(target, nullptr) << name;
    EXPECT_EQ(target->objectName().toStdString(), std::string(name));
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, centre));
}

// The panel's pixels as the X server shows them (the video is drawn by the
// component's display, not by Qt's painting of the window).
QImage panelOnScreen(TfrmMain& window)
{
    const QRect panel(window.pnlImage->mapToGlobal(QPoint(0, 0)), window.pnlImage->size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, panel.x(), panel.y(), panel.width(), panel.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int distinctColours(const QImage& picture)
{
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            colours.insert(picture.pixel(x, y));
    return static_cast<int>(colours.size());
}

// "<prefix>...-yymmdd_hhnnss<ext>"
bool isStamped(const std::string& name, const std::string& prefix, const std::string& ext)
{
    const std::string tail = "-999999_999999" + ext;
    return name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + tail.size() &&
           matchesDigits(name.substr(name.size() - tail.size()), tail);
}

std::vector<std::string> listLines(const std::string& list)
{
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(list))
        if (!line.empty())
            lines.push_back(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    return lines;
}

class MainDeviceTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The preview's X sinks use Xlib from their streaming threads.
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override { FreshEngineRegistry(); }
};

// The window's device lists by kind after start-up: the simulated webcam an
// other-device, the TV card a TV device with its own sound, the camcorder a
// DV device; DV and other devices share the other sound.
void expectDevicesByKind()
{
    using V = std::vector<std::string>;
    EXPECT_EQ(listLines(GlobalVars.VideoDeviceList.valueOr(settings::wmOtherDevices, {})),
              V{"Quorvid Simulated Webcam (WDM)"});
    EXPECT_EQ(listLines(GlobalVars.VideoDeviceList.valueOr(settings::wmTV, {})),
              V{"Quorvid Simulated TV Card (WDM)"});
    EXPECT_EQ(listLines(GlobalVars.VideoDeviceList.valueOr(settings::wmDV, {})),
              V{"Quorvid Simulated DV Camcorder (WDM)"});
    EXPECT_EQ(listLines(GlobalVars.AudioDeviceList.valueOr(settings::wmTV, {})),
              V{"Quorvid Simulated TV Card Audio (WDM)"});
    EXPECT_EQ(listLines(GlobalVars.AudioDeviceList.valueOr(settings::wmOtherDevices, {})),
              V{"Quorvid Simulated Webcam Microphone (WDM)"});
    EXPECT_EQ(GlobalVars.AudioDeviceList.valueOr(settings::wmDV, {}),
              GlobalVars.AudioDeviceList.valueOr(settings::wmOtherDevices, {}));
}

TEST_F(MainDeviceTest, StartUpSortsTheSimulatedDevicesByKind)
{
    MainFixture f(realComponent());
    const auto names = listLines;
    expectDevicesByKind();
    EXPECT_EQ(GlobalVars.WorkMode, settings::wmHome);
    // Nothing runs in home mode.
    auto& panel = static_cast<app::OrvexCaptureComponent&>(f.window().Orvex()).Panel();
    EXPECT_EQ(panel.Engine().EngineState.load(), orvex::es_Idle);

    // Each device mode takes the first device of its kind (and previews it
    // in the window, which must be on the screen for that).
    f.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window()));
    const std::pair<const char*, settings::TWorkMode> modes[] = {
        {"btnOD", settings::wmOtherDevices}, {"btnTV", settings::wmTV}, {"btnDV", settings::wmDV}};
    for (const auto& [button, mode] : modes) {
        clickLayoutButton(f.window(), button);
        EXPECT_EQ(GlobalVars.WorkMode, mode) << button;
        EXPECT_EQ(panel.VideoDeviceName(), names(GlobalVars.VideoDeviceList.valueOr(mode, {})).at(0))
            << button;
        EXPECT_EQ(panel.StoragePath(), GlobalVars.CurrentFolder.valueOr(mode, {})) << button;
    }
}

// A later start, with every device's formats stored by an earlier
// discovery, sorts the devices alike: the kinds come from the device lists,
// not from what the last graph built in this process happened to find.
TEST_F(MainDeviceTest, AStartWithStoredFormatsSortsTheDevicesAlike)
{
    {
        orvex::TOrvex discoverer;
        for (int i = 0; i < discoverer.VideoDevicesCount(); ++i) {
            discoverer.Engine().Settings.VideoDevice = i;
            ASSERT_TRUE(discoverer.Engine().SelectVideoDeviceNow()) << discoverer.VideoDeviceName();
        }
    }
    const int madeBefore = media::SimulatedSourcesMade();
    MainFixture f(realComponent());
    expectDevicesByKind();
    EXPECT_EQ(media::SimulatedSourcesMade(), madeBefore);
}

// A first start (nothing discovered yet) sorts the devices without opening
// any of them, and nothing opens one at the first idle either; the webcam is
// discovered when its mode first previews it, and its formats are there.
TEST_F(MainDeviceTest, AFirstStartOpensNoDeviceUntilAModeUsesOne)
{
    const int madeBefore = media::SimulatedSourcesMade();
    MainFixture f(realComponent());
    TfrmMain& w = f.window();
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();
    ASSERT_FALSE(GlobalVars.VideoDeviceList.valueOr(settings::wmOtherDevices, {}).empty());
    ASSERT_FALSE(GlobalVars.VideoDeviceList.valueOr(settings::wmDV, {}).empty());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(300); // the component's first idle
    EXPECT_EQ(media::SimulatedSourcesMade(), madeBefore) << "a device was opened at start";
    EXPECT_TRUE(panel.VideoSizes().empty()) << "nothing discovered before a mode needs it";

    clickLayoutButton(w, "btnOD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    EXPECT_GT(media::SimulatedSourcesMade(), madeBefore);
    const std::string sizes = panel.VideoSizes();
    EXPECT_NE(sizes.find("640x480"), std::string::npos) << sizes;
    EXPECT_NE(panel.VideoSubtypes().find("default"), std::string::npos);
}

TEST_F(MainDeviceTest, TheWebcamModePreviewsInThePanelAndRecordsAStampedAviWithItsThumbnail)
{
    MainSetup setup = realComponent();
    // Not compressed after recording: the file is the recording itself.
    setup.settingsFile = "[Codec]\nCompressionMode=0\n";
    MainFixture f(setup);
    TfrmMain& w = f.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();

    clickLayoutButton(w, "btnOD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    // The moving picture shows in the window's panel.
    QImage first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            first = panelOnScreen(w);
            return distinctColours(first) > 8;
        },
        10000));
    QTest::qWait(300);
    EXPECT_NE(panelOnScreen(w), first);

    clickLayoutButton(w, "btnODStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Recording; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    EXPECT_EQ(w.DeviceState, settings::dsRecording);
    const auto started = std::chrono::steady_clock::now();
    QTest::qWait(3000);
    clickLayoutButton(w, "btnODStart");
    const double pressedFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The stamped file is listed and the preview comes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.FileListForm->EntryCount() == 1; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs));
    EXPECT_EQ(w.DeviceState, settings::dsPreview);

    const std::string folder = f.root() + "OtherDevices/Default/";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(isStamped(names[0], "File", ".avi")) << names[0];
    EXPECT_EQ(names[1], fs::path(names[0]).stem().string() + ".jpg");
    EXPECT_EQ(w.FileListForm->EntryCaption(0), names[0]);
    EXPECT_EQ(w.FileListForm->EntryImageFile(0), folder + names[1]);

    const auto streams = ffprobeStreams(folder + names[0], false);
    ASSERT_EQ(streams.size(), 2u);
    std::set<std::string> kinds{streams[0].at("codec_type"), streams[1].at("codec_type")};
    EXPECT_EQ(kinds, (std::set<std::string>{"audio", "video"}));
    const ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                            "-of", "default=nw=1:nk=1", folder + names[0]});
    ASSERT_EQ(probe.exitCode, 0);
    const double duration = std::atof(probe.out.c_str());
    EXPECT_GT(duration, 2.0);
    EXPECT_LT(duration, pressedFor + 0.5);
    const ProbeStream& video = streams[0].at("codec_type") == "video" ? streams[0] : streams[1];
    const QImage thumbnail(QString::fromStdString(folder + names[1]));
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.width(), std::stoi(video.at("width")));
    EXPECT_EQ(thumbnail.height(), std::stoi(video.at("height")));
}

// A new user's first recording: no Capture.ini, so the program's first-start
// settings choose the compressors (compressor 0 of the video and of the sound
// list, compressed after recording). Start and stop give a file with picture
// and sound that ffmpeg decodes.
TEST_F(MainDeviceTest, TheFirstStartSettingsRecordAPlayableFile)
{
    MainFixture f(realComponent());
    TfrmMain& w = f.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();
    EXPECT_EQ(panel.Engine().Settings.VideoCompressor, 0);
    EXPECT_EQ(panel.Engine().Settings.AudioCompressor, 0);
    EXPECT_EQ(panel.Engine().Settings.CompressionMode, orvex::cm_CompressAfterRecording);

    clickLayoutButton(w, "btnOD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    clickLayoutButton(w, "btnODStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Recording; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    QTest::qWait(2000);
    clickLayoutButton(w, "btnODStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.FileListForm->EntryCount() == 1; }, 30000))
        << w.Orvex().LastErrorText();

    const std::string folder = f.root() + "OtherDevices/Default/";
    std::string video;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".avi")
            video = entry.path().string();
    ASSERT_FALSE(video.empty());
    std::set<std::string> kinds;
    for (const ProbeStream& stream : ffprobeStreams(video)) {
        kinds.insert(stream.at("codec_type"));
        if (stream.at("codec_type") == "video") {
            EXPECT_GE(std::stoi(stream.at("nb_read_frames")), 20);
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"audio", "video"}));
    const ProgramResult decode =
        runProgram({"ffmpeg", "-v", "error", "-xerror", "-i", video, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
}

// The camcorder, listed from the start, is the DV mode's device: previewed
// in the panel and recorded natively (DV video with the sound its frames
// carry) through the window's own buttons.
TEST_F(MainDeviceTest, TheDVModePreviewsTheCamcorderAndRecordsItsDVWithSound)
{
    MainSetup setup = realComponent();
    setup.settingsFile = "[Codec]\nCompressionMode=0\n";
    MainFixture f(setup);
    TfrmMain& w = f.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();

    clickLayoutButton(w, "btnDV");
    ASSERT_EQ(GlobalVars.WorkMode, settings::wmDV);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    EXPECT_TRUE(panel.IsDigitalVideoIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return distinctColours(panelOnScreen(w)) > 4; }, 10000))
        << "the camcorder's picture shows in the panel";

    clickLayoutButton(w, "btnDVStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Recording; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    QTest::qWait(2000);
    clickLayoutButton(w, "btnDVStart");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.FileListForm->EntryCount() == 1; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs));

    const std::string folder = f.root() + "DV/Default/";
    std::string clip;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".avi")
            clip = entry.path().string();
    ASSERT_FALSE(clip.empty());
    EXPECT_TRUE(isStamped(fs::path(clip).filename().string(), "File", ".avi")) << clip;
    std::map<std::string, ProbeStream> streams;
    for (const ProbeStream& stream : ffprobeStreams(clip, false))
        streams[stream.at("codec_type")] = stream;
    ASSERT_TRUE(streams.count("video") && streams.count("audio"));
    EXPECT_EQ(streams["video"].at("codec_name"), "dvvideo");
    EXPECT_EQ(streams["audio"].at("sample_rate"), "48000");
}

} // namespace
} // namespace quorvid::test

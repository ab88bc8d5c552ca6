// The device settings dialog, opened through the main window's "Device
// Settings" command on the capture component itself and the simulated
// devices: its captions, what acts at once and what waits for OK, the round
// trip of a device's values through its stored settings, the TV page (inputs
// and standards, the scan, overrides), and the kinds whose devices are
// missing.
#include "app/FormDeviceSetting.h"
#include "app/FormVideoQuality.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/NumberEdit.h"
#include "orvex/Orvex.h"
#include "orvex/TVTuner.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/RegistrySettings.h"
#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/devices/ChannelPlans.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvid::test {
namespace {

using app::TfrmDeviceSetting;
using app::TfrmMain;
using settings::GlobalVars;
using settings::LangKey;

// The text the current language gives key, as shown.
QString langText(LangKey key)
{
    // Looks the key up in the current language and passes it through ToDisplayText, so the result
    // can be compared directly with a control's text; unlike shownText it is used in the test that
    // installs no other language.
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// The default setup for start(): the real capture component on the real clock, so previews, timers
// and device changes run in real time unless a test swaps in its own clocks.
MainSetup realComponent()
{
    // makeComponent builds a new OrvexCaptureComponent each time it is called, so every fixture
    // made from this setup gets its own component.
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// Each test builds its window through start(); SetUp and TearDown bring the engine registry and
// the simulated devices back to their reset state, so unplugs, added devices and stored state do
// not carry from one test into the next.
class DeviceSettingTest : public testing::Test {
protected:
    // The test application is made once for the whole suite, before any widget exists.
    static void SetUpTestSuite() { TestApplication(); }
    void SetUp() override
    {
        // The registry is renewed before the devices are reset, so the next component builds its
        // device lists from a clean set.
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    void TearDown() override
    {
        // The fixture goes first, so the window and component are gone before the language and the
        // devices they used are put back.
        fixture.reset();
        settings::restoreBuiltInLanguage();
        // Only when a file device was actually removed is the video device list rebuilt, and then
        // only if the list exists, so it no longer names the removed device.
        if (media::RemoveSimulatedFileDevice(kFileDevice))
            if (const auto devices = orvex::VideoCaptureDevices())
                devices->Rebuild();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    // Replaces any earlier fixture; the missing-devices test calls it once per case after
    // resetting the fixture by hand.
    void start(const MainSetup& setup = realComponent())
    {
        // The fixture owns the window and the component; panel() and engine() are only valid while
        // it is set.
        fixture = std::make_unique<MainFixture>(setup);
        // No X server here: previews run without a picture on the screen.
        panel().SetVideoRenderer(orvex::vr_None);
        // The window is shown before any command runs, because the dialogs are opened as its
        // children.
        window().show();
    }
    TfrmMain& window() { return fixture->window(); }
    // The static_cast holds only for a setup whose factory makes an OrvexCaptureComponent, as
    // realComponent() does.
    orvex::TOrvex& panel() { return static_cast<app::OrvexCaptureComponent&>(window().Orvex()).Panel(); }
    orvex::TOrvexEngine& engine() { return panel().Engine(); }

    // True once the engine reports es_Preview and its graph state equals 2; false if PumpUntil
    // runs out of time first, which callers turn into a failed assertion.
    bool previewing()
    {
        return PumpUntil([&] {
            return engine().EngineState.load() == orvex::es_Preview && engine().GraphState.load() == 2;
        });
    }

    // The running preview's frame rate, from the frame grabber's own count
    // and stamps over about a second of the stream (frames handed to the GUI
    // thread late or skipped change neither); 0 when too few frames came.
    double previewFrameRate()
    {
        // Every frame report is kept; only the first and last are used, so reports that arrive
        // late do not change the result.
        std::vector<orvex::TFrameInfo> seen;
        // The callback captures the local vector by reference, so it must be removed before this
        // function returns.
        panel().OnFrameProgress = [&](orvex::TOrvex*, const orvex::TFrameInfo& info) {
            seen.push_back(info);
        };
        // Waits for at least two reports spanning 10,000,000 stamp units (one second, at 100 ns
        // each), or until PumpUntil's limit of 10000 runs out.
        PumpUntil(
            [&] {
                return seen.size() >= 2 &&
                       seen.back().FrameTime_100ns - seen.front().FrameTime_100ns >= 10'000'000;
            },
            10000);
        // Cleared here, before seen goes out of scope, so a later frame cannot write into a dead
        // vector.
        panel().OnFrameProgress = nullptr;
        // With fewer than two frames, or stamps that did not advance, the division below would be
        // by zero or a negative span, so 0 is returned instead.
        if (seen.size() < 2 || seen.back().FrameTime_100ns <= seen.front().FrameTime_100ns)
            return 0;
        // The rate comes from frame numbers over time: frames 10 and 25 stamped 0 and 10,000,000
        // give 15 × 1e7 / 1e7 = 15 per second, even if some reports in between never reached the
        // GUI thread.
        return double(seen.back().FrameNumber - seen.front().FrameNumber) * 1e7 /
               double(seen.back().FrameTime_100ns - seen.front().FrameTime_100ns);
    }

    // Runs the window's command; act gets the dialog while it is up and
    // closes it (it is cancelled if it does not).
    void inDeviceDialog(const std::function<void(TfrmDeviceSetting&)>& act)
    {
        // The zero-delay timer is queued before the command runs; it fires inside the event loop
        // the command keeps running while the modal dialog is up, so act sees the dialog while it
        // is shown.
        bool ran = false;
        QTimer::singleShot(0, &window(), [&] {
            auto* dialog = window().findChild<TfrmDeviceSetting*>();
            // If the dialog is not yet a child, ran stays false and the check after the command
            // reports it.
            if (!dialog)
                return;
            ran = true;
            // The dialog must be modal and the only one of its kind, so the command cannot stack a
            // second copy.
            EXPECT_TRUE(dialog->isModal());
            EXPECT_EQ(window().findChildren<TfrmDeviceSetting*>().size(), 1);
            act(*dialog);
            // If act left the dialog open, Cancel ends its loop so the command can return.
            if (dialog->isVisible())
                dialog->btnCancel->click();
        });
        // The command's signal is emitted directly, so the window's own handler runs as it would
        // on a click.
        emit window().btnDeviceSetting->OnClick();
        EXPECT_TRUE(ran) << "the command opened no device dialog";
        // After the command returns no dialog child may remain: it has to be deleted, not merely
        // hidden.
        EXPECT_EQ(window().findChild<TfrmDeviceSetting*>(), nullptr) << "the dialog outlived its use";
    }

    // Picks the first item whose text contains the given text. setCurrentIndex alone does not emit
    // activated, which Qt only sends on user action, so it is emitted by hand to run the dialog's
    // handling of a user's choice. On no match the ASSERT leaves only this helper.
    static void chooseContaining(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text, Qt::MatchContains);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Empties the edit with select-all and Delete, then types key by key, so the edit's handling
    // of each keystroke runs as it does for a user.
    static void retype(QLineEdit* edit, const QString& text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // The key of the file-backed device added by the second-device test; TearDown removes it by
    // this key.
    static constexpr const char* kFileDevice = "test-dialog-file-camera";
    // Holds the MPEG clip that backs the file device.
    TempDir dir;
    std::unique_ptr<MainFixture> fixture;
};

// ---- captions ----

TEST_F(DeviceSettingTest, EveryCaptionComesFromTheLanguageTableAndTheTVPageOnlyInTVMode)
{
    // The caption test runs on the real component, with no preview wait, since only texts are
    // checked.
    start();
    // With the installed language in place, any caption still in the built-in language stands out;
    // builtInTextsShown looks for exactly those.
    installDistinctLanguage();
    // TV mode, so the TV page must be visible; the end of the test checks it is hidden in the
    // other devices mode.
    window().btnTVClick();
    ASSERT_EQ(GlobalVars.WorkMode, settings::wmTV);
    // A control's object name paired with the language key its caption must come from.
    struct Caption {
        const char* control;
        LangKey key;
    };
    const Caption captions[] = {
        {"btnOK", LangKey::IDS_DEVICESETTING_BUTTON_OK},
        {"btnCancel", LangKey::IDS_DEVICESETTING_BUTTON_CANCEL},
        {"lblVideoDevice", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEODEVICE},
        {"lblFrameRate", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_FRAMERATE},
        {"lblVideoInput", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEOINPUT},
        {"lblAnalogVideoStandard", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_ANOLOGVIDEOSTANDARD},
        {"lblVideoInputSize", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEOINPUTSIZE},
        {"lblAudioDevice", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIODEVICE},
        {"lblAudioInput", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIOINPUT},
        {"GroupBoxAudiolnputLevel", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIOINPUTLEVEL},
        {"GroupBoxAudioInputBalance", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIOINPUTBALANCE},
        {"lblVideoSubType", LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEOSUBTYPE},
        {"btnDeviceSetting", LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_DEVICEPROPERTY},
        {"btnCameraSetting", LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_CAMERAPROPERTY},
        {"btnVideoSetting", LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_VIDEOSETTING},
        {"btnStreamSetting", LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_STREAMSETTING},
        {"grpVideoDeviceSetting", LangKey::IDS_DEVICESETTING_GENERAL_GROUP_VIDEODEVICESETTING},
        {"grpAudioDeviceSetting", LangKey::IDS_DEVICESETTING_GENERAL_GROUP_AUDIODEVICESETTING},
        {"GroupBoxVideoInput", LangKey::IDS_DEVICE_SETTINGS_VIDEO_INPUT_SETTINGS},
        {"GroupBoxVideoFrameRate", LangKey::IDS_DEVICE_SETTINGS_VIDEO_FRAME_RATE},
        {"GroupBoxOtherSetting", LangKey::IDS_DEVICE_SETTINGS_OTHER_SETTINGS},
        {"GroupBoxCountryCode", LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_COUNTRYCODE},
        {"lblChannel", LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNEL},
        {"lblFrequency", LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_FREQUENCY},
        {"btnScan", LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_STARTSCAN},
        {"btnApplyOverride", LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_APPLY},
        {"btnClearOverride", LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_CLEAR},
        {"grpFrequencyOverrides", LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_FREQUENCYOVERRIDE},
        {"rdgInputType", LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_TVINPUTTYPE},
        {"RadioButtonCable", LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_TVINPUTTYPE_0},
        {"RadioButtonAntenna", LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_TVINPUTTYPE_1},
        {"chkEnableFrequencyOverride", LangKey::IDS_DEVICESETTING_TVTUNER_CHECK_FREQUENCYOVERRIDE},
    };
    // Titles and tab captions are checked against the same language as the controls.
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        EXPECT_EQ(d.windowTitle(), shownText(LangKey::IDS_DEVICESETTING_TITLE));
        EXPECT_EQ(d.PageControl->tabText(0), shownText(LangKey::IDS_DEVICESETTING_GENERAL_CAPTION));
        EXPECT_EQ(d.PageControl->tabText(1), shownText(LangKey::IDS_DEVICESETTING_TVTUNER_CAPTION));
        EXPECT_TRUE(d.PageControl->isTabVisible(1));
        for (const Caption& c : captions) {
            QWidget* control = d.findChild<QWidget*>(c.control);
            ASSERT_NE(control, nullptr) << c.control;
            QString text;
            // Labels and buttons give their text and group boxes their title; a control of any
            // other type leaves text empty and fails the comparison.
            if (auto* l = qobject_cast<QLabel*>(control))
                text = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(control))
                text = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(control))
                text = g->title();
            EXPECT_EQ(text, shownText(c.key)) << c.control;
        }
        // No scan has run yet, so the channel info line is empty.
        EXPECT_TRUE(d.lblChannelInfo->text().isEmpty());
        // Every named control of the Part is there by its name.
        for (const char* name :
             {"cmbVideoDevice", "cmbAudioDevice", "cmbAudioInput", "cmbVideoInput", "cmbVideoSubType",
              "cmbVideoInputSize", "cmbAnalogVideoStandard", "txtFrameRate", "trkAudioInputLevel",
              "txtAudioInputLevel", "trkAudioInputBalance", "txtAudioInputBalance", "lstChannels",
              "txtCountryCode", "txtChannel", "txtFrequency", "tabVideoDeviceSetting", "tabTVTuner"})
            EXPECT_NE(d.findChild<QWidget*>(name), nullptr) << name;
        // The devices' own names (an input called "Tuner") are not captions;
        // the fixed "None" texts are the only English ones allowed.
        std::set<std::string> allowed = {"None"};
        // A combo's items are added only while it is enabled, so the placeholder of a disabled
        // combo stays subject to the check.
        for (const QComboBox* combo : d.findChildren<QComboBox*>())
            for (int i = 0; i < combo->count(); ++i)
                if (combo->isEnabled())
                    allowed.insert(combo->itemText(i).toStdString());
        // gtest streams the message only when the check fails, so front() is never reached on an
        // empty list.
        const std::vector<std::string> english = builtInTextsShown(&d, allowed);
        EXPECT_TRUE(english.empty()) << english.front();
    });
    // The other devices mode has no tuner, so the TV page must be hidden there.
    window().btnODClick();
    inDeviceDialog([](TfrmDeviceSetting& d) { EXPECT_FALSE(d.PageControl->isTabVisible(1)); });
}

// ---- other devices: the webcam and the microphone ----

TEST_F(DeviceSettingTest, WebcamValuesApplyOnOKAndReturnWithTheDeviceFromItsStoredSettings)
{
    // The webcam of the other devices mode has to be previewing before each dialog, since the
    // checks read the running preview.
    start();
    window().btnODClick();
    ASSERT_TRUE(previewing());
    // Each size chosen reaches the preview on OK, not before.
    struct SizeCase {
        const char* item;
        int width, height;
    };
    // Each size goes through its own dialog, so the second proves a change of an earlier OK is
    // also applied.
    for (const SizeCase& size : {SizeCase{"160x120", 160, 120}, SizeCase{"320x240", 320, 240}}) {
        SCOPED_TRACE(size.item);
        // VideoSize packs the size into one number; it must stay unchanged until OK.
        const std::int64_t before = panel().VideoSize();
        inDeviceDialog([&](TfrmDeviceSetting& d) {
            EXPECT_EQ(d.cmbVideoDevice->currentText().toStdString(), "Quorvid Simulated Webcam (WDM)");
            EXPECT_EQ(d.cmbAudioDevice->currentText().toStdString(),
                      "Quorvid Simulated Webcam Microphone (WDM)");
            // MatchContains finds the item even when its text carries more than the size.
            chooseContaining(d.cmbVideoInputSize, size.item);
            // "15.00" is also the text the dialog shows again after the round trip below.
            retype(d.txtFrameRate, "15.00");
            EXPECT_EQ(panel().VideoSize(), before);
            d.btnOK->click();
        });
        // OK must leave a running preview, so the new size and rate are read from a live stream.
        ASSERT_TRUE(previewing());
        EXPECT_EQ(panel().VideoWidth(), size.width);
        EXPECT_EQ(panel().VideoHeight(), size.height);
        // The panel reports the typed rate exactly.
        EXPECT_EQ(panel().FrameRate(), 15.0);
        // The device was asked for that rate, not only told about it.
        EXPECT_NEAR(previewFrameRate(), 15.0, 2.0);
    }

    // This dialog checks what applies at once (the picture window) against what waits for OK
    // (input, level and balance).
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // The microphone's mixer inputs; the second one records after OK.
        ASSERT_EQ(d.cmbAudioInput->count(), 2);
        EXPECT_EQ(d.cmbAudioInput->itemText(0), "Mic");
        EXPECT_EQ(d.cmbAudioInput->itemText(1), "Line");
        d.cmbAudioInput->setCurrentIndex(1);
        // 49152 is three quarters of 65536 and shows as "75%"; -16384 is a quarter of it to the
        // negative side and shows as "-25%".
        d.trkAudioInputLevel->setValue(49152);
        d.trkAudioInputBalance->setValue(-16384);
        EXPECT_EQ(d.txtAudioInputLevel->text(), "75%");
        EXPECT_EQ(d.txtAudioInputBalance->text(), "-25%");
        // The picture window acts at once, from the dialog's button.
        ASSERT_TRUE(d.btnVideoSetting->isEnabled());
        // Queued before the button is clicked, so it fires inside the picture window's own modal
        // loop.
        QTimer::singleShot(0, &d, [&] {
            auto* quality = d.findChild<app::TfrmVideoQuality*>();
            ASSERT_NE(quality, nullptr);
            EXPECT_TRUE(quality->isModal());
            // Auto is switched off, so the manual brightness sticks; the round trip below expects
            // VideoQualityAuto to be false.
            if (quality->chkAuto->isChecked())
                quality->chkAuto->click();
            auto* brightness = quality->findChild<QSlider*>("trkBrightness");
            // Reversed: the slider's value for brightness 40.
            brightness->setValue(brightness->maximum() + brightness->minimum() - 40);
            quality->btnClose->click();
        });
        // The click returns only after the picture window is closed by the timer above.
        d.btnVideoSetting->click();
        // The value at index 0 is expected to hold the brightness set in the picture window, and
        // it must be in place before the dialog's OK.
        EXPECT_EQ(panel().VideoQualityValue(0), 40);
        // The levels wait for OK.
        EXPECT_NE(panel().AudioInputLevel(), 49152);
        // This OK applies the input, the level and the balance.
        d.btnOK->click();
    });
    // Level 0.75 must reach the left gain of the simulated microphone, and the balance of -25%
    // leaves the right gain at half of the left.
    double left = 0, right = 0;
    ASSERT_TRUE(media::SimulatedCaptureGains(media::kSimulatedMicrophoneKey, left, right));
    EXPECT_NEAR(left, 0.75, 0.01);
    EXPECT_NEAR(right / left, 0.5, 0.01);
    EXPECT_EQ(panel().AudioInputLevel(), 49152);
    EXPECT_EQ(panel().AudioInputBalance(), -16384);
    EXPECT_EQ(panel().AudioInput(), 1);
    // The size after both OKs, to be compared once the webcam comes back.
    const std::int64_t size = panel().VideoSize();

    // Another device and back: the webcam's values went to its stored
    // settings when it was let go, and come back with it.
    window().btnTVClick();
    ASSERT_TRUE(previewing());
    window().btnODClick();
    ASSERT_TRUE(previewing());
    // Back on the webcam, size, width and picture values must come from those stored settings.
    EXPECT_EQ(panel().VideoSize(), size);
    EXPECT_EQ(panel().VideoWidth(), 320);
    EXPECT_EQ(panel().VideoQualityValue(0), 40);
    EXPECT_FALSE(panel().VideoQualityAuto());
    // The dialog must load the same values from the device that came back.
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        EXPECT_EQ(d.cmbVideoInputSize->currentText(), "320x240");
        EXPECT_EQ(d.txtFrameRate->text(), "15.00");
        EXPECT_EQ(d.trkAudioInputLevel->value(), 49152);
        EXPECT_EQ(d.trkAudioInputBalance->value(), -16384);
        d.btnOK->click();
    });
}

// ---- what acts at once, and Cancel ----

// "Stream Setting" shows the webcam's subtypes by name, as the subtype combo
// of the dialog does, never as the identifiers the device's table keeps.
TEST_F(DeviceSettingTest, TheStreamSettingListsSubtypesByName)
{
    // The webcam's preview has to be running, since the stream setting is read from the active
    // device.
    start();
    window().btnODClick();
    ASSERT_TRUE(previewing());
    QStringList listed, inCombo;
    // The dialog's subtype names are gathered first, for comparison with the stream setting's
    // list.
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        for (int i = 0; i < d.cmbVideoSubType->count(); ++i)
            inCombo << d.cmbVideoSubType->itemText(i);
        // The stream setting runs its own modal loop; a 10 ms poll inside it looks through the
        // top-level widgets for a visible dialog holding a combo named "subtype".
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* stream = qobject_cast<QDialog*>(top);
                auto* subtypes = stream ? stream->findChild<QComboBox*>("subtype") : nullptr;
                // Skips widgets that are not that dialog or are hidden; once the list has been
                // read, later ticks do nothing.
                if (!subtypes || !stream->isVisible() || !listed.isEmpty())
                    continue;
                for (int i = 0; i < subtypes->count(); ++i)
                    listed << subtypes->itemText(i);
                // Escape closes the stream setting, which lets the click below return.
                QTest::keyClick(stream, Qt::Key_Escape);
            }
        });
        poll.start(10);
        // The click blocks until the stream setting is closed, so the poll is stopped only after
        // it has done its work.
        QTest::mouseClick(d.btnStreamSetting, Qt::LeftButton);
        poll.stop();
        d.btnCancel->click();
    });
    ASSERT_FALSE(listed.isEmpty()) << "the stream setting showed no subtypes";
    // A name beginning with '{' or longer than 8 characters counts as an identifier form rather
    // than a subtype name.
    for (const QString& name : listed) {
        EXPECT_FALSE(name.startsWith('{')) << name.toStdString();
        EXPECT_LE(name.size(), 8) << name.toStdString();
    }
    // The same names as the dialog's own list, without its "default" entry.
    EXPECT_EQ(listed, inCombo.mid(1));
    // At least one common subtype name has to be among those listed.
    EXPECT_TRUE(listed.contains("YUY2") || listed.contains("RGB24") || listed.contains("I420"))
        << listed.join(", ").toStdString();
}

TEST_F(DeviceSettingTest, ASecondDeviceIsTakenAtOnceAndKeptAfterCancelWhileItsStoredIndexIsNot)
{
    // A second device of the kind, backed by a short MPEG file; it must be
    // there when the window lists the devices.
    const std::filesystem::path clip = dir.path() / "camera.mpg";
    // Writes a one-second 160x120, 25 fps MPEG-2 clip with ffmpeg; an exit code of 0 is required,
    // so ffmpeg must be installed.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "mpeg2video",
                                           "-f", "mpeg", QString::fromStdString(clip.string())}),
              0);
    // The device is registered under kFileDevice, which TearDown removes again.
    ASSERT_TRUE(media::AddSimulatedFileDevice(kFileDevice, "Test File Camera", clip.string()));
    // (Before the first component the lists are not built yet; they are
    // then built with it.)
    if (const auto devices = orvex::VideoCaptureDevices())
        devices->Rebuild();
    // start() comes after the device is added, so the component lists it.
    start();
    window().btnODClick();
    ASSERT_TRUE(previewing());
    // The stored index of the other devices mode, or -1 if none is stored; Cancel must leave it
    // unchanged.
    const std::int32_t storedVideo = GlobalVars.VideoDeviceIndex.valueOr(settings::wmOtherDevices, -1);
    // Level, size and rate of the webcam are recorded before the dialog, to show that Cancel undid
    // their changes.
    const std::int64_t level = panel().AudioInputLevel();
    const std::int64_t size = panel().VideoSize();
    const double rate = panel().FrameRate();
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // The list holds two video devices, one of them the file camera.
        ASSERT_EQ(d.cmbVideoDevice->count(), 2);
        // Choosing the device in the combo switches the panel to it while the dialog is still
        // open.
        chooseContaining(d.cmbVideoDevice, "Test File Camera");
        // Taken at once, with the new device's lists.
        EXPECT_NE(panel().VideoDeviceName().find("Test File Camera"), std::string::npos);
        // The size combo is refilled from the new device: one entry per non-empty line of its
        // VideoSizes.
        EXPECT_EQ(d.cmbVideoInputSize->count(),
                  QString::fromStdString(panel().VideoSizes()).split('\n', Qt::SkipEmptyParts).size());
        // Everything else changed too, then cancelled.
        d.trkAudioInputLevel->setValue(1000);
        retype(d.txtFrameRate, "12.5");
        // Picks the last size only if there is a choice to make.
        if (d.cmbVideoInputSize->count() > 1)
            d.cmbVideoInputSize->setCurrentIndex(d.cmbVideoInputSize->count() - 1);
        d.btnCancel->click();
    });
    // The device chosen stays after Cancel; only its stored index and the other values go back.
    EXPECT_NE(panel().VideoDeviceName().find("Test File Camera"), std::string::npos);
    EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(settings::wmOtherDevices, -1), storedVideo);
    EXPECT_EQ(panel().AudioInputLevel(), level);
    EXPECT_EQ(panel().FrameRate(), rate);
    EXPECT_EQ(panel().VideoSize(), size);

    // OK stores the index of the device shown.
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        chooseContaining(d.cmbVideoDevice, "Test File Camera");
        d.btnOK->click();
    });
    // The stored device list keeps one name per "\r\n"-separated line, and the stored index points
    // into it.
    const QStringList names =
        QString::fromStdString(GlobalVars.VideoDeviceList.valueOr(settings::wmOtherDevices, {}))
            .split("\r\n", Qt::SkipEmptyParts);
    const int index = GlobalVars.VideoDeviceIndex.valueOr(settings::wmOtherDevices, -1);
    // The index must lie inside the list and name the file camera.
    ASSERT_GE(index, 0);
    ASSERT_LT(index, names.size());
    EXPECT_TRUE(names[index].contains("Test File Camera"));
}

TEST_F(DeviceSettingTest, CapabilitiesDescribeTheDeviceTheDialogSelected)
{
    // The webcam of the other devices mode is previewing first, so the capability checks below
    // start from a device without them.
    start();
    window().btnODClick();
    ASSERT_TRUE(previewing());
    // The webcam has neither inputs to route nor an analog decoder.
    ASSERT_FALSE(panel().IsVideoCrossbarAvailable());
    ASSERT_FALSE(panel().IsAnalogVideoDecoderAvailable());
    // The dialog of the TV kind selects the TV card first, then asks.
    GlobalVars.WorkMode = settings::wmTV;
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // While the dialog is up, the panel already runs the TV card, and its input and standard
        // combos are enabled with more than one standard.
        EXPECT_EQ(panel().VideoDeviceName(), "Quorvid Simulated TV Card (WDM)");
        EXPECT_TRUE(d.cmbVideoInput->isEnabled());
        EXPECT_TRUE(d.cmbAnalogVideoStandard->isEnabled());
        EXPECT_GT(d.cmbAnalogVideoStandard->count(), 1);
        d.btnCancel->click();
    });
}

TEST_F(DeviceSettingTest, OKOutsideTVModeKeepsTheOverrideSwitch)
{
    start();
    window().btnODClick();
    // Both values are tried, so an OK outside TV mode can neither switch the override off nor
    // switch it on.
    for (const bool on : {true, false}) {
        ASSERT_TRUE(window().Orvex().SetProperty("TVUseFrequencyOverrides", on));
        inDeviceDialog([](TfrmDeviceSetting& d) { d.btnOK->click(); });
        EXPECT_EQ(window().Orvex().BoolProperty("TVUseFrequencyOverrides"), on);
    }
}

// ---- kinds whose devices are missing ----

TEST_F(DeviceSettingTest, MissingDevicesShowDisabledPlaceholdersAndOKChangesNothing)
{
    // One missing-devices setup: the simulated devices unplugged, the mode, the audio index stored
    // for it, whether sound devices are still listed, and an optional plain placeholder for the
    // video input combo.
    struct Case {
        const char* name;
        std::vector<const char*> unplugged;
        settings::TWorkMode mode;
        std::int32_t storedAudio; // the kind's stored audio index
        bool audioListed;         // the kind still lists sound devices
        const char* videoInputPlaceholder;
    };
    const Case cases[] = {
        // The camcorder gone, the shared microphone still there; the stored
        // index names no entry of the list (none, or one past its end).
        {"DV without camcorder, index -1",
         {media::kSimulatedCamcorderKey},
         settings::wmDV,
         -1,
         true,
         nullptr},
        {"DV without camcorder, index past the end",
         {media::kSimulatedCamcorderKey},
         settings::wmDV,
         9,
         true,
         nullptr},
        // Without the webcam the walk offers any other video device here;
        // each takes its sound device along.
        {"other devices without webcam and TV card",
         {media::kSimulatedWebcamKey, media::kSimulatedTunerKey, media::kSimulatedCamcorderKey},
         settings::wmOtherDevices,
         0,
         false,
         "None"},
    };
    // Each case builds a new fixture after unplugging, so the device lists are made without those
    // devices.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting first keeps the unplugs of the previous case from carrying over.
        media::ResetSimulatedDevices();
        for (const char* key : c.unplugged)
            ASSERT_TRUE(media::SimulateUnplug(key));
        start();
        installDistinctLanguage();
        GlobalVars.WorkMode = c.mode;
        // -1 and 9 both name no entry of the audio list; the dialog must select nothing and OK
        // must keep the stored value.
        GlobalVars.AudioDeviceIndex.set(c.mode, c.storedAudio);
        // The mode must list no video device at all, or the case does not test what it claims.
        ASSERT_TRUE(GlobalVars.VideoDeviceList.valueOr(c.mode, {}).empty())
            << GlobalVars.VideoDeviceList.valueOr(c.mode, {});
        // Sound devices must be listed exactly when the case says they are.
        ASSERT_EQ(GlobalVars.AudioDeviceList.valueOr(c.mode, {}).empty(), !c.audioListed);
        app::CaptureComponent& o = window().Orvex();
        // The override switch is turned on, so its survival through OK is checked with a value
        // that is not the default.
        ASSERT_TRUE(o.SetProperty("TVUseFrequencyOverrides", true));
        // The stored video index is kept for comparison after OK.
        const auto videoIndex = GlobalVars.VideoDeviceIndex.valueOr(c.mode, -1);
        const std::vector<std::string> names = {
            "VideoDevice", "AudioDevice", "AudioInputLevel", "AudioInputBalance",
            "VideoInput",  "VideoSize",   "FrameRate",       "TVUseFrequencyOverrides"};
        // Properties are kept as optionals, so one the component does not have compares equal only
        // to another that is absent.
        std::vector<std::optional<app::ComponentValue>> before;
        for (const std::string& n : names)
            before.push_back(o.Property(n));
        inDeviceDialog([&](TfrmDeviceSetting& d) {
            const std::pair<QComboBox*, LangKey> videos[] = {
                {d.cmbVideoDevice, LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEODEVICE_NONE},
                {d.cmbVideoInput, LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEOINPUT_NONE},
                {d.cmbVideoInputSize, LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEOINPUTSIZE_NONE},
                {d.cmbVideoSubType, LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEOSUBTYPE_NONE},
                {d.cmbAnalogVideoStandard, LangKey::IDS_DEVICESETTING_GENERAL_COMBO_ANALOGVIDEOSTANDARD_NONE},
            };
            // Every video combo must be disabled and hold exactly one placeholder.
            for (const auto& [combo, key] : videos) {
                EXPECT_FALSE(combo->isEnabled()) << combo->objectName().toStdString();
                ASSERT_EQ(combo->count(), 1) << combo->objectName().toStdString();
                // The video input combo may show the case's plain placeholder instead of the
                // language text.
                const QString expected = combo == d.cmbVideoInput && c.videoInputPlaceholder
                                             ? QString(c.videoInputPlaceholder)
                                             : shownText(key);
                EXPECT_EQ(combo->currentText(), expected) << combo->objectName().toStdString();
            }
            EXPECT_FALSE(d.txtFrameRate->isEnabled());
            // With sound devices listed, the device combo stays usable but selects nothing, and
            // the level control stays disabled until a device is chosen.
            if (c.audioListed) {
                // Listed, but nothing selected: the stored index names no entry.
                EXPECT_TRUE(d.cmbAudioDevice->isEnabled());
                EXPECT_EQ(d.cmbAudioDevice->currentIndex(), -1);
                EXPECT_FALSE(d.trkAudioInputLevel->isEnabled());
            } else {
                EXPECT_FALSE(d.cmbAudioDevice->isEnabled());
                EXPECT_EQ(d.cmbAudioDevice->currentText(),
                          shownText(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_AUDIODEVICE_NONE));
                EXPECT_EQ(d.cmbAudioInput->currentText(),
                          shownText(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_AUDIOINPUT_NONE));
            }
            // OK with nothing selected must write nothing back.
            d.btnOK->click();
        });
        // Both stored indexes and every recorded property must come out of OK unchanged.
        EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(c.mode, -1), videoIndex);
        EXPECT_EQ(GlobalVars.AudioDeviceIndex.valueOr(c.mode, -1), c.storedAudio);
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(o.Property(names[i]), before[i]) << names[i];
        // The fixture and language are undone at the end of each case, because the next case
        // unplugs devices and starts a new window; TearDown does the same after the last one.
        fixture.reset();
        settings::restoreBuiltInLanguage();
    }
}

TEST_F(DeviceSettingTest, AStoredVideoIndexOutsideTheListSelectsNothingAndOKKeepsIt)
{
    // The webcam previews in the other devices mode, so a stored index of 9 points past the end of
    // its list.
    start();
    window().btnODClick();
    ASSERT_TRUE(previewing());
    // Set after the preview has started, so only the stored index is wrong while the running
    // device stays the webcam.
    GlobalVars.VideoDeviceIndex.set(settings::wmOtherDevices, 9);
    const std::int64_t device = panel().VideoDevice();
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        EXPECT_TRUE(d.cmbVideoDevice->isEnabled());
        // An index outside the list selects no entry, and with no entry the size, rate and picture
        // controls are disabled.
        EXPECT_EQ(d.cmbVideoDevice->currentIndex(), -1);
        for (QWidget* w : {static_cast<QWidget*>(d.cmbVideoInputSize), static_cast<QWidget*>(d.txtFrameRate),
                           static_cast<QWidget*>(d.btnVideoSetting)})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        d.btnOK->click();
    });
    // OK keeps the out-of-range index and the running device as they were.
    EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(settings::wmOtherDevices, -1), 9);
    EXPECT_EQ(panel().VideoDevice(), device);
    // Choosing a device brings its controls.
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // Choosing the webcam enables its controls and fills its size list.
        chooseContaining(d.cmbVideoDevice, "Webcam");
        EXPECT_TRUE(d.cmbVideoInputSize->isEnabled());
        EXPECT_GT(d.cmbVideoInputSize->count(), 1);
        d.btnOK->click();
    });
    // The webcam is the first entry, so OK stores index 0.
    EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(settings::wmOtherDevices, -1), 0);
}

// ---- TV mode ----

class DeviceSettingTVTest : public DeviceSettingTest {
protected:
    // The country code the TV tests give the card; the carriers and override keys below are taken
    // from its plan.
    static constexpr int kUS = 1;
    // The optional is dereferenced without a check, so only channels of the plan may be passed;
    // the tests use 4 and 7.
    static std::int64_t usCarrier(int channel)
    {
        return *media::ChannelCarrierHz(kUS, media::TunerInputType::Antenna, channel);
    }
    // Opens the simulated tuner on its own, outside the component, and reads the frequency it is
    // tuned to; -1 when it cannot be opened.
    static std::int64_t cardFrequency()
    {
        media::CaptureDeviceDescriptor device;
        device.deviceClass = media::DeviceClass::VideoCapture;
        device.provider = media::kSimulatedDeviceProvider;
        device.stableKey = media::kSimulatedTunerKey;
        auto tuner = media::OpenAnalogTuner(device);
        std::int64_t hz = -1;
        if (tuner)
            tuner->frequency(hz);
        return hz;
    }
    // The override stored for channel of the US antenna plan.
    static std::optional<std::int32_t> storedOverride(int channel)
    {
        // The override key sits at the plan's country code plus kOverrideTuningSpaceOffset, under
        // input 1; the value's name is the channel number as decimal text. A missing key or value
        // gives nullopt.
        orvex::TRegistry2 registry(true);
        if (!registry.OpenKey(orvex::TuningSpaceKey(kUS + orvex::kOverrideTuningSpaceOffset, 1), false))
            return std::nullopt;
        std::int32_t value = 0;
        if (!registry.ReadInteger(std::to_string(channel), value))
            return std::nullopt;
        return value;
    }

    // The TV card previewing on the US antenna plan, with stations on 4
    // and 7, its lock delays and the scan's steps on test clocks.
    void startTV()
    {
        // The simulated devices read simNow and the two stations sit on the carriers of channels 4
        // and 7; both are set before start(), so the component sees them from the first tuning.
        media::SetSimulatedDeviceClock([this] { return simNow.load(); });
        media::SetSimulatedStations({{usCarrier(4), "ball"}, {usCarrier(7), "white"}});
        start();
        // The tuner's timers run on the fake clock, so lock delays and scan steps only move when
        // advance() is called.
        engine().Tuner->TimerClock = &clock;
        window().btnTVClick();
        ASSERT_TRUE(previewing());
        // The plan is the card's own setting.
        panel().SetTVCountryCode(kUS);
        panel().SetTVInputType(1);
        // Overrides live in the machine's store, which outlasts each test.
        panel().ClearTVFrequencyOverrides();
        ASSERT_TRUE(previewing());
        // The tuning's own channel report comes before any dialog opens.
        advance(300);
        Pump(50);
    }
    // Both clocks move together, so the simulated devices and the tuner's timers see the same
    // time.
    void advance(std::int64_t ms)
    {
        simNow += ms;
        clock.advance(ms);
    }

    // The tuner's timer clock; only advance() moves it.
    platform::FakeTimerClock clock;
    // Atomic because the device clock lambda may read it from any thread.
    std::atomic<std::int64_t> simNow{0};
};

TEST_F(DeviceSettingTVTest, InputsAndStandardsApplyOnOK)
{
    // The dialog starts from the card as startTV left it: country 1, antenna, and "0" because no
    // override is stored.
    startTV();
    int input = -1, standard = -1;
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        EXPECT_EQ(d.txtCountryCode->text(), "1");
        EXPECT_TRUE(d.RadioButtonAntenna->isChecked());
        EXPECT_EQ(d.txtFrequency->text(), "0");
        ASSERT_TRUE(d.cmbVideoInput->isEnabled());
        ASSERT_TRUE(d.cmbAnalogVideoStandard->isEnabled());
        ASSERT_GT(d.cmbVideoInput->count(), 1);
        ASSERT_GT(d.cmbAnalogVideoStandard->count(), 1);
        // The card's standards by name, one item each.
        for (int i = 0; i < d.cmbAnalogVideoStandard->count(); ++i)
            EXPECT_FALSE(d.cmbAnalogVideoStandard->itemText(i).trimmed().isEmpty()) << i;
        EXPECT_GE(d.cmbAnalogVideoStandard->findText("PAL B"), 0);
        EXPECT_EQ(d.cmbAnalogVideoStandard->currentText(), "PAL B");
        // The next index, wrapping round: with 3 inputs and input 2 selected it is 0.
        input = (d.cmbVideoInput->currentIndex() + 1) % d.cmbVideoInput->count();
        standard = (d.cmbAnalogVideoStandard->currentIndex() + 1) % d.cmbAnalogVideoStandard->count();
        d.cmbVideoInput->setCurrentIndex(input);
        d.cmbAnalogVideoStandard->setCurrentIndex(standard);
        d.btnOK->click();
    });
    ASSERT_TRUE(previewing());
    // OK applies both, and the preview runs again with them.
    EXPECT_EQ(panel().VideoInput(), input);
    EXPECT_EQ(panel().AnalogVideoStandard(), standard);
}

TEST_F(DeviceSettingTVTest, AScanShowsItsRangeEveryChannelAndItsCompletion)
{
    // The installed language proves the button and info texts come from the language table.
    startTV();
    installDistinctLanguage();
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // The click starts the scan at once: Scanning is set and the button now reads stop.
        d.btnScan->click();
        EXPECT_TRUE(d.Scanning);
        EXPECT_EQ(d.btnScan->text(), shownText(LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_STOPSCAN));
        ASSERT_TRUE(PumpUntil([&] { return !d.lblChannelInfo->text().isEmpty(); }));
        // Reports of the tuning before the scan are queued ahead of its start.
        const int first = d.lstChannels->count();
        // The info line gives the plan's range, channels 2 to 69.
        EXPECT_EQ(d.lblChannelInfo->text().toStdString(),
                  settings::ToDisplayText(
                      settings::FormatText(LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNELINFO, {2, 69})));
        const QString completed = shownText(LangKey::MSG_DEVICESETTING_TVTUNER_SCANCOMPELETED);
        // Each step moves both clocks by 200 ms and waits up to 1000 for a new line or the
        // completion text; 200 steps bound the loop.
        for (int steps = 0; d.lblChannelInfo->text() != completed && steps < 200; ++steps) {
            const int before = d.lstChannels->count();
            advance(200);
            PumpUntil(
                [&] { return d.lstChannels->count() > before || d.lblChannelInfo->text() == completed; },
                1000);
        }
        ASSERT_EQ(d.lblChannelInfo->text(), completed);
        // One line per channel of the plan, in the Part's formats.
        ASSERT_EQ(d.lstChannels->count() - first, 68);
        // Channel 2 has no station, so its line ends in "..."; channel 4, two lines later, has one
        // at 67.25 MHz, and channel 7 is five lines after channel 2.
        EXPECT_EQ(d.lstChannels->item(first)->text(), "2...");
        EXPECT_EQ(d.lstChannels->item(first + 2)->text(), "4: 67.25 Mhz (67250000 Hz)");
        EXPECT_EQ(d.lstChannels->item(first + 5)->text(),
                  QString("7: %1 Mhz (%2 Hz)").arg(usCarrier(7) / 1e6, 0, 'f', 2).arg(usCarrier(7)));
        // The last channel reported fills the override fields.
        EXPECT_EQ(d.txtChannel->text(), "69");
        // The button follows the scan's end.
        EXPECT_FALSE(d.Scanning);
        EXPECT_EQ(d.btnScan->text(), shownText(LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_STARTSCAN));
        d.btnCancel->click();
    });
}

TEST_F(DeviceSettingTVTest, ChannelLinesFollowLockAndOverride)
{
    using Report = app::CaptureComponent::TVChannelReport;
    // Each report is channel, lock, override (-1 for none) and frequency: a locked channel shows
    // its frequency, an overridden one adds "overridden", and an unlocked one ends in "..." with a
    // note when it is overridden.
    const std::pair<Report, const char*> rows[] = {
        {{4, true, -1, 67250000}, "4: 67.25 Mhz (67250000 Hz)"},
        {{9, true, 175250000, 175250000}, "9: 175.25 Mhz (175250000 Hz, overridden)"},
        {{5, false, -1, 0}, "5..."},
        {{6, false, 83250000, 0}, "6... overridden and not locked"},
    };
    for (const auto& [report, line] : rows)
        EXPECT_EQ(TfrmDeviceSetting::ChannelLine(report).toStdString(), line);
}

TEST_F(DeviceSettingTVTest, ARefusedScanLeavesStartScan)
{
    startTV();
    // With the preview stopped the scan is refused.
    window().Orvex().Stop();
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // After the refused click Scanning stays off and the button keeps its start text.
        d.btnScan->click();
        EXPECT_FALSE(d.Scanning);
        EXPECT_EQ(d.btnScan->text(), langText(LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_STARTSCAN));
        d.btnCancel->click();
    });
}

TEST_F(DeviceSettingTVTest, OverridesApplyAndClearAtOnceAndAPlainOKWritesNone)
{
    startTV();
    // Channel 7 is current and overrides are on, so an override for 7 retunes the card at once.
    ASSERT_TRUE(panel().SetProperty("TVChannel", std::int64_t{7}));
    ASSERT_TRUE(panel().SetProperty("TVUseFrequencyOverrides", true));
    // Channel 4's carrier, used as the override frequency for channel 7.
    const auto station4 = static_cast<std::int32_t>(usCarrier(4));
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        retype(d.txtChannel, "7");
        retype(d.txtFrequency, QString::number(station4));
        // Apply stores the override before the dialog closes and retunes the current channel to
        // it.
        d.btnApplyOverride->click();
        EXPECT_EQ(storedOverride(7), station4);
        EXPECT_EQ(cardFrequency(), station4) << "the current channel is tuned again at once";
        // Clear removes it and tunes channel 7 back to its plan carrier.
        d.btnClearOverride->click();
        EXPECT_EQ(storedOverride(7), std::nullopt);
        EXPECT_EQ(cardFrequency(), usCarrier(7));
        // A frequency of 0 is no override.
        retype(d.txtFrequency, "0");
        // Applying a frequency of 0 stores nothing.
        d.btnApplyOverride->click();
        EXPECT_EQ(storedOverride(7), std::nullopt);
        d.btnCancel->click();
    });
    // OK after a plain load: the page's "0" writes nothing, and neither
    // does the frequency a channel report filled in ...
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // The channel is changed while the dialog is up, so its report fills the channel and
        // frequency fields.
        panel().SetTVChannel(4);
        // Up to 10 steps of 100 ms are given for the report to replace the "0".
        for (int i = 0; i < 10 && d.txtFrequency->text() == "0"; ++i) {
            advance(100);
            Pump(20);
        }
        EXPECT_EQ(d.txtChannel->text(), "4");
        EXPECT_EQ(d.txtFrequency->text().toLongLong(), usCarrier(4));
        // The frequency filled in by the report must not be stored as an override on OK.
        d.btnOK->click();
    });
    EXPECT_EQ(storedOverride(4), std::nullopt);
    ASSERT_TRUE(panel().SetProperty("TVChannel", std::int64_t{7}));
    // A plain OK on channel 7 writes nothing, and the component records no error mentioning an
    // override.
    inDeviceDialog([](TfrmDeviceSetting& d) { d.btnOK->click(); });
    EXPECT_EQ(storedOverride(7), std::nullopt);
    EXPECT_EQ(window().Orvex().LastErrorText().find("override"), std::string::npos)
        << window().Orvex().LastErrorText();
    // ... and leaves an existing override alone.
    ASSERT_TRUE(window().Orvex().SetTVFrequencyOverride(7, station4));
    inDeviceDialog([](TfrmDeviceSetting& d) { d.btnOK->click(); });
    EXPECT_EQ(storedOverride(7), station4);
    // A frequency the user typed on OK is one.
    const auto station7 = static_cast<std::int32_t>(usCarrier(7));
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // Only a frequency typed by the user is stored on OK.
        retype(d.txtFrequency, QString::number(station7));
        d.btnOK->click();
    });
    EXPECT_EQ(storedOverride(7), station7);
}

TEST_F(DeviceSettingTVTest, ClosingDuringAScanLeavesItsLaterEventsHarmless)
{
    startTV();
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // The scan has to be running, so events keep coming after the dialog is gone.
        d.btnScan->click();
        ASSERT_TRUE(d.Scanning);
        // Some channels reach the dialog, the rest come after it is gone.
        for (int i = 0; i < 3; ++i) {
            advance(200);
            Pump(5);
        }
        // An event raised on another thread (a scan in thread mode) waits
        // for the GUI thread; the dialog closes before it gets there.
        const int lines = d.lstChannels->count();
        // The thread is joined before any pumping, so both events are still queued when Cancel
        // closes the dialog.
        std::thread([this] {
            orvex::TTVChannelInfo info;
            info.Channel = 99;
            panel().Raise(panel().OnTVChannelSelected, info);
            panel().Raise(panel().OnTVChannelScanCompleted);
        }).join();
        // Nothing has been delivered yet, so the list is unchanged.
        EXPECT_EQ(d.lstChannels->count(), lines);
        d.btnCancel->click();
    });
    // Closing the dialog removes its three scan handlers from the panel.
    EXPECT_FALSE(panel().OnTVChannelSelected);
    EXPECT_FALSE(panel().OnTVChannelScanStarted);
    EXPECT_FALSE(panel().OnTVChannelScanCompleted);
    // The scan runs on to its end without the dialog.
    for (int steps = 0; steps < 80; ++steps) {
        advance(200);
        Pump(2);
    }
    // A new dialog takes the events again.
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        // A new dialog sets the handler again, and its scan can be started and stopped.
        EXPECT_TRUE(panel().OnTVChannelSelected);
        d.btnScan->click();
        EXPECT_TRUE(d.Scanning);
        ASSERT_TRUE(PumpUntil([&] { return !d.lblChannelInfo->text().isEmpty(); }));
        // A second click stops the scan and clears Scanning.
        d.btnScan->click();
        EXPECT_FALSE(d.Scanning);
        d.btnCancel->click();
    });
}

TEST_F(DeviceSettingTVTest, BadNumbersAreRefusedAsTypedAndApplyNothingOrTheirValidPart)
{
    startTV();
    // 100,000 digits, far more than any of these fields takes.
    const QString longPaste(100000, QLatin1Char('7'));
    // One edit: the keys typed, a text inserted at once, the text that must remain, and the
    // property that must then hold the applied value or stay unchanged.
    struct Row {
        const char* edit;
        QString typed;  // key by key
        QString pasted; // then inserted at once
        QString shown;
        const char* property;                       // "override": the override stored for channel 7
        std::optional<app::ComponentValue> applied; // nothing: unchanged
    };
    // Keys the edit refuses are dropped one by one: "1e5" loses the 'e' and shows "15", "-1" loses
    // the '-'; a ten-digit channel loses its last digit, since 2147483648 and 9999999999 are both
    // above 2147483647; a pasted text is refused whole; "29,97" is taken as 29.97.
    const Row rows[] = {
        {"txtFrameRate", "", "", "", "FrameRate", std::nullopt},
        {"txtFrameRate", "nan", "", "", "FrameRate", std::nullopt},
        {"txtFrameRate", "inf", "", "", "FrameRate", std::nullopt},
        {"txtFrameRate", "1e5", "", "15", "FrameRate", 15.0},
        {"txtFrameRate", "29,97", "", "29,97", "FrameRate", 29.97},
        {"txtCountryCode", "-", "", "", "TVCountryCode", std::nullopt},
        {"txtCountryCode", "-1", "", "1", "TVCountryCode", std::nullopt},
        {"txtCountryCode", "", longPaste, "", "TVCountryCode", std::nullopt},
        {"txtChannel", "a12", "", "12", "TVChannel", std::int64_t{12}},
        {"txtChannel", "2147483648", "", "214748364", "TVChannel", std::int64_t{214748364}},
        {"txtChannel", "99999999999", "", "999999999", "TVChannel", std::int64_t{999999999}},
        {"txtChannel", "", "12a", "", "TVChannel", std::nullopt},
        {"txtFrequency", "", "", "", "override", std::nullopt},
        {"txtFrequency", "nan", "", "", "override", std::nullopt},
        {"txtFrequency", "", longPaste, "", "override", std::nullopt},
        // Typed, but no frequency a tuner can take: the component refuses it.
        {"txtFrequency", "-5", "", "5", "override", std::nullopt},
    };
    app::CaptureComponent& o = window().Orvex();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.edit) + " typed \"" + r.typed.left(20).toStdString() + "\" pasted " +
                     std::to_string(r.pasted.size()) + " characters");
        // Channel 7 must be current before each row, whether or not SetProperty reports a change.
        ASSERT_TRUE(o.SetProperty("TVChannel", std::int64_t{7}) || o.IntProperty("TVChannel") == 7);
        const std::string name = r.property;
        // Override rows have no property to compare, so nothing is recorded for them.
        const std::optional<app::ComponentValue> before =
            name == "override" ? std::nullopt : o.Property(name);
        inDeviceDialog([&](TfrmDeviceSetting& d) {
            auto* edit = d.findChild<app::TNumberEdit*>(r.edit);
            ASSERT_NE(edit, nullptr);
            // The same emptying and typing as retype(), then the paste through insert(), which is
            // checked by the edit as a whole.
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, r.typed);
            if (!r.pasted.isEmpty())
                edit->insert(r.pasted);
            EXPECT_EQ(edit->text(), r.shown);
            d.btnOK->click();
        });
        // No row is a frequency the tuner can take.
        EXPECT_EQ(storedOverride(7), std::nullopt);
        if (name == "override")
            continue;
        // Rows with an applied value must have set it; all others leave the property as it was.
        EXPECT_EQ(o.Property(name), r.applied ? r.applied : before);
    }
}

} // namespace
} // namespace quorvid::test

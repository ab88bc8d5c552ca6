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
#include "platform/media/AnalogTuner.h"
#include "platform/media/CaptureMixer.h"
#include "platform/media/ChannelPlans.h"
#include "platform/media/SimulatedSources.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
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
#include <vector>

namespace quorvid::test {
namespace {

using app::TfrmDeviceSetting;
using app::TfrmMain;
using settings::GlobalVars;
using settings::LangKey;

MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

class DeviceSettingTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestApplication(); }
    void SetUp() override
    {
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    void TearDown() override
    {
        fixture.reset();
        settings::restoreBuiltInLanguage();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    void start(const MainSetup& setup = realComponent())
    {
        fixture = std::make_unique<MainFixture>(setup);
        // No X server here: previews run without a picture on the screen.
        panel().SetVideoRenderer(orvex::vr_None);
        window().show();
    }
    TfrmMain& window() { return fixture->window(); }
    orvex::TOrvex& panel() { return static_cast<app::OrvexCaptureComponent&>(window().Orvex()).Panel(); }
    orvex::TOrvexEngine& engine() { return panel().Engine(); }

    bool previewing()
    {
        return PumpUntil([&] {
            return engine().EngineState.load() == orvex::es_Preview && engine().GraphState.load() == 2;
        });
    }

    // Runs the window's command; act gets the dialog while it is up and
    // closes it (it is cancelled if it does not).
    void inDeviceDialog(const std::function<void(TfrmDeviceSetting&)>& act)
    {
        bool ran = false;
        QTimer::singleShot(0, &window(), [&] {
            auto* dialog = window().findChild<TfrmDeviceSetting*>();
            if (!dialog)
                return;
            ran = true;
            EXPECT_TRUE(dialog->isModal());
            act(*dialog);
            if (dialog->isVisible())
                dialog->btnCancel->click();
        });
        emit window().btnDeviceSetting->OnClick();
        EXPECT_TRUE(ran) << "the command opened no device dialog";
        EXPECT_EQ(window().findChild<TfrmDeviceSetting*>(), nullptr) << "the dialog outlived its use";
    }

    static void chooseContaining(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text, Qt::MatchContains);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    static void retype(QLineEdit* edit, const QString& text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    std::unique_ptr<MainFixture> fixture;
};

// ---- captions ----

TEST_F(DeviceSettingTest, EveryCaptionComesFromTheLanguageTableAndTheTVPageOnlyInTVMode)
{
    start();
    installDistinctLanguage();
    window().btnTVClick();
    ASSERT_EQ(GlobalVars.WorkMode, settings::wmTV);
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
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        EXPECT_EQ(d.windowTitle(), shownText(LangKey::IDS_DEVICESETTING_TITLE));
        EXPECT_EQ(d.PageControl->tabText(0), shownText(LangKey::IDS_DEVICESETTING_GENERAL_CAPTION));
        EXPECT_EQ(d.PageControl->tabText(1), shownText(LangKey::IDS_DEVICESETTING_TVTUNER_CAPTION));
        EXPECT_TRUE(d.PageControl->isTabVisible(1));
        for (const Caption& c : captions) {
            QWidget* control = d.findChild<QWidget*>(c.control);
            ASSERT_NE(control, nullptr) << c.control;
            QString text;
            if (auto* l = qobject_cast<QLabel*>(control))
                text = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(control))
                text = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(control))
                text = g->title();
            EXPECT_EQ(text, shownText(c.key)) << c.control;
        }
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
        for (const QComboBox* combo : d.findChildren<QComboBox*>())
            for (int i = 0; i < combo->count(); ++i)
                if (combo->isEnabled())
                    allowed.insert(combo->itemText(i).toStdString());
        const std::vector<std::string> english = builtInTextsShown(&d, allowed);
        EXPECT_TRUE(english.empty()) << english.front();
    });
    window().btnODClick();
    inDeviceDialog([](TfrmDeviceSetting& d) { EXPECT_FALSE(d.PageControl->isTabVisible(1)); });
}

// ---- other devices: the webcam and the microphone ----

TEST_F(DeviceSettingTest, WebcamValuesApplyOnOKAndReturnWithTheDeviceFromItsStoredSettings)
{
    start();
    window().btnODClick();
    ASSERT_TRUE(previewing());
    // Each size chosen reaches the preview on OK, not before.
    struct SizeCase {
        const char* item;
        int width, height;
    };
    for (const SizeCase& size : {SizeCase{"160x120", 160, 120}, SizeCase{"320x240", 320, 240}}) {
        SCOPED_TRACE(size.item);
        const std::int64_t before = panel().VideoSize();
        inDeviceDialog([&](TfrmDeviceSetting& d) {
            EXPECT_EQ(d.cmbVideoDevice->currentText().toStdString(), "Quorvid Simulated Webcam (WDM)");
            EXPECT_EQ(d.cmbAudioDevice->currentText().toStdString(),
                      "Quorvid Simulated Webcam Microphone (WDM)");
            chooseContaining(d.cmbVideoInputSize, size.item);
            retype(d.txtFrameRate, "15.00");
            EXPECT_EQ(panel().VideoSize(), before);
            d.btnOK->click();
        });
        ASSERT_TRUE(previewing());
        EXPECT_EQ(panel().VideoWidth(), size.width);
        EXPECT_EQ(panel().VideoHeight(), size.height);
        EXPECT_EQ(panel().FrameRate(), 15.0);
    }

    inDeviceDialog([&](TfrmDeviceSetting& d) {
        d.trkAudioInputLevel->setValue(49152);
        d.trkAudioInputBalance->setValue(-16384);
        EXPECT_EQ(d.txtAudioInputLevel->text(), "75%");
        EXPECT_EQ(d.txtAudioInputBalance->text(), "-25%");
        // The picture window acts at once, from the dialog's button.
        ASSERT_TRUE(d.btnVideoSetting->isEnabled());
        QTimer::singleShot(0, &d, [&] {
            auto* quality = d.findChild<app::TfrmVideoQuality*>();
            ASSERT_NE(quality, nullptr);
            EXPECT_TRUE(quality->isModal());
            if (quality->chkAuto->isChecked())
                quality->chkAuto->click();
            auto* brightness = quality->findChild<QSlider*>("trkBrightness");
            // Reversed: the slider's value for brightness 40.
            brightness->setValue(brightness->maximum() + brightness->minimum() - 40);
            quality->btnClose->click();
        });
        d.btnVideoSetting->click();
        EXPECT_EQ(panel().VideoQualityValue(0), 40);
        // The levels wait for OK.
        EXPECT_NE(panel().AudioInputLevel(), 49152);
        d.btnOK->click();
    });
    double left = 0, right = 0;
    ASSERT_TRUE(media::SimulatedCaptureGains(media::kSimulatedMicrophoneKey, left, right));
    EXPECT_NEAR(left, 0.75, 0.01);
    EXPECT_NEAR(right / left, 0.5, 0.01);
    EXPECT_EQ(panel().AudioInputLevel(), 49152);
    EXPECT_EQ(panel().AudioInputBalance(), -16384);
    const std::int64_t size = panel().VideoSize();

    // Another device and back: the webcam's values went to its stored
    // settings when it was let go, and come back with it.
    window().btnTVClick();
    ASSERT_TRUE(previewing());
    window().btnODClick();
    ASSERT_TRUE(previewing());
    EXPECT_EQ(panel().VideoSize(), size);
    EXPECT_EQ(panel().VideoWidth(), 320);
    EXPECT_EQ(panel().VideoQualityValue(0), 40);
    EXPECT_FALSE(panel().VideoQualityAuto());
    inDeviceDialog([&](TfrmDeviceSetting& d) {
        EXPECT_EQ(d.cmbVideoInputSize->currentText(), "320x240");
        EXPECT_EQ(d.txtFrameRate->text(), "15.00");
        EXPECT_EQ(d.trkAudioInputLevel->value(), 49152);
        EXPECT_EQ(d.trkAudioInputBalance->value(), -16384);
        d.btnOK->click();
    });
}

} // namespace
} // namespace quorvid::test

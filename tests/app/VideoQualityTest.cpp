// The video quality and camera control windows: their captions from the
// language table, what they send (nothing on opening, on Auto or for a
// property the device lacks; the reversed value on a move; the defaults on
// Default), and on the simulated webcam's running graph, brightness at its
// maximum brightening the frames at once and Default bringing them back.
#include "app/FormVideoQuality.h"
#include "app/OrvexCaptureComponent.h"
#include "orvex/Orvex.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/app/support/FakeCapture.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quorvid::test {
namespace {

using app::CaptureComponent;
using app::TfrmCameraControl;
using app::TfrmVideoQuality;
using settings::LangKey;
using Table = CaptureComponent::PictureTable;

class VideoQualityTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TestApplication(); }
    void TearDown() override { settings::restoreBuiltInLanguage(); }

    // A device with brightness -64..64 (default 0, now 10), contrast 0..100
    // (now 30), hue with an empty range, and no other property; the camera
    // has pan only.
    static void fillTables(FakeCaptureComponent& c)
    {
        c.videoQuality[0] = {true, -64, 64, 1, 0, 10};
        c.videoQuality[1] = {true, 0, 100, 5, 50, 30};
        c.videoQuality[2] = {true, 7, 7, 1, 7, 7};
        c.cameraControl[0] = {true, -36000, 36000, 3600, 0, 3600};
    }

    static std::vector<std::string> sets(const FakeCaptureComponent& c)
    {
        std::vector<std::string> out;
        for (const std::string& call : c.calls)
            if (call.rfind("SetPictureControl", 0) == 0)
                out.push_back(call);
        return out;
    }

    static QSlider* slider(QWidget& w, const char* name)
    {
        auto* s = w.findChild<QSlider*>(name);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }
    static QString label(QWidget& w, const char* name)
    {
        auto* l = w.findChild<QLabel*>(name);
        EXPECT_NE(l, nullptr) << name;
        return l ? l->text() : QString();
    }
};

TEST_F(VideoQualityTest, EveryCaptionComesFromTheLanguageTable)
{
    installDistinctLanguage();
    FakeCaptureComponent c;
    struct Caption {
        const char* control;
        LangKey key;
    };
    const std::vector<Caption> video = {
        {"lblBrightness", LangKey::IDS_VIDEOQUALITY_LABEL_BRIGHTNESS},
        {"lblContrast", LangKey::IDS_VIDEOQUALITY_LABEL_CONTRAST},
        {"lblHue", LangKey::IDS_VIDEOQUALITY_LABEL_HUE},
        {"lblSaturation", LangKey::IDS_VIDEOQUALITY_LABEL_SATURATION},
        {"lblSharpness", LangKey::IDS_VIDEOQUALITY_LABEL_SHARPNESS},
        {"lblGamma", LangKey::IDS_VIDEOQUALITY_LABEL_GAMMA},
        {"lblWhiteBal", LangKey::IDS_VIDEOQUALITY_LABEL_WHITEBAR},
        {"lblGain", LangKey::IDS_VIDEOQUALITY_LABEL_GAIN},
        {"chkAuto", LangKey::IDS_VIDEOQUALITY_CHECK_AUTO},
        {"grpVideoQuality", LangKey::IDS_VIDEOQUALITY_GROUP_VIDEOQUALITY},
        {"btnDefault", LangKey::IDS_VIDEOQUALITY_BUTTON_DEFAULT},
        {"btnClose", LangKey::IDS_VIDEOQUALITY_BUTTON_CLOSE},
    };
    const std::vector<Caption> camera = {
        {"lblZoom", LangKey::IDS_CAMERASETTING_LABEL_ZOOM},
        {"lblPan", LangKey::IDS_CAMERASETTING_LABEL_PAN},
        {"lblTilt", LangKey::IDS_CAMERASETTING_LABEL_TILT},
        {"lblRoll", LangKey::IDS_CAMERASETTING_LABEL_ROLL},
        {"lblExposure", LangKey::IDS_CAMERASETTING_LABEL_EXPOSURE},
        {"lblIris", LangKey::IDS_CAMERASETTING_LABEL_IRIS},
        {"lblFocus", LangKey::IDS_CAMERASETTING_LABEL_FOCUS},
        {"chkAuto", LangKey::IDS_CAMERASETTING_CHECK_AUTO},
        {"grpCameraControl", LangKey::IDS_CAMERASETTING_GROUP_CAMERACONTROL},
        {"btnDefault", LangKey::IDS_CAMERASETTING_BUTTON_DEFAULT},
        {"btnClose", LangKey::IDS_CAMERASETTING_BUTTON_CLOSE},
    };
    const auto check = [](QWidget& w, LangKey title, const std::vector<Caption>& captions) {
        EXPECT_EQ(w.windowTitle(), shownText(title));
        for (const Caption& cap : captions) {
            QWidget* control = w.findChild<QWidget*>(cap.control);
            ASSERT_NE(control, nullptr) << cap.control;
            QString text;
            if (auto* l = qobject_cast<QLabel*>(control))
                text = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(control))
                text = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(control))
                text = g->title();
            EXPECT_EQ(text, shownText(cap.key)) << cap.control;
        }
        const std::vector<std::string> english = builtInTextsShown(&w);
        EXPECT_TRUE(english.empty()) << english.front();
    };
    TfrmVideoQuality quality(c, nullptr);
    check(quality, LangKey::IDS_VIDEOQUALITY_TITLE, video);
    TfrmCameraControl cameraForm(c, nullptr);
    check(cameraForm, LangKey::IDS_CAMERASETTING_TITLE, camera);
}

TEST_F(VideoQualityTest, OpeningShowsTheDeviceReversedAndSendsNothing)
{
    FakeCaptureComponent c;
    fillTables(c);
    c.SetProperty("VideoQualityAuto", false);
    TfrmVideoQuality w(c, nullptr);
    EXPECT_TRUE(sets(c).empty());
    // Reversed: the slider stands at Max + Min - value.
    struct Row {
        const char* slider;
        const char* percent;
        int min, max, value;
        bool enabled;
        const char* shown;
    };
    const Row rows[] = {
        {"trkBrightness", "lblBrightnessPercent", -64, 64, -10, true, "-7%"},
        {"trkContrast", "lblContrastPercent", 0, 100, 70, true, "70%"},
        // An empty range shows 0 % instead of dividing by zero.
        {"trkHue", "lblHuePercent", 7, 7, 7, true, "0%"},
        // Properties the device lacks: disabled 0..1 sliders.
        {"trkSaturation", "lblSaturationPercent", 0, 1, 1, false, "100%"},
        {"trkGain", "lblGainPercent", 0, 1, 1, false, "100%"},
    };
    for (const Row& r : rows) {
        QSlider* s = slider(w, r.slider);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->minimum(), r.min) << r.slider;
        EXPECT_EQ(s->maximum(), r.max) << r.slider;
        EXPECT_EQ(s->value(), r.value) << r.slider;
        EXPECT_EQ(s->isEnabled(), r.enabled) << r.slider;
        EXPECT_EQ(label(w, r.percent), r.shown) << r.slider;
        EXPECT_EQ(s->toolTip(), r.shown) << r.slider;
    }
    EXPECT_EQ(slider(w, "trkContrast")->singleStep(), 5);
    EXPECT_EQ(slider(w, "trkBrightness")->property("Tag").toInt(), -1);
    EXPECT_EQ(slider(w, "trkGain")->property("Tag").toInt(), -10);
}

TEST_F(VideoQualityTest, MovesSendTheReversedValueDefaultSendsTheDefaultsAndAutoSendsNone)
{
    FakeCaptureComponent c;
    fillTables(c);
    c.SetProperty("VideoQualityAuto", false);
    TfrmVideoQuality w(c, nullptr);

    // A reversed slider at its minimum sends the property's maximum.
    slider(w, "trkBrightness")->setValue(-64);
    slider(w, "trkContrast")->setValue(100);
    EXPECT_EQ(sets(c), (std::vector<std::string>{"SetPictureControl 0 0 64", "SetPictureControl 0 1 0"}));
    c.calls.clear();

    // A slider of a missing property sends nothing, whatever moves it.
    slider(w, "trkGain")->setValue(0);
    EXPECT_TRUE(sets(c).empty());

    // Default: every available property to its default, sent.
    QTest::mouseClick(w.btnDefault, Qt::LeftButton);
    EXPECT_EQ(sets(c), (std::vector<std::string>{"SetPictureControl 0 0 0", "SetPictureControl 0 1 50",
                                                 "SetPictureControl 0 2 7"}));
    EXPECT_EQ(slider(w, "trkContrast")->value(), 50);
    c.calls.clear();

    // Auto: the device goes automatic, sliders and Default are disabled, no value is sent.
    QTest::mouseClick(w.chkAuto, Qt::LeftButton);
    EXPECT_TRUE(c.BoolProperty("VideoQualityAuto"));
    EXPECT_FALSE(w.btnDefault->isEnabled());
    for (const auto& row : w.Sliders())
        EXPECT_FALSE(row.Slider->isEnabled()) << row.Slider->objectName().toStdString();
    EXPECT_TRUE(sets(c).empty());
    // Clearing it reloads the device's values, still without sending.
    c.videoQuality[0].Value = 20;
    QTest::mouseClick(w.chkAuto, Qt::LeftButton);
    EXPECT_FALSE(c.BoolProperty("VideoQualityAuto"));
    EXPECT_TRUE(w.btnDefault->isEnabled());
    EXPECT_TRUE(slider(w, "trkBrightness")->isEnabled());
    EXPECT_EQ(slider(w, "trkBrightness")->value(), -20);
    EXPECT_TRUE(sets(c).empty());

    // The camera window drives the camera table the same way.
    TfrmCameraControl camera(c, nullptr);
    slider(camera, "trkPan")->setValue(-36000);
    EXPECT_EQ(sets(c), (std::vector<std::string>{"SetPictureControl 1 0 36000"}));
}

TEST_F(VideoQualityTest, OpeningWithAutoOnKeepsTheDeviceAutomatic)
{
    FakeCaptureComponent c;
    fillTables(c);
    TfrmVideoQuality w(c, nullptr);
    EXPECT_TRUE(w.chkAuto->isChecked());
    EXPECT_FALSE(w.btnDefault->isEnabled());
    EXPECT_FALSE(slider(w, "trkBrightness")->isEnabled());
    EXPECT_TRUE(c.BoolProperty("VideoQualityAuto"));
    EXPECT_TRUE(sets(c).empty());
    // Close only closes.
    w.show();
    QTest::mouseClick(w.btnClose, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(sets(c).empty());
}

// ---- on the simulated webcam ----

class VideoQualityWebcamTest : public VideoQualityTest {
protected:
    void SetUp() override
    {
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        component = std::make_unique<app::OrvexCaptureComponent>();
        orvex::TOrvex& panel = component->Panel();
        ASSERT_GE(WebcamIndex(), 0);
        panel.SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(panel.Engine().SelectVideoDeviceNow());
        ASSERT_TRUE(RunGrabberGraph(panel));
    }
    void TearDown() override
    {
        component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        VideoQualityTest::TearDown();
    }

    // The mean of a frame's summed channels, grabbed after the picture had
    // time to follow a change.
    double grabbedMean()
    {
        orvex::TOrvex& panel = component->Panel();
        Pump(150);
        double mean = -1;
        panel.OnFrameCaptureCompleted = [&](orvex::TOrvex*, const orvex::TFrameData& data, int,
                                            const std::string&, bool success) {
            if (!success || !data.Picture)
                return;
            double sum = 0;
            for (int y = 0; y < data.Picture->height(); ++y)
                for (int x = 0; x < data.Picture->width(); ++x) {
                    const std::uint32_t p = data.Picture->pixelRgb(x, y);
                    sum += (p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF);
                }
            mean = sum / (double(data.Picture->width()) * data.Picture->height());
        };
        bool asked = false;
        EXPECT_TRUE(PumpUntil([&] { return asked = asked || panel.CaptureFrameTo(orvex::fc_TBitmap, ""); }));
        EXPECT_TRUE(PumpUntil([&] { return mean >= 0; }));
        panel.OnFrameCaptureCompleted = nullptr;
        return mean;
    }

    std::unique_ptr<app::OrvexCaptureComponent> component;
};

TEST_F(VideoQualityWebcamTest, BrightnessAtItsMaximumBrightensTheFramesAtOnceAndDefaultRestoresThem)
{
    orvex::TOrvex& panel = component->Panel();
    // A new device starts automatic; opening leaves it so and sends nothing.
    ASSERT_TRUE(panel.VideoQualityAuto());
    std::vector<int> before;
    for (int i = 0; i < 10; ++i)
        before.push_back(panel.VideoQualityValue(i));
    const double start = grabbedMean();
    TfrmVideoQuality w(*component, nullptr);
    EXPECT_TRUE(panel.VideoQualityAuto());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(panel.VideoQualityValue(i), before[std::size_t(i)]) << i;

    // Manual, then brightness to its maximum: the top of the reversed slider.
    QTest::mouseClick(w.chkAuto, Qt::LeftButton);
    ASSERT_FALSE(panel.VideoQualityAuto());
    QSlider* brightness = slider(w, "trkBrightness");
    ASSERT_TRUE(brightness->isEnabled());
    brightness->setValue(brightness->minimum());
    EXPECT_EQ(panel.VideoQualityValue(0), panel.VideoQualityMax(0));
    const double bright = grabbedMean();
    EXPECT_GT(bright, start + 20);

    QTest::mouseClick(w.btnDefault, Qt::LeftButton);
    EXPECT_EQ(panel.VideoQualityValue(0), panel.VideoQualityDefault(0));
    EXPECT_LT(grabbedMean(), bright - 20);
}

TEST_F(VideoQualityWebcamTest, TheWebcamsMissingRollIsADisabledSliderThatSendsNothing)
{
    orvex::TOrvex& panel = component->Panel();
    panel.SetCameraControlAuto(false);
    TLogRecorder log(panel);
    TfrmCameraControl w(*component, nullptr);
    QSlider* roll = slider(w, "trkRoll");
    ASSERT_NE(roll, nullptr);
    EXPECT_FALSE(roll->isEnabled());
    EXPECT_EQ(roll->minimum(), 0);
    EXPECT_EQ(roll->maximum(), 1);
    roll->setValue(0);
    // A set for roll would have been refused with a report.
    EXPECT_TRUE(log.All().empty()) << log.Text();
    EXPECT_TRUE(slider(w, "trkPan")->isEnabled());
}

// ---- the direction of the sliders, on each simulated device ----

class VideoQualityDirectionTest : public VideoQualityTest {
protected:
    void SetUp() override { media::ResetSimulatedDevices(); }
    void TearDown() override
    {
        component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        VideoQualityTest::TearDown();
    }

    // A running graph of the device at its smallest size, on the input
    // that carries the device's own steady picture.
    void start(const std::string& Key, int Input)
    {
        // Each start finds the device as it came: automatic, at its defaults.
        FreshEngineRegistry();
        media::ResetSimulatedDeviceState();
        component = std::make_unique<app::OrvexCaptureComponent>();
        orvex::TOrvex& panel = component->Panel();
        const int Device = DeviceIndex(orvex::VideoCaptureDevices(), Key);
        ASSERT_GE(Device, 0);
        panel.SetVideoDevice(Device);
        ASSERT_TRUE(panel.Engine().SelectVideoDeviceNow());
        orvex::TOrvexEngine& engine = panel.Engine();
        const auto& sizes = engine.SizeList();
        for (std::size_t i = 1; i < sizes.size(); ++i)
            if (sizes[i].find("160x120") != std::string::npos)
                engine.Settings.VideoSize = int(i);
        engine.Settings.VideoInput = Input;
        ASSERT_TRUE(RunGrabberGraph(panel));
    }

    // The mean of one grabbed frame's summed channels.
    double grab()
    {
        orvex::TOrvex& panel = component->Panel();
        double mean = -1;
        panel.OnFrameCaptureCompleted = [&](orvex::TOrvex*, const orvex::TFrameData& data, int,
                                            const std::string&, bool success) {
            if (!success || !data.Picture)
                return;
            double sum = 0;
            for (int y = 0; y < data.Picture->height(); ++y)
                for (int x = 0; x < data.Picture->width(); ++x) {
                    const std::uint32_t p = data.Picture->pixelRgb(x, y);
                    sum += (p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF);
                }
            mean = sum / (double(data.Picture->width()) * data.Picture->height());
        };
        bool asked = false;
        EXPECT_TRUE(PumpUntil([&] { return asked = asked || panel.CaptureFrameTo(orvex::fc_TBitmap, ""); }));
        EXPECT_TRUE(PumpUntil([&] { return mean >= 0; }));
        panel.OnFrameCaptureCompleted = nullptr;
        return mean;
    }

    // The first frame whose mean has moved away from Before by more than
    // Margin either way (the picture follows a change within frames).
    double changed(double Before, double Margin)
    {
        double now = Before;
        PumpUntil([&] {
            now = grab();
            return std::abs(now - Before) > Margin;
        });
        return now;
    }

    // Drags the slider's handle to the top of its groove with the mouse.
    static void dragUp(QSlider* s)
    {
        QStyleOptionSlider opt;
        opt.initFrom(s);
        opt.orientation = s->orientation();
        opt.minimum = s->minimum();
        opt.maximum = s->maximum();
        opt.sliderPosition = s->sliderPosition();
        opt.sliderValue = s->value();
        opt.singleStep = s->singleStep();
        opt.pageStep = s->pageStep();
        opt.upsideDown = !s->invertedAppearance();
        opt.subControls = QStyle::SC_SliderHandle;
        const QPoint handle =
            s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
        QTest::mousePress(s, Qt::LeftButton, {}, handle);
        QTest::mouseMove(s, QPoint(handle.x(), handle.y() / 2));
        QTest::mouseMove(s, QPoint(handle.x(), 0));
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(handle.x(), 0));
    }

    std::unique_ptr<app::OrvexCaptureComponent> component;
};

// Up is more, as a user sees it: the handle dragged to the top raises the
// control, and the picture follows. Contrast shows in the mean of the TV
// card's bars (a gain above black); the webcam's ball on black has too few
// middle tones for it to show.
TEST_F(VideoQualityDirectionTest, DraggingASliderUpRaisesItsControlInThePicture)
{
    struct Row {
        const char* device;
        std::string key;
        int input; // the input with the device's own picture
        const char* slider;
        int property;
    };
    const Row rows[] = {
        {"webcam", media::kSimulatedWebcamKey, 0, "trkBrightness", 0},
        {"TV card", media::kSimulatedTunerKey, 1, "trkBrightness", 0},
        {"TV card", media::kSimulatedTunerKey, 1, "trkContrast", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " " + r.slider);
        ASSERT_NO_FATAL_FAILURE(start(r.key, r.input));
        orvex::TOrvex& panel = component->Panel();
        TfrmVideoQuality w(*component, nullptr);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w.chkAuto, Qt::LeftButton);
        ASSERT_FALSE(panel.VideoQualityAuto());
        const double before = grab();
        QSlider* s = slider(w, r.slider);
        ASSERT_TRUE(s && s->isEnabled());
        dragUp(s);
        EXPECT_EQ(panel.VideoQualityValue(r.property), panel.VideoQualityMax(r.property));
        EXPECT_GT(changed(before, 20), before + 20);
        w.close();
        component.reset();
    }
}

} // namespace
} // namespace quorvid::test

// The video device's own pages (its crossbar's picture and sound routing,
// its TV tuner, its analog decoder, its picture and camera settings): which
// devices offer them, and each one shown through ShowDialog as the program
// shows it, on an X server of its own, changed with clicks and key presses
// that go through the server as a user's do, and checked on the simulated
// device itself, while the component is idle (the dialog's own graph of the
// device) and while it previews (the preview's graph, rebuilt where the card
// takes a change only while it does not stream).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "orvex/Dialogs.h"
#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/ChannelPlans.h"
#include "platform/media/devices/PictureControls.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/app/support/XClient.h"

namespace quorvid::test {
namespace {

using orvex::TOrvex;
using orvex::TOrvexEngine;

media::CaptureDeviceDescriptor Simulated(const char* Key)
{
    media::CaptureDeviceDescriptor Device;
    Device.deviceClass = media::DeviceClass::VideoCapture;
    Device.provider = media::kSimulatedDeviceProvider;
    Device.stableKey = Key;
    return Device;
}

media::CaptureDeviceDescriptor Card()
{
    return Simulated(media::kSimulatedTunerKey);
}

// What the simulated TV card itself does now.
struct TCardState {
    int Input = -1;
    int AudioInput = -1;
    media::AnalogStandardMask Standard = 0;
    bool VcrLocking = false;
    std::int64_t FrequencyHz = -1;
};

TCardState CardState()
{
    TCardState State;
    const auto Controls = media::OpenVideoDeviceControls(Card());
    if (Controls) {
        State.Input = Controls->currentInput().value_or(-1);
        State.AudioInput = Controls->currentAudioInput().value_or(-1);
        State.Standard = Controls->currentStandard().value_or(0);
        State.VcrLocking = Controls->vcrLocking().value_or(false);
    }
    if (const auto Tuner = media::OpenAnalogTuner(Card()))
        Tuner->frequency(State.FrequencyHz);
    return State;
}

// A picture or camera setting of a simulated device, as the device has it.
std::optional<int> DeviceSetting(const char* Key, media::PictureControlTable Table, int Index)
{
    const auto Controls = media::OpenPictureControls(Simulated(Key));
    media::PictureControlValue Value;
    if (!Controls || Controls->get(Table, Index, Value) != media::DeviceStatus::Ok)
        return std::nullopt;
    return Value.value;
}

// How long a click or a key may take to reach its widget, only as a guard
// against a wait that never ends (a machine under load is slow, not wrong).
constexpr int kGuardMs = 30000;

// The user, through the X server: the pointer, its button and the keys.
class TUser {
public:
    void Click(QWidget* Widget, std::optional<QPoint> At = std::nullopt)
    {
        ASSERT_TRUE(Widget && Widget->isVisible());
        const QPoint Global = Widget->mapToGlobal(At.value_or(Widget->rect().center()));
        X.moveTo(Global.x(), Global.y());
        X.button(1, true);
        X.button(1, false);
    }
    void Press(KeySym Key, bool Control = false)
    {
        if (Control)
            XTestFakeKeyEvent(X.display, X.code(XK_Control_L), True, CurrentTime);
        X.tap(Key);
        if (Control) {
            XTestFakeKeyEvent(X.display, X.code(XK_Control_L), False, CurrentTime);
            XSync(X.display, False);
        }
    }

    // Shows the tab of the page named Page.
    void ShowPage(QDialog& Frame, const QString& Page)
    {
        auto* Pages = Frame.findChild<QTabWidget*>("pages");
        ASSERT_TRUE(Pages);
        for (int I = 0; I < Pages->count(); ++I) {
            if (Pages->widget(I)->objectName() != Page)
                continue;
            if (Pages->currentIndex() != I)
                Click(Pages->tabBar(), Pages->tabBar()->tabRect(I).center());
            ASSERT_TRUE(PumpUntil([&] { return Pages->currentIndex() == I && Pages->widget(I)->isVisible(); },
                                  kGuardMs))
                << Page.toStdString();
            return;
        }
        FAIL() << "no page " << Page.toStdString();
    }

    // Opens the list with a click, walks to the entry containing Text with
    // the arrow keys and takes it with Return.
    void Choose(QComboBox* Box, const QString& Text)
    {
        ASSERT_TRUE(Box);
        const int Wanted = Box->findText(Text, Qt::MatchContains);
        ASSERT_GE(Wanted, 0) << Text.toStdString();
        Click(Box);
        ASSERT_TRUE(PumpUntil([&] { return Box->view()->isVisible(); }, kGuardMs)) << "the list did not open";
        for (int Guard = 0; Box->view()->currentIndex().row() != Wanted && Guard < Box->count(); ++Guard) {
            const int Row = Box->view()->currentIndex().row();
            Press(Row < Wanted ? XK_Down : XK_Up);
            ASSERT_TRUE(PumpUntil([&] { return Box->view()->currentIndex().row() != Row; }, kGuardMs));
        }
        Press(XK_Return);
        ASSERT_TRUE(
            PumpUntil([&] { return !Box->view()->isVisible() && Box->currentIndex() == Wanted; }, kGuardMs))
            << Text.toStdString();
    }

    // Clicks into the box's text, selects it all and types Value over it.
    void Type(QSpinBox* Box, int Value)
    {
        ASSERT_TRUE(Box);
        const QRect Text = Box->findChild<QLineEdit*>()->geometry();
        Click(Box, Text.center());
        ASSERT_TRUE(PumpUntil([&] { return Box->hasFocus(); }, kGuardMs)) << "the box took no focus";
        Press(XK_a, true);
        for (const QChar Digit : QString::number(Value))
            Press(Digit == '-' ? XK_minus : XK_0 + (Digit.unicode() - '0'));
        ASSERT_TRUE(PumpUntil([&] { return Box->value() == Value; }, kGuardMs))
            << "typed " << Value << ", the box shows " << Box->text().toStdString();
    }

    // Clicks the box's indicator.
    void Toggle(QCheckBox* Box)
    {
        ASSERT_TRUE(Box);
        const bool Before = Box->isChecked();
        QStyleOptionButton Option;
        Option.initFrom(Box);
        Click(Box, Box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &Option, Box).center());
        ASSERT_TRUE(PumpUntil([&] { return Box->isChecked() != Before; }, kGuardMs));
    }

    // Clicks one of the frame's buttons; OK and Cancel close it.
    void Button(QDialog& Frame, QDialogButtonBox::StandardButton Which)
    {
        auto* Buttons = Frame.findChild<QDialogButtonBox*>("buttons");
        ASSERT_TRUE(Buttons && Buttons->button(Which));
        bool Clicked = false;
        const auto Connection =
            QObject::connect(Buttons->button(Which), &QPushButton::clicked, [&] { Clicked = true; });
        Click(Buttons->button(Which));
        ASSERT_TRUE(PumpUntil([&] { return Clicked; }, kGuardMs)) << "the button was not clicked";
        QObject::disconnect(Connection);
    }

    XClient X;
};

class DevicePagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        // The pages are the subject: the device's pictures go nowhere.
        Component->SetVideoRenderer(orvex::vr_None);
        Component->OnVideoDeviceSelected = [this](TOrvex*) { ++Selected; };
    }
    void TearDown() override
    {
        orvex::SetDialogRunner({});
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }

    void Select(const std::string& Key)
    {
        const int Index = DeviceIndex(orvex::VideoCaptureDevices(), Key);
        ASSERT_GE(Index, 0) << Key;
        Component->SetVideoDevice(Index);
        ASSERT_TRUE(Engine().SelectVideoDeviceNow()) << Log->Text();
    }

    bool Previewing()
    {
        return PumpUntil(
            [&] {
                return Engine().EngineState.load() == orvex::es_Preview && Engine().GraphState.load() == 2;
            },
            kGuardMs);
    }

    // Shows Dialog through the component; Act gets the frame, shown and
    // active, and ends it with its buttons (a frame it leaves open is
    // cancelled). The object names of the frame's pages are kept in Tabs.
    bool Show(int Dialog, const std::function<void(QDialog&)>& Act)
    {
        Tabs.clear();
        orvex::SetDialogRunner([&](QDialog& Frame) {
            Frame.show();
            Frame.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&Frame, kGuardMs));
            if (auto* Pages = Frame.findChild<QTabWidget*>("pages"))
                for (int I = 0; I < Pages->count(); ++I)
                    Tabs.push_back(Pages->widget(I)->objectName().toStdString());
            Act(Frame);
            if (Frame.isVisible())
                Frame.reject();
            return Frame.result();
        });
        return Component->ShowDialog(Dialog);
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::vector<std::string> Tabs;
    int Selected = 0;
    TUser User;
};

TEST_F(DevicePagesTest, EachDeviceOffersThePagesItHas)
{
    struct Row {
        const char* Key;
        bool Offered;                 // 7 to 10
        std::vector<std::string> All; // dialog 0
    };
    const Row Rows[] = {
        {media::kSimulatedTunerKey,
         true,
         {"videoCrossbarPage", "audioCrossbarPage", "tunerPage", "decoderPage", "videoQualityPage"}},
        {media::kSimulatedWebcamKey, false, {"videoQualityPage", "cameraControlPage"}},
        // The camcorder has nothing of its own to set: nothing is shown.
        {media::kSimulatedCamcorderKey, false, {}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Key);
        ASSERT_NO_FATAL_FAILURE(Select(R.Key));
        // Asked while nothing is bound: the device itself answers.
        ASSERT_FALSE(Engine().FilterGraph);
        for (int Dialog = 7; Dialog <= 10; ++Dialog)
            EXPECT_EQ(Engine().HasDialog(Dialog), R.Offered) << Dialog;
        EXPECT_EQ(Show(0, [](QDialog&) {}), !R.All.empty()) << Log->Text();
        EXPECT_EQ(Tabs, R.All);
        EXPECT_FALSE(Engine().FilterGraph) << "the dialog's graph is gone";
        EXPECT_EQ(Engine().EngineState.load(), orvex::es_Idle);
        if (R.Offered)
            continue;
        for (int Dialog : {7, 8, 9, 10})
            EXPECT_FALSE(Show(Dialog, [](QDialog&) { ADD_FAILURE() << "a page was shown"; })) << Dialog;
    }

    // Each of 7 to 10 is one page of the card's.
    ASSERT_NO_FATAL_FAILURE(Select(media::kSimulatedTunerKey));
    const std::vector<std::pair<int, std::string>> Single = {
        {7, "videoCrossbarPage"}, {8, "audioCrossbarPage"}, {9, "tunerPage"}, {10, "decoderPage"}};
    for (const auto& [Dialog, Page] : Single) {
        EXPECT_TRUE(Show(Dialog, [](QDialog&) {})) << Dialog << Log->Text();
        EXPECT_EQ(Tabs, std::vector<std::string>{Page}) << Dialog;
        EXPECT_FALSE(Engine().FilterGraph);
    }
}

// Each page changed as a user does, while idle, then OK: the card does it,
// and its table keeps it.
TEST_F(DevicePagesTest, EachPageChangesTheCardWhileIdle)
{
    ASSERT_NO_FATAL_FAILURE(Select(media::kSimulatedTunerKey));
    Component->SetTVCountryCode(1);
    Component->SetTVInputType(1);
    const TCardState Before = CardState();
    ASSERT_EQ(Before.Input, 0) << "the card starts on its tuner";
    ASSERT_FALSE(Before.VcrLocking);
    const auto NtscM = media::AnalogStandardMask(0x1);
    ASSERT_NE(Before.Standard, NtscM);
    const std::int64_t Channel7 = *media::ChannelCarrierHz(1, media::TunerInputType::Antenna, 7);

    struct Row {
        const char* Name;
        int Dialog;
        std::function<void(QDialog&)> Change;
        std::function<void(const TCardState&)> Check;
    };
    const Row Rows[] = {
        {"tuner channel", 9, [this](QDialog& D) { User.Type(D.findChild<QSpinBox*>("channel"), 7); },
         [&](const TCardState& S) {
             EXPECT_EQ(S.FrequencyHz, Channel7);
             EXPECT_EQ(Component->TVChannel(), 7);
         }},
        {"decoder standard and VCR locking", 10,
         [this](QDialog& D) {
             auto* Vcr = D.findChild<QCheckBox*>("vcrLocking");
             ASSERT_TRUE(Vcr && Vcr->isEnabled());
             User.Choose(D.findChild<QComboBox*>("standard"), "NTSC M");
             User.Toggle(Vcr);
         },
         [&](const TCardState& S) {
             EXPECT_EQ(S.Standard, NtscM);
             EXPECT_TRUE(S.VcrLocking);
         }},
        {"sound input", 8,
         [this](QDialog& D) { User.Choose(D.findChild<QComboBox*>("audioInput"), "Line In"); },
         [](const TCardState& S) { EXPECT_EQ(S.AudioInput, 1); }},
        {"video input", 7, [this](QDialog& D) { User.Choose(D.findChild<QComboBox*>("input"), "S-Video"); },
         [&](const TCardState& S) {
             EXPECT_EQ(S.Input, 2);
             EXPECT_EQ(Engine().Settings.VideoInput, 2);
         }},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        const int SelectedBefore = Selected;
        ASSERT_TRUE(Show(R.Dialog, [&](QDialog& D) {
            R.Change(D);
            User.Button(D, QDialogButtonBox::Ok);
        })) << Log->Text();
        EXPECT_FALSE(Engine().FilterGraph);
        R.Check(CardState());
        EXPECT_GT(Selected, SelectedBefore) << "the change is announced";
    }
    // What the card ran with went into its table: a new component gets it
    // back at its next build, though the card forgot it meanwhile.
    Component.reset();
    media::ResetSimulatedDeviceState();
    Component = std::make_unique<TOrvex>();
    Log = std::make_unique<TLogRecorder>(*Component);
    ASSERT_NO_FATAL_FAILURE(Select(media::kSimulatedTunerKey));
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    const TCardState Again = CardState();
    EXPECT_EQ(Again.Input, 2);
    EXPECT_EQ(Again.Standard, NtscM);
    EXPECT_TRUE(Again.VcrLocking);
    Engine().ClearGraph(true);
}

// The webcam's own settings in dialog 0: a value typed on a page and
// applied is the webcam's at once; Cancel afterwards takes nothing back
// that was applied, and hands over nothing typed since.
TEST_F(DevicePagesTest, TheWebcamsSettingsPagesSetTheWebcam)
{
    ASSERT_NO_FATAL_FAILURE(Select(media::kSimulatedWebcamKey));
    const char* Webcam = media::kSimulatedWebcamKey;
    const auto Quality = media::PictureControlTable::VideoQuality;
    const auto Camera = media::PictureControlTable::CameraControl;
    ASSERT_EQ(DeviceSetting(Webcam, Quality, 0), 0) << "brightness";
    ASSERT_EQ(DeviceSetting(Webcam, Camera, 0), 0) << "pan";
    std::optional<int> BrightnessApplied;
    ASSERT_TRUE(Show(0, [&](QDialog& D) {
        User.Type(D.findChild<QSpinBox*>("brightness"), 20);
        ASSERT_NO_FATAL_FAILURE(User.ShowPage(D, "cameraControlPage"));
        User.Type(D.findChild<QSpinBox*>("pan"), 7200);
        User.Button(D, QDialogButtonBox::Apply);
        BrightnessApplied = DeviceSetting(Webcam, Quality, 0);
        ASSERT_NO_FATAL_FAILURE(User.ShowPage(D, "videoQualityPage"));
        User.Type(D.findChild<QSpinBox*>("brightness"), -30);
        User.Button(D, QDialogButtonBox::Cancel);
    })) << Log->Text();
    EXPECT_EQ(BrightnessApplied, 20) << "Apply hands the value over with the dialog open";
    EXPECT_EQ(DeviceSetting(Webcam, Quality, 0), 20);
    EXPECT_EQ(DeviceSetting(Webcam, Camera, 0), 7200);
    EXPECT_EQ(Component->VideoQualityValue(0), 20);
    EXPECT_EQ(Component->CameraControlValue(0), 7200);
    EXPECT_FALSE(Engine().FilterGraph);
}

// While the preview runs the pages act on it: the tuner's page tunes at
// Apply and shows the frequency with the dialog still open; the input and
// the standard, which the streaming card refuses, come with a rebuilt
// preview.
TEST_F(DevicePagesTest, ThePreviewRunsOnWithWhatThePagesChanged)
{
    ASSERT_NO_FATAL_FAILURE(Select(media::kSimulatedTunerKey));
    Component->SetTVCountryCode(1);
    Component->SetTVInputType(1);
    Component->StartPreview();
    ASSERT_TRUE(Previewing()) << Log->Text();
    const std::int64_t Channel13 = *media::ChannelCarrierHz(1, media::TunerInputType::Antenna, 13);

    std::string ShownFrequency;
    ASSERT_TRUE(Show(0, [&](QDialog& D) {
        ASSERT_NO_FATAL_FAILURE(User.ShowPage(D, "tunerPage"));
        User.Type(D.findChild<QSpinBox*>("channel"), 13);
        User.Button(D, QDialogButtonBox::Apply);
        EXPECT_EQ(CardState().FrequencyHz, Channel13);
        ShownFrequency = D.findChild<QLabel*>("frequency")->text().toStdString();

        ASSERT_NO_FATAL_FAILURE(User.ShowPage(D, "videoCrossbarPage"));
        User.Choose(D.findChild<QComboBox*>("input"), "Composite");
        ASSERT_NO_FATAL_FAILURE(User.ShowPage(D, "decoderPage"));
        User.Choose(D.findChild<QComboBox*>("standard"), "SECAM L");
        User.Button(D, QDialogButtonBox::Ok);
    })) << Log->Text();
    EXPECT_EQ(ShownFrequency, "211.25 MHz");
    const TCardState After = CardState();
    EXPECT_EQ(After.Input, 1);
    EXPECT_EQ(After.Standard, media::AnalogStandardMask(0x40000)) << "SECAM L";
    EXPECT_EQ(After.FrequencyHz, Channel13);
    EXPECT_TRUE(Previewing()) << Log->Text();
    EXPECT_EQ(Engine().Settings.VideoInput, 1);
}

} // namespace
} // namespace quorvid::test

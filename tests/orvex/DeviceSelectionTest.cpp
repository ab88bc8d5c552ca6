// Device selection on the simulated devices (stored settings per device,
// events, the microphone following the camera, no devices at all), the
// dialogs answered through the dialog runner, and the compressors' stored
// settings reaching a new element.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "orvex/Dialogs.h"
#include "platform/base/Text.h"
#include "platform/codecs/Codecs.h"
#include "platform/format/FourCC.h"
#include "platform/media/CodecEncoderElement.h"
#include "platform/media/PropertySheet.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace platform = quorvid::platform;

namespace {

class DeviceSelectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        media::ResetSimulatedDevices();
        DeleteRegistryTree(DevicesKeyPath());
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        Component->OnVideoDeviceSelected = [this](TOrvex*) { ++VideoSelected; };
        Component->OnAudioDeviceSelected = [this](TOrvex*) { ++AudioSelected; };
        Component->OnNoVideoDevices = [this](TOrvex*) { ++NoVideoDevices; };
    }
    void TearDown() override { SetDialogRunner({}); }
    TOrvexEngine& Engine() { return Component->Engine(); }

    bool Select(int Video)
    {
        Engine().Settings.VideoDevice = Video;
        return Engine().SelectVideoDeviceNow();
    }

    std::vector<std::string> DeviceKeys()
    {
        TRegistry2 Registry;
        std::vector<std::string> Names;
        if (Registry.OpenKey(DevicesKeyPath(), false))
            Registry.Raw().GetKeyNames(Names);
        return Names;
    }

    static int SizeIndexOf(const TOrvexEngine& E, const std::string& Size)
    {
        const auto& List = E.SizeList();
        for (std::size_t I = 1; I < List.size(); ++I)
            if (platform::trimBlanks(List[I]) == Size)
                return int(I);
        return -1;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    int VideoSelected = 0;
    int AudioSelected = 0;
    int NoVideoDevices = 0;
};

int CompressorIndex(const std::function<bool(const media::CompressorDescriptor&)>& Wanted)
{
    const auto All = VideoCompressors()->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor && Wanted(*All[I].Compressor))
            return int(I);
    return -1;
}

} // namespace

TEST_F(DeviceSelectionTest, EachDeviceGetsItsStoredSizeBackAndEverySelectionIsAnnounced)
{
    const int Webcam = WebcamIndex(), TVCard = TVCardIndex();
    ASSERT_GE(Webcam, 0);
    ASSERT_GE(TVCard, 0);
    ASSERT_TRUE(Select(Webcam)) << Log->Text();
    EXPECT_EQ(VideoSelected, 1);
    const int Size640 = SizeIndexOf(Engine(), "640x480");
    ASSERT_GT(Size640, 0);
    Engine().Settings.VideoSize = Size640;

    ASSERT_TRUE(Select(TVCard)) << Log->Text();
    EXPECT_EQ(VideoSelected, 2);
    EXPECT_NE(Engine().Settings.VideoSize, Size640) << "the TV card has its own table";

    ASSERT_TRUE(Select(Webcam));
    EXPECT_EQ(VideoSelected, 3);
    EXPECT_EQ(Engine().Settings.VideoSize, Size640);
    EXPECT_EQ(Engine().Settings.VideoWidth, 640);
    EXPECT_EQ(Engine().Settings.VideoHeight, 480);

    // The same device again: its settings are saved as it is left, reloaded
    // and announced again.
    Engine().Settings.VideoSize = 1;
    ASSERT_TRUE(Select(Webcam));
    EXPECT_EQ(VideoSelected, 4);
    EXPECT_EQ(Engine().Settings.VideoSize, 1);
    EXPECT_EQ(Engine().Settings.VideoWidth, 160);

    // A change made after the selection is kept when the component goes.
    Engine().Settings.VideoSize = Size640;
    Component = std::make_unique<TOrvex>();
    ASSERT_TRUE(Select(Webcam));
    EXPECT_EQ(Engine().Settings.VideoSize, Size640);
}

TEST_F(DeviceSelectionTest, TheMicrophoneFollowsItsCameraUnlessItIsNotListed)
{
    const int Webcam = WebcamIndex(), TVCard = TVCardIndex(), Microphone = MicrophoneIndex();
    const int TVAudio = DeviceIndex(AudioCaptureDevices(), media::kSimulatedTunerAudioKey);
    ASSERT_GE(Microphone, 0);
    ASSERT_GE(TVAudio, 0);
    Engine().Settings.AssociateAudioAndVideoDevices = true;

    // The TV card with its own sound, the webcam with the microphone.
    ASSERT_TRUE(Select(TVCard)) << Log->Text();
    Engine().Settings.AudioDevice = TVAudio;
    ASSERT_TRUE(Engine().SelectAudioDeviceNow()) << Log->Text();
    EXPECT_EQ(AudioSelected, 1);
    EXPECT_EQ(Engine().AssociatedAudioName, AudioCaptureDevices()->NameAt(TVAudio));
    ASSERT_TRUE(Select(Webcam));
    Engine().Settings.AudioDevice = Microphone;
    ASSERT_TRUE(Engine().SelectAudioDeviceNow());
    EXPECT_EQ(Engine().AssociatedAudioName, AudioCaptureDevices()->NameAt(Microphone));

    // Each camera brings its own sound back.
    ASSERT_TRUE(Select(TVCard));
    EXPECT_EQ(Engine().Settings.AudioDevice, TVAudio);
    EXPECT_EQ(Engine().AudioDeviceInEffect, TVAudio);
    ASSERT_TRUE(Select(Webcam));
    EXPECT_EQ(Engine().Settings.AudioDevice, Microphone);
    EXPECT_EQ(Engine().AudioDeviceInEffect, Microphone);
    ASSERT_TRUE(Select(TVCard));
    EXPECT_EQ(Engine().Settings.AudioDevice, TVAudio);

    // A stored name that no listed device has leaves the sound alone.
    {
        TRegistry2 Registry;
        ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), Webcam), false));
        ASSERT_TRUE(Registry.WriteString("_AudioDeviceAssociated", "Unplugged Headset"));
    }
    const int Announced = AudioSelected;
    ASSERT_TRUE(Select(Webcam));
    EXPECT_EQ(Engine().Settings.AudioDevice, TVAudio);
    EXPECT_EQ(Engine().AudioDeviceInEffect, TVAudio);
    EXPECT_EQ(AudioSelected, Announced);
}

TEST_F(DeviceSelectionTest, NoDeviceIndexNeverWritesAKey)
{
    EXPECT_FALSE(Select(-1));
    EXPECT_EQ(VideoSelected, 0);
    EXPECT_TRUE(DeviceKeys().empty());
    // The first real selection leaves nothing behind for "no device" either.
    ASSERT_TRUE(Select(WebcamIndex()));
    EXPECT_EQ(DeviceKeys().size(), 1u);
    // An index past the list is refused and reported, nothing selected.
    EXPECT_FALSE(Select(VideoCaptureDevices()->DeviceCount()));
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "index of video capture device out of range"));
    EXPECT_EQ(Engine().VideoDeviceInEffect, WebcamIndex());
}

TEST_F(DeviceSelectionTest, AnEmptyListAnnouncesNoDevicesAndSelectsNothing)
{
    ::setenv("QUORVID_SIMULATED_DEVICES", "0", 1);
    FreeDeviceLists();
    InitDeviceLists("");
    ASSERT_EQ(VideoCaptureDevices()->DeviceCount(), 0) << VideoCaptureDevices()->NamesText();
    EXPECT_FALSE(Select(0));
    EXPECT_FALSE(Engine().EnsureDevicesSelected());
    EXPECT_TRUE(PumpUntil([&] { return NoVideoDevices >= 2; }));
    EXPECT_EQ(VideoSelected, 0);
    EXPECT_EQ(Engine().VideoDeviceInEffect, -1);
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    FreeDeviceLists();
    InitDeviceLists("");
}

TEST_F(DeviceSelectionTest, TheStreamFormatPageSetsTheSizeTheNextBuildUses)
{
    ASSERT_TRUE(Select(WebcamIndex()));
    int Shown = 0;
    SetDialogRunner([&](QDialog& Dialog) {
        ++Shown;
        auto* Size = Dialog.findChild<QComboBox*>("size");
        EXPECT_TRUE(Size);
        if (!Size)
            return int(QDialog::Rejected);
        // Not the webcam's default size, so the choice shows.
        Size->setCurrentIndex(Size->findText("160x120"));
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(Engine().ShowDialog(3)) << Log->Text();
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(Engine().Settings.VideoWidth, 160);
    EXPECT_EQ(Engine().Settings.VideoHeight, 120);
    EXPECT_FALSE(Engine().FilterGraph) << "the dialog's graph is gone";

    // A new component on the same device reads the stored choice, and its
    // next build runs the device at that size.
    Component.reset();
    Component = std::make_unique<TOrvex>();
    ASSERT_TRUE(Select(WebcamIndex()));
    EXPECT_EQ(SizeIndexOf(Engine(), "160x120"), Engine().Settings.VideoSize);
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph());
    ASSERT_TRUE(Engine().StreamConfig);
    const auto Format = Engine().StreamConfig->format();
    ASSERT_TRUE(Format);
    EXPECT_EQ(Format->bitmap.biWidth, 160);
    EXPECT_EQ(std::abs(Format->bitmap.biHeight), 120);
    Engine().ClearGraph(true);
}

TEST_F(DeviceSelectionTest, LegacyDialogsDoNotExistAndShowNothing)
{
    ASSERT_TRUE(Select(WebcamIndex()));
    int Shown = 0;
    SetDialogRunner([&](QDialog&) {
        ++Shown;
        return int(QDialog::Rejected);
    });
    for (int Dialog : {4, 5, 6, 12, -1}) {
        EXPECT_FALSE(Engine().HasDialog(Dialog)) << Dialog;
        EXPECT_FALSE(Engine().ShowDialog(Dialog)) << Dialog;
    }
    EXPECT_EQ(Shown, 0);
    EXPECT_FALSE(Engine().FilterGraph);
}

TEST_F(DeviceSelectionTest, GraphTasksWaitWhileADialogIsOpen)
{
    Engine().OpenDialogs = 1;
    for (int Code : {tc_StopGraph, tc_RestartPreview, tc_RestartRecording, tc_Reencode, tc_OpenPlayer})
        EXPECT_TRUE(Engine().GraphTaskMustWait(Code)) << Code;
    EXPECT_FALSE(Engine().GraphTaskMustWait(tc_GraphEventFlags));
    // Posted while the dialog is open, a stop waits in the queue instead of
    // running at once, and runs when the dialog has closed.
    Engine().PostTask(tc_StopGraph);
    EXPECT_EQ(Engine().QueuedTaskCount(), 1);
    EXPECT_FALSE(Engine().ProcessNextTask());
    EXPECT_EQ(Engine().QueuedTaskCount(), 1);
    Engine().OpenDialogs = 0;
    EXPECT_FALSE(Engine().GraphTaskMustWait(tc_RestartPreview));
    EXPECT_TRUE(Engine().ProcessNextTask());
    EXPECT_EQ(Engine().QueuedTaskCount(), 0);
}

TEST_F(DeviceSelectionTest, CompressorSettingsSurviveASaveAndReachANewElement)
{
    const int Mjpeg =
        CompressorIndex([](const auto& C) { return C.fourcc == platform::makeFourCC('M', 'J', 'P', 'G'); });
    const int X264 = CompressorIndex([](const auto& C) { return C.gstFactory == "x264enc"; });
    ASSERT_GE(Mjpeg, 0);
    ASSERT_GE(X264, 0);
    SetDialogRunner([](QDialog& Dialog) {
        if (auto* Quality = Dialog.findChild<QSpinBox*>("quality");
            Quality && Dialog.findChild<QSpinBox*>("bitRate") == nullptr)
            Quality->setValue(42);
        if (auto* Use = Dialog.findChild<QRadioButton*>("useBitRate"))
            Use->setChecked(true);
        if (auto* Rate = Dialog.findChild<QSpinBox*>("bitRate"))
            Rate->setValue(1500); // kbit/s
        if (auto* Rate = Dialog.findChild<QLineEdit*>("bitrate"))
            Rate->setText("1500");
        return int(QDialog::Accepted);
    });
    Engine().Settings.VideoCompressor = Mjpeg;
    ASSERT_TRUE(Engine().ShowDialog(1)) << Log->Text();
    Engine().Settings.VideoCompressor = X264;
    ASSERT_TRUE(Engine().ShowDialog(1)) << Log->Text();
    // Forget what this process remembers: only the stored state remains.
    platform::setCodecSettings(platform::makeFourCC('M', 'J', 'P', 'G'), {});
    platform::setCodecSettings(platform::makeFourCC('H', '2', '6', '4'), {});

    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    TFilterRef MjpegEncoder, X264Encoder;
    ASSERT_TRUE(Engine().AddFilterToGraph("avenc_mjpeg", "VIDC", MjpegEncoder));
    ASSERT_TRUE(Engine().AddFilterToGraph("x264enc", "VIDC2", X264Encoder));
    ASSERT_TRUE(Engine().RestoreCompressorState(MjpegEncoder, dk_VideoCompressor, Mjpeg));
    Engine().Settings.VideoCompressor = X264;
    Engine().VideoCompression.Quality = -1;
    TOrvexEngine::TVideoCompressionInfo Raised;
    Engine().OnCompressionSettings = [&](const TOrvexEngine::TVideoCompressionInfo& Info) { Raised = Info; };
    const auto Info = Engine().ApplyVideoCompressionSettings(X264Encoder);
    EXPECT_TRUE(Info.CanQuality && Info.CanKeyFrameRate && !Info.CanPFramesPerKeyFrame &&
                !Info.CanWindowSize);
    EXPECT_TRUE(Raised.CanQuality);

    const auto MjpegSheet = media::PropertySheet::ofFilter(*MjpegEncoder);
    ASSERT_TRUE(MjpegSheet);
    EXPECT_EQ(MjpegSheet->value("pass"), "quant");
    EXPECT_NEAR(std::stod(MjpegSheet->value("quantizer")), 31 - 30 * 0.42, 0.01);
    EXPECT_EQ(X264Encoder->property("bitrate"), "1500");
    Engine().ClearGraph(true);
}

// A compressor the program codes itself keeps the dialog's settings as the
// state of the component's encoder element, which codes it in a recording.
TEST_F(DeviceSelectionTest, AnOwnEncodersSettingsSurviveASaveAndReachItsElement)
{
    const int Fmp4 =
        CompressorIndex([](const auto& C) { return C.fourcc == platform::makeFourCC('F', 'M', 'P', '4'); });
    ASSERT_GE(Fmp4, 0);
    SetDialogRunner([](QDialog& Dialog) {
        if (auto* Use = Dialog.findChild<QRadioButton*>("useQuality"))
            Use->setChecked(true);
        if (auto* Quality = Dialog.findChild<QSpinBox*>("quality"))
            Quality->setValue(42);
        return int(QDialog::Accepted);
    });
    Engine().Settings.VideoCompressor = Fmp4;
    Log->Clear();
    ASSERT_TRUE(Engine().ShowDialog(1)) << Log->Text();
    platform::setCodecSettings(platform::makeFourCC('F', 'M', 'P', '4'), {});

    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    TFilterRef Encoder;
    ASSERT_TRUE(Engine().AddFilterToGraph(platform::media::kCodecEncoderFactory, "VIDC", Encoder));
    ASSERT_TRUE(Engine().RestoreCompressorState(Encoder, dk_VideoCompressor, Fmp4));
    EXPECT_EQ(Encoder->property("quality"), "4200");
    EXPECT_FALSE(Log->Has(w_filter_does_not_save_properties, "")) << Log->Text();
    Engine().ClearGraph(true);
}

TEST_F(DeviceSelectionTest, AStoredSettingTheEncoderCannotTakeCostsOnlyItself)
{
    const int X264 = CompressorIndex([](const auto& C) { return C.gstFactory == "x264enc"; });
    ASSERT_GE(X264, 0);
    struct TText : IFilterStateStream {
        std::string Text;
        bool SaveState(std::vector<std::uint8_t>& State) override
        {
            State.assign(Text.begin(), Text.end());
            return true;
        }
        bool LoadState(const std::vector<std::uint8_t>&) override { return false; }
    } Stored;
    Stored.Text = "bitrate=999999999\nkey-int-max=30\nwarp-speed=9\ncabac=false\n";
    ASSERT_TRUE(SaveFilterState(&Stored, CompressorStateKey(dk_VideoCompressor, X264)));

    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    TFilterRef Encoder;
    ASSERT_TRUE(Engine().AddFilterToGraph("x264enc", "VIDC", Encoder));
    ASSERT_TRUE(Engine().RestoreCompressorState(Encoder, dk_VideoCompressor, X264));
    EXPECT_EQ(Encoder->property("key-int-max"), "30");
    EXPECT_EQ(Encoder->property("cabac"), "false");
    EXPECT_EQ(Encoder->property("bitrate"), "2048") << "out of range: the default stays";
    EXPECT_TRUE(Log->Has(w_filter_does_not_save_properties, "warp-speed"));
    EXPECT_TRUE(Log->Has(w_filter_does_not_save_properties, "bitrate=999999999"));
    Engine().ClearGraph(true);
}

TEST_F(DeviceSelectionTest, TheFirstIdleSelectsOnceAndLeavesAGraphAlone)
{
    Engine().Settings.VideoDevice = WebcamIndex();
    Engine().Build.ParametersSet = true;
    ASSERT_TRUE(Engine().CreateFilterGraph());
    Engine().DeferredDeviceSelection();
    EXPECT_TRUE(Engine().FilterGraph) << "a graph that exists is not taken down";
    EXPECT_EQ(Engine().VideoDeviceInEffect, -1);
    Engine().ClearGraph(true);

    Component = std::make_unique<TOrvex>();
    Component->OnVideoDeviceSelected = [this](TOrvex*) { ++VideoSelected; };
    VideoSelected = 0;
    Engine().Settings.VideoDevice = WebcamIndex();
    Engine().DeferredDeviceSelection();
    EXPECT_EQ(Engine().VideoDeviceInEffect, WebcamIndex());
    EXPECT_EQ(VideoSelected, 1);
    Engine().Settings.VideoDevice = TVCardIndex();
    Engine().DeferredDeviceSelection();
    EXPECT_EQ(VideoSelected, 1) << "only once per component";
}

TEST_F(DeviceSelectionTest, AnEncodersPageRefusesABadValueAndStoresTheChange)
{
    // An encoder GStreamer offers beside the codec table (WMV 8, which the
    // recording writer holds).
    const int Wmv =
        CompressorIndex([](const auto& C) { return !C.fromCodecTable && C.gstFactory == "avenc_wmv2"; });
    ASSERT_GE(Wmv, 0) << "avenc_wmv2 is one of the encoders offered";
    Engine().Settings.VideoCompressor = Wmv;
    bool Refused = false;
    SetDialogRunner([&](QDialog& Dialog) {
        auto* Distance = Dialog.findChild<QLineEdit*>("bitrate");
        EXPECT_TRUE(Distance);
        EXPECT_FALSE(Dialog.findChild<QWidget*>("name")) << "the element's name is not on its page";
        if (!Distance)
            return int(QDialog::Rejected);
        Distance->setText("-5");
        Dialog.accept();
        Refused = Dialog.result() != QDialog::Accepted && !Dialog.findChild<QLabel*>("problem")->isHidden();
        Distance->setText("600000");
        Dialog.accept();
        return Dialog.result();
    });
    ASSERT_TRUE(Engine().ShowDialog(1)) << Log->Text();
    EXPECT_TRUE(Refused) << "a value out of range keeps the page open";
    auto Sheet = media::PropertySheet::ofFactory("avenc_wmv2");
    ASSERT_TRUE(Sheet);
    ASSERT_TRUE(LoadCompressorSheet(*Sheet, dk_VideoCompressor, Wmv));
    EXPECT_EQ(Sheet->stateText(), "bitrate=600000\n");
}

TEST_F(DeviceSelectionTest, TheTVCardsPageSwitchesInputAndStandard)
{
    ASSERT_TRUE(Select(TVCardIndex()));
    const int Before = VideoSelected;
    std::vector<std::string> Inputs, Standards;
    SetDialogRunner([&](QDialog& Dialog) {
        auto* Input = Dialog.findChild<QComboBox*>("input");
        auto* Standard = Dialog.findChild<QComboBox*>("standard");
        EXPECT_TRUE(Input && Standard);
        if (!Input || !Standard)
            return int(QDialog::Rejected);
        for (int I = 0; I < Input->count(); ++I)
            Inputs.push_back(Input->itemText(I).toStdString());
        for (int I = 0; I < Standard->count(); ++I)
            Standards.push_back(Standard->itemText(I).toStdString());
        Input->setCurrentIndex(Input->count() - 1);
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(Engine().ShowDialog(0)) << Log->Text();
    ASSERT_GE(Inputs.size(), 2u) << "the TV card has a tuner and other inputs";
    EXPECT_FALSE(Standards.empty());
    EXPECT_EQ(Engine().Settings.VideoInput, int(Inputs.size()) - 1);
    EXPECT_EQ(VideoSelected, Before + 1);
    EXPECT_FALSE(Engine().FilterGraph);
    // Kept in the card's table.
    TRegistry2 Registry;
    ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), TVCardIndex()), false));
    std::int32_t Stored = -1;
    ASSERT_TRUE(Registry.ReadInteger("VideoInput", Stored));
    EXPECT_EQ(Stored, int(Inputs.size()) - 1);
}

// The standard a TV card ran with is read back from the card when its graph
// goes, kept in its table through the registry, and set on the card again
// at its next selection by a new component, even after the card forgot it.
TEST_F(DeviceSelectionTest, TheStandardTheTVCardRanWithStartsItAgainAtItsNextSelection)
{
    media::ResetSimulatedDeviceState();
    const int Card = TVCardIndex();
    ASSERT_TRUE(Select(Card)) << Log->Text();
    auto BindCard = [this] {
        return Engine().CheckBuildOptions(false) && Engine().CreateDeviceGraph() &&
               Engine().FindDeviceInterfaces(Engine().VideoSourceFilter) && Engine().VideoControls;
    };
    ASSERT_TRUE(BindCard()) << Log->Text();
    const media::AnalogStandardMask Supported = Engine().VideoControls->supportedStandards();
    const auto Before = Engine().VideoControls->currentStandard();
    ASSERT_TRUE(Before);
    // Another standard the card offers, set on the card itself (as its own
    // page or another program would).
    media::AnalogStandardMask Other = 0;
    for (int Bit = 0; Bit < 32 && !Other; ++Bit)
        if ((Supported & (1u << Bit)) && (1u << Bit) != *Before)
            Other = 1u << Bit;
    ASSERT_NE(Other, 0u);
    ASSERT_TRUE(Engine().VideoControls->setStandard(Other));
    Engine().SaveDeviceState();
    EXPECT_EQ(Engine().CurrentStandard, Other);
    Engine().ClearGraph(true);
    // A second component keeps the process-wide device lists while the
    // first one goes, as a program with two would.
    auto Holder = std::make_unique<TOrvex>();
    Component.reset(); // the card's table goes to the registry
    {
        TRegistry2 Registry;
        ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), Card), false));
        std::int32_t Stored = -1;
        ASSERT_TRUE(Registry.ReadInteger("ANTVFormat", Stored));
        EXPECT_EQ(Stored, std::int32_t(Other));
    }

    media::ResetSimulatedDeviceState(); // the card is back at its own standard
    Component = std::make_unique<TOrvex>();
    Log = std::make_unique<TLogRecorder>(*Component);
    ASSERT_TRUE(Select(Card)) << Log->Text();
    EXPECT_EQ(Engine().CurrentStandard, Other) << Log->Text();
    ASSERT_TRUE(BindCard()) << Log->Text();
    EXPECT_EQ(Engine().VideoControls->currentStandard(), std::optional<media::AnalogStandardMask>(Other));
    Engine().ClearGraph(true);

    // The webcam has no standard of its own to take over from the card.
    ASSERT_TRUE(Select(WebcamIndex()));
    EXPECT_EQ(Engine().CurrentStandard, 0u);
    media::ResetSimulatedDeviceState();
}

// What the TV card's decoder and crossbar were set to (by its own page or
// another program) is read back when its graph goes, kept in its table
// through the registry, and set on the card again when a new component
// builds on it, after the card itself forgot it.
TEST_F(DeviceSelectionTest, TheTVCardsDecoderSwitchesAndRoutingComeBackAtItsNextBuild)
{
    struct TCase {
        const char* Title;
        bool VcrLocking;
        bool OutputEnabled;
        int VideoInput; // crossbar input on output 0
        int AudioInput; // crossbar input on output 1 (the video input's sound)
        const char* Routing;
    };
    const TCase Cases[] = {
        {"composite from a VCR, output off", true, false, 1, 4, "2!1!4!"},
        {"S-video, output on", false, true, 2, 4, "2!2!4!"},
        {"tuner from a VCR", true, true, 0, 3, "2!0!3!"},
    };
    const int Card = TVCardIndex();
    auto BindCard = [this] {
        return Engine().CheckBuildOptions(false) && Engine().CreateDeviceGraph() &&
               Engine().FindDeviceInterfaces(Engine().VideoSourceFilter) && Engine().VideoControls &&
               Engine().VideoCrossbar.Crossbar;
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        media::ResetSimulatedDeviceState();
        {
            // The last case's component writes its table as it goes: before
            // the store is emptied, not after.
            auto Holder = std::make_unique<TOrvex>();
            Log.reset();
            Component.reset();
            DeleteRegistryTree(DevicesKeyPath());
            Component = std::make_unique<TOrvex>();
            Log = std::make_unique<TLogRecorder>(*Component);
        }
        ASSERT_TRUE(Select(Card)) << Log->Text();
        ASSERT_TRUE(BindCard()) << Log->Text();
        EXPECT_TRUE(Engine().VCRHorizontalLockingAvailable);
        // Set on the card itself, not through the component.
        ASSERT_EQ(Engine().VideoControls->setVcrLocking(Case.VcrLocking), media::DeviceStatus::Ok);
        ASSERT_EQ(Engine().VideoControls->setOutputEnabled(Case.OutputEnabled), media::DeviceStatus::Ok);
        ASSERT_TRUE(Engine().VideoCrossbar.Crossbar->route(0, Case.VideoInput));
        ASSERT_TRUE(Engine().VideoCrossbar.Crossbar->route(1, Case.AudioInput));
        Engine().Settings.VideoInput = Case.VideoInput;
        Engine().SaveDeviceState(); // as when its preview stops
        Engine().ClearGraph(true);

        auto Holder = std::make_unique<TOrvex>();
        Component.reset(); // the card's table goes to the registry
        {
            TRegistry2 Registry;
            ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), Card), false));
            std::int32_t Locking = -1, Output = -1;
            bool CrossbarPresent = false;
            std::string Routing;
            ASSERT_TRUE(Registry.ReadInteger("ANVVCRHorzLocking", Locking));
            ASSERT_TRUE(Registry.ReadInteger("ANVOutputEnable", Output));
            ASSERT_TRUE(Registry.ReadBool("VIDEOCROSSBARAVAIL", CrossbarPresent));
            ASSERT_TRUE(Registry.ReadString("AMVideoCrossbar", Routing));
            EXPECT_EQ(Locking, Case.VcrLocking ? 1 : 0);
            EXPECT_EQ(Output, Case.OutputEnabled ? 1 : 0);
            EXPECT_TRUE(CrossbarPresent);
            EXPECT_EQ(Routing, Case.Routing);
        }

        media::ResetSimulatedDeviceState(); // the card is back at its own settings
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_TRUE(Select(Card)) << Log->Text();
        ASSERT_TRUE(BindCard()) << Log->Text();
        EXPECT_EQ(Engine().VideoControls->vcrLocking(), std::optional<bool>(Case.VcrLocking));
        EXPECT_EQ(Engine().VideoControls->outputEnabled(), std::optional<bool>(Case.OutputEnabled));
        int Routed = -1;
        EXPECT_TRUE(Engine().VideoCrossbar.Crossbar->isRoutedTo(0, Routed));
        EXPECT_EQ(Routed, Case.VideoInput);
        EXPECT_TRUE(Engine().VideoCrossbar.Crossbar->isRoutedTo(1, Routed));
        EXPECT_EQ(Routed, Case.AudioInput);
        EXPECT_EQ(Log->Text().find("not applied"), std::string::npos) << Log->Text();
        Engine().ClearGraph(true);
    }
    media::ResetSimulatedDeviceState();
}

// A device without the decoder switches or a crossbar (the webcam) has
// nothing read back and nothing sent: the values its table holds, stored
// by hand or by an older device under the same name, stay as they are.
TEST_F(DeviceSelectionTest, ADeviceWithoutTheSwitchesKeepsWhatItsTableHolds)
{
    const int Webcam = WebcamIndex();
    ASSERT_TRUE(Select(Webcam)) << Log->Text();
    ASSERT_TRUE(Select(TVCardIndex())) << Log->Text(); // the webcam's table is written
    {
        TRegistry2 Registry;
        ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), Webcam), false));
        Registry.WriteInteger("ANVVCRHorzLocking", 1);
        Registry.WriteInteger("ANVOutputEnable", 0);
        Registry.WriteString("AMVideoCrossbar", "2!1!4!");
    }
    ASSERT_TRUE(Select(Webcam)) << Log->Text();
    ASSERT_TRUE(Engine().CheckBuildOptions(false) && Engine().CreateDeviceGraph() &&
                Engine().FindDeviceInterfaces(Engine().VideoSourceFilter))
        << Log->Text();
    EXPECT_FALSE(Engine().VCRHorizontalLockingAvailable);
    EXPECT_FALSE(Engine().VideoCrossbar.Crossbar);
    Engine().SaveDeviceState();
    Engine().ClearGraph(true);
    auto Holder = std::make_unique<TOrvex>();
    Component.reset();
    TRegistry2 Registry;
    ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), Webcam), false));
    std::int32_t Locking = -1, Output = -1;
    bool CrossbarPresent = true;
    std::string Routing;
    ASSERT_TRUE(Registry.ReadInteger("ANVVCRHorzLocking", Locking));
    ASSERT_TRUE(Registry.ReadInteger("ANVOutputEnable", Output));
    ASSERT_TRUE(Registry.ReadBool("VIDEOCROSSBARAVAIL", CrossbarPresent));
    ASSERT_TRUE(Registry.ReadString("AMVideoCrossbar", Routing));
    EXPECT_EQ(Locking, 1);
    EXPECT_EQ(Output, 0);
    EXPECT_FALSE(CrossbarPresent);
    EXPECT_EQ(Routing, "2!1!4!");
}

TEST_F(DeviceSelectionTest, TheMicrophonesPageSetsItsCaptureLevel)
{
    ASSERT_TRUE(Select(WebcamIndex()));
    Engine().Settings.AudioDevice = MicrophoneIndex();
    ASSERT_TRUE(Engine().SelectAudioDeviceNow()) << Log->Text();
    const int Before = AudioSelected;
    SetDialogRunner([&](QDialog& Dialog) {
        auto* Level = Dialog.findChild<QSlider*>("level");
        EXPECT_TRUE(Level && Dialog.findChild<QComboBox*>("input"));
        if (!Level)
            return int(QDialog::Rejected);
        Level->setValue(12345);
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(Engine().ShowDialog(11)) << Log->Text();
    EXPECT_EQ(Engine().Settings.AudioInputLevel, 12345);
    EXPECT_EQ(AudioSelected, Before + 1);
    EXPECT_FALSE(Engine().FilterGraph);
    TRegistry2 Registry;
    ASSERT_TRUE(Registry.OpenKey(RegistryKeyOf(*AudioCaptureDevices(), MicrophoneIndex()), false));
    std::int32_t Stored = -1;
    ASSERT_TRUE(Registry.ReadInteger("AudioInputLevel", Stored));
    EXPECT_EQ(Stored, 12345);
}

TEST_F(DeviceSelectionTest, ADeviceWithoutFormatListsStaysSelectedAndIsReported)
{
    const int Webcam = WebcamIndex();
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    RescanCaptureDevices();
    EXPECT_FALSE(Select(Webcam));
    EXPECT_EQ(Engine().VideoDeviceInEffect, Webcam);
    EXPECT_FALSE(Engine().DeviceReady);
    EXPECT_EQ(VideoSelected, 0);
    EXPECT_TRUE(Log->Has(e_failed, "could be neither loaded nor discovered")) << Log->Text();
    media::ResetSimulatedDevices();
    RescanCaptureDevices();
    // Plugged back in, the next selection discovers it.
    EXPECT_TRUE(Select(Webcam));
    EXPECT_EQ(VideoSelected, 1);
}

// The shape the application shows (-1: no override, the widgets' own).
int ScreenCursor()
{
    return QGuiApplication::overrideCursor() ? int(QGuiApplication::overrideCursor()->shape()) : -1;
}

TEST_F(DeviceSelectionTest, TheBusyCursorIsCountedOnTheGuiThreadOnly)
{
    EXPECT_EQ(TBusyCursor::Depth(), 0);
    {
        TBusyCursor Outer(Engine());
        {
            TBusyCursor Inner(Engine());
            EXPECT_EQ(TBusyCursor::Depth(), 2);
            EXPECT_EQ(ScreenCursor(), Qt::WaitCursor);
        }
        EXPECT_EQ(TBusyCursor::Depth(), 1);
        int SeenThere = -1;
        std::thread Other([&] {
            TBusyCursor Elsewhere(Engine());
            SeenThere = TBusyCursor::Depth();
        });
        Other.join();
        EXPECT_EQ(SeenThere, 1) << "another thread does not touch the cursor";
    }
    EXPECT_EQ(TBusyCursor::Depth(), 0);
    EXPECT_EQ(ScreenCursor(), -1);
}

// BusyCursor is what the application shows while the component builds, and
// NormalCursor what it shows afterwards; the arrow stands for the default
// (no busy cursor at all, or the widgets' own cursors after it).
TEST_F(DeviceSelectionTest, TheBusyAndNormalCursorsAreTheComponentsOwn)
{
    struct Row {
        int Busy;
        int Normal;
        int While; // -1: no override
        int After;
    };
    const Row Rows[] = {
        {Qt::WaitCursor, Qt::ArrowCursor, Qt::WaitCursor, -1},
        {Qt::CrossCursor, Qt::ArrowCursor, Qt::CrossCursor, -1},
        {Qt::ArrowCursor, Qt::PointingHandCursor, -1, -1},
        {Qt::BusyCursor, Qt::PointingHandCursor, Qt::BusyCursor, Qt::PointingHandCursor},
        // The next busy period takes the normal shape's place, and gives
        // the widgets their own cursors back once the normal one is the arrow.
        {Qt::WaitCursor, Qt::ArrowCursor, Qt::WaitCursor, -1},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(std::to_string(R.Busy) + "/" + std::to_string(R.Normal));
        Component->SetBusyCursor(R.Busy);
        Component->SetNormalCursor(R.Normal);
        int SeenWhile = -2;
        {
            TBusyCursor Busy(Engine());
            SeenWhile = ScreenCursor();
        }
        EXPECT_EQ(SeenWhile, R.While);
        EXPECT_EQ(ScreenCursor(), R.After);
    }
    // A busy shape that went up comes down, though BusyCursor changed
    // while the component was busy.
    Component->SetBusyCursor(Qt::CrossCursor);
    {
        TBusyCursor Busy(Engine());
        Component->SetBusyCursor(Qt::ArrowCursor);
    }
    EXPECT_EQ(ScreenCursor(), -1);
}

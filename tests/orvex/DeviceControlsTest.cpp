// The bound device's picture and camera settings through the component:
// the tables equal the device's own, values set reach the device and the
// picture, the automatic flags switch the device's automatic modes, stored
// values return with the next component, and bad values and hand-edited
// stores are refused or skipped with a report.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/devices/PictureControls.h"
#include "platform/media/simulated/SimulatedV4l2.h"
#include "tests/orvex/EngineTestSupport.h"

namespace quorvid::test {
namespace {

using orvex::TOrvex;
using orvex::TOrvexEngine;
using Table = media::PictureControlTable;

constexpr int kBrightness = 0;
constexpr int kContrast = 1;
constexpr int kGamma = 5;
constexpr int kWhiteBalance = 7;
constexpr int kGain = 9;
constexpr int kRoll = 2;
constexpr int kExposure = 4;
constexpr int kIris = 5;
constexpr int kFocus = 6;

// The webcam's controls as any other program sees them.
std::unique_ptr<media::PictureControls> WebcamControls()
{
    media::CaptureDeviceDescriptor Device;
    Device.deviceClass = media::DeviceClass::VideoCapture;
    Device.provider = media::kSimulatedDeviceProvider;
    Device.stableKey = media::kSimulatedWebcamKey;
    return media::OpenPictureControls(Device);
}

media::PictureControlValue DeviceValue(Table Which, int Index)
{
    media::PictureControlValue Value;
    auto Controls = WebcamControls();
    EXPECT_NE(Controls, nullptr);
    if (Controls) {
        EXPECT_EQ(Controls->get(Which, Index, Value), media::DeviceStatus::Ok);
    }
    return Value;
}

class DeviceControlsTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        Make();
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    void Make()
    {
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_GE(WebcamIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Engine().SelectVideoDeviceNow()) << Log->Text();
    }

    // A build of the preview's source side on the webcam, running.
    void Run() { ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text(); }

    // The mean brightness (0..765 per pixel, summed channels) of a frame
    // grabbed after the picture had time to follow a change.
    double GrabbedMean()
    {
        Pump(150);
        double Mean = -1;
        Component->OnFrameCaptureCompleted = [&](TOrvex*, const orvex::TFrameData& Data, int,
                                                 const std::string&, bool Success) {
            if (!Success || !Data.Picture)
                return;
            double Sum = 0;
            for (int Y = 0; Y < Data.Picture->height(); ++Y)
                for (int X = 0; X < Data.Picture->width(); ++X) {
                    const std::uint32_t P = Data.Picture->pixelRgb(X, Y);
                    Sum += (P & 0xFF) + (P >> 8 & 0xFF) + (P >> 16 & 0xFF);
                }
            Mean = Sum / (double(Data.Picture->width()) * Data.Picture->height());
        };
        bool Asked = false;
        EXPECT_TRUE(
            PumpUntil([&] { return Asked = Asked || Component->CaptureFrameTo(orvex::fc_TBitmap, ""); }));
        EXPECT_TRUE(PumpUntil([&] { return Mean >= 0; })) << Log->Text();
        Component->OnFrameCaptureCompleted = nullptr;
        return Mean;
    }

    TOrvexEngine& Engine() { return Component->Engine(); }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

TEST_F(DeviceControlsTest, TablesEqualTheDevicesOwnAndKeepTheStoredLayout)
{
    Run();
    EXPECT_TRUE(Component->IsVideoQualityAvailable());
    EXPECT_TRUE(Component->IsCameraControlAvailable());
    auto Controls = WebcamControls();
    ASSERT_NE(Controls, nullptr);
    for (int I = 0; I < media::kVideoQualityCount; ++I) {
        media::PictureControlRange Range;
        media::PictureControlValue Value;
        const bool Has = Controls->range(Table::VideoQuality, I, Range) == media::DeviceStatus::Ok;
        ASSERT_EQ(Component->VideoQualityAvailable(I), Has) << I;
        if (!Has)
            continue;
        ASSERT_EQ(Controls->get(Table::VideoQuality, I, Value), media::DeviceStatus::Ok);
        EXPECT_EQ(Component->VideoQualityMin(I), Range.minimum) << I;
        EXPECT_EQ(Component->VideoQualityMax(I), Range.maximum) << I;
        EXPECT_EQ(Component->VideoQualityStep(I), Range.step) << I;
        EXPECT_EQ(Component->VideoQualityDefault(I), Range.defaultValue) << I;
        EXPECT_EQ(Component->VideoQualityValue(I), Value.value) << I;
    }
    for (int I = 0; I < media::kCameraControlCount; ++I) {
        media::PictureControlRange Range;
        const bool Has = Controls->range(Table::CameraControl, I, Range) == media::DeviceStatus::Ok;
        ASSERT_EQ(Component->CameraControlAvailable(I), Has) << I;
        if (Has) {
            EXPECT_EQ(Component->CameraControlMin(I), Range.minimum) << I;
            EXPECT_EQ(Component->CameraControlMax(I), Range.maximum) << I;
        }
    }
    // The webcam has no roll and no iris: their setters refuse.
    EXPECT_FALSE(Component->CameraControlAvailable(kRoll));
    EXPECT_FALSE(Component->CameraControlAvailable(kIris));
    EXPECT_FALSE(Component->SetCameraControl(kRoll, 0));
    EXPECT_FALSE(Component->SetCameraControl(kIris, 0));

    // 24 bytes an entry: available, 3 unused, value, min, max, step, default (LE).
    const std::array<std::uint8_t, 24> Brightness = {1,  0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF,
                                                     64, 0, 0, 0, 1, 0, 0, 0, 0,    0,    0,    0};
    EXPECT_TRUE(std::equal(Brightness.begin(), Brightness.end(), Engine().VideoQualityBlock.begin()));
    // Pan: -36000 .. 36000 arc seconds in steps of 3600.
    const std::array<std::uint8_t, 24> Pan = {1,    0,    0, 0, 0,    0,    0, 0, 0x60, 0x73, 0xFF, 0xFF,
                                              0xA0, 0x8C, 0, 0, 0x10, 0x0E, 0, 0, 0,    0,    0,    0};
    EXPECT_TRUE(std::equal(Pan.begin(), Pan.end(), Engine().CameraControlBlock.begin()));
    // Roll (entry 2) is all zeros.
    EXPECT_TRUE(std::all_of(Engine().CameraControlBlock.begin() + 48,
                            Engine().CameraControlBlock.begin() + 72, [](std::uint8_t B) { return B == 0; }));
}

TEST_F(DeviceControlsTest, ValuesSetLiveSitOnTheDeviceAndMoveThePicture)
{
    Run();
    double Last = GrabbedMean();
    struct Case {
        int Index;
        int Value;
        int Direction; // of the picture's mean against the last one grabbed: +1 brighter, -1 darker, 0 not
                       // checked
    };
    const std::vector<Case> Cases = {
        {kBrightness, 48, +1}, {kBrightness, -48, -1}, {kBrightness, 0, 0}, {kGamma, 300, +1},
        {kGamma, 100, 0},      {kContrast, 60, 0},     {3, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "entry " << C.Index << " value " << C.Value);
        ASSERT_TRUE(Component->SetVideoQuality(C.Index, C.Value)) << Log->Text();
        EXPECT_EQ(Component->VideoQualityValue(C.Index), C.Value);
        EXPECT_EQ(DeviceValue(Table::VideoQuality, C.Index).value, C.Value);
        if (C.Direction != 0) {
            const double After = GrabbedMean();
            if (C.Direction > 0)
                EXPECT_GT(After, Last + 20);
            else
                EXPECT_LT(After, Last - 20);
            Last = After;
        }
    }
    // Saturation 0 takes the colour out of the picture.
    media::SimulatedPicture Picture;
    ASSERT_TRUE(media::ReadSimulatedPicture(media::kSimulatedWebcamKey, Picture));
    EXPECT_EQ(Picture.saturation, 0.0);
    EXPECT_EQ(Log->Count(orvex::e_value_out_of_range), 0) << Log->Text();
}

TEST_F(DeviceControlsTest, StoredValuesReturnWithTheNextComponentUnlessItsGateIsOff)
{
    Run();
    // A new device starts with both tables automatic; these are manual.
    EXPECT_TRUE(Component->VideoQualityAuto());
    Component->SetVideoQualityAuto(false);
    Component->SetCameraControlAuto(false);
    ASSERT_TRUE(Component->SetVideoQuality(kBrightness, 40));
    ASSERT_TRUE(Component->SetCameraControl(kFocus, 100));
    Component.reset();
    media::ResetSimulatedDeviceState(); // the device forgets; the store does not
    ASSERT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 0);

    Make();
    Run();
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 40);
    EXPECT_EQ(DeviceValue(Table::CameraControl, kFocus).value, 100);
    EXPECT_FALSE(DeviceValue(Table::CameraControl, kFocus).automatic);
    EXPECT_EQ(Component->VideoQualityValue(kBrightness), 40);

    Component.reset();
    media::ResetSimulatedDeviceState();
    Make();
    EXPECT_FALSE(Component->VideoQualityAuto()) << "the flag is the device's own";
    Component->SetVideoQualitySettings(false);
    Run();
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 0)
        << "the gate keeps the table off the device";
    EXPECT_EQ(DeviceValue(Table::CameraControl, kFocus).value, 100) << "the other table still applies";
}

TEST_F(DeviceControlsTest, AutomaticFlagSwitchesAutoModesOnAndManualWritesTheStoredValues)
{
    Run();
    Component->SetVideoQualityAuto(false);
    ASSERT_TRUE(Component->SetVideoQuality(kGain, 100)) << Log->Text();
    ASSERT_TRUE(Component->SetVideoQuality(kWhiteBalance, 3000)) << Log->Text();
    ASSERT_TRUE(Component->SetVideoQuality(kBrightness, 30));
    EXPECT_FALSE(DeviceValue(Table::VideoQuality, kGain).automatic);
    EXPECT_FALSE(DeviceValue(Table::VideoQuality, kWhiteBalance).automatic);

    Component->SetVideoQualityAuto(true);
    EXPECT_TRUE(DeviceValue(Table::VideoQuality, kGain).automatic);
    EXPECT_TRUE(DeviceValue(Table::VideoQuality, kWhiteBalance).automatic);
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 0) << "no automatic mode: the default";

    // Manual again: each automatic mode goes off before its value is
    // written, which a device refuses the other way round.
    ASSERT_TRUE(Component->SetVideoQuality(kBrightness, 30));
    Log->Clear();
    Component->SetVideoQualityAuto(false);
    EXPECT_FALSE(DeviceValue(Table::VideoQuality, kGain).automatic);
    EXPECT_FALSE(DeviceValue(Table::VideoQuality, kWhiteBalance).automatic);
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kGain).value, Component->VideoQualityValue(kGain));
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 30);
    EXPECT_EQ(Log->Count(orvex::e_value_out_of_range), 0) << Log->Text();

    // Exposure: the webcam's automatic mode is aperture priority.
    Component->SetCameraControlAuto(true);
    EXPECT_TRUE(DeviceValue(Table::CameraControl, kExposure).automatic);
    EXPECT_TRUE(DeviceValue(Table::CameraControl, kFocus).automatic);
}

TEST_F(DeviceControlsTest, StoredHorizontalFlipMirrorsThePreview)
{
    Engine().VideoTable[40].IntValue = media::kVideoControlFlipHorizontal; // "_VideoControlMode"
    Run();
    media::SimulatedPicture Picture;
    ASSERT_TRUE(media::ReadSimulatedPicture(media::kSimulatedWebcamKey, Picture));
    EXPECT_TRUE(Picture.flipHorizontal);
    EXPECT_FALSE(Picture.flipVertical);
    EXPECT_EQ(Engine().VideoTable[24].IntValue, // "_VideoControlCaps"
              media::kVideoControlFlipHorizontal | media::kVideoControlFlipVertical);
}

TEST_F(DeviceControlsTest, BadValuesAreRefusedWithAReportAndChangeNothing)
{
    Run();
    struct Case {
        const char* What;
        bool Camera;
        int Index;
        int Value;
        orvex::TLogType Code;
    };
    const std::vector<Case> Cases = {
        {"index -1", false, -1, 0, orvex::e_index_out_of_range},
        {"index 10", false, 10, 0, orvex::e_index_out_of_range},
        {"camera index 7", true, 7, 0, orvex::e_index_out_of_range},
        {"above the range", false, kBrightness, 65, orvex::e_value_out_of_range},
        {"below the range", false, kBrightness, -65, orvex::e_value_out_of_range},
        {"unavailable entry", true, kRoll, 0, orvex::e_value_out_of_range},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Log->Clear();
        const bool Done = C.Camera ? Component->SetCameraControl(C.Index, C.Value)
                                   : Component->SetVideoQuality(C.Index, C.Value);
        EXPECT_FALSE(Done);
        EXPECT_EQ(Log->Count(C.Code), 1) << Log->Text();
        EXPECT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 0);
        EXPECT_EQ(Component->VideoQualityValue(kBrightness), 0);
    }
}

TEST_F(DeviceControlsTest, HandEditedStoreValuesAreSkippedAndTheRestApplied)
{
    // What a user could leave in the store: brightness far outside the
    // device's range, iris (which the webcam lacks) marked available, and
    // a good contrast.
    Component->SetVideoQualityAuto(false);
    Component->SetCameraControlAuto(false);
    TOrvexEngine::TPictureEntry Entry;
    Entry.Available = true;
    Entry.Min = -100000;
    Entry.Max = 100000;
    Entry.Value = 999;
    Engine().StorePictureEntry(0, kBrightness, Entry);
    Entry.Value = 50;
    Engine().StorePictureEntry(0, kContrast, Entry);
    Entry.Value = 7;
    Engine().StorePictureEntry(1, kIris, Entry);
    Run();
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kContrast).value, 50);
    EXPECT_EQ(DeviceValue(Table::VideoQuality, kBrightness).value, 0);
    EXPECT_TRUE(Log->Has(orvex::e_value_out_of_range, "brightness (stored value 999 outside -64..64)"))
        << Log->Text();
    EXPECT_TRUE(Log->Has(orvex::e_value_out_of_range, "iris (not available on the device)")) << Log->Text();
    // The tables now say what the device has.
    EXPECT_EQ(Component->VideoQualityValue(kBrightness), 0);
    EXPECT_FALSE(Component->CameraControlAvailable(kIris));
}

} // namespace
} // namespace quorvid::test

namespace quorvid::test {
namespace {

// The TV card's inputs: routed at the build, before the card streams, with
// their sound; a change while it streams goes through a rebuild.
class CrossbarRoutingTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_GE(TVCardIndex(), 0);
        Component->SetVideoDevice(TVCardIndex());
        ASSERT_TRUE(Component->Engine().SelectVideoDeviceNow()) << Log->Text();
        Component->SetAutoRefreshPreview(false);
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    TOrvexEngine& Engine() { return Component->Engine(); }

    static std::string Pattern()
    {
        media::SimulatedPicture Picture;
        EXPECT_TRUE(media::ReadSimulatedPicture(media::kSimulatedTunerKey, Picture));
        return Picture.pattern;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

TEST_F(CrossbarRoutingTest, EachInputShowsItsPictureWithItsSound)
{
    struct Case {
        int Input;
        const char* Pattern; // "" is the source's own picture
        int Audio;           // "Tuner Audio" 0, "Line In" 1
    };
    // The tuner on its start frequency shows the first station.
    const std::string Station = media::DefaultSimulatedStations().front().pattern;
    for (const Case& C : {Case{2, "colors", 1}, Case{1, "", 1}, Case{0, Station.c_str(), 0}}) {
        SCOPED_TRACE(C.Input);
        Component->SetVideoInput(C.Input);
        ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
        ASSERT_TRUE(Engine().VideoControls);
        EXPECT_EQ(Engine().VideoControls->currentInput(), C.Input);
        EXPECT_EQ(Engine().VideoControls->currentAudioInput(), C.Audio);
        EXPECT_EQ(Pattern(), C.Pattern);
        EXPECT_EQ(Engine().TunerInputSelected(), C.Input == 0);
        Engine().ClearGraph(true);
    }
    EXPECT_EQ(Log->Count(orvex::e_failed_to_connect_crossbar_pin), 0) << Log->Text();
}

// The sound routed beside the picture at a build: what the card's table
// keeps stays, unless AutoConnectRelatedPins routes the picture's own
// sound; a picture from another input always brings its sound.
TEST_F(CrossbarRoutingTest, TheStoredSoundStaysUnlessRelatedPinsAreConnected)
{
    struct Case {
        bool Connect;
        int StoredInput;
        int StoredAudio; // "Tuner Audio" 0, "Line In" 1
        int Input;
        int Audio;
    };
    const Case Cases[] = {
        {true, 0, 1, 0, 0},  // the tuner's own sound replaces the line input
        {false, 0, 1, 0, 1}, // the line input kept beside the tuner
        {false, 0, 0, 2, 1}, // S-Video brings the line input along
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Connect) + " " + std::to_string(C.Input));
        Component->SetAutoConnectRelatedPins(C.Connect);
        // The card ran last with this routing, which its table keeps when
        // the graph goes; then the card forgets it.
        Component->SetVideoInput(C.StoredInput);
        ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
        ASSERT_TRUE(Engine().VideoControls->selectAudioInput(C.StoredAudio));
        Engine().ClearGraph(true);
        media::ResetSimulatedDeviceState();

        Component->SetVideoInput(C.Input);
        ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
        EXPECT_EQ(Engine().VideoControls->currentInput(), C.Input);
        EXPECT_EQ(Engine().VideoControls->currentAudioInput(), C.Audio);
        Engine().ClearGraph(true);
    }
}

TEST_F(CrossbarRoutingTest, AChangeWhileStreamingGoesThroughARebuild)
{
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    const int Refreshes = Engine().RefreshRequests();
    Component->SetVideoInput(2);
    EXPECT_EQ(Engine().RefreshRequests(), Refreshes + 1) << "the card refuses while it streams";
    EXPECT_EQ(Engine().LastRefreshTag(), "svi");
    EXPECT_EQ(Engine().VideoControls->currentInput(), 0);
    EXPECT_EQ(Log->Count(orvex::e_failed_to_connect_crossbar_pin), 0)
        << "a refusal to rebuild, not a failure";
    // The rebuild (here by hand) routes before the card streams.
    Engine().ClearGraph(true);
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    EXPECT_EQ(Engine().VideoControls->currentInput(), 2);
    EXPECT_EQ(Pattern(), "colors");
    Engine().ClearGraph(true);

    // An input the card does not have is refused with a report.
    Log->Clear();
    Component->SetVideoInput(3);
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    EXPECT_EQ(Log->Count(orvex::e_failed_to_connect_crossbar_pin), 1) << Log->Text();
    EXPECT_EQ(Engine().VideoControls->currentInput(), 2) << "the routing in place stays";
    Engine().ClearGraph(true);
}

} // namespace
} // namespace quorvid::test

namespace quorvid::test {
namespace {

// The microphone's recording input, level and balance on its mixer.
class SoundInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_GE(MicrophoneIndex(), 0);
        Component->SetAudioDevice(MicrophoneIndex());
        media::CaptureDeviceDescriptor Device;
        Device.deviceClass = media::DeviceClass::AudioCapture;
        Device.provider = media::kSimulatedDeviceProvider;
        Device.stableKey = media::kSimulatedMicrophoneKey;
        Mixer = media::OpenCaptureMixer(Device);
        ASSERT_TRUE(Mixer);
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    bool Enabled(const std::string& Input)
    {
        bool On = false;
        EXPECT_EQ(Mixer->enabled(Input, On), media::DeviceStatus::Ok);
        return On;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::unique_ptr<media::CaptureMixer> Mixer;
};

TEST_F(SoundInputTest, TheNamedInputRecordsAtItsLevelAndBalanceAndTheOthersAreOnlySwitchedOff)
{
    media::StereoLevels MicBefore;
    ASSERT_EQ(Mixer->levels("Mic", MicBefore), media::DeviceStatus::Ok);
    Component->SetAudioInput(1);
    EXPECT_TRUE(Enabled("Line"));
    EXPECT_FALSE(Enabled("Mic"));
    media::StereoLevels MicAfter;
    ASSERT_EQ(Mixer->levels("Mic", MicAfter), media::DeviceStatus::Ok);
    EXPECT_EQ(MicAfter, MicBefore) << "the user's level of the input not used stays";

    struct Case {
        int Balance;
        double Left;
        double Right;
    };
    Component->SetAudioInputLevel(50000);
    for (const Case& C : {Case{-32768, 0.763, 0.0}, Case{0, 0.763, 0.763}, Case{32767, 0.0, 0.763}}) {
        SCOPED_TRACE(C.Balance);
        Component->SetAudioInputBalance(C.Balance);
        double Left = -1, Right = -1;
        ASSERT_TRUE(media::SimulatedCaptureGains(media::kSimulatedMicrophoneKey, Left, Right));
        EXPECT_NEAR(Left, C.Left, 0.763 * 0.02);
        EXPECT_NEAR(Right, C.Right, 0.763 * 0.02);
    }
    EXPECT_EQ(Log->Count(orvex::e_failed), 0) << Log->Text();
}

TEST_F(SoundInputTest, AnIndexBelowZeroOrPastTheEndSelectsTheFirstInput)
{
    for (const int Index : {7, -1}) {
        SCOPED_TRACE(Index);
        Component->SetAudioInput(1);
        ASSERT_TRUE(Enabled("Line"));
        Component->Engine().Settings.AudioInput = Index; // as a hand-edited store leaves it
        EXPECT_TRUE(Component->Engine().SelectAudioInput());
        EXPECT_TRUE(Enabled("Mic"));
        EXPECT_FALSE(Enabled("Line"));
    }
}

} // namespace
} // namespace quorvid::test

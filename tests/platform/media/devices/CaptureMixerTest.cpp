/*
 * Checks capture mixers. It covers how a level and a balance become left and right channel levels,
 * and how selecting one input switches the others off, on the simulated tuner card, on a card
 * whose input has no switch, and on unplugged devices. CaptureMixerTest opens simulated mixers
 * from an audio-capture descriptor and resets the simulated devices and their state around each
 * test. CardWithoutSwitch overrides the mixer's device hooks with an in-memory map, so the base
 * class's selection logic can be observed through the state it writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace media = quorvid::platform::media;
using media::DeviceStatus;
using media::StereoLevels;

namespace {

class CaptureMixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    static std::unique_ptr<media::CaptureMixer> Open(const char* Key)
    {
        media::CaptureDeviceDescriptor device;
        device.deviceClass = media::DeviceClass::AudioCapture;
        device.provider = media::kSimulatedDeviceProvider;
        device.stableKey = Key;
        return media::OpenCaptureMixer(device);
    }
};

// A card with one input that has no switch, only a level.
class CardWithoutSwitch : public media::CaptureMixer {
public:
    // hasSwitch decides whether enable can act; when it cannot, enable returns Unavailable.
    struct Input {
        bool hasSwitch;
        bool on;
        StereoLevels levels;
    };
    // Mic has a switch and starts off; Aux is on and has no switch, so it can only be silenced
    // through its levels.
    std::map<std::string, Input> state{{"Mic", {true, false, {40000, 40000}}},
                                       {"Aux", {false, true, {30000, 30000}}}};

    std::vector<media::CaptureInputInfo> inputs() const override
    {
        return {{"Mic", true, true}, {"Aux", false, true}};
    }
    DeviceStatus enabled(const std::string& Name, bool& On) const override
    {
        On = state.at(Name).on;
        return DeviceStatus::Ok;
    }
    DeviceStatus levels(const std::string& Name, StereoLevels& Levels) const override
    {
        Levels = state.at(Name).levels;
        return DeviceStatus::Ok;
    }

protected:
    // Switching the input on is all this card does to make it the source.
    DeviceStatus makeSource(const std::string& Name) override { return enable(Name, true); }
    DeviceStatus enable(const std::string& Name, bool On) override
    {
        if (!state.at(Name).hasSwitch)
            return DeviceStatus::Unavailable;
        state.at(Name).on = On;
        return DeviceStatus::Ok;
    }
    DeviceStatus writeLevels(const std::string& Name, StereoLevels Levels) override
    {
        state.at(Name).levels = Levels;
        return DeviceStatus::Ok;
    }
};

} // namespace

TEST(CaptureMixerLevels, LevelAndBalanceBecomeLeftAndRight)
{
    struct Case {
        int level;
        int balance;
        StereoLevels expected;
    };
    // Both -32768 and -32767 cut the right channel completely, a balance beyond 32767 acts like
    // full right, and a level outside 0..65535 is clamped. Balance 16384 leaves the far side at
    // 32766, which agrees with 65535 × (32767 − 16384) / 32767 ≈ 32766.5 taken down.
    const Case cases[] = {
        {50000, 0, {50000, 50000}},
        {65535, -32768, {65535, 0}},
        {65535, -32767, {65535, 0}},
        {65535, 32767, {0, 65535}},
        {65535, 16384, {32766, 65535}},
        {65535, -16384, {65535, 32766}},
        {0, 0, {0, 0}},
        {-5, 100, {0, 0}},
        {70000, 0, {65535, 65535}},
        {50000, 40000, {0, 50000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::LevelsFromLevelAndBalance(c.level, c.balance), c.expected)
            << c.level << " " << c.balance;
    // 50000 is 0.763 of full scale.
    EXPECT_NEAR(media::LevelsFromLevelAndBalance(50000, 0).left / 65535.0, 0.763, 0.0005);
}

TEST_F(CaptureMixerTest, TheNamedInputRecordsTheOthersAreSwitchedOffWithTheirLevels)
{
    auto mixer = Open(media::kSimulatedTunerAudioKey);
    ASSERT_TRUE(mixer);
    ASSERT_EQ(mixer->inputs().size(), 2u);
    // The level set here must survive this input being switched off.
    ASSERT_EQ(mixer->setLevels("Tuner Audio", 50000, 0), DeviceStatus::Ok);
    std::string selected;
    // Index 1 is the second input, Line In, and selecting it switches Tuner Audio off.
    ASSERT_EQ(mixer->selectInput(1, selected), DeviceStatus::Ok);
    EXPECT_EQ(selected, "Line In");
    bool on = false;
    ASSERT_EQ(mixer->enabled("Line In", on), DeviceStatus::Ok);
    EXPECT_TRUE(on);
    ASSERT_EQ(mixer->enabled("Tuner Audio", on), DeviceStatus::Ok);
    EXPECT_FALSE(on);
    StereoLevels levels;
    ASSERT_EQ(mixer->levels("Tuner Audio", levels), DeviceStatus::Ok);
    EXPECT_EQ(levels, (StereoLevels{50000, 50000})) << "a switched-off input keeps its level";

    // Negative and too-large indexes fall back to input 0 and report its name.
    for (int index : {-1, 2, 99}) {
        ASSERT_EQ(mixer->selectInput(index, selected), DeviceStatus::Ok) << index;
        EXPECT_EQ(selected, "Tuner Audio") << "an index outside the list selects the first";
    }
    // An unknown name is refused with Unavailable, and the selection made by the loop (Tuner
    // Audio) stays on.
    EXPECT_EQ(mixer->selectInput("Satellite"), DeviceStatus::Unavailable);
    ASSERT_EQ(mixer->enabled("Tuner Audio", on), DeviceStatus::Ok);
    EXPECT_TRUE(on) << "an unknown name leaves the routing as it was";

    // Balance -32768 gives full left, with the right channel at 0.
    ASSERT_EQ(mixer->setLevels("Line In", 65535, -32768), DeviceStatus::Ok);
    ASSERT_EQ(mixer->levels("Line In", levels), DeviceStatus::Ok);
    EXPECT_EQ(levels, (StereoLevels{65535, 0}));
    EXPECT_EQ(mixer->setLevels("Satellite", 100, 0), DeviceStatus::Unavailable);
}

TEST_F(CaptureMixerTest, InputsWithoutASwitchAreSilencedThroughTheirLevel)
{
    CardWithoutSwitch card;
    // Since enable returns Unavailable for Aux, selection is expected to silence Aux by writing
    // zero levels, while Mic is switched on and keeps its own levels.
    ASSERT_EQ(card.selectInput("Mic"), DeviceStatus::Ok);
    EXPECT_TRUE(card.state["Mic"].on);
    EXPECT_EQ(card.state["Mic"].levels, (StereoLevels{40000, 40000}));
    EXPECT_EQ(card.state["Aux"].levels, (StereoLevels{0, 0}));
}

TEST_F(CaptureMixerTest, DevicesWithoutMixerAndUnpluggedOnes)
{
    // The webcam has no mixer.
    EXPECT_EQ(Open(media::kSimulatedWebcamKey), nullptr);
    auto mixer = Open(media::kSimulatedMicrophoneKey);
    ASSERT_TRUE(mixer);
    std::string selected;
    ASSERT_EQ(mixer->selectInput(0, selected), DeviceStatus::Ok);
    EXPECT_EQ(selected, "Mic");
    // Calls made while unplugged report Gone; after replug, the earlier selection of Mic still
    // holds.
    media::SimulateUnplug(media::kSimulatedMicrophoneKey);
    EXPECT_EQ(mixer->selectInput("Line"), DeviceStatus::Gone);
    media::SimulateReplug(media::kSimulatedMicrophoneKey);
    bool on = false;
    ASSERT_EQ(mixer->enabled("Mic", on), DeviceStatus::Ok);
    EXPECT_TRUE(on);
}

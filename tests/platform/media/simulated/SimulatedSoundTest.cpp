// The simulated microphone and TV card sound follow their mixers while they
// run: the recording input's level and balance, silence when it records
// nothing, measured as the RMS of each channel reaching a frame sink.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/MediaSystem.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::test;
using media::DeviceStatus;

namespace {

// The RMS of each channel of the last sound buffer, as a share of a sine at
// full scale; the callback shares the record with the graph.
class SoundLevels {
public:
    media::FrameCallback callback()
    {
        return [record = record_](const media::TappedFrame& Frame) {
            if (Frame.type) {
                std::lock_guard<std::mutex> lock(record->mutex);
                record->format = std::to_string(Frame.type->wave.channels) + " channels of " +
                                 std::to_string(Frame.type->wave.bitsPerSample) + " bits";
            }
            if (!Frame.type || Frame.type->wave.channels != 2 || Frame.type->wave.bitsPerSample != 16 ||
                Frame.size < 4)
                return;
            double sum[2] = {0, 0};
            const std::size_t frames = Frame.size / 4;
            for (std::size_t i = 0; i < frames; ++i)
                for (int side = 0; side < 2; ++side) {
                    std::int16_t sample = 0;
                    std::memcpy(&sample, Frame.data + i * 4 + std::size_t(side) * 2, 2);
                    sum[side] += double(sample) * sample;
                }
            const double fullSine = 32767.0 / std::sqrt(2.0);
            std::lock_guard<std::mutex> lock(record->mutex);
            record->left = std::sqrt(sum[0] / double(frames)) / fullSine;
            record->right = std::sqrt(sum[1] / double(frames)) / fullSine;
            ++record->buffers;
        };
    }
    // Waits for buffers whose levels are within 0.03 of Left and Right.
    bool settlesAt(double Left, double Right) const
    {
        return WaitFor([&] {
            std::lock_guard<std::mutex> lock(record_->mutex);
            return record_->buffers > 0 && std::abs(record_->left - Left) < 0.03 &&
                   std::abs(record_->right - Right) < 0.03;
        });
    }
    std::string seen() const
    {
        std::lock_guard<std::mutex> lock(record_->mutex);
        return record_->format + ", " + std::to_string(record_->buffers) + " buffers, last " +
               std::to_string(record_->left) + " / " + std::to_string(record_->right);
    }

private:
    struct Record {
        std::mutex mutex;
        std::string format = "no format";
        int buffers = 0;
        double left = 0;
        double right = 0;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

constexpr int kFull = 65535;
// audiotestsrc's own volume
constexpr double kTone = 0.8;

struct SoundCase {
    const char* name;
    const char* key;
    const char* first;  // the input the device starts on
    const char* second; // its other input
    int level;          // of the first input
    int balance;
    bool selectSecond; // record from the second input (at level 0), switching the first off
    double left;       // expected, as a share of the tone at full level
    double right;
};

class SimulatedSoundTest : public ::testing::TestWithParam<SoundCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(media::InitialiseMedia());
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    void TearDown() override { media::ResetSimulatedDeviceState(); }
};

} // namespace

TEST_P(SimulatedSoundTest, RunningSoundFollowsTheRecordingInput)
{
    const SoundCase& c = GetParam();
    const auto device = SimulatedDevice(c.key, media::DeviceClass::AudioCapture);
    auto mixer = media::OpenCaptureMixer(device);
    ASSERT_TRUE(mixer);
    ASSERT_EQ(mixer->setLevels(c.first, kFull, 0), DeviceStatus::Ok);

    std::string error;
    auto graph = media::Graph::create("sound", &error);
    ASSERT_TRUE(graph) << error;
    auto source = graph->addDeviceSource(device, "Sound Source", &error);
    ASSERT_TRUE(source) << error;
    SoundLevels levels;
    auto sink = graph->addFrameSink("Sound", levels.callback(), {}, &error);
    ASSERT_TRUE(sink) << error;
    ASSERT_TRUE(graph->connect(source->findPin("Capture"), sink->findPin("sink"), &error)) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(levels.settlesAt(kTone, kTone)) << "full level: " << levels.seen();

    ASSERT_EQ(mixer->setLevels(c.first, c.level, c.balance), DeviceStatus::Ok);
    if (c.selectSecond) {
        ASSERT_EQ(mixer->setLevels(c.second, 0, 0), DeviceStatus::Ok);
        ASSERT_EQ(mixer->selectInput(c.second), DeviceStatus::Ok);
    }
    EXPECT_TRUE(levels.settlesAt(kTone * c.left, kTone * c.right)) << levels.seen();
    graph->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Mixer, SimulatedSoundTest,
    ::testing::Values(
        SoundCase{"MicFull", media::kSimulatedMicrophoneKey, "Mic", "Line", kFull, 0, false, 1.0, 1.0},
        SoundCase{"MicHalf", media::kSimulatedMicrophoneKey, "Mic", "Line", kFull / 2, 0, false, 0.5, 0.5},
        SoundCase{"MicZero", media::kSimulatedMicrophoneKey, "Mic", "Line", 0, 0, false, 0.0, 0.0},
        SoundCase{"MicLeft", media::kSimulatedMicrophoneKey, "Mic", "Line", kFull, -32768, false, 1.0, 0.0},
        SoundCase{"MicHalfRight", media::kSimulatedMicrophoneKey, "Mic", "Line", kFull, 16384, false, 0.5,
                  1.0},
        SoundCase{"MicSwitchedOff", media::kSimulatedMicrophoneKey, "Mic", "Line", kFull, 0, true, 0.0, 0.0},
        SoundCase{"TunerHalfLeft", media::kSimulatedTunerAudioKey, "Tuner Audio", "Line In", kFull / 2,
                  -32768, false, 0.5, 0.0},
        SoundCase{"TunerSwitchedOff", media::kSimulatedTunerAudioKey, "Tuner Audio", "Line In", kFull, 0,
                  true, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<SoundCase>& Info) { return std::string(Info.param.name); });

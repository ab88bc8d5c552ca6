// The simulated DV camcorder: whole DV frames with their sound as dv1394src
// delivers them, the tape's position in the picture and its time code in
// the frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "platform/media/MediaSystem.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DvTimeCode.h"
#include "platform/media/devices/TapeTransport.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/platform/media/GraphTestSupport.h"

namespace media = quorvid::platform::media;
namespace tape = quorvid::platform::media::tape;
using media::DeviceStatus;

namespace {

// "<camcorder> ! <Tail> ! appsink", running.
class Running {
public:
    Running(const media::CaptureDeviceDescriptor& Device, const std::string& Tail)
    {
        // The launch line is the factory followed by each property as name=value, then the tail
        // and the sink.
        std::string description = Device.sourceFactory;
        for (const auto& [name, value] : Device.sourceProperties)
            description += " " + name + "=" + value;
        // sync=false hands samples over as soon as they exist; max-buffers=2 with drop=true keeps
        // only the newest two, so next() never reads far into the past.
        description += " ! " + Tail + " ! appsink name=sink sync=false max-buffers=2 drop=true";
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        // A parse error is a test failure, but a pipeline may still come back, so the null check
        // that ends construction is separate.
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        if (!pipeline_)
            return;
        // The sink is looked up by the name given in the launch line; the reference is released in
        // the destructor.
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        EXPECT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    ~Running()
    {
        if (sink_)
            gst_object_unref(sink_);
        if (pipeline_) {
            // The pipeline is stopped before its last reference goes, so its streaming threads end
            // first.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // The bytes of a sample made after the call.
    std::vector<std::uint8_t> next(int Skip = 3)
    {
        std::vector<std::uint8_t> bytes;
        // Skip+1 samples are pulled and only the last is kept: with Skip=3 the first three, which
        // may predate the call, are dropped and the fourth is read. A null sink_ (failed
        // construction) returns empty bytes.
        for (int i = 0; i <= Skip && sink_; ++i) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_SECOND);
            if (!sample) {
                ADD_FAILURE() << "no sample";
                return bytes;
            }
            if (i == Skip) {
                GstMapInfo map;
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    bytes.assign(map.data, map.data + map.size);
                    gst_buffer_unmap(buffer, &map);
                }
                // The caps string is replaced on each kept sample; reset frees the previous one
                // through GFree.
                caps_.reset(gst_caps_to_string(gst_sample_get_caps(sample)));
            }
            gst_sample_unref(sample);
        }
        return bytes;
    }
    // Empty until a sample has been kept.
    std::string caps() const { return caps_ ? std::string(caps_.get()) : ""; }

private:
    // Deleter so the string from gst_caps_to_string is released with g_free.
    struct GFree {
        void operator()(gchar* Text) const { g_free(Text); }
    };
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    std::unique_ptr<gchar, GFree> caps_;
};

// The tape frame number (low 14 bits) in the blocks of a 720x576 GRAY8
// picture; nullopt without the white-black-white marker (the live camera).
std::optional<int> TapeNumber(const std::vector<std::uint8_t>& Luma)
{
    // The blocks are read from row 60, so at least 80 full rows of 720 bytes must be there.
    if (Luma.size() < 720u * 80u)
        return std::nullopt;
    auto white = [&](int Block) {
        // Each block is 40 pixels wide starting at column 40, and its middle pixel in row 60 is
        // tested: block 0 is column 60, block 16 is column 700; above 128 counts as white.
        return Luma[std::size_t(60) * 720 + 40 + std::size_t(Block) * 40 + 20] > 128;
    };
    if (!white(0) || white(1) || !white(2))
        return std::nullopt;
    int number = 0;
    // Blocks 3 to 16 are 14 bits, most significant first: only block 16 white reads 1, all of them
    // white reads 16383.
    for (int block = 3; block <= 16; ++block)
        number = number * 2 + (white(block) ? 1 : 0);
    return number;
}

class SimulatedCamcorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(media::InitialiseMedia());
        // Both resets run before each test, so no tape, mode or unplug state carries over from an
        // earlier one.
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        // Listed from the start, as a camcorder connected before the program starts.
        EXPECT_TRUE(media::SimulatedDevicePlugged(media::kSimulatedCamcorderKey));
        device_ = quorvid::test::SimulatedDevice(media::kSimulatedCamcorderKey);
        transport_ = media::OpenTapeTransport(device_);
        ASSERT_TRUE(transport_);
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    media::CaptureDeviceDescriptor device_;
    std::unique_ptr<media::TapeTransport> transport_;
};

} // namespace

TEST_F(SimulatedCamcorderTest, DeliversWholeDvFramesWithTheTapesTimeCode)
{
    EXPECT_TRUE(media::IsDvCamcorder(device_));
    // 25*61+7 is 1532 frames; at 25 frames a second that is 1 minute, 1 second and frame 7, which
    // is the time code the last check expects.
    media::SetSimulatedTape(25 * 600, 25 * 61 + 7);
    // Freeze shows the tape at the set position; the stopped camcorder would show the live camera
    // instead.
    ASSERT_EQ(transport_->setMode(tape::kFreeze), DeviceStatus::Ok);
    Running run(device_, "identity");
    const auto frame = run.next();
    // A whole PAL DV frame is 12 DIF sequences of 150 blocks of 80 bytes, so 144000 bytes: the
    // source must deliver frames whole, not split or joined.
    ASSERT_EQ(frame.size(), 144'000u);
    // The DV caps mark a multiplexed stream with picture and sound, the form dvdemux takes.
    EXPECT_NE(run.caps().find("systemstream=(boolean)true"), std::string::npos) << run.caps();
    EXPECT_EQ(media::ReadDvTimeCode(frame.data(), frame.size()), (media::TapeTimeCode{0, 1, 1, 7}));
}

TEST_F(SimulatedCamcorderTest, ThePictureShowsTheTapePosition)
{
    media::SetSimulatedTape(25 * 600, 1000);
    // Decoding to 720x576 GRAY8 gives TapeNumber one byte per pixel to read.
    Running run(device_, "dvdemux ! avdec_dvvideo ! videoconvert ! video/x-raw,format=GRAY8");
    EXPECT_EQ(TapeNumber(run.next()), std::nullopt) << "stopped: the live camera";

    ASSERT_EQ(transport_->setMode(tape::kFreeze), DeviceStatus::Ok);
    EXPECT_EQ(TapeNumber(run.next()), 1000);
    ASSERT_EQ(transport_->setMode(tape::kStepForward), DeviceStatus::Ok);
    EXPECT_EQ(TapeNumber(run.next()), 1001);
    ASSERT_EQ(transport_->setMode(tape::kStepReverse), DeviceStatus::Ok);
    // Two reverse steps from 1001 go back past 1000 to 999.
    ASSERT_EQ(transport_->setMode(tape::kStepReverse), DeviceStatus::Ok);
    EXPECT_EQ(TapeNumber(run.next()), 999);

    ASSERT_EQ(transport_->setMode(tape::kPlay), DeviceStatus::Ok);
    const auto first = TapeNumber(run.next());
    // Ten more samples are skipped so playing has time to move the tape.
    const auto later = TapeNumber(run.next(10));
    ASSERT_TRUE(first && later);
    EXPECT_GT(*later, *first) << "play moves the tape";
    ASSERT_EQ(transport_->setMode(tape::kFreeze), DeviceStatus::Ok);
    const auto frozen = TapeNumber(run.next());
    // Even after ten more samples the frozen picture keeps the same number.
    EXPECT_EQ(TapeNumber(run.next(10)), frozen) << "freeze holds it";
}

// The sound interleaved in the frames, as a camcorder records it: 48 kHz
// stereo, 1920 samples a PAL frame, a tone rather than silence.
TEST_F(SimulatedCamcorderTest, TheFramesCarryTheirSound)
{
    {
        // Scoped so this pipeline is gone before the next one opens the same device.
        Running frames(device_, "identity");
        ASSERT_EQ(frames.next().size(), 144'000u);
        EXPECT_NE(frames.caps().find("framerate=(fraction)25/1"), std::string::npos) << frames.caps();
    }

    Running sound(device_, "dvdemux ! audio/x-raw ! queue");
    const auto samples = sound.next();
    EXPECT_NE(sound.caps().find("rate=(int)48000"), std::string::npos) << sound.caps();
    EXPECT_NE(sound.caps().find("channels=(int)2"), std::string::npos) << sound.caps();
    // At 48000 samples a second and 25 frames, one frame holds 1920 samples of 2 channels of 2
    // bytes: 7680 bytes.
    ASSERT_EQ(samples.size(), 1920u * 4u);
    int loudest = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(std::int16_t(samples[i] | (samples[i + 1] << 8)))));
    EXPECT_GT(loudest, 1000);
}

TEST_F(SimulatedCamcorderTest, UnpluggedCamcorderRefusesCommands)
{
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedCamcorderKey));
    int mode = 0;
    // While unplugged both commands and queries report Gone.
    EXPECT_EQ(transport_->setMode(tape::kPlay), DeviceStatus::Gone);
    EXPECT_EQ(transport_->mode(mode), DeviceStatus::Gone);
    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedCamcorderKey));
    // After replugging the same transport object works again, without reopening.
    EXPECT_EQ(transport_->setMode(tape::kPlay), DeviceStatus::Ok);
}

// The simulated webcam and TV card show what their controls, inputs and
// tuner do, in frames grabbed from a running pipeline.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "platform/media/MediaSystem.h"
#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/PictureControls.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/platform/media/GraphTestSupport.h"

namespace media = quorvid::platform::media;
using media::DeviceStatus;

namespace {

// Every source is scaled to this small size, so frames from different devices compare pixel by
// pixel.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Frame {
    std::vector<std::uint8_t> luma; // kWidth x kHeight, grey

    double mean() const
    {
        double sum = 0;
        for (auto v : luma)
            sum += v;
        // An empty frame (a failed grab) yields 0 rather than dividing by zero.
        return luma.empty() ? 0 : sum / double(luma.size());
    }
    // The standard deviation of the grey values: a flat picture gives near 0, snow gives a large
    // value.
    double deviation() const
    {
        const double m = mean();
        double sum = 0;
        for (auto v : luma)
            sum += (v - m) * (v - m);
        return luma.empty() ? 0 : std::sqrt(sum / double(luma.size()));
    }
    // Mean absolute difference to Other, mirrored left to right when asked.
    double difference(const Frame& Other, bool Mirrored) const
    {
        double sum = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                sum += std::abs(int(luma[std::size_t(y * kWidth + x)]) -
                                int(Other.luma[std::size_t(y * kWidth + (Mirrored ? kWidth - 1 - x : x))]));
        return sum / double(kWidth * kHeight);
    }
};

// "<device> ! videoconvert ! videoscale ! GRAY8 64x48 ! appsink", running.
class Grabber {
public:
    Grabber(const media::CaptureDeviceDescriptor& Device, const char* Pattern)
    {
        // Built element by element rather than parsed, so the source's pattern can be set before
        // it runs.
        pipeline_ = gst_pipeline_new("picture");
        GstElement* source = gst_element_factory_make(Device.sourceFactory.c_str(), nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* scale = gst_element_factory_make("videoscale", nullptr);
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        sink_ = gst_element_factory_make("appsink", nullptr);
        if (!source || !convert || !scale || !filter || !sink_) {
            ADD_FAILURE() << "elements missing";
            return;
        }
        for (const auto& [name, value] : Device.sourceProperties)
            gst_util_set_object_arg(G_OBJECT(source), name.c_str(), value.c_str());
        // A null Pattern leaves the source's own picture, as the TV card test needs.
        if (Pattern)
            g_object_set(source, "pattern", Pattern, nullptr);
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width",
                                            G_TYPE_INT, kWidth, "height", G_TYPE_INT, kHeight, nullptr);
        // The filter holds its own reference to the caps, so the local one is released at once.
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        // One buffer with drop keeps only the newest frame waiting in the sink.
        g_object_set(sink_, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), source, convert, scale, filter, sink_, nullptr);
        EXPECT_TRUE(gst_element_link_many(source, convert, scale, filter, sink_, nullptr));
        EXPECT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    ~Grabber()
    {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // A frame made after the call: a few are let through first, since one
    // may already be on its way.
    Frame next()
    {
        Frame frame;
        // Four frames are pulled and only the fourth (i == 3) is copied, so frames queued before
        // the call are passed over.
        for (int i = 0; i < 4; ++i) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 5 * GST_SECOND);
            if (!sample) {
                ADD_FAILURE() << "no frame";
                return frame;
            }
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (i == 3 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // GRAY8 rows are padded to 4 bytes; 64 is a multiple.
                frame.luma.assign(map.data, map.data + std::min<std::size_t>(map.size, kWidth * kHeight));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        // A missed mapping leaves the frame empty, which fails here.
        EXPECT_EQ(frame.luma.size(), std::size_t(kWidth * kHeight));
        return frame;
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
};

class SimulatedPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(media::InitialiseMedia());
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    // Only device state is reset afterwards; the device list is reset in the next SetUp.
    void TearDown() override { media::ResetSimulatedDeviceState(); }
};

} // namespace

TEST_F(SimulatedPictureTest, WebcamControlsChangeTheRunningPicture)
{
    const auto device = quorvid::test::SimulatedDevice(media::kSimulatedWebcamKey);
    auto controls = media::OpenPictureControls(device);
    ASSERT_TRUE(controls);
    {
        Grabber grabber(device, "black");
        const double dark = grabber.next().mean();
        // Raising brightness on the running black pattern must lift the mean grey by more than 60.
        ASSERT_EQ(
            controls->set(media::PictureControlTable::VideoQuality, 0, 64, media::kPictureControlManual),
            DeviceStatus::Ok);
        const double bright = grabber.next().mean();
        EXPECT_GT(bright, dark + 60) << "brightness raised while streaming";
    }
    // Brightness goes back to 0 so it does not mask the flip comparison.
    ASSERT_EQ(controls->set(media::PictureControlTable::VideoQuality, 0, 0, media::kPictureControlManual),
              DeviceStatus::Ok);
    Grabber grabber(device, "smpte");
    const Frame plain = grabber.next();
    ASSERT_EQ(controls->setVideoControlMode(media::kVideoControlFlipHorizontal), DeviceStatus::Ok);
    const Frame mirrored = grabber.next();
    // SMPTE bars differ left to right, so the flipped frame matches the plain one mirrored (under
    // 8) and not as it stands (over 30).
    EXPECT_LT(mirrored.difference(plain, true), 8.0);
    EXPECT_GT(mirrored.difference(plain, false), 30.0);
}

TEST_F(SimulatedPictureTest, TvCardShowsItsStationsInputsAndSnow)
{
    // One station at 183.25 MHz, showing white.
    media::SetSimulatedStations({{183'250'000, "white"}});
    const auto device = quorvid::test::SimulatedDevice(media::kSimulatedTunerKey);
    auto tuner = media::OpenAnalogTuner(device);
    auto controls = media::OpenVideoDeviceControls(device);
    ASSERT_TRUE(tuner && controls);
    ASSERT_EQ(tuner->setFrequency(183'250'000), DeviceStatus::Ok);
    ASSERT_EQ(controls->routeVideoInput(2), DeviceStatus::Ok);
    // Held in an optional so the pipeline can be stopped and rebuilt around the input change.
    std::optional<Grabber> grabber;
    grabber.emplace(device, nullptr);
    const Frame svideo = grabber->next();
    EXPECT_GT(svideo.deviation(), 20.0) << "the S-video input's own picture";
    // Switching the video input while streaming is refused with Busy.
    EXPECT_EQ(controls->routeVideoInput(0), DeviceStatus::Busy) << "no input switching while streaming";
    // The crossbar gets its own controls object but still sees the running stream.
    auto crossbar = media::MakeDeviceCrossbar(
        std::shared_ptr<media::VideoDeviceControls>(media::OpenVideoDeviceControls(device)));
    ASSERT_TRUE(crossbar);
    EXPECT_EQ(crossbar->routeStatus(0, 0), DeviceStatus::Busy) << "the crossbar says why";
    EXPECT_EQ(crossbar->routeStatus(1, 4), DeviceStatus::Ok) << "the sound input switches while streaming";
    EXPECT_EQ(crossbar->routeStatus(0, 3), DeviceStatus::OutOfRange) << "a sound input on the video output";
    EXPECT_EQ(crossbar->routeStatus(1, 3), DeviceStatus::Ok);
    // Routed while stopped, as the engine does by rebuilding its graph.
    grabber.reset();
    ASSERT_EQ(controls->routeVideoInput(0), DeviceStatus::Ok);
    grabber.emplace(device, nullptr);
    const Frame station = grabber->next();
    // A bright, flat picture: the station's white, not snow.
    EXPECT_GT(station.mean(), 200.0) << "the station's white picture";
    EXPECT_LT(station.deviation(), 10.0);
    // Retuning while running needs no rebuild; 300 MHz has no station, so the picture turns to
    // snow.
    ASSERT_EQ(tuner->setFrequency(300'000'000), DeviceStatus::Ok);
    const Frame snow = grabber->next();
    EXPECT_GT(snow.deviation(), 40.0) << "snow without a station";
}

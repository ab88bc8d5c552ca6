#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <gst/gst.h>

#include "platform/media/MediaSystem.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/LiveBeat.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace media = quorvid::platform::media;

namespace {

// Builds "<source> ! fakesink" from a descriptor, as a graph would, and runs
// it until the sink has seen a few buffers. Returns the number of buffers.
int BuffersFrom(const media::CaptureDeviceDescriptor& Device)
{
    GstElement* pipeline = gst_pipeline_new("probe");
    GstElement* source = gst_element_factory_make(Device.sourceFactory.c_str(), nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!pipeline || !source || !sink) {
        ADD_FAILURE() << "cannot make " << Device.sourceFactory;
        return 0;
    }
    for (const auto& [name, value] : Device.sourceProperties)
        gst_util_set_object_arg(G_OBJECT(source), name.c_str(), value.c_str());
    g_object_set(G_OBJECT(source), "num-buffers", 5, nullptr);
    g_object_set(G_OBJECT(sink), "signal-handoffs", TRUE, nullptr);
    int buffers = 0;
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &buffers);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    EXPECT_TRUE(gst_element_link(source, sink));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) << Device.friendlyName;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return buffers;
}

} // namespace

TEST(SimulatedSources, EverySimulatedDeviceDeliversSamples)
{
    ASSERT_TRUE(media::InitialiseMedia());
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    int devices = 0;
    for (auto deviceClass : {media::DeviceClass::VideoCapture, media::DeviceClass::AudioCapture})
        for (const auto& device : media::EnumerateCaptureDevices(deviceClass)) {
            if (device.provider != media::kSimulatedDeviceProvider)
                continue;
            ++devices;
            const int buffers = BuffersFrom(device);
            if (deviceClass == media::DeviceClass::VideoCapture) {
                // A camera drops the frames a busy machine did not take in time.
                EXPECT_GE(buffers, 1) << device.friendlyName;
                EXPECT_LE(buffers, 5) << device.friendlyName;
            } else {
                EXPECT_EQ(buffers, 5) << device.friendlyName;
            }
        }
    unsetenv("QUORVID_SIMULATED_DEVICES");
    EXPECT_EQ(devices, 5); // webcam, TV card, camcorder and the two sound devices
}

// The stamps of a live simulated source on a machine that keeps its beat, one
// that falls behind it, and one that catches up: on the beat's places, never
// behind the clock by a period or more, never two on one place.
TEST(SimulatedSources, LiveFramesAreHeldToTheClockAsACamerasAre)
{
    constexpr std::uint64_t kPeriod = 40;
    struct Frame {
        std::uint64_t beat, now;
        std::optional<std::uint64_t> stamp;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"on the beat", {{0, 5, 0}, {40, 44, 40}, {80, 120, 80}, {120, 121, 120}}},
        {"a place a rounding short", {{0, 1, 0}, {39, 40, 39}, {79, 80, 79}}},
        {"falling behind", {{0, 5, 0}, {40, 100, 80}, {80, 190, 160}, {120, 260, 240}}},
        {"catching up", {{0, 100, 80}, {40, 105, std::nullopt}, {80, 110, std::nullopt}, {120, 141, 120}}},
        {"back on the beat", {{0, 100, 80}, {160, 161, 160}, {200, 201, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::LiveBeat beat;
        for (const Frame& f : c.frames)
            EXPECT_EQ(beat.stamp(f.beat, f.now, kPeriod), f.stamp) << f.beat << " at " << f.now;
        beat.reset();
        EXPECT_EQ(beat.stamp(0, 0, kPeriod), std::optional<std::uint64_t>(0)) << "a new stream starts afresh";
    }
}

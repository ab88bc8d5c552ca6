/*
 * Exercises video device controls on the simulated webcam and tuner that device enumeration
 * supplies when QUORVID_SIMULATED_DEVICES is set. It covers the device kind, the supported
 * analogue standards and tuner signal, input and standard selection, the crossbar built over a
 * device's inputs, and the two-way mapping between V4L2 standard bits and the application's
 * standard mask. Input and standard choices outlive the handle that made them. For that reason the
 * tests that change them set input 0, standard 0x10 or the tuner routes again before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <linux/videodev2.h>

#include "platform/media/CaptureDevices.h"
#include "platform/media/Crossbar.h"
#include "platform/media/VideoDeviceControls.h"

namespace media = quorvid::platform::media;

namespace {

// Sets the variable with overwrite on, calls ResetSimulatedDevices and returns the first simulated
// video-capture device with the key. If there is none, it records a non-fatal failure and returns
// a default descriptor, which the callers' null checks then catch.
media::CaptureDeviceDescriptor Simulated(const char* Key)
{
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    for (auto& device : media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture))
        if (device.simulated && device.stableKey == Key)
            return device;
    ADD_FAILURE() << "simulated device missing: " << Key;
    return {};
}

} // namespace

TEST(DeviceControls, SimulatedDevicesHaveTheirKinds)
{
    auto webcam = media::OpenVideoDeviceControls(Simulated(media::kSimulatedWebcamKey));
    auto tuner = media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(webcam && tuner);
    // A webcam supports no analogue standard (mask 0) and has no tuner signal.
    EXPECT_EQ(media::KindOfVideoDevice(*webcam), media::VideoDeviceKind::Other);
    EXPECT_EQ(media::KindOfVideoDevice(*tuner), media::VideoDeviceKind::TVTuner);
    EXPECT_EQ(webcam->supportedStandards(), 0u);
    EXPECT_NE(tuner->supportedStandards() & 0x40, 0u) << "PAL G offered";
    EXPECT_TRUE(tuner->tunerSignal().has_value());
    EXPECT_FALSE(webcam->tunerSignal().has_value());
}

TEST(DeviceControls, SimulatedTunerInputsAndStandardsAreChecked)
{
    auto tuner = media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(tuner);
    const auto inputs = tuner->inputs();
    // Three inputs, indices 0 to 2, the first being the tuner.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].type, media::VideoInputType::Tuner);
    // Both an index past the end and a negative index are refused.
    EXPECT_FALSE(tuner->selectInput(3));
    EXPECT_FALSE(tuner->selectInput(-1));
    EXPECT_TRUE(tuner->selectInput(2));
    // State belongs to the device, not to one handle on it.
    EXPECT_EQ(media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey))->currentInput(), 2);
    // A mask with two bits set is refused even if each bit is supported, and a single bit the
    // tuner does not offer is refused too.
    EXPECT_FALSE(tuner->setStandard(0x10 | 0x20)) << "one standard at a time";
    EXPECT_FALSE(tuner->setStandard(0x2)) << "not offered";
    EXPECT_TRUE(tuner->setStandard(0x100));
    EXPECT_EQ(tuner->currentStandard(), 0x100u);
    // Puts input 0 and standard 0x10 back, since the state stays on the device after this handle
    // is gone.
    tuner->selectInput(0);
    tuner->setStandard(0x10);
}

TEST(DeviceControls, NodesThatAreNotVideoDevicesAreRefused)
{
    // Both a missing path and an existing node that is not a video device give nullptr.
    EXPECT_EQ(media::OpenV4l2Controls("/nonexistent/video0"), nullptr);
    EXPECT_EQ(media::OpenV4l2Controls("/dev/null"), nullptr);
}

TEST(DeviceControls, StandardBitsMapBothWays)
{
    struct Case {
        std::uint64_t v4l2;
        media::AnalogStandardMask mask;
    };
    // Each row pairs a V4L2 standard constant with the mask it must map to; V4L2_STD_PAL_BG maps
    // to two mask bits at once.
    const Case cases[] = {
        {V4L2_STD_NTSC_M, 0x1},      {V4L2_STD_NTSC_M_JP, 0x2},    {V4L2_STD_PAL_B, 0x10},
        {V4L2_STD_PAL_G, 0x40},      {V4L2_STD_PAL_I, 0x100},      {V4L2_STD_PAL_Nc, 0x100000},
        {V4L2_STD_SECAM_L, 0x40000}, {V4L2_STD_SECAM_LC, 0x80000}, {V4L2_STD_PAL_BG, 0x10 | 0x40},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::StandardMaskFromV4l2(c.v4l2), c.mask) << std::hex << c.v4l2;
        EXPECT_EQ(media::StandardMaskFromV4l2(media::V4l2StdFromStandardMask(c.mask)), c.mask);
        // Converting back may set more V4L2 bits than the original, but it must keep all of the
        // original's bits.
        EXPECT_EQ(media::V4l2StdFromStandardMask(c.mask) & c.v4l2, c.v4l2);
    }
    EXPECT_EQ(media::StandardMaskFromV4l2(0), 0u);
    EXPECT_EQ(media::V4l2StdFromStandardMask(0x8), 0u) << "unused bit";
}

TEST(DeviceControls, SimulatedTunerCrossbarHasRelatedAudioPins)
{
    std::shared_ptr<media::VideoDeviceControls> controls =
        media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    auto crossbar = media::MakeDeviceCrossbar(controls);
    ASSERT_TRUE(crossbar);
    int outputs = 0, inputs = 0;
    ASSERT_TRUE(crossbar->pinCounts(outputs, inputs));
    // Two outputs (video, audio) and five inputs: three video pins, then two audio pins.
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 5);
    // Each row gives a pin's physical type and its related pin. Tuner video (0) pairs with tuner
    // audio (3), composite and S-Video pair with line audio (4), and each audio pin points back to
    // a video pin.
    const int expected[][2] = {{media::PhysConn_Video_Tuner, 3},
                               {media::PhysConn_Video_Composite, 4},
                               {media::PhysConn_Video_SVideo, 4},
                               {media::PhysConn_Audio_Tuner, 0},
                               {media::PhysConn_Audio_Line, 1}};
    for (int i = 0; i < 5; ++i) {
        media::CrossbarPinInfo info;
        ASSERT_TRUE(crossbar->pinInfo(true, i, info));
        EXPECT_EQ(info.physicalType, expected[i][0]) << i;
        EXPECT_EQ(info.relatedIndex, expected[i][1]) << i;
    }
    // Output 0 is the video output, and input 3 is an audio pin.
    EXPECT_FALSE(crossbar->canRoute(0, 3)) << "audio input to the video output";
    // Routing video output 0 to pin 1 selects device input 1. Routing audio output 1 to pin 4
    // selects audio input 4 - 3 = 1, because the audio pins follow the three video pins.
    EXPECT_TRUE(crossbar->route(0, 1));
    EXPECT_TRUE(crossbar->route(1, 4));
    EXPECT_EQ(controls->currentInput(), 1);
    EXPECT_EQ(controls->currentAudioInput(), 1);
    int routed = -1;
    EXPECT_TRUE(crossbar->isRoutedTo(1, routed));
    EXPECT_EQ(routed, 4);
    // Routes back to tuner video and tuner audio, leaving input 0 and audio input 0.
    crossbar->route(0, 0);
    crossbar->route(1, 3);

    auto webcam = std::shared_ptr<media::VideoDeviceControls>(
        media::OpenVideoDeviceControls(Simulated(media::kSimulatedWebcamKey)));
    EXPECT_EQ(media::MakeDeviceCrossbar(webcam), nullptr) << "one input: nothing to switch";
}

TEST(DeviceControls, PhysicalTypesFromInputNames)
{
    struct Case {
        const char* name;
        media::VideoInputType type;
        int expected;
    };
    // Connector words in the name decide the type. A Tuner-type input gives the tuner connector,
    // and a camera name with no known connector word falls back to composite.
    const Case cases[] = {
        {"Television", media::VideoInputType::Tuner, media::PhysConn_Video_Tuner},
        {"S-Video", media::VideoInputType::Camera, media::PhysConn_Video_SVideo},
        {"Composite1", media::VideoInputType::Camera, media::PhysConn_Video_Composite},
        {"Component", media::VideoInputType::Camera, media::PhysConn_Video_YRYBY},
        {"SCART RGB", media::VideoInputType::Camera, media::PhysConn_Video_SCART},
        {"Camera 1", media::VideoInputType::Camera, media::PhysConn_Video_Composite},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::PhysicalTypeOfVideoInput({0, c.name, c.type, 0, 0}), c.expected) << c.name;
    EXPECT_EQ(media::PhysicalTypeOfAudioInput({0, "Tuner Audio"}), media::PhysConn_Audio_Tuner);
    EXPECT_EQ(media::PhysicalTypeOfAudioInput({0, "Mic"}), media::PhysConn_Audio_Mic);
    EXPECT_EQ(media::PhysicalTypeOfAudioInput({0, "Line In"}), media::PhysConn_Audio_Line);
}

/*
 * Exercises the video device control layer against the simulated capture devices, hand-built
 * simulated V4L2 devices and the standard-mask conversion helpers. Most tests reach a device
 * through Simulated(), which sets the simulated-devices environment variable, resets the simulated
 * devices and picks one by provider and stable key from the enumerated video capture devices.
 * Settings such as the selected input, standard and crossbar routing stay with the simulated
 * device rather than with a handle, so tests that change them set them back at the end. The
 * crossbar test drives a controls object through a crossbar built over it and reads the effect
 * back from the controls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <linux/videodev2.h>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedV4l2.h"

namespace media = quorvid::platform::media;

namespace {

// Sets the environment variable before resetting and enumerating, so the enumeration that follows
// sees simulated devices; a device matches only when both the provider and the stable key agree.
media::CaptureDeviceDescriptor Simulated(const char* Key)
{
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    for (auto& device : media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture))
        if (device.provider == media::kSimulatedDeviceProvider && device.stableKey == Key)
            return device;
    // On a miss the test is marked failed but continues with a default descriptor.
    ADD_FAILURE() << "simulated device missing: " << Key;
    return {};
}

} // namespace

// The webcam offers no analog standards (mask 0) and no tuner signal, while the tuner reports
// both.
TEST(DeviceControls, SimulatedDevicesHaveTheirKinds)
{
    auto webcam = media::OpenVideoDeviceControls(Simulated(media::kSimulatedWebcamKey));
    auto tuner = media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(webcam && tuner);
    EXPECT_EQ(media::KindOfVideoDevice(*webcam), media::VideoDeviceKind::Other);
    EXPECT_EQ(media::KindOfVideoDevice(*tuner), media::VideoDeviceKind::TVTuner);
    EXPECT_EQ(webcam->supportedStandards(), 0u);
    // 0x40 is the mask bit that StandardBitsMapBothWays pairs with V4L2_STD_PAL_G.
    EXPECT_NE(tuner->supportedStandards() & 0x40, 0u) << "PAL G offered";
    EXPECT_TRUE(tuner->tunerSignal().has_value());
    EXPECT_FALSE(webcam->tunerSignal().has_value());
}

TEST(DeviceControls, SimulatedTunerInputsAndStandardsAreChecked)
{
    auto tuner = media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(tuner);
    const auto inputs = tuner->inputs();
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].type, media::VideoInputType::Tuner);
    // The tuner has three inputs, so only indices 0..2 are accepted and both 3 and -1 are refused.
    EXPECT_FALSE(tuner->selectInput(3));
    EXPECT_FALSE(tuner->selectInput(-1));
    EXPECT_TRUE(tuner->selectInput(2));
    // State belongs to the device, not to one handle on it.
    EXPECT_EQ(media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey))->currentInput(), 2);
    EXPECT_FALSE(tuner->setStandard(0x10 | 0x20)) << "one standard at a time";
    EXPECT_FALSE(tuner->setStandard(0x2)) << "not offered";
    EXPECT_TRUE(tuner->setStandard(0x100));
    EXPECT_EQ(tuner->currentStandard(), 0x100u);
    // Device state outlives these handles and later tests open the same simulated tuner, so the
    // test puts the input and standard back to 0 and 0x10.
    tuner->selectInput(0);
    tuner->setStandard(0x10);
}

TEST(DeviceControls, NodesThatAreNotVideoDevicesAreRefused)
{
    // Neither a missing path nor a character device that is not a V4L2 node yields a controls
    // object.
    EXPECT_EQ(media::OpenV4l2Controls("/nonexistent/video0"), nullptr);
    EXPECT_EQ(media::OpenV4l2Controls("/dev/null"), nullptr);
}

TEST(DeviceControls, StandardBitsMapBothWays)
{
    // Each case pairs a V4L2_STD_* value with the analog standard mask it corresponds to; PAL_BG
    // is a combined V4L2 value and maps to two bits.
    struct Case {
        std::uint64_t v4l2;
        media::AnalogStandardMask mask;
    };
    const Case cases[] = {
        {V4L2_STD_NTSC_M, 0x1},      {V4L2_STD_NTSC_M_JP, 0x2},    {V4L2_STD_PAL_B, 0x10},
        {V4L2_STD_PAL_G, 0x40},      {V4L2_STD_PAL_I, 0x100},      {V4L2_STD_PAL_Nc, 0x100000},
        {V4L2_STD_SECAM_L, 0x40000}, {V4L2_STD_SECAM_LC, 0x80000}, {V4L2_STD_PAL_BG, 0x10 | 0x40},
    };
    for (const auto& c : cases) {
        // Three checks per case: V4L2 to mask, mask to V4L2 and back to the same mask, and the
        // V4L2 value built from the mask containing at least the original bits. The conversion may
        // therefore set extra V4L2 bits but may not drop any.
        EXPECT_EQ(media::StandardMaskFromV4l2(c.v4l2), c.mask) << std::hex << c.v4l2;
        EXPECT_EQ(media::StandardMaskFromV4l2(media::V4l2StdFromStandardMask(c.mask)), c.mask);
        EXPECT_EQ(media::V4l2StdFromStandardMask(c.mask) & c.v4l2, c.v4l2);
    }
    EXPECT_EQ(media::StandardMaskFromV4l2(0), 0u);
    // Bit 0x8 has no V4L2 counterpart, so it converts to no V4L2 bits at all.
    EXPECT_EQ(media::V4l2StdFromStandardMask(0x8), 0u) << "unused bit";
}

TEST(DeviceControls, SimulatedTunerCrossbarHasRelatedAudioPins)
{
    std::shared_ptr<media::VideoDeviceControls> controls =
        media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    // The crossbar shares ownership of the controls, so routing through it changes what the
    // controls report as current inputs.
    auto crossbar = media::MakeDeviceCrossbar(controls);
    ASSERT_TRUE(crossbar);
    int outputs = 0, inputs = 0;
    ASSERT_TRUE(crossbar->pinCounts(outputs, inputs));
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(inputs, 5);
    // Input pins 0..2 are video and 3..4 are audio. Each pin's related index names the pin of the
    // other kind that goes with it: the video tuner (pin 0) goes with tuner audio (pin 3), and
    // both composite and S-Video go with line audio (pin 4).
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
    // Output 0 carries video, so an audio input pin cannot be routed there.
    EXPECT_FALSE(crossbar->canRoute(0, 3)) << "audio input to the video output";
    // Output 0 to pin 1 selects video input 1 (composite). Output 1 to pin 4 selects audio input
    // 1, which is pin 4 less the three video pins.
    EXPECT_TRUE(crossbar->route(0, 1));
    EXPECT_TRUE(crossbar->route(1, 4));
    EXPECT_EQ(controls->currentInput(), 1);
    EXPECT_EQ(controls->currentAudioInput(), 1);
    int routed = -1;
    EXPECT_TRUE(crossbar->isRoutedTo(1, routed));
    EXPECT_EQ(routed, 4);
    // The routing is put back to pins 0 and 3, since the state stays on the simulated tuner that
    // later tests open.
    crossbar->route(0, 0);
    crossbar->route(1, 3);

    auto webcam = std::shared_ptr<media::VideoDeviceControls>(
        media::OpenVideoDeviceControls(Simulated(media::kSimulatedWebcamKey)));
    // A device with one input has nothing to switch, so no crossbar is made for it.
    EXPECT_EQ(media::MakeDeviceCrossbar(webcam), nullptr) << "one input: nothing to switch";
}

TEST(DeviceControls, PhysicalTypesFromInputNames)
{
    struct Case {
        const char* name;
        media::VideoInputType type;
        int expected;
    };
    const Case cases[] = {
        {"Television", media::VideoInputType::Tuner, media::PhysConn_Video_Tuner},
        {"S-Video", media::VideoInputType::Camera, media::PhysConn_Video_SVideo},
        {"Composite1", media::VideoInputType::Camera, media::PhysConn_Video_Composite},
        {"Component", media::VideoInputType::Camera, media::PhysConn_Video_YRYBY},
        {"SCART RGB", media::VideoInputType::Camera, media::PhysConn_Video_SCART},
        {"Camera 1", media::VideoInputType::Camera, media::PhysConn_Video_Composite},
    };
    // Names that name a connector decide the type. A camera-type input whose name matches none,
    // such as "Camera 1", falls back to composite.
    for (const auto& c : cases)
        EXPECT_EQ(media::PhysicalTypeOfVideoInput({0, c.name, c.type, 0, 0}), c.expected) << c.name;
    // Audio inputs are typed from their names alone.
    EXPECT_EQ(media::PhysicalTypeOfAudioInput({0, "Tuner Audio"}), media::PhysConn_Audio_Tuner);
    EXPECT_EQ(media::PhysicalTypeOfAudioInput({0, "Mic"}), media::PhysConn_Audio_Mic);
    EXPECT_EQ(media::PhysicalTypeOfAudioInput({0, "Line In"}), media::PhysConn_Audio_Line);
}

// The decoder's VCR locking and output enable are private controls known by
// name: found as booleans or 0..1 integers under either name, written and
// read back; a device without them, or with them disabled or of another
// kind, answers nothing and is sent nothing.
TEST(DeviceControls, DecoderSwitchesAreFoundByNameAndLeftAloneWhereMissing)
{
    // Each case lists the controls to give the device and whether locking and output enable should
    // be found among them.
    struct Case {
        const char* title;
        std::vector<media::SimulatedV4l2Control> controls;
        bool hasLocking;
        bool hasOutput;
    };
    // Builds a control with only id, name, type, maximum and flags set; every other field keeps
    // SimulatedV4l2Control's defaults.
    auto control = [](std::uint32_t Id, const char* Name, std::uint32_t Type, std::int64_t Max,
                      std::uint32_t Flags = 0) {
        media::SimulatedV4l2Control c;
        c.id = Id;
        c.name = Name;
        c.type = Type;
        c.maximum = Max;
        c.flags = Flags;
        return c;
    };
    // The switches sit at the V4L2 private control base, where IDs have no fixed meaning, so the
    // name is what identifies them.
    const std::uint32_t base = V4L2_CID_PRIVATE_BASE;
    // The third case fails each test a different way: the locking control carries the disabled
    // flag, and output enable is an integer reaching 255 rather than 0..1.
    const Case cases[] = {
        {"booleans",
         {control(base, "VCR Hack", V4L2_CTRL_TYPE_BOOLEAN, 1),
          control(base + 1, "Output Enable", V4L2_CTRL_TYPE_BOOLEAN, 1)},
         true,
         true},
        {"integers 0..1 under the other names, any case",
         {control(base, "vcr horizontal locking", V4L2_CTRL_TYPE_INTEGER, 1),
          control(base + 1, "VIDEO OUTPUT ENABLE", V4L2_CTRL_TYPE_INTEGER, 1)},
         true,
         true},
        {"disabled, or not on/off",
         {control(base, "VCR Hack", V4L2_CTRL_TYPE_BOOLEAN, 1, V4L2_CTRL_FLAG_DISABLED),
          control(base + 1, "Output Enable", V4L2_CTRL_TYPE_INTEGER, 255)},
         false,
         false},
        {"none", {control(V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, 255)}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        media::SimulatedV4l2Description description;
        description.card = "switches";
        // One composite input is enough, since only the control list matters here.
        description.inputs = {{"Composite", V4L2_INPUT_TYPE_CAMERA, 0, ""}};
        description.controls = c.controls;
        auto device = media::MakeSimulatedV4l2Device(description);
        // Wraps the hand-built device directly, without going through enumeration.
        auto controls = media::MakeV4l2Controls(device);
        ASSERT_TRUE(controls);
        EXPECT_EQ(controls->vcrLocking().has_value(), c.hasLocking);
        EXPECT_EQ(controls->outputEnabled().has_value(), c.hasOutput);
        // Both true and false are written and read back, so a switch that ignored the value would
        // fail on one of the passes.
        for (const bool on : {true, false}) {
            const auto locking = controls->setVcrLocking(on);
            const auto output = controls->setOutputEnabled(on);
            EXPECT_EQ(locking, c.hasLocking ? media::DeviceStatus::Ok : media::DeviceStatus::Unavailable);
            EXPECT_EQ(output, c.hasOutput ? media::DeviceStatus::Ok : media::DeviceStatus::Unavailable);
            if (c.hasLocking) {
                EXPECT_EQ(controls->vcrLocking(), std::optional<bool>(on));
            }
            if (c.hasOutput) {
                EXPECT_EQ(controls->outputEnabled(), std::optional<bool>(on));
            }
            // Switching on reached no control that is not a switch.
            if (on && !c.hasLocking && !c.hasOutput)
                for (const auto& each : c.controls) {
                    // Reads each control back through the raw ioctl and expects its default. This
                    // shows that writing true to a missing switch did not land on brightness or on
                    // the 0..255 control. Controls the device will not read are skipped.
                    v4l2_control value{};
                    value.id = each.id;
                    if (device->call(VIDIOC_G_CTRL, &value) == 0) {
                        EXPECT_EQ(value.value, each.defaultValue) << each.name;
                    }
                }
        }
    }

    // The simulated TV card has both; the webcam neither.
    auto card = media::OpenVideoDeviceControls(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->vcrLocking().has_value());
    EXPECT_TRUE(card->outputEnabled().has_value());
    auto webcam = media::OpenVideoDeviceControls(Simulated(media::kSimulatedWebcamKey));
    ASSERT_TRUE(webcam);
    EXPECT_FALSE(webcam->vcrLocking().has_value());
    // Setting a switch the device lacks reports Unavailable.
    EXPECT_EQ(webcam->setOutputEnabled(false), media::DeviceStatus::Unavailable);
}

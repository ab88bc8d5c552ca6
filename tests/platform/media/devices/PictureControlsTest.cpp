/*
 * Drives picture controls, the video quality and camera control tables, on the simulated webcam
 * and tuner and on hand-built simulated V4L2 devices. The fixture turns simulated devices on and
 * resets both the device list and device state before and after each test, so values written in
 * one test do not reach the next. Open builds a descriptor by provider and key without
 * enumerating. RawValue opens a second handle on the same simulated device to read a control with
 * VIDIOC_G_CTRL, showing what reached the device rather than what the controls object reports.
 * Tests check range, get and set statuses together, and check automatic modes through the driver's
 * own auto controls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <linux/videodev2.h>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/PictureControls.h"
#include "platform/media/devices/V4l2Device.h"
#include "platform/media/simulated/SimulatedV4l2.h"

namespace media = quorvid::platform::media;
using media::DeviceStatus;
using media::PictureControlTable;

namespace {

// Short names for the two tables indexed throughout.
constexpr auto kQuality = PictureControlTable::VideoQuality;
constexpr auto kCamera = PictureControlTable::CameraControl;

class PictureControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    // OpenPictureControls finds the simulated device from the provider and stable key set here.
    static std::unique_ptr<media::PictureControls> Open(const char* Key)
    {
        media::CaptureDeviceDescriptor device;
        device.deviceClass = media::DeviceClass::VideoCapture;
        device.provider = media::kSimulatedDeviceProvider;
        device.stableKey = Key;
        return media::OpenPictureControls(device);
    }

    // Reads through a fresh handle, so the value comes from the device itself and not from the
    // PictureControls under test.
    static std::int64_t RawValue(const char* Key, std::uint32_t Id)
    {
        v4l2_control control{};
        control.id = Id;
        EXPECT_EQ(media::OpenSimulatedV4l2Device(Key)->call(VIDIOC_G_CTRL, &control), 0);
        return control.value;
    }
};

// Every hand-made control gets the same name, since these tests identify controls by ID.
media::SimulatedV4l2Control Control(std::uint32_t Id, std::uint32_t Type, std::int64_t Min, std::int64_t Max,
                                    std::int64_t Default, std::uint32_t Flags = 0)
{
    media::SimulatedV4l2Control control;
    control.id = Id;
    control.type = Type;
    control.name = "control";
    control.minimum = Min;
    control.maximum = Max;
    control.defaultValue = Default;
    control.flags = Flags;
    return control;
}

} // namespace

// The simulated webcam is a UVC camera: its ranges come through in its own
// units, entries V4L2 cannot have (roll) or the camera lacks (iris) are not
// available, and automatic modes exist where the camera has them.
TEST_F(PictureControlsTest, WebcamRangesAreTheDevicesOwn)
{
    // A range is minimum, maximum, step, default and a flag. The flag is set exactly for the
    // entries whose automatic mode AutomaticAndManualModesInTheDriversOrder drives: quality 7 and
    // 9, camera 4 and 6.
    struct Case {
        PictureControlTable table;
        int index;
        bool available;
        media::PictureControlRange range;
    };
    // Quality indices run 0..9 and camera indices 0..6; camera 2 and 5 are the unavailable
    // entries.
    const Case cases[] = {
        {kQuality, 0, true, {-64, 64, 1, 0, false}},
        {kQuality, 1, true, {0, 64, 1, 32, false}},
        {kQuality, 2, true, {-40, 40, 1, 0, false}},
        {kQuality, 3, true, {0, 128, 1, 64, false}},
        {kQuality, 4, true, {0, 6, 1, 3, false}},
        {kQuality, 5, true, {72, 500, 1, 100, false}},
        {kQuality, 6, true, {0, 1, 1, 1, false}},
        {kQuality, 7, true, {2800, 6500, 10, 4600, true}},
        {kQuality, 8, true, {0, 2, 1, 1, false}},
        {kQuality, 9, true, {0, 255, 1, 32, true}},
        {kCamera, 0, true, {-36000, 36000, 3600, 0, false}},
        {kCamera, 1, true, {-36000, 36000, 3600, 0, false}},
        {kCamera, 2, false, {}},
        {kCamera, 3, true, {100, 500, 1, 100, false}},
        {kCamera, 4, true, {3, 2047, 1, 250, true}},
        {kCamera, 5, false, {}},
        {kCamera, 6, true, {0, 250, 5, 0, true}},
    };
    auto controls = Open(media::kSimulatedWebcamKey);
    ASSERT_TRUE(controls);
    for (const auto& c : cases) {
        SCOPED_TRACE((c.table == kQuality ? "quality " : "camera ") + std::to_string(c.index));
        media::PictureControlRange range;
        const DeviceStatus status = controls->range(c.table, c.index, range);
        EXPECT_EQ(status, c.available ? DeviceStatus::Ok : DeviceStatus::Unavailable);
        if (c.available) {
            EXPECT_EQ(range, c.range);
        }
        media::PictureControlValue value;
        // get and set must return the same status as range, so an unavailable entry is Unavailable
        // for all three calls, and setting the default manually is Ok for every available entry.
        EXPECT_EQ(controls->get(c.table, c.index, value), status);
        EXPECT_EQ(controls->set(c.table, c.index, c.range.defaultValue, media::kPictureControlManual),
                  status);
    }
}

TEST_F(PictureControlsTest, BadIndicesAndValuesSendNothing)
{
    auto controls = Open(media::kSimulatedWebcamKey);
    ASSERT_TRUE(controls);
    media::PictureControlRange range;
    // Indices below zero or past a table's end are OutOfRange: quality has 10 entries and camera
    // has 7.
    for (int index : {-1, 10})
        EXPECT_EQ(controls->range(kQuality, index, range), DeviceStatus::OutOfRange) << index;
    for (int index : {-1, 7})
        EXPECT_EQ(controls->set(kCamera, index, 0, media::kPictureControlManual), DeviceStatus::OutOfRange)
            << index;
    // Contrast (quality 1) spans 0..64, so 40 is written while 65 and -1 are refused. A flags
    // value naming neither automatic nor manual is refused too.
    ASSERT_EQ(controls->set(kQuality, 1, 40, media::kPictureControlManual), DeviceStatus::Ok);
    EXPECT_EQ(controls->set(kQuality, 1, 65, media::kPictureControlManual), DeviceStatus::OutOfRange);
    EXPECT_EQ(controls->set(kQuality, 1, -1, media::kPictureControlManual), DeviceStatus::OutOfRange);
    EXPECT_EQ(controls->set(kQuality, 1, 20, 0), DeviceStatus::OutOfRange) << "neither automatic nor manual";
    // The raw contrast is still 40, so none of the refused calls reached the device.
    EXPECT_EQ(RawValue(media::kSimulatedWebcamKey, V4L2_CID_CONTRAST), 40);

    // After the unplug the controls object remains, but each call on it reports Gone.
    media::SimulateUnplug(media::kSimulatedWebcamKey);
    EXPECT_EQ(controls->set(kQuality, 1, 20, media::kPictureControlManual), DeviceStatus::Gone);
    media::PictureControlValue value;
    EXPECT_EQ(controls->get(kQuality, 1, value), DeviceStatus::Gone);
}

// Drivers refuse writes to a control its automatic mode made inactive: manual
// turns the automatic mode off before writing, automatic leaves the value.
TEST_F(PictureControlsTest, AutomaticAndManualModesInTheDriversOrder)
{
    struct Case {
        PictureControlTable table;
        int index;
        std::uint32_t autoControl;
        std::int64_t autoOn;
        std::int64_t autoOff;
        std::int32_t manualValue;
    };
    // Each case gives the entry, the driver control holding its automatic mode, the values for on
    // and off, and a manual value within range. For the webcam's exposure the on value is aperture
    // priority.
    const Case cases[] = {
        {kQuality, 7, V4L2_CID_AUTO_WHITE_BALANCE, 1, 0, 3000},
        {kQuality, 9, V4L2_CID_AUTOGAIN, 1, 0, 100},
        {kCamera, 4, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_MANUAL, 500},
        {kCamera, 6, V4L2_CID_FOCUS_AUTO, 1, 0, 125},
    };
    auto controls = Open(media::kSimulatedWebcamKey);
    ASSERT_TRUE(controls);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        media::PictureControlValue value;
        ASSERT_EQ(controls->get(c.table, c.index, value), DeviceStatus::Ok);
        EXPECT_TRUE(value.automatic) << "the camera starts automatic";
        ASSERT_EQ(controls->set(c.table, c.index, c.manualValue, media::kPictureControlManual),
                  DeviceStatus::Ok);
        // A manual set first writes the off value to the auto control and then writes the value,
        // which reads back as manual.
        EXPECT_EQ(RawValue(media::kSimulatedWebcamKey, c.autoControl), c.autoOff);
        ASSERT_EQ(controls->get(c.table, c.index, value), DeviceStatus::Ok);
        EXPECT_EQ(value.value, c.manualValue);
        EXPECT_FALSE(value.automatic);

        // An automatic set writes only the auto control. The value passed (0) is ignored and the
        // manual value stays.
        ASSERT_EQ(controls->set(c.table, c.index, 0, media::kPictureControlAuto), DeviceStatus::Ok);
        EXPECT_EQ(RawValue(media::kSimulatedWebcamKey, c.autoControl), c.autoOn);
        ASSERT_EQ(controls->get(c.table, c.index, value), DeviceStatus::Ok);
        EXPECT_TRUE(value.automatic);
        EXPECT_EQ(value.value, c.manualValue) << "automatic leaves the value alone";
    }
    // Without an automatic mode, automatic means the default.
    ASSERT_EQ(controls->set(kQuality, 0, 30, media::kPictureControlManual), DeviceStatus::Ok);
    ASSERT_EQ(controls->set(kQuality, 0, 30, media::kPictureControlAuto), DeviceStatus::Ok);
    // The webcam's brightness default is 0, so the manual 30 is replaced.
    EXPECT_EQ(RawValue(media::kSimulatedWebcamKey, V4L2_CID_BRIGHTNESS), 0);
}

// A device offering the full automatic exposure gets that, not aperture
// priority; controls that are disabled, read only, of a menu type or wider
// than 32 bits are not available, 64-bit controls within 32 bits are.
TEST_F(PictureControlsTest, AvailabilityAndExposureModeFollowTheDriver)
{
    // The control order fixes the quality indices used below: brightness 0, contrast 1, hue 2,
    // saturation 3, sharpness 4.
    media::SimulatedV4l2Description description;
    description.card = "test camera";
    // The menu lists full auto, manual and aperture priority; because full auto is offered, the
    // automatic setting should pick it.
    auto exposureAuto = Control(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, 0, 3, 0);
    exposureAuto.menuItems = {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY};
    // Hue is a 64-bit type with a range that fits in 32 bits, while saturation reaches 2^40, which
    // does not fit.
    description.controls = {
        Control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, 0, 255, 128, V4L2_CTRL_FLAG_DISABLED),
        Control(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, 0, 255, 128, V4L2_CTRL_FLAG_READ_ONLY),
        Control(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER64, -100, 100, 0),
        Control(V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER64, 0, std::int64_t(1) << 40, 0),
        Control(V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_MENU, 0, 2, 0),
        Control(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 1, 10000, 100),
        exposureAuto,
    };
    auto device = media::MakeSimulatedV4l2Device(description);
    auto controls = media::MakeV4l2PictureControls(device);
    ASSERT_TRUE(controls);
    media::PictureControlRange range;
    EXPECT_EQ(controls->range(kQuality, 0, range), DeviceStatus::Unavailable) << "disabled";
    EXPECT_EQ(controls->range(kQuality, 1, range), DeviceStatus::Unavailable) << "read only";
    EXPECT_EQ(controls->range(kQuality, 2, range), DeviceStatus::Ok) << "64-bit type, 32-bit range";
    // -70 lies within hue's -100..100 and comes back unchanged through the 64-bit path.
    EXPECT_EQ(controls->set(kQuality, 2, -70, media::kPictureControlManual), DeviceStatus::Ok);
    media::PictureControlValue value;
    ASSERT_EQ(controls->get(kQuality, 2, value), DeviceStatus::Ok);
    EXPECT_EQ(value.value, -70);
    EXPECT_EQ(controls->range(kQuality, 3, range), DeviceStatus::Unavailable) << "wider than 32 bits";
    EXPECT_EQ(controls->range(kQuality, 4, range), DeviceStatus::Unavailable) << "a menu";
    EXPECT_EQ(controls->range(kQuality, 6, range), DeviceStatus::Unavailable) << "no colour control";

    // Camera 4 is exposure, the entry the webcam test drives with V4L2_CID_EXPOSURE_AUTO; its auto
    // mode comes from the menu above.
    ASSERT_EQ(controls->set(kCamera, 4, 400, media::kPictureControlManual), DeviceStatus::Ok);
    ASSERT_EQ(controls->set(kCamera, 4, 0, media::kPictureControlAuto), DeviceStatus::Ok);
    v4l2_control mode{};
    mode.id = V4L2_CID_EXPOSURE_AUTO;
    ASSERT_EQ(device->call(VIDIOC_G_CTRL, &mode), 0);
    EXPECT_EQ(mode.value, V4L2_EXPOSURE_AUTO);
    ASSERT_TRUE(controls->get(kCamera, 4, value) == DeviceStatus::Ok && value.automatic);
    // No flip controls were described, so there are no video control capabilities and flipping is
    // Unavailable.
    EXPECT_EQ(controls->videoControlCaps(), 0);
    EXPECT_EQ(controls->setVideoControlMode(media::kVideoControlFlipHorizontal), DeviceStatus::Unavailable);
}

// Colour enable is the inverse of a colour killer (TV cards) or the colour
// effects "none" / black and white (webcams); both take the colour out of
// the simulated picture.
TEST_F(PictureControlsTest, ColourEnableAndPictureControlsReachThePicture)
{
    // Quality 6 is colour enable and starts on. Writing 0 and then 1 must take the simulated
    // picture's saturation to 0.0 and back to 1.0 on both devices.
    for (const char* key : {media::kSimulatedWebcamKey, media::kSimulatedTunerKey}) {
        SCOPED_TRACE(key);
        auto controls = Open(key);
        ASSERT_TRUE(controls);
        media::PictureControlValue value;
        ASSERT_EQ(controls->get(kQuality, 6, value), DeviceStatus::Ok);
        EXPECT_EQ(value.value, 1);
        media::SimulatedPicture picture;
        ASSERT_EQ(controls->set(kQuality, 6, 0, media::kPictureControlManual), DeviceStatus::Ok);
        ASSERT_TRUE(media::ReadSimulatedPicture(key, picture));
        EXPECT_EQ(picture.saturation, 0.0);
        ASSERT_EQ(controls->set(kQuality, 6, 1, media::kPictureControlManual), DeviceStatus::Ok);
        ASSERT_TRUE(media::ReadSimulatedPicture(key, picture));
        EXPECT_EQ(picture.saturation, 1.0);

        // Brightness at either end of the device's own range must push the picture's brightness
        // past +0.4 or -0.4.
        media::PictureControlRange brightness;
        ASSERT_EQ(controls->range(kQuality, 0, brightness), DeviceStatus::Ok);
        ASSERT_EQ(controls->set(kQuality, 0, brightness.maximum, media::kPictureControlManual),
                  DeviceStatus::Ok);
        ASSERT_TRUE(media::ReadSimulatedPicture(key, picture));
        EXPECT_GT(picture.brightness, 0.4);
        ASSERT_EQ(controls->set(kQuality, 0, brightness.minimum, media::kPictureControlManual),
                  DeviceStatus::Ok);
        ASSERT_TRUE(media::ReadSimulatedPicture(key, picture));
        EXPECT_LT(picture.brightness, -0.4);
    }
}

TEST_F(PictureControlsTest, VideoControlFlipsThePicture)
{
    auto webcam = Open(media::kSimulatedWebcamKey);
    ASSERT_TRUE(webcam);
    EXPECT_EQ(webcam->videoControlCaps(),
              media::kVideoControlFlipHorizontal | media::kVideoControlFlipVertical);
    // Setting a mode replaces the previous one rather than adding to it: after vertical is set,
    // horizontal is off again.
    ASSERT_EQ(webcam->setVideoControlMode(media::kVideoControlFlipHorizontal), DeviceStatus::Ok);
    EXPECT_EQ(webcam->videoControlMode(), media::kVideoControlFlipHorizontal);
    media::SimulatedPicture picture;
    ASSERT_TRUE(media::ReadSimulatedPicture(media::kSimulatedWebcamKey, picture));
    EXPECT_TRUE(picture.flipHorizontal);
    EXPECT_FALSE(picture.flipVertical);
    ASSERT_EQ(webcam->setVideoControlMode(media::kVideoControlFlipVertical), DeviceStatus::Ok);
    ASSERT_TRUE(media::ReadSimulatedPicture(media::kSimulatedWebcamKey, picture));
    EXPECT_FALSE(picture.flipHorizontal);
    EXPECT_TRUE(picture.flipVertical);

    auto card = Open(media::kSimulatedTunerKey);
    ASSERT_TRUE(card);
    // The tuner card has no flip controls.
    EXPECT_EQ(card->videoControlCaps(), 0);
    EXPECT_EQ(card->setVideoControlMode(1), DeviceStatus::Unavailable);
}

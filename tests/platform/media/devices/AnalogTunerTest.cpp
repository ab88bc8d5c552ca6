/*
 * Checks the analog tuner built over a simulated V4L2 device. It covers frequency conversion for
 * each unit a tuner may count in, refusal of out-of-range frequencies, signal and lock that depend
 * on settling, and behaviour while the card is unplugged. Tests either build a tuner from an
 * explicit SimulatedV4l2Description or open the simulated TV card by its descriptor. The fixture
 * resets the simulated devices and their state around each test. It also points the simulated
 * clock at its own counter, so a test moves time forward by adding to nowMs_ instead of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <linux/videodev2.h>

#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedV4l2.h"

namespace media = quorvid::platform::media;
using media::DeviceStatus;

namespace {

class AnalogTunerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Simulation is switched on through the environment, and the resets start each test from a
        // fresh device list and fresh device state.
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        // The simulated devices read their time from nowMs_, so a settling delay passes only when
        // a test adds to it.
        media::SetSimulatedDeviceClock([this] { return nowMs_.load(); });
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    static media::CaptureDeviceDescriptor Simulated(const char* Key)
    {
        media::CaptureDeviceDescriptor device;
        device.deviceClass = media::DeviceClass::VideoCapture;
        device.provider = media::kSimulatedDeviceProvider;
        device.stableKey = Key;
        return device;
    }

    std::atomic<std::int64_t> nowMs_{1'000'000};
};

} // namespace

// Each unit the driver may count in comes back as the same Hz.
TEST_F(AnalogTunerTest, FrequenciesInHzWhateverTheTunersUnit)
{
    // low and high are what the driver reports in its own unit, while the Hz columns are what
    // info() must return after conversion; for the 62.5 kHz row, 44,000,000 / 62,500 = 704 units,
    // and 175,250,000 Hz is exactly 2,804 units.
    struct Case {
        const char* name;
        std::uint32_t capability;
        std::uint32_t low, high; // in the tuner's units
        std::int64_t lowHz, highHz;
        std::int64_t tuneHz; // representable exactly in the unit
    };
    // In the 62.5 Hz row, 44,000,000 / 125 * 2 = 704,000 units of 62.5 Hz, and 55,250,125 Hz is
    // 884,002 units, so the trailing 125 Hz comes back only if the conversion keeps sub-kHz
    // precision.
    const Case cases[] = {
        {"62.5 kHz", 0, 44'000'000 / 62'500, 958'000'000 / 62'500, 44'000'000, 958'000'000, 175'250'000},
        {"62.5 Hz", V4L2_TUNER_CAP_LOW, 44'000'000 / 125 * 2, 200'000'000 / 125 * 2, 44'000'000, 200'000'000,
         55'250'125},
        {"1 Hz", V4L2_TUNER_CAP_1HZ, 40'000'000, 900'000'000, 40'000'000, 900'000'000, 471'250'001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media::SimulatedV4l2Description description;
        description.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER, 0, ""}};
        description.tuner = true;
        description.tunerCapability = c.capability;
        description.rangeLow = c.low;
        description.rangeHigh = c.high;
        description.startFrequencyHz = c.lowHz;
        auto tuner = media::MakeV4l2AnalogTuner(media::MakeSimulatedV4l2Device(description));
        ASSERT_TRUE(tuner);
        media::AnalogTunerInfo info;
        ASSERT_EQ(tuner->info(info), DeviceStatus::Ok);
        EXPECT_EQ(info.lowHz, c.lowHz);
        EXPECT_EQ(info.highHz, c.highHz);
        ASSERT_EQ(tuner->setFrequency(c.tuneHz), DeviceStatus::Ok);
        std::int64_t hz = 0;
        ASSERT_EQ(tuner->frequency(hz), DeviceStatus::Ok);
        EXPECT_EQ(hz, c.tuneHz);
        // One Hz beyond either reported bound is already OutOfRange, and the following read
        // confirms that a refusal does not retune.
        EXPECT_EQ(tuner->setFrequency(c.lowHz - 1), DeviceStatus::OutOfRange);
        EXPECT_EQ(tuner->setFrequency(c.highHz + 1), DeviceStatus::OutOfRange);
        ASSERT_EQ(tuner->frequency(hz), DeviceStatus::Ok);
        EXPECT_EQ(hz, c.tuneHz) << "a refused frequency leaves the tuner alone";
    }
}

// Signal and the decoder's lock: within 1 MHz of a station, once the tuner
// settled (40 ms on the simulated devices' clock).
TEST_F(AnalogTunerTest, SignalAndLockOnlyNearAStationAfterSettling)
{
    // One simulated station at 183.25 MHz, named after the picture pattern it shows once the tuner
    // is tuned to it and settled.
    media::SetSimulatedStations({{183'250'000, "white"}});
    auto tuner = media::OpenAnalogTuner(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(tuner);
    struct Case {
        std::int64_t hz;
        bool signal;
    };
    // A station is heard within 1 MHz either side, ends included: 184.25 MHz is exactly 1 MHz off
    // and has signal, while 184.3125 MHz is 1.0625 MHz off and has none.
    const Case cases[] = {{183'250'000, true},
                          {184'250'000, true},
                          {182'250'000, true},
                          {184'312'500, false},
                          {55'250'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        ASSERT_EQ(tuner->setFrequency(c.hz), DeviceStatus::Ok);
        media::AnalogTunerInfo info;
        bool locked = true;
        ASSERT_EQ(tuner->info(info), DeviceStatus::Ok);
        ASSERT_EQ(tuner->locked(locked), DeviceStatus::Ok);
        // Each setFrequency restarts settling, so right after tuning both signal and lock read as
        // absent, even on the station.
        EXPECT_EQ(info.signal, 0) << "not settled yet";
        EXPECT_FALSE(locked);
        // 40 ms on the simulated clock is enough for the tuner to settle.
        nowMs_ += 40;
        ASSERT_EQ(tuner->info(info), DeviceStatus::Ok);
        ASSERT_EQ(tuner->locked(locked), DeviceStatus::Ok);
        EXPECT_EQ(info.signal > 0, c.signal);
        EXPECT_EQ(locked, c.signal);
    }
    // The loop ended on 55.25 MHz, far from the station, so the picture is snow; retuning to the
    // station and letting it settle switches the picture to the station's pattern.
    media::SimulatedPicture picture;
    ASSERT_TRUE(media::ReadSimulatedPicture(media::kSimulatedTunerKey, picture));
    EXPECT_EQ(picture.pattern, "snow");
    ASSERT_EQ(tuner->setFrequency(183'250'000), DeviceStatus::Ok);
    nowMs_ += 40;
    ASSERT_TRUE(media::ReadSimulatedPicture(media::kSimulatedTunerKey, picture));
    EXPECT_EQ(picture.pattern, "white");
}

TEST_F(AnalogTunerTest, DevicesWithoutTunerAndUnpluggedCards)
{
    // The simulated webcam has no tuner, so no tuner opens for it.
    EXPECT_EQ(media::OpenAnalogTuner(Simulated(media::kSimulatedWebcamKey)), nullptr);
    auto tuner = media::OpenAnalogTuner(Simulated(media::kSimulatedTunerKey));
    ASSERT_TRUE(tuner);
    // While the card is unplugged, each call reports Gone.
    media::SimulateUnplug(media::kSimulatedTunerKey);
    std::int64_t hz = 0;
    bool locked = false;
    EXPECT_EQ(tuner->setFrequency(175'250'000), DeviceStatus::Gone);
    EXPECT_EQ(tuner->frequency(hz), DeviceStatus::Gone);
    EXPECT_EQ(tuner->locked(locked), DeviceStatus::Gone);
    // The same tuner object works again after replug, without being reopened.
    media::SimulateReplug(media::kSimulatedTunerKey);
    EXPECT_EQ(tuner->setFrequency(175'250'000), DeviceStatus::Ok);
}

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"

namespace media = quorvid::platform::media;

// Monitors come and go on one thread while another unplugs and replugs a
// simulated device and a third enumerates: no notice may reach a dead monitor
// and every live one hears each change.
TEST(DeviceMonitorThreaded, HotPlugNoticesAcrossThreads)
{
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    std::atomic<int> steady{0};
    media::DeviceChangeMonitor steadyMonitor([&] { ++steady; });
    std::atomic<bool> stop{false};

    std::thread churn([&] {
        while (!stop) {
            std::atomic<int> local{0};
            media::DeviceChangeMonitor monitor([&] { ++local; });
        }
    });
    std::thread reader([&] {
        while (!stop)
            (void)media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture);
    });
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedTunerKey));
        ASSERT_TRUE(media::SimulateReplug(media::kSimulatedTunerKey));
    }
    stop = true;
    churn.join();
    reader.join();
    EXPECT_EQ(steady.load(), 2 * kCycles);
    media::ResetSimulatedDevices();
    unsetenv("QUORVID_SIMULATED_DEVICES");
}

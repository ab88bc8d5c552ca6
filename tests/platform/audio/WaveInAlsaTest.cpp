// Capture through ALSA itself, with no sound card: the test's own ALSA
// configuration defines a capture PCM that reads a prepared raw file (the
// "file" plugin over the "null" device).

#include "platform/audio/WaveIn.h"
#include "tests/platform/audio/AlsaTestConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

using namespace quorvid::platform;

namespace {

// A gtest global environment: SetUp runs once before any test and installs the ALSA configuration
// over a temporary directory. input is the prepared raw file the capture test compares against,
// and TearDown removes the directory after all tests.
class AlsaConfig : public testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<quorvid::test::TempDir>();
        // Three seconds of 44.1 kHz stereo 16-bit.
        input = quorvid::test::installAlsaTestConfig(*dir, quorvid::test::alsaTestBytes(44100u * 4 * 3));
    }
    void TearDown() override { dir.reset(); }
    std::unique_ptr<quorvid::test::TempDir> dir;
    std::filesystem::path input;
};

// Registered at namespace scope so it exists before the tests run. gtest owns the object, and the
// pointer is kept only to read input.
AlsaConfig* g_alsa = static_cast<AlsaConfig*>(testing::AddGlobalTestEnvironment(new AlsaConfig));

} // namespace

TEST(WaveInAlsa, UnknownDeviceIsAClearError)
{
    // Both the support query and start must refuse the device, and the error text must name it.
    EXPECT_FALSE(alsaCaptureSupports("qv_no_such_device", pcmWaveFormat(2, 22050, 16)));
    WaveInCapture capture;
    CaptureOptions options;
    options.device = "qv_no_such_device";
    EXPECT_FALSE(capture.start(pcmWaveFormat(2, 22050, 16), options, {}));
    EXPECT_NE(capture.lastError().find("qv_no_such_device"), std::string::npos) << capture.lastError();
    EXPECT_FALSE(capture.isRunning());
}

TEST(WaveInAlsa, FormatsOfTheTableOpen)
{
    // All 12 combinations of rate, channel count and bit depth must open on the test PCM.
    for (unsigned rate : {11025u, 22050u, 44100u})
        for (unsigned channels : {1u, 2u})
            for (unsigned bits : {8u, 16u})
                EXPECT_TRUE(alsaCaptureSupports("qvtest", pcmWaveFormat(channels, rate, bits)))
                    << rate << " " << channels << " " << bits;
}

TEST(WaveInAlsa, CapturedBytesAreTheDevicesInOrderWithASlowConsumer)
{
    const std::string expected = quorvid::test::readFile(g_alsa->input);
    std::mutex mutex;
    std::condition_variable enough;
    std::string got;
    std::vector<size_t> sizes;
    CaptureOptions options;
    options.device = "qvtest";
    // 22,050 frames is half a second at 44.1 kHz. With a 20 ms sink and four queued blocks the
    // consumer is slow but keeps up.
    options.blockFrames = 22050;
    options.queueBlocks = 4;
    WaveInCapture capture;
    ASSERT_TRUE(capture.start(pcmWaveFormat(2, 44100, 16), options, [&](const uint8_t* data, size_t size) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a slow disk
        std::lock_guard lock(mutex);
        got.append(reinterpret_cast<const char*>(data), size);
        sizes.push_back(size);
        enough.notify_all();
        return true;
    })) << capture.lastError();
    {
        std::unique_lock lock(mutex);
        // Waits for at least the file's length; only that prefix is compared, so bytes captured
        // beyond it are not checked.
        ASSERT_TRUE(
            enough.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= expected.size(); }));
    }
    capture.stop();
    EXPECT_EQ(capture.stats().overruns, 0u);
    ASSERT_GE(got.size(), expected.size());
    EXPECT_TRUE(got.compare(0, expected.size(), expected) == 0) << "captured bytes differ from the device's";
    // Every full block is 22,050 frames of 4 bytes; only the last may be shorter.
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], 88200u);
    // 44,100 frames a second times 4 bytes a frame gives 176,400 bytes a second.
    EXPECT_EQ(capture.format().avgBytesPerSec, 176400u);
}

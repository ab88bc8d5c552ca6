/*
 * Tests the sound capture module: the table of format flags and the formats built from it, and
 * buffered delivery from a FakePcmSource through StartAudioCaptureFrom, including the last partial
 * buffer, pausing and statistics. Start-up failures come from a missing format or an unknown
 * device. A real recording goes through ALSA using a test configuration installed once for the
 * whole program. The fixture resets the shared capture globals and the device variable around each
 * test so one test's settings do not reach the next.
 */
#include "travisk/WaveIn.h"
#include "tests/platform/audio/AlsaTestConfig.h"
#include "tests/platform/audio/FakePcmSource.h"
#include "travisk/State.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace quorvid::travisk;
using quorvid::test::FakePcmSource;

namespace {

class AlsaConfig : public testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<quorvid::test::TempDir>();
        // The device's input is three default-format buffers of 88,200 bytes plus 1,000 bytes, so
        // a real recording also ends in a partial buffer.
        input = quorvid::test::installAlsaTestConfig(*dir, quorvid::test::alsaTestBytes(88200 * 3 + 1000));
    }
    void TearDown() override { dir.reset(); }
    std::unique_ptr<quorvid::test::TempDir> dir;
    std::filesystem::path input;
};
// Registered during static initialisation so the configuration exists before any test runs; gtest
// takes ownership of the environment.
AlsaConfig* g_alsa = static_cast<AlsaConfig*>(testing::AddGlobalTestEnvironment(new AlsaConfig));

struct Chunks {
    std::mutex mutex;
    std::vector<std::string> chunks;
    WaveDataHandler handler()
    {
        // Each delivery is copied into its own string, keeping both the chunk boundaries and the
        // bytes for checks after the stop.
        return [this](const void* data, size_t bytes) {
            std::lock_guard lock(mutex);
            chunks.emplace_back(static_cast<const char*>(data), bytes);
            return true;
        };
    }
};

void waitUntilProduced(const std::shared_ptr<FakePcmSource::Shared>& shared)
{
    std::unique_lock lock(shared->mutex);
    // Returns only once the fake device reports that it has produced every frame, so the stop that
    // follows sees all the sound.
    shared->changed.wait(lock, [&] { return shared->finished; });
}

class WaveInFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Buffers hold 22,050 sample frames; the chunk sizes below follow from this.
        m_WaveBufferSamples = 22050;
        m_CaptureState.store(CAPTURE_RUNNING);
        // Tests that set the device name would otherwise leave it for later tests.
        unsetenv("QUORVID_AUDIO_DEVICE");
    }
    void TearDown() override
    {
        StopAudioCapture();
        m_CaptureState.store(CAPTURE_STOPPED);
        // Puts back the default flag (22.05 kHz stereo 16-bit) that tests change.
        m_AudioFormatFlag = 0x80;
    }
};

} // namespace

TEST(WaveFormat, BuiltFromEachFlagOfTheTable)
{
    struct Row {
        uint32_t flag, rate, channels, bits, align, bytesPerSecond;
    };
    const Row rows[] = {
        {0x001, 11025, 1, 8, 1, 11025},  {0x002, 11025, 2, 8, 2, 22050},  {0x004, 11025, 1, 16, 2, 22050},
        {0x008, 11025, 2, 16, 4, 44100}, {0x010, 22050, 1, 8, 1, 22050},  {0x020, 22050, 2, 8, 2, 44100},
        {0x040, 22050, 1, 16, 2, 44100}, {0x080, 22050, 2, 16, 4, 88200}, {0x100, 44100, 1, 8, 1, 44100},
        {0x200, 44100, 2, 8, 2, 88200},  {0x400, 44100, 1, 16, 2, 88200}, {0x800, 44100, 2, 16, 4, 176400},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(BuildWaveFormat(r.flag), 1) << r.flag;
        EXPECT_EQ(m_WaveFormat.formatTag, 1);
        EXPECT_EQ(m_WaveFormat.samplesPerSec, r.rate);
        EXPECT_EQ(m_WaveFormat.channels, r.channels);
        EXPECT_EQ(m_WaveFormat.bitsPerSample, r.bits);
        EXPECT_EQ(m_WaveFormat.blockAlign, r.align);
        EXPECT_EQ(m_WaveFormat.avgBytesPerSec, r.bytesPerSecond);
        EXPECT_EQ(m_WaveFormat.extraSize, 0);
    }
    // Other flags build nothing and keep the last format.
    for (uint32_t flag : {0u, 0x1000u, 0x3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(BuildWaveFormat(flag), 0);
        // 0x800 was the last flag built, so its 176,400 bytes a second stays.
        EXPECT_EQ(m_WaveFormat.avgBytesPerSec, 176400u);
        EXPECT_FALSE(IsWaveFormatSupported(flag));
    }
}

TEST_F(WaveInFixture, EachFullBufferIsOneChunkAndTheLastPartialOneIsKept)
{
    struct Case {
        uint32_t flag;
        size_t frameBytes;
        size_t chunkBytes;
        size_t rate;
    };
    // 22,050 sample frames a buffer: 88,200 bytes at the default format,
    // 22,050 at 8-bit mono (half a second at 44.1 kHz, two at 11.025 kHz).
    const Case cases[] = {{0x080, 4, 88200, 22050},
                          {0x100, 1, 22050, 44100},
                          {0x001, 1, 22050, 11025},
                          {0x400, 2, 44100, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        m_AudioFormatFlag = c.flag;
        // Three full buffers and 1,000 frames over.
        const uint64_t total = 22050 * 3 + 1000;
        // The simulated device runs ten times faster than real time and holds
        // four seconds of sound (a real one holds about two).
        auto source = std::make_unique<FakePcmSource>(total, c.rate / 100, 1, 4 * c.rate, c.frameBytes);
        auto shared = source->shared();
        Chunks out;
        std::string error;
        ASSERT_TRUE(StartAudioCaptureFrom(std::move(source), out.handler(), &error)) << error;
        EXPECT_TRUE(IsAudioCaptureRunning());
        waitUntilProduced(shared);
        // The stop comes after the state is stopped, as in StopCapture.
        m_CaptureState.store(CAPTURE_STOPPED);
        StopAudioCapture();
        m_CaptureState.store(CAPTURE_RUNNING);
        EXPECT_FALSE(IsAudioCaptureRunning());
        ASSERT_EQ(out.chunks.size(), 4u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out.chunks[i].size(), c.chunkBytes);
        // The last chunk is the 1,000 frames left over: at 0x400, 2 bytes a frame, that is 2,000
        // bytes.
        EXPECT_EQ(out.chunks[3].size(), 1000 * c.frameBytes);
        // Every frame produced is delivered once: for 0x080, (22,050 × 3 + 1,000) × 4 bytes.
        EXPECT_EQ(AudioCaptureStats().bytesDelivered, total * c.frameBytes);
        EXPECT_EQ(AudioCaptureStats().overruns, 0u);
    }
}

TEST_F(WaveInFixture, SoundWhilePausedIsDropped)
{
    // 2 bytes a frame, so the four buffers produced total 22,050 × 2 × 4 bytes.
    m_AudioFormatFlag = 0x040; // 22.05 kHz mono 16-bit
    auto source = std::make_unique<FakePcmSource>(22050 * 4, 2205, 2, 100000, 2);
    auto shared = source->shared();
    Chunks out;
    ASSERT_TRUE(StartAudioCaptureFrom(std::move(source), out.handler()));
    m_CaptureState.store(CAPTURE_PAUSED);
    // The pause comes after the start, so some sound may already be delivered; the check is only
    // that less than all of it arrives.
    PauseAudioCapture();
    waitUntilProduced(shared);
    m_CaptureState.store(CAPTURE_STOPPED);
    StopAudioCapture();
    // Frames are counted as captured while paused even though they are not delivered.
    EXPECT_EQ(AudioCaptureStats().framesCaptured, 22050u * 4);
    size_t delivered = 0;
    for (const auto& chunk : out.chunks)
        delivered += chunk.size();
    EXPECT_LT(delivered, 22050u * 2 * 4);
}

TEST_F(WaveInFixture, NoFormatOrNoDeviceMeansNoSound)
{
    std::string error;
    m_AudioFormatFlag = 0;
    // Flag 0 matches no table entry, so no format can be built and the start fails with a reason.
    EXPECT_FALSE(StartAudioCapture({}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(IsAudioCaptureRunning());

    m_AudioFormatFlag = 0x80;
    setenv("QUORVID_AUDIO_DEVICE", "qv_no_such_device", 1);
    EXPECT_FALSE(IsWaveFormatSupported(0x80));
    error.clear();
    EXPECT_FALSE(StartAudioCapture({}, &error));
    // The error names the device that could not be opened.
    EXPECT_NE(error.find("qv_no_such_device"), std::string::npos) << error;
    StopAudioCapture(); // nothing to stop: harmless
}

TEST_F(WaveInFixture, RecordsTheDevicesBytesThroughAlsa)
{
    // The device the installed test configuration provides, reading the bytes of g_alsa->input.
    setenv("QUORVID_AUDIO_DEVICE", "qvtest", 1);
    EXPECT_TRUE(IsWaveFormatSupported(0x80));
    EXPECT_TRUE(IsWaveFormatSupported(0x001));
    m_AudioFormatFlag = 0x80;
    const std::string expected = quorvid::test::readFile(g_alsa->input);
    std::mutex mutex;
    std::condition_variable enough;
    std::string got;
    std::string error;
    ASSERT_TRUE(StartAudioCapture(
        [&](const void* data, size_t bytes) {
            std::lock_guard lock(mutex);
            got.append(static_cast<const char*>(data), bytes);
            enough.notify_all();
            return true;
        },
        &error))
        << error;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            enough.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= expected.size(); }));
    }
    m_CaptureState.store(CAPTURE_STOPPED);
    StopAudioCapture();
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(got.compare(0, expected.size(), expected), 0);
}

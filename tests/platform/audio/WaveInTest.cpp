/*
 * Runs WaveInCapture against FakePcmSource, whose producer thread fills a fixed-size device buffer
 * with counting 16-bit samples. Each test takes the source's Shared state before moving the source
 * into start(), since the pointer is gone afterwards. It then waits on that state until the
 * producer has finished, stops the capture, and checks CaptureStats against what the sink
 * received. Collector records each block's size and decodes the bytes back into samples, so order
 * and loss can be checked sample by sample.
 */
#include "platform/audio/WaveIn.h"
#include "tests/platform/audio/FakePcmSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace quorvid::platform;
using quorvid::test::FakePcmSource;

namespace {

// One channel of 16 bits, so every frame is 2 bytes and a block of N frames reaches the sink as 2N
// bytes.
const WaveFormat kMono16 = pcmWaveFormat(1, 44100, 16);

// Collects what the capture delivers.
struct Collector {
    std::mutex mutex;
    std::vector<size_t> blockSizes;
    std::vector<uint16_t> samples;
    std::chrono::milliseconds delay{0};

    // The returned sink captures this, so the Collector must outlive the capture. Each test
    // declares it before the WaveInCapture, so it is destroyed after the capture.
    PcmSink sink()
    {
        return [this](const uint8_t* data, size_t size) {
            // The sleep happens outside the lock, so a slow sink does not hold the mutex while it
            // waits.
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay); // a slow disk
            std::lock_guard lock(mutex);
            blockSizes.push_back(size);
            // Reads 2-byte pairs in host byte order and drops a trailing odd byte. The fake writes
            // each sample low byte first, so on a little-endian host the values match the fake's
            // counter. memcpy avoids an unaligned 16-bit load.
            for (size_t i = 0; i + 1 < size; i += 2) {
                uint16_t v;
                std::memcpy(&v, data + i, 2);
                samples.push_back(v);
            }
            return true;
        };
    }
};

// Waits for finished, which the producer sets once it has produced its total or has been closed.
void waitUntilProduced(const std::shared_ptr<FakePcmSource::Shared>& shared)
{
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->finished; });
}

} // namespace

// The device buffer holds 88,200 frames, more than the 61,234 produced, so the device cannot
// overrun even if the reader falls far behind. Any loss would therefore be the capture's own.
TEST(WaveInCapture, SlowConsumerLosesNothingAndGetsTheLastPartialBlock)
{
    // 61,234 frames: fifteen full blocks of 4,000 and a last one of 1,234.
    // The consumer takes 15 ms a block while the device fills one every 8 ms.
    auto source = std::make_unique<FakePcmSource>(61234, 1000, 2, 88200);
    auto shared = source->shared();
    Collector out;
    out.delay = std::chrono::milliseconds(15);
    CaptureOptions options;
    options.blockFrames = 4000;
    options.queueBlocks = 16;
    WaveInCapture capture;
    ASSERT_TRUE(capture.start(std::move(source), kMono16, options, out.sink()));
    EXPECT_TRUE(capture.isRunning());
    // Stop comes only after the producer is done. The default stop must still deliver the trailing
    // 1,234-frame partial block, which is the sixteenth block counted below.
    waitUntilProduced(shared);
    capture.stop();
    EXPECT_FALSE(capture.isRunning());

    const CaptureStats stats = capture.stats();
    EXPECT_EQ(stats.overruns, 0u);
    EXPECT_EQ(stats.framesCaptured, 61234u);
    EXPECT_EQ(stats.bytesDelivered, 61234u * 2);
    EXPECT_EQ(stats.blocksDelivered, 16u);
    ASSERT_EQ(out.samples.size(), 61234u);
    for (size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], static_cast<uint16_t>(i & 0xFFFF)) << "sample " << i;
    ASSERT_EQ(out.blockSizes.size(), 16u);
    // 4,000 frames at 2 bytes each gives 8,000 bytes.
    EXPECT_EQ(out.blockSizes.front(), 8000u);
    EXPECT_EQ(out.blockSizes.back(), 1234u * 2);
}

TEST(WaveInCapture, OverrunIsCountedLoggedAndRecovered)
{
    // A small device buffer and a consumer that hangs: the ring fills, the
    // device overflows, and the capture goes on after recovering.
    auto source = std::make_unique<FakePcmSource>(40000, 500, 1, 3000);
    auto shared = source->shared();
    std::mutex gate;
    // The test thread holds gate before start. Every sink call blocks on it until the producer has
    // finished and gate is unlocked below.
    gate.lock();
    std::atomic<uint64_t> delivered{0};
    std::vector<std::string> lines;
    std::mutex linesMutex;
    CaptureOptions options;
    options.blockFrames = 1000;
    options.queueBlocks = 2;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    };
    WaveInCapture capture;
    ASSERT_TRUE(capture.start(std::move(source), kMono16, options, [&](const uint8_t*, size_t size) {
        std::lock_guard wait(gate);
        delivered += size;
        return true;
    }));
    waitUntilProduced(shared);
    gate.unlock();
    capture.stop();
    const CaptureStats stats = capture.stats();
    EXPECT_GE(stats.overruns, 1u);
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_GE(shared->recoveries, 1);
    }
    EXPECT_LT(stats.framesCaptured, 40000u); // sound was lost, and we say so
    // The counter is atomic because the sink runs on the capture's thread, while it is read here
    // on the test thread.
    EXPECT_EQ(delivered.load(), stats.bytesDelivered);
    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("overrun"), std::string::npos) << lines.front();
}

TEST(WaveInCapture, PauseDropsSoundAndStopWithoutDrainDiscards)
{
    {
        // The capacity of 100,000 frames exceeds the 20,000 produced, so no overrun can happen
        // here.
        auto source = std::make_unique<FakePcmSource>(20000, 1000, 1, 100000);
        auto shared = source->shared();
        Collector out;
        CaptureOptions options;
        options.blockFrames = 1000;
        WaveInCapture capture;
        ASSERT_TRUE(capture.start(std::move(source), kMono16, options, out.sink()));
        capture.setPaused(true);
        waitUntilProduced(shared);
        capture.stop();
        // Pausing still reads and counts every frame from the device; it only keeps them from the
        // sink.
        EXPECT_EQ(capture.stats().framesCaptured, 20000u);
        // At most what was read before the pause took effect reaches the sink.
        EXPECT_LT(out.samples.size(), 20000u);
        // Whatever got through before the pause must be an unbroken run starting at sample 0.
        for (size_t i = 0; i < out.samples.size(); ++i)
            ASSERT_EQ(out.samples[i], static_cast<uint16_t>(i));
    }
    {
        // All 20,000 frames arrive in one step, well under the 100,000-frame block.
        auto source = std::make_unique<FakePcmSource>(20000, 20000, 1, 100000);
        auto shared = source->shared();
        std::atomic<int> calls{0};
        CaptureOptions options;
        options.blockFrames = 100000; // never fills: everything stays in the partial block
        WaveInCapture capture;
        ASSERT_TRUE(capture.start(std::move(source), kMono16, options, [&](const uint8_t*, size_t) {
            ++calls;
            return true;
        }));
        waitUntilProduced(shared);
        // Stopping without draining discards the partial block, so the sink is never called.
        capture.stop(false);
        EXPECT_EQ(calls.load(), 0);
        capture.stop(); // a second stop is harmless
    }
}

TEST(WaveInCapture, SinkFailuresAreCountedAndCaptureGoesOn)
{
    // 10,000 frames in 1,000-frame blocks give exactly 10 sink calls. Calls 1, 3, 5, 7 and 9 fail,
    // which gives 5 failures and 5 delivered blocks.
    auto source = std::make_unique<FakePcmSource>(10000, 1000, 1, 100000);
    auto shared = source->shared();
    std::atomic<int> calls{0};
    CaptureOptions options;
    options.blockFrames = 1000;
    WaveInCapture capture;
    ASSERT_TRUE(capture.start(std::move(source), kMono16, options, [&](const uint8_t*, size_t) {
        return ++calls % 2 == 0; // every other write fails (a full disk)
    }));
    waitUntilProduced(shared);
    capture.stop();
    EXPECT_EQ(calls.load(), 10);
    EXPECT_EQ(capture.stats().sinkFailures, 5u);
    EXPECT_EQ(capture.stats().blocksDelivered, 5u);
}

TEST(WaveInCapture, BadParametersAreRefused)
{
    WaveInCapture capture;
    CaptureOptions options;
    // Each refused start below differs in one parameter: a null source, 3 channels, 12 bits, and a
    // block of 0 frames.
    EXPECT_FALSE(capture.start(nullptr, kMono16, options, {}));
    EXPECT_FALSE(capture.lastError().empty());
    EXPECT_FALSE(capture.start(std::make_unique<FakePcmSource>(1, 1, 1, 10), pcmWaveFormat(3, 22050, 16),
                               options, {}));
    EXPECT_FALSE(capture.start(std::make_unique<FakePcmSource>(1, 1, 1, 10), pcmWaveFormat(2, 22050, 12),
                               options, {}));
    options.blockFrames = 0;
    EXPECT_FALSE(capture.start(std::make_unique<FakePcmSource>(1, 1, 1, 10), kMono16, options, {}));
    EXPECT_FALSE(capture.isRunning());
    // Calling stop on a capture that never started must do nothing.
    capture.stop();
}

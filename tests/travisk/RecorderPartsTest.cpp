// The library's real sound part: it records the format and block size the
// recorder gives it, not whatever the settings say, and it drains at the stop
// only when asked to.

#include "travisk/RecorderParts.h"
#include "travisk/State.h"
#include "travisk/WaveIn.h"

#include "tests/platform/audio/FakePcmSource.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <vector>

using namespace quorvid::travisk;
namespace platform = quorvid::platform;
using quorvid::test::FakePcmSource;

namespace {

struct Delivered {
    std::mutex mutex;
    std::vector<size_t> chunks;
    size_t total()
    {
        std::lock_guard lock(mutex);
        return std::accumulate(chunks.begin(), chunks.end(), size_t{0});
    }
};

class SoundPart : public testing::Test {
protected:
    void SetUp() override
    {
        // Settings that differ from what the recorder hands the part.
        m_AudioFormatFlag = 0x80; // 22.05 kHz stereo 16-bit
        m_WaveBufferSamples = 22050;
        m_CaptureState.store(CAPTURE_RUNNING);
    }
    void TearDown() override { m_CaptureState.store(CAPTURE_STOPPED); }

    // Starts the real sound part on a device that holds `frames` sample
    // frames of 44.1 kHz mono 8-bit sound and has produced them all.
    std::unique_ptr<SoundCapture> startSound(uint64_t frames, Delivered& out, platform::WaveFormat* asked)
    {
        auto shared = std::make_shared<std::shared_ptr<FakePcmSource::Shared>>();
        auto sound = makeWaveInSound([asked, frames, shared](const platform::WaveFormat& format) {
            *asked = format;
            auto source = std::make_unique<FakePcmSource>(frames, 500, 1, 100000, 1);
            *shared = source->shared();
            return source;
        });
        std::string error;
        const bool started = sound->start(
            platform::pcmWaveFormat(1, 44100, 8), 1000,
            [&out](const uint8_t*, size_t size) {
                std::lock_guard lock(out.mutex);
                out.chunks.push_back(size);
                return true;
            },
            &error);
        EXPECT_TRUE(started) << error;
        if (!started || !*shared)
            return nullptr;
        std::unique_lock lock((*shared)->mutex);
        (*shared)->changed.wait(lock, [&] { return (*shared)->finished; });
        return sound;
    }
};

} // namespace

TEST_F(SoundPart, SoundHonoursTheFormatBlockSizeAndDrain)
{
    struct Case {
        bool drain;
        bool lastPartialDelivered;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.drain ? "drained" : "dropped");
        Delivered out;
        platform::WaveFormat asked;
        auto sound = startSound(3250, out, &asked);
        ASSERT_TRUE(sound);
        EXPECT_EQ(asked, platform::pcmWaveFormat(1, 44100, 8)) << "the device opens the format given";
        m_CaptureState.store(CAPTURE_STOPPED);
        sound->stop(c.drain);
        m_CaptureState.store(CAPTURE_RUNNING);

        std::lock_guard lock(out.mutex);
        for (size_t i = 0; i < out.chunks.size(); ++i) {
            if (i + 1 == out.chunks.size() && c.lastPartialDelivered)
                EXPECT_EQ(out.chunks[i], 250u) << "the last, partly filled block";
            else
                EXPECT_EQ(out.chunks[i], 1000u) << "blocks of the size given, one byte a frame";
        }
        if (c.drain) {
            EXPECT_EQ(out.chunks.size(), 4u);
        }
    }
}

TEST_F(SoundPart, SoundThatCannotStartSaysWhy)
{
    auto sound = makeWaveInSound([](const platform::WaveFormat&) { return nullptr; });
    std::string error;
    EXPECT_FALSE(sound->start(platform::pcmWaveFormat(1, 44100, 8), 1000, {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(sound->start(platform::pcmWaveFormat(3, 44100, 12), 1000, {}, &error));
    EXPECT_FALSE(error.empty());
    sound->stop(true); // nothing runs: harmless
}

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorvid::platform;
using namespace codectest;

// A recording compresses on its own thread while the GUI thread may open the
// codec dialog (which stores settings) and the capture component may run a
// second sequence: the table, the settings and two sequences must not race.
TEST(CodecThreads, ParallelSequencesWhileSettingsChange)
{
    resetCodecSettings();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    auto record = [&](uint32_t fourcc) {
        for (int round = 0; round < 3; ++round) {
            SequenceCompressor compressor;
            if (!compressor.start(fourcc, 64, 48, PixelFormat::BGRA32, {})) {
                ++failures;
                return;
            }
            std::vector<CompressedFrame> packets;
            for (int i = 0; i < 8; ++i)
                if (!compressor.compress(makeTestFrame(64, 48, PixelFormat::BGRA32, false, i), packets))
                    ++failures;
            if (!compressor.finish(packets) || packets.size() != 8)
                ++failures;
        }
    };
    std::thread settings([&] {
        int q = 0;
        while (!stop.load()) {
            setCodecSettings(kFourccMJPG, CodecSettings{q, 0});
            setCodecSettings(kFourccH264, CodecSettings{10000 - q, 1000 * (q % 30)});
            q = (q + 250) % 10000;
            std::this_thread::yield();
        }
    });
    std::thread a(record, kFourccMJPG);
    std::thread b(record, kFourccH264);
    std::thread c(record, kFourccZMBV);
    a.join();
    b.join();
    c.join();
    stop = true;
    settings.join();
    EXPECT_EQ(failures.load(), 0);
    resetCodecSettings();
}

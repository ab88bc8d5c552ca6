// The writer takes its own lock: the capture thread and the sound path may
// append at the same time, with checkpoints and RIFF changes in between.

#include "platform/avi/AviWriter.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quorvid::platform;
using namespace quorvid::test;

TEST(AviWriterThreads, VideoAndSoundFromTwoThreads)
{
    TempDir dir;
    const auto path = dir / "two.avi";
    AviWriterOptions options;
    // At 64 by 48 by 3 bytes, each frame is 9216 bytes, so 300 frames come to about 2.7 MB and
    // cross this limit about ten times during the run.
    options.riffLimit = 256 * 1024; // RIFF changes while both threads write
    options.checkpointMillis = 0;   // a provisional header after every chunk
    avi_output* avi = AVI_create_output_file(path.c_str(), options);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_set_video_params(avi, 64, 48, 25.0, "DIB "), 0);
    AviVideoFormat format;
    format.compression = 0;
    format.imageSize = 64 * 48 * 3;
    ASSERT_EQ(AVI_set_video_format(avi, format), 0);
    ASSERT_EQ(AVI_set_audio_params(avi, 1, 8000, 8, 1), 0);
    constexpr int kChunks = 300;
    std::thread video([avi] {
        for (int n = 0; n < kChunks; ++n) {
            const std::string frame = makeDibFrame(64, 48, n);
            // Every 25th frame (0, 25, …, 275) is flagged as a key frame, which gives 12 key
            // frames among the 300.
            EXPECT_EQ(AVI_put_video_frame(avi, frame.data(), static_cast<long>(frame.size()), n % 25 == 0),
                      0);
        }
    });
    std::thread sound([avi] {
        for (int n = 0; n < kChunks; ++n) {
            // Each block's bytes all equal the loop counter (wrapped to a char), so blocks that
            // are reordered or lost would change the decoded sound.
            const std::string block(320, static_cast<char>(n));
            EXPECT_EQ(AVI_put_audio_chunk(avi, block.data(), 320), 0);
            (void)AVI_video_frames(avi);
        }
    });
    // Both joins must finish before the totals are read, otherwise the counts below could still be
    // moving.
    video.join();
    sound.join();
    EXPECT_EQ(AVI_video_frames(avi), static_cast<uint32_t>(kChunks));
    EXPECT_EQ(AVI_audio_bytes(avi), 320u * kChunks);
    AviError error;
    ASSERT_EQ(AVI_close_file(avi, &error), 0) << error.text;

    // The check comes after the close, so the writer's own assertions still run on machines
    // without ffmpeg.
    if (!haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const auto frames = decodeFramesBgr24(path.string(), 64, 48);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kChunks));
    // Every 37th frame is sampled (0, 37, …, 296), which makes nine frames spread over all the
    // RIFF parts.
    for (int n = 0; n < kChunks; n += 37)
        EXPECT_TRUE(frames[static_cast<size_t>(n)] == expectedBgr24(64, 48, n)) << n;
    EXPECT_EQ(decodeAudio(path.string(), "u8").size(), 320u * kChunks);
}

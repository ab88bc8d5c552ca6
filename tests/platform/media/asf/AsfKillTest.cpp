// A recording killed with SIGKILL: the file it leaves reads to its end.
#include "tests/platform/media/asf/AsfTestSupport.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace quorvid::test {
namespace {

TEST(AsfKilled, FiveSecondsKilledLeaveAtLeastFourReadableSeconds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "runs once, in the plain build: five seconds of live recording need no second look under a "
           "sanitizer";
#endif
    TempDir dir;
    const std::string file = (dir / "killed.wmv").string();
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string helper = ASF_RECORD_HELPER;
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char line[256] = {};
    const ssize_t n = read(out[0], line, sizeof line - 1); // "recording" once the graph runs
    close(out[0]);
    EXPECT_GT(n, 0);
    EXPECT_STREQ(line, "recording\n");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto probed = Probe(file);
    ASSERT_TRUE(probed.ok) << probed.errors;
    const auto* video = probed.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_GE(video->frames, 4 * 30) << "frames that ffprobe decodes";
    const auto demuxed = DemuxWithGStreamer(file);
    EXPECT_EQ(demuxed.error, "");
    EXPECT_GE(demuxed.video, 4 * 30);
    const auto played = PlayWithMpv(file);
    EXPECT_TRUE(played.ok) << played.output;
}

// A new file at 3 s of a 5 s recording: two files, each beginning with a key
// frame at 0, whose frames add up to the recording's.
TEST(AsfNewFile, ANewFileAtThreeSecondsBeginsAtAKeyFrameFromZero)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "runs once, in the plain build: five seconds of live recording need no second look under a "
           "sanitizer";
#endif
    TempDir dir;
    asf::AsfWriterSettings settings;
    settings.video.width = 320;
    settings.video.height = 240;
    settings.video.gopLength = 300; // the change must not wait for a regular key frame
    settings.fileName = (dir / "first.wmv").string();
    SourceSpec source;
    source.live = true;
    source.frames = 150;
    AsfRecording recording;
    ASSERT_TRUE(recording.build(source, settings)) << recording.error;
    ASSERT_TRUE(recording.graph->run());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(start + std::chrono::seconds(3));
    std::string error;
    const std::string second = (dir / "second.wmv").string();
    ASSERT_TRUE(recording.control->startNewFile(second, &error)) << error;
    EXPECT_EQ(recording.control->currentFileName(), second);
    bool complete = false;
    for (int i = 0; i < 1000 && !complete; ++i) {
        for (const auto& event : recording.graph->takeEvents())
            complete = complete || event.code == platform::media::GraphEventCode::Complete;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    recording.graph->stop();
    ASSERT_TRUE(complete);

    int total = 0;
    for (const auto& file : {settings.fileName, second}) {
        SCOPED_TRACE(file);
        const auto probed = Probe(file, true);
        ASSERT_TRUE(probed.ok) << probed.errors;
        EXPECT_EQ(probed.errors, "");
        const auto* video = probed.stream("video");
        ASSERT_NE(video, nullptr);
        ASSERT_FALSE(video->frameTimes.empty());
        ASSERT_FALSE(video->keyFrameTimes.empty());
        // A live recording's video starts within a frame of its sound; the
        // new file's first frame is its 0.
        const double slack = file == second ? 0.002 : 1.0 / 30;
        EXPECT_NEAR(video->frameTimes.front(), 0.0, slack);
        EXPECT_EQ(video->keyFrameTimes.front(), video->frameTimes.front());
        EXPECT_NEAR(double(video->frames), 75.0, 20.0); // about half each
        total += static_cast<int>(video->frames);
        EXPECT_TRUE(PlayWithMpv(file).ok);
    }
    EXPECT_EQ(total, 150);
}

} // namespace
} // namespace quorvid::test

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

} // namespace
} // namespace quorvid::test

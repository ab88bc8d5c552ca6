// A component recording ASF, killed with SIGKILL: the file it leaves reads
// up to about a second before the kill, and every reader takes it whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/platform/media/asf/AsfTestSupport.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace quorvid::test {
namespace {

TEST(AsfComponentKilled, FiveSecondsKilledLeaveAtLeastFourReadableSeconds)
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
    const std::string helper = ORVEX_ASF_RECORD_HELPER;
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(file.c_str()), nullptr};
    // The helper's own temporary folders, which a killed process cannot
    // remove, go where this test's are removed.
    const char* const savedTmp = std::getenv("TMPDIR");
    const std::string oldTmp = savedTmp ? savedTmp : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    if (savedTmp)
        setenv("TMPDIR", oldTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(spawned, 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string said;
    char chunk[256];
    // "recording" once the component's graph runs (or why it does not).
    for (ssize_t n; said.find('\n') == std::string::npos && (n = read(out[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, std::size_t(n));
    const bool recording = said == "recording\n";
    if (recording)
        std::this_thread::sleep_for(std::chrono::seconds(5));
    kill(pid, SIGKILL);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(recording) << said;
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto probed = Probe(file);
    ASSERT_TRUE(probed.ok) << probed.errors;
    const auto* video = probed.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, "wmv2");
    EXPECT_GE(video->frames, 4 * 30) << "frames that ffprobe decodes";
    const auto* audio = probed.stream("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_GT(audio->frames, 0);
    const auto demuxed = DemuxWithGStreamer(file);
    EXPECT_EQ(demuxed.error, "");
    EXPECT_GE(demuxed.video, 4 * 30);
    const auto played = PlayWithMpv(file);
    EXPECT_TRUE(played.ok) << played.output;
}

} // namespace
} // namespace quorvid::test

// Recordings killed with SIGKILL: the file a recording leaves plays to the
// frames its header covered last, at whatever moment the kill comes and
// however busy the machine is, and a recording killed before its first frame
// leaves a file that opens with no frames. The recordings run in
// travisk_kill_helper (the library's own parts), which reports every frame it
// wrote and what the file's header covered then.

#include "tests/support/TempDir.h"
#include "tests/travisk/E2ETestSupport.h"
#include "tests/travisk/KillReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace quorvid::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLeft = 0;
constexpr int kTop = 0;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFps = 20;
// The helper's report pipe, as it sees it.
constexpr int kReportFd = 3;

// Spawns argv with its own process group; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions, bool ownGroup)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

// Every core busy, with disk writers beside (as scripts/stress-test.sh loads
// the machine), for the life of this object and never longer than `seconds`:
// stress-ng stops by itself then, even when this process dies first.
class StressLoad {
public:
    StressLoad(const fs::path& scratch, int seconds)
    {
        const long cores = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
        pid_ = spawn({"stress-ng", "--cpu", std::to_string(cores), "--io", "2", "--hdd", "2", "--hdd-bytes",
                      "64M", "--temp-path", scratch.string(), "--timeout", std::to_string(seconds) + "s",
                      "--quiet"},
                     nullptr, true);
    }
    ~StressLoad()
    {
        if (pid_ <= 0)
            return;
        // Its workers share its process group. The leader is left unreaped
        // until the whole group is gone, so the group id cannot be reused.
        kill(-pid_, SIGTERM);
        siginfo_t info{};
        for (int i = 0; i < 100; ++i) {
            info.si_pid = 0;
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_)
                break;
            usleep(50 * 1000);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    StressLoad(const StressLoad&) = delete;
    StressLoad& operator=(const StressLoad&) = delete;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// One travisk_kill_helper and its reports.
class KillableRecording {
public:
    KillableRecording() = default;
    ~KillableRecording() { killNow(); }
    KillableRecording(const KillableRecording&) = delete;
    KillableRecording& operator=(const KillableRecording&) = delete;

    bool start(const fs::path& file, bool hold)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        int writeEnd = fds[1];
        if (writeEnd == kReportFd) {
            // A dup2 onto itself would keep close-on-exec.
            writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, kReportFd + 1);
            close(fds[1]);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd, kReportFd);
        std::vector<std::string> args = {
            TRAVISK_KILL_HELPER,  file.string(),          std::to_string(kReportFd), std::to_string(kLeft),
            std::to_string(kTop), std::to_string(kWidth), std::to_string(kHeight),   std::to_string(kFps)};
        if (hold)
            args.push_back("hold");
        pid_ = spawn(args, &actions, false);
        posix_spawn_file_actions_destroy(&actions);
        close(writeEnd);
        readEnd_ = fds[0];
        fcntl(readEnd_, F_SETFL, O_NONBLOCK);
        return pid_ > 0;
    }

    int fd() const { return readEnd_; }
    bool killed() const { return status_.has_value(); }
    const std::optional<KillReport>& last() const { return last_; }

    // Takes the reports that arrived; false when the helper ended on its own
    // (the pipe closed before the kill).
    bool takeReports()
    {
        KillReport reports[64];
        for (;;) {
            const ssize_t n = read(readEnd_, reports, sizeof reports);
            if (n > 0) {
                last_ = reports[static_cast<size_t>(n) / sizeof(KillReport) - 1];
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    // SIGKILL, then the reports it sent before it died. True when it was the
    // kill that ended it.
    bool killNow()
    {
        if (pid_ <= 0 || status_)
            return status_ && WIFSIGNALED(*status_);
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        takeReports();
        close(readEnd_);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
    std::optional<int> status_;
    std::optional<KillReport> last_;
};

// ffprobe's count of read packets or decoded frames.
long countOf(const ProbeStream& stream, const std::string& key)
{
    const auto it = stream.find(key);
    if (it == stream.end() || it->second == "N/A") // what ffprobe says for none
        return 0;
    return std::stol(it->second);
}

// What ffprobe makes of a killed file, every frame decoded.
struct Reading {
    uint32_t headerFrames = 0; // what the file's header says
    ProgramResult probe;
    ProbeStream video; // the first stream, when it is one
    size_t streams = 0;
};

Reading readKilledFile(const fs::path& file)
{
    Reading r;
    r.headerFrames = aviHeaderFrames(file);
    r.probe = runProgram(
        {"ffprobe", "-v", "error", "-count_frames", "-count_packets", "-show_streams", file.string()});
    std::istringstream in(r.probe.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]")
            ++r.streams;
        else if (r.streams == 1 && line.find('=') != std::string::npos)
            r.video[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return r;
}

// A file killed after `last`: its header was at least as far as the helper saw
// it, never much behind the frames written, and ffprobe reads and decodes
// every frame it covers without an error.
void expectPlaysToItsLastHeader(const Reading& file, const KillReport& last)
{
    ASSERT_GE(last.written, 1u);
    EXPECT_GE(last.headerFrames, 1u) << "the header covers the first frame at once";
    EXPECT_GE(file.headerFrames, last.headerFrames) << "the header refreshed last is the one in the file";
    // The header is refreshed about once a second while frames come, so it
    // lacks at most the frames written within a second of its refresh: a
    // second's grabs (kFps + 1, the capture loop never grabs faster) and the
    // frames grabbed before it but still being encoded (at most six).
    EXPECT_LE(static_cast<int64_t>(last.written) - last.headerFrames, kFps + 1 + 6)
        << "the header fell behind: " << last.written << " frames written, " << last.headerFrames
        << " covered";

    ASSERT_EQ(file.probe.exitCode, 0) << file.probe.errors;
    EXPECT_EQ(file.probe.errors, "") << "decoding reported errors";
    ASSERT_EQ(file.streams, 1u);
    EXPECT_EQ(file.video.at("codec_type"), "video");
    EXPECT_EQ(file.video.at("width"), std::to_string(kWidth));
    const long packets = countOf(file.video, "nb_read_packets");
    EXPECT_GE(packets, static_cast<long>(std::max(file.headerFrames, 1u)));
    // The frame being reported when the kill came may be in the file already.
    EXPECT_LE(packets, static_cast<long>(last.written) + 1);
    EXPECT_EQ(countOf(file.video, "nb_read_frames"), packets) << "every frame read decodes";
}

} // namespace

// A codec that takes long to start on a busy machine keeps the file without
// frames for a while; a kill then must still leave a file that opens.
TEST(KilledRecording, BeforeItsFirstFrameOpensWithNoFrames)
{
    TempDir dir;
    const fs::path file = dir / "early.avi";
    KillableRecording recording;
    ASSERT_TRUE(recording.start(file, /*hold=*/true));
    const auto deadline = Clock::now() + std::chrono::seconds(60); // a failure guard only
    while (!recording.last() && Clock::now() < deadline) {
        pollfd p{recording.fd(), POLLIN, 0};
        poll(&p, 1, 100);
        ASSERT_TRUE(recording.takeReports()) << "the recording ended on its own";
    }
    ASSERT_TRUE(recording.last()) << "the recording did not reach its first frame";
    ASSERT_EQ(recording.last()->written, 0u);
    ASSERT_TRUE(recording.killNow());

    if (!fs::exists(file))
        return; // not left behind at all is as good
    std::vector<ProbeStream> streams;
    std::string error;
    ASSERT_TRUE(probeStreams(file, &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_type"], "video");
    EXPECT_EQ(streams[0]["width"], std::to_string(kWidth));
    EXPECT_EQ(countOf(streams[0], "nb_read_packets"), 0);
}

// Thirty kills spread over the first seconds after the first frame (right at
// it, around the header refreshes, between them), ten recordings at a time,
// with every core busy.
TEST(KilledRecording, AtThirtyMomentsUnderLoadPlaysToItsLastHeader)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "runs once, in the plain build: thirty recordings killed under load need no second look "
                    "under a sanitizer";
#endif
    constexpr int kKills = 30;
    constexpr int kParallel = 10;
    constexpr int kSpreadMs = 2500;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // One moment in each thirtieth of the spread, in random order.
    std::vector<int> delaysMs;
    std::uniform_real_distribution<double> within(0.0, 1.0);
    for (int i = 0; i < kKills; ++i)
        delaysMs.push_back(static_cast<int>((i + within(random)) * kSpreadMs / kKills));
    std::shuffle(delaysMs.begin(), delaysMs.end(), random);

    TempDir dir;
    ScreenPainter painter(std::getenv("DISPLAY"), kLeft, kTop, kWidth, kHeight);
    ASSERT_TRUE(painter.ok());
    // A picture that changes with every frame: chunks of every size, odd
    // lengths with their padding too.
    painter.paintStill();
    painter.startCounting(50);

    struct Killed {
        fs::path file;
        int delayMs = 0;
        KillReport last;
    };
    std::vector<Killed> killed;
    {
        StressLoad load(dir.path(), 120);
        ASSERT_TRUE(load.running()) << "stress-ng did not start (scripts/install-deps.sh installs it)";
        struct Run {
            KillableRecording recording;
            fs::path file;
            int delayMs = 0;
            Clock::time_point startedAt;
            std::optional<Clock::time_point> killAt; // set at its first frame
        };
        std::vector<std::unique_ptr<Run>> running;
        int started = 0;
        while (started < kKills || !running.empty()) {
            while (started < kKills && static_cast<int>(running.size()) < kParallel) {
                auto run = std::make_unique<Run>();
                run->file = dir / ("killed-" + std::to_string(started) + ".avi");
                run->delayMs = delaysMs[static_cast<size_t>(started)];
                run->startedAt = Clock::now();
                ASSERT_TRUE(run->recording.start(run->file, /*hold=*/false));
                running.push_back(std::move(run));
                ++started;
            }
            std::vector<pollfd> fds;
            for (const auto& run : running)
                fds.push_back({run->recording.fd(), POLLIN, 0});
            poll(fds.data(), fds.size(), 5);
            const auto now = Clock::now();
            for (auto& run : running) {
                ASSERT_TRUE(run->recording.takeReports()) << run->file << ": the recording ended on its own";
                if (!run->killAt) {
                    if (!run->recording.last() || run->recording.last()->written == 0) {
                        // A failure guard only: the first frame comes within seconds.
                        ASSERT_LT(now - run->startedAt, std::chrono::seconds(60))
                            << run->file << ": no first frame";
                        continue;
                    }
                    run->killAt = now + std::chrono::milliseconds(run->delayMs);
                }
                if (now >= *run->killAt) {
                    ASSERT_TRUE(run->recording.killNow()) << run->file;
                    killed.push_back({run->file, run->delayMs, *run->recording.last()});
                }
            }
            std::erase_if(running, [](const auto& run) { return run->recording.killed(); });
        }
    }

    // The files are read once the load is gone (the kills are what it was
    // for), several at a time.
    std::vector<std::future<Reading>> readings;
    for (const Killed& k : killed)
        readings.push_back(std::async(std::launch::async, readKilledFile, k.file));
    for (size_t i = 0; i < killed.size(); ++i) {
        SCOPED_TRACE(killed[i].file.filename().string() + ", killed " + std::to_string(killed[i].delayMs) +
                     " ms after its first frame");
        expectPlaysToItsLastHeader(readings[i].get(), killed[i].last);
    }
}

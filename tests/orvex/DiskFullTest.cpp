// A recording that fills a small file system: the test runs itself again in
// a user and mount namespace of its own (no privileges needed where the
// system allows unprivileged user namespaces), mounts a tmpfs a few MiB above
// the free-space line there, and records uncompressed pictures into it. The
// recording stops by itself with one OnDiskFull and its completion, the file
// is closed and plays, and space is left; a start below the line is refused
// with OnDiskFull. Beside it, the writer's fault hook with ample space: a
// full disk or quota is disk full, another write error a failed recording.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "orvex/runtime/DiskHelpers.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/shell/ChildProcess.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "QUORVID_TMPFS_CHILD";
constexpr const char* kRefused = "TMPFS REFUSED: ";
// Three MiB above the line: at 320x240x24 and 30 fps (about 6.9 MB a second)
// the line is crossed within half a second, and what the once-a-second poll
// lets through before the stop still fits.
constexpr std::uint64_t kFileSystemBytes = kMinimumFreeBytes + 3 * 1024 * 1024;

std::uint64_t FreeBytes(const fs::path& Where)
{
    struct statvfs Info {};
    if (::statvfs(Where.c_str(), &Info) != 0)
        return 0;
    return std::uint64_t(Info.f_bavail) * Info.f_frsize;
}

// The part that runs inside the namespace.
void RecordIntoASmallFileSystem()
{
    TestApplication();
    TempDir Dir;
    const fs::path Disk = Dir.path() / "disk";
    fs::create_directories(Disk);
    const std::string Options = "size=" + std::to_string(kFileSystemBytes) + ",mode=0700";
    if (::mount("tmpfs", Disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options.c_str()) != 0) {
        std::cout << kRefused << "mount: " << std::strerror(errno) << std::endl;
        return;
    }
    const auto Unmount = [&] { ::umount2(Disk.c_str(), MNT_DETACH); };

    media::ResetSimulatedDevices();
    {
        TOrvex Component;
        TLogRecorder Log(Component);
        ASSERT_GE(WebcamIndex(), 0);
        Component.SetVideoDevice(WebcamIndex());
        TOrvexEngine& Engine = Component.Engine();
        ASSERT_TRUE(Engine.DiscoverVideoDevice()) << Log.Text();
        Component.SetVideoSize(0); // 320x240
        Component.SetFrameRate(30);
        Component.SetAudioRecording(false);
        Engine.Settings.VideoRenderer = vr_None;
        Engine.Settings.StoragePath = Disk.string();
        const fs::path File = Disk / "full.avi";
        Engine.Settings.RecordingFileName = File.string();
        int DiskFull = 0;
        std::vector<std::string> Completed;
        Component.OnDiskFull = [&](TOrvex*) { ++DiskFull; };
        Component.OnRecordingCompleted = [&](TOrvex*, const std::string& Name, bool Success) {
            Completed.push_back(Name + (Success ? " true" : " false"));
        };

        Engine.PostTask(tc_RestartRecording);
        ASSERT_EQ(Engine.EngineState.load(), es_Recording) << Log.Text();
        EXPECT_TRUE(PumpUntil([&] { return Engine.EngineState.load() == es_Idle; }, 8000))
            << "the recording stops by itself; " << FreeBytes(Disk) << " bytes free\n"
            << Log.Text();
        Pump(300);
        EXPECT_EQ(DiskFull, 1) << Log.Text();
        EXPECT_EQ(Completed, std::vector<std::string>{File.string() + " false"});
        EXPECT_LT(FreeBytes(Disk), kMinimumFreeBytes);
        EXPECT_GT(FreeBytes(Disk), 1024u * 1024u) << "the stop came while there was room to close the file";

        // Closed: ffprobe reads it, the header's count is what decodes.
        const auto Streams = ffprobeStreams(File.string());
        ASSERT_EQ(Streams.size(), 1u) << Log.Text();
        const int Decoded = std::stoi(Streams[0].at("nb_read_frames"));
        EXPECT_GT(Decoded, 10);
        EXPECT_EQ(Streams[0].at("nb_frames"), std::to_string(Decoded));
        EXPECT_EQ(Streams[0].at("codec_name"), "rawvideo");

        // Below the line a start is refused as disk full, and nothing is made.
        const fs::path Second = Disk / "second.avi";
        Engine.Settings.RecordingFileName = Second.string();
        DiskFull = 0;
        Completed.clear();
        Engine.PostTask(tc_RestartRecording);
        Pump(300);
        EXPECT_EQ(Engine.EngineState.load(), es_Idle);
        EXPECT_EQ(DiskFull, 1);
        EXPECT_TRUE(Completed.empty());
        EXPECT_FALSE(fs::exists(Second));
    }
    media::ResetSimulatedDevices();
    Unmount();
}

constexpr std::uint32_t FourCC(const char* T)
{
    return std::uint32_t(std::uint8_t(T[0])) | (std::uint32_t(std::uint8_t(T[1])) << 8) |
           (std::uint32_t(std::uint8_t(T[2])) << 16) | (std::uint32_t(std::uint8_t(T[3])) << 24);
}

// The writer's fault hook with ample space: a full disk or quota takes the
// disk-full path, any other write error ends the recording as failed; both
// leave a file every frame of which decodes.
TEST(DiskFullFromTheWriter, AFullDiskOrQuotaIsDiskFullAndAnyOtherErrorAFailure)
{
    TestApplication();
    media::ResetSimulatedDevices();
    TempDir Dir;
    const struct {
        const char* Name;
        int Errno;
        bool DiskFull;
    } Rows[] = {
        {"quota exceeded", EDQUOT, true}, {"no space", ENOSPC, true}, {"input/output error", EIO, false}};
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        TOrvex Component;
        TLogRecorder Log(Component);
        TOrvexEngine& Engine = Component.Engine();
        ASSERT_GE(WebcamIndex(), 0);
        Component.SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Engine.DiscoverVideoDevice()) << Log.Text();
        Component.SetVideoSize(0); // 320x240
        Component.SetFrameRate(30);
        Component.SetAudioRecording(false);
        Engine.Settings.VideoRenderer = vr_None;
        Engine.Settings.StoragePath = Dir.path().string();
        const auto Compressors = VideoCompressors()->Snapshot();
        int Mjpg = -1;
        for (std::size_t I = 0; I < Compressors.size(); ++I)
            if (Compressors[I].Compressor && Compressors[I].Compressor->fourcc == FourCC("MJPG"))
                Mjpg = int(I);
        ASSERT_GE(Mjpg, 0);
        Engine.Settings.VideoCompressor = Mjpg;
        Engine.Settings.CompressionMode = cm_CompressOnTheFly;
        Engine.Settings.CompressionType = ct_Video;
        const fs::path File = Dir.path() / ("fault-" + std::to_string(Row.Errno) + ".avi");
        Engine.Settings.RecordingFileName = File.string();
        Engine.FreeBytesProbe = [](const fs::path&) { return std::optional<std::uint64_t>(1000000000); };
        int DiskFull = 0;
        std::vector<bool> Completed;
        // The full disk comes first: whoever hears of the completion knows why.
        Component.OnDiskFull = [&](TOrvex*) {
            ++DiskFull;
            EXPECT_TRUE(Completed.empty());
        };
        Component.OnRecordingCompleted = [&](TOrvex*, const std::string&, bool Success) {
            Completed.push_back(Success);
        };
        // Set while the writer is in the graph and not yet open.
        Engine.OnCompressionSettings = [&](const TOrvexEngine::TVideoCompressionInfo&) {
            ASSERT_TRUE(Engine.MuxFilter);
            EXPECT_TRUE(Engine.MuxFilter->setProperty("fault-errno", std::to_string(Row.Errno)));
            EXPECT_TRUE(Engine.MuxFilter->setProperty("fault-after-bytes", "40000"));
        };
        Engine.PostTask(tc_RestartRecording);
        Engine.OnCompressionSettings = nullptr;
        ASSERT_EQ(Engine.EngineState.load(), es_Recording) << Log.Text();
        EXPECT_TRUE(PumpUntil([&] { return Engine.EngineState.load() == es_Idle; }, 6000)) << Log.Text();
        Pump(300);
        EXPECT_EQ(DiskFull, Row.DiskFull ? 1 : 0) << Log.Text();
        EXPECT_EQ(Log.Count(e_graph_error), Row.DiskFull ? 0 : 1) << Log.Text();
        EXPECT_EQ(Completed, std::vector<bool>{false});

        const auto Streams = ffprobeStreams(File.string());
        ASSERT_EQ(Streams.size(), 1u) << Log.Text();
        const int Counted = std::stoi(Streams[0].at("nb_read_frames"));
        EXPECT_GT(Counted, 0);
        // A camera that fell behind on a busy machine leaves empty chunks
        // that keep the timeline: the header counts them with the pictures.
        const std::vector<long> Times = videoPacketTimes(File.string());
        ASSERT_EQ(Times.size(), std::size_t(Counted));
        EXPECT_EQ(Streams[0].at("nb_frames"), std::to_string(Times.back() + 1))
            << "the header counts what is there";
        EXPECT_EQ(decodeFramesBgr24(File.string(), 320, 240).size(), std::size_t(Counted));
    }
    media::ResetSimulatedDevices();
}

TEST(DiskFullOnASmallFileSystem, TheRecordingStopsByItselfWithAClosedFile)
{
    if (std::getenv(kChildVariable)) {
        RecordIntoASmallFileSystem();
        return;
    }
    const auto Unshare = quorvid::platform::findExecutable("unshare");
    ASSERT_TRUE(Unshare) << "unshare (util-linux) is needed";
    const fs::path Self = fs::read_symlink("/proc/self/exe");
    ::setenv(kChildVariable, "1", 1);
    quorvid::platform::RunOptions Options;
    Options.timeoutMs = 60000;
    const auto Run = quorvid::platform::runProgram(
        {Unshare->string(), "--user", "--map-root-user", "--mount", Self.string(),
         "--gtest_filter=DiskFullOnASmallFileSystem.TheRecordingStopsByItselfWithAClosedFile"},
        Options);
    ::unsetenv(kChildVariable);
    ASSERT_TRUE(Run.started) << Run.failure;
    // CI runs where user and mount namespaces are allowed; a refusal is a
    // failure there rather than a pass that tested nothing.
    ASSERT_NE(Run.output.find("[ RUN"), std::string::npos)
        << "the namespace for the small file system was refused: " << Run.errors;
    ASSERT_EQ(Run.output.find(kRefused), std::string::npos) << Run.output;
    EXPECT_EQ(Run.exitCode, 0) << Run.output << Run.errors;
    EXPECT_NE(Run.output.find("[  PASSED  ] 1 test"), std::string::npos) << Run.output << Run.errors;
}

} // namespace

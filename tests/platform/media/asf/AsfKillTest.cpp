// A recording killed with SIGKILL: the file it leaves reads to its end, and
// once finished it tells its length and seeks, with nothing it held lost.
#include "tests/platform/media/asf/AsfTestSupport.h"

#include "platform/media/asf/AsfPackets.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gst/gst.h>

extern char** environ;

namespace quorvid::test {
namespace {

// What GStreamer (playbin) says of a file: whether it can seek, its length,
// and where a seek to Seconds lands (seconds; -1 when it failed).
struct SeekAnswer {
    bool seekable = false;
    double duration = -1;
    double landed = -1;
    std::string error;
};

SeekAnswer SeekWithGStreamer(const std::string& File, double Seconds)
{
    SeekAnswer answer;
    GstElement* play = gst_element_factory_make("playbin", nullptr);
    if (!play) {
        answer.error = "no playbin";
        return answer;
    }
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    const std::string uri = "file://" + File;
    g_object_set(play, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
    const auto settled = [&] {
        return gst_element_get_state(play, nullptr, nullptr, 20 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    };
    gst_element_set_state(play, GST_STATE_PAUSED);
    if (settled()) {
        GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
        if (gst_element_query(play, query)) {
            gboolean seekable = FALSE;
            gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
            answer.seekable = seekable;
        }
        gst_query_unref(query);
        gint64 length = -1;
        if (gst_element_query_duration(play, GST_FORMAT_TIME, &length))
            answer.duration = double(length) / GST_SECOND;
        gint64 position = -1;
        if (gst_element_seek_simple(play, GST_FORMAT_TIME,
                                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                    gint64(Seconds * GST_SECOND)) &&
            settled() && gst_element_query_position(play, GST_FORMAT_TIME, &position))
            answer.landed = double(position) / GST_SECOND;
        else
            answer.error = "the seek was refused";
    } else {
        answer.error = "the file does not preroll";
    }
    gst_element_set_state(play, GST_STATE_NULL);
    gst_object_unref(play);
    return answer;
}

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

    // Its header still counts nothing, and it has no index: GStreamer cannot
    // seek into it.
    EXPECT_LT(probed.duration, 1.0);
    EXPECT_FALSE(SeekWithGStreamer(file, 3.0).seekable);
    ASSERT_TRUE(asf::IsInterruptedAsf(file));
    // A packet the kill cut short goes.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1000, '\x82');
    asf::AsfFinished finished;
    std::string error;
    ASSERT_TRUE(asf::FinishInterruptedAsf(file, &finished, &error)) << error;
    EXPECT_FALSE(finished.alreadyComplete);
    EXPECT_FALSE(asf::IsInterruptedAsf(file));
    EXPECT_TRUE(HasSimpleIndex(file));
    const auto after = Probe(file);
    ASSERT_TRUE(after.ok) << after.errors;
    ASSERT_NE(after.stream("video"), nullptr);
    EXPECT_EQ(after.stream("video")->frames, video->frames) << "every frame is still there";
    EXPECT_NEAR(after.duration, double(video->frames) / video->frameRate, 0.5);
    EXPECT_NEAR(double(finished.durationMs) / 1000.0, after.duration, 0.1);
    EXPECT_EQ(DemuxWithGStreamer(file).video, demuxed.video);
    // GStreamer, which the player reads it with, seeks into it and lands
    // where it was sent.
    const SeekAnswer seek = SeekWithGStreamer(file, 3.0);
    EXPECT_TRUE(seek.seekable) << seek.error;
    EXPECT_NEAR(seek.duration, after.duration, 0.5);
    EXPECT_NEAR(seek.landed, 3.0, 0.5) << seek.error;

    const std::string bytes = ReadBytes(file);
    ASSERT_TRUE(asf::FinishInterruptedAsf(file, &finished, &error)) << error;
    EXPECT_TRUE(finished.alreadyComplete);
    EXPECT_EQ(ReadBytes(file), bytes);
    // Anything else is left as it is.
    const std::string other = (dir / "notes.wmv").string();
    std::ofstream(other) << "not an ASF file";
    EXPECT_FALSE(asf::IsInterruptedAsf(other));
    EXPECT_FALSE(asf::FinishInterruptedAsf(other, &finished, &error));
    EXPECT_EQ(ReadBytes(other), "not an ASF file");
}

// The frames a live source captured: how many, and the first one's time
// (its running time: the source's segment starts at 0).
struct Captured {
    std::atomic<int> count{0};
    std::atomic<GstClockTime> first{GST_CLOCK_TIME_NONE};
};

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    auto* captured = static_cast<Captured*>(Data);
    if (captured->count.fetch_add(1) == 0)
        captured->first = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(Info));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn HoldBuffer(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_OK;
}

// A new file while a live recording of 3 s runs: two files, each beginning
// with a key frame at 0, whose frames add up to the recording's. The change
// goes by the time it was asked at: every frame captured before it is in the
// first file, also when the pictures were held up on their way to the writer
// (a slow thread) until after the change.
TEST(AsfNewFile, ANewFileBeginsAtAKeyFrameFromZeroAndKeepsTheFramesCapturedBefore)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "runs once, in the plain build: seconds of live recording need no second look under a sanitizer";
#endif
    for (const bool Held : {false, true}) {
        SCOPED_TRACE(Held ? "pictures held up at the change" : "pictures in time");
        TempDir dir;
        asf::AsfWriterSettings settings;
        settings.video.width = 320;
        settings.video.height = 240;
        settings.video.gopLength = 300; // the change must not wait for a regular key frame
        settings.fileName = (dir / "first.wmv").string();
        SourceSpec source;
        source.live = true;
        source.frames = 90;
        source.videoQueue = true;
        AsfRecording recording;
        ASSERT_TRUE(recording.build(source, settings)) << recording.error;
        auto* queue = static_cast<GstElement*>(recording.graph->findFilter("Video Queue")->nativeElement());
        GstPad* queueIn = gst_element_get_static_pad(queue, "sink");
        GstPad* queueOut = gst_element_get_static_pad(queue, "src");
        Captured captured;
        gst_pad_add_probe(queueIn, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &captured, nullptr);
        const gulong hold =
            Held ? gst_pad_add_probe(queueOut,
                                     GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                                     HoldBuffer, nullptr, nullptr)
                 : 0;
        ASSERT_TRUE(recording.graph->run());
        // The deadlines only end a test that failed already.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (captured.count.load() < 30 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int before = captured.count.load();
        ASSERT_GE(before, 30);
        std::string error;
        const std::string second = (dir / "second.wmv").string();
        ASSERT_TRUE(recording.control->startNewFile(second, &error)) << error;
        EXPECT_EQ(recording.control->currentFileName(), second);
        if (hold)
            gst_pad_remove_probe(queueOut, hold);
        gst_object_unref(queueIn);
        gst_object_unref(queueOut);
        bool complete = false;
        while (!complete && std::chrono::steady_clock::now() < deadline) {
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
            // The first file's times are the recording's running times, so
            // its first frame is at the time the camera captured it; the new
            // file's first frame is its 0.
            const double start = file == second ? 0.0 : double(captured.first.load()) / GST_SECOND;
            EXPECT_NEAR(video->frameTimes.front(), start, 0.002);
            EXPECT_EQ(video->keyFrameTimes.front(), video->frameTimes.front());
            if (file == settings.fileName) {
                EXPECT_GE(video->frames, before);
            }
            total += static_cast<int>(video->frames);
            EXPECT_TRUE(PlayWithMpv(file).ok);
        }
        EXPECT_EQ(total, 90);
    }
}

} // namespace
} // namespace quorvid::test

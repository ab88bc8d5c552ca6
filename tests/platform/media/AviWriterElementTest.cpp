// The recording writer element on small graphs of test sources: time zero
// and gaps, encoders' stamps, compressed sound, preallocated files, OpenDML,
// a full disk, a killed recording and the switch to a new file.

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/media/HandOver.h"
#include "tests/platform/media/AviWriterTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

constexpr double kFrame = 1.0 / 15;

// 15 fps raw BGR at 160x120 into the writer's video pin.
std::string RawVideo(int Frames, const std::string& Extra = "")
{
    return "videotestsrc name=v num-buffers=" + std::to_string(Frames) + " " + Extra +
           " ! video/x-raw,format=BGR,width=160,height=120,framerate=15/1 ! w.vids ";
}

// 8 kHz mono PCM in buffers of 0.1 s.
std::string PcmSound(int Buffers, const std::string& Encoder = "", const std::string& Caps = "")
{
    const std::string raw = Caps.empty() ? "audio/x-raw,format=S16LE,rate=8000,channels=1" : Caps;
    return "audiotestsrc num-buffers=" + std::to_string(Buffers) +
           " samplesperbuffer=" + (Caps.empty() ? std::string("800") : std::string("4410")) + " ! " + raw +
           " ! " + (Encoder.empty() ? "" : Encoder + " ! ") + "w.auds ";
}

std::string Writer(const fs::path& File, const std::string& Extra = "")
{
    return "quorvidaviwriter name=w location=\"" + File.string() + "\" " + Extra;
}

std::string ReadAll(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

class AviWriterElementTest : public testing::Test {
protected:
    TempDir Dir;
    fs::path File(const std::string& Name) const { return Dir.path() / Name; }
};

// Drops the video buffers with offsets in [From, To) and, with ClearStamps,
// takes every buffer's time stamp away.
struct VideoTamper {
    guint64 From = 0;
    guint64 To = 0;
    bool ClearStamps = false;
};

GstPadProbeReturn Tamper(GstPad*, GstPadProbeInfo* Info, gpointer Data)
{
    auto* tamper = static_cast<VideoTamper*>(Data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
    const guint64 offset = GST_BUFFER_OFFSET(buffer);
    if (offset >= tamper->From && offset < tamper->To)
        return GST_PAD_PROBE_DROP;
    if (tamper->ClearStamps) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_PAD_PROBE_INFO_DATA(Info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

void AddTamper(GstElement* Pipeline, VideoTamper* Tamper_)
{
    GstElement* source = gst_bin_get_by_name(GST_BIN(Pipeline), "v");
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, Tamper, Tamper_, nullptr);
    gst_object_unref(pad);
    gst_object_unref(source);
}

} // namespace

TEST_F(AviWriterElementTest, TimeZeroIsTheFirstVideoFrameAndEarlierSoundIsCut)
{
    // The picture starts half a second after the sound.
    const fs::path Out = File("late.avi");
    const GraphRun Run = RunGraph(RawVideo(30, "timestamp-offset=500000000") + PcmSound(25) + Writer(Out));
    ASSERT_TRUE(Run.ended) << Run.error;
    const ProbedFile Probed = ProbeFile(Out);
    ASSERT_TRUE(Probed.ok) << Probed.errors;
    const ProbedStream* Video = Probed.stream("video");
    const ProbedStream* Audio = Probed.stream("audio");
    ASSERT_TRUE(Video && Audio);
    EXPECT_EQ(Video->frames, 30);
    EXPECT_NEAR(Video->duration, 2.0, kFrame);
    EXPECT_NEAR(Audio->duration, 2.0, kFrame);
}

TEST_F(AviWriterElementTest, StampGapsBecomeEmptyChunksAndMissingStampsFollowOn)
{
    struct Case {
        const char* Label;
        const char* Encoder; // between the source and the writer
        VideoTamper Tamper;
        int Packets;
        double Duration;
        double EleventhTime; // time of the eleventh packet
    };
    const std::vector<Case> Cases = {
        {"raw, frames 10 to 19 lost", "", {10, 20, false}, 20, 2.0, 20 * kFrame},
        {"MJPEG with the encoder's offset, frames 10 to 19 lost",
         "videoconvert ! jpegenc",
         {10, 20, false},
         20,
         2.0,
         20 * kFrame},
        {"raw without stamps", "", {0, 0, true}, 30, 2.0, 10 * kFrame},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Label);
        const fs::path Out = File("gap.avi");
        const std::string Video =
            std::string(C.Encoder).empty()
                ? RawVideo(30)
                : "videotestsrc name=v num-buffers=30 ! video/x-raw,width=160,height=120,framerate=15/1 ! " +
                      std::string(C.Encoder) + " ! w.vids ";
        VideoTamper Tamper = C.Tamper;
        const GraphRun Run =
            RunGraph(Video + PcmSound(20) + Writer(Out), [&](GstElement* P) { AddTamper(P, &Tamper); });
        ASSERT_TRUE(Run.ended) << Run.error;
        const ProbedFile Probed = ProbeFile(Out);
        ASSERT_TRUE(Probed.ok) << Probed.errors;
        const ProbedStream* V = Probed.stream("video");
        const ProbedStream* A = Probed.stream("audio");
        ASSERT_TRUE(V && A);
        EXPECT_EQ(V->frames, C.Packets);
        EXPECT_NEAR(V->duration, C.Duration, kFrame);
        EXPECT_NEAR(A->duration, V->duration, kFrame);
        ASSERT_GE(V->times.size(), 11u);
        EXPECT_NEAR(V->times[10], C.EleventhTime, 0.01);
        EXPECT_EQ(DecodeErrors(Out), "");
    }
}

TEST_F(AviWriterElementTest, WithTheSoundAsMasterThePictureLastsAsLongAsTheSound)
{
    // 20 frames at 15 fps (1.33 s) beside 2 s of sound; beside 1.3 s the
    // streams differ by less than a frame, which is no drift: the rate stays.
    struct Case {
        int Master;
        int SoundBuffers;
        double Duration;
    };
    for (const Case& C :
         std::vector<Case>{{-1, 20, 20 * kFrame}, {0, 20, 20 * kFrame}, {1, 20, 2.0}, {1, 13, 20 * kFrame}}) {
        SCOPED_TRACE(std::to_string(C.Master) + " with " + std::to_string(C.SoundBuffers));
        const fs::path Out = File("master.avi");
        const GraphRun Run = RunGraph(RawVideo(20) + PcmSound(C.SoundBuffers) +
                                      Writer(Out, "master-stream=" + std::to_string(C.Master)));
        ASSERT_TRUE(Run.ended) << Run.error;
        const ProbedFile Probed = ProbeFile(Out);
        ASSERT_TRUE(Probed.ok) << Probed.errors;
        ASSERT_TRUE(Probed.stream("video"));
        EXPECT_EQ(Probed.stream("video")->frames, 20);
        EXPECT_NEAR(Probed.stream("video")->duration, C.Duration, 0.02);
    }
}

TEST_F(AviWriterElementTest, CompressedSoundKeepsItsWaveFormat)
{
    struct Case {
        const char* Encoder;
        const char* Caps;
        const char* Codec;
    };
    const std::vector<Case> Cases = {
        {"lamemp3enc", "audio/x-raw,rate=44100,channels=2", "mp3"},
        {"avenc_mp2", "audio/x-raw,rate=44100,channels=2", "mp2"},
        {"avenc_ac3", "audio/x-raw,rate=44100,channels=2", "ac3"},
        {"alawenc", "audio/x-raw,rate=8000,channels=1", "pcm_alaw"},
        {"mulawenc", "audio/x-raw,rate=8000,channels=1", "pcm_mulaw"},
        {"avenc_adpcm_ms", "audio/x-raw,rate=22050,channels=1", "adpcm_ms"},
        {"avenc_adpcm_ima_wav", "audio/x-raw,rate=22050,channels=2", "adpcm_ima_wav"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Encoder);
        const fs::path Out = File(std::string(C.Codec) + ".avi");
        // 20 buffers of 4410 sample frames: 2 s at 44.1 kHz, more at lower rates.
        const std::string Sound = "audiotestsrc num-buffers=20 samplesperbuffer=4410 ! audioconvert ! "
                                  "audioresample ! " +
                                  std::string(C.Caps) + " ! " + C.Encoder + " ! w.auds ";
        const GraphRun Run = RunGraph(RawVideo(30) + Sound + Writer(Out));
        ASSERT_TRUE(Run.ended) << Run.error;
        const ProbedFile Probed = ProbeFile(Out);
        ASSERT_TRUE(Probed.ok) << Probed.errors;
        const ProbedStream* A = Probed.stream("audio");
        ASSERT_TRUE(A);
        EXPECT_EQ(A->codec, C.Codec);
        EXPECT_GT(A->frames, 0);
        EXPECT_EQ(DecodeErrors(Out), "");
    }

    // Other compressed sound cannot be linked at all.
    ASSERT_TRUE(quorvid::platform::media::RegisterAviWriterElement());
    GstElement* Writer_ = gst_element_factory_make("quorvidaviwriter", nullptr);
    GstPad* Pad = gst_element_request_pad_simple(Writer_, "auds");
    ASSERT_TRUE(Pad);
    GstCaps* Opus = gst_caps_from_string("audio/x-opus, rate=48000, channels=2, channel-mapping-family=0");
    EXPECT_FALSE(gst_pad_query_accept_caps(Pad, Opus));
    GstCaps* Mp3 = gst_caps_from_string("audio/mpeg, mpegversion=1, layer=3, rate=44100, channels=2");
    EXPECT_TRUE(gst_pad_query_accept_caps(Pad, Mp3));
    gst_caps_unref(Opus);
    gst_caps_unref(Mp3);
    gst_element_release_request_pad(Writer_, Pad);
    gst_object_unref(Pad);
    gst_object_unref(Writer_);
}

TEST_F(AviWriterElementTest, APreallocatedFileIsWrittenOverWithoutTruncation)
{
    const fs::path Rec = File("cap.rec");
    const std::size_t Size = 3u << 20;
    {
        std::ofstream Out(Rec, std::ios::binary);
        Out << std::string(Size, '\xAB');
    }
    GraphRun Run = RunGraph(RawVideo(10) + PcmSound(7) + Writer(Rec, "preallocated=true"));
    ASSERT_TRUE(Run.ended) << Run.error;
    EXPECT_EQ(fs::file_size(Rec), Size);
    ProbedFile Probed = ProbeFile(Rec);
    ASSERT_TRUE(Probed.ok) << Probed.errors;
    ASSERT_TRUE(Probed.stream("video"));
    EXPECT_EQ(Probed.stream("video")->frames, 10);
    EXPECT_EQ(DecodeErrors(Rec), "");

    // An ordinary file is cut to what was written.
    Run = RunGraph(RawVideo(10) + PcmSound(7) + Writer(Rec));
    ASSERT_TRUE(Run.ended) << Run.error;
    EXPECT_LT(fs::file_size(Rec), std::uintmax_t(1u << 20));
}

TEST_F(AviWriterElementTest, PastTheRiffLimitTheFileGoesOnAsOpenDml)
{
    const fs::path Out = File("odml.avi");
    const GraphRun Run = RunGraph(RawVideo(30) + PcmSound(20) + Writer(Out, "riff-limit=300000"));
    ASSERT_TRUE(Run.ended) << Run.error;
    const std::string Bytes = ReadAll(Out);
    EXPECT_NE(Bytes.find("AVIX"), std::string::npos);
    EXPECT_NE(Bytes.find("odml"), std::string::npos);
    const ProbedFile Probed = ProbeFile(Out);
    ASSERT_TRUE(Probed.ok) << Probed.errors;
    ASSERT_TRUE(Probed.stream("video") && Probed.stream("audio"));
    EXPECT_EQ(Probed.stream("video")->frames, 30);
    EXPECT_NEAR(Probed.stream("audio")->duration, 2.0, kFrame);
    EXPECT_EQ(DecodeErrors(Out), "");
}

TEST_F(AviWriterElementTest, AFailedWriteEndsTheFileAtItsLastWholeChunk)
{
    // A full disk is said as such; any other write error ends the file too,
    // as an error, never as a recording that went on. So does an exception
    // on the way to the file (the sink throws once, then writes again): the
    // frame it cost is not passed over as written.
    struct Case {
        const char* Label;
        int Errno;
        bool Throws;
        bool DiskFull;
    };
    const std::vector<Case> Cases = {
        {"full disk", ENOSPC, false, true},
        {"quota", EDQUOT, false, true},
        {"I/O error", EIO, false, false},
        {"exception", EIO, true, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Label);
        const fs::path Out = File("full.avi");
        const GraphRun Run =
            RunGraph(RawVideo(30) + PcmSound(20) +
                     Writer(Out, "fault-after-bytes=600000 fault-errno=" + std::to_string(C.Errno) +
                                     (C.Throws ? " fault-throws=true" : "")));
        EXPECT_EQ(Run.diskFull, C.DiskFull) << Run.error;
        EXPECT_FALSE(Run.ended);
        EXPECT_NE(Run.error.find("\"" + Out.string() + "\" ends here"), std::string::npos) << Run.error;
        if (!C.Throws) {
            EXPECT_LE(fs::file_size(Out), 600000u);
        }
        const ProbedFile Probed = ProbeFile(Out);
        ASSERT_TRUE(Probed.ok) << Probed.errors;
        ASSERT_TRUE(Probed.stream("video"));
        const std::int64_t Frames = Probed.stream("video")->frames;
        EXPECT_GE(Frames, 5);
        EXPECT_LT(Frames, 30);
        EXPECT_EQ(DecodeErrors(Out), "");
    }
}

TEST_F(AviWriterElementTest, AKilledRecordingIsReadableToAboutItsLastSecond)
{
    const fs::path Out = File("killed.avi");
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        ::execl(AVI_WRITER_HELPER, AVI_WRITER_HELPER, "forever", Out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Kill it once about two seconds of pictures are in the file, so the
    // header's once-a-second rewrite has come: a fixed wait lost that race
    // where the child's start is slow (under the sanitizers, on a loaded
    // machine).
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const ProbedFile Early = ProbeFile(Out);
        if (Early.ok && Early.stream("video") && Early.stream("video")->frames >= 30)
            break;
    }
    ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status));
    const ProbedFile Probed = ProbeFile(Out);
    ASSERT_TRUE(Probed.ok) << Probed.errors;
    ASSERT_TRUE(Probed.stream("video"));
    // The header is rewritten every second: at least a second is known.
    EXPECT_GE(Probed.stream("video")->frames, 15);
    EXPECT_GE(Probed.stream("video")->duration, 1.0);
}

TEST_F(AviWriterElementTest, AFileSizeLimitEndsTheRecordingWithAReadableFile)
{
    const fs::path Out = File("limited.avi");
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        ::execl(AVI_WRITER_HELPER, AVI_WRITER_HELPER, "limited", Out.c_str(), "700000",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 3) << "3: the writer reported a full disk";
    EXPECT_LE(fs::file_size(Out), 700000u);
    const ProbedFile Probed = ProbeFile(Out);
    ASSERT_TRUE(Probed.ok) << Probed.errors;
    ASSERT_TRUE(Probed.stream("video"));
    EXPECT_GE(Probed.stream("video")->frames, 5);
    EXPECT_EQ(DecodeErrors(Out), "");
}

namespace {

// The buffers passing a pad: how many, and the running time of each.
struct PadWatch {
    std::mutex Mutex;
    std::vector<GstClockTime> Times;

    int count()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return int(Times.size());
    }
    int countFrom(GstClockTime From)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return int(std::count_if(Times.begin(), Times.end(),
                                 [&](GstClockTime T) { return GST_CLOCK_TIME_IS_VALID(T) && T >= From; }));
    }
};

GstPadProbeReturn WatchBuffer(GstPad* Pad, GstPadProbeInfo* Info, gpointer Data)
{
    GstClockTime Running = GST_CLOCK_TIME_NONE;
    if (GstEvent* Segment = gst_pad_get_sticky_event(Pad, GST_EVENT_SEGMENT, 0)) {
        const GstSegment* S = nullptr;
        gst_event_parse_segment(Segment, &S);
        Running =
            gst_segment_to_running_time(S, GST_FORMAT_TIME, GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(Info)));
        gst_event_unref(Segment);
    }
    auto* Watch = static_cast<PadWatch*>(Data);
    quorvid::platform::media::TakeOver(Watch);
    std::lock_guard<std::mutex> Lock(Watch->Mutex);
    Watch->Times.push_back(Running);
    return GST_PAD_PROBE_OK;
}

GstPad* PadOf(GstElement* Pipeline, const char* Element, const char* Pad)
{
    GstElement* E = gst_bin_get_by_name(GST_BIN(Pipeline), Element);
    GstPad* P = gst_element_get_static_pad(E, Pad);
    gst_object_unref(E);
    return P;
}

void Watch(GstElement* Pipeline, const char* Element, const char* Pad, PadWatch* Into)
{
    GstPad* P = PadOf(Pipeline, Element, Pad);
    // Given to the pad's streaming thread through GStreamer's own locks.
    quorvid::platform::media::HandOver(Into);
    gst_pad_add_probe(P, GST_PAD_PROBE_TYPE_BUFFER, WatchBuffer, Into, nullptr);
    gst_object_unref(P);
}

// Keeps a stream back at a pad until let go, as a slow thread would.
struct Hold {
    GstPad* Pad = nullptr;
    gulong Id = 0;
    Hold(GstElement* Pipeline, const char* Element, const char* Pad_)
        : Pad(PadOf(Pipeline, Element, Pad_)),
          Id(gst_pad_add_probe(
              Pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
              [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr))
    {
    }
    void release()
    {
        if (Id)
            gst_pad_remove_probe(Pad, std::exchange(Id, 0));
    }
    ~Hold()
    {
        release();
        gst_object_unref(Pad);
    }
};

GstClockTime PipelineRunningTime(GstElement* Pipeline)
{
    GstClock* Clock = gst_element_get_clock(Pipeline);
    if (!Clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime Now = gst_clock_get_time(Clock);
    gst_object_unref(Clock);
    return Now - gst_element_get_base_time(Pipeline);
}

// Polls Done until it holds; the deadline only ends a test that already failed.
template <class Pred> bool WaitFor(Pred Done, std::chrono::seconds Deadline = std::chrono::seconds(60))
{
    const auto End = std::chrono::steady_clock::now() + Deadline;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// A change of location goes by the time it was asked at: frames captured
// before it stay in the old file even when they reach the writer after it
// (a slow encoder, a queue), the new file begins on the first key frame from
// then on, and the sound on its way is split by its time, whole on both
// sides. Frames are counted as the writer gets them.
TEST_F(AviWriterElementTest, ANewFileBeginsOnAKeyFrameAndTheFramesAddUp)
{
    ASSERT_TRUE(quorvid::platform::media::InitialiseMedia() &&
                quorvid::platform::media::RegisterAviWriterElement());
    struct Case {
        const char* Label;
        bool HoldPictures; // until the change was asked for
        bool HoldSound;    // until the new file has begun
    };
    const std::vector<Case> Cases = {
        {"everything in time", false, false},
        {"pictures held up at the change", true, false},
        {"sound held up at the change", false, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Label);
        const fs::path First = File("first.avi");
        const fs::path Second = File("second.avi");
        // Key frames only every 300 frames unless asked for one; unbounded
        // queues in front of the writer where the holds are put.
        const std::string Unbounded = " ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 name=";
        const std::string Description =
            "videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=15/1 ! "
            "x264enc name=enc key-int-max=300 speed-preset=ultrafast tune=zerolatency ! "
            "video/x-h264,stream-format=byte-stream,alignment=au" +
            Unbounded +
            "vq ! w.vids audiotestsrc is-live=true samplesperbuffer=800 ! "
            "audio/x-raw,format=S16LE,rate=8000,channels=1" +
            Unbounded + "aq ! w.auds " + Writer(First);
        GError* Error = nullptr;
        GstElement* Pipeline = gst_parse_launch(Description.c_str(), &Error);
        ASSERT_TRUE(Pipeline && !Error) << (Error ? Error->message : "");
        PadWatch Captured, Delivered;
        Watch(Pipeline, "enc", "sink", &Captured);
        Watch(Pipeline, "w", "vids", &Delivered);
        std::optional<Hold> Pictures, Sound;
        if (C.HoldPictures)
            Pictures.emplace(Pipeline, "vq", "src");
        if (C.HoldSound)
            Sound.emplace(Pipeline, "aq", "src");
        GstElement* W = gst_bin_get_by_name(GST_BIN(Pipeline), "w");

        gst_element_set_state(Pipeline, GST_STATE_PLAYING);
        EXPECT_TRUE(WaitFor([&] { return Captured.count() >= 10; }));
        g_object_set(W, "location", Second.c_str(), nullptr);
        const GstClockTime Asked = PipelineRunningTime(Pipeline);
        if (Pictures)
            Pictures->release();
        EXPECT_TRUE(WaitFor([&] { return Delivered.countFrom(Asked) >= 10; }));
        if (Sound)
            Sound->release();
        gst_element_send_event(Pipeline, gst_event_new_eos());
        GstBus* Bus = gst_element_get_bus(Pipeline);
        GstMessage* Done = gst_bus_timed_pop_filtered(Bus, 60 * GST_SECOND,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_TRUE(Done);
        EXPECT_EQ(GST_MESSAGE_TYPE(Done), GST_MESSAGE_EOS);
        gst_message_unref(Done);
        gst_object_unref(Bus);
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        Pictures.reset();
        Sound.reset();
        gst_object_unref(W);
        gst_object_unref(Pipeline);

        const ProbedFile A = ProbeFile(First);
        const ProbedFile B = ProbeFile(Second);
        ASSERT_TRUE(A.ok && B.ok) << A.errors << B.errors;
        ASSERT_TRUE(A.stream("video") && B.stream("video"));
        const ProbedStream& VA = *A.stream("video");
        const ProbedStream& VB = *B.stream("video");
        EXPECT_GE(VA.frames, 10);
        EXPECT_GE(VB.frames, 10);
        EXPECT_EQ(VA.frames + VB.frames, Delivered.count());
        ASSERT_FALSE(VB.keys.empty());
        EXPECT_TRUE(VB.keys.front());
        for (const ProbedFile* F : {&A, &B}) {
            ASSERT_TRUE(F->stream("audio"));
            EXPECT_NEAR(F->stream("audio")->duration, F->stream("video")->duration, 3 * kFrame);
        }
        EXPECT_EQ(DecodeErrors(First), "");
        EXPECT_EQ(DecodeErrors(Second), "");
    }
}

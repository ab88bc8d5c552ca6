// Compressed streams through the grabber: the DV recording date of a real DV
// file, payloads that are not DV, the engine's check of the decoded date, and
// the MPEG-2 program-stream demultiplexer the grabber hands out.
#include "tests/orvex/filters/GrabberTestSupport.h"

#include "orvex/filters/DVDateTime.h"
#include "platform/shell/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace quorvid::orvex::filters;
using namespace quorvid::orvex::filters::test;

namespace {

// Each test gets its own Dir from the fixture, so the files made by ffmpeg never meet those of
// another test.
class GrabberStreams : public ::testing::Test {
protected:
    // LoadTorvexPlugin keeps its first result in a static, so the plugin is loaded only once
    // however many tests run SetUp.
    void SetUp() override { ASSERT_TRUE(LoadTorvexPlugin()); }

    // Runs ffmpeg with Args after "-y -loglevel error"; the file's times are UTC.
    bool Ffmpeg(std::vector<std::string> Args)
    {
        // If ffmpeg is not found, this returns false without a message of its own, and the
        // caller's ASSERT_TRUE then fails the test.
        const auto Program = quorvid::platform::findExecutable("ffmpeg");
        if (!Program)
            return false;
        ::setenv("TZ", "UTC", 1);
        Args.insert(Args.begin(), {Program->string(), "-y", "-loglevel", "error"});
        const auto Run = quorvid::platform::runProgram(Args);
        // A failed run is reported with ffmpeg's error output and also returned as false, so
        // callers only need to assert on the result.
        EXPECT_TRUE(Run.succeeded()) << Run.errors;
        return Run.succeeded();
    }
    // Plays the pipeline to its end; false on an error or a time-out.
    static bool PlayToEnd(GstElement* Pipeline)
    {
        gst_element_set_state(Pipeline, GST_STATE_PLAYING);
        GstBus* Bus = gst_element_get_bus(Pipeline);
        // Waits at most 20 seconds. A time-out leaves End null, so the result is false without a
        // failure being added here.
        GstMessage* End = gst_bus_timed_pop_filtered(
            Bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool Ok = End != nullptr && GST_MESSAGE_TYPE(End) == GST_MESSAGE_EOS;
        // With the EOS and ERROR filter, a message that is not EOS can only be an error, so it is
        // safe to parse it as one.
        if (End != nullptr && !Ok) {
            GError* Error = nullptr;
            gst_message_parse_error(End, &Error, nullptr);
            ADD_FAILURE() << Error->message;
            g_error_free(Error);
        }
        if (End != nullptr)
            gst_message_unref(End);
        gst_object_unref(Bus);
        // The pipeline is set to NULL on every path, so the caller can unref it right after this
        // returns.
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        return Ok;
    }

    quorvid::test::TempDir Dir;
};

// --- DV date ---------------------------------------------------------------------------

std::mutex DatesMutex;
// OnDate appends here from the streaming thread and the test thread drains it with TakeDates.
// DatesMutex guards both sides.
std::vector<TorvexDVDateTime> Dates;

void OnDate(GrabberControlBlock*, TorvexDVDateTime* DateTime)
{
    std::lock_guard<std::mutex> Lock(DatesMutex);
    Dates.push_back(*DateTime);
}

std::vector<TorvexDVDateTime> TakeDates()
{
    std::lock_guard<std::mutex> Lock(DatesMutex);
    // The exchange empties the list, so each call returns only the dates seen since the previous
    // call.
    return std::exchange(Dates, {});
}

TEST_F(GrabberStreams, DvFileGivesItsRecordingDate)
{
    const auto File = Dir / "clip.dv";
    // Makes three 720x576 frames with a fixed creation time. The checks below expect that time
    // back as the recording date of every frame.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v", "3", "-metadata",
                        "creation_time=2024-02-29T12:34:56", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f",
                        "dv", File.string()}));
    GError* Error = nullptr;
    GstElement* Pipeline = gst_parse_launch(
        ("filesrc location=\"" + File.string() + "\" ! dvdemux ! torvexgrabbernm name=g ! fakesink").c_str(),
        &Error);
    ASSERT_EQ(Error, nullptr) << Error->message;
    GstElement* G = gst_bin_get_by_name(GST_BIN(Pipeline), "g");
    IGrabberControl* Control = ControlOf(G);
    GrabberControlBlock* Block = nullptr;
    // SetKind also returns the grabber's control block through Block, and the callback fields are
    // set on that block.
    ASSERT_EQ(Control->SetKind(Control, GRB_DvData, &Block), TORVEX_S_OK);
    // The callback is stored before the flag that enables it.
    TorvexStore(Block->DVDateTimeCallback, &OnDate);
    TorvexStore(Block->DVDateTimeCallbackEnabled, std::uint8_t{1});
    // Dates is global, so dates left over from an earlier test are dropped before playing.
    TakeDates();
    EXPECT_TRUE(PlayToEnd(Pipeline));
    gst_object_unref(G);
    gst_object_unref(Pipeline);

    const auto Seen = TakeDates();
    // One date is expected for each of the three frames.
    ASSERT_EQ(Seen.size(), 3u);
    for (const TorvexDVDateTime& D : Seen) {
        // The callback gets the raw two-digit year, 24 and not 2024. Only the low byte of Valid is
        // compared.
        EXPECT_EQ(D.Valid & 0xFF, 1);
        EXPECT_EQ(D.Year, 24);
        EXPECT_EQ(D.Month, 2);
        EXPECT_EQ(D.Day, 29);
        EXPECT_EQ(D.Hour, 12);
        EXPECT_EQ(D.Minute, 34);
        EXPECT_EQ(D.Second, 56);
    }
    // Works on a copy because ValidateDVDateTime rewrites its argument in place, here widening
    // year 24 to 2024.
    TorvexDVDateTime Checked = Seen[0];
    ASSERT_TRUE(ValidateDVDateTime(Checked));
    EXPECT_EQ(Checked.Year, 2024);
}

TEST_F(GrabberStreams, PayloadsWithoutBothDatePacksGiveNoDate)
{
    TGrabber G(false, GRB_DvData);
    ASSERT_TRUE(G.Ok());
    TorvexStore(G.Block->DVDateTimeCallback, &OnDate);
    TorvexStore(G.Block->DVDateTimeCallbackEnabled, std::uint8_t{1});
    // The harness feeds the grabber's sink pad and collects whatever comes out of its src pad.
    GstHarness* H = gst_harness_new_with_element(G.Element, "sink", "src");
    gst_harness_set_src_caps_str(H, "video/x-dv, systemstream=(boolean)true");
    // Each payload is filled with 0x11, with the date-pack byte at index 458 and the time-pack
    // byte at index 463, each written only when the buffer is long enough.
    auto Payload = [](std::size_t Size, int DatePack, int TimePack) {
        std::vector<std::uint8_t> Bytes(Size, 0x11);
        if (Size > 458)
            Bytes[458] = static_cast<std::uint8_t>(DatePack);
        if (Size > 463)
            Bytes[463] = static_cast<std::uint8_t>(TimePack);
        GstBuffer* B = gst_buffer_new_allocate(nullptr, Size, nullptr);
        gst_buffer_fill(B, 0, Bytes.data(), Size);
        return B;
    };
    TakeDates();
    // This payload holds both marker bytes and still gives no date. Together with the 468-byte
    // case, it shows that the grabber needs bytes up to index 467.
    gst_harness_push(H, Payload(467, 0x62, 0x63)); // one byte short
    gst_harness_push(H, Payload(4, 0x62, 0x63));
    gst_harness_push(H, Payload(480, 0x00, 0x63)); // not DV: no date pack
    gst_harness_push(H, Payload(480, 0x62, 0xFF)); // no time pack
    EXPECT_TRUE(TakeDates().empty());
    gst_harness_push(H, Payload(468, 0x62, 0x63)); // the smallest payload that has both
    EXPECT_EQ(TakeDates().size(), 1u);
    // All five buffers come out of the grabber, including the four that gave no date, so a payload
    // without a date is passed on and not dropped.
    EXPECT_EQ(gst_harness_buffers_received(H), 5u);
    gst_harness_teardown(H);
}

TEST(DvDate, EngineKeepsOnlyRealMoments)
{
    struct TCase {
        TorvexDVDateTime In;
        bool Kept;
        int Year;
    };
    // The fields are Valid, Year, Month, Day, Hour, Minute and Second. The cases show two-digit
    // years 0 to 69 mapping to 2000–2069 and 70 to 99 mapping to 1970–1999.
    const TCase Cases[] = {
        {{1, 3, 2, 29, 10, 0, 0}, false, 0},    // 29 February 2003
        {{1, 24, 2, 29, 10, 0, 0}, true, 2024}, // leap year
        {{1, 0, 2, 29, 10, 0, 0}, true, 2000},  // divisible by 400
        {{1, 69, 12, 31, 23, 59, 59}, true, 2069},
        {{1, 70, 1, 1, 0, 0, 0}, true, 1970},
        {{1, 99, 2, 29, 0, 0, 0}, false, 0},  // 1999
        {{1, 24, 6, 15, 25, 0, 0}, false, 0}, // hour 25
        {{1, 24, 6, 15, 12, 60, 0}, false, 0},
        {{1, 24, 6, 15, 12, 0, 79}, false, 0},
        {{1, 24, 13, 1, 0, 0, 0}, false, 0},
        {{1, 24, 4, 31, 0, 0, 0}, false, 0},
        {{1, 165, 1, 1, 0, 0, 0}, false, 0},           // not two BCD digits
        {{0x7FFFFF01, 24, 1, 1, 0, 0, 0}, true, 2024}, // only the low byte of Valid counts
        {{0, 24, 1, 1, 0, 0, 0}, false, 0},
    };
    for (const TCase& C : Cases) {
        TorvexDVDateTime R = C.In;
        EXPECT_EQ(ValidateDVDateTime(R), C.Kept) << C.In.Year << "-" << C.In.Month << "-" << C.In.Day << " "
                                                 << C.In.Hour << ":" << C.In.Minute << ":" << C.In.Second;
        // A kept date has its year widened and Valid set to exactly 1, so 0x7FFFFF01 becomes 1. A
        // refused date has Valid, Year and Day set to zero.
        if (C.Kept) {
            EXPECT_EQ(R.Year, C.Year);
            EXPECT_EQ(R.Valid, 1);
        } else {
            EXPECT_EQ(R.Valid, 0);
            EXPECT_EQ(R.Year, 0);
            EXPECT_EQ(R.Day, 0);
        }
    }
}

// --- the demultiplexer ------------------------------------------------------------------

GstPadProbeReturn Count(GstPad*, GstPadProbeInfo*, gpointer Counter)
{
    // Counter points to one of the std::atomic<int> counters, because the probe runs on a
    // streaming thread while the test thread reads the counts.
    ++*static_cast<std::atomic<int>*>(Counter);
    return GST_PAD_PROBE_OK;
}

TEST_F(GrabberStreams, DemuxBuilderSplitsAProgramStreamIntoItsNamedPins)
{
    const auto File = Dir / "clip.mpg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-c:a",
                        "mp2", "-ac", "2", "-f", "mpeg", File.string()}));
    // A GRB_Dummy grabber is enough here, because only its control interface is used to get the
    // builder.
    TGrabber G(false, GRB_Dummy);
    ASSERT_TRUE(G.Ok());
    TorvexDemuxBuilder Build = nullptr;
    ASSERT_EQ(G.Control->GetDemuxBuilder(G.Control, 0, &Build), TORVEX_S_OK);

    GstElement* Pipeline = gst_pipeline_new(nullptr);
    GstElement* Source = gst_element_factory_make("filesrc", nullptr);
    g_object_set(Source, "location", File.c_str(), nullptr);
    gst_bin_add(GST_BIN(Pipeline), Source);
    GstPad* Upstream = gst_element_get_static_pad(Source, "src");
    void* Video = nullptr;
    void* Audio = nullptr;
    // Build adds a bin named "MPEG-2 Demultiplexer" to Pipeline and links Upstream to its "MPEG-2
    // Stream" pad, which the checks below confirm. It hands back the two output pads as untyped
    // pointers.
    ASSERT_EQ(Build(Pipeline, Upstream, &Video, &Audio), TORVEX_S_OK);
    gst_object_unref(Upstream);
    ASSERT_NE(Video, nullptr);
    ASSERT_NE(Audio, nullptr);
    EXPECT_STREQ(GST_PAD_NAME(Video), "Video Out");
    EXPECT_STREQ(GST_PAD_NAME(Audio), "Audio Out");
    // gst_bin_get_by_name returns a new reference, which is dropped a few lines below.
    GstElement* Bin = gst_bin_get_by_name(GST_BIN(Pipeline), "MPEG-2 Demultiplexer");
    ASSERT_NE(Bin, nullptr);
    GstPad* Input = gst_element_get_static_pad(Bin, "MPEG-2 Stream");
    ASSERT_NE(Input, nullptr);
    EXPECT_TRUE(gst_pad_is_linked(Input));
    gst_object_unref(Input);
    gst_object_unref(Bin);

    // Counts and Pads share their indices: 0 is video and 1 is audio.
    std::atomic<int> Counts[2]{0, 0};
    void* Pads[2] = {Video, Audio};
    for (int I = 0; I < 2; ++I) {
        // A queue per output, as behind any demultiplexer: one streaming thread
        // feeds both, and a sink waiting for preroll must not block the other.
        GstElement* Queue = gst_element_factory_make("queue", nullptr);
        GstElement* Sink = gst_element_factory_make("fakesink", nullptr);
        // With sync off, the one-second file plays as fast as it can be decoded instead of in real
        // time.
        g_object_set(Sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(Pipeline), Queue, Sink, nullptr);
        ASSERT_TRUE(gst_element_link(Queue, Sink));
        GstPad* QueuePad = gst_element_get_static_pad(Queue, "sink");
        ASSERT_EQ(gst_pad_link(static_cast<GstPad*>(Pads[I]), QueuePad), GST_PAD_LINK_OK);
        gst_object_unref(QueuePad);
        GstPad* SinkPad = gst_element_get_static_pad(Sink, "sink");
        gst_pad_add_probe(SinkPad, GST_PAD_PROBE_TYPE_BUFFER, &Count, &Counts[I], nullptr);
        gst_object_unref(SinkPad);
        // The test drops a reference to each pad it got from Build once the pad is linked.
        gst_object_unref(Pads[I]);
    }
    EXPECT_TRUE(PlayToEnd(Pipeline));
    // One second at 25 fps gives about 25 video frames. Both bounds are loose minimums, not exact
    // counts.
    EXPECT_GE(Counts[0].load(), 20) << "video frames";
    EXPECT_GT(Counts[1].load(), 10) << "audio frames";

    // The name is the graph's once: a second builder in the same graph fails.
    GstPad* Again = gst_element_get_static_pad(Source, "src");
    // Besides returning TORVEX_E_FAIL, the failed call sets Video back to null.
    EXPECT_EQ(Build(Pipeline, Again, &Video, &Audio), TORVEX_E_FAIL);
    EXPECT_EQ(Video, nullptr);
    gst_object_unref(Again);
    gst_object_unref(Pipeline);
}

} // namespace

// Files as sources: clips decoded for playing, and DV and MPEG stream files
// looped as live capture devices, with the splitters and demultiplexers
// that take them apart. Clips are made with ffmpeg at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <gst/check/gstharness.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/media/Caps.h"
#include "platform/media/GraphElements.h"
#include "platform/media/VideoPicture.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/platform/media/GraphTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quorvid::test;
using media::PinDirection;

namespace {

// A media type that names only the video major type and the RGB24 subtype, leaving every other
// field at its default; handed to a frame sink as its only accepted type, it makes whatever feeds
// the sink deliver RGB24.
media::MediaType AnyRgb24()
{
    media::MediaType type;
    type.majorType = media::MEDIATYPE_Video;
    type.subtype = media::MEDIASUBTYPE_RGB24;
    return type;
}

// Adds the file as a simulated device for the test's lifetime.
class FileDevice {
public:
    // The device is registered under Key with the display name "Test " plus Key. EXPECT rather
    // than ASSERT lets the test go on after a failed add; the destructor still removes the key.
    FileDevice(const std::string& Key, const std::filesystem::path& File) : key_(Key)
    {
        EXPECT_TRUE(media::AddSimulatedFileDevice(Key, "Test " + Key, File.string()));
    }
    ~FileDevice() { media::RemoveSimulatedFileDevice(key_); }
    media::CaptureDeviceDescriptor descriptor() const { return SimulatedDevice(key_); }

private:
    std::string key_;
};

} // namespace

// Each test gets its own temporary directory and a graph made fresh in SetUp; tests that loop over
// cases replace the graph so that no case sees the filters of the one before.
class FileSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the graph is created, overwriting any value already in the environment.
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        graph = media::Graph::create("file graph", &error);
        ASSERT_TRUE(graph) << error;
    }

    // One second of moving picture and tone in the given container.
    std::filesystem::path clip(const std::string& Name, const std::vector<std::string>& Codec)
    {
        const auto path = dir / Name;
        // Two generated inputs: a 352x288 test picture at 25 frames a second and a 440 Hz tone at
        // 48000 Hz, cut to one second, so the video holds 25 frames. The codec and container
        // options are appended after the inputs so they apply to the output, and the path goes
        // last because ffmpeg treats it as the output file.
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
                                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                              "-t", "1"};
        arguments.insert(arguments.end(), Codec.begin(), Codec.end());
        arguments.push_back(path.string());
        // A failed encode is recorded but the path is still returned, so the caller's next step
        // fails on a missing or empty file.
        EXPECT_TRUE(Ffmpeg(arguments));
        return path;
    }

    TempDir dir;
    std::unique_ptr<media::Graph> graph;
    std::string error;
};

TEST_F(FileSources, ClipRendersDecodedVideoAndSoundPins)
{
    const auto file = clip("clip.avi", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    for (const std::string& uri : {file.string(), "file://" + file.string()}) {
        SCOPED_TRACE(uri);
        graph = media::Graph::create("player", &error);
        // The last argument is a timeout in milliseconds, as the error text checked in the
        // unanswered-server test shows.
        auto source = graph->renderFile(uri, "Source", &error, 10000);
        ASSERT_TRUE(source) << error;
        auto video = source->findPin("Video");
        auto audio = source->findPin("Audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->direction(), PinDirection::Output);
        ASSERT_FALSE(video->offeredTypes().empty());
        EXPECT_EQ(video->offeredTypes().front().majorType, media::MEDIATYPE_Video);
        ASSERT_FALSE(audio->offeredTypes().empty());
        EXPECT_EQ(audio->offeredTypes().front().majorType, media::MEDIATYPE_Audio);

        // Only the picture is taken; the sound ends inside the source.
        FrameLog frames;
        // The sink accepts only RGB24, so the decoded picture must be converted before it arrives.
        auto grabber = graph->addFrameSink("Grabber", frames.callback(), {AnyRgb24()}, &error);
        ASSERT_TRUE(grabber) << error;
        // Unlike connectDirect, connect may put filters between the two pins; the DV test below
        // finds a decoder inserted this way.
        ASSERT_TRUE(graph->connect(video, grabber->findPin("sink"), &error)) << error;
        ASSERT_TRUE(graph->run()) << graph->lastError();
        ASSERT_TRUE(frames.waitFrames(3));
        EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_RGB24);
        EXPECT_EQ(frames.type()->bitmap.biWidth, 352);
        // A negative biHeight marks a top-down bitmap, the first row in memory being the top of
        // the picture.
        EXPECT_EQ(frames.type()->bitmap.biHeight, -288);
        bool complete = false;
        // Events are taken out of the graph on each poll, so complete keeps a Complete seen in an
        // earlier poll instead of losing it.
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& event : graph->takeEvents())
                complete |= event.code == media::GraphEventCode::Complete;
            return complete;
        })) << "the clip ends";
        // One second at 25 frames a second: every frame arrived once, with none dropped or
        // repeated.
        EXPECT_EQ(frames.frames(), 25);
    }
}

TEST_F(FileSources, DecodedPinsNegotiateWithWhatIsLinkedAfterThePreroll)
{
    // The decoder settled on its own format while prerolling; a pin linked
    // directly to an RGB-only sink afterwards still gets RGB.
    const auto file = clip("clip.mkv", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    auto source = graph->renderFile(file.string(), "Source", &error, 10000);
    ASSERT_TRUE(source) << error;
    FrameLog frames;
    auto grabber = graph->addFrameSink("Grabber", frames.callback(), {AnyRgb24()}, &error);
    ASSERT_TRUE(grabber) << error;
    // connectDirect inserts no converter, so the RGB24 can only come from the decoded pin
    // negotiating again with the sink after the preroll.
    ASSERT_TRUE(graph->connectDirect(source->findPin("Video"), grabber->findPin("sink"), nullptr, &error))
        << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_RGB24);
}

TEST_F(FileSources, RenderFileRefusesWhatItCannotPlayAndLeavesNoFilter)
{
    // 4096 bytes of 'x' with a .txt name: an existing, readable file that no demuxer recognises.
    const auto text = dir.write("notes.txt", std::string(4096, 'x'));
    // Each row pairs a URI with a piece of text that the error must contain.
    const struct {
        std::string uri;
        const char* why;
    } rows[] = {
        {"", "no file or URL given"},
        {(dir / "missing.avi").string(), "file not found"},
        {"file://" + (dir / "missing.avi").string(), "file not found"},
        {dir.path().string(), "not a file"},
        {"ftp://example.com/clip.avi", "unsupported URL scheme \"ftp\""},
        {"smb://server/share/clip.avi", "unsupported URL scheme \"smb\""},
        {"data:video/avi;base64,AAAA", "unsupported URL scheme \"data\""},
        {"http:clip.avi", "malformed URL"},
        {text.string(), "cannot play"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        // Cleared so that the check below sees only this row's message.
        error.clear();
        EXPECT_FALSE(graph->renderFile(row.uri, "Source", &error, 5000));
        EXPECT_NE(error.find(row.why), std::string::npos) << error;
        // A failed render adds no filter, leaves the graph stopped and posts no event.
        EXPECT_TRUE(graph->filters().empty());
        EXPECT_EQ(graph->state(), media::GraphState::Stopped);
        EXPECT_TRUE(graph->takeEvents().empty()) << "the failure is the call's, not an event";
    }
}

TEST_F(FileSources, RenderFileGivesUpOnAServerThatNeverAnswers)
{
    // A server that takes the connection and says nothing.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    // The zeroed address leaves port 0, so bind takes any free port; getsockname then reads back
    // the one chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the handshake for queued connections without accept being called, so
    // the client connects and then waits for a reply that never comes.
    ASSERT_EQ(::listen(server, 4), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.avi";

    // The timeout is 500 ms, and the error message must name that limit.
    EXPECT_FALSE(graph->renderFile(url, "Source", &error, 500));
    EXPECT_NE(error.find("took longer than 500 ms"), std::string::npos) << error;
    EXPECT_TRUE(graph->filters().empty());
    EXPECT_EQ(graph->state(), media::GraphState::Stopped);
    ::close(server);
}

TEST_F(FileSources, DvFileDeviceYieldsTheSplittersPins)
{
    const auto file = dir / "tape.dv";
    // 0.4 seconds at 25 frames a second gives 10 PAL DV frames of 144000 bytes each.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                        "sine=sample_rate=48000", "-t", "0.4", "-target", "pal-dv", file.string()}));
    FileDevice camcorder("test-dv-camcorder", file);
    auto source = graph->addDeviceSource(camcorder.descriptor(), "0 DV Camcorder", &error);
    ASSERT_TRUE(source) << error;
    auto capture = source->findPin("Capture");
    ASSERT_TRUE(capture);
    ASSERT_FALSE(capture->offeredTypes().empty());
    // The device offers the whole DV stream, picture and sound interleaved, before any splitting.
    EXPECT_EQ(capture->offeredTypes().front().majorType, media::MEDIATYPE_Interleaved);
    EXPECT_EQ(capture->offeredTypes().front().subtype, media::MEDIASUBTYPE_dvsd);

    // The splitter shows its vids and auds pins, with types, before its input is connected.
    auto splitter = graph->addFilter(media::CLSID_DVSplitter, "DV Splitter", &error);
    ASSERT_TRUE(splitter) << error;
    auto vids = splitter->findPin("vids");
    auto auds = splitter->findPin("auds");
    ASSERT_TRUE(vids && auds);
    ASSERT_FALSE(vids->offeredTypes().empty());
    ASSERT_FALSE(auds->offeredTypes().empty());
    EXPECT_EQ(vids->offeredTypes().front().majorType, media::MEDIATYPE_Video);
    EXPECT_EQ(auds->offeredTypes().front().majorType, media::MEDIATYPE_Audio);
    ASSERT_TRUE(graph->connectDirect(capture, splitter->findPin("Input"), nullptr, &error)) << error;

    FrameLog frames, sound;
    // With an empty type list each sink takes what it is offered; the checks below show the video
    // sink receiving the coded DV frames unchanged.
    auto videoSink = graph->addFrameSink("Video", frames.callback(), {}, &error);
    auto soundSink = graph->addFrameSink("Sound", sound.callback(), {}, &error);
    ASSERT_TRUE(graph->connectDirect(vids, videoSink->findPin("sink"), nullptr, &error)) << error;
    ASSERT_TRUE(graph->connectDirect(auds, soundSink->findPin("sink"), nullptr, &error)) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    // More frames than the 10 in the file, so the device must loop back to the start.
    ASSERT_TRUE(frames.waitFrames(12)) << "the 10-frame file loops";
    EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_dvsd);
    EXPECT_EQ(frames.type()->bitmap.biWidth, 720);
    // The coded DV type carries a positive height, unlike the decoded RGB types elsewhere in this
    // file.
    EXPECT_EQ(frames.type()->bitmap.biHeight, 576);
    // Each video buffer is exactly one whole DV frame.
    EXPECT_EQ(frames.lastSize(), 144000u);
    ASSERT_TRUE(sound.waitFrames(2));
    EXPECT_EQ(sound.type()->wave, quorvid::platform::pcmWaveFormat(2, 48000, 16));
    EXPECT_EQ(auds->connectionType()->subtype, media::MEDIASUBTYPE_PCM);
    // Any event at all during the run counts as a failure.
    for (const auto& event : graph->takeEvents())
        ADD_FAILURE() << media::GraphEventName(event.code) << ": " << event.text;
}

// A camcorder's stamps start where the clock stood when it began, not at
// zero. Every buffer out of the splitter lasts its own time all the same:
// one frame (two when every second one is dropped), or the sound block's
// samples at its rate. The demuxer inside once gave all of them one negative
// duration, and a writer dropped the first frames as ending before its
// segment began.
TEST(DvSplitter, EachBufferLastsItsOwnTimeWhereverTheStampsStart)
{
    // Registers the element factories so that the harness can create the splitter by its factory
    // name.
    ASSERT_TRUE(media::RegisterMediaElements());
    TempDir dir;
    const auto file = dir.path() / "tape.dv";
    ASSERT_TRUE(
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-target", "pal-dv", file.string()}));
    std::ifstream in(file, std::ios::binary);
    // The whole file is read into memory so that each frame can be cut out by offset.
    const std::string tape{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    constexpr std::size_t kFrameBytes = 144000;
    // 10 frames of 144000 bytes; the offsets below depend on this exact size.
    ASSERT_EQ(tape.size(), 10 * kFrameBytes);
    // One frame at 25 frames a second: 40 ms.
    constexpr GstClockTime kFrame = GST_SECOND / 25;

    const struct {
        const char* output;
        bool discardAlternate;
        int buffers;
    } rows[] = {{"vids", false, 10}, {"vids", true, 5}, {"auds", false, 10}, {"auds", true, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.output) + (row.discardAlternate ? ", every second frame" : ""));
        // The harness feeds the splitter's "Input" pad and collects from the output pad this row
        // names.
        GstHarness* h = gst_harness_new_with_padnames(media::kDvSplitterFactory, "Input", row.output);
        ASSERT_TRUE(h);
        // Set before caps are given or any buffer is pushed, so the splitter applies it from the
        // first frame.
        g_object_set(h->element, "discard-alternate", row.discardAlternate, nullptr);
        // systemstream=true marks a full DV stream carrying sound, not bare DV video.
        gst_harness_set_src_caps_str(h, "video/x-dv, systemstream=(boolean)true");
        for (std::size_t i = 0; i < 10; ++i) {
            GstBuffer* frame = gst_buffer_new_memdup(tape.data() + i * kFrameBytes, kFrameBytes);
            // Stamps start at 5 s, not zero, and rise by 40 ms per frame, so frame 3 is stamped
            // 5.12 s.
            GST_BUFFER_PTS(frame) = 5 * GST_SECOND + i * kFrame;
            GST_BUFFER_DURATION(frame) = kFrame;
            ASSERT_EQ(gst_harness_push(h, frame), GST_FLOW_OK) << i;
        }
        // A null pull means the splitter produced fewer buffers than this row expects.
        for (int i = 0; i < row.buffers; ++i) {
            GstBuffer* out = gst_harness_pull(h);
            ASSERT_TRUE(out) << "buffer " << i;
            // Video buffers last one frame, or two when alternate frames are dropped. Sound is
            // 16-bit stereo, 4 bytes per sample: a 7680-byte block is 1920 samples, 1920 / 48000 s
            // = 40 ms.
            const GstClockTime expected = std::string(row.output) == "vids"
                                              ? (row.discardAlternate ? 2 : 1) * kFrame
                                              : gst_buffer_get_size(out) / 4 * GST_SECOND / 48000;
            EXPECT_EQ(GST_BUFFER_DURATION(out), expected) << "buffer " << i;
            // Output stamps keep the 5 s start instead of being moved back to zero.
            EXPECT_GE(GST_BUFFER_PTS(out), 5 * GST_SECOND) << "buffer " << i;
            gst_buffer_unref(out);
        }
        gst_harness_teardown(h);
    }
}

TEST_F(FileSources, DvVideoIsDecodedOnTheWayToAnRgbSink)
{
    const auto file = dir / "tape.dv";
    // -an leaves out the sound; 0.2 s is 5 frames.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t", "0.2", "-target", "pal-dv",
                        "-an", file.string()}));
    FileDevice camcorder("test-dv-rgb", file);
    auto source = graph->addDeviceSource(camcorder.descriptor(), "0 DV Camcorder", &error);
    auto splitter = graph->addFilter(media::CLSID_DVSplitter, "DV Splitter", &error);
    FrameLog frames;
    auto sink = graph->addFrameSink("Grabber", frames.callback(), {AnyRgb24()}, &error);
    ASSERT_TRUE(source && splitter && sink) << error;
    ASSERT_TRUE(
        graph->connectDirect(source->findPin("Capture"), splitter->findPin("Input"), nullptr, &error));
    ASSERT_TRUE(graph->connect(splitter->findPin("vids"), sink->findPin("sink"), &error)) << error;
    // connect had to insert a decoder to reach the RGB-only sink, and this checks which filter it
    // chose.
    EXPECT_EQ(splitter->findPin("vids")->connectedTo()->filter()->name(), "DV Video Decoder");
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(2));
    EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(frames.type()->bitmap.biWidth, 720);
}

TEST_F(FileSources, DvDecoderDecodesAtEachResolution)
{
    const auto file = dir / "tape.dv";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t", "0.2", "-target", "pal-dv",
                        "-an", file.string()}));
    // Registered once for all rows; each row builds a new graph on the same device.
    FileDevice camcorder("test-dv-decoded", file);
    const struct {
        int resolution, width, height;
    } rows[] = {{media::DvFull, 720, 576},
                {media::DvHalf, 360, 288},
                {media::DvQuarter, 180, 144},
                {media::DvDc, 88, 72}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.resolution);
        graph = media::Graph::create("dv graph", &error);
        auto source = graph->addDeviceSource(camcorder.descriptor(), "0 DV Camcorder", &error);
        auto splitter = graph->addFilter(media::CLSID_DVSplitter, "DV Splitter", &error);
        auto decoder = graph->addFilter(media::CLSID_DVVideoCodec, "DV Codec", &error);
        FrameLog frames;
        auto sink = graph->addFrameSink("Grabber", frames.callback(), {AnyRgb24()}, &error);
        ASSERT_TRUE(source && splitter && decoder && sink) << error;
        // Set before any pin is connected, and passed as the number in text form.
        ASSERT_TRUE(decoder->setProperty("resolution", std::to_string(row.resolution)));
        ASSERT_TRUE(
            graph->connectDirect(source->findPin("Capture"), splitter->findPin("Input"), nullptr, &error));
        ASSERT_TRUE(
            graph->connectDirect(splitter->findPin("vids"), decoder->findPin("XForm In"), nullptr, &error))
            << error;
        // connect may add a converter between the decoder output and the RGB-only sink.
        ASSERT_TRUE(graph->connect(decoder->findPin("XForm Out"), sink->findPin("sink"), &error)) << error;
        ASSERT_TRUE(graph->run()) << graph->lastError();
        ASSERT_TRUE(frames.waitFrames(2));
        EXPECT_EQ(frames.type()->bitmap.biWidth, row.width);
        EXPECT_EQ(frames.type()->bitmap.biHeight, -row.height);
    }
}

TEST_F(FileSources, ProgramStreamDeviceYieldsTheDemultiplexersPins)
{
    // The vob container gives an MPEG-2 program stream.
    const auto file = clip("program.mpg", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"});
    FileDevice encoder("test-mpeg-encoder", file);
    auto source = graph->addDeviceSource(encoder.descriptor(), "0 MPEG Encoder", &error);
    ASSERT_TRUE(source) << error;
    auto capture = source->findPin("Capture");
    ASSERT_FALSE(capture->offeredTypes().empty());
    EXPECT_EQ(capture->offeredTypes().front().majorType, media::MEDIATYPE_Stream);
    EXPECT_EQ(capture->offeredTypes().front().subtype, media::MEDIASUBTYPE_MPEG2_PROGRAM);

    // The demultiplexer's video and audio pins exist, with types, before its stream input is
    // connected.
    auto demux = graph->addFilter(media::CLSID_MPEG2Demultiplexer, "MPEG-2 Demultiplexer", &error);
    ASSERT_TRUE(demux) << error;
    auto video = demux->findPin("Video Out");
    auto audio = demux->findPin("Audio Out");
    ASSERT_TRUE(video && audio);
    ASSERT_FALSE(video->offeredTypes().empty());
    EXPECT_EQ(video->offeredTypes().front().subtype, media::MEDIASUBTYPE_MPEG2_VIDEO);
    ASSERT_TRUE(graph->connectDirect(capture, demux->findPin("MPEG-2 Stream"), nullptr, &error)) << error;

    // The coded pictures as they come, and decoded for a preview.
    FrameLog coded, decoded;
    // The tee splits the coded video: one branch goes unchanged to the coded sink, the other
    // through a queue to a decoding preview.
    auto tee = graph->addFilter(media::CLSID_InfTee, "Tee", &error);
    // The queue separates the preview branch, so slow decoding there does not hold back the tee's
    // coded branch.
    auto queue = graph->addFilter("queue", "Queue", {}, &error);
    auto codedSink = graph->addFrameSink("Coded", coded.callback(), {}, &error);
    auto preview = graph->addFrameSink("Preview", decoded.callback(), {AnyRgb24()}, &error);
    // The sound is taken in and discarded, so the audio pin is connected for the run.
    auto soundSink = graph->addFilter(media::CLSID_NullRenderer, "Sound", &error);
    ASSERT_TRUE(tee && queue && codedSink && preview && soundSink) << error;
    ASSERT_TRUE(graph->connectDirect(video, tee->findPin("sink"), nullptr, &error)) << error;
    // Uses an output pin the tee already has if there is one, and otherwise asks for a pin by the
    // src_%u name.
    ASSERT_TRUE(graph->connectDirect(FirstPin(tee, PinDirection::Output) ? FirstPin(tee, PinDirection::Output)
                                                                         : tee->findPin("src_%u"),
                                     codedSink->findPin("sink"), nullptr, &error))
        << error;
    ASSERT_TRUE(graph->connectDirect(tee->findPin("src_%u"), queue->findPin("sink"), nullptr, &error))
        << error;
    // connect inserts whatever decoding the RGB-only preview needs.
    ASSERT_TRUE(graph->connect(queue->findPin("src"), preview->findPin("sink"), &error)) << error;
    ASSERT_TRUE(graph->connectDirect(audio, soundSink->findPin("sink"), nullptr, &error)) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(coded.waitFrames(3));
    EXPECT_EQ(coded.type()->subtype, media::MEDIASUBTYPE_MPEG2_VIDEO);
    ASSERT_TRUE(decoded.waitFrames(3));
    EXPECT_EQ(decoded.type()->subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(decoded.type()->bitmap.biWidth, 352);
    // The audio pin passes the MPEG audio as coded payload, undecoded.
    EXPECT_EQ(audio->connectionType()->subtype, media::MEDIASUBTYPE_MPEG1AudioPayload);
}

TEST_F(FileSources, TransportStreamDecoderOffersDecodedVideo)
{
    const auto file = clip("transport.ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
    FileDevice tuner("test-dvb-tuner", file);
    auto source = graph->addDeviceSource(tuner.descriptor(), "0 DVB Tuner", &error);
    // A single decoding filter takes the transport stream and shows one Output pin for video.
    auto decoder = graph->addFilter(media::CLSID_TransportDecoderA, "SnTS 1", &error);
    FrameLog frames;
    auto sink = graph->addFrameSink("Grabber", frames.callback(), {AnyRgb24()}, &error);
    ASSERT_TRUE(source && decoder && sink) << error;
    ASSERT_FALSE(source->findPin("Capture")->offeredTypes().empty());
    EXPECT_EQ(source->findPin("Capture")->offeredTypes().front().subtype,
              media::MEDIASUBTYPE_MPEG2_TRANSPORT);
    ASSERT_TRUE(graph->connectDirect(source->findPin("Capture"), decoder->findPin("Input"), nullptr, &error))
        << error;
    auto output = decoder->findPin("Output");
    ASSERT_TRUE(output);
    // connect may add conversion between the decoder's output and the RGB-only sink.
    ASSERT_TRUE(graph->connect(output, sink->findPin("sink"), &error)) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.type()->bitmap.biWidth, 352);
}

// The first picture of a video, for a thumbnail: the video's size, the right
// way up, the colours ffmpeg decodes, whatever the container; a file with no
// picture says so.
TEST_F(FileSources, FirstVideoPictureIsTheClipsFirstFrame)
{
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } clips[] = {
        {"clip.avi", {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le"}},
        {"clip.asf", {"-c:v", "wmv2", "-b:v", "4M", "-c:a", "wmav2"}},
    };
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const auto file = clip(c.name, c.codec);
        // ffmpeg's own first frame as bgr24 raw bytes, the reference picture: 352 x 288 x 3 bytes,
        // top row first, no row padding.
        const auto raw = dir / (std::string(c.name) + ".bgr");
        ASSERT_TRUE(Ffmpeg(
            {"-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", raw.string()}));
        const std::string expected = quorvid::test::readFile(raw);
        const quorvid::platform::Frame picture = media::FirstVideoPicture(file.string(), &error);
        ASSERT_FALSE(picture.isNull()) << error;
        ASSERT_EQ(picture.width(), 352);
        ASSERT_EQ(picture.height(), 288);
        ASSERT_EQ(expected.size(), 352u * 288 * 3);
        double squares = 0;
        // Compares byte by byte, so the picture's rows must hold the same BGR byte order as the
        // reference.
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352 * 3; ++x) {
                const double d =
                    double(picture.scanLine(y)[x]) - double(uint8_t(expected[size_t(y * 352 * 3 + x)]));
                squares += d * d;
            }
        // Peak signal-to-noise ratio from the mean squared byte error. The mean is floored at 1e-9
        // so identical pictures give a large finite value instead of dividing by zero. A mean of
        // 65 gives 10 x log10(65025 / 65), about 30 dB.
        const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(squares / expected.size(), 1e-9));
        EXPECT_GT(psnr, 30.0);
    }
    const auto sound = dir / "sound.wav";
    ASSERT_TRUE(
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "1", sound.string()}));
    // A sound-only file gives a null picture and an error saying there is no picture.
    EXPECT_TRUE(media::FirstVideoPicture(sound.string(), &error).isNull());
    EXPECT_NE(error.find("no picture"), std::string::npos) << error;
    // An .avi name on bytes that are not video does not make the file readable; only a non-empty
    // error is required.
    const auto text = dir.write("notes.avi", std::string(4096, 'x'));
    EXPECT_TRUE(media::FirstVideoPicture(text.string(), &error).isNull());
    EXPECT_FALSE(error.empty());
}

/*
 * Builds a small test graph in which videotestsrc and audiotestsrc, each through a caps filter
 * (and for video an optional queue), feed the ASF writer's "vids" and "auds" pins, runs it to
 * completion, and then reads the resulting file back. AsfRecording::build must run before
 * runToEnd, and both report through the shared error string. Probe runs ffprobe and parses its
 * JSON into ProbedFile. DemuxWithGStreamer uses Probe to decide which asfdemux branches to build
 * and counts the buffers each sink receives. PlayWithMpv and HasSimpleIndex are further read-back
 * checks on the same file.
 */
#include "tests/platform/media/asf/AsfTestSupport.h"

#include "platform/shell/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gst/gst.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <thread>

namespace quorvid::test {

namespace media = quorvid::platform::media;

bool AsfRecording::build(const SourceSpec& Source, const asf::AsfWriterSettings& Settings)
{
    // The writer factory used below can only be created after this registration succeeds.
    if (!asf::RegisterAsfElements()) {
        error = "the ASF elements cannot be registered";
        return false;
    }
    graph = pipeline::Graph::create("asf-test", &error);
    if (!graph)
        return false;
    writer = graph->addFilter(asf::kAsfWriterFactory, "ASF Writer", {}, &error);
    if (!writer)
        return false;
    control = static_cast<asf::IAsfWriterControl*>(writer->queryInterface(asf::kAsfWriterControlIid));
    if (!control) {
        error = "the writer has no control interface";
        return false;
    }
    // Pins are looked up only after configure. Each source below is added only when the writer
    // exposes its pin, so a stream the settings leave out gets no source at all.
    if (!control->configure(Settings, &error))
        return false;
    const std::string live = Source.live ? "true" : "false";
    // frames == 0 means no video. A missing "vids" pin also skips video, even when frames is
    // positive.
    if (Source.frames > 0 && writer->findPin("vids")) {
        auto video = graph->addFilter("videotestsrc", "Video Source",
                                      {{"num-buffers", std::to_string(Source.frames)},
                                       {"pattern", Source.pattern},
                                       {"horizontal-speed", std::to_string(Source.horizontalSpeed)},
                                       {"is-live", live}},
                                      &error);
        // With the SourceSpec defaults, this gives
        // "video/x-raw,format=I420,width=320,height=240,framerate=30/1".
        auto caps = graph->addFilter(
            "capsfilter", "Video Caps",
            {{"caps", "video/x-raw,format=I420,width=" + std::to_string(Source.width) + ",height=" +
                          std::to_string(Source.height) + ",framerate=" + std::to_string(Source.fps) + "/1"}},
            &error);
        if (!video || !caps || !graph->connect(video->findPin("src"), caps->findPin("sink"), &error))
            return false;
        std::shared_ptr<pipeline::Pin> out = caps->findPin("src");
        // Setting all three limits to "0" makes the queue unbounded, so it never blocks the
        // upstream source.
        if (Source.videoQueue) {
            auto queue = graph->addFilter(
                "queue", "Video Queue",
                {{"max-size-buffers", "0"}, {"max-size-bytes", "0"}, {"max-size-time", "0"}}, &error);
            if (!queue || !graph->connect(out, queue->findPin("sink"), &error))
                return false;
            out = queue->findPin("src");
        }
        if (!graph->connect(out, writer->findPin("vids"), &error))
            return false;
    }
    if (Source.audio && writer->findPin("auds")) {
        const int perBuffer = 1024;
        // The audio is sized to last as long as the video. With no video it runs for 2 s.
        const double seconds = Source.frames > 0 ? double(Source.frames) / Source.fps : 2.0;
        // Rounding up means the audio can run up to one buffer past the video. For example, 60
        // frames at 30 fps is 2 s, and 2 × 44100 / 1024 = 86.13, so 87 buffers are used.
        const int buffers = static_cast<int>(std::ceil(seconds * Source.sampleRate / perBuffer));
        auto audio = graph->addFilter("audiotestsrc", "Audio Source",
                                      {{"num-buffers", std::to_string(buffers)},
                                       {"samplesperbuffer", std::to_string(perBuffer)},
                                       {"is-live", live}},
                                      &error);
        auto caps =
            graph->addFilter("capsfilter", "Audio Caps",
                             {{"caps", "audio/x-raw,format=S16LE,rate=" + std::to_string(Source.sampleRate) +
                                           ",channels=" + std::to_string(Source.channels)}},
                             &error);
        // Short-circuit evaluation stops at the first failure, leaving that call's message in
        // error.
        if (!audio || !caps || !graph->connect(audio->findPin("src"), caps->findPin("sink"), &error) ||
            !graph->connect(caps->findPin("src"), writer->findPin("auds"), &error))
            return false;
    }
    return true;
}

bool AsfRecording::runToEnd(int TimeoutMs)
{
    // A failed start stops here, before any polling, and the graph is not stopped.
    const auto run = graph->run();
    if (!run) {
        error = "the graph does not run: " + run.error;
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    bool complete = false;
    // Polls every 10 ms until Complete arrives, an ErrorAbort has set error, or the deadline
    // passes. Within one batch of events, the last ErrorAbort's text is the one kept.
    while (!complete && error.empty() && std::chrono::steady_clock::now() < end) {
        for (const auto& event : graph->takeEvents()) {
            if (event.code == media::GraphEventCode::Complete)
                complete = true;
            else if (event.code == media::GraphEventCode::ErrorAbort)
                error = event.source + ": " + event.text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The graph is stopped on every exit from the loop: success, error or timeout.
    graph->stop();
    if (!complete && error.empty())
        error = "the recording did not end in time";
    // A Complete that arrives in the same batch as an ErrorAbort still counts as failure.
    return complete && error.empty();
}

bool Record(const SourceSpec& Source, const asf::AsfWriterSettings& Settings)
{
    AsfRecording recording;
    // runToEnd runs only if build succeeded and uses its 60 s default. The test failure carries
    // the first error recorded.
    if (!recording.build(Source, Settings) || !recording.runToEnd()) {
        ADD_FAILURE() << "recording failed: " << recording.error;
        return false;
    }
    return true;
}

// Returns the first stream of that kind. The pointer refers into streams and stays valid only
// while that vector is unchanged.
const ProbedStream* ProbedFile::stream(const std::string& Kind) const
{
    for (const auto& s : streams)
        if (s.kind == Kind)
            return &s;
    return nullptr;
}

namespace {

// The resolved program path is inserted as the first argument. A program not found on the path
// yields a result whose failure text names it, and nothing is run.
platform::RunResult Run(const std::string& Program, std::vector<std::string> Arguments,
                        int TimeoutMs = 60'000)
{
    const auto program = platform::findExecutable(Program);
    if (!program) {
        platform::RunResult missing;
        missing.failure = Program + " is not installed";
        return missing;
    }
    Arguments.insert(Arguments.begin(), program->string());
    platform::RunOptions options;
    options.timeoutMs = TimeoutMs;
    return platform::runProgram(Arguments, options);
}

// ffprobe writes some values as JSON numbers and others as strings, with rates as fractions.
// "30/1" gives 30, and "0/0" or any zero denominator gives 0. A missing or non-numeric value also
// gives 0, because the empty or invalid text converts to 0.
double Number(const QJsonValue& Value)
{
    if (Value.isDouble())
        return Value.toDouble();
    const QString text = Value.toString();
    if (text.contains(QLatin1Char('/'))) {
        const auto parts = text.split(QLatin1Char('/'));
        const double den = parts.value(1).toDouble();
        return den > 0 ? parts.value(0).toDouble() / den : 0;
    }
    return text.toDouble();
}

} // namespace

ProbedFile Probe(const std::filesystem::path& File, bool Packets)
{
    ProbedFile probed;
    // -count_frames makes ffprobe read every frame to fill nb_read_frames, which is slower but
    // gives a real count.
    const auto result =
        Run("ffprobe",
            {"-v", "error", "-count_frames", "-show_entries",
             "stream=codec_type,codec_name,width,height,channels,sample_rate,r_frame_rate,nb_read_frames:"
             "format=duration",
             "-of", "json", File.string()});
    // Error output is kept even when the run fails, so callers can print why ok stayed false.
    probed.errors = result.errors + result.failure;
    if (!result.succeeded())
        return probed;
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(result.output)).object();
    probed.duration =
        Number(json.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")));
    for (const auto& value : json.value(QStringLiteral("streams")).toArray()) {
        const auto s = value.toObject();
        ProbedStream stream;
        stream.kind = s.value(QStringLiteral("codec_type")).toString().toStdString();
        stream.codec = s.value(QStringLiteral("codec_name")).toString().toStdString();
        stream.width = s.value(QStringLiteral("width")).toInt();
        stream.height = s.value(QStringLiteral("height")).toInt();
        stream.channels = s.value(QStringLiteral("channels")).toInt();
        stream.sampleRate = static_cast<int>(Number(s.value(QStringLiteral("sample_rate"))));
        stream.frameRate = Number(s.value(QStringLiteral("r_frame_rate")));
        stream.frames = static_cast<std::int64_t>(Number(s.value(QStringLiteral("nb_read_frames"))));
        probed.streams.push_back(stream);
    }
    if (Packets) {
        for (auto& stream : probed.streams) {
            // Each stream's packets are read with the first video or first audio selector. Any
            // kind other than "video" uses a:0.
            const std::string selector = stream.kind == "video" ? "v:0" : "a:0";
            const auto packets = Run("ffprobe", {"-v", "error", "-select_streams", selector, "-show_entries",
                                                 "packet=pts_time,flags,size", "-of", "json", File.string()});
            probed.errors += packets.errors;
            std::int64_t bytes = 0;
            const auto list = QJsonDocument::fromJson(QByteArray::fromStdString(packets.output))
                                  .object()
                                  .value(QStringLiteral("packets"));
            for (const auto& p : list.toArray()) {
                const auto packet = p.toObject();
                const double time = Number(packet.value(QStringLiteral("pts_time")));
                // The byte total feeds bitRate below. For example, 375000 bytes over a 1.5 s file
                // gives 2,000,000 bit/s. The divisor is the file's duration, not the stream's.
                bytes += static_cast<std::int64_t>(Number(packet.value(QStringLiteral("size"))));
                stream.frameTimes.push_back(time);
                // A packet counts as a key frame when its flags string starts with 'K'. Times are
                // collected this way for audio streams as well as video.
                if (packet.value(QStringLiteral("flags")).toString().startsWith(QLatin1Char('K')))
                    stream.keyFrameTimes.push_back(time);
            }
            // With no known duration, bitRate stays at 0 rather than dividing by zero.
            if (probed.duration > 0)
                stream.bitRate = static_cast<std::int64_t>(bytes * 8 / probed.duration);
        }
    }
    // ok is set once the first probe succeeded. Failed packet runs only add to errors and leave
    // their vectors empty.
    probed.ok = true;
    return probed;
}

MpvResult PlayWithMpv(const std::string& FileOrUrl, int TimeoutMs)
{
    const auto result =
        Run("mpv",
            {"--no-config", "--vo=null", "--ao=null", "--really-quiet", "--msg-level=all=error", FileOrUrl},
            TimeoutMs);
    // ok follows the exit status. output joins stdout, stderr and any failure to start.
    return {result.succeeded(), result.output + result.errors + result.failure};
}

namespace {

// Handler for fakesink's "handoff" signal. The user data is the int counter for that sink,
// incremented once per buffer.
void CountBuffer(GstElement*, GstBuffer*, GstPad*, gpointer Counter) noexcept
{
    ++*static_cast<int*>(Counter);
}

} // namespace

DemuxCount DemuxWithGStreamer(const std::filesystem::path& File)
{
    DemuxCount count;
    if (!asf::RegisterAsfElements()) {
        count.error = "GStreamer cannot start";
        return count;
    }
    GError* failure = nullptr;
    // Each stream kind ends in a counting sink; a missing kind leaves its pad unlinked.
    // Unbounded queues: when one stream starts more than a queue's worth after the
    // other in the file (a late first sound buffer on a loaded machine), a bounded
    // queue fills before the other sink has prerolled and the reader never ends.
    const std::string description = "filesrc name=src ! asfdemux name=d "
                                    "d.video_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! "
                                    "fakesink name=v signal-handoffs=true sync=false "
                                    "d.audio_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! "
                                    "fakesink name=a signal-handoffs=true sync=false";
    // The single-stream descriptions drop the branch whose pad would never appear.
    const std::string onlyVideo = "filesrc name=src ! asfdemux name=d "
                                  "d.video_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! "
                                  "fakesink name=v signal-handoffs=true sync=false";
    const std::string onlyAudio = "filesrc name=src ! asfdemux name=d "
                                  "d.audio_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! "
                                  "fakesink name=a signal-handoffs=true sync=false";
    // The description is chosen from what ffprobe found. If ffprobe finds neither kind, or fails,
    // the audio-only reader is used.
    const auto probed = Probe(File);
    const bool video = probed.stream("video") != nullptr;
    const bool audio = probed.stream("audio") != nullptr;
    const std::string& chosen = video && audio ? description : video ? onlyVideo : onlyAudio;
    GstElement* pipelineElement = gst_parse_launch(chosen.c_str(), &failure);
    if (!pipelineElement) {
        count.error = failure ? failure->message : "cannot build the reader";
        g_clear_error(&failure);
        return count;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipelineElement), "src");
    // The file location is set after parsing and before PLAYING, when filesrc opens it.
    g_object_set(source, "location", File.c_str(), nullptr);
    gst_object_unref(source);
    // gst_bin_get_by_name returns a new reference, released once the handler is connected. A sink
    // absent from the chosen description is skipped, leaving its count at 0.
    for (auto [name, counter] : {std::pair{"v", &count.video}, std::pair{"a", &count.audio}}) {
        if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipelineElement), name)) {
            g_signal_connect(sink, "handoff", G_CALLBACK(CountBuffer), counter);
            gst_object_unref(sink);
        }
    }
    gst_element_set_state(pipelineElement, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipelineElement);
    // Blocks for up to 60 s waiting for EOS or an error. A null message means the deadline passed.
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) {
        count.error = "asfdemux did not finish";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        count.error = error ? error->message : "error";
        g_clear_error(&error);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // The pipeline is taken to NULL before the last reference is dropped, so its streaming threads
    // stop first.
    gst_element_set_state(pipelineElement, GST_STATE_NULL);
    gst_object_unref(pipelineElement);
    return count;
}

std::string ReadBytes(const std::filesystem::path& File)
{
    return readFile(File);
}

bool HasSimpleIndex(const std::filesystem::path& File)
{
    // The whole file is read into memory and searched for this 16-byte identifier anywhere in its
    // bytes, not only at an object boundary.
    static const char kIndexGuid[16] = {'\x90', '\x08', '\x00', '\x33', '\xB1', '\xE5', '\xCF', '\x11',
                                        '\x89', '\xF4', '\x00', '\xA0', '\xC9', '\x03', '\x49', '\xCB'};
    const std::string bytes = readFile(File);
    return bytes.find(std::string(kIndexGuid, 16)) != std::string::npos;
}

} // namespace quorvid::test

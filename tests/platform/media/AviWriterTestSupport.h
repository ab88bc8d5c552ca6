// Recording through the AVI writer element in small gst-launch style graphs,
// and reading the files back with ffprobe.
#pragma once

#include <gst/gst.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/AviWriterElement.h"
#include "platform/media/MediaSystem.h"
#include "platform/shell/ChildProcess.h"

namespace quorvid::test {

// The outcome of one RunGraph call. At most one of ended and diskFull is set, because only one bus
// message is ever examined.
struct GraphRun {
    bool built = false;
    bool ended = false;    // end of stream reached
    bool diskFull = false; // the writer posted RESOURCE/NO_SPACE_LEFT
    std::string error;
};

// Runs a graph made from Description (the writer named "w") until end of
// stream, an error or TimeoutMs; Setup may adjust the elements before it runs.
template <class SetupFn>
GraphRun RunGraph(const std::string& Description, SetupFn Setup, int TimeoutMs = 20'000)
{
    GraphRun run;
    if (!platform::media::InitialiseMedia() || !platform::media::RegisterAviWriterElement()) {
        run.error = "no GStreamer";
        return run;
    }
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(Description.c_str(), &error);
    // gst_parse_launch can return a pipeline together with an error. Either is treated as a
    // failure here, and both are released.
    if (!pipeline || error) {
        run.error = error ? error->message : "the graph cannot be made";
        if (error)
            g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return run;
    }
    run.built = true;
    // Setup runs before the state change to PLAYING, so probes it adds see the first buffers.
    Setup(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The first EOS or ERROR ends the wait, and all other messages are skipped. TimeoutMs is
    // converted to nanoseconds, so 20'000 waits 20 s.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, GstClockTime(TimeoutMs) * GST_MSECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) {
        run.error = "timed out";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        run.ended = true;
    } else {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        // Only GST_RESOURCE_ERROR_NO_SPACE_LEFT counts as a full disk. Any other error, such as
        // one caused by EIO, leaves diskFull false and only sets the error text.
        run.diskFull = g_error_matches(failure, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT);
        run.error = failure ? failure->message : "error";
        if (failure)
            g_error_free(failure);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // The pipeline is brought down to NULL before the last reference is dropped, on every path:
    // end of stream, error or timeout.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return run;
}

// The same as RunGraph, with a setup step that does nothing.
inline GraphRun RunGraph(const std::string& Description, int TimeoutMs = 20'000)
{
    return RunGraph(
        Description, [](GstElement*) {}, TimeoutMs);
}

struct ProbedStream {
    std::string kind;
    std::string codec;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    std::int64_t frames = -1;  // packets read
    double duration = 0;       // the stream's own duration
    std::vector<bool> keys;    // video packets' key flags, in order
    std::vector<double> times; // video packets' times
};
struct ProbedFile {
    bool ok = false;
    std::string errors;
    double duration = 0;
    std::vector<ProbedStream> streams;
    // Returns the first stream whose codec_type equals Kind, or nullptr if none does. The pointer
    // aims into streams and is valid only while this ProbedFile is alive.
    const ProbedStream* stream(const std::string& Kind) const
    {
        for (const auto& s : streams)
            if (s.kind == Kind)
                return &s;
        return nullptr;
    }
};

// When Program is not found on the search path, a result with only failure set comes back and
// nothing runs. Otherwise the found path becomes the first argument, and the tool gets 60 s.
inline platform::RunResult RunTool(const std::string& Program, std::vector<std::string> Arguments)
{
    const auto program = platform::findExecutable(Program);
    if (!program) {
        platform::RunResult missing;
        missing.failure = Program + " is not installed";
        return missing;
    }
    Arguments.insert(Arguments.begin(), program->string());
    platform::RunOptions options;
    options.timeoutMs = 60'000;
    return platform::runProgram(Arguments, options);
}

inline double JsonNumber(const QJsonValue& Value)
{
    // ffprobe's JSON gives many numbers as strings, so "2.000000" becomes 2.0. A missing or
    // unreadable value becomes 0.
    return Value.isDouble() ? Value.toDouble() : Value.toString().toDouble();
}

// ffprobe's view of File: streams, packet counts, video key flags.
inline ProbedFile ProbeFile(const std::filesystem::path& File)
{
    ProbedFile probed;
    const auto result =
        RunTool("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                            "stream=codec_type,codec_name,width,height,sample_rate,nb_read_packets,"
                            "duration:format=duration",
                            "-of", "json", File.string()});
    // Error output is kept even when ffprobe succeeds, and callers print it with their assertions.
    probed.errors = result.errors + result.failure;
    if (!result.succeeded())
        return probed;
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(result.output)).object();
    probed.duration = JsonNumber(json.value("format").toObject().value("duration"));
    for (const auto& value : json.value("streams").toArray()) {
        const auto s = value.toObject();
        ProbedStream stream;
        stream.kind = s.value("codec_type").toString().toStdString();
        stream.codec = s.value("codec_name").toString().toStdString();
        stream.width = s.value("width").toInt();
        stream.height = s.value("height").toInt();
        stream.sampleRate = int(JsonNumber(s.value("sample_rate")));
        stream.frames = std::int64_t(JsonNumber(s.value("nb_read_packets")));
        stream.duration = JsonNumber(s.value("duration"));
        probed.streams.push_back(stream);
    }
    // Only the first video stream's packets are requested. The exit status is not checked, so a
    // failed run simply leaves the lists empty.
    const auto packets = RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=pts_time,flags", "-of", "json", File.string()});
    probed.errors += packets.errors;
    for (auto& stream : probed.streams) {
        if (stream.kind != "video")
            continue;
        // The same packet list is parsed again for each video stream, so every video stream would
        // get the v:0 packets.
        const auto list = QJsonDocument::fromJson(QByteArray::fromStdString(packets.output))
                              .object()
                              .value("packets")
                              .toArray();
        for (const auto& p : list) {
            const auto packet = p.toObject();
            stream.times.push_back(JsonNumber(packet.value("pts_time")));
            // A key packet's flags begin with 'K', as in "K__".
            stream.keys.push_back(packet.value("flags").toString().startsWith('K'));
        }
    }
    // Sound streams often carry no duration of their own: their last packet's end.
    const auto sound = RunTool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "packet=pts_time,duration_time", "-of", "json", File.string()});
    probed.errors += sound.errors;
    for (auto& stream : probed.streams) {
        // Only audio streams without a positive duration of their own are filled in, using the
        // latest packet end. A packet at 1.9 s lasting 0.1 s gives 2.0.
        if (stream.kind != "audio" || stream.duration > 0)
            continue;
        const auto list = QJsonDocument::fromJson(QByteArray::fromStdString(sound.output))
                              .object()
                              .value("packets")
                              .toArray();
        for (const auto& p : list) {
            const auto packet = p.toObject();
            stream.duration = std::max(stream.duration, JsonNumber(packet.value("pts_time")) +
                                                            JsonNumber(packet.value("duration_time")));
        }
    }
    // ok depends only on the first ffprobe call, whatever the two packet queries returned.
    probed.ok = true;
    return probed;
}

// Decodes the whole file; what ffmpeg said at level error.
inline std::string DecodeErrors(const std::filesystem::path& File)
{
    // The file is decoded into the null muxer, so nothing is written anywhere. An empty result
    // means the tool was found and printed nothing at error level.
    const auto result =
        RunTool("ffmpeg", {"-v", "error", "-nostdin", "-i", File.string(), "-f", "null", "-"});
    return result.errors + result.failure;
}

} // namespace quorvid::test

// Recording through the ASF writer bin in a small graph, and reading the
// result back with ffprobe, mpv and GStreamer's asfdemux.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/Pipeline.h"
#include "platform/media/asf/AsfWriter.h"

namespace quorvid::test {

namespace asf = quorvid::platform::media::asf;
namespace pipeline = quorvid::platform::media;

struct SourceSpec {
    int width = 320;
    int height = 240;
    int fps = 30;
    int frames = 60; // 0: no video
    int sampleRate = 44'100;
    int channels = 2;
    bool audio = true;
    std::string pattern = "ball"; // videotestsrc's moving pattern
    int horizontalSpeed = 0;      // pixels a frame the pattern scrolls
    bool live = false;
    bool videoQueue = false; // an unbounded queue "Video Queue" in front of the writer's video input
};

// A graph of test sources feeding an ASF writer configured with Settings.
struct AsfRecording {
    std::unique_ptr<pipeline::Graph> graph;
    std::shared_ptr<pipeline::Filter> writer;
    asf::IAsfWriterControl* control = nullptr;
    std::string error;
    bool build(const SourceSpec& Source, const asf::AsfWriterSettings& Settings);
    // Runs until every stream ended (or TimeoutMs), then stops.
    bool runToEnd(int TimeoutMs = 60'000);
};

// Builds, runs to the end and stops; false (with a test failure) otherwise.
bool Record(const SourceSpec& Source, const asf::AsfWriterSettings& Settings);

struct ProbedStream {
    std::string kind; // "video" or "audio"
    std::string codec;
    int width = 0;
    int height = 0;
    int channels = 0;
    int sampleRate = 0;
    double frameRate = 0;     // r_frame_rate
    std::int64_t frames = -1; // nb_read_frames (or packets)
    std::int64_t bitRate = 0;
    std::vector<double> keyFrameTimes; // video only
    std::vector<double> frameTimes;    // video only
};
struct ProbedFile {
    bool ok = false;
    std::string errors; // anything ffprobe said at level error
    double duration = 0;
    std::vector<ProbedStream> streams;
    const ProbedStream* stream(const std::string& Kind) const;
};
// With Packets, every video packet's time and key flag are read too.
ProbedFile Probe(const std::filesystem::path& File, bool Packets = false);

// mpv plays the file to its end (null outputs); the exit code and output.
struct MpvResult {
    bool ok = false;
    std::string output;
};
MpvResult PlayWithMpv(const std::string& FileOrUrl, int TimeoutMs = 60'000);

// Buffers per pad kind asfdemux gives for the file (video, audio), and any error.
struct DemuxCount {
    int video = 0;
    int audio = 0;
    std::string error;
};
DemuxCount DemuxWithGStreamer(const std::filesystem::path& File);

// Whether the file holds an ASF simple index object.
bool HasSimpleIndex(const std::filesystem::path& File);

std::string ReadBytes(const std::filesystem::path& File);

} // namespace quorvid::test

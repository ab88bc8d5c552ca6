#pragma once
// Helpers for the AVI tests: run ffprobe/ffmpeg (tests/support/RunProgram.h),
// read RIFF structures back from bytes, and make recognisable raw frames.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace quorvid::test {

// ffprobe's view of one stream ("codec_type", "codec_name", "nb_read_frames",
// "r_frame_rate", "sample_rate", "channels", "sample_fmt", ...).
using ProbeStream = std::map<std::string, std::string>;
// Every stream of a file, with frames counted by decoding; empty on failure.
std::vector<ProbeStream> ffprobeStreams(const std::string& path, bool countFrames = true);
// The same keyed by "codec_type" ("video", "audio"; the last of a type wins).
std::map<std::string, ProbeStream> ffprobeStreamsByType(const std::string& path);
// Sizes of the first video stream's packets in file order. Empty on failure.
// A dropped frame's empty chunk is not listed: ffprobe skips it (its place
// shows in videoPacketTimes as a step of two).
std::vector<long> videoPacketSizes(const std::string& path);
// The first video stream's packet times in its time base (frames for an
// AVI), in file order. Empty on failure.
std::vector<long> videoPacketTimes(const std::string& path);
// Decoded video frames as packed top-down BGR24, width*height*3 bytes each.
std::vector<std::string> decodeFramesBgr24(const std::string& path, int width, int height);
// Decoded audio of the first audio stream as raw bytes in the given sample
// format ("s16le", "u8").
std::string decodeAudio(const std::string& path, const std::string& format);

inline uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint64_t le64(const uint8_t* p)
{
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}
inline std::string fourcc(const uint8_t* p)
{
    return std::string(reinterpret_cast<const char*>(p), 4);
}

// Random access to the bytes of a written file; a counting sink answers only
// for what it kept.
using ByteReader = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// Raw DIB frame n: bottom-up BGR24 rows padded to 4 bytes, and the same
// picture top-down without padding as ffmpeg decodes it.
std::string makeDibFrame(int width, int height, int n);
std::string expectedBgr24(int width, int height, int n);

// Runs `writer` in a child process and kills it (SIGKILL) once it has
// reported at least once, and `frames` written frames, through `report`
// (which it calls after each frame, or with 0 to be killed before its first;
// false means the parent is gone). Returns the last count the child reported,
// or 0 when it ended on its own instead of being killed; *killed (if given)
// tells the two apart.
using FrameReport = std::function<bool(uint32_t written)>;
uint32_t killWriterAfter(uint32_t frames, const std::function<void(const FrameReport& report)>& writer,
                         bool* killed = nullptr);

// For a file whose writer was killed after `written` frames at 50 frames a
// second: ffmpeg must read every frame but about the last second (never more
// than written, at most 60 fewer), and every `step`-th decoded frame must be
// expected(n). Returns the decoded frames (top-down BGR24), empty on failure.
std::vector<std::string>
expectReadableUpToAboutTheLastSecond(const std::string& path, uint32_t written, int width, int height,
                                     int step, const std::function<std::string(int n)>& expected);

} // namespace quorvid::test

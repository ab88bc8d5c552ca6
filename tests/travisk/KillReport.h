#pragma once
// What a recording that is about to be killed tells its test
// (tests/travisk/KillRecordingHelper.cpp), and the frame count of an AVI
// file's header as a killed file leaves it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace quorvid::test {

// Sent after every frame written (written 0: about to write the first one).
struct KillReport {
    uint32_t written = 0;      // video frames the file took so far
    uint32_t headerFrames = 0; // frames the file's header covered right after that
};

// The bytes of an AVI file that hold its main header's frame count.
inline constexpr size_t kAviHeaderProbeBytes = 64;

// The total frames of the main header at the start of an AVI file; 0 when
// the bytes hold no RIFF "AVI " header (yet).
inline uint32_t aviHeaderFrames(const uint8_t* bytes)
{
    auto at = [bytes](size_t offset, const char* tag) {
        for (size_t i = 0; i < 4; ++i)
            if (bytes[offset + i] != static_cast<uint8_t>(tag[i]))
                return false;
        return true;
    };
    if (!at(0, "RIFF") || !at(8, "AVI ") || !at(24, "avih"))
        return 0;
    return static_cast<uint32_t>(bytes[48]) | (static_cast<uint32_t>(bytes[49]) << 8) |
           (static_cast<uint32_t>(bytes[50]) << 16) | (static_cast<uint32_t>(bytes[51]) << 24);
}

inline uint32_t aviHeaderFrames(const std::filesystem::path& file)
{
    uint8_t bytes[kAviHeaderProbeBytes] = {};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return 0;
    return aviHeaderFrames(bytes);
}

} // namespace quorvid::test

#pragma once
// An ALSA configuration of the test's own, so capture runs without a sound
// card: the PCM "qvtest" records the bytes of a prepared raw file (the
// "file" plugin over the "null" device). Call before the first ALSA use of
// the process; ALSA reads ALSA_CONFIG_PATH when it first loads its setup.

#include "tests/support/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvid::test {

// A pattern that never repeats within a buffer: a shift or a lost block shows.
inline std::string alsaTestBytes(size_t count)
{
    std::string bytes;
    bytes.reserve(count);
    for (uint32_t i = 0; bytes.size() < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(i * 2654435761u >> 16);
        bytes.push_back(static_cast<char>(v & 0xFF));
        if (bytes.size() < count)
            bytes.push_back(static_cast<char>(v >> 8));
    }
    return bytes;
}

// Writes the raw input and the configuration into dir and points ALSA at it.
// Returns the raw input's path.
inline std::filesystem::path installAlsaTestConfig(const TempDir& dir, const std::string& input)
{
    const std::filesystem::path raw = dir.write("in.raw", input);
    const std::string conf = "</usr/share/alsa/alsa.conf>\n"
                             "pcm.qvtest {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                             " infile \"" +
                             raw.string() + "\"\n format \"raw\"\n}\n";
    const std::filesystem::path confPath = dir.write("asound.conf", conf);
    setenv("ALSA_CONFIG_PATH", confPath.c_str(), 1);
    return raw;
}

} // namespace quorvid::test

// The audio format table behind the AudioFormat property: 29 PCM formats,
// the default first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/format/WaveFormat.h"

namespace quorvid::orvex {

enum TAudioFormat : int {
    af_default = 0,
    af_8000_8b_1ch,
    af_8000_8b_2ch,
    af_8000_16b_1ch,
    af_8000_16b_2ch,
    af_11025_8b_1ch,
    af_11025_8b_2ch,
    af_11025_16b_1ch,
    af_11025_16b_2ch,
    af_16000_8b_1ch,
    af_16000_8b_2ch,
    af_16000_16b_1ch,
    af_16000_16b_2ch,
    af_22050_8b_1ch,
    af_22050_8b_2ch,
    af_22050_16b_1ch,
    af_22050_16b_2ch,
    af_32000_8b_1ch,
    af_32000_8b_2ch,
    af_32000_16b_1ch,
    af_32000_16b_2ch,
    af_44100_8b_1ch,
    af_44100_8b_2ch,
    af_44100_16b_1ch,
    af_44100_16b_2ch,
    af_48000_8b_1ch,
    af_48000_8b_2ch,
    af_48000_16b_1ch,
    af_48000_16b_2ch,
};
inline constexpr int kAudioFormatCount = 29;

using TWaveFormat = platform::WaveFormat;

// Fills the PCM fields of Format for Value (channels, rate, bits, block
// alignment, bytes per second); the format tag and the extra size are left
// to the caller. False, with Format untouched, when Value is not 0..28.
bool AudioFormatOf(int Value, TWaveFormat& Format);
// "default", then "8000 Hz, 8-bit Mono" ... "48000 Hz, 16-bit Stereo"; CR LF
// between lines.
std::string BuildAudioFormatsText();

} // namespace quorvid::orvex

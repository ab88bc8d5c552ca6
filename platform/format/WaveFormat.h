#pragma once
// The one description of a sound format: the fields of a WAVEFORMATEX, in the
// order a RIFF 'strf' chunk stores them. Recording, AVI writing, the media
// layer and the capture component all pass sound formats in this shape.

#include <cstdint>

namespace quorvid::platform {

inline constexpr std::uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
    std::uint16_t formatTag = kWaveFormatPcm;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0; // bytes of codec data after the fields (cbSize)

    bool operator==(const WaveFormat&) const = default;

    // PCM as recorders take it: 1 or 2 channels of 8-bit unsigned or 16-bit
    // signed samples, at a rate a sound card can deliver, with consistent
    // derived fields.
    bool isUsablePcm() const
    {
        return formatTag == kWaveFormatPcm && (channels == 1 || channels == 2) &&
               (bitsPerSample == 8 || bitsPerSample == 16) && samplesPerSec >= 1000 &&
               samplesPerSec <= 384000 && blockAlign == channels * bitsPerSample / 8 &&
               avgBytesPerSec == samplesPerSec * blockAlign;
    }
};

// PCM with the derived fields filled: block alignment = channels x bytes per
// sample, bytes per second = block alignment x rate.
constexpr WaveFormat pcmWaveFormat(unsigned channels, unsigned samplesPerSec, unsigned bitsPerSample)
{
    WaveFormat format;
    format.channels = static_cast<std::uint16_t>(channels);
    format.samplesPerSec = samplesPerSec;
    format.bitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    format.blockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    format.avgBytesPerSec = samplesPerSec * format.blockAlign;
    return format;
}

} // namespace quorvid::platform

/*
 * Maps an AudioFormat index to PCM wave-format fields and builds the matching list text. Index 0
 * is 22050 Hz, 16-bit stereo; indexes 1..28 come from the rate table, with four formats per rate
 * in the order 8-bit mono, 8-bit stereo, 16-bit mono, 16-bit stereo.
 */
#include "orvex/runtime/AudioFormats.h"

#include <cstdio>

namespace quorvid::orvex {

bool AudioFormatOf(int Value, TWaveFormat& Format)
{
    if (Value < 0 || Value >= kAudioFormatCount)
        return false;
    static constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    std::uint32_t Rate = 22050;
    std::uint16_t Bits = 16;
    std::uint16_t Channels = 2;
    // Example: Value 6 gives Step 5, so rate kRates[1] = 11025, bits 8 (5 % 4 = 1), and stereo (5
    // % 2 = 1), which is af_11025_8b_2ch.
    if (Value > 0) {
        const int Step = Value - 1;
        Rate = kRates[Step / 4];
        Bits = (Step % 4) < 2 ? 8 : 16;
        Channels = (Step % 2) == 0 ? 1 : 2;
    }
    const platform::WaveFormat Pcm = platform::pcmWaveFormat(Channels, Rate, Bits);
    Format.channels = Pcm.channels;
    Format.samplesPerSec = Pcm.samplesPerSec;
    Format.bitsPerSample = Pcm.bitsPerSample;
    Format.blockAlign = Pcm.blockAlign;
    Format.avgBytesPerSec = Pcm.avgBytesPerSec;
    return true;
}

std::string BuildAudioFormatsText()
{
    std::string Text = "default";
    for (int Value = 1; Value < kAudioFormatCount; ++Value) {
        TWaveFormat F;
        // The result is not checked because every Value in 1..28 is in range.
        AudioFormatOf(Value, F);
        char Line[64];
        std::snprintf(Line, sizeof Line, "%u Hz, %u-bit %s", static_cast<unsigned>(F.samplesPerSec),
                      static_cast<unsigned>(F.bitsPerSample), F.channels == 1 ? "Mono" : "Stereo");
        Text += "\r\n";
        Text += Line;
    }
    return Text;
}

} // namespace quorvid::orvex

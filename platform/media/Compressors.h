#pragma once
// Video and audio compressors present at run time.
//
// Video: first the compressors of the installed-codec table (platform/codecs)
// whose encoder is present, in the table's order; then every GStreamer video
// encoder factory not already covered, sorted by factory name. Audio: first
// "PCM" (the sound stored as it comes, which the program's first-start
// setting, audio compressor 0, must find), then every GStreamer audio encoder
// factory, sorted by factory name. The order only
// changes when encoders are installed or removed, so stored indices keep
// their meaning from run to run on one machine.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvid::platform::media {

struct CompressorDescriptor {
    std::string
        displayName; // stable identity: "codec <FOURCC> " or "gst <factory> " (escaped like device keys)
    std::string friendlyName; // shown to the user: the codec table's name or the factory's long name
    std::string gstFactory;   // GStreamer element that encodes ("" when only FFmpeg directly encodes it)
    std::uint32_t fourcc = 0; // FOURCC of the codec table's entry, 0 for plain factories
    bool fromCodecTable = false;
    bool uncompressed = false; // stored as it comes: no encoder (uncompressed DIB, PCM)
};

std::vector<CompressorDescriptor> EnumerateVideoCompressors();
std::vector<CompressorDescriptor> EnumerateAudioCompressors();

// The GStreamer element that encodes a FOURCC of the codec table ("" when
// there is none, e.g. for uncompressed frames).
std::string GStreamerEncoderForFourCC(std::uint32_t FourCC);

} // namespace quorvid::platform::media

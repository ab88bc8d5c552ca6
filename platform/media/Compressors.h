#pragma once
// Video and audio compressors present at run time.
//
// Video: first the compressors of the installed-codec table (platform/codecs)
// whose encoder is present, in the table's order; then the GStreamer video
// encoders not already covered, sorted by factory name. Audio: first "PCM"
// (the sound stored as it comes, which the program's first-start setting,
// audio compressor 0, must find), then the GStreamer audio encoders, sorted by
// factory name.
//
// A recording's compressor is offered only when it can make a recording: its
// output is a format the recording writer holds (an AVI stream), and it codes
// a picture of the capture size (320 x 240) or a second of sound here.
// Still-image encoders (PNG, OpenEXR, PGM ...), formats no AVI holds and
// encoders that need hardware this machine lacks are left out. The order only
// changes when encoders are installed or removed.
//
// The lists of earlier versions offered every encoder factory; stored indices
// into such a list are translated by identity (EveryEncoder).

#include <cstdint>
#include <string>
#include <vector>

namespace quorvid::platform::media {

struct CompressorDescriptor {
    std::string
        displayName; // stable identity: "codec <FOURCC> " or "gst <factory> " (escaped like device keys)
    std::string friendlyName; // the codec table's name or the factory's long name, as given (identity)
    std::string shownName;    // what the user sees: the friendly name made readable
    std::string gstFactory;   // GStreamer element that encodes ("" when only FFmpeg directly encodes it)
    std::uint32_t fourcc = 0; // FOURCC of the codec table's entry, 0 for plain factories
    bool fromCodecTable = false;
    bool uncompressed = false; // stored as it comes: no encoder (uncompressed DIB, PCM)
};

enum class CompressorSet {
    Recordable,  // what a recording can use (the lists offered)
    EveryEncoder // every encoder factory, as earlier versions listed them
};

std::vector<CompressorDescriptor> EnumerateVideoCompressors(CompressorSet Set = CompressorSet::Recordable);
std::vector<CompressorDescriptor> EnumerateAudioCompressors(CompressorSet Set = CompressorSet::Recordable);

// The name shown for an encoder's long name: without the "libav " prefix
// (the wrapper, not the codec) and with a word repeated right after itself
// said once ("... video encoder encoder").
std::string ReadableCompressorName(const std::string& LongName);

// The GStreamer element that encodes a FOURCC of the codec table ("" when
// there is none, e.g. for uncompressed frames).
std::string GStreamerEncoderForFourCC(std::uint32_t FourCC);

} // namespace quorvid::platform::media

// The engine's side of the encoder element (TOrvexEncoder): codec functions
// over platform/codecs' SequenceCompressor, handed to the element through its
// EncoderSettings, and the rule of which listed compressors run through it.
// No GStreamer types here.
#pragma once

#include <cstdint>
#include <string>

#include "orvex/filters/Torvex.h"

namespace quorvid::orvex::filters {

// Whether a video compressor of the list is coded by the encoder element
// rather than by its GStreamer element: codec-table rows whose encoder is the
// program's own (MSVC, ZMBV), whose settings only hold on the program's path
// (FMP4: avenc_mpeg4 ignores its bit rate), and any codec-table row whose
// GStreamer element is missing here. Uncompressed DIB needs no encoder at all:
// the recording writer stores raw frames as bottom-up DIBs.
bool RunsOnOwnEncoder(std::uint32_t FourCC, bool FromCodecTable, const std::string& GstFactory);

// Settings for an encoder element that codes FourCC with the program's own
// compressors. Open fails (with the codec's reason) for a FOURCC the codec
// table does not have or a frame format it cannot take.
EncoderSettings OwnCodecEncoderSettings(std::uint32_t FourCC);

} // namespace quorvid::orvex::filters

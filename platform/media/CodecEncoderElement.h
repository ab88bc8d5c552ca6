#pragma once
// The encoder element of the codec table's compressors (platform/codecs'
// SequenceCompressor) for recording graphs: raw BGR, BGRx, RGB16 or RGB15
// frames in, the compressed format of its FOURCC out (MSVC, ZMBV, HFYU, MJPG,
// FMP4, H264, WMV2: the caps the recording writer takes) at the coded size
// the codec reports. Registered in this process by RegisterMediaElements.
//
// The FOURCC is fixed when the element is made (property "fourcc", four
// characters, construct-only, so a stored property state can never switch an
// element to another codec). "quality" (0..10000, -1 the codec's),
// "bitrate" (bits per second, 0: by quality) and "key-frame-interval"
// (frames, 0: the codec's) are read each time a sequence opens: at the caps
// and after a forced key unit, which drains the sequence and opens a new one
// whose first frame is a key frame (resume, new file).

#include <cstdint>
#include <memory>
#include <string>

namespace quorvid::platform::media {

inline constexpr const char* kCodecEncoderFactory = "quorvidcodecenc";

bool RegisterCodecEncoderElement();

// Whether a video compressor of the list is coded by this element rather
// than by its GStreamer element: codec-table rows whose encoder is the
// program's own (MSVC, ZMBV), whose settings only hold on the program's path
// (FMP4: avenc_mpeg4 ignores its bit rate), and any codec-table row whose
// GStreamer element is missing here. Uncompressed DIB needs no encoder at all:
// the recording writer stores raw frames as bottom-up DIBs.
bool RunsOnCodecEncoder(std::uint32_t FourCC, bool FromCodecTable, const std::string& GstFactory);

// A GstElement reference that belongs to its holder.
struct ElementRelease {
    void operator()(void* Element) const noexcept;
};
using OwnedElement = std::unique_ptr<void, ElementRelease>;

// A new element coding FourCC, for Graph::addElement or a re-encoding job;
// null, with the reason in *Error, for a FOURCC it has no output format for.
OwnedElement MakeCodecEncoder(std::uint32_t FourCC, std::string* Error = nullptr);

} // namespace quorvid::platform::media

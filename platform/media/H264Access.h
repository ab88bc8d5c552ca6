#pragma once
// What an H.264 access unit holds, judged from its bytes alone: the player
// asks whether a frame is an IDR picture, the only kind decoding can start
// from. No GStreamer type: the bytes come from a mapped buffer and the length
// size from the stream's decoder configuration. Every read is checked against
// the given size, so damaged or truncated units are judged, never overrun.

#include <cstddef>
#include <cstdint>

namespace quorvid::platform::media {

// The size in bytes (1, 2 or 4) of each NAL unit's length prefix in an
// "avc" stream, from its decoder configuration record; 0 when the record is
// too short, of an unknown version, or names the reserved size 3.
int AvcLengthSize(const std::uint8_t* Config, std::size_t Size);

// Whether the access unit's primary picture is an IDR picture. LengthSize 0
// reads a byte stream with start codes (00 00 01, or 00 00 00 01), else NAL
// units each behind a big-endian length prefix of LengthSize bytes (1 to 4).
// The first slice decides; NAL units before it (delimiters, parameter sets,
// SEI) are passed over. A unit whose slice cannot be reached (truncated,
// a length past the end, a NAL header with its forbidden bit set) is no IDR.
bool HasIdrPicture(const std::uint8_t* Data, std::size_t Size, int LengthSize);

} // namespace quorvid::platform::media

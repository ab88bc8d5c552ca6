// Media-type arithmetic and names the engine parts share: format kinds,
// GUIDs in text form, subtype names, format names, frame sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/format/FourCC.h"
#include "platform/media/MediaType.h"

namespace quorvid::orvex {

using platform::media::BitmapInfoHeader;
using platform::media::Guid;
using platform::media::MediaType;

// 0 video info, 1 video info 2, 2 DV, 3 MPEG-1 video, 4 MPEG-2 video,
// 5 MPEG streams, 6 other stream, 7 wave audio, 8 anything else (also null).
int FormatKindOf(const MediaType* Type);

// Empties a type's format block (the header, frame interval, wave format and
// extra bytes); the major, sub and format types stay. Null is ignored.
void FreeMediaTypeFields(MediaType* Type);
// Frees a type made for the caller; null is ignored.
void DeleteMediaType(std::unique_ptr<MediaType>& Type);

// The trimmed text as a GUID when it is exactly 38 characters of GUID form;
// otherwise Value becomes the null GUID and the result is false.
bool TextToGuid(const std::string& Text, Guid& Value);
bool SameGuid(const Guid& A, const Guid& B);
void ClearGuid(Guid& Value);
void CopyGuid(Guid& Dest, const Guid& Source);

// "RGB24", "YUY2", "MPEG2" ... for a subtype in GUID text form; "" when the
// text is not one. Bytes of a FOURCC that are not printable show as "?".
std::string SubtypeName(const std::string& GuidText);
std::uint32_t FourCCOf(const Guid& Value);
// The four characters of Value, lowest byte first ("?" for a byte that is not
// printable).
inline constexpr auto& FourCCText = platform::fourCCText;

// Compression and bit count of a format name ("RGB24", "BITF16", "YUY2" ...).
// False, with nothing set, for a name that is not a known format or whose bit
// count is not one a bitmap can have.
bool FormatNameToCompression(const std::string& Name, std::uint32_t& Compression, int& BitCount);

// Bytes of one frame: DIB rows (dibStride) times |height|, in 64 bits.
// 0 for a null header and for sizes no device or file can honestly have (zero
// or negative width, zero height, bit count outside 1..64, a side above
// kMaxFrameSide, or a frame above kMaxFrameBytes), so a hostile format can
// never yield a small buffer for a large copy.
inline constexpr std::int64_t kMaxFrameSide = 32768;
inline constexpr std::int64_t kMaxFrameBytes = std::int64_t(1) << 30;
std::int64_t ImageSizeOf(const BitmapInfoHeader* Header);

// 1 -> 1, 2 -> -1, anything else 0.
int AviMasterStreamOf(int Setting);

} // namespace quorvid::orvex

#pragma once
// Media types in the capture component's vocabulary: a major type, a subtype
// (a FOURCC or a well-known GUID), a format kind and its block (bitmap header,
// frame interval in 100 ns, wave format). No GStreamer caps appear here:
// mapping caps to and from this form is the media layer's own business.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format/Dib.h"
#include "platform/format/FourCC.h"
#include "platform/format/WaveFormat.h"

namespace quorvid::platform::media {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToText(const Guid& Value);
// Parses exactly that form (either case); nullopt otherwise.
std::optional<Guid> GuidFromText(std::string_view Text);

// The subtype GUID of a FOURCC: XXXXXXXX-0000-0010-8000-00AA00389B71.
constexpr Guid GuidFromFourCC(std::uint32_t FourCC)
{
    return Guid{FourCC, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Well-known identifiers (constant, usable during static initialisation).
namespace guid_detail {
constexpr Guid Rgb(std::uint32_t D1)
{
    return Guid{D1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
constexpr Guid Fmt(std::uint32_t D1)
{
    return Guid{D1, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
}
constexpr Guid Mpeg2(std::uint32_t D1)
{
    return Guid{D1, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
}
} // namespace guid_detail
inline constexpr Guid GUID_NULL{};
inline constexpr Guid MEDIATYPE_Video = GuidFromFourCC(makeFourCC('v', 'i', 'd', 's'));
inline constexpr Guid MEDIATYPE_Audio = GuidFromFourCC(makeFourCC('a', 'u', 'd', 's'));
inline constexpr Guid MEDIATYPE_Interleaved = GuidFromFourCC(makeFourCC('i', 'a', 'v', 's'));
inline constexpr Guid MEDIATYPE_Stream = guid_detail::Rgb(0xE436EB83);
inline constexpr Guid FORMAT_None{
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr Guid FORMAT_VideoInfo = guid_detail::Fmt(0x05589F80);
inline constexpr Guid FORMAT_VideoInfo2{
    0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr Guid FORMAT_DvInfo = guid_detail::Fmt(0x05589F84);
inline constexpr Guid FORMAT_MPEGVideo = guid_detail::Fmt(0x05589F82);
inline constexpr Guid FORMAT_MPEG2Video = guid_detail::Mpeg2(0xE06D80E3);
inline constexpr Guid FORMAT_MPEGStreams = guid_detail::Fmt(0x05589F83);
inline constexpr Guid FORMAT_WaveFormatEx = guid_detail::Fmt(0x05589F81);
inline constexpr Guid MEDIASUBTYPE_RGB1 = guid_detail::Rgb(0xE436EB78);
inline constexpr Guid MEDIASUBTYPE_RGB4 = guid_detail::Rgb(0xE436EB79);
inline constexpr Guid MEDIASUBTYPE_RGB8 = guid_detail::Rgb(0xE436EB7A);
inline constexpr Guid MEDIASUBTYPE_RGB565 = guid_detail::Rgb(0xE436EB7B);
inline constexpr Guid MEDIASUBTYPE_RGB555 = guid_detail::Rgb(0xE436EB7C);
inline constexpr Guid MEDIASUBTYPE_RGB24 = guid_detail::Rgb(0xE436EB7D);
inline constexpr Guid MEDIASUBTYPE_RGB32 = guid_detail::Rgb(0xE436EB7E);
inline constexpr Guid MEDIASUBTYPE_ARGB32{
    0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
inline constexpr Guid MEDIASUBTYPE_MPEG2_VIDEO = guid_detail::Mpeg2(0xE06D8026);
inline constexpr Guid MEDIASUBTYPE_YUY2 = GuidFromFourCC(makeFourCC('Y', 'U', 'Y', '2'));
inline constexpr Guid MEDIASUBTYPE_PCM = GuidFromFourCC(1);

// The bitmap header, its compression values and the wave format are the
// program's one description of each (platform/format).
using platform::BI_BITFIELDS;
using platform::BI_RGB;
using platform::BI_RLE4;
using platform::BI_RLE8;
using platform::BitmapInfoHeader;
using platform::makeFourCC;
using platform::WaveFormat;

struct MediaType {
    Guid majorType;
    Guid subtype;
    Guid formatType = FORMAT_None;
    bool fixedSizeSamples = true;
    std::uint32_t sampleSize = 0;
    // Format block, meaningful by formatType: video formats use bitmap and
    // avgTimePerFrame, FORMAT_WaveFormatEx uses wave; extra holds any
    // further bytes of the block (MPEG sequence headers, DV info).
    BitmapInfoHeader bitmap;
    std::int64_t avgTimePerFrame = 0; // 100 ns units
    // Fields (or frames) of the picture interleaved in time; such a type has
    // FORMAT_VideoInfo2, the video format that can say so.
    bool interlaced = false;
    WaveFormat wave;
    std::vector<std::uint8_t> extra;
};

} // namespace quorvid::platform::media

#pragma once
// Media types <-> GStreamer caps, with caps in GStreamer's text form so that
// no GStreamer type appears here.
//
//   video/x-raw BGR, BGRx, BGRA          RGB24, RGB32, ARGB32
//   video/x-raw RGB16, RGB15, RGB8P      RGB565, RGB555, RGB8
//   video/x-raw YUY2, UYVY, I420, ...    the format's FOURCC as subtype
//   image/jpeg                           MJPG
//   video/x-dv                           dvsd (major type Interleaved when systemstream)
//   video/mpeg systemstream              Stream, MPEG-2 program (MPEG-1 system for version 1)
//   video/mpegts                         Stream, MPEG-2 transport
//   video/mpeg elementary                MPEG-2 video, MPEG-1 payload
//   audio/x-raw interleaved              PCM (U8, S16LE, S24LE, S32LE), IEEE float (F32LE, F64LE)
//   audio/mpeg version 1                 MPEG-1 audio payload; layer 3 is MP3
//
// Row order: GStreamer's raw frames run top-down, a bitmap's rows bottom-up
// unless its height is negative. Every raw frame therefore becomes a type with
// a negative height; compressed types keep a positive one. Going back, the
// sign is dropped: a bottom-up type describes the same pixels in the other row
// order, and its consumer flips rows (HasTopDownRows tells it which order a
// type's frames use).
//
// Frame rates: caps carry exact fractions, media types a frame interval in
// 100 ns. 30000/1001 fps is 333667 units, which read back as a plain fraction
// is 10000000/333667, not the rate a device offers. Intervals are therefore
// turned back into rates by FrameRateOfInterval, which prefers the rates a
// device offers, then whole rates, then the n x 1000/1001 television family,
// then the simplest fraction that gives the same interval.
//
// Offered caps with lists and ranges become media types by one policy: one
// type per structure and per listed format (and per listed size), sized at
// the largest size a range allows, at the highest rate offered. The
// capability lists keep the ranges themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format/Dib.h"
#include "platform/format/FourCC.h"
#include "platform/format/WaveFormat.h"
#include "platform/media/MediaType.h"

namespace quorvid::platform::media {

// Subtypes beyond those of MediaType.h that the caps mapping produces.
inline constexpr Guid MEDIASUBTYPE_MJPG = GuidFromFourCC(platform::makeFourCC('M', 'J', 'P', 'G'));
inline constexpr Guid MEDIASUBTYPE_dvsd = GuidFromFourCC(platform::makeFourCC('d', 'v', 's', 'd'));
inline constexpr Guid MEDIASUBTYPE_MPEG2_PROGRAM = guid_detail::Mpeg2(0xE06D8022);
inline constexpr Guid MEDIASUBTYPE_MPEG2_TRANSPORT = guid_detail::Mpeg2(0xE06D8023);
inline constexpr Guid MEDIASUBTYPE_MPEG1System = guid_detail::Rgb(0xE436EB84);
inline constexpr Guid MEDIASUBTYPE_MPEG1Payload = guid_detail::Rgb(0xE436EB81);
inline constexpr Guid MEDIASUBTYPE_MPEG1AudioPayload = GuidFromFourCC(0x50);
inline constexpr Guid MEDIASUBTYPE_MP3 = GuidFromFourCC(0x55);
inline constexpr Guid MEDIASUBTYPE_IEEE_FLOAT = GuidFromFourCC(0x03);

struct FrameRate {
    int num = 0;
    int den = 1;
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// 10^7 x den / num rounded to the nearest 100 ns; 0 for a rate of 0 or less.
std::int64_t FrameIntervalOf(FrameRate Rate);
// The rate behind an interval (see above); 0/1 for an interval of 0 or less.
FrameRate FrameRateOfInterval(std::int64_t Interval, const std::vector<FrameRate>& Offered = {});

// True when the frames of a video type run top-down (negative height).
bool HasTopDownRows(const MediaType& Type);

// Every type the caps offer, by the policy above; empty for ANY, EMPTY,
// unreadable text and structures no media type expresses.
std::vector<MediaType> MediaTypesFromCaps(std::string_view Caps);
// The first of them.
std::optional<MediaType> MediaTypeFromCaps(std::string_view Caps);
// Caps for a type: sizes and rate only when the type sets them (so a type
// with no size stands for every size). The rate is Rate when given, else the
// one FrameRateOfInterval finds. nullopt when no caps express the type.
std::optional<std::string> CapsFromMediaType(const MediaType& Type, std::optional<FrameRate> Rate = {});

// What a video source offers, one entry per structure and listed format (and
// listed size), with the structure's ranges.
struct VideoCapability {
    MediaType type; // at the largest size, the highest rate
    int minWidth = 0, maxWidth = 0, widthStep = 1;
    int minHeight = 0, maxHeight = 0, heightStep = 1;
    // The discrete rates offered, highest first; empty when the caps give a
    // range or no rate at all.
    std::vector<FrameRate> frameRates;
    // Bounds of the rates; 0/1 where the caps give none.
    FrameRate minFrameRate, maxFrameRate;

    bool offersSize(int Width, int Height) const;
};

struct AudioCapability {
    MediaType type; // 2 channels and 44100 Hz where the ranges allow, else the nearest
    int bitsPerSample = 0;
    bool isFloat = false;
    int minChannels = 0, maxChannels = 0;
    int minSampleRate = 0, maxSampleRate = 0;
    std::vector<int> sampleRates; // the discrete rates offered; empty for a range

    bool offersRate(int Rate) const;
};

std::vector<VideoCapability> VideoCapabilitiesFromCaps(std::string_view Caps);
std::vector<AudioCapability> AudioCapabilitiesFromCaps(std::string_view Caps);

// "RGB24", "YUY2", "MJPG", "dvsd", "MPEG2 program", "PCM" ... for logs.
std::string SubtypeText(const Guid& Subtype);

} // namespace quorvid::platform::media

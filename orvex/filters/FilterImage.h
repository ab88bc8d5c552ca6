// The packed image of libtorvex.so that the program carries, and the packing
// itself.
//
// Format (all integers 32-bit signed little-endian): UnpackedSize, then runs up
// to the end of the stream. A run starts with a control word c: c > 0 copies
// the next c bytes; c <= 0 writes the next single byte -c times (c = 0 consumes
// the byte and writes nothing). The runs together write exactly UnpackedSize
// bytes. The checksum (CRC-32 of the unpacked bytes) travels beside the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvid::orvex::filters {

struct TFilterImage {
    const std::uint8_t* Data = nullptr; // the packed stream
    std::size_t Size = 0;
    std::uint32_t Checksum = 0; // CRC-32 of the unpacked library
};

// Where the loader gets the packed image from; false when there is none.
using TFilterImageSource = std::function<bool(TFilterImage& Image)>;

// The image of the build's libtorvex.so, generated at build time (target
// qv_torvex_image).
bool TorvexFilterImage(TFilterImage& Image);

// Larger images are refused before anything is allocated.
inline constexpr std::size_t kMaxUnpackedImageSize = std::size_t{64} << 20;

// Packs Size bytes (at most kMaxUnpackedImageSize); empty on a larger input.
std::vector<std::uint8_t> PackFilterImage(const std::uint8_t* Data, std::size_t Size);

// Unpacks a stream. Every run is checked to lie inside the input and inside
// UnpackedSize; a control word of INT_MIN, a negative or too large
// UnpackedSize, a stream that ends inside a run and runs that write fewer bytes
// than UnpackedSize are refused. False with the reason in Why (Out emptied).
bool UnpackFilterImage(const std::uint8_t* Data, std::size_t Size, std::vector<std::uint8_t>& Out,
                       std::string& Why);

std::uint32_t FilterImageChecksum(const std::uint8_t* Data, std::size_t Size);

} // namespace quorvid::orvex::filters

#pragma once
// JPEG pictures through libjpeg-turbo: frames to JPEG files or bytes, and JPEG
// files or bytes back to frames.
//
// BGR24 and BGRA32 frames are fed to the encoder row by row as they lie in
// memory (libjpeg-turbo reads BGR and BGRX rows itself), in either row order,
// with no conversion copy; RGB565, RGB555 and 8-bit frames are converted to
// BGR24 first. Every libjpeg failure comes back as false with its text;
// nothing here ends the process or prints.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/frame/AtomicFile.h"
#include "platform/frame/Frame.h"

namespace quorvid::platform {

enum class JpegDct {
    Accurate, // libjpeg's ISLOW: the component's "best quality"
    Fast,     // libjpeg's IFAST: "best speed"
};

struct JpegEncodeOptions {
    int quality = 100; // 1..100; values outside are brought into the range
    JpegDct dct = JpegDct::Accurate;
    bool progressive = false;
};

bool encodeJpeg(const Frame& frame, const JpegEncodeOptions& options, std::vector<std::uint8_t>& out,
                std::string* error = nullptr);
// Written atomically (see AtomicFile.h).
bool writeJpegFile(const Frame& frame, const std::filesystem::path& path, const JpegEncodeOptions& options,
                   ExistingFile existing, std::string* error = nullptr);

struct JpegDecodeOptions {
    // Decode at 1/1, 1/2, 1/4 or 1/8 of the size (thumbnails); other values mean 1.
    int scaleDenominator = 1;
    // Pictures with more pixels (after scaling) are refused before any
    // allocation, so a small hostile file cannot ask for gigabytes.
    std::int64_t maxPixels = std::int64_t{1} << 26;
};

// The picture as a top-down BGR24 frame. Grey and CMYK pictures are converted;
// a file cut short decodes as far as it goes (libjpeg fills the rest).
bool decodeJpeg(const std::uint8_t* data, std::size_t size, Frame& out, std::string* error = nullptr,
                const JpegDecodeOptions& options = {});
bool readJpegFile(const std::filesystem::path& path, Frame& out, std::string* error = nullptr,
                  const JpegDecodeOptions& options = {});

} // namespace quorvid::platform

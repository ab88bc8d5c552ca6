#pragma once
// BMP files: a 14-byte file header, the 40-byte bitmap info header, bit masks
// or a colour table where the format needs them, then the rows bottom-up,
// each padded to 4 bytes.
//
// What a frame is written as:
//   BGR24    24-bit BI_RGB
//   BGRA32   32-bit BI_RGB; the fourth byte is reserved in this format and
//            written as 0
//   RGB555   16-bit BI_RGB (5-5-5 is what 16-bit BI_RGB means)
//   RGB565   16-bit BI_BITFIELDS with the masks F800/07E0/001F
//   Indexed8 8-bit BI_RGB with the frame's colour table (a grey ramp when it
//            has none)
// The reader takes these and the other common layouts of the same depths
// (top-down rows, larger info headers, 32-bit bit fields); it refuses RLE,
// 1- and 4-bit files with a reason.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/format/Dib.h"
#include "platform/frame/AtomicFile.h"
#include "platform/frame/Frame.h"

namespace quorvid::platform {

inline constexpr std::size_t kBmpFileHeaderSize = 14;

// The info header that describes the frame as a DIB: positive height for a
// bottom-up frame, negative for a top-down one; BI_BITFIELDS for RGB565.
BitmapInfoHeader bitmapInfoHeaderOf(const Frame& frame);

bool encodeBmp(const Frame& frame, std::vector<std::uint8_t>& out, std::string* error = nullptr);
// Written atomically (see AtomicFile.h).
bool writeBmpFile(const Frame& frame, const std::filesystem::path& path, ExistingFile existing,
                  std::string* error = nullptr);

// The picture as stored: the frame's row order is the file's.
bool decodeBmp(const std::uint8_t* data, std::size_t size, Frame& out, std::string* error = nullptr);
bool readBmpFile(const std::filesystem::path& path, Frame& out, std::string* error = nullptr);

} // namespace quorvid::platform

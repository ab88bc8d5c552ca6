#pragma once
// Zip Motion Block Video encoder for screen pictures.
//
// A key frame is the whole picture, deflated. Every other frame is cut into
// 16x16 blocks; each block gets two header bytes and, when it changed since
// the previous frame, the XOR of its pixels against that frame's block. The
// headers and XOR bytes of all frames after a key frame form one continuing
// zlib stream (each frame ends with a sync flush), which is what the format's
// decoders inflate. Unchanged blocks cost two header bytes that deflate
// squeezes to almost nothing.
//
// There is no motion search: every block is compared with the block at the
// same place only. On a desktop most changed blocks are new content (a
// redrawn window, text, video), where a search finds nothing and costs most of
// the time; measured on a full-HD animated screen, the plain XOR keeps 30 fps
// on one core where a search of one pixel around each block does not.
//
// Input is 8-bit with a 256-entry palette, 16-bit 5-6-5 or 32-bit BGRX, read
// row by row from the top through the caller's row pointers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform {

class ZmbvEncoder {
public:
    ZmbvEncoder();
    ~ZmbvEncoder();
    ZmbvEncoder(const ZmbvEncoder&) = delete;
    ZmbvEncoder& operator=(const ZmbvEncoder&) = delete;

    // bitsPerPixel 8, 15 (5-5-5 in 16 bits), 16 (5-6-5) or 32; zlib level 1..9. False with lastError for
    // anything else or when zlib cannot start.
    bool start(int width, int height, int bitsPerPixel, int keyFrameInterval, int zlibLevel);
    // Encodes one frame: row(y) gives the top-down row y of width pixels;
    // palette (256 entries 0x00RRGGBB) only for 8-bit input. Replaces out's
    // contents (its capacity is reused). Returns false on a zlib failure.
    template <class RowOf>
    bool encode(RowOf row, const uint32_t* palette, std::vector<uint8_t>& out, bool& key)
    {
        beginFrame(palette);
        for (int y = 0; y < height_; ++y)
            rows_[static_cast<size_t>(y)] = row(y);
        return encodeRows(out, key);
    }
    const std::string& lastError() const { return error_; }

private:
    void beginFrame(const uint32_t* palette);
    bool encodeRows(std::vector<uint8_t>& out, bool& key);
    bool deflateInto(std::vector<uint8_t>& out, size_t headerBytes);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    int width_ = 0;
    int height_ = 0;
    int bytesPerPixel_ = 4;
    uint8_t formatCode_ = 8;
    int keyInterval_ = 1;
    int sinceKey_ = 0;
    bool first_ = true;
    std::vector<const uint8_t*> rows_;
    std::vector<uint8_t> previous_; // last frame, top-down, width * bytes a row
    std::vector<uint8_t> work_;     // what goes into zlib for this frame
    uint8_t palette_[768] = {};
    uint8_t newPalette_[768] = {};
    std::string error_;
};

} // namespace quorvid::platform

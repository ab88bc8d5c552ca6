#pragma once
// Huffyuv (HFYU) encoder for 24-bit RGB, straight from BGR or BGRX rows.
//
// The stream is the classic one: rows from the bottom of the picture up, each
// pixel predicted from the one before it (the first pixel of a row from the
// last of the row below), green coded as its residual and blue and red as
// their residuals minus green's, each channel with its own Huffman table; the
// bits fill 32-bit little-endian words from the top bit down. The tables are
// those of the stream header (extradata) the caller gives, so the header and
// the frames always agree; the recorder takes the header libavcodec's encoder
// writes for the same picture, and its decoder reads our frames exactly.
//
// Reading the frame, predicting and coding happen in one pass over each row,
// with no conversion into another buffer first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform {

class HuffyuvEncoder {
public:
    // extradata: the stream header (4 bytes, then the run-length coded code
    // lengths of the blue, green and red tables). False with lastError when
    // it is not a header for 24-bit left-predicted, decorrelated RGB or its
    // tables do not make prefix codes.
    bool start(int width, int height, const std::vector<uint8_t>& extradata);
    // One frame: row(y) gives the picture's row y counted from the top;
    // bytesPerPixel 3 (B, G, R) or 4 (B, G, R, X). Replaces out's contents.
    template <class RowOf> void encode(RowOf row, int bytesPerPixel, std::vector<uint8_t>& out)
    {
        rows_.resize(static_cast<size_t>(height_));
        for (int y = 0; y < height_; ++y)
            rows_[static_cast<size_t>(y)] = row(y);
        if (bytesPerPixel == 4)
            encodeRows<4>(out);
        else
            encodeRows<3>(out);
    }
    const std::string& lastError() const { return error_; }

private:
    struct Code {
        uint32_t bits = 0;
        uint32_t length = 0;
    };
    template <int Bytes> void encodeRows(std::vector<uint8_t>& out);
    bool readTables(const std::vector<uint8_t>& extradata);

    int width_ = 0;
    int height_ = 0;
    Code blue_[256];
    Code green_[256];
    Code red_[256];
    uint32_t longest_ = 0; // the longest code of a pixel, all three channels
    std::vector<const uint8_t*> rows_;
    std::unique_ptr<uint8_t[]> scratch_; // the frame's words before they go out
    size_t scratchSize_ = 0;
    std::string error_;
};

} // namespace quorvid::platform

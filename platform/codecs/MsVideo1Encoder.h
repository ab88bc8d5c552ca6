#pragma once
// Microsoft Video 1 (16-bit) encoder for screen pictures.
//
// The picture is cut into 4x4 blocks, each sent as "unchanged" (skip), one
// colour, two colours, or two colours per 2x2 quarter. Blocks whose pixels did
// not change since the previous frame are skipped without any search, and a
// block of at most two colours (or two per quarter) is coded exactly, which is
// what text and window borders on a desktop mostly are. Only the remaining
// blocks get a small two-cluster fit. This keeps a full-HD desktop well within
// a frame interval; a general-purpose codebook search per block does not.
//
// Input is 15-bit RGB (bit 15 unused), top-down, width and height multiples of
// 4. Output is one frame of the bitstream as the format's decoders read it:
// block rows from the bottom of the picture up, blocks left to right, pixels
// of a block from its bottom row up.

#include <cstdint>
#include <vector>

namespace quorvid::platform {

class MsVideo1Encoder {
public:
    // False for sizes that are not positive multiples of 4.
    bool start(int width, int height, int keyFrameInterval);
    // Encodes one frame; `pixels` holds height rows of `stride` 16-bit values.
    // Returns whether the frame is a key frame (every block coded).
    bool encode(const uint16_t* pixels, int stride, std::vector<uint8_t>& out);

private:
    int width_ = 0;
    int height_ = 0;
    int keyInterval_ = 1;
    int sinceKey_ = 0;
    bool first_ = true;
    std::vector<uint16_t> previous_; // last frame's input, to find unchanged blocks
};

} // namespace quorvid::platform

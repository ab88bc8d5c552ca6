/*
 * Produces ZMBV frames from caller-supplied row pointers. start opens one zlib deflate stream and
 * sizes the copy of the last frame; encode fills rows_, beginFrame converts the palette, and
 * encodeRows builds the frame's uncompressed bytes in work_ after choosing between key and delta
 * frame. Key frames reset the zlib stream and refresh previous_ from the whole picture; delta
 * frames write XOR data for changed blocks and update previous_ block by block. deflateInto
 * appends the compressed work_ after the uncompressed header bytes with a sync flush, so the
 * stream carries on into the next delta frame.
 */
#include "platform/codecs/ZmbvEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace quorvid::platform {

namespace {

constexpr int kBlock = 16;
// The first byte of every frame: bit 0 marks a key frame, bit 1 a delta frame that carries an XOR
// palette.
constexpr uint8_t kKeyFrameFlag = 1;
constexpr uint8_t kDeltaPaletteFlag = 2;
// Version 0.1, zlib compression, then the pixel format and the block size.
constexpr uint8_t kVersionHigh = 0;
constexpr uint8_t kVersionLow = 1;
constexpr uint8_t kCompressionZlib = 1;

// The format codes of the key-frame header.
uint8_t formatCode(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 8:
        return 4; // with a palette
    case 15:
        return 5;
    case 16:
        return 6;
    // Reached by 32 bits per pixel; start admits no other value besides the three above.
    default:
        return 8;
    }
}

} // namespace

// open is set only after deflateInit succeeded, so deflateEnd runs only on a stream zlib set up.
struct ZmbvEncoder::Stream {
    z_stream z{};
    bool open = false;
    ~Stream()
    {
        if (open)
            deflateEnd(&z);
    }
};

ZmbvEncoder::ZmbvEncoder() = default;
ZmbvEncoder::~ZmbvEncoder() = default;

bool ZmbvEncoder::start(int width, int height, int bitsPerPixel, int keyFrameInterval, int zlibLevel)
{
    error_.clear();
    if (width <= 0 || height <= 0 ||
        (bitsPerPixel != 8 && bitsPerPixel != 15 && bitsPerPixel != 16 && bitsPerPixel != 32)) {
        error_ = "ZMBV takes 8-, 15-, 16- or 32-bit pictures of a positive size";
        return false;
    }
    if (zlibLevel < 1 || zlibLevel > 9) {
        error_ = "ZMBV: zlib level " + std::to_string(zlibLevel) + " is outside 1..9";
        return false;
    }
    // The new Stream replaces the old one, whose destructor ends the previous zlib stream.
    stream_ = std::make_unique<Stream>();
    if (deflateInit(&stream_->z, zlibLevel) != Z_OK) {
        error_ = "ZMBV: zlib did not start";
        stream_.reset();
        return false;
    }
    stream_->open = true;
    width_ = width;
    height_ = height;
    // 8 bits give 1 byte, 15 and 16 give 2, 32 gives 4.
    bytesPerPixel_ = (bitsPerPixel + 7) / 8;
    formatCode_ = formatCode(bitsPerPixel);
    // Values below 1 become 1, which makes every frame a key frame.
    keyInterval_ = std::max(1, keyFrameInterval);
    sinceKey_ = 0;
    first_ = true;
    // One slot per row, filled by encode just before each encodeRows.
    rows_.assign(static_cast<size_t>(height), nullptr);
    previous_.assign(
        static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel_) * static_cast<size_t>(height), 0);
    work_.clear();
    std::memset(palette_, 0, sizeof palette_);
    std::memset(newPalette_, 0, sizeof newPalette_);
    return true;
}

void ZmbvEncoder::beginFrame(const uint32_t* palette)
{
    // A palette is kept only for 8-bit input.
    if (bytesPerPixel_ != 1)
        return;
    for (int i = 0; i < 256; ++i) {
        // Without a palette the entries form a grey ramp (entry 0x80 becomes 0x808080); each entry
        // is stored as three bytes R, G, B.
        const uint32_t rgb = palette ? palette[i] : static_cast<uint32_t>(i) * 0x010101u;
        newPalette_[3 * i] = static_cast<uint8_t>(rgb >> 16);
        newPalette_[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
        newPalette_[3 * i + 2] = static_cast<uint8_t>(rgb);
    }
}

bool ZmbvEncoder::encodeRows(std::vector<uint8_t>& out, bool& key)
{
    if (!stream_) {
        error_ = "ZMBV: the encoder is not started";
        return false;
    }
    // With keyInterval_ 3 the frames go key, delta, delta, key: sinceKey_ counts deltas since the
    // last key, and the fourth frame sees 2 + 1 >= 3.
    key = first_ || sinceKey_ + 1 >= keyInterval_;
    const size_t rowBytes = static_cast<size_t>(width_) * static_cast<size_t>(bytesPerPixel_);
    work_.clear();
    out.clear();
    if (key) {
        // The seven-byte key header stays uncompressed; deflateInto compresses only what follows
        // it.
        out.insert(out.end(), {kKeyFrameFlag, kVersionHigh, kVersionLow, kCompressionZlib, formatCode_,
                               uint8_t{kBlock}, uint8_t{kBlock}});
        // Each key frame starts a fresh zlib stream, so a decoder can begin there.
        if (deflateReset(&stream_->z) != Z_OK) {
            error_ = "ZMBV: zlib could not start a key frame";
            return false;
        }
        if (bytesPerPixel_ == 1) {
            std::memcpy(palette_, newPalette_, sizeof palette_);
            work_.insert(work_.end(), palette_, palette_ + sizeof palette_);
        }
        // The key payload is the 768-byte palette (8-bit only) followed by the whole picture,
        // top-down.
        work_.resize(work_.size() + rowBytes * static_cast<size_t>(height_));
        uint8_t* dst = work_.data() + work_.size() - rowBytes * static_cast<size_t>(height_);
        for (int y = 0; y < height_; ++y) {
            std::memcpy(dst + static_cast<size_t>(y) * rowBytes, rows_[static_cast<size_t>(y)], rowBytes);
            std::memcpy(previous_.data() + static_cast<size_t>(y) * rowBytes, rows_[static_cast<size_t>(y)],
                        rowBytes);
        }
    } else {
        uint8_t flags = 0;
        // The palette goes as XOR against the previous one, and palette_ takes the new values for
        // the next comparison.
        if (bytesPerPixel_ == 1 && std::memcmp(palette_, newPalette_, sizeof palette_) != 0) {
            flags |= kDeltaPaletteFlag;
            work_.resize(sizeof palette_);
            for (size_t i = 0; i < sizeof palette_; ++i) {
                work_[i] = static_cast<uint8_t>(palette_[i] ^ newPalette_[i]);
                palette_[i] = newPalette_[i];
            }
        }
        out.push_back(flags);
        const int blocksAcross = (width_ + kBlock - 1) / kBlock;
        const int blocksDown = (height_ + kBlock - 1) / kBlock;
        // Two bytes per block, padded to a multiple of 4: 100x100 pixels give 7x7 = 49 blocks, 98
        // bytes, padded to 100. Unchanged blocks keep both bytes zero and add no data.
        const size_t vectorBytes =
            (static_cast<size_t>(blocksAcross) * static_cast<size_t>(blocksDown) * 2 + 3) & ~size_t{3};
        const size_t vectorsAt = work_.size();
        work_.resize(vectorsAt + vectorBytes, 0);
        size_t block = 0;
        for (int by = 0; by < height_; by += kBlock) {
            // Blocks on the right and bottom edge are clipped, so rowsInBlock and bytes can cover
            // fewer than 16 pixels.
            const int rowsInBlock = std::min(kBlock, height_ - by);
            for (int bx = 0; bx < width_; bx += kBlock, ++block) {
                const size_t offset = static_cast<size_t>(bx) * static_cast<size_t>(bytesPerPixel_);
                const size_t bytes =
                    static_cast<size_t>(std::min(kBlock, width_ - bx)) * static_cast<size_t>(bytesPerPixel_);
                bool changed = false;
                // The comparison stops at the first row that differs.
                for (int j = 0; j < rowsInBlock && !changed; ++j) {
                    const size_t y = static_cast<size_t>(by + j);
                    changed =
                        std::memcmp(rows_[y] + offset, previous_.data() + y * rowBytes + offset, bytes) != 0;
                }
                if (!changed)
                    continue;
                // Vector (0, 0) with the "XOR data follows" bit.
                work_[vectorsAt + 2 * block] = 1;
                const size_t at = work_.size();
                // XOR bytes are appended in block order, row by row, at the clipped width.
                work_.resize(at + bytes * static_cast<size_t>(rowsInBlock));
                uint8_t* dst = work_.data() + at;
                for (int j = 0; j < rowsInBlock; ++j, dst += bytes) {
                    const size_t y = static_cast<size_t>(by + j);
                    const uint8_t* src = rows_[y] + offset;
                    uint8_t* prev = previous_.data() + y * rowBytes + offset;
                    for (size_t i = 0; i < bytes; ++i)
                        dst[i] = static_cast<uint8_t>(src[i] ^ prev[i]);
                    // previous_ changes only for changed blocks; unchanged blocks already equal
                    // the current picture.
                    std::memcpy(prev, src, bytes);
                }
            }
        }
    }
    // out holds just the header bytes at this point, so its size is where compressed data starts.
    if (!deflateInto(out, out.size()))
        return false;
    // These advance only after a successful deflate.
    first_ = false;
    sinceKey_ = key ? 0 : sinceKey_ + 1;
    return true;
}

// Keeps the first headerBytes of out and writes compressed data after them.
bool ZmbvEncoder::deflateInto(std::vector<uint8_t>& out, size_t headerBytes)
{
    z_stream& z = stream_->z;
    size_t used = headerBytes;
    // deflateBound plus slack usually fits in one pass; the loop doubles out whenever zlib fills
    // it.
    out.resize(used + deflateBound(&z, static_cast<uLong>(work_.size())) + 64);
    z.next_in = work_.data();
    z.avail_in = static_cast<uInt>(work_.size());
    for (;;) {
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        const int rc = deflate(&z, Z_SYNC_FLUSH);
        used = out.size() - z.avail_out;
        // Z_BUF_ERROR only means no progress was possible; the loop grows the buffer and calls
        // deflate again.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error_ = "ZMBV: zlib failed (" + std::to_string(rc) + ")";
            return false;
        }
        // Done once zlib had room left over after taking all the input.
        if (z.avail_in == 0 && z.avail_out > 0)
            break;
        out.resize(out.size() * 2);
    }
    // Trims out to the header plus the compressed bytes.
    out.resize(used);
    return true;
}

} // namespace quorvid::platform

#include "platform/codecs/HuffyuvEncoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace quorvid::platform {

namespace {

// Header bytes: the predictor in the low bits of byte 0 (0: left) with the
// decorrelation flag 0x40, the bits per pixel in byte 1, flags in byte 2
// (0x40: per-frame tables, which this encoder does not write).
constexpr uint8_t kDecorrelate = 0x40;
constexpr uint8_t kPerFrameTables = 0x40;
constexpr size_t kHeaderBytes = 4;

// Appends bits to 32-bit little-endian words, filled from the top bit down.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    // length 1..32, at most 32 bits pending before the call.
    inline void put(uint32_t bits, uint32_t length)
    {
        pending_ = (pending_ << length) | bits;
        count_ += length;
        if (count_ >= 32) {
            count_ -= 32;
            const auto word = static_cast<uint32_t>(pending_ >> count_);
            std::memcpy(out_, &word, 4);
            out_ += 4;
        }
    }
    // Pads the last word with zero bits; returns the end of the output.
    uint8_t* finish()
    {
        if (count_ > 0)
            put(0, 32 - count_);
        return out_;
    }

private:
    uint8_t* out_;
    uint64_t pending_ = 0;
    uint32_t count_ = 0;
};

} // namespace

bool HuffyuvEncoder::readTables(const std::vector<uint8_t>& extradata)
{
    if (extradata.size() < kHeaderBytes || (extradata[0] & 0x3F) != 0 || !(extradata[0] & kDecorrelate) ||
        extradata[1] != 24 || (extradata[2] & kPerFrameTables)) {
        error_ = "Huffyuv: not a header of left-predicted 24-bit RGB";
        return false;
    }
    size_t at = kHeaderBytes;
    Code* tables[3] = {blue_, green_, red_};
    for (Code* table : tables) {
        uint8_t lengths[256];
        int filled = 0;
        // Runs: the length in the low 5 bits, the run in the top 3, or in the
        // next byte when those are 0.
        while (filled < 256) {
            if (at >= extradata.size()) {
                error_ = "Huffyuv: the header's tables are cut short";
                return false;
            }
            const uint8_t length = extradata[at] & 0x1F;
            int run = extradata[at++] >> 5;
            if (run == 0) {
                if (at >= extradata.size()) {
                    error_ = "Huffyuv: the header's tables are cut short";
                    return false;
                }
                run = extradata[at++];
            }
            if (length == 0 || run == 0 || filled + run > 256) {
                error_ = "Huffyuv: a table of the header is damaged";
                return false;
            }
            std::fill(lengths + filled, lengths + filled + run, length);
            filled += run;
        }
        // Canonical codes, longest first, as the decoders build them.
        uint32_t code = 0;
        for (uint32_t length = 32; length > 0; --length) {
            for (int symbol = 0; symbol < 256; ++symbol) {
                if (lengths[symbol] == length)
                    table[symbol] = Code{code++, length};
            }
            if (code & 1) {
                error_ = "Huffyuv: the header's code lengths make no prefix code";
                return false;
            }
            code >>= 1;
        }
    }
    auto longest = [](const Code* table) {
        uint32_t most = 0;
        for (int i = 0; i < 256; ++i)
            most = std::max(most, table[i].length);
        return most;
    };
    longest_ = longest(blue_) + longest(green_) + longest(red_);
    return true;
}

bool HuffyuvEncoder::start(int width, int height, const std::vector<uint8_t>& extradata)
{
    error_.clear();
    if (width < 2 || height < 1) {
        error_ = "Huffyuv: the picture is too small";
        return false;
    }
    width_ = width;
    height_ = height;
    return readTables(extradata);
}

namespace {

// Blue, green and red of a pixel as 0x00RRGGBB.
inline uint32_t colourAt(const uint8_t* px)
{
    return uint32_t{px[0]} | (uint32_t{px[1]} << 8) | (uint32_t{px[2]} << 16);
}

} // namespace

template <int Bytes> void HuffyuvEncoder::encodeRows(std::vector<uint8_t>& out)
{
    // Room for the longest codes of every pixel plus the first pixel's bytes,
    // kept from frame to frame without being cleared; the frame is copied out
    // at the end (a fraction of what clearing the room would cost).
    const size_t bound =
        (static_cast<size_t>(width_) * static_cast<size_t>(height_) * longest_ + 32 + 31) / 32 * 4 + 8;
    if (scratchSize_ < bound) {
        scratch_ = std::make_unique_for_overwrite<uint8_t[]>(bound);
        scratchSize_ = bound;
    }
    BitWriter writer(scratch_.get());
    // A run of pixels of the colour before them costs the three zero codes
    // each; as many of those as fit in 32 bits go out at once.
    const uint32_t zeroLength = green_[0].length + blue_[0].length + red_[0].length;
    const uint32_t zeroBits =
        (((green_[0].bits << blue_[0].length) | blue_[0].bits) << red_[0].length) | red_[0].bits;
    const int perPut = zeroLength <= 32 ? static_cast<int>(32 / zeroLength) : 0;
    Code zeroRuns[33] = {};
    for (int k = 1; k <= perPut; ++k)
        zeroRuns[k] = Code{static_cast<uint32_t>((uint64_t{zeroRuns[k - 1].bits} << zeroLength) | zeroBits),
                           zeroRuns[k - 1].length + zeroLength};

    // Rows from the bottom up; the first pixel goes as it is (red, green,
    // blue and a zero byte).
    const uint8_t* first = rows_[static_cast<size_t>(height_ - 1)];
    uint32_t previous = colourAt(first);
    writer.put(first[2], 8);
    writer.put(first[1], 8);
    writer.put(first[0], 8);
    writer.put(0, 8);
    for (int y = height_ - 1; y >= 0; --y) {
        const uint8_t* src = rows_[static_cast<size_t>(y)];
        int x = y == height_ - 1 ? 1 : 0;
        while (x < width_) {
            const uint32_t colour = colourAt(src + static_cast<ptrdiff_t>(x) * Bytes);
            if (colour == previous && perPut > 0) {
                int run = 1;
                while (x + run < width_ && colourAt(src + static_cast<ptrdiff_t>(x + run) * Bytes) == colour)
                    ++run;
                x += run;
                for (; run >= perPut; run -= perPut)
                    writer.put(zeroRuns[perPut].bits, zeroRuns[perPut].length);
                if (run > 0)
                    writer.put(zeroRuns[run].bits, zeroRuns[run].length);
                continue;
            }
            const uint32_t dg = ((colour >> 8) - (previous >> 8)) & 0xFF;
            const uint32_t db = (colour - previous - dg) & 0xFF;
            const uint32_t dr = ((colour >> 16) - (previous >> 16) - dg) & 0xFF;
            previous = colour;
            writer.put(green_[dg].bits, green_[dg].length);
            writer.put(blue_[db].bits, blue_[db].length);
            writer.put(red_[dr].bits, red_[dr].length);
            ++x;
        }
    }
    const uint8_t* end = writer.finish();
    out.assign(static_cast<const uint8_t*>(scratch_.get()), end);
}

template void HuffyuvEncoder::encodeRows<3>(std::vector<uint8_t>&);
template void HuffyuvEncoder::encodeRows<4>(std::vector<uint8_t>&);

} // namespace quorvid::platform

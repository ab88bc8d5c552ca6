#include "platform/codecs/MsVideo1Encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace quorvid::platform {

namespace {

constexpr uint16_t kSkipPrefix = 0x8400;
constexpr int kMaxSkip = 0x3FF;

inline int red(uint16_t c)
{
    return (c >> 10) & 0x1F;
}
inline int green(uint16_t c)
{
    return (c >> 5) & 0x1F;
}
inline int blue(uint16_t c)
{
    return c & 0x1F;
}

inline int distance(uint16_t a, uint16_t b)
{
    const int dr = red(a) - red(b), dg = green(a) - green(b), db = blue(a) - blue(b);
    // Green weighs most for the eye, blue least.
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

inline int luma(uint16_t c)
{
    return 3 * red(c) + 6 * green(c) + blue(c);
}

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Two colours for a set of pixels, and which pixel takes which: exact when
// the set has at most two colours, else one refinement from the darkest and
// brightest pixel. Returns the squared error; bit i of `select` is set when
// pixel i takes colour `second`.
int fitTwo(const uint16_t* px, int count, uint16_t& first, uint16_t& second, uint32_t& select)
{
    first = px[0];
    second = px[0];
    bool twoOrFewer = true;
    for (int i = 1; i < count; ++i) {
        if (px[i] == first)
            continue;
        if (second == first) {
            second = px[i];
        } else if (px[i] != second) {
            twoOrFewer = false;
            break;
        }
    }
    if (!twoOrFewer) {
        int lo = 0, hi = 0;
        for (int i = 1; i < count; ++i) {
            if (luma(px[i]) < luma(px[lo]))
                lo = i;
            if (luma(px[i]) > luma(px[hi]))
                hi = i;
        }
        first = px[lo];
        second = px[hi];
        // One averaging pass moves each end to the middle of its cluster.
        int sum[2][3] = {};
        int n[2] = {};
        for (int i = 0; i < count; ++i) {
            const int k = distance(px[i], second) < distance(px[i], first) ? 1 : 0;
            sum[k][0] += red(px[i]);
            sum[k][1] += green(px[i]);
            sum[k][2] += blue(px[i]);
            ++n[k];
        }
        auto mean = [&](int k) {
            return static_cast<uint16_t>(((sum[k][0] + n[k] / 2) / n[k]) << 10 |
                                         ((sum[k][1] + n[k] / 2) / n[k]) << 5 |
                                         ((sum[k][2] + n[k] / 2) / n[k]));
        };
        if (n[0] > 0)
            first = mean(0);
        if (n[1] > 0)
            second = mean(1);
    }
    select = 0;
    int error = 0;
    for (int i = 0; i < count; ++i) {
        const int d0 = distance(px[i], first), d1 = distance(px[i], second);
        if (d1 < d0) {
            select |= 1u << i;
            error += d1;
        } else {
            error += d0;
        }
    }
    return error;
}

} // namespace

bool MsVideo1Encoder::start(int width, int height, int keyFrameInterval)
{
    if (width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0)
        return false;
    width_ = width;
    height_ = height;
    keyInterval_ = std::max(1, keyFrameInterval);
    sinceKey_ = 0;
    first_ = true;
    previous_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return true;
}

bool MsVideo1Encoder::encode(const uint16_t* pixels, int stride, std::vector<uint8_t>& out)
{
    const bool forcedKey = first_ || sinceKey_ + 1 >= keyInterval_;
    const size_t start = out.size();
    out.reserve(start + static_cast<size_t>(width_ / 4) * static_cast<size_t>(height_ / 4) * 20 + 4);
    int skips = 0;
    bool anySkip = false;
    auto flushSkips = [&] {
        while (skips > 0) {
            const int n = std::min(skips, kMaxSkip);
            put16(out, static_cast<uint16_t>(kSkipPrefix | n));
            skips -= n;
        }
    };

    std::array<uint16_t, 16> block{}; // bit order: bottom row first, left to right
    for (int by = height_ / 4 - 1; by >= 0; --by) {
        for (int bx = 0; bx < width_ / 4; ++bx) {
            bool unchanged = !forcedKey;
            for (int j = 0; j < 4; ++j) {
                const int y = by * 4 + 3 - j;
                const uint16_t* src = pixels + static_cast<ptrdiff_t>(y) * stride + bx * 4;
                uint16_t* prev =
                    previous_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_) + bx * 4;
                for (int i = 0; i < 4; ++i) {
                    const uint16_t c = static_cast<uint16_t>(src[i] & 0x7FFF);
                    block[static_cast<size_t>(j * 4 + i)] = c;
                    if (prev[i] != c) {
                        unchanged = false;
                        prev[i] = c;
                    }
                }
            }
            if (unchanged) {
                ++skips;
                anySkip = true;
                continue;
            }
            flushSkips();

            uint16_t c0 = 0, c1 = 0;
            uint32_t select = 0;
            const int errorTwo = fitTwo(block.data(), 16, c0, c1, select);
            if (c0 == c1 && red(c0) != 1) {
                // One colour. A red value of 1 would read as a skip code; such
                // blocks go out as two equal colours instead.
                put16(out, static_cast<uint16_t>(0x8000 | c0));
                continue;
            }

            // Two colours per quarter: pixels (x, y-from-bottom) of the block.
            std::array<uint16_t, 8> quarterColours{};
            uint32_t quarterSelect = 0;
            int errorEight = 0;
            if (errorTwo > 0) {
                for (int q = 0; q < 4; ++q) {
                    const int qx = (q & 1) * 2, qy = (q >> 1) * 2;
                    uint16_t px[4];
                    int index[4];
                    int k = 0;
                    for (int j = qy; j < qy + 2; ++j)
                        for (int i = qx; i < qx + 2; ++i) {
                            index[k] = j * 4 + i;
                            px[k++] = block[static_cast<size_t>(j * 4 + i)];
                        }
                    uint16_t a = 0, b = 0;
                    uint32_t s = 0;
                    errorEight += fitTwo(px, 4, a, b, s);
                    // Colour slots: quarter q uses slots 2q (flag bit 1) and 2q+1 (flag bit 0).
                    quarterColours[static_cast<size_t>(2 * q)] = b;
                    quarterColours[static_cast<size_t>(2 * q + 1)] = a;
                    for (int m = 0; m < 4; ++m)
                        if (s & (1u << m))
                            quarterSelect |= 1u << index[m];
                }
            }

            // 20 bytes against 6: take the quarters only where they pay.
            if (errorTwo > 0 && errorEight * 2 < errorTwo) {
                // The top-right pixel's flag must be 0 (the flags word stays
                // below 0x8000), so that quarter's slots swap when needed.
                if (quarterSelect & 0x8000u) {
                    std::swap(quarterColours[6], quarterColours[7]);
                    quarterSelect ^= 0xCC00u; // the top-right quarter's pixels: bits 10, 11, 14, 15
                }
                put16(out, static_cast<uint16_t>(quarterSelect));
                put16(out, static_cast<uint16_t>(quarterColours[0] | 0x8000));
                for (size_t s = 1; s < 8; ++s)
                    put16(out, quarterColours[s]);
            } else {
                // Flag bit 1 takes the first colour, 0 the second; the top-right
                // pixel must read 0.
                uint16_t flags = static_cast<uint16_t>(select);
                uint16_t one = c1, zero = c0;
                if (flags & 0x8000u) {
                    flags = static_cast<uint16_t>(~flags);
                    std::swap(one, zero);
                }
                put16(out, flags);
                put16(out, one);
                put16(out, zero);
            }
        }
    }
    flushSkips();
    out.push_back(0);
    out.push_back(0);

    first_ = false;
    const bool key = !anySkip;
    sinceKey_ = key ? 0 : sinceKey_ + 1;
    return key;
}

} // namespace quorvid::platform

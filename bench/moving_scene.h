#pragma once
// Pictures of a camera looking at a still scene with sensor noise (a few
// levels either way) and one object that moves 24 pixels from Index to
// Index + 1: the motion benchmarks' shared input.

#include "platform/frame/Frame.h"

#include <cstdint>
#include <random>

namespace quorvid::bench {

inline platform::Frame MovingScenePicture(int Width, int Height, platform::PixelFormat Format, int Index,
                                          bool BottomUp)
{
    std::mt19937 Random(static_cast<unsigned>(Width * 31 + Height + Index));
    std::uniform_int_distribution<int> Noise(-3, 3);
    platform::Frame F = platform::Frame::allocate(Width, Height, Format, BottomUp);
    const int Bytes = Format == platform::PixelFormat::BGRA32 ? 4 : 3;
    const int Block = Width / 8;
    const int BlockLeft = Width / 3 + Index * 24;
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = F.scanLine(Y);
        for (int X = 0; X < Width; ++X) {
            const bool InBlock =
                X >= BlockLeft && X < BlockLeft + Block && Y >= Height / 3 && Y < Height / 3 + Block;
            for (int C = 0; C < 3; ++C) {
                const int Scene = InBlock ? 230 - 40 * C : (X * (C + 1) + Y * (3 - C)) / 8 % 200 + 20;
                Row[X * Bytes + C] = static_cast<std::uint8_t>(Scene + Noise(Random));
            }
            if (Bytes == 4)
                Row[X * Bytes + 3] = 0;
        }
    }
    return F;
}

} // namespace quorvid::bench

// Pictures for the motion detector's tests: a top-down BGR picture that can be
// laid out as any frame the detector accepts (24 or 32 bits, either row
// order, any stride), with the bytes the detector must not read (row padding,
// the fourth byte) filled with a chosen value.
#pragma once

#include "orvex/motion/MotionDetector.h"
#include "platform/frame/Frame.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvid::orvex::motiontest {

struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Bytes; // blue, green, red; rows from the top

    TPicture(int W, int H, std::uint8_t Value = 100)
        : Width(W), Height(H), Bytes(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 3, Value)
    {
    }
    std::uint8_t* At(int X, int Y)
    {
        return Bytes.data() + (static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) + X) * 3;
    }
    const std::uint8_t* At(int X, int Y) const
    {
        return Bytes.data() + (static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) + X) * 3;
    }
};

// Stride: 0 = the DIB stride (rows padded to 4 bytes), -1 = rows packed
// without padding, otherwise the DIB stride plus this many bytes.
inline TMotionFrame Share(platform::Frame Frame)
{
    return std::make_shared<const platform::Frame>(std::move(Frame));
}

inline TMotionFrame MakeFrame(const TPicture& Picture, platform::PixelFormat Format, bool BottomUp,
                              int Stride = 0, std::uint8_t Filler = 0xA5)
{
    const int Bytes = Format == platform::PixelFormat::BGRA32 ? 4 : 3;
    int RowBytes = 0;
    if (Stride < 0)
        RowBytes = Picture.Width * Bytes;
    else
        RowBytes = ((Picture.Width * Bytes + 3) / 4) * 4 + Stride;
    platform::Frame Frame =
        platform::Frame::allocate(Picture.Width, Picture.Height, Format, BottomUp, RowBytes);
    for (int Y = 0; Y < Picture.Height; ++Y) {
        std::uint8_t* Row = Frame.scanLine(Y);
        for (int I = Picture.Width * Bytes; I < RowBytes; ++I)
            Row[I] = static_cast<std::uint8_t>(Filler + I);
        for (int X = 0; X < Picture.Width; ++X) {
            const std::uint8_t* From = Picture.At(X, Y);
            std::uint8_t* To = Row + X * Bytes;
            To[0] = From[0];
            To[1] = From[1];
            To[2] = From[2];
            if (Bytes == 4)
                To[3] = static_cast<std::uint8_t>(Filler + X);
        }
    }
    return Share(std::move(Frame));
}

inline TMotionFrame MakeFrame(const TPicture& Picture)
{
    return MakeFrame(Picture, platform::PixelFormat::BGR24, true);
}

// A detector that is on, past its first reference and its skipped result:
// the next frame compares with Picture.
inline void Prime(TImplMotionDetector& Detector, const TMotionFrame& Frame, std::int64_t Time = 0)
{
    Detector.SetEnabled(true);
    Detector.Compare(Frame, Time);
    Detector.Compare(Frame, Time);
}

} // namespace quorvid::orvex::motiontest

#include "orvex/filters/TransformCopy.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvid::torvex {

namespace {

// Every copy walks the output in order and reads the input at
//     Origin + X * StepX + Y * StepY
// for output pixel (X, Y); each orientation is one choice of the three.
struct TWalk {
    const std::uint8_t* Origin;
    std::ptrdiff_t StepX;
    std::ptrdiff_t StepY;
};

// Output (X, Y) reads input (x, y) =
//   0: (X, Y)            1: (Y, H-1-X)        2: (W-1-X, H-1-Y)    3: (W-1-Y, X)
//   4: (W-1-X, Y)        5: (W-1-Y, H-1-X)    6: (X, H-1-Y)        7: (Y, X)
TWalk WalkOf(const TConstPlane& In, int Bpp, int Rotation)
{
    const std::ptrdiff_t B = Bpp;
    const std::ptrdiff_t S = In.Stride;
    const std::ptrdiff_t LastColumn = static_cast<std::ptrdiff_t>(In.Width - 1) * B;
    const std::ptrdiff_t LastRow = static_cast<std::ptrdiff_t>(In.Height - 1) * S;
    switch (Rotation) {
    case 1:
        return {In.Data + LastRow, -S, B};
    case 2:
        return {In.Data + LastRow + LastColumn, -B, -S};
    case 3:
        return {In.Data + LastColumn, S, -B};
    case 4:
        return {In.Data + LastColumn, -B, S};
    case 5:
        return {In.Data + LastRow + LastColumn, -S, -B};
    case 6:
        return {In.Data + LastRow, B, -S};
    case 7:
        return {In.Data, S, B};
    default:
        return {In.Data, B, S};
    }
}

template <int B> inline void CopyPixel(std::uint8_t* To, const std::uint8_t* From)
{
    std::memcpy(To, From, B);
}

// Every other 32-bit pixel of From into Count pixels at To (half size).
void CopyEvenPixels(std::uint8_t* To, const std::uint8_t* From, int Count)
{
    int X = 0;
#if defined(__SSE2__)
    // Eight input pixels give four: the even lanes of two vectors.
    for (; X + 4 <= Count; X += 4) {
        const __m128 A = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(From + 8 * X)));
        const __m128 B =
            _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(From + 8 * X + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(To + 4 * X),
                         _mm_castps_si128(_mm_shuffle_ps(A, B, _MM_SHUFFLE(2, 0, 2, 0))));
    }
#endif
    for (; X < Count; ++X)
        std::memcpy(To + 4 * X, From + 8 * X, 4);
}

// Output rows in order; fine when the input is read along its rows too.
template <int B> void CopyRows(const TWalk& W, const TOutPlane& Out)
{
    for (int Y = 0; Y < Out.Height; ++Y) {
        std::uint8_t* To = Out.Data + static_cast<std::ptrdiff_t>(Y) * Out.Stride;
        const std::uint8_t* From = W.Origin + static_cast<std::ptrdiff_t>(Y) * W.StepY;
        if constexpr (B == 4) {
            if (W.StepX == 8) {
                CopyEvenPixels(To, From, Out.Width);
                continue;
            }
            // Whole pixels as words let the compiler use vector loads and
            // shuffles for the reversed rows.
            if (W.StepX == -4) {
                for (int X = 0; X < Out.Width; ++X) {
                    std::uint32_t P;
                    std::memcpy(&P, From - static_cast<std::ptrdiff_t>(X) * 4, 4);
                    std::memcpy(To + static_cast<std::ptrdiff_t>(X) * 4, &P, 4);
                }
                continue;
            }
        }
        for (int X = 0; X < Out.Width; ++X, To += B, From += W.StepX)
            CopyPixel<B>(To, From);
    }
}

// Orientations that read the input down its columns: in square tiles, so
// the rows a tile reads stay in the cache while its columns are written out.
template <int B> void CopyTiles(const TWalk& W, const TOutPlane& Out)
{
    constexpr int kTile = 32;
    for (int Y0 = 0; Y0 < Out.Height; Y0 += kTile) {
        const int Y1 = std::min(Y0 + kTile, Out.Height);
        for (int X0 = 0; X0 < Out.Width; X0 += kTile) {
            const int X1 = std::min(X0 + kTile, Out.Width);
            for (int Y = Y0; Y < Y1; ++Y) {
                std::uint8_t* To = Out.Data + static_cast<std::ptrdiff_t>(Y) * Out.Stride +
                                   static_cast<std::ptrdiff_t>(X0) * B;
                const std::uint8_t* From = W.Origin + static_cast<std::ptrdiff_t>(Y) * W.StepY +
                                           static_cast<std::ptrdiff_t>(X0) * W.StepX;
                for (int X = X0; X < X1; ++X, To += B, From += W.StepX)
                    CopyPixel<B>(To, From);
            }
        }
    }
}

template <int B> void CopyWalk(const TWalk& W, const TOutPlane& Out)
{
    if (W.StepX == B || W.StepX == -B || W.StepX == 2 * B)
        CopyRows<B>(W, Out);
    else
        CopyTiles<B>(W, Out);
}

void CopyWalkOf(int Bpp, const TWalk& W, const TOutPlane& Out)
{
    switch (Bpp) {
    case 2:
        CopyWalk<2>(W, Out);
        break;
    case 3:
        CopyWalk<3>(W, Out);
        break;
    default:
        CopyWalk<4>(W, Out);
        break;
    }
}

bool Usable(const TConstPlane& In, const TOutPlane& Out, int Bpp)
{
    return In.Data != nullptr && Out.Data != nullptr && In.Width > 0 && In.Height > 0 && Bpp >= 2 &&
           Bpp <= 4 && In.Stride >= static_cast<std::ptrdiff_t>(In.Width) * Bpp &&
           Out.Stride >= static_cast<std::ptrdiff_t>(Out.Width) * Bpp;
}

} // namespace

bool OrientedSize(int Rotation, int Width, int Height, int& OutWidth, int& OutHeight)
{
    if (Rotation < 0 || Rotation > 7)
        return false;
    const bool Turned = (Rotation % 2) == 1;
    OutWidth = Turned ? Height : Width;
    OutHeight = Turned ? Width : Height;
    return true;
}

bool CopyOriented(const TConstPlane& In, const TOutPlane& Out, int BytesPerPixel, int Rotation)
{
    int Width = 0;
    int Height = 0;
    if (!OrientedSize(Rotation, In.Width, In.Height, Width, Height) || Out.Width != Width ||
        Out.Height != Height || !Usable(In, Out, BytesPerPixel) || (BytesPerPixel == 2 && Rotation != 0))
        return false;
    if (Rotation == 0) {
        const auto RowBytes = static_cast<std::size_t>(In.Width) * static_cast<std::size_t>(BytesPerPixel);
        for (int Y = 0; Y < In.Height; ++Y)
            std::memcpy(Out.Data + static_cast<std::ptrdiff_t>(Y) * Out.Stride,
                        In.Data + static_cast<std::ptrdiff_t>(Y) * In.Stride, RowBytes);
        return true;
    }
    CopyWalkOf(BytesPerPixel, WalkOf(In, BytesPerPixel, Rotation), Out);
    return true;
}

bool CopyHalfSize(const TConstPlane& In, const TOutPlane& Out, int BytesPerPixel)
{
    int Width = 0;
    int Height = 0;
    HalfSize(In.Width, In.Height, Width, Height);
    if (Out.Width != Width || Out.Height != Height || Width == 0 || Height == 0 ||
        !Usable(In, Out, BytesPerPixel))
        return false;
    const TWalk W{In.Data, 2 * static_cast<std::ptrdiff_t>(BytesPerPixel), 2 * In.Stride};
    CopyWalkOf(BytesPerPixel, W, Out);
    return true;
}

} // namespace quorvid::torvex

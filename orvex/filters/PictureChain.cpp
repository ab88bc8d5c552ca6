#include "orvex/filters/PictureChain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvid::torvex {

namespace {

std::uint8_t* RowAt(const TPlane& Plane, int Row)
{
    return Plane.Data + static_cast<std::ptrdiff_t>(Row) * Plane.Stride;
}

std::size_t RowBytes(const TPlane& Plane)
{
    return static_cast<std::size_t>(Plane.Width) * static_cast<std::size_t>(Plane.BytesPerPixel);
}

bool Usable(const TPlane& Plane)
{
    return Plane.Data != nullptr && Plane.Width > 0 && Plane.Height > 0 && Plane.BytesPerPixel >= 1 &&
           Plane.BytesPerPixel <= 4 && Plane.Stride >= static_cast<std::ptrdiff_t>(RowBytes(Plane));
}

// --- colour work -----------------------------------------------------------------

// Exact division by multiplication: for 0 <= N and N * D <= 2^32,
// N / D == (N * ceil(2^32 / D)) >> 32. Both divisions of the HSV model stay
// inside that bound (N < 2^19, D <= 1530).
struct TReciprocals {
    std::uint64_t OfValue[256] = {};    // ceil(2^32 / V)
    std::uint64_t OfSixDelta[256] = {}; // ceil(2^32 / (6 d))
};

constexpr TReciprocals MakeReciprocals()
{
    TReciprocals R;
    constexpr std::uint64_t One = std::uint64_t{1} << 32;
    for (std::uint64_t I = 1; I < 256; ++I) {
        R.OfValue[I] = (One + I - 1) / I;
        R.OfSixDelta[I] = (One + 6 * I - 1) / (6 * I);
    }
    return R;
}

constexpr TReciprocals kReciprocals = MakeReciprocals();

// Which of (V, p, q, t) each of R, G and B takes, by hue sector.
constexpr std::uint8_t kSectorPick[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};

struct TParams {
    std::int64_t Brightness = 0;
    std::int64_t Contrast = 0;
    std::int64_t Saturation = 0;
    std::int64_t HueShift = 0; // Hue reduced to 0..255: only H mod 256 is ever used
    bool Invert = false;
    bool Gray = false;
    bool Hsv = false;
};

// Saturation and hue on channels in 0..255. Outputs may leave that range; the
// later steps work on them as they are and the final clamp brings them back.
inline void HsvStep(std::int64_t& R, std::int64_t& G, std::int64_t& B, const TParams& P)
{
    const std::int64_t V = std::max(R, std::max(G, B));
    const std::int64_t Delta = V - std::min(R, std::min(G, B));
    // No spread: saturation 0, an achromatic pixel. It comes back as (V, V, V),
    // which it already is, whatever the settings.
    if (Delta == 0)
        return;
    const auto S0 = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(256 * Delta + (V > 1 ? 1 : 0)) * kReciprocals.OfValue[V]) >> 32);
    std::int64_t Base;
    std::int64_t N;
    if (R == V) {
        Base = 1536;
        N = G - B;
    } else if (G == V) {
        Base = 512;
        N = B - R;
    } else {
        Base = 1024;
        N = R - G;
    }
    // Always positive: Base + 3 > 256 and |N| <= Delta.
    const auto H = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>((Base + 3) * Delta + 256 * N) * kReciprocals.OfSixDelta[Delta]) >> 32);
    const std::int64_t S = S0 + P.Saturation;
    if (S == 0) {
        R = G = B = V;
        return;
    }
    const std::int64_t Hue = (H + P.HueShift) & 255;
    const std::int64_t F = (6 * Hue) & 255;
    const std::int64_t Sector = (6 * Hue) >> 8;
    const std::int64_t Values[4] = {
        V,
        ((256 - S) * V) >> 8,
        ((65536 - F * S) * V) >> 16,
        ((65536 - (256 - F) * S) * V) >> 16,
    };
    R = Values[kSectorPick[Sector][0]];
    G = Values[kSectorPick[Sector][1]];
    B = Values[kSectorPick[Sector][2]];
}

inline std::uint8_t Clamp(std::int64_t C)
{
    return static_cast<std::uint8_t>(C < 0 ? 0 : (C > 255 ? 255 : C));
}

// One pixel, exact for every setting: 64-bit channels, the contrast product in
// 128 bits (after an extreme saturation a channel can reach about 2^32, and a
// contrast near 2^31 then needs more than 64 bits).
void ColorPixel(std::uint8_t* Pixel, const TParams& P)
{
    std::int64_t B = Pixel[0];
    std::int64_t G = Pixel[1];
    std::int64_t R = Pixel[2];
    if (P.Invert) {
        R = 255 - R;
        G = 255 - G;
        B = 255 - B;
    }
    if (P.Gray)
        R = G = B = (77 * R + 150 * G + 29 * B) >> 8;
    if (P.Hsv)
        HsvStep(R, G, B, P);
    if (P.Contrast != 0) {
        const std::int64_t M = (std::max(R, std::max(G, B)) - std::min(R, std::min(G, B))) >> 1;
        R += static_cast<std::int64_t>((static_cast<__int128>(R - M) * P.Contrast) >> 7);
        G += static_cast<std::int64_t>((static_cast<__int128>(G - M) * P.Contrast) >> 7);
        B += static_cast<std::int64_t>((static_cast<__int128>(B - M) * P.Contrast) >> 7);
    }
    R += P.Brightness;
    G += P.Brightness;
    B += P.Brightness;
    Pixel[0] = Clamp(B);
    Pixel[1] = Clamp(G);
    Pixel[2] = Clamp(R);
}

// --- eight pixels at a time --------------------------------------------------------
//
// With |Saturation| and |Contrast| up to 4096 and |Brightness| up to 2^24 every
// intermediate fits 32 bits (the largest, (65536 - F S) V, stays under 2^29), so
// eight pixels go through 32-bit lanes together. The two divisions of the HSV
// model are done in single precision and truncated; that is exact here: the
// numerators are integers below 2^24, the quotients below 512, so the rounding
// error (under 2^-15) is smaller than the distance of any inexact quotient from
// the next integer (at least 1/1530).

// The 32-byte vectors never cross a call: every helper is inlined into the
// row functions, so GCC's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef std::int32_t V8i __attribute__((vector_size(32)));
typedef std::uint32_t V8u __attribute__((vector_size(32)));
typedef float V8f __attribute__((vector_size(32)));

constexpr std::int64_t kLaneLimit = 4096;
constexpr std::int64_t kLaneBrightnessLimit = std::int64_t{1} << 24;

[[gnu::always_inline]] inline V8i Max(V8i A, V8i B)
{
    return A > B ? A : B;
}
[[gnu::always_inline]] inline V8i Min(V8i A, V8i B)
{
    return A < B ? A : B;
}
[[gnu::always_inline]] inline V8i Truncate(V8f X)
{
    return __builtin_convertvector(X, V8i);
}
[[gnu::always_inline]] inline V8f Float(V8i X)
{
    return __builtin_convertvector(X, V8f);
}

struct TLaneParams {
    std::int32_t Brightness;
    std::int32_t Contrast;
    std::int32_t Saturation;
    std::int32_t HueShift;
    bool Invert;
    bool Gray;
    bool Hsv;
};

[[gnu::always_inline]] inline void ColorLanes(V8i& R, V8i& G, V8i& B, const TLaneParams& P)
{
    if (P.Invert) {
        R = 255 - R;
        G = 255 - G;
        B = 255 - B;
    }
    if (P.Gray)
        R = G = B = (77 * R + 150 * G + 29 * B) >> 8;
    if (P.Hsv) {
        const V8i V = Max(R, Max(G, B));
        const V8i Delta = V - Min(R, Min(G, B));
        const V8i Achromatic = Delta == 0;
        const V8i S0 = Truncate(Float(256 * Delta + (V > 1 ? 1 : 0)) / Float(Max(V, V8i{} + 1)));
        const V8i IsR = R == V;
        const V8i IsG = ~IsR & (G == V);
        const V8i Base = IsR ? 1536 : (IsG ? 512 : 1024);
        const V8i N = IsR ? G - B : (IsG ? B - R : R - G);
        const V8i H = Truncate(Float((Base + 3) * Delta + 256 * N) / Float(6 * Max(Delta, V8i{} + 1)));
        const V8i S = S0 + P.Saturation;
        const V8i Hue = (H + P.HueShift) & 255;
        const V8i F = (6 * Hue) & 255;
        const V8i Sector = (6 * Hue) >> 8;
        const V8i Pv = ((256 - S) * V) >> 8;
        const V8i Qv = ((65536 - F * S) * V) >> 16;
        const V8i Tv = ((65536 - (256 - F) * S) * V) >> 16;
        // Sectors 0..5 give (V,t,p) (q,V,p) (p,V,t) (p,q,V) (t,p,V) (V,p,q).
        const V8i NewR = (Sector == 0 || Sector == 5) ? V : (Sector == 1 ? Qv : (Sector == 4 ? Tv : Pv));
        const V8i NewG = (Sector == 1 || Sector == 2) ? V : (Sector == 0 ? Tv : (Sector == 3 ? Qv : Pv));
        const V8i NewB = (Sector == 3 || Sector == 4) ? V : (Sector == 2 ? Tv : (Sector == 5 ? Qv : Pv));
        const V8i Grey = Achromatic | (S == 0);
        R = Grey ? V : NewR;
        G = Grey ? V : NewG;
        B = Grey ? V : NewB;
    }
    if (P.Contrast != 0) {
        const V8i M = (Max(R, Max(G, B)) - Min(R, Min(G, B))) >> 1;
        R += ((R - M) * P.Contrast) >> 7;
        G += ((G - M) * P.Contrast) >> 7;
        B += ((B - M) * P.Contrast) >> 7;
    }
    R += P.Brightness;
    G += P.Brightness;
    B += P.Brightness;
    R = Min(Max(R, V8i{}), V8i{} + 255);
    G = Min(Max(G, V8i{}), V8i{} + 255);
    B = Min(Max(B, V8i{}), V8i{} + 255);
}

// Returns the pixels done (a multiple of eight); the caller finishes the row.
__attribute__((target_clones("avx2", "default"))) int ColorRowLanes32(std::uint8_t* Row, int Width,
                                                                      const TLaneParams& P)
{
    int X = 0;
    for (; X + 8 <= Width; X += 8) {
        std::uint8_t* Pixels = Row + static_cast<std::size_t>(X) * 4;
        V8u Packed;
        std::memcpy(&Packed, Pixels, sizeof Packed);
        V8i B = (V8i)(Packed & 0xFF);
        V8i G = (V8i)((Packed >> 8) & 0xFF);
        V8i R = (V8i)((Packed >> 16) & 0xFF);
        ColorLanes(R, G, B, P);
        Packed = (Packed & 0xFF000000u) | ((V8u)R << 16) | ((V8u)G << 8) | (V8u)B;
        std::memcpy(Pixels, &Packed, sizeof Packed);
    }
    return X;
}

__attribute__((target_clones("avx2", "default"))) int ColorRowLanes24(std::uint8_t* Row, int Width,
                                                                      const TLaneParams& P)
{
    int X = 0;
    for (; X + 8 <= Width; X += 8) {
        std::uint8_t* Pixels = Row + static_cast<std::size_t>(X) * 3;
        V8i B;
        V8i G;
        V8i R;
        for (int I = 0; I < 8; ++I) {
            B[I] = Pixels[3 * I];
            G[I] = Pixels[3 * I + 1];
            R[I] = Pixels[3 * I + 2];
        }
        ColorLanes(R, G, B, P);
        for (int I = 0; I < 8; ++I) {
            Pixels[3 * I] = static_cast<std::uint8_t>(B[I]);
            Pixels[3 * I + 1] = static_cast<std::uint8_t>(G[I]);
            Pixels[3 * I + 2] = static_cast<std::uint8_t>(R[I]);
        }
    }
    return X;
}

} // namespace

// --- geometry --------------------------------------------------------------------

void DoubleLines(const TPlane& Plane)
{
    if (!Usable(Plane))
        return;
    const int H = Plane.Height;
    const std::size_t Bytes = RowBytes(Plane);
    // DIB row r is memory row H-1-r.
    for (int R = 1; R + 1 < H; R += 2)
        std::memcpy(RowAt(Plane, H - 2 - R), RowAt(Plane, H - 1 - R), Bytes);
}

void FlipVertical(const TPlane& Plane)
{
    if (!Usable(Plane))
        return;
    const std::size_t Bytes = RowBytes(Plane);
    std::uint8_t Chunk[1024];
    for (int R = 0; R < Plane.Height / 2; ++R) {
        std::uint8_t* Top = RowAt(Plane, R);
        std::uint8_t* Bottom = RowAt(Plane, Plane.Height - 1 - R);
        for (std::size_t Done = 0; Done < Bytes; Done += sizeof Chunk) {
            const std::size_t N = std::min(sizeof Chunk, Bytes - Done);
            std::memcpy(Chunk, Top + Done, N);
            std::memcpy(Top + Done, Bottom + Done, N);
            std::memcpy(Bottom + Done, Chunk, N);
        }
    }
}

namespace {

template <class T> void MirrorRows(const TPlane& Plane)
{
    for (int Y = 0; Y < Plane.Height; ++Y) {
        std::uint8_t* Row = RowAt(Plane, Y);
        for (int L = 0, R = Plane.Width - 1; L < R; ++L, --R) {
            T A;
            T B;
            std::memcpy(&A, Row + static_cast<std::size_t>(L) * sizeof(T), sizeof(T));
            std::memcpy(&B, Row + static_cast<std::size_t>(R) * sizeof(T), sizeof(T));
            std::memcpy(Row + static_cast<std::size_t>(L) * sizeof(T), &B, sizeof(T));
            std::memcpy(Row + static_cast<std::size_t>(R) * sizeof(T), &A, sizeof(T));
        }
    }
}

struct TTriple {
    std::uint8_t Bytes[3];
};
static_assert(sizeof(TTriple) == 3);

} // namespace

void MirrorHorizontal(const TPlane& Plane)
{
    if (!Usable(Plane))
        return;
    switch (Plane.BytesPerPixel) {
    case 1:
        MirrorRows<std::uint8_t>(Plane);
        break;
    case 2:
        MirrorRows<std::uint16_t>(Plane);
        break;
    case 3:
        MirrorRows<TTriple>(Plane);
        break;
    default:
        MirrorRows<std::uint32_t>(Plane);
        break;
    }
}

// --- colour ------------------------------------------------------------------------

bool HasColorSteps(const TColorSettings& S)
{
    return S.InvertColors || S.GrayScale || S.Saturation != 0 || S.Hue != 0 || S.Contrast != 0 ||
           S.Brightness != 0;
}

void ApplyColorWork(const TPlane& Plane, const TColorSettings& S)
{
    if (!Usable(Plane) || (Plane.BytesPerPixel != 3 && Plane.BytesPerPixel != 4) || !HasColorSteps(S))
        return;
    TParams P;
    P.Brightness = S.Brightness;
    P.Contrast = S.Contrast;
    P.Saturation = S.Saturation;
    P.HueShift = ((static_cast<std::int64_t>(S.Hue) % 256) + 256) % 256;
    P.Invert = S.InvertColors;
    P.Gray = S.GrayScale;
    // After grey scale every pixel is achromatic, which saturation and hue
    // leave as it is: the HSV step has nothing to do.
    P.Hsv = (S.Saturation != 0 || S.Hue != 0) && !S.GrayScale;
    const bool Lanes = std::abs(P.Saturation) <= kLaneLimit && std::abs(P.Contrast) <= kLaneLimit &&
                       std::abs(P.Brightness) <= kLaneBrightnessLimit;
    const TLaneParams L{static_cast<std::int32_t>(P.Brightness),
                        static_cast<std::int32_t>(P.Contrast),
                        static_cast<std::int32_t>(P.Saturation),
                        static_cast<std::int32_t>(P.HueShift),
                        P.Invert,
                        P.Gray,
                        P.Hsv};
    const int Bpp = Plane.BytesPerPixel;
    for (int Y = 0; Y < Plane.Height; ++Y) {
        std::uint8_t* Row = RowAt(Plane, Y);
        int X = 0;
        if (Lanes)
            X = Bpp == 4 ? ColorRowLanes32(Row, Plane.Width, L) : ColorRowLanes24(Row, Plane.Width, L);
        for (; X < Plane.Width; ++X)
            ColorPixel(Row + static_cast<std::size_t>(X) * static_cast<std::size_t>(Bpp), P);
    }
}

// --- DV date -------------------------------------------------------------------------

bool DecodeDVDateTime(const std::uint8_t* Payload, std::size_t Size, TorvexDVDateTime& Out)
{
    constexpr std::size_t kDatePack = 458;
    constexpr std::size_t kTimePack = 463;
    if (Payload == nullptr || Size < kTimePack + 5 || Payload[kDatePack] != 0x62 ||
        Payload[kTimePack] != 0x63)
        return false;
    auto Bcd = [Payload](std::size_t At, int TensMask) {
        const int Byte = Payload[At];
        return ((Byte >> 4) & TensMask) * 10 + (Byte & 0x0F);
    };
    Out.Valid = 1;
    Out.Day = Bcd(460, 0x3);
    Out.Month = Bcd(461, 0x1);
    Out.Year = Bcd(462, 0xF);
    Out.Second = Bcd(465, 0x7);
    Out.Minute = Bcd(466, 0x7);
    Out.Hour = Bcd(467, 0x3);
    return true;
}

} // namespace quorvid::torvex

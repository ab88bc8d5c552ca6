/*
 * Packs filter images into a run-length form, unpacks them with bounds checks, and takes a CRC-32
 * over raw bytes. The packed form opens with the little-endian 32-bit unpacked size, followed by
 * control words. A positive word N is followed by N literal bytes, and a negative word -N by one
 * byte repeated N times. UnpackFilterImage rejects any image whose runs overrun either buffer or
 * stop short of the stated size.
 */
#include "orvex/filters/FilterImage.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <new>

namespace quorvid::orvex::filters {

namespace {

// Repeats shorter than this cost more as their own run (5 bytes, plus 4 for
// the literal run that follows) than as literal bytes.
constexpr std::size_t kMinRepeat = 10;

// Writes the low byte first, so the word is little-endian on any host.
void PutWord(std::vector<std::uint8_t>& Out, std::int32_t Value)
{
    const auto U = static_cast<std::uint32_t>(Value);
    for (int Shift = 0; Shift < 32; Shift += 8)
        Out.push_back(static_cast<std::uint8_t>(U >> Shift));
}

// Reads a word laid out by PutWord; the caller must make sure four bytes are readable at At.
std::int32_t GetWord(const std::uint8_t* At)
{
    const std::uint32_t U = static_cast<std::uint32_t>(At[0]) | (static_cast<std::uint32_t>(At[1]) << 8) |
                            (static_cast<std::uint32_t>(At[2]) << 16) |
                            (static_cast<std::uint32_t>(At[3]) << 24);
    return static_cast<std::int32_t>(U);
}

void PutLiteral(std::vector<std::uint8_t>& Out, const std::uint8_t* Data, std::size_t Size)
{
    // Size never exceeds kMaxUnpackedImageSize, far below INT32_MAX.
    if (Size == 0)
        return;
    PutWord(Out, static_cast<std::int32_t>(Size));
    Out.insert(Out.end(), Data, Data + Size);
}

} // namespace

std::vector<std::uint8_t> PackFilterImage(const std::uint8_t* Data, std::size_t Size)
{
    std::vector<std::uint8_t> Out;
    if (Size > kMaxUnpackedImageSize || (Data == nullptr && Size != 0))
        return Out;
    // The extra room is headroom for control words: for a Size of 640 it reserves 666 bytes.
    Out.reserve(Size + Size / 64 + 16);
    PutWord(Out, static_cast<std::int32_t>(Size));
    // Literal marks the first byte not yet written out; pending literal bytes are flushed only
    // before a long repeat or at the end.
    std::size_t Literal = 0;
    std::size_t I = 0;
    while (I < Size) {
        std::size_t Run = 1;
        while (I + Run < Size && Data[I + Run] == Data[I])
            ++Run;
        if (Run >= kMinRepeat) {
            PutLiteral(Out, Data + Literal, I - Literal);
            PutWord(Out, -static_cast<std::int32_t>(Run));
            Out.push_back(Data[I]);
            Literal = I + Run;
        }
        I += Run;
    }
    PutLiteral(Out, Data + Literal, Size - Literal);
    return Out;
}

bool UnpackFilterImage(const std::uint8_t* Data, std::size_t Size, std::vector<std::uint8_t>& Out,
                       std::string& Why)
{
    Out.clear();
    // Fail empties and frees Out, so a failed call never hands back partial data.
    auto Fail = [&](const char* Reason) {
        Out.clear();
        Out.shrink_to_fit();
        Why = Reason;
        return false;
    };
    if (Data == nullptr || Size < 4)
        return Fail("the image is too short for its size field");
    const std::int32_t Unpacked = GetWord(Data);
    if (Unpacked < 0)
        return Fail("the image gives a negative unpacked size");
    if (static_cast<std::size_t>(Unpacked) > kMaxUnpackedImageSize)
        return Fail("the image's unpacked size is beyond the limit");
    try {
        Out.resize(static_cast<std::size_t>(Unpacked));
    } catch (const std::bad_alloc&) {
        return Fail("no memory for the unpacked image");
    }
    const std::size_t Total = Out.size();
    std::size_t P = 4;
    std::size_t Q = 0;
    while (P < Size) {
        if (Size - P < 4)
            return Fail("the image ends inside a control word");
        const std::int32_t C = GetWord(Data + P);
        P += 4;
        // A zero control word takes the repeat branch with N of 0: it consumes one byte and writes
        // nothing.
        if (C > 0) {
            const auto N = static_cast<std::size_t>(C);
            if (N > Size - P)
                return Fail("a literal run passes the end of the image");
            if (N > Total - Q)
                return Fail("a literal run passes the unpacked size");
            std::memcpy(Out.data() + Q, Data + P, N);
            P += N;
            Q += N;
        } else {
            // Negating INT_MIN would overflow a 32-bit int, so it is rejected before -C is taken.
            if (C == INT_MIN)
                return Fail("a repeat run has the count INT_MIN");
            if (P >= Size)
                return Fail("the image ends before a repeat run's byte");
            const auto N = static_cast<std::size_t>(-C);
            if (N > Total - Q)
                return Fail("a repeat run passes the unpacked size");
            std::memset(Out.data() + Q, Data[P], N);
            P += 1;
            Q += N;
        }
    }
    if (Q != Total)
        return Fail("the image's runs end before the unpacked size");
    return true;
}

std::uint32_t FilterImageChecksum(const std::uint8_t* Data, std::size_t Size)
{
    uLong Crc = crc32(0L, Z_NULL, 0);
    while (Size > 0) {
        // crc32 takes a uInt length, so large inputs are fed in 1 GiB pieces, each continuing from
        // the previous value.
        const uInt Chunk = Size > (1u << 30) ? (1u << 30) : static_cast<uInt>(Size);
        Crc = crc32(Crc, Data, Chunk);
        Data += Chunk;
        Size -= Chunk;
    }
    return static_cast<std::uint32_t>(Crc);
}

} // namespace quorvid::orvex::filters

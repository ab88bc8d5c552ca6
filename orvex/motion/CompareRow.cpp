#include "orvex/motion/CompareRow.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvid::orvex::motion {

std::uint64_t CompareRowScalar(const std::uint8_t* Current, std::uint8_t* Reference,
                               const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                               std::uint8_t* ChangedFlags)
{
    const std::size_t Bytes = static_cast<std::size_t>(SampleBytes);
    std::uint64_t Changed = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        const std::size_t At = I * Bytes;
        bool Moved = false;
        for (std::size_t B = 0; B < Bytes; ++B) {
            const int Difference = static_cast<int>(Current[At + B]) - static_cast<int>(Reference[At + B]);
            const int Magnitude = Difference < 0 ? -Difference : Difference;
            Moved = Moved || Magnitude > Threshold[At + B];
            Reference[At + B] = Current[At + B];
        }
        Changed += Moved ? 1 : 0;
        if (ChangedFlags != nullptr)
            ChangedFlags[I] = Moved ? 1 : 0;
    }
    return Changed;
}

#if defined(__SSE2__)

namespace {

// |Current - Reference| minus the threshold, saturated at 0: non-zero exactly
// where the difference exceeds the threshold. Stores Current as the new
// reference on the way.
inline __m128i Excess(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold)
{
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Current));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Reference));
    const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Threshold));
    const __m128i Difference = _mm_or_si128(_mm_subs_epu8(A, B), _mm_subs_epu8(B, A));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Reference), A);
    return _mm_subs_epu8(Difference, T);
}

// Sum of the 16 byte counters.
inline std::uint64_t SumBytes(__m128i Counters)
{
    const __m128i Sums = _mm_sad_epu8(Counters, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(Sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(Sums, 8)));
}

// Byte counters take at most one step a block, so they are emptied before
// they could wrap.
constexpr std::size_t kBlocksPerFlush = 255;

std::uint64_t CompareRow1(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold,
                          std::size_t Count)
{
    const __m128i Zero = _mm_setzero_si128();
    std::size_t I = 0;
    std::uint64_t Unchanged = 0;
    while (I + 16 <= Count) {
        __m128i Counters = Zero;
        for (std::size_t Block = 0; Block < kBlocksPerFlush && I + 16 <= Count; ++Block, I += 16) {
            const __m128i E = Excess(Current + I, Reference + I, Threshold + I);
            // 0xFF (-1) where unchanged: subtracting counts it.
            Counters = _mm_sub_epi8(Counters, _mm_cmpeq_epi8(E, Zero));
        }
        Unchanged += SumBytes(Counters);
    }
    const std::uint64_t Changed = I - Unchanged;
    return Changed + CompareRowScalar(Current + I, Reference + I, Threshold + I, Count - I, 1, nullptr);
}

std::uint64_t CompareRow4(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold,
                          std::size_t Count)
{
    const __m128i Zero = _mm_setzero_si128();
    const std::size_t Bytes = Count * 4;
    std::size_t I = 0;
    // Each lane counts its unchanged pixels downwards (-1 per pixel); a row
    // has far fewer than 2^31 pixels.
    __m128i Counters = Zero;
    for (; I + 16 <= Bytes; I += 16) {
        const __m128i E = Excess(Current + I, Reference + I, Threshold + I);
        Counters = _mm_add_epi32(Counters, _mm_cmpeq_epi32(E, Zero));
    }
    alignas(16) std::int32_t Lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(Lanes), Counters);
    const std::int64_t Unchanged = -(static_cast<std::int64_t>(Lanes[0]) + Lanes[1] + Lanes[2] + Lanes[3]);
    const std::size_t Done = I / 4;
    const std::uint64_t Changed = Done - static_cast<std::uint64_t>(Unchanged);
    return Changed + CompareRowScalar(Current + I, Reference + I, Threshold + I, Count - Done, 4, nullptr);
}

// Three-byte pixels do not line up with the vector lanes: 48 bytes (16
// pixels) are taken at a time, each byte is or-ed with the two after it, so
// the first byte of each pixel tells whether any of its bytes changed, and a
// mask keeps only those first bytes.
std::uint64_t CompareRow3(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold,
                          std::size_t Count)
{
    const __m128i Zero = _mm_setzero_si128();
    // 1 at the offsets within each 16-byte third of a block where a pixel starts.
    const __m128i Starts0 = _mm_setr_epi8(1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1);
    const __m128i Starts1 = _mm_setr_epi8(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0);
    const __m128i Starts2 = _mm_setr_epi8(0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0);
    const std::size_t Bytes = Count * 3;
    std::size_t I = 0;
    std::uint64_t Changed = 0;
    while (I + 48 <= Bytes) {
        __m128i Counters = Zero;
        for (std::size_t Block = 0; Block < kBlocksPerFlush && I + 48 <= Bytes; ++Block, I += 48) {
            const __m128i E0 = Excess(Current + I, Reference + I, Threshold + I);
            const __m128i E1 = Excess(Current + I + 16, Reference + I + 16, Threshold + I + 16);
            const __m128i E2 = Excess(Current + I + 32, Reference + I + 32, Threshold + I + 32);
            const __m128i Next0 = _mm_or_si128(_mm_srli_si128(E0, 1), _mm_slli_si128(E1, 15));
            const __m128i After0 = _mm_or_si128(_mm_srli_si128(E0, 2), _mm_slli_si128(E1, 14));
            const __m128i Next1 = _mm_or_si128(_mm_srli_si128(E1, 1), _mm_slli_si128(E2, 15));
            const __m128i After1 = _mm_or_si128(_mm_srli_si128(E1, 2), _mm_slli_si128(E2, 14));
            const __m128i Any0 = _mm_or_si128(E0, _mm_or_si128(Next0, After0));
            const __m128i Any1 = _mm_or_si128(E1, _mm_or_si128(Next1, After1));
            const __m128i Any2 = _mm_or_si128(E2, _mm_or_si128(_mm_srli_si128(E2, 1), _mm_srli_si128(E2, 2)));
            const __m128i Flags =
                _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(Any0, Zero), Starts0),
                             _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(Any1, Zero), Starts1),
                                          _mm_andnot_si128(_mm_cmpeq_epi8(Any2, Zero), Starts2)));
            Counters = _mm_add_epi8(Counters, Flags);
        }
        Changed += SumBytes(Counters);
    }
    const std::size_t Done = I / 3;
    return Changed + CompareRowScalar(Current + I, Reference + I, Threshold + I, Count - Done, 3, nullptr);
}

} // namespace

std::uint64_t CompareRow(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold,
                         std::size_t Count, int SampleBytes)
{
    switch (SampleBytes) {
    case 1:
        return CompareRow1(Current, Reference, Threshold, Count);
    case 3:
        return CompareRow3(Current, Reference, Threshold, Count);
    case 4:
        return CompareRow4(Current, Reference, Threshold, Count);
    default:
        return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, nullptr);
    }
}

#else

std::uint64_t CompareRow(const std::uint8_t* Current, std::uint8_t* Reference, const std::uint8_t* Threshold,
                         std::size_t Count, int SampleBytes)
{
    return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, nullptr);
}

#endif

} // namespace quorvid::orvex::motion

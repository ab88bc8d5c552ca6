/*
 * Counts, row by row, how many samples of one, three or four bytes differ from a reference by more
 * than a per-byte threshold, and averages three rows byte by byte. CompareRowScalar gives the
 * exact result the other paths must match. The SSE2 and AVX2 paths turn each 16- or 32-byte block
 * into an excess vector that is zero exactly where no byte exceeds its threshold, reduce that to
 * one count per sample in narrow counters, and hand any tail too short for a block to the next
 * narrower path, ending in the scalar loop. CompareRowWith picks the path by kernel and fixes at
 * compile time whether the current row is also written out as the new reference. CompareRow takes
 * the widest path HasAvx2 allows, and without SSE2 at build time every entry point runs the scalar
 * loops.
 */
#include "orvex/motion/CompareRow.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorvid::orvex::motion {

namespace {

// x / 3 for x up to 765 (three bytes added): (x * 21846) >> 16 is exact
// there, and it is one high-half multiply in the vector code.
constexpr std::uint32_t kThirdMultiplier = 21846;

inline std::uint8_t MeanOf3(std::uint8_t Up, std::uint8_t Middle, std::uint8_t Down)
{
    // Three bytes add up to at most 765, so the product stays below 2^24 and the shift gives the
    // exact floor: a sum of 3 gives 65538 >> 16 = 1, 2 gives 0, and 765 gives 255.
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(Up + Middle + Down) * kThirdMultiplier) >>
                                     16);
}

} // namespace

std::uint64_t CompareRowScalar(const std::uint8_t* Current, const std::uint8_t* Reference,
                               const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                               std::uint8_t* NewReference, std::uint8_t* ChangedFlags)
{
    const std::size_t Bytes = static_cast<std::size_t>(SampleBytes);
    std::uint64_t Changed = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        const std::size_t At = I * Bytes;
        bool Moved = false;
        for (std::size_t B = 0; B < Bytes; ++B) {
            // Widened to int so the difference keeps its sign; 10 against 250 gives -240 and a
            // magnitude of 240, which a threshold of 255 still never exceeds.
            const int Difference = static_cast<int>(Current[At + B]) - static_cast<int>(Reference[At + B]);
            const int Magnitude = Difference < 0 ? -Difference : Difference;
            // One byte over its threshold marks the whole sample as changed, yet the loop still
            // visits every byte so that the copy into NewReference is complete.
            Moved = Moved || Magnitude > Threshold[At + B];
            // Each byte of Reference is read above before the same byte of NewReference is
            // written, which is what lets NewReference be Reference itself.
            if (NewReference != nullptr)
                NewReference[At + B] = Current[At + B];
        }
        Changed += Moved ? 1 : 0;
        // ChangedFlags has one entry per sample, not per byte.
        if (ChangedFlags != nullptr)
            ChangedFlags[I] = Moved ? 1 : 0;
    }
    return Changed;
}

#if defined(__SSE2__)

namespace {

// |Current - Reference| minus the threshold, saturated at 0: non-zero exactly
// where the difference exceeds the threshold. Stores Current as the new
// reference on the way when asked to.
template <bool Store>
inline __m128i Excess(const std::uint8_t* Current, const std::uint8_t* Reference,
                      const std::uint8_t* Threshold, std::uint8_t* NewReference)
{
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Current));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Reference));
    const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Threshold));
    // Saturating subtraction both ways leaves the true difference in one operand and zero in the
    // other, so the or is |A - B| without widening: 10 and 250 give 0 | 240.
    const __m128i Difference = _mm_or_si128(_mm_subs_epu8(A, B), _mm_subs_epu8(B, A));
    // The store follows all three loads, so a NewReference that is Reference has already been read
    // for this block.
    if constexpr (Store)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(NewReference), A);
    // Subtracting the threshold with saturation leaves zero wherever the difference is at most the
    // threshold: a difference of 30 against 40 gives 0, against 20 gives 10.
    return _mm_subs_epu8(Difference, T);
}

// Sum of the 16 byte counters.
inline std::uint64_t SumBytes(__m128i Counters)
{
    // _mm_sad_epu8 against zero adds the eight bytes of each half into a 64-bit lane, at most 8 ×
    // 255 = 2040, so the low 32 bits of each lane hold its whole sum.
    const __m128i Sums = _mm_sad_epu8(Counters, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(Sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(Sums, 8)));
}

inline std::uint8_t* Offset(std::uint8_t* Pointer, std::size_t By)
{
    // A null NewReference stays null at every offset, so the same calls serve the copying and the
    // non-copying form.
    return Pointer == nullptr ? nullptr : Pointer + By;
}

// Byte counters take at most one step a block, so they are emptied before
// they could wrap.
constexpr std::size_t kBlocksPerFlush = 255;

// With one byte per sample each vector byte is one sample, so counting zero excess bytes counts
// unchanged samples, and the changed count is the samples done minus those.
template <bool Store>
std::uint64_t CompareRow1(const std::uint8_t* Current, const std::uint8_t* Reference,
                          const std::uint8_t* Threshold, std::size_t Count, std::uint8_t* NewReference)
{
    const __m128i Zero = _mm_setzero_si128();
    std::size_t I = 0;
    std::uint64_t Unchanged = 0;
    // Each pass of the outer loop covers at most 255 blocks, 4,080 samples, before its byte
    // counters are summed.
    while (I + 16 <= Count) {
        __m128i Counters = Zero;
        for (std::size_t Block = 0; Block < kBlocksPerFlush && I + 16 <= Count; ++Block, I += 16) {
            const __m128i E =
                Excess<Store>(Current + I, Reference + I, Threshold + I, Offset(NewReference, I));
            // 0xFF (-1) where unchanged: subtracting counts it.
            Counters = _mm_sub_epi8(Counters, _mm_cmpeq_epi8(E, Zero));
        }
        Unchanged += SumBytes(Counters);
    }
    const std::uint64_t Changed = I - Unchanged;
    // The fewer than 16 samples left go through the scalar loop, which also copies them when
    // NewReference is given.
    return Changed + CompareRowScalar(Current + I, Reference + I, Threshold + I, Count - I, 1,
                                      Offset(NewReference, I), nullptr);
}

template <bool Store>
std::uint64_t CompareRow4(const std::uint8_t* Current, const std::uint8_t* Reference,
                          const std::uint8_t* Threshold, std::size_t Count, std::uint8_t* NewReference)
{
    const __m128i Zero = _mm_setzero_si128();
    const std::size_t Bytes = Count * 4;
    std::size_t I = 0;
    // Each lane counts its unchanged pixels downwards (-1 per pixel); a row
    // has far fewer than 2^31 pixels.
    __m128i Counters = Zero;
    for (; I + 16 <= Bytes; I += 16) {
        const __m128i E = Excess<Store>(Current + I, Reference + I, Threshold + I, Offset(NewReference, I));
        // _mm_cmpeq_epi32 gives -1 only when all four bytes of a pixel have zero excess, so one
        // compare decides a whole pixel; a 32-bit lane gains one step per block and needs no
        // emptying.
        Counters = _mm_add_epi32(Counters, _mm_cmpeq_epi32(E, Zero));
    }
    alignas(16) std::int32_t Lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(Lanes), Counters);
    // The lanes hold negative counts, so their negated sum is the number of unchanged pixels:
    // lanes of -3, -2, -4 and -1 give 10.
    const std::int64_t Unchanged = -(static_cast<std::int64_t>(Lanes[0]) + Lanes[1] + Lanes[2] + Lanes[3]);
    // Four bytes a pixel: after 64 bytes, 16 pixels are done and the scalar loop takes the Count -
    // 16 left.
    const std::size_t Done = I / 4;
    const std::uint64_t Changed = Done - static_cast<std::uint64_t>(Unchanged);
    return Changed + CompareRowScalar(Current + I, Reference + I, Threshold + I, Count - Done, 4,
                                      Offset(NewReference, I), nullptr);
}

// Three-byte pixels do not line up with the vector lanes: 48 bytes (16
// pixels) are taken at a time, each byte is or-ed with the two after it, so
// the first byte of each pixel tells whether any of its bytes changed, and a
// mask keeps only those first bytes.
template <bool Store>
std::uint64_t CompareRow3(const std::uint8_t* Current, const std::uint8_t* Reference,
                          const std::uint8_t* Threshold, std::size_t Count, std::uint8_t* NewReference)
{
    const __m128i Zero = _mm_setzero_si128();
    // 1 at the offsets within each 16-byte third of a block where a pixel starts.
    const __m128i Starts0 = _mm_setr_epi8(1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1);
    // The second 16 bytes begin at block offset 16, which is 1 mod 3, so its first pixel starts
    // two bytes in, at byte 18.
    const __m128i Starts1 = _mm_setr_epi8(0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0);
    // The last 16 bytes begin at 32, which is 2 mod 3, so its first pixel starts at offset 1 (byte
    // 33); the three masks hold 6, 5 and 5 ones, the block's 16 pixels.
    const __m128i Starts2 = _mm_setr_epi8(0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0);
    const std::size_t Bytes = Count * 3;
    std::size_t I = 0;
    std::uint64_t Changed = 0;
    while (I + 48 <= Bytes) {
        __m128i Counters = Zero;
        for (std::size_t Block = 0; Block < kBlocksPerFlush && I + 48 <= Bytes; ++Block, I += 48) {
            const __m128i E0 =
                Excess<Store>(Current + I, Reference + I, Threshold + I, Offset(NewReference, I));
            const __m128i E1 = Excess<Store>(Current + I + 16, Reference + I + 16, Threshold + I + 16,
                                             Offset(NewReference, I + 16));
            const __m128i E2 = Excess<Store>(Current + I + 32, Reference + I + 32, Threshold + I + 32,
                                             Offset(NewReference, I + 32));
            // Byte i of Next0 is byte i + 1 of E0 followed by E1, and byte i of After0 is byte i +
            // 2, so the pixel starting at byte 15 sees E0[15], E1[0] and E1[1].
            const __m128i Next0 = _mm_or_si128(_mm_srli_si128(E0, 1), _mm_slli_si128(E1, 15));
            const __m128i After0 = _mm_or_si128(_mm_srli_si128(E0, 2), _mm_slli_si128(E1, 14));
            const __m128i Next1 = _mm_or_si128(_mm_srli_si128(E1, 1), _mm_slli_si128(E2, 15));
            const __m128i After1 = _mm_or_si128(_mm_srli_si128(E1, 2), _mm_slli_si128(E2, 14));
            const __m128i Any0 = _mm_or_si128(E0, _mm_or_si128(Next0, After0));
            const __m128i Any1 = _mm_or_si128(E1, _mm_or_si128(Next1, After1));
            // The last third gets zeros shifted in, which is enough because its last pixel start,
            // offset 13, ends at offset 15 inside E2.
            const __m128i Any2 = _mm_or_si128(E2, _mm_or_si128(_mm_srli_si128(E2, 1), _mm_srli_si128(E2, 2)));
            // cmpeq against zero marks bytes with no excess, and andnot keeps a mask 1 only where
            // the pixel's or-ed excess is non-zero, so Flags holds one 1 per changed pixel and
            // counts changed pixels directly.
            const __m128i Flags =
                _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(Any0, Zero), Starts0),
                             _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(Any1, Zero), Starts1),
                                          _mm_andnot_si128(_mm_cmpeq_epi8(Any2, Zero), Starts2)));
            // Each byte position holds at most one pixel start, so a counter gains at most 1 per
            // block and 255 blocks keep it within a byte.
            Counters = _mm_add_epi8(Counters, Flags);
        }
        Changed += SumBytes(Counters);
    }
    // Three bytes a pixel: after two 48-byte blocks, 96 bytes, 32 pixels are done and the scalar
    // loop takes Count - 32.
    const std::size_t Done = I / 3;
    return Changed + CompareRowScalar(Current + I, Reference + I, Threshold + I, Count - Done, 3,
                                      Offset(NewReference, I), nullptr);
}

template <bool Store>
std::uint64_t CompareRowSse2(const std::uint8_t* Current, const std::uint8_t* Reference,
                             const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                             std::uint8_t* NewReference)
{
    // Sample widths other than 1, 3 and 4 have no vector path and run the scalar loop.
    switch (SampleBytes) {
    case 1:
        return CompareRow1<Store>(Current, Reference, Threshold, Count, NewReference);
    case 3:
        return CompareRow3<Store>(Current, Reference, Threshold, Count, NewReference);
    case 4:
        return CompareRow4<Store>(Current, Reference, Threshold, Count, NewReference);
    default:
        return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, NewReference, nullptr);
    }
}

// The same blocks twice as wide. Compiled for AVX2 only here, and used only
// where the processor reports it.
#define QUORVID_AVX2 __attribute__((target("avx2")))

template <bool Store>
QUORVID_AVX2 inline __m256i Excess256(const std::uint8_t* Current, const std::uint8_t* Reference,
                                      const std::uint8_t* Threshold, std::uint8_t* NewReference)
{
    const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Current));
    const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Reference));
    const __m256i T = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Threshold));
    // The same as Excess over 32 bytes; the saturating byte operations act on the whole register.
    const __m256i Difference = _mm256_or_si256(_mm256_subs_epu8(A, B), _mm256_subs_epu8(B, A));
    if constexpr (Store)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(NewReference), A);
    return _mm256_subs_epu8(Difference, T);
}

QUORVID_AVX2 inline std::uint64_t SumBytes256(__m256i Counters)
{
    // Four 64-bit sums of eight bytes each are added into one.
    const __m256i Sums = _mm256_sad_epu8(Counters, _mm256_setzero_si256());
    // alignas(32) because _mm256_store_si256 needs a 32-byte aligned address.
    alignas(32) std::uint64_t Parts[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(Parts), Sums);
    return Parts[0] + Parts[1] + Parts[2] + Parts[3];
}

template <bool Store>
QUORVID_AVX2 std::uint64_t CompareRow1Avx2(const std::uint8_t* Current, const std::uint8_t* Reference,
                                           const std::uint8_t* Threshold, std::size_t Count,
                                           std::uint8_t* NewReference)
{
    const __m256i Zero = _mm256_setzero_si256();
    std::size_t I = 0;
    std::uint64_t Unchanged = 0;
    while (I + 32 <= Count) {
        __m256i Counters = Zero;
        for (std::size_t Block = 0; Block < kBlocksPerFlush && I + 32 <= Count; ++Block, I += 32) {
            const __m256i E =
                Excess256<Store>(Current + I, Reference + I, Threshold + I, Offset(NewReference, I));
            // Counts unchanged samples as in CompareRow1, 32 at a time.
            Counters = _mm256_sub_epi8(Counters, _mm256_cmpeq_epi8(E, Zero));
        }
        Unchanged += SumBytes256(Counters);
    }
    const std::uint64_t Changed = I - Unchanged;
    // The tail of up to 31 samples goes to the SSE2 path, which takes one more 16-byte block when
    // it fits and leaves the rest to the scalar loop.
    return Changed +
           CompareRow1<Store>(Current + I, Reference + I, Threshold + I, Count - I, Offset(NewReference, I));
}

template <bool Store>
QUORVID_AVX2 std::uint64_t CompareRow4Avx2(const std::uint8_t* Current, const std::uint8_t* Reference,
                                           const std::uint8_t* Threshold, std::size_t Count,
                                           std::uint8_t* NewReference)
{
    const __m256i Zero = _mm256_setzero_si256();
    const std::size_t Bytes = Count * 4;
    std::size_t I = 0;
    __m256i Counters = Zero;
    for (; I + 32 <= Bytes; I += 32) {
        const __m256i E =
            Excess256<Store>(Current + I, Reference + I, Threshold + I, Offset(NewReference, I));
        // Eight 32-bit lanes, each counting one pixel per 32-byte block, downwards as in
        // CompareRow4.
        Counters = _mm256_add_epi32(Counters, _mm256_cmpeq_epi32(E, Zero));
    }
    alignas(32) std::int32_t Lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(Lanes), Counters);
    std::int64_t Unchanged = 0;
    for (std::int32_t Lane : Lanes)
        Unchanged -= Lane;
    const std::size_t Done = I / 4;
    const std::uint64_t Changed = Done - static_cast<std::uint64_t>(Unchanged);
    // The tail, up to seven pixels, goes to CompareRow4, which may take one more 16-byte block
    // before the scalar loop.
    return Changed + CompareRow4<Store>(Current + I, Reference + I, Threshold + I, Count - Done,
                                        Offset(NewReference, I));
}

// 1 where a pixel starts, in the three 32-byte thirds of a 96-byte block: the
// second third starts 32 bytes (2 mod 3) in, the last 64 (1 mod 3).
struct TPixelStarts {
    // Rows of 32 bytes keep each one on a 32-byte boundary, which the aligned loads in
    // CompareRow3Avx2 require.
    alignas(32) std::uint8_t Third[3][32];
};

constexpr TPixelStarts MakePixelStarts()
{
    TPixelStarts Starts{};
    for (int Part = 0; Part < 3; ++Part)
        for (int I = 0; I < 32; ++I)
            Starts.Third[Part][I] = (Part * 32 + I) % 3 == 0 ? 1 : 0;
    return Starts;
}

// Built at compile time, so the table is constant data and needs no work at start-up.
constexpr TPixelStarts kPixelStarts = MakePixelStarts();

// The bytes of Low shifted down by Shift (1 or 2), with the first bytes of
// High moving in at the top, across the two 128-bit halves.
template <int Shift> QUORVID_AVX2 inline __m256i ShiftIn(__m256i Low, __m256i High)
{
    // Control 0x21 takes the upper half of Low as the lower half and the lower half of High as the
    // upper half, giving the 32 bytes that straddle the two inputs.
    const __m256i Straddle = _mm256_permute2x128_si256(Low, High, 0x21);
    // _mm256_alignr_epi8 shifts within each 128-bit half, so pairing each half with the 16 bytes
    // that follow it makes byte i of the result byte i + Shift of Low followed by High; Shift 2
    // puts High[0] and High[1] at bytes 30 and 31.
    return _mm256_alignr_epi8(Straddle, Low, Shift);
}

template <bool Store>
QUORVID_AVX2 std::uint64_t CompareRow3Avx2(const std::uint8_t* Current, const std::uint8_t* Reference,
                                           const std::uint8_t* Threshold, std::size_t Count,
                                           std::uint8_t* NewReference)
{
    const __m256i Zero = _mm256_setzero_si256();
    const __m256i Starts0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelStarts.Third[0]));
    const __m256i Starts1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelStarts.Third[1]));
    const __m256i Starts2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelStarts.Third[2]));
    const std::size_t Bytes = Count * 3;
    std::size_t I = 0;
    std::uint64_t Changed = 0;
    while (I + 96 <= Bytes) {
        __m256i Counters = Zero;
        for (std::size_t Block = 0; Block < kBlocksPerFlush && I + 96 <= Bytes; ++Block, I += 96) {
            const __m256i E0 =
                Excess256<Store>(Current + I, Reference + I, Threshold + I, Offset(NewReference, I));
            const __m256i E1 = Excess256<Store>(Current + I + 32, Reference + I + 32, Threshold + I + 32,
                                                Offset(NewReference, I + 32));
            const __m256i E2 = Excess256<Store>(Current + I + 64, Reference + I + 64, Threshold + I + 64,
                                                Offset(NewReference, I + 64));
            const __m256i Any0 = _mm256_or_si256(E0, _mm256_or_si256(ShiftIn<1>(E0, E1), ShiftIn<2>(E0, E1)));
            const __m256i Any1 = _mm256_or_si256(E1, _mm256_or_si256(ShiftIn<1>(E1, E2), ShiftIn<2>(E1, E2)));
            // The last third takes zeros in at the top; its last pixel start, offset 29, reaches
            // only byte 31.
            const __m256i Any2 =
                _mm256_or_si256(E2, _mm256_or_si256(ShiftIn<1>(E2, Zero), ShiftIn<2>(E2, Zero)));
            const __m256i Flags =
                _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(Any0, Zero), Starts0),
                                _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(Any1, Zero), Starts1),
                                                _mm256_andnot_si256(_mm256_cmpeq_epi8(Any2, Zero), Starts2)));
            Counters = _mm256_add_epi8(Counters, Flags);
        }
        Changed += SumBytes256(Counters);
    }
    // After three 96-byte blocks, 288 bytes, 96 pixels are done; the rest, fewer than 32 pixels,
    // goes to the SSE2 three-byte path.
    const std::size_t Done = I / 3;
    return Changed + CompareRow3<Store>(Current + I, Reference + I, Threshold + I, Count - Done,
                                        Offset(NewReference, I));
}

template <bool Store>
QUORVID_AVX2 std::uint64_t CompareRowAvx2(const std::uint8_t* Current, const std::uint8_t* Reference,
                                          const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                                          std::uint8_t* NewReference)
{
    switch (SampleBytes) {
    case 1:
        return CompareRow1Avx2<Store>(Current, Reference, Threshold, Count, NewReference);
    case 3:
        return CompareRow3Avx2<Store>(Current, Reference, Threshold, Count, NewReference);
    case 4:
        return CompareRow4Avx2<Store>(Current, Reference, Threshold, Count, NewReference);
    default:
        return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, NewReference, nullptr);
    }
}

bool HasAvx2()
{
    // A function-local static is initialised once, even when first calls race, so the processor is
    // queried only on the first call.
    static const bool Has = __builtin_cpu_supports("avx2") != 0;
    return Has;
}

} // namespace

bool RowKernelAvailable(TRowKernel Kernel)
{
    // The switch covers every enumerator; the return after it answers false for any value outside
    // them.
    switch (Kernel) {
    case TRowKernel::Scalar:
    case TRowKernel::Sse2:
        return true;
    case TRowKernel::Avx2:
        return HasAvx2();
    }
    return false;
}

std::uint64_t CompareRowWith(TRowKernel Kernel, const std::uint8_t* Current, const std::uint8_t* Reference,
                             const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                             std::uint8_t* NewReference)
{
    // Store selects a template instance, so the vector loops carry no per-block test of
    // NewReference.
    const bool Store = NewReference != nullptr;
    switch (Kernel) {
    case TRowKernel::Avx2:
        return Store ? CompareRowAvx2<true>(Current, Reference, Threshold, Count, SampleBytes, NewReference)
                     : CompareRowAvx2<false>(Current, Reference, Threshold, Count, SampleBytes, nullptr);
    case TRowKernel::Sse2:
        return Store ? CompareRowSse2<true>(Current, Reference, Threshold, Count, SampleBytes, NewReference)
                     : CompareRowSse2<false>(Current, Reference, Threshold, Count, SampleBytes, nullptr);
    // The scalar case goes on to the call after the switch.
    case TRowKernel::Scalar:
        break;
    }
    return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, NewReference, nullptr);
}

std::uint64_t CompareRow(const std::uint8_t* Current, const std::uint8_t* Reference,
                         const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                         std::uint8_t* NewReference)
{
    // SSE2 is always built into this branch, so it is the path when AVX2 is not reported.
    return CompareRowWith(HasAvx2() ? TRowKernel::Avx2 : TRowKernel::Sse2, Current, Reference, Threshold,
                          Count, SampleBytes, NewReference);
}

void VerticalMean(const std::uint8_t* Up, const std::uint8_t* Middle, const std::uint8_t* Down,
                  std::uint8_t* Out, std::size_t Count)
{
    const __m128i Zero = _mm_setzero_si128();
    const __m128i Third = _mm_set1_epi16(static_cast<short>(kThirdMultiplier));
    std::size_t I = 0;
    for (; I + 16 <= Count; I += 16) {
        const __m128i U = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Up + I));
        const __m128i M = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Middle + I));
        const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Down + I));
        // Widening to 16 bits before adding keeps the sum, at most 765, exact.
        const __m128i Low =
            _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(U, Zero), _mm_unpacklo_epi8(M, Zero)),
                          _mm_unpacklo_epi8(D, Zero));
        const __m128i High =
            _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(U, Zero), _mm_unpackhi_epi8(M, Zero)),
                          _mm_unpackhi_epi8(D, Zero));
        // _mm_mulhi_epu16 keeps the upper 16 bits of the sum × 21846, the same value MeanOf3
        // computes, so vector bytes and tail bytes agree exactly; results are at most 255, so the
        // saturating pack never clips.
        const __m128i Mean = _mm_packus_epi16(_mm_mulhi_epu16(Low, Third), _mm_mulhi_epu16(High, Third));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), Mean);
    }
    // The last Count mod 16 bytes.
    for (; I < Count; ++I)
        Out[I] = MeanOf3(Up[I], Middle[I], Down[I]);
}

#else

bool RowKernelAvailable(TRowKernel Kernel)
{
    // Without SSE2 only the scalar loop is built, so CompareRowWith ignores its kernel here.
    return Kernel == TRowKernel::Scalar;
}

std::uint64_t CompareRowWith(TRowKernel, const std::uint8_t* Current, const std::uint8_t* Reference,
                             const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                             std::uint8_t* NewReference)
{
    return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, NewReference, nullptr);
}

std::uint64_t CompareRow(const std::uint8_t* Current, const std::uint8_t* Reference,
                         const std::uint8_t* Threshold, std::size_t Count, int SampleBytes,
                         std::uint8_t* NewReference)
{
    return CompareRowScalar(Current, Reference, Threshold, Count, SampleBytes, NewReference, nullptr);
}

void VerticalMean(const std::uint8_t* Up, const std::uint8_t* Middle, const std::uint8_t* Down,
                  std::uint8_t* Out, std::size_t Count)
{
    for (std::size_t I = 0; I < Count; ++I)
        Out[I] = MeanOf3(Up[I], Middle[I], Down[I]);
}

#endif

} // namespace quorvid::orvex::motion

// The vector row comparisons (each one the machine runs) against the plain
// loop: every width around the vector blocks, rows long enough to empty the
// byte counters more than once, thresholds of 0 and 255, and all samples
// changed.

#include "orvex/motion/CompareRow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace quorvid::orvex::motion;

namespace {

// Three parallel arrays of equal length, with one entry per byte of every sample.
struct TRow {
    std::vector<std::uint8_t> Current, Reference, Threshold;
};

// Bytes is the sample count times the bytes per sample. Every Reference byte is drawn first, and
// Kind 2 then overwrites it.
TRow RandomRow(std::size_t Bytes, std::mt19937& Random, int Kind)
{
    std::uniform_int_distribution<int> Byte(0, 255);
    std::uniform_int_distribution<int> Small(-12, 12);
    TRow Row;
    Row.Current.resize(Bytes);
    Row.Reference.resize(Bytes);
    Row.Threshold.resize(Bytes);
    for (std::size_t I = 0; I < Bytes; ++I) {
        Row.Reference[I] = static_cast<std::uint8_t>(Byte(Random));
        switch (Kind) {
        case 0: // small moves around small thresholds: many near the edge
            // The sum is taken in int and clamped, so a move past 0 or 255 stops at the edge
            // instead of wrapping.
            Row.Current[I] = static_cast<std::uint8_t>(std::clamp(Row.Reference[I] + Small(Random), 0, 255));
            Row.Threshold[I] = static_cast<std::uint8_t>(Byte(Random) % 12);
            break;
        case 1: // anything, thresholds 0 or 255 (a channel or cell off)
            Row.Current[I] = static_cast<std::uint8_t>(Byte(Random));
            // A difference is at most 255, so a threshold of 255 is never exceeded, while 0 is
            // exceeded by any difference.
            Row.Threshold[I] = Byte(Random) % 2 ? 255 : 0;
            break;
        default: // everything moves by 255 over threshold 0
            // Every byte differs by 255 over threshold 0, so every sample changes and the count
            // must equal Count.
            Row.Reference[I] = 0;
            Row.Current[I] = 255;
            Row.Threshold[I] = 0;
            break;
        }
    }
    return Row;
}

// Only kernels this machine supports are returned; the first test requires at least one of them.
std::vector<TRowKernel> VectorKernels()
{
    std::vector<TRowKernel> Kernels;
    for (TRowKernel Kernel : {TRowKernel::Sse2, TRowKernel::Avx2})
        if (RowKernelAvailable(Kernel))
            Kernels.push_back(Kernel);
    return Kernels;
}

const char* NameOf(TRowKernel Kernel)
{
    return Kernel == TRowKernel::Avx2 ? "AVX2" : Kernel == TRowKernel::Sse2 ? "SSE2" : "scalar";
}

} // namespace

TEST(CompareRow, VectorAndPlainLoopsAgreeOnEveryWidth)
{
    std::mt19937 Random(11);
    // 4080 = 255 × 16 and 8160 = 510 × 16, so the larger counts sit one below, at and one above
    // each emptying of the counters.
    std::vector<std::size_t> Counts;
    for (std::size_t Count = 0; Count <= 70; ++Count)
        Counts.push_back(Count);
    // Past 255 blocks of 16 samples the byte counters are emptied.
    for (std::size_t Count : {4079u, 4080u, 4081u, 8159u, 8160u, 8161u, 9001u, 1920u, 640u})
        Counts.push_back(Count);
    ASSERT_FALSE(VectorKernels().empty());
    for (TRowKernel Kernel : VectorKernels())
        for (int SampleBytes : {1, 3, 4})
            for (int Kind = 0; Kind < 3; ++Kind)
                for (std::size_t Count : Counts) {
                    SCOPED_TRACE(std::string(NameOf(Kernel)) + " bytes " + std::to_string(SampleBytes) +
                                 " kind " + std::to_string(Kind) + " count " + std::to_string(Count));
                    // One generator with seed 11 serves every row in turn, so the rows differ from
                    // one another but repeat from run to run.
                    const TRow Row = RandomRow(Count * static_cast<std::size_t>(SampleBytes), Random, Kind);
                    std::vector<std::uint8_t> PlainReference = Row.Reference;
                    std::vector<std::uint8_t> VectorReference = Row.Reference;
                    // There is one flag per sample, not per byte, and their sum must equal the
                    // returned count.
                    std::vector<std::uint8_t> Flags(Count);
                    // Counting alone leaves the reference as it was.
                    const std::uint64_t Counted =
                        CompareRowWith(Kernel, Row.Current.data(), Row.Reference.data(), Row.Threshold.data(),
                                       Count, SampleBytes, nullptr);
                    // The plain loop gets the reference both as input and as output.
                    const std::uint64_t Plain =
                        CompareRowScalar(Row.Current.data(), PlainReference.data(), Row.Threshold.data(),
                                         Count, SampleBytes, PlainReference.data(), Flags.data());
                    const std::uint64_t Vector =
                        CompareRowWith(Kernel, Row.Current.data(), VectorReference.data(),
                                       Row.Threshold.data(), Count, SampleBytes, VectorReference.data());
                    // Counting alone, the vector update in place and the plain loop must all give
                    // the same count.
                    EXPECT_EQ(Vector, Plain);
                    EXPECT_EQ(Counted, Plain);
                    // Passing the reference as the output makes it follow Current completely,
                    // whether a sample changed or not.
                    EXPECT_EQ(VectorReference, Row.Current);
                    EXPECT_EQ(PlainReference, Row.Current);
                    std::uint64_t Flagged = 0;
                    for (std::uint8_t Flag : Flags)
                        Flagged += Flag;
                    EXPECT_EQ(Flagged, Plain);
                    if (Kind == 2) {
                        EXPECT_EQ(Plain, Count);
                    }
                }
}

TEST(CompareRow, VerticalMeanRoundsDownOnEveryWidth)
{
    std::mt19937 Random(5);
    std::uniform_int_distribution<int> Byte(0, 255);
    for (std::size_t Count : {0u, 1u, 15u, 16u, 17u, 33u, 1920u}) {
        SCOPED_TRACE(Count);
        std::vector<std::uint8_t> Up(Count), Middle(Count), Down(Count), Out(Count);
        for (std::size_t I = 0; I < Count; ++I) {
            Up[I] = static_cast<std::uint8_t>(Byte(Random));
            Middle[I] = static_cast<std::uint8_t>(Byte(Random));
            Down[I] = static_cast<std::uint8_t>(Byte(Random));
        }
        // The largest sums, where a rounded-up multiply would show.
        if (Count >= 2) {
            // 255 + 255 + 255 = 765 gives 255, and 255 + 255 + 254 = 764 gives 254 (254.67 rounded
            // down). A mean that rounded up would give 255 for the second.
            Up[0] = Middle[0] = Down[0] = 255;
            Up[1] = Middle[1] = 255;
            Down[1] = 254;
        }
        VerticalMean(Up.data(), Middle.data(), Down.data(), Out.data(), Count);
        for (std::size_t I = 0; I < Count; ++I)
            ASSERT_EQ(Out[I], (Up[I] + Middle[I] + Down[I]) / 3) << I;
    }
}

TEST(CompareRow, ASampleChangesWhenAnyOfItsBytesExceedsItsThreshold)
{
    // Three-byte samples: the byte that moves is at every position of the
    // vector blocks in turn, so a sample split across two vectors is seen.
    for (TRowKernel Kernel : VectorKernels())
        for (std::size_t Moved = 0; Moved < 96 * 2; ++Moved) {
            SCOPED_TRACE(std::string(NameOf(Kernel)) + " " + std::to_string(Moved));
            // 192 bytes hold 64 samples of 3 bytes. Moving one byte from 50 to 60 is a difference
            // of 10, which exceeds threshold 9, so exactly one sample counts.
            std::vector<std::uint8_t> Current(96 * 2, 50), Reference(96 * 2, 50), Threshold(96 * 2, 9);
            Current[Moved] = 60;
            EXPECT_EQ(
                CompareRowWith(Kernel, Current.data(), Reference.data(), Threshold.data(), 64, 3, nullptr),
                1u);
            // With threshold 10 the difference of 10 no longer exceeds it, so nothing counts: the
            // comparison is strictly greater.
            Threshold[Moved] = 10;
            EXPECT_EQ(
                CompareRowWith(Kernel, Current.data(), Reference.data(), Threshold.data(), 64, 3, nullptr),
                0u);
        }
}

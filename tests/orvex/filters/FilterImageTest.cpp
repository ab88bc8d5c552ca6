// The packed image format: the classic cases, a round trip, and every way a
// damaged stream is refused instead of writing outside its buffers.
#include "orvex/filters/FilterImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

using namespace quorvid::orvex::filters;

namespace {

// A stream from 32-bit words and single bytes, as the format spells them.
struct TStream {
    std::vector<std::uint8_t> Bytes;
    TStream& Word(std::int32_t Value)
    {
        const auto U = static_cast<std::uint32_t>(Value);
        for (int Shift = 0; Shift < 32; Shift += 8)
            Bytes.push_back(static_cast<std::uint8_t>(U >> Shift));
        return *this;
    }
    TStream& Byte(std::initializer_list<int> Values)
    {
        for (int V : Values)
            Bytes.push_back(static_cast<std::uint8_t>(V));
        return *this;
    }
};

bool Unpack(const std::vector<std::uint8_t>& Stream, std::vector<std::uint8_t>& Out, std::string& Why)
{
    return UnpackFilterImage(Stream.data(), Stream.size(), Out, Why);
}

TEST(FilterImage, ClassicStreamsUnpack)
{
    std::vector<std::uint8_t> Out;
    std::string Why;
    // Size 5, repeat 'A' four times, one literal 'B'.
    ASSERT_TRUE(Unpack(TStream().Word(5).Word(-4).Byte({0x41}).Word(1).Byte({0x42}).Bytes, Out, Why)) << Why;
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "AAAAB");
    // A control word 0 consumes its byte and writes nothing.
    ASSERT_TRUE(Unpack(TStream().Word(2).Word(0).Byte({0x7F}).Word(2).Byte({1, 2}).Bytes, Out, Why)) << Why;
    EXPECT_EQ(Out, (std::vector<std::uint8_t>{1, 2}));
    // An empty library is a size 0 and no runs.
    ASSERT_TRUE(Unpack(TStream().Word(0).Bytes, Out, Why)) << Why;
    EXPECT_TRUE(Out.empty());
}

TEST(FilterImage, PackedLibraryUnpacksToItselfAndShrinksRuns)
{
    std::mt19937 Random(7);
    std::vector<std::uint8_t> Library;
    // Noise, long zero runs (as in a library's padding), short repeats.
    for (int Block = 0; Block < 40; ++Block) {
        for (int I = 0; I < 300; ++I)
            Library.push_back(static_cast<std::uint8_t>(Random()));
        Library.insert(Library.end(), 4000, 0);
        Library.insert(Library.end(), 9, 0xCC);
    }
    const std::vector<std::uint8_t> Packed = PackFilterImage(Library.data(), Library.size());
    EXPECT_LT(Packed.size(), Library.size() / 4);
    std::vector<std::uint8_t> Out;
    std::string Why;
    ASSERT_TRUE(Unpack(Packed, Out, Why)) << Why;
    EXPECT_EQ(Out, Library);
}

TEST(FilterImage, DamagedStreamsAreRefused)
{
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Stream;
    };
    const std::vector<TCase> Cases = {
        {"no size field", TStream().Byte({5, 0}).Bytes},
        {"negative size", TStream().Word(-1).Bytes},
        {"size beyond the limit", TStream().Word(INT_MAX).Bytes},
        {"truncated control word", TStream().Word(4).Byte({4, 0}).Bytes},
        {"truncated literal", TStream().Word(4).Word(4).Byte({1, 2, 3}).Bytes},
        {"literal past the input", TStream().Word(4).Word(1000000).Byte({1, 2, 3, 4}).Bytes},
        {"repeat without its byte", TStream().Word(4).Word(-4).Bytes},
        {"literal past the unpacked size", TStream().Word(2).Word(3).Byte({1, 2, 3}).Bytes},
        {"repeat past the unpacked size", TStream().Word(3).Word(-4).Byte({9}).Bytes},
        {"huge repeat", TStream().Word(3).Word(INT_MIN + 1).Byte({9}).Bytes},
        {"INT_MIN repeat", TStream().Word(3).Word(INT_MIN).Byte({9}).Bytes},
        {"runs short of the unpacked size", TStream().Word(6).Word(-4).Byte({0x41}).Bytes},
    };
    for (const TCase& C : Cases) {
        std::vector<std::uint8_t> Out{1, 2, 3};
        std::string Why;
        EXPECT_FALSE(Unpack(C.Stream, Out, Why)) << C.Name;
        EXPECT_TRUE(Out.empty()) << C.Name;
        EXPECT_FALSE(Why.empty()) << C.Name;
    }
}

TEST(FilterImage, ChecksumIsCrc32)
{
    const std::string Text = "123456789";
    EXPECT_EQ(FilterImageChecksum(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()),
              0xCBF43926u);
}

} // namespace

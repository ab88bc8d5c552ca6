// The H.264 access-unit judge on broken and edge inputs: whatever the bytes,
// it answers from inside the given size (the ASan pass reads past nothing),
// and only a unit whose first slice is an IDR picture starts a backward run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/H264Access.h"

namespace media = quorvid::platform::media;

namespace {

using Bytes = std::vector<std::uint8_t>;

// NAL headers: an access unit delimiter, SPS, PPS, SEI, a slice that is no
// IDR, an IDR slice, and an IDR header with the forbidden bit set.
constexpr std::uint8_t kAud = 0x09, kSps = 0x67, kPps = 0x68, kSei = 0x06, kSlice = 0x41, kIdr = 0x65,
                       kBadIdr = 0xE5;

struct IdrCase {
    const char* what;
    Bytes data;
    int lengthSize;
    bool idr;
};

TEST(H264Access, JudgesBrokenAndEdgeUnits)
{
    const IdrCase Cases[] = {
        // Byte stream.
        {"empty", {}, 0, false},
        {"a lone zero", {0}, 0, false},
        {"a truncated start code", {0, 0}, 0, false},
        {"a start code with no header", {0, 0, 1}, 0, false},
        {"a 4-byte start code with no header", {0, 0, 0, 1}, 0, false},
        {"3-byte start code, IDR", {0, 0, 1, kIdr, 0x88, 0x84}, 0, true},
        {"4-byte start code, IDR", {0, 0, 0, 1, kIdr, 0x88}, 0, true},
        {"IDR header as the very last byte", {0, 0, 1, kAud, 0x10, 0, 0, 1, kIdr}, 0, true},
        {"a slice that is no IDR", {0, 0, 1, kSlice, 0x9A}, 0, false},
        {"IDR in the second NAL", {0, 0, 1, kSei, 0x05, 0x01, 0x80, 0, 0, 1, kIdr, 0x88}, 0, true},
        {"parameter sets, then IDR",
         {0, 0, 0, 1, kAud, 0xF0, 0, 0, 0, 1, kSps, 0x64, 0, 0, 0, 1, kPps, 0xEB, 0, 0, 1, kIdr, 0x88},
         0,
         true},
        // 00 00 03 is an emulation-prevention byte, never a start code: the
        // "IDR" behind it is payload of the SEI.
        {"emulation bytes hide an IDR header", {0, 0, 1, kSei, 0, 0, 3, 1, kIdr, 0x88}, 0, false},
        {"emulation bytes before the real IDR", {0, 0, 1, kSei, 0, 0, 3, 1, 0x80, 0, 0, 1, kIdr}, 0, true},
        {"the first slice decides", {0, 0, 1, kSlice, 0x9A, 0, 0, 1, kIdr, 0x88}, 0, false},
        {"forbidden bit set", {0, 0, 1, kBadIdr, 0x88}, 0, false},
        {"bytes without any start code", {0x65, 0x65, 0x65, 0x65}, 0, false},
        {"trailing zeros after an SEI", {0, 0, 1, kSei, 0x80, 0, 0, 0, 0}, 0, false},
        // Length-prefixed ("avc").
        {"avc, empty", {}, 4, false},
        {"avc, IDR", {0, 0, 0, 2, kIdr, 0x88}, 4, true},
        {"avc, 1-byte lengths, IDR second", {1, kAud, 2, kIdr, 0x88}, 1, true},
        {"avc, 2-byte lengths, IDR second", {0, 2, kSei, 0x05, 0, 1, kIdr}, 2, true},
        {"avc, 3-byte lengths", {0, 0, 1, kIdr}, 3, true},
        {"avc, prefix cut short", {0, 0, 0}, 4, false},
        {"avc, length past the end", {0, 0, 0, 9, kIdr, 0x88}, 4, false},
        {"avc, huge length", {0xFF, 0xFF, 0xFF, 0xFF, kIdr}, 4, false},
        {"avc, second length past the end", {0, 0, 0, 1, kSei, 0, 0, 0, 7, kIdr}, 4, false},
        {"avc, zero length then IDR", {0, 0, 0, 0, 0, 0, 0, 1, kIdr}, 4, true},
        {"avc, only zero lengths", {0, 0, 0, 0, 0, 0, 0, 0}, 4, false},
        {"avc, zero length at the end", {0, 0, 0, 1, kSei, 0, 0, 0, 0}, 4, false},
        {"avc, slice that is no IDR first", {0, 0, 0, 1, kSlice, 0, 0, 0, 1, kIdr}, 4, false},
        {"avc, forbidden bit set", {0, 0, 0, 1, kBadIdr}, 4, false},
        // A length that reads as a start code (0x00000165) must not be taken
        // for one in length-prefixed data.
        {"avc, a length that looks like a start code", Bytes{0, 0, 1, 0x65}, 4, false},
        {"a length size beyond four", {0, 0, 0, 0, 1, kIdr}, 5, false},
        {"a negative length size", {0, 0, 1, kIdr}, -1, false},
    };
    for (const IdrCase& Case : Cases) {
        SCOPED_TRACE(Case.what);
        // A copy of exactly the unit's size, so the sanitizer sees any read
        // past its end.
        const auto Exact = std::make_unique<std::uint8_t[]>(Case.data.size() + (Case.data.empty() ? 1 : 0));
        std::copy(Case.data.begin(), Case.data.end(), Exact.get());
        EXPECT_EQ(media::HasIdrPicture(Case.data.empty() ? nullptr : Exact.get(), Case.data.size(),
                                       Case.lengthSize),
                  Case.idr);
    }
}

TEST(H264Access, ReadsTheLengthSizeOfAConfigurationRecord)
{
    const struct {
        const char* what;
        Bytes config;
        int lengthSize;
    } Cases[] = {
        {"empty", {}, 0},
        {"too short", {1, 0x64, 0, 0x1F}, 0},
        {"unknown version", {0, 0x64, 0, 0x1F, 0xFF}, 0},
        {"four bytes", {1, 0x64, 0, 0x1F, 0xFF, 0xE1}, 4},
        {"two bytes", {1, 0x64, 0, 0x1F, 0xFD}, 2},
        {"one byte", {1, 0x64, 0, 0x1F, 0xFC}, 1},
        {"the reserved size three", {1, 0x64, 0, 0x1F, 0xFE}, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.what);
        EXPECT_EQ(
            media::AvcLengthSize(Case.config.empty() ? nullptr : Case.config.data(), Case.config.size()),
            Case.lengthSize);
    }
}

} // namespace

/*
 * Reads and writes the title time code pack in the subcode blocks of a raw DV frame. SequencesOf
 * bounds how many 12,000-byte DIF sequences are walked. Blocks 1 and 2 of each sequence are used
 * only when their section type marks them as subcode, and FromPack decodes a pack's BCD digits,
 * rejecting blank or impossible codes. DvTimeCode prefers the frame's own code and asks the
 * transport only when the frame has none. WriteDvTimeCode goes the other way, stamping every pack
 * through Bcd.
 */
#include "platform/media/devices/DvTimeCode.h"

#include <algorithm>

namespace quorvid::platform::media {

namespace {

constexpr std::size_t kBlockSize = 80;
constexpr std::size_t kBlocksPerSequence = 150;
// 80 × 150 = 12,000 bytes, so 10 sequences make 120,000 bytes and 12 make 144,000, the NTSC and
// PAL frame sizes.
constexpr std::size_t kSequenceSize = kBlockSize * kBlocksPerSequence;
constexpr std::size_t kSyncBlocksPerSubcode = 6;
constexpr std::size_t kSyncBlockSize = 8;
constexpr std::size_t kPackOffset = 3; // in a sync block: its two ID bytes and parity come first
constexpr std::uint8_t kTitleTimeCode = 0x13;
constexpr unsigned kSubcodeSection = 1; // the section type in the top three bits of a block's first byte

// Sequences in a frame: 12 for 625/50 (the header's DSF bit), else 10.
std::size_t SequencesOf(const std::uint8_t* Frame, std::size_t Size)
{
    // A frame shorter than one sequence yields 0, which also keeps Frame[3] from being read past
    // the end.
    if (Size < kSequenceSize)
        return 0;
    const std::size_t declared = (Frame[3] & 0x80) ? 12 : 10;
    // Clamped to the whole sequences present: a 130,000-byte frame with the DSF bit set declares
    // 12 but yields 130000 / 12000 = 10.
    return std::min(declared, Size / kSequenceSize);
}

std::optional<int> Digits(std::uint8_t Byte, std::uint8_t TensMask)
{
    // The mask drops the bits above the tens digit: 0x59 with mask 0x7 gives 5 * 10 + 9 = 59,
    // while 0x3A is rejected for its units nibble of 10.
    const int tens = (Byte >> 4) & TensMask;
    const int units = Byte & 0x0F;
    if (units > 9)
        return std::nullopt;
    return tens * 10 + units;
}

std::optional<TapeTimeCode> FromPack(const std::uint8_t* Pack)
{
    if (Pack[0] != kTitleTimeCode)
        return std::nullopt;
    // All ones: no time code recorded here.
    if (Pack[1] == 0xFF && Pack[2] == 0xFF && Pack[3] == 0xFF && Pack[4] == 0xFF)
        return std::nullopt;
    const auto frames = Digits(Pack[1], 0x3);
    const auto seconds = Digits(Pack[2], 0x7);
    const auto minutes = Digits(Pack[3], 0x7);
    const auto hours = Digits(Pack[4], 0x3);
    // The masks still let through tens that make impossible values, such as 7 tens of seconds, so
    // each field is also range-checked.
    if (!frames || !seconds || !minutes || !hours || *frames > 29 || *seconds > 59 || *minutes > 59 ||
        *hours > 23)
        return std::nullopt;
    return TapeTimeCode{*hours, *minutes, *seconds, *frames};
}

std::uint8_t Bcd(int Value)
{
    // Packs two decimal digits into one byte, 23 becoming 0x23; callers keep Value in 0..59, so
    // the tens fit in the high nibble.
    return std::uint8_t(((Value / 10) << 4) | (Value % 10));
}

} // namespace

std::optional<TapeTimeCode> ReadDvTimeCode(const std::uint8_t* Frame, std::size_t Size)
{
    if (!Frame)
        return std::nullopt;
    const std::size_t sequences = SequencesOf(Frame, Size);
    for (std::size_t sequence = 0; sequence < sequences; ++sequence)
        for (std::size_t block = 1; block <= 2; ++block) {
            const std::size_t at = sequence * kSequenceSize + block * kBlockSize;
            // A block is read only when all 80 of its bytes lie inside Frame and its top three
            // bits mark a subcode section.
            if (at + kBlockSize > Size || (Frame[at] >> 5) != kSubcodeSection)
                continue;
            // Pack offsets for sync blocks 0..5 are 6, 14, ..., 46 bytes into the block, so the
            // five pack bytes end by byte 51 of 80; the first pack that decodes wins, in sequence
            // and then block order.
            for (std::size_t sync = 0; sync < kSyncBlocksPerSubcode; ++sync)
                if (const auto code = FromPack(Frame + at + 3 + sync * kSyncBlockSize + kPackOffset))
                    return code;
        }
    return std::nullopt;
}

DeviceStatus DvTimeCode(const std::uint8_t* Frame, std::size_t Size, const TapeTransport* Transport,
                        TapeTimeCode& Code)
{
    // A decodable code in the frame wins without touching the transport. With no transport the
    // result is Unavailable and Code is left untouched; otherwise the transport's own status is
    // passed on.
    if (const auto code = ReadDvTimeCode(Frame, Size)) {
        Code = *code;
        return DeviceStatus::Ok;
    }
    if (!Transport)
        return DeviceStatus::Unavailable;
    return Transport->timeCode(Code);
}

bool WriteDvTimeCode(std::uint8_t* Frame, std::size_t Size, const TapeTimeCode& Code)
{
    const std::size_t sequences = Frame ? SequencesOf(Frame, Size) : 0;
    // Every check runs before any byte is written, so a bad code or a frame shorter than one
    // sequence leaves Frame unchanged.
    if (sequences == 0 || Code.hours < 0 || Code.hours > 23 || Code.minutes < 0 || Code.minutes > 59 ||
        Code.seconds < 0 || Code.seconds > 59 || Code.frames < 0 || Code.frames > 29)
        return false;
    bool written = false;
    for (std::size_t sequence = 0; sequence < sequences; ++sequence)
        for (std::size_t block = 1; block <= 2; ++block) {
            std::uint8_t* subcode = Frame + sequence * kSequenceSize + block * kBlockSize;
            // Blocks not marked as subcode are skipped; when none of the candidate blocks is one,
            // written stays false and so does the result.
            if ((subcode[0] >> 5) != kSubcodeSection)
                continue;
            for (std::size_t sync = 0; sync < kSyncBlocksPerSubcode; ++sync) {
                std::uint8_t* pack = subcode + 3 + sync * kSyncBlockSize + kPackOffset;
                pack[0] = kTitleTimeCode;
                pack[1] = Bcd(Code.frames);
                pack[2] = Bcd(Code.seconds);
                pack[3] = Bcd(Code.minutes);
                pack[4] = Bcd(Code.hours);
                written = true;
            }
        }
    return written;
}

} // namespace quorvid::platform::media

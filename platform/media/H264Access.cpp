#include "platform/media/H264Access.h"

#include <optional>

namespace quorvid::platform::media {

namespace {

// What a NAL header says of its picture: the first slice (types 1 to 5)
// decides, an IDR slice for and any other slice or a broken header against;
// the rest says nothing.
std::optional<bool> IdrVerdict(std::uint8_t Header)
{
    if (Header & 0x80)
        return false;
    const int Type = Header & 0x1F;
    if (Type == 5)
        return true;
    if (Type >= 1 && Type <= 4)
        return false;
    return std::nullopt;
}

// Where the NAL header after the next start code at or after From sits;
// Size when there is none with a header byte behind it.
std::size_t NextNalHeader(const std::uint8_t* Data, std::size_t Size, std::size_t From)
{
    for (std::size_t At = From; Size >= 3 && At <= Size - 3; ++At) {
        if (Data[At + 2] > 1) {
            // No start code can end at At + 2 or start before At + 3.
            At += 2;
            continue;
        }
        if (Data[At] == 0 && Data[At + 1] == 0 && Data[At + 2] == 1)
            return At + 3 < Size ? At + 3 : Size;
    }
    return Size;
}

} // namespace

int AvcLengthSize(const std::uint8_t* Config, std::size_t Size)
{
    // configurationVersion 1, profile, compatibility, level, then six
    // reserved bits and lengthSizeMinusOne.
    if (!Config || Size < 5 || Config[0] != 1)
        return 0;
    const int LengthSize = (Config[4] & 0x03) + 1;
    return LengthSize == 3 ? 0 : LengthSize;
}

bool HasIdrPicture(const std::uint8_t* Data, std::size_t Size, int LengthSize)
{
    if (!Data || Size == 0 || LengthSize < 0 || LengthSize > 4)
        return false;
    if (LengthSize == 0) {
        for (std::size_t Header = NextNalHeader(Data, Size, 0); Header < Size;
             Header = NextNalHeader(Data, Size, Header + 1)) {
            if (const auto Verdict = IdrVerdict(Data[Header]))
                return *Verdict;
        }
        return false;
    }
    const std::size_t Prefix = std::size_t(LengthSize);
    std::size_t At = 0;
    while (Size - At >= Prefix) {
        std::size_t Length = 0;
        for (std::size_t I = 0; I < Prefix; ++I)
            Length = (Length << 8) | Data[At + I];
        At += Prefix;
        // An empty unit carries nothing to judge; the next one may.
        if (Length == 0)
            continue;
        if (Length > Size - At)
            return false;
        if (const auto Verdict = IdrVerdict(Data[At]))
            return *Verdict;
        At += Length;
    }
    return false;
}

} // namespace quorvid::platform::media

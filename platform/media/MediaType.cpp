/*
 * Converts a Guid to and from its 38-character braced text. GuidToText prints every field as
 * upper-case hex with snprintf. GuidFromText first checks the length, the braces and the four
 * dashes by position, then reads each field with ReadHex at fixed offsets.
 */
#include "platform/media/MediaType.h"

#include <cctype>
#include <cstdio>

namespace quorvid::platform::media {

namespace {

// Gives the value of one hex digit, or -1, which ReadHex treats as a failed parse.
int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// Reads Count hex digits at Pos; false when one is not a hex digit.
bool ReadHex(std::string_view Text, std::size_t Pos, int Count, std::uint64_t& Value)
{
    Value = 0;
    for (int i = 0; i < Count; ++i) {
        const int digit = HexValue(Text[Pos + i]);
        if (digit < 0)
            return false;
        Value = (Value << 4) | std::uint64_t(digit);
    }
    return true;
}

} // namespace

std::string GuidToText(const Guid& Value)
{
    // The 38 characters and the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(Value.data1), unsigned(Value.data2), unsigned(Value.data3), Value.data4[0],
                  Value.data4[1], Value.data4[2], Value.data4[3], Value.data4[4], Value.data4[5],
                  Value.data4[6], Value.data4[7]);
    return text;
}

std::optional<Guid> GuidFromText(std::string_view Text)
{
    // Fixed layout: braces at 0 and 37 and dashes at 9, 14, 19 and 24. Any other length or layout
    // is rejected before a digit is read.
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}' || Text[9] != '-' || Text[14] != '-' ||
        Text[19] != '-' || Text[24] != '-')
        return std::nullopt;
    Guid result;
    std::uint64_t value = 0;
    if (!ReadHex(Text, 1, 8, value))
        return std::nullopt;
    result.data1 = std::uint32_t(value);
    if (!ReadHex(Text, 10, 4, value))
        return std::nullopt;
    result.data2 = std::uint16_t(value);
    if (!ReadHex(Text, 15, 4, value))
        return std::nullopt;
    result.data3 = std::uint16_t(value);
    // These are the last eight bytes: two in the fourth group (20, 22), then six in the fifth (25
    // to 35), which skips the dash at 24.
    const std::size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(Text, bytePos[i], 2, value))
            return std::nullopt;
        result.data4[i] = std::uint8_t(value);
    }
    return result;
}

} // namespace quorvid::platform::media

#pragma once
// Four-character codes as RIFF files, codecs and media types store them: the
// first character in the lowest byte.

#include <cstdint>
#include <string>

namespace quorvid::platform {

constexpr std::uint32_t makeFourCC(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

// The four characters of a code; bytes outside printable ASCII become '?', so
// the text is safe to log and to show.
inline std::string fourCCText(std::uint32_t code)
{
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>((code >> (8 * i)) & 0xFF);
        if (byte >= 0x20 && byte < 0x7F)
            text[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    return text;
}

} // namespace quorvid::platform

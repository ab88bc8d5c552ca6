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

// The video codecs the recorder and the capture component know by code: the
// handler of an AVI video stream and the compression of its format.
inline constexpr std::uint32_t kFourccMSVC = makeFourCC('M', 'S', 'V', 'C'); // Microsoft Video 1
inline constexpr std::uint32_t kFourccMJPG = makeFourCC('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kFourccZMBV = makeFourCC('Z', 'M', 'B', 'V');
inline constexpr std::uint32_t kFourccHFYU = makeFourCC('H', 'F', 'Y', 'U');
inline constexpr std::uint32_t kFourccFMP4 = makeFourCC('F', 'M', 'P', '4');
inline constexpr std::uint32_t kFourccH264 = makeFourCC('H', '2', '6', '4');
inline constexpr std::uint32_t kFourccDIB = makeFourCC('D', 'I', 'B', ' '); // uncompressed

} // namespace quorvid::platform

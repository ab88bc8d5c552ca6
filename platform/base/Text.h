#pragma once
// Blank tests and trimming as profile files and names use them: a blank is any
// byte from 0 to 32 (space, tab, line breaks and other control bytes).

#include <algorithm>
#include <string_view>

namespace quorvid::platform {

constexpr bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// True for an empty text or one made of blanks only.
constexpr bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return isBlank(c); });
}

constexpr std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace quorvid::platform

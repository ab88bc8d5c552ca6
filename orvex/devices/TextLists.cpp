/*
 * Keeps lists as text with one entry per line, splits and joins them, finds entries without regard
 * to ASCII case, and handles file names, file sizes and UTF-8 to UTF-16. JoinLines runs each entry
 * through DisplayText, so its output splits back into the same number of entries with SplitLines.
 * The index-based lookups split the whole text again on each call.
 */
#include "orvex/devices/TextLists.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace quorvid::orvex {

std::string UpperCase(std::string Text)
{
    for (auto& c : Text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

bool SameTextIgnoringCase(const std::string& A, const std::string& B)
{
    // Unequal lengths fail at once, which also keeps std::equal from reading past the end of B.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            // CR LF counts as one break: "a\r\nb" gives two lines, while "a\n\nb" gives three, the
            // middle one empty.
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    // A trailing empty piece is dropped: "a\n" gives one line and an empty Text gives none.
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

std::string DisplayText(const std::string& Text)
{
    std::string shown;
    shown.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Text[i]);
        const auto next = [&](std::size_t k) {
            // Reading past the end yields 0, which no branch below accepts as a continuation byte,
            // so a cut-off sequence is copied as it stands.
            return i + k < Text.size() ? static_cast<unsigned char>(Text[i + k]) : 0;
        };
        if (byte < 0x20 || byte == 0x7F) {
            shown += ' ';
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            shown += ' '; // U+0080..U+009F
            ++i;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            shown += ' '; // U+2028, U+2029
            i += 2;
        } else {
            shown += Text[i];
        }
    }
    return shown;
}

std::string JoinLines(const std::vector<std::string>& Lines)
{
    std::string text;
    for (const auto& line : Lines)
        text += DisplayText(line) + "\r\n";
    return text;
}

int LineCount(const std::string& Text)
{
    // Counts what SplitLines yields, so "" is 0 and "a\r\n" is 1.
    return int(SplitLines(Text).size());
}

int IndexInTextList(const std::string& Text, const std::string& Item)
{
    const auto lines = SplitLines(Text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (SameTextIgnoringCase(lines[i], Item))
            return int(i);
    return -1;
}

std::string ItemOfTextList(const std::string& Text, int Index)
{
    const auto lines = SplitLines(Text);
    if (Index < 0 || Index >= int(lines.size()))
        return {};
    return lines[Index];
}

void MoveToFront(std::vector<std::string>& List, const std::string& Item)
{
    // The search starts at 1, so an item already first, or absent, leaves the list unchanged; only
    // the first match is moved.
    for (std::size_t i = 1; i < List.size(); ++i)
        if (SameTextIgnoringCase(List[i], Item)) {
            std::string moved = std::move(List[i]);
            List.erase(List.begin() + std::ptrdiff_t(i));
            List.insert(List.begin(), std::move(moved));
            return;
        }
}

int LastPos(char Character, const std::string& Text)
{
    const auto pos = Text.rfind(Character);
    // Position counted from 1: '/' in "a/b/c" is found at index 3 and gives 4.
    return pos == std::string::npos ? 0 : int(pos) + 1;
}

std::string ChangeExtension(const std::string& Extension, const std::string& FileName)
{
    const auto slash = FileName.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = FileName.rfind('.');
    // dot > nameStart keeps a dot in a folder name or at the start of the name from counting:
    // "a.b/c" gives "a.b/c.txt" and ".profile" gives ".profile.txt".
    if (dot != std::string::npos && dot > nameStart)
        return FileName.substr(0, dot + 1) + Extension;
    return FileName + "." + Extension;
}

std::u16string ToWideString(const std::string& Text)
{
    std::u16string wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t size = Text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xF4) {
            const std::size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t value = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            std::size_t k = 1;
            for (; k < need && i + k < size && (bytes[i + k] & 0xC0) == 0x80; ++k)
                value = (value << 6) | (bytes[i + k] & 0x3F);
            const char32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
            // Overlong forms, values past U+10FFFF and encoded surrogates are refused: E0 80 80
            // decodes to 0, below 0x800.
            if (k == need && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                code = value;
                length = need;
            } else {
                // A refused sequence consumes its lead and the continuation bytes read, giving one
                // U+FFFD for all of them.
                length = std::max<std::size_t>(1, k);
            }
        }
        // Values above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
        // 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide += char16_t(0xD800 + (code >> 10));
            wide += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            wide += char16_t(code);
        }
        i += length;
    }
    return wide;
}

std::int64_t FileSize64(const std::string& Path)
{
    std::error_code error;
    // An empty path, a folder, a missing file or a failed check all give -1.
    if (Path.empty() || !std::filesystem::is_regular_file(Path, error) || error)
        return -1;
    const auto size = std::filesystem::file_size(Path, error);
    return error ? -1 : std::int64_t(size);
}

} // namespace quorvid::orvex

// Text lists with one entry a line (how devices, sizes, inputs and formats
// are offered and chosen by index), case-blind comparison of names, and file
// names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvid::orvex {

// Upper case and case-blind comparison of ASCII letters (names of devices,
// pins and drivers); other bytes are left as they are.
std::string UpperCase(std::string Text);
bool SameTextIgnoringCase(const std::string& A, const std::string& B);

// Text from outside (device, driver and pin names) made fit to show as one
// entry of a list: every control character (C0, DEL, C1) and the Unicode line
// and paragraph separators become a blank, so a name can never span lines.
std::string DisplayText(const std::string& Text);

// Lines split at CR LF, LF or CR; a final line break ends the last line.
std::vector<std::string> SplitLines(const std::string& Text);
// CR LF after each line; every line passes through DisplayText first, so the
// result has exactly one line per entry.
std::string JoinLines(const std::vector<std::string>& Lines);
int LineCount(const std::string& Text);
int IndexInTextList(const std::string& Text, const std::string& Item); // case-insensitive, -1 absent
std::string ItemOfTextList(const std::string& Text, int Index);
void MoveToFront(std::vector<std::string>& List, const std::string& Item);
int LastPos(char Character, const std::string& Text); // 1-based, 0 when absent

// Replaces (or adds) the extension of the last path component only, so a dot
// in a folder name is never taken for the extension; a leading dot (a hidden
// file) is part of the name. Extension is given without its dot.
std::string ChangeExtension(const std::string& Extension, const std::string& FileName);
// UTF-16 form of UTF-8 text (malformed bytes become U+FFFD).
std::u16string ToWideString(const std::string& Text);
// Size of exactly this file (no wildcards), -1 when it is not a regular file.
std::int64_t FileSize64(const std::string& Path);

} // namespace quorvid::orvex

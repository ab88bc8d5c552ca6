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

// Lines split at CR LF, LF or CR; a final line break ends the last line.
std::vector<std::string> SplitLines(const std::string& Text);
std::string JoinLines(const std::vector<std::string>& Lines); // CR LF after each line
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

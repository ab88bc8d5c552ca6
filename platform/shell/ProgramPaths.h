#pragma once
// Where the running program and its read-only resources (Lang/, skin/, help/,
// AlarmSound/) are.
//
// Resources: the source tree's data/ folder while the program runs from its
// build tree; once installed, <prefix>/share/quorvid, found next to the
// program (<program folder>/../share/quorvid) so a moved installation still
// finds its files, else at the prefix it was built for.

#include <filesystem>

namespace quorvid::platform {

// The program file (/proc/self/exe resolved); empty if it cannot be read.
std::filesystem::path programFile();

// The folder of the program file.
std::filesystem::path programFolder();

// The folder of the read-only resources for a program at programFolder.
std::filesystem::path resourceFolderFor(const std::filesystem::path& programFolder);

// resourceFolderFor(programFolder()).
std::filesystem::path resourceFolder();

} // namespace quorvid::platform

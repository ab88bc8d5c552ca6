#pragma once
// The clipboard contents that hand a list of files to a file manager: a
// paste there copies them. Built from the paths' raw bytes; putting them on
// the clipboard is the window's business.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvid::platform {

struct FileClipboard {
    // text/uri-list: one percent-encoded file:// URL a line, each ended by CRLF.
    std::string uriList;
    // x-special/gnome-copied-files: "copy", then the URLs, one a line.
    std::string gnomeCopiedFiles;
    // text/plain: the paths as they are, one a line.
    std::string plainText;
};

inline constexpr const char* kUriListMime = "text/uri-list";
inline constexpr const char* kGnomeCopiedFilesMime = "x-special/gnome-copied-files";
inline constexpr const char* kPlainTextMime = "text/plain";

// Empty contents for an empty list.
FileClipboard buildFileClipboard(const std::vector<std::filesystem::path>& files);

} // namespace quorvid::platform

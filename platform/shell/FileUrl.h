#pragma once
// Paths as the desktop exchanges them: file:// URLs and the percent-encoded
// paths of the trash's info files. Encoding works on the path's raw bytes,
// so a name that is not UTF-8 survives the round trip.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvid::platform {

// Every byte outside A-Z a-z 0-9 - . _ ~ and "/" as %XX (upper-case hex).
std::string percentEncodePath(std::string_view bytes);

// The bytes of a %XX-encoded text; nothing for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

// "file://" + the absolute path (made absolute against the current folder,
// never resolved through links), percent-encoded. A leading "-" of a name
// can never be read as an option once it is a URL.
std::string fileUrl(const std::filesystem::path& path);

} // namespace quorvid::platform

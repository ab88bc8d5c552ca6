#pragma once
// The thumbnail rule: every recorded video has a JPEG picture of the same
// base name with the extension ".jpg" beside it. Lists show a video only with
// its thumbnail and never show a video's thumbnail as a picture of its own.
// Extensions compare case-insensitively ("Clip.AVI" beside "Clip.jpg").

#include <cstdint>
#include <string>

namespace quorvid::app {

enum TVideoFileKind : std::uint8_t { vfAVI = 0, vfMPG = 1, vfWMV = 2, vfASF = 3, vfNone = 4 };
enum TMediaKind : std::uint8_t { mkPicture = 0, mkVideo = 1, mkOther = 2 };

// ".jpg"/".bmp" pictures, ".avi"/".wmv"/".mpg"/".asf" videos, else other.
TMediaKind MediaKindOf(const std::string& FileName);

// The video of the same base name: ".avi", ".wmv", ".asf", ".mpg" are tried
// in that order and the last one that exists wins. Any spelling of the
// extension is found.
bool FindCompanionVideo(const std::string& FileName, std::string& Video, TVideoFileKind& Kind);

// The ".jpg" of the same base name (any spelling of the extension).
bool FindCompanionPicture(const std::string& FileName, std::string& Picture);

// The file name without its last four characters ("/a/Clip.avi" -> "/a/Clip").
std::string BaseWithoutExtension(const std::string& FileName);

} // namespace quorvid::app

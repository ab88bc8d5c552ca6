/*
 * Classifies media files by their last four characters and finds the video or ".jpg" picture that
 * shares a file's base name. Both finders strip four characters with BaseWithoutExtension and pass
 * the base to findWithExtension. That helper tries the exact spelling first, then scans the folder
 * comparing only the extension case-insensitively. FindCompanionVideo searches every video
 * extension without stopping, so when several exist the one last in its order wins.
 */
#include "app/MediaFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace quorvid::app {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text)
{
    // The lambda takes unsigned char so bytes above 127 reach toupper as non-negative values,
    // which it requires.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lastFour(const std::string& name)
{
    // Names shorter than four characters have no extension here: "a.b" gives "", so MediaKindOf
    // reports mkOther.
    return name.size() >= 4 ? upper(name.substr(name.size() - 4)) : std::string();
}

// The file in base's folder whose name is base's name + ext in any spelling
// of ext; the exact spelling first.
std::string findWithExtension(const std::string& base, const std::string& ext)
{
    std::error_code ec;
    const std::string exact = base + ext;
    if (fs::is_regular_file(exact, ec))
        return exact;
    const fs::path basePath(base);
    // A bare name such as "Clip" has no parent, so the current folder is scanned and the returned
    // path is just the matching file name.
    const fs::path folder = basePath.parent_path().empty() ? fs::path(".") : basePath.parent_path();
    const std::string stem = basePath.filename().string();
    const std::string wanted = upper(ext);
    // Any error opening or advancing the iterator ends the scan quietly, so an unreadable folder
    // yields "".
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Example: stem "Clip" with ext ".avi" matches "Clip.AVI" (8 characters, prefix "Clip",
        // upper-cased suffix ".AVI"), while "Clip2.avi" fails on length and "clip.avi" fails on
        // the case-sensitive stem.
        if (name.size() == stem.size() + ext.size() && name.compare(0, stem.size(), stem) == 0 &&
            upper(name.substr(stem.size())) == wanted) {
            std::error_code typeError;
            if (it->is_regular_file(typeError))
                return (basePath.parent_path() / name).string();
        }
    }
    return {};
}

} // namespace

std::string BaseWithoutExtension(const std::string& FileName)
{
    // "/a/Clip.avi" gives "/a/Clip"; names of four or fewer characters give "", which both finders
    // treat as having no companion.
    return FileName.size() >= 4 ? FileName.substr(0, FileName.size() - 4) : std::string();
}

TMediaKind MediaKindOf(const std::string& FileName)
{
    const std::string ext = lastFour(FileName);
    if (ext == ".JPG" || ext == ".BMP")
        return mkPicture;
    if (ext == ".AVI" || ext == ".WMV" || ext == ".MPG" || ext == ".ASF")
        return mkVideo;
    return mkOther;
}

bool FindCompanionVideo(const std::string& FileName, std::string& Video, TVideoFileKind& Kind)
{
    // Kind is reset up front, but Video keeps whatever it held when nothing is found.
    Kind = vfNone;
    bool found = false;
    const std::string base = BaseWithoutExtension(FileName);
    if (base.empty())
        return false;
    const std::pair<const char*, TVideoFileKind> order[] = {
        {".avi", vfAVI}, {".wmv", vfWMV}, {".asf", vfASF}, {".mpg", vfMPG}};
    // There is no break, so with Clip.avi and Clip.mpg both present, Video ends as the .mpg file
    // and Kind as vfMPG.
    for (const auto& [ext, kind] : order) {
        const std::string file = findWithExtension(base, ext);
        if (!file.empty()) {
            Video = file;
            Kind = kind;
            found = true;
        }
    }
    return found;
}

bool FindCompanionPicture(const std::string& FileName, std::string& Picture)
{
    Picture.clear();
    const std::string base = BaseWithoutExtension(FileName);
    if (base.empty())
        return false;
    Picture = findWithExtension(base, ".jpg");
    return !Picture.empty();
}

} // namespace quorvid::app

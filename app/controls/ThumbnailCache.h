#pragma once
// The desktop's shared thumbnail cache on disk, so a folder browsed once is
// shown at once after a restart, and thumbnails other desktop programs made
// are used too.
//
// Layout (the freedesktop thumbnail convention): <root>/normal holds
// thumbnails that fit 128x128, <root>/large those that fit 256x256; root is
// $XDG_CACHE_HOME/thumbnails. An entry is named after the MD5 of the file's
// canonical file:// URI (hex, lower case) + ".png" and carries the URI in
// its Thumb::URI text and the file's modification time in seconds in
// Thumb::MTime (and its size in Thumb::Size). An entry counts only when both
// match the file now: a damaged, foreign or stale entry is ignored, and the
// caller's Store replaces it. Entries are written atomically (a private
// temporary file renamed into place) as 0600 files in 0700 folders; nothing
// inside the cache root is ever thumbnailed into it.
//
// Stateless beyond its root: any number of threads may call it at once.

#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvid::app {

class PersistentThumbnailCache {
public:
    // An empty root disables the cache: Load finds nothing, Store writes nothing.
    explicit PersistentThumbnailCache(std::filesystem::path root = {});

    // $XDG_CACHE_HOME/thumbnails when that is set and absolute, else
    // <home>/.cache/thumbnails; empty when there is no home either.
    static std::filesystem::path DefaultRoot();
    // The canonical URI of an absolute path: "file://" + the path's raw
    // bytes, with everything but A-Z a-z 0-9 and -._~!$&'()*+,:=@/ as %XX
    // (upper-case hex), as the desktop's other programs write it.
    static std::string UriOf(const std::string& absolutePath);
    // The box of the size folder that holds thumbnails for cell (128 normal,
    // 256 large); 0 when the cell is bigger than both.
    static int BoxFor(QSize cell);

    bool Enabled() const { return !root_.empty(); }
    const std::filesystem::path& Root() const { return root_; }
    // Where the entry of uri lives for the box's size folder.
    std::filesystem::path EntryPath(const std::string& uri, int box) const;
    // Whether path lies inside the cache root.
    bool Covers(const std::string& absolutePath) const;

    // The entry of the file at absolutePath, modified at mtime (seconds) with
    // size bytes; a null image when there is none that matches.
    QImage Load(const std::string& absolutePath, std::int64_t mtime, std::int64_t size, int box) const;
    // Writes picture (within the box) as the file's entry; false with the
    // reason in why when it cannot.
    bool Store(const std::string& absolutePath, std::int64_t mtime, std::int64_t size, int box,
               const QImage& picture, std::string* why = nullptr) const;

private:
    std::filesystem::path root_;
};

} // namespace quorvid::app

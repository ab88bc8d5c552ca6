/*
 * Reads and writes entries of the shared on-disk thumbnail cache. Load turns the file's path into
 * its URI with UriOf, finds the entry through EntryPath (the MD5 of the URI, under "normal" or
 * "large"), reads it with readSmallFile, and keeps it only when its stored size fits the box and
 * its URI, mtime and optional size texts match the file. Store refuses a picture that does not fit
 * the box and any file under the root, makes the folders, encodes the PNG in memory with the texts
 * attached, and writes it to a temporary file that is then renamed over the entry.
 */
#include "app/controls/ThumbnailCache.h"

#include "platform/shell/Folders.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::app {

namespace fs = std::filesystem;

namespace {

// No sane entry of a 256-pixel thumbnail comes near this.
constexpr qint64 kMaxEntryBytes = 4ll << 20;

// These keys name the PNG texts; Load compares them and Store writes them.
const char* const kUriKey = "Thumb::URI";
const char* const kMTimeKey = "Thumb::MTime";
const char* const kSizeKey = "Thumb::Size";

// why is optional, and each failing path of Store reports through here.
void setWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

bool keptInUri(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL, so the c != '\0' test makes a zero byte get escaped
    // rather than kept.
    return std::strchr("-._~!$&'()*+,:=@/", c) != nullptr && c != '\0';
}

// A folder of the cache, made private to the user when it is made here.
bool ensureFolder(const fs::path& folder, std::string* why)
{
    // The 0700 mode applies only when this call creates the folder; an existing folder is accepted
    // with its mode left as it is.
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    const int err = errno;
    struct stat info {};
    // EEXIST alone is not enough: a non-folder with that name still fails, with the original error
    // reported.
    if (err == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    setWhy(why, folder.string() + ": " + std::strerror(err));
    return false;
}

bool readSmallFile(const fs::path& file, QByteArray& bytes)
{
    // An entry is a plain file of ours: a link or a FIFO placed there is not read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The size comes from the opened descriptor, and empty or oversized files are refused before
    // any memory is allocated.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              info.st_size <= kMaxEntryBytes;
    if (ok) {
        bytes.resize(static_cast<qsizetype>(info.st_size));
        qsizetype done = 0;
        // read may return fewer bytes than asked for, so it loops; EINTR retries, and an early end
        // (the file shrank) leaves done short, so ok is false.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    return ok;
}

// Pictures without a transparent pixel (every JPEG) are kept without an
// alpha channel: a quarter fewer bytes to compress.
bool hasTransparency(const QImage& picture)
{
    if (!picture.hasAlphaChannel())
        return false;
    // Converting first lets one loop read the alpha of any format that has an alpha channel.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return true;
    }
    return false;
}

bool parseInteger(const QString& text, std::int64_t& value)
{
    bool ok = false;
    // toLongLong reports failure for empty or non-numeric text, so an entry without a valid number
    // is refused.
    value = text.trimmed().toLongLong(&ok);
    return ok;
}

} // namespace

PersistentThumbnailCache::PersistentThumbnailCache(fs::path root) : root_(std::move(root)) {}

fs::path PersistentThumbnailCache::DefaultRoot()
{
    // A relative XDG_CACHE_HOME is ignored, and the home-folder default is used instead.
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] == '/')
        return fs::path(cacheHome) / "thumbnails";
    const fs::path home = platform::homeFolder();
    if (home.empty())
        return {};
    return home / ".cache" / "thumbnails";
}

std::string PersistentThumbnailCache::UriOf(const std::string& absolutePath)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolutePath.size() * 3);
    for (const char ch : absolutePath) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInUri(c)) {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

int PersistentThumbnailCache::BoxFor(QSize cell)
{
    // Example: a 100x200 cell does not fit 128 but fits 256, giving 256; a 300x100 cell fits
    // neither, giving 0.
    for (const int box : {128, 256})
        if (cell.width() <= box && cell.height() <= box)
            return box;
    return 0;
}

fs::path PersistentThumbnailCache::EntryPath(const std::string& uri, int box) const
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex();
    // toHex writes lower-case hex. Any box above 128 lands in "large", so callers are expected to
    // pass BoxFor's values.
    return root_ / (box > 128 ? "large" : "normal") / (digest.toStdString() + ".png");
}

bool PersistentThumbnailCache::Covers(const std::string& absolutePath) const
{
    if (root_.empty())
        return false;
    // The comparison is lexical on normalized paths, and symlinks are not resolved. Example: a
    // root of /h/.cache/thumbnails covers /h/.cache/thumbnails/normal/x.png, but not
    // /h/.cache/thumb, which differs at the last component.
    const fs::path path = fs::path(absolutePath).lexically_normal();
    const fs::path root = root_.lexically_normal();
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) // a trailing "/" of the root
            continue;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

QImage PersistentThumbnailCache::Load(const std::string& absolutePath, std::int64_t mtime, std::int64_t size,
                                      int box) const
{
    if (root_.empty() || box <= 0)
        return {};
    const std::string uri = UriOf(absolutePath);
    QByteArray bytes;
    static const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
    // An unreadable entry, or one whose bytes do not begin with the signature, is dropped before
    // any decoder sees it.
    if (!readSmallFile(EntryPath(uri, box), bytes) || !bytes.startsWith(kPngSignature))
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // size() reads only the header, so an oversized entry is refused before its pixels are
    // decoded.
    const QSize stored = reader.size();
    // An entry bigger than its folder's box is not one of the cache's.
    if (!stored.isValid() || stored.isEmpty() || stored.width() > box || stored.height() > box)
        return {};
    QImage picture = reader.read();
    if (picture.isNull())
        return {};
    std::int64_t storedTime = 0;
    std::int64_t storedSize = 0;
    // Comparing the stored URI rejects an entry that carries another file's URI under this name.
    // The mtime must match exactly.
    if (picture.text(kUriKey).toStdString() != uri || !parseInteger(picture.text(kMTimeKey), storedTime) ||
        storedTime != mtime)
        return {};
    // The size is optional in the convention; when present it must match too.
    const QString sizeText = picture.text(kSizeKey);
    if (!sizeText.isEmpty() && (!parseInteger(sizeText, storedSize) || storedSize != size))
        return {};
    return picture;
}

bool PersistentThumbnailCache::Store(const std::string& absolutePath, std::int64_t mtime, std::int64_t size,
                                     int box, const QImage& picture, std::string* why) const
{
    if (root_.empty() || box <= 0) {
        setWhy(why, "no cache");
        return false;
    }
    // The cheap checks run before hashing and folder creation, so a refused call touches nothing
    // on disk.
    if (picture.isNull() || picture.width() > box || picture.height() > box) {
        setWhy(why, "the picture does not fit the cache's size");
        return false;
    }
    if (Covers(absolutePath)) {
        setWhy(why, "the file is inside the thumbnail cache");
        return false;
    }
    const std::string uri = UriOf(absolutePath);
    const fs::path entry = EntryPath(uri, box);
    // The cache's own folders are private; $XDG_CACHE_HOME is made when missing.
    if (!ensureFolder(root_.parent_path(), why) || !ensureFolder(root_, why) ||
        !ensureFolder(entry.parent_path(), why))
        return false;

    // Encoding into memory first means a failed encode leaves no file behind.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The texts go on the image: the writer's own text option splits a
        // key at its first ':', which would cut "Thumb::URI" short.
        QImage entryPicture =
            picture.convertToFormat(hasTransparency(picture) ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        entryPicture.setText(kUriKey, QString::fromStdString(uri));
        entryPicture.setText(kMTimeKey, QString::number(mtime));
        // The size is always written, so a later Load of this entry checks it too.
        entryPicture.setText(kSizeKey, QString::number(size));
        entryPicture.setText("Software", "Quorvid");
        QImageWriter writer(&buffer, "png");
        // zlib's fast level: a quarter of the default's time for a third
        // more bytes, which matters when a thousand pictures are listed.
        writer.setCompression(10);
        if (!writer.write(entryPicture)) {
            setWhy(why, writer.errorString().toStdString());
            return false;
        }
    }
    // mkstemp makes the file 0600 and unique, so readers never see half an entry.
    std::string temporary = entry.string() + ".XXXXXX";
    // mkostemp rewrites the XXXXXX of temporary in place, which is why a mutable string is used.
    // The file sits in the entry's folder, so the rename stays within one filesystem.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, entry.parent_path().string() + ": " + std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The write loop's errno is kept here, before close and rename can change it.
    const int writeError = done == bytes.size() ? 0 : errno;
    const bool closed = ::close(fd) == 0;
    // rename swaps the complete file in for any old entry in one step; on any failure the
    // temporary is unlinked, so no stray file remains.
    if (done != bytes.size() || !closed || ::rename(temporary.c_str(), entry.c_str()) != 0) {
        const int err = writeError ? writeError : errno;
        ::unlink(temporary.c_str());
        // When neither step left an error number, EIO is reported.
        setWhy(why, entry.string() + ": " + std::strerror(err ? err : EIO));
        return false;
    }
    return true;
}

} // namespace quorvid::app

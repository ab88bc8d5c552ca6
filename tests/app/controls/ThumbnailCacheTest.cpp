// The browser's thumbnails kept in the desktop's thumbnail cache on disk, on a
// temporary XDG_CACHE_HOME: entry names and contents as other programs read
// them, private files written whole, hits after a restart, and stale, damaged
// or foreign entries decoded again and replaced.

#include "app/controls/ThumbnailCache.h"
#include "app/controls/ThumbnailLoader.h"

#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/support/TempDir.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::PersistentThumbnailCache;
using app::ThumbnailLoader;

// Gives the permission bits of path, including the setuid, setgid and sticky bits kept by the
// 07777 mask, or -1 when stat fails, so a missing file never equals an expected mode such as 0600.
int modeOf(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Sets both the access and the modification time to whole seconds with zero nanoseconds. The
// return value is ignored, so a failed call silently leaves the old times and the later
// Thumb::MTime comparisons fail.
void setMTime(const fs::path& file, long seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Returns the bytes of a solid red PNG that carries the given text chunks, so a test can plant a
// cache entry the way another program would write one; a repeated key keeps only its last value.
std::string pngWithTexts(QSize size, const std::vector<std::pair<const char*, QString>>& texts)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The texts must be set on the image before it is written, or the writer has nothing to embed.
    for (const auto& [key, value] : texts)
        image.setText(key, value);
    QImageWriter(&buffer, "png").write(image);
    return bytes.toStdString();
}

class ThumbnailCacheTest : public ::testing::Test {
protected:
    // XDG_CACHE_HOME is pointed into the temporary folder before any loader exists, so DefaultRoot
    // and every entry land there; the earlier value is kept for TearDown.
    void SetUp() override
    {
        ensureQApplication();
        if (const char* saved = std::getenv("XDG_CACHE_HOME"))
            savedCacheHome_ = saved;
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        // The space in the name makes every entry name depend on URI escaping ("%20").
        picture = dir / "shots" / "a picture.jpg";
        writeBytes(picture, encodePicture(640, 480, "JPG"));
        // A fixed time lets tests compare the stored Thumb::MTime as the text "1700000000".
        setMTime(picture, 1700000000);
    }
    void TearDown() override
    {
        // Restoring or unsetting the variable keeps this test's cache folder from leaking into
        // later tests in the same process.
        if (savedCacheHome_)
            ::setenv("XDG_CACHE_HOME", savedCacheHome_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

    // One listing of file with a fresh loader (an empty memory cache, as
    // after a restart); the thumbnail it shows.
    QImage listOnce(const fs::path& file, int* decodes = nullptr, int* hits = nullptr)
    {
        // One worker, and a new loader for each call, so any hit counted here can only come from
        // disk.
        ThumbnailLoader loader(cell, 1);
        // A one-minute closing time lets the loader's destructor finish writing the entry, so it
        // exists on disk once this method returns.
        loader.SetExitStoreTime(std::chrono::minutes(1));
        const auto generation = loader.NewGeneration();
        loader.Enqueue(generation, 1, file.string());
        QImage shown;
        bool done = false;
        // Polls every 10 ms for up to a minute, and the first result ends the loop. If nothing
        // arrives, EXPECT_TRUE fails and a null image is returned.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done && std::chrono::steady_clock::now() < giveUp) {
            for (auto& r : loader.TakeResults()) {
                shown = r.picture;
                done = true;
            }
            if (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(done);
        // The counters are read while the loader is still alive, before its destructor runs.
        if (decodes)
            *decodes = loader.DecodeCount();
        if (hits)
            *hits = loader.DiskHitCount();
        return shown;
    }

    // Only the file name comes from EntryPath; the "normal" folder is joined here by hand, so the
    // expected location does not depend on EntryPath's own choice of folder.
    fs::path entryOf(const fs::path& file) const
    {
        return dir / "cache/thumbnails/normal" /
               (PersistentThumbnailCache(dir / "cache/thumbnails")
                    .EntryPath(PersistentThumbnailCache::UriOf(file.string()), 128)
                    .filename());
    }

    TempDir dir;
    fs::path picture;
    const QSize cell{100, 70};

private:
    // Empty when the variable was unset before the test.
    std::optional<std::string> savedCacheHome_;
};

TEST_F(ThumbnailCacheTest, UrisAndEntryNamesAreTheDesktopsOwn)
{
    struct Case {
        std::string path;
        std::string uri;
    };
    // Reserved characters are escaped with uppercase hex, the listed punctuation stays as it is,
    // and non-ASCII and control bytes are escaped one byte at a time, even the invalid UTF-8 byte
    // \xFF.
    const Case cases[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/v/a b#c?d%e;f", "file:///v/a%20b%23c%3Fd%25e%3Bf"},
        {"/v/!$&'()*+,:=@~-._", "file:///v/!$&'()*+,:=@~-._"},
        {"/v/\xC3\xA4\xFF\n[x]", "file:///v/%C3%A4%FF%0A%5Bx%5D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PersistentThumbnailCache::UriOf(c.path), c.uri) << c.path;
    const PersistentThumbnailCache cache("/c/thumbnails");
    // A 128 box maps to the "normal" folder with a hex name and ".png"; a 256 box maps to "large".
    EXPECT_EQ(cache.EntryPath("file:///home/jens/photos/me.png", 128),
              fs::path("/c/thumbnails/normal/c6ee772d9e49320e97ec29a7eb5b1697.png"));
    EXPECT_EQ(cache.EntryPath("file:///home/jens/photos/me.png", 256).parent_path(),
              fs::path("/c/thumbnails/large"));
    // The smallest box that holds the cell is chosen: 100x70 fits 128, 200x70 needs 256, and
    // 300x70 fits neither, which gives 0.
    EXPECT_EQ(PersistentThumbnailCache::BoxFor({100, 70}), 128);
    EXPECT_EQ(PersistentThumbnailCache::BoxFor({200, 70}), 256);
    EXPECT_EQ(PersistentThumbnailCache::BoxFor({300, 70}), 0);
    EXPECT_EQ(PersistentThumbnailCache::DefaultRoot(), dir / "cache/thumbnails");
}

TEST_F(ThumbnailCacheTest, ADecodedThumbnailIsKeptPrivatelyAndServesTheNextStart)
{
    int decodes = 0, hits = 0;
    const QImage first = listOnce(picture, &decodes, &hits);
    // 640x480 fitted into 100x70 is limited by the height: 640*70/480 is about 93.3, giving 93x70.
    EXPECT_EQ(first.size(), QSize(93, 70));
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(hits, 0);

    const fs::path entry = entryOf(picture);
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(modeOf(entry), 0600);
    EXPECT_EQ(modeOf(dir / "cache/thumbnails"), 0700);
    EXPECT_EQ(modeOf(dir / "cache/thumbnails/normal"), 0700);
    const QImage stored(QString::fromStdString(entry.string()));
    EXPECT_EQ(stored.size(), QSize(93, 70)) << "the cell's size, within the normal folder's";
    EXPECT_EQ(stored.text("Thumb::URI").toStdString(), PersistentThumbnailCache::UriOf(picture.string()));
    EXPECT_EQ(stored.text("Thumb::MTime"), "1700000000");
    // Nothing half-written is left beside it.
    int files = 0;
    // A temporary file left over from writing the entry would make this count 2.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path()))
        ++files;
    EXPECT_EQ(files, 1);

    // A second, fresh loader has an empty memory cache, so the image must be read back from disk.
    const QImage second = listOnce(picture, &decodes, &hits);
    EXPECT_EQ(decodes, 0);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(second.size(), first.size());
}

// Disk entries are written after the thumbnails are handed out, yet a loader
// that goes at once leaves every one of them behind within its closing time
// (long here: a loaded machine writes slowly), and a new loader decodes
// nothing.
TEST_F(ThumbnailCacheTest, EveryShownThumbnailIsOnDiskOnceTheLoaderIsGone)
{
    constexpr int kPictures = 24;
    std::vector<fs::path> files;
    for (int i = 0; i < kPictures; ++i) {
        files.push_back(dir / "shots" / ("p" + std::to_string(i) + ".jpg"));
        writeBytes(files.back(), encodePicture(320, 240, "JPG"));
    }
    const auto listAll = [&](int* decodes) {
        // Two workers let the entries be written concurrently while results are still being handed
        // out.
        ThumbnailLoader loader(cell, 2);
        loader.SetExitStoreTime(std::chrono::minutes(1));
        const auto generation = loader.NewGeneration();
        for (int i = 0; i < kPictures; ++i)
            loader.Enqueue(generation, std::uint64_t(i), files[std::size_t(i)].string());
        int shown = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (shown < kPictures && std::chrono::steady_clock::now() < giveUp) {
            for (const auto& result : loader.TakeResults())
                shown += result.picture.isNull() ? 0 : 1;
            if (shown < kPictures)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(shown, kPictures);
        *decodes = loader.DecodeCount();
    };
    int decodes = 0;
    listAll(&decodes);
    EXPECT_EQ(decodes, kPictures);
    // Checked right after the loader's destructor has returned, which is the guarantee this test
    // asserts.
    for (const fs::path& file : files)
        EXPECT_TRUE(fs::is_regular_file(entryOf(file))) << file;
    listAll(&decodes);
    EXPECT_EQ(decodes, 0);
}

TEST_F(ThumbnailCacheTest, AChangedFileIsDecodedAgainAndItsEntryRefreshed)
{
    listOnce(picture);
    // A square 480x480 picture fitted into 100x70 becomes 70x70, so the refreshed entry can be
    // told apart from the old 93x70 one.
    writeBytes(picture, encodePicture(480, 480, "JPG", QImage::Format_RGB32, Qt::green));
    // The new time no longer matches the entry's Thumb::MTime, so the entry is stale: one decode
    // and no hit.
    setMTime(picture, 1700000500);
    int decodes = 0, hits = 0;
    const QImage shown = listOnce(picture, &decodes, &hits);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(shown.size(), QSize(70, 70));
    const QImage stored(QString::fromStdString(entryOf(picture).string()));
    EXPECT_EQ(stored.text("Thumb::MTime"), "1700000500");
    EXPECT_EQ(stored.size(), QSize(70, 70));
}

TEST_F(ThumbnailCacheTest, DamagedOrForeignEntriesAreIgnoredAndRewritten)
{
    const QString uri = QString::fromStdString(PersistentThumbnailCache::UriOf(picture.string()));
    // The rewritten entry must record the picture's byte size as decimal text in Thumb::Size.
    const std::string size = std::to_string(fs::file_size(picture));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks one rule: not a PNG, PNG data cut at 60 bytes, a different URI, no MTime, a
    // Size of 1, or a 300x200 picture larger than the 128 box.
    const Case cases[] = {
        {"not a PNG", "garbage, not a picture"},
        {"a truncated PNG",
         pngWithTexts({128, 96}, {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}}).substr(0, 60)},
        {"another file's entry",
         pngWithTexts({128, 96}, {{"Thumb::URI", "file:///elsewhere.jpg"}, {"Thumb::MTime", "1700000000"}})},
        {"no modification time", pngWithTexts({128, 96}, {{"Thumb::URI", uri}})},
        {"a wrong size",
         pngWithTexts({128, 96},
                      {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "1"}})},
        {"larger than the folder's size",
         pngWithTexts({300, 200}, {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}})},
    };
    const fs::path entry = entryOf(picture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each iteration overwrites the entry that the previous iteration rewrote, so every case
        // starts from its own bad bytes.
        writeBytes(entry, c.bytes);
        int decodes = 0, hits = 0;
        const QImage shown = listOnce(picture, &decodes, &hits);
        EXPECT_EQ(decodes, 1);
        EXPECT_EQ(hits, 0);
        EXPECT_EQ(shown.size(), QSize(93, 70));
        const QImage stored(QString::fromStdString(entry.string()));
        EXPECT_EQ(stored.text("Thumb::URI"), uri);
        EXPECT_EQ(stored.text("Thumb::Size").toStdString(), size);
    }
    // A matching entry written by another program is used as it is.
    writeBytes(entry, pngWithTexts({128, 96}, {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}}));
    int decodes = 0, hits = 0;
    EXPECT_EQ(listOnce(picture, &decodes, &hits).pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(decodes, 0);
}

TEST_F(ThumbnailCacheTest, AnUnusableCacheStillShowsTheThumbnail)
{
    // The cache folder is a file: nothing can be kept, the picture still shows.
    writeBytes(dir / "cache/thumbnails", "not a folder");
    int decodes = 0;
    EXPECT_EQ(listOnce(picture, &decodes).size(), QSize(93, 70));
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(listOnce(picture, &decodes).size(), QSize(93, 70));
    // The second listing decodes again, because nothing could be stored.
    EXPECT_EQ(decodes, 1);
}

TEST_F(ThumbnailCacheTest, PicturesInsideTheCacheAreNeverCachedThemselves)
{
    listOnce(picture);
    const fs::path entry = entryOf(picture);
    ASSERT_TRUE(fs::exists(entry));
    int decodes = 0;
    // The entry itself is listed; its 93x70 picture fits the cell unchanged.
    EXPECT_EQ(listOnce(entry, &decodes).size(), QSize(93, 70));
    EXPECT_EQ(decodes, 1);
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path()))
        ++files;
    // Still one file: listing the entry wrote no entry of its own.
    EXPECT_EQ(files, 1);
}

} // namespace
} // namespace quorvid::test

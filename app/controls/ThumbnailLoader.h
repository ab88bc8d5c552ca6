#pragma once
// Thumbnails for the file browser, decoded at cell size by worker threads.
//
// The GUI thread queues a job per grid entry; workers (one a core, batch
// threads that yield to interactive ones) take them, visible cells first,
// decode the picture at reduced size (JPEG through the decoder's DCT
// scaling) and leave the image in a result list the GUI
// thread takes (TakeResults), so no worker ever calls into the GUI thread's
// objects. A new listing starts a new generation and drops every job of the
// older one. Only regular files are opened, never more than a bounded number
// of bytes, and a picture whose header promises more pixels than a thumbnail
// can justify is never decoded: such files, broken pictures, FIFOs and
// folders get a null image, which the grid draws as a placeholder.
//
// Decoded thumbnails stay in a memory cache keyed by path, size and
// modification time, so a second listing of the same folder needs no decoding.
// Behind it lies the desktop's thumbnail cache on disk (ThumbnailCache.h),
// consulted before decoding and written after, so a restart decodes nothing
// that is already there; a stale or damaged entry is decoded and replaced.
// Entries are written once no decode is waiting, and those still waiting
// when the loader goes before its destructor returns (for at most half a
// second; the rest are decoded again next time): the grid gets every
// thumbnail first, the cache the time left.
// The workers share only the job queue and the cache, both under one mutex;
// the destructor joins them before anything they use goes away.

#include "app/controls/ThumbnailCache.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvid::app {

class ThumbnailLoader {
public:
    struct Result {
        std::uint64_t generation = 0;
        std::uint64_t id = 0;
        QImage picture; // null: a placeholder
    };

    // workers 0: one a core this process may use; below 0: none (tests of the queue).
    // cacheRoot: the disk cache's "thumbnails" folder; empty: no disk cache.
    explicit ThumbnailLoader(QSize cell, int workers = 0,
                             std::filesystem::path cacheRoot = PersistentThumbnailCache::DefaultRoot());
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // Starts a new listing; every job of an older one is dropped.
    std::uint64_t NewGeneration();
    std::uint64_t Generation() const;
    // The cell thumbnails are fitted into; changing it empties the cache.
    void SetCell(QSize cell);
    QSize Cell() const;
    // How long a closing loader goes on writing the disk entries still
    // waiting (half a second unless told), so a closing window never waits
    // on a busy disk for thumbnails that a later listing can decode again.
    void SetExitStoreTime(std::chrono::milliseconds time);

    // What the loader knows of path without decoding: true when the answer
    // is final (a cached thumbnail, or a null image for something that is no
    // regular file); false when it must be decoded.
    bool Lookup(const std::string& path, QImage& picture);
    // Queues path for entry id of the given generation.
    void Enqueue(std::uint64_t generation, std::uint64_t id, std::string path);
    // Moves the queued jobs of these entries to the front, in this order.
    void Prioritize(const std::vector<std::uint64_t>& ids);
    // Jobs still queued (tests, the benchmark).
    std::size_t Pending() const;
    // The queued entries in the order they will be decoded (tests).
    std::vector<std::uint64_t> QueuedIds() const;
    // The workers it runs once the first job comes (none are started before).
    int WorkerCount() const { return workerCount_; }

    // The decode itself: a thumbnail fitted into cell, or a null image (with
    // the reason in why) for anything that is not a readable, sane picture.
    static QImage Decode(const std::string& path, QSize cell, std::string* why = nullptr);

    // The picture of a file that is no picture itself (a video), to make its
    // thumbnail of; nullopt for a file it does not take, which is decoded as
    // a picture. Called on the workers. Set before the first Enqueue.
    using PictureSource = std::function<std::optional<QImage>(const std::string& path)>;
    void SetPictureSource(PictureSource source) { pictureSource_ = std::move(source); }
    // picture scaled down (never up) to fit cell, aspect kept.
    static QImage FitInto(const QImage& picture, QSize cell);

    // The thumbnails decoded since the last call, of the current listing.
    std::vector<Result> TakeResults();

    // Decoded pictures and disk-cache hits so far (tests, the benchmark).
    int DecodeCount() const { return decodes_.load(); }
    int DiskHitCount() const { return diskHits_.load(); }

private:
    struct Job {
        std::uint64_t generation = 0;
        std::uint64_t id = 0;
        std::string path;
    };
    void work();
    struct FileStamp {
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
    };
    // A decoded thumbnail still to be written into the disk cache.
    struct DiskEntry {
        std::string absolute;
        std::int64_t mtime = 0;
        std::int64_t size = 0;
        int box = 0;
        QImage picture;
    };
    void store(const DiskEntry& entry);
    static bool cacheKey(const std::string& path, std::string& key, bool& regular,
                         FileStamp* stamp = nullptr);
    // The thumbnail of a regular file for cell: from the disk cache, else
    // decoded, with the disk entry to write in *entry (box 0: none).
    QImage thumbnailOf(const std::string& path, QSize cell, const FileStamp& stamp, DiskEntry* entry);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::deque<DiskEntry> stores_; // written when queue_ is empty
    std::vector<Result> results_;
    std::unordered_map<std::string, QImage> cache_;
    std::uint64_t generation_ = 0;
    QSize cell_;
    bool stopping_ = false;
    std::chrono::milliseconds exitStoreTime_{500};
    // Past it a stopping loader writes no more disk entries.
    std::chrono::steady_clock::time_point storesUntil_{};
    const PersistentThumbnailCache disk_;
    std::atomic<int> decodes_{0};
    std::atomic<int> diskHits_{0};
    int workerCount_ = 0;
    PictureSource pictureSource_;
    bool workersStarted_ = false; // by the first Enqueue, under mutex_
    std::vector<std::thread> workers_;
};

} // namespace quorvid::app

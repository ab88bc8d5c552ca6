/*
 * Jobs queued by the GUI thread carry a generation and an entry id, and worker threads, started by
 * the first accepted job, wait on one condition variable for them. Each worker takes the front job
 * and looks up a memory cache keyed by path, size and modification time. On a miss it asks the
 * disk cache, then the picture source or Decode. The result goes into a list that TakeResults
 * hands over, and a disk entry into stores_, written only while no decode waits. The queue,
 * results, stores, cache, generation and cell all sit under one mutex; the destructor sets the
 * stop flag, gives pending stores a deadline and joins every worker.
 */
#include "app/controls/ThumbnailLoader.h"

#include "platform/frame/Frame.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/log/Log.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"browser"};

// A thumbnail never needs more: bigger files are not pictures we record.
constexpr qint64 kMaxFileBytes = 64ll << 20;
// Beyond this a header describes a decompression bomb, not a shot.
constexpr qint64 kMaxPixels = 100ll * 1000 * 1000;
// Cached thumbnails kept before the cache starts over.
constexpr std::size_t kMaxCached = 20000;

// Lets Decode and its callers pass a null why when they do not want the reason.
void setWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

} // namespace

// Zero workers becomes the affinity core count, and a negative count becomes zero, so Enqueue then
// starts no thread at all.
ThumbnailLoader::ThumbnailLoader(QSize cell, int workers, std::filesystem::path cacheRoot)
    : cell_(cell), disk_(std::move(cacheRoot))
{
    if (workers == 0) {
        // The cores this process may run on, which taskset or a container
        // may make fewer than the machine's.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        // If sched_getaffinity fails and hardware_concurrency reports 0, the max below still
        // yields one worker.
        int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
        // One worker a core: they run as batch threads (work()), so the GUI
        // thread and a recording's streaming threads still win every wake-up.
        workers = std::max(cores, 1);
    }
    // Started with the first job: a browser that is never filled (the main
    // window makes one hidden at start) costs no threads.
    workerCount_ = std::max(workers, 0);
}

// Clearing the queue under the lock sends every woken worker down the store path, which runs until
// stores_ is empty or the deadline passes. Joining before return keeps the mutex, cache and disk_
// alive while workers still use them.
ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        // With the default 500 ms, entries still unwritten half a second after destruction begins
        // are logged and dropped.
        storesUntil_ = std::chrono::steady_clock::now() + exitStoreTime_;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void ThumbnailLoader::SetExitStoreTime(std::chrono::milliseconds time)
{
    std::lock_guard lock(mutex_);
    exitStoreTime_ = time;
}

// Queued jobs and untaken results of the old listing are discarded here. A job a worker already
// holds is filtered by the generation check before its result is pushed. The first call returns 1,
// since generation_ starts at 0.
std::uint64_t ThumbnailLoader::NewGeneration()
{
    std::lock_guard lock(mutex_);
    queue_.clear();
    results_.clear();
    return ++generation_;
}

std::vector<ThumbnailLoader::Result> ThumbnailLoader::TakeResults()
{
    std::lock_guard lock(mutex_);
    std::vector<Result> taken;
    // Swapping hands over the whole list in one lock and leaves results_ empty for the workers.
    taken.swap(results_);
    return taken;
}

std::uint64_t ThumbnailLoader::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

// Cached pictures were fitted to the old cell, so a different cell empties the cache, while an
// equal one keeps it.
void ThumbnailLoader::SetCell(QSize cell)
{
    std::lock_guard lock(mutex_);
    if (cell == cell_)
        return;
    cell_ = cell;
    cache_.clear();
}

QSize ThumbnailLoader::Cell() const
{
    std::lock_guard lock(mutex_);
    return cell_;
}

// Only a path that stat accepts as a regular file gets a key, and regular is false in every other
// case. The key joins path, size and nanosecond mtime with NUL bytes. For example, "a.jpg" of 1200
// bytes with mtime 5 s 7 ns gives "a.jpg", NUL, "1200", NUL, "5000000007". A rewritten file with a
// new size or mtime therefore misses the cache.
bool ThumbnailLoader::cacheKey(const std::string& path, std::string& key, bool& regular, FileStamp* stamp)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        regular = false;
        return false;
    }
    regular = true;
    if (stamp) {
        stamp->size = static_cast<std::int64_t>(info.st_size);
        stamp->mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000ll + info.st_mtim.tv_nsec;
    }
    key = path;
    key.push_back('\0');
    key += std::to_string(static_cast<long long>(info.st_size));
    key.push_back('\0');
    key += std::to_string(static_cast<long long>(info.st_mtim.tv_sec) * 1000000000ll + info.st_mtim.tv_nsec);
    return true;
}

bool ThumbnailLoader::Lookup(const std::string& path, QImage& picture)
{
    std::string key;
    bool regular = false;
    if (!cacheKey(path, key, regular)) {
        picture = QImage();
        // A missing or non-regular path needs no decode: its null image is final. A regular file
        // that is not cached returns false, so the caller must Enqueue it.
        return !regular; // no regular file: a placeholder, final
    }
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(key);
    if (found == cache_.end())
        return false;
    picture = found->second;
    return true;
}

void ThumbnailLoader::Enqueue(std::uint64_t generation, std::uint64_t id, std::string path)
{
    {
        std::lock_guard lock(mutex_);
        // Jobs of a stale generation, or jobs arriving once stopping has begun, are dropped
        // silently.
        if (generation != generation_ || stopping_)
            return;
        queue_.push_back({generation, id, std::move(path)});
        if (!workersStarted_) {
            workersStarted_ = true;
            // Threads are created under the lock, so two racing Enqueue calls cannot both start
            // workers. If creation throws partway, the threads already made keep running.
            try {
                for (int i = 0; i < workerCount_; ++i)
                    workers_.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                // The ones started go on; with none, pictures stay placeholders.
                platform::logWarning(kLog, std::string("no thread to make thumbnails on: ") + e.what());
            }
        }
    }
    wake_.notify_one();
}

void ThumbnailLoader::Prioritize(const std::vector<std::uint64_t>& ids)
{
    if (ids.empty())
        return;
    std::lock_guard lock(mutex_);
    // emplace keeps the first position of an id listed twice.
    std::unordered_map<std::uint64_t, std::size_t> rank;
    for (std::size_t i = 0; i < ids.size(); ++i)
        rank.emplace(ids[i], i);
    // Jobs of listed ids move to the front in queue order, then are sorted by their rank. For
    // example, queue 5,2,9,3 with ids 3,5 partitions to 5,3,2,9 and sorts to 3,5,2,9. Unlisted
    // jobs keep their order.
    std::stable_partition(queue_.begin(), queue_.end(),
                          [&](const Job& job) { return rank.count(job.id) != 0; });
    auto firstOther =
        std::find_if(queue_.begin(), queue_.end(), [&](const Job& job) { return !rank.count(job.id); });
    std::stable_sort(queue_.begin(), firstOther,
                     [&](const Job& a, const Job& b) { return rank.at(a.id) < rank.at(b.id); });
}

std::size_t ThumbnailLoader::Pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<std::uint64_t> ThumbnailLoader::QueuedIds() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const Job& job : queue_)
        ids.push_back(job.id);
    return ids;
}

QImage ThumbnailLoader::Decode(const std::string& path, QSize cell, std::string* why)
{
    // Opened without blocking: a FIFO named like a picture must not stall a worker.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, "cannot be opened");
        return {};
    }
    QByteArray bytes;
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    bool readable =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMaxFileBytes;
    if (!readable) {
        setWhy(why, "not a regular, non-empty picture file of sane size");
    } else {
        bytes.resize(static_cast<qsizetype>(info.st_size));
        qsizetype done = 0;
        // The loop retries on EINTR and stops on error or end of file. A file that shrank after
        // fstat leaves fewer bytes, which the resize below keeps.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        bytes.resize(done);
        if (done == 0) {
            readable = false;
            setWhy(why, "nothing could be read");
        }
    }
    ::close(fd);
    if (!readable)
        return {};

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Only the header is read here, so the size and pixel checks come before any pixel data is
    // decoded.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty()) {
        setWhy(why, "no picture header");
        return {};
    }
    // The product is taken in 64 bits. A header of 20000x6000 promises 120 million pixels and is
    // refused.
    if (static_cast<qint64>(full.width()) * full.height() > kMaxPixels) {
        setWhy(why, "the header promises " + std::to_string(full.width()) + "x" +
                        std::to_string(full.height()) + " pixels");
        return {};
    }
    // Fitted into the cell; a picture that fits already keeps its size.
    QSize scaled = full.width() <= cell.width() && full.height() <= cell.height()
                       ? full
                       : full.scaled(cell, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage picture;
    if (reader.format() == "jpeg") {
        // libjpeg-turbo's DCT scaling straight to the smallest size still at
        // least as big as the cell's, then a smooth scale of a small picture.
        int denominator = 8;
        // Starting from 8, the denominator halves while the reduced size would fall below the
        // target. A 4000x3000 picture aimed at 160x120 keeps 8 and decodes at 500x375. A 1000x750
        // picture drops to 4 and decodes at 250x187.
        while (denominator > 1 &&
               (full.width() / denominator < scaled.width() || full.height() / denominator < scaled.height()))
            denominator /= 2;
        platform::Frame frame;
        std::string error;
        platform::JpegDecodeOptions options;
        options.scaleDenominator = denominator;
        options.maxPixels = kMaxPixels;
        if (!platform::decodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()), frame, &error, options)) {
            setWhy(why, error);
            return {};
        }
        // wrapped does not own the frame's buffer, so copy or scaled must give it its own pixels
        // before the frame goes out of scope.
        const QImage wrapped(frame.data(), frame.width(), frame.height(), frame.stride(),
                             QImage::Format_BGR888);
        picture = wrapped.size() == scaled
                      ? wrapped.copy()
                      : wrapped.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // A scaled size is asked for only when shrinking, so a small picture is never enlarged by the
    // reader.
    if (scaled.width() < full.width() || scaled.height() < full.height())
        reader.setScaledSize(scaled);
    picture = reader.read();
    if (picture.isNull()) {
        setWhy(why, reader.errorString().toStdString());
        return {};
    }
    // If the reader ignored the scaled size and the picture exceeds the cell, it is smoothed down
    // here.
    if (picture.size() != scaled && (picture.width() > cell.width() || picture.height() > cell.height()))
        picture = picture.scaled(scaled, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage ThumbnailLoader::thumbnailOf(const std::string& path, QSize cell, const FileStamp& stamp,
                                    DiskEntry* entry)
{
    // The disk cache is used only when enabled, when the path resolves to an absolute one, and
    // when disk_.Covers does not claim it.
    const int box = disk_.Enabled() ? PersistentThumbnailCache::BoxFor(cell) : 0;
    std::string absolute = path;
    if (box > 0 && (absolute.empty() || absolute.front() != '/')) {
        std::error_code ec;
        absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
        if (ec)
            absolute.clear();
    }
    const bool useDisk = box > 0 && !absolute.empty() && !disk_.Covers(absolute);
    // The convention keys entries by whole seconds.
    const std::int64_t mtime = stamp.mtimeNs / 1000000000ll;
    QImage picture;
    if (useDisk) {
        picture = disk_.Load(absolute, mtime, stamp.size, box);
        if (!picture.isNull()) {
            ++diskHits_;
            return FitInto(picture, cell);
        }
    }
    std::string why;
    ++decodes_;
    // Decoded at the cell's size, which the size folder's box holds: a
    // bigger picture would make Qt's image conversions spread over its own
    // thread pool from inside this worker.
    if (std::optional<QImage> made = pictureSource_ ? pictureSource_(path) : std::nullopt) {
        picture = made->isNull() ? QImage() : FitInto(*made, cell);
        why = "it gave no picture";
    } else {
        picture = Decode(path, cell, &why);
    }
    if (picture.isNull()) {
        platform::logInfo(kLog, "no thumbnail for " + path + ": " + why);
        return picture;
    }
    // The entry is filled only when the disk cache applied; the worker queues it because its box
    // is then above 0.
    if (useDisk)
        *entry = DiskEntry{absolute, mtime, stamp.size, box, picture};
    return FitInto(picture, cell);
}

void ThumbnailLoader::store(const DiskEntry& entry)
{
    std::string why;
    // A failed write is logged once and never retried.
    if (!disk_.Store(entry.absolute, entry.mtime, entry.size, entry.box, entry.picture, &why))
        platform::logInfo(kLog, "the thumbnail of " + entry.absolute + " is not kept on disk: " + why);
}

// Both branches convert to premultiplied ARGB, so every thumbnail reaches the grid in one format.
QImage ThumbnailLoader::FitInto(const QImage& picture, QSize cell)
{
    if (picture.width() <= cell.width() && picture.height() <= cell.height())
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return picture.scaled(cell, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ThumbnailLoader::work()
{
    // Decoding is batch work: the scheduler then lets any thread that wakes
    // for something interactive go first, without taking a whole core from
    // the workers while nothing else wants it.
    sched_param batch{};
    (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
    for (;;) {
        Job job;
        QSize cell;
        {
            std::unique_lock lock(mutex_);
            // Stores are in the predicate, and a worker that just queued one rechecks the
            // predicate without waiting. So stores get written even though Enqueue alone notifies.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || !stores_.empty(); });
            // Decodes first; disk entries when none waits, and all of them
            // before the loader goes, so a restart finds what was shown.
            if (queue_.empty() || stopping_) {
                // Past the deadline the remaining entries are logged and dropped in one go, and
                // every worker then sees stores_ empty and returns.
                if (stopping_ && !stores_.empty() && std::chrono::steady_clock::now() >= storesUntil_) {
                    platform::logInfo(kLog, std::to_string(stores_.size()) +
                                                " thumbnails are not kept on disk: the browser closed");
                    stores_.clear();
                }
                if (stores_.empty())
                    return;
                DiskEntry entry = std::move(stores_.front());
                stores_.pop_front();
                // The disk write runs unlocked, so it never holds up Enqueue, TakeResults or other
                // workers.
                lock.unlock();
                try {
                    store(entry);
                } catch (const std::exception& e) {
                    platform::logError(kLog, std::string("a thumbnail worker failed: ") + e.what());
                }
                continue;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            if (job.generation != generation_)
                continue;
            // The cell is copied under the lock, so the whole decode uses one size even if SetCell
            // runs meanwhile.
            cell = cell_;
        }
        try {
            std::string key;
            bool regular = false;
            FileStamp stamp;
            // For a path that is no regular file the picture stays null, which the result reports
            // as a placeholder.
            const bool keyed = cacheKey(job.path, key, regular, &stamp);
            QImage picture;
            DiskEntry entry;
            bool cached = false;
            if (keyed) {
                std::lock_guard lock(mutex_);
                const auto found = cache_.find(key);
                if (found != cache_.end()) {
                    picture = found->second;
                    cached = true;
                }
            }
            if (!cached && regular) {
                picture = thumbnailOf(job.path, cell, stamp, &entry);
                if (keyed) {
                    std::lock_guard lock(mutex_);
                    // A picture decoded for a cell that changed meanwhile is not cached, since the
                    // key does not hold the cell. At 20000 entries the whole cache is emptied
                    // rather than trimmed.
                    if (cell == cell_) {
                        if (cache_.size() >= kMaxCached)
                            cache_.clear();
                        cache_[key] = picture;
                    }
                }
            }
            std::lock_guard lock(mutex_);
            // A result of a superseded listing is discarded, but its disk entry is still queued
            // for writing.
            if (job.generation == generation_ && !stopping_)
                results_.push_back({job.generation, job.id, std::move(picture)});
            if (entry.box > 0)
                stores_.push_back(std::move(entry));
        } catch (const std::exception& e) {
            platform::logError(kLog, std::string("a thumbnail worker failed: ") + e.what());
        }
    }
}

} // namespace quorvid::app

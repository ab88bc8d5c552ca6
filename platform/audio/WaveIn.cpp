/*
 * Records PCM sound from ALSA with two threads around a fixed pool of equal blocks. openPcm
 * configures a non-blocking capture device for one exact format, and AlsaSource reads interleaved
 * frames from it and sorts errors into Ok, Overrun and Error. The reader thread takes a free
 * block, fills it from the source and queues it; the delivery thread passes each queued block to
 * the sink and returns it to the pool. The mutex and condition variable tie freeBlocks, queue and
 * the done and discard flags together. stop either drains whatever the device has recorded and
 * delivers every block, or throws the queue away, then joins both threads and frees the device and
 * buffers.
 */
#include "platform/audio/WaveIn.h"

#include "platform/log/Log.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvid::platform {

namespace {

// ---- the ALSA device -----------------------------------------------------

class AlsaSource final : public PcmSource {
public:
    AlsaSource(snd_pcm_t* pcm, std::string device, unsigned blockAlign)
        : pcm_(pcm), device_(std::move(device)), blockAlign_(blockAlign)
    {
    }
    ~AlsaSource() override { close(); }

    // frames is reset first, so every return path reports only what this call read.
    ReadResult read(uint8_t* dest, size_t maxFrames, int timeoutMs, size_t& frames) override
    {
        frames = 0;
        if (!pcm_)
            return ReadResult::Error;
        // Waits up to timeoutMs for captured frames; 0 means the wait ran out, which is not an
        // error.
        const int ready = snd_pcm_wait(pcm_, timeoutMs);
        if (ready < 0)
            return classify(ready);
        if (ready == 0)
            return ReadResult::Ok; // nothing yet
        return readNow(dest, maxFrames, frames);
    }

    ReadResult readAvailable(uint8_t* dest, size_t maxFrames, size_t& frames) override
    {
        frames = 0;
        if (!pcm_)
            return ReadResult::Error;
        return readNow(dest, maxFrames, frames);
    }

    // Gives true only when the stream was prepared again and then either started or returned
    // -EBADFD from the start.
    bool recover() override
    {
        if (!pcm_)
            return false;
        // Prepare again (and wait out a suspend), then restart the capture.
        int rc = snd_pcm_recover(pcm_, -EPIPE, 1);
        if (rc < 0)
            rc = snd_pcm_prepare(pcm_);
        if (rc < 0)
            return false;
        rc = snd_pcm_start(pcm_);
        return rc >= 0 || rc == -EBADFD;
    }

    void close() override
    {
        if (pcm_) {
            // Pending frames are dropped, not drained, before closing; the null pointer then makes
            // every later call fail or do nothing, so calling close twice is harmless.
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

    std::string describe() const override { return "ALSA capture device \"" + device_ + "\""; }

private:
    static ReadResult classify(long rc)
    {
        // -EPIPE is an overrun and -ESTRPIPE a suspended stream; both are handed to recover by the
        // reader.
        if (rc == -EPIPE || rc == -ESTRPIPE)
            return ReadResult::Overrun;
        if (rc == -EAGAIN || rc == -EINTR)
            return ReadResult::Ok;
        return ReadResult::Error;
    }

    ReadResult readNow(uint8_t* dest, size_t maxFrames, size_t& frames)
    {
        // The device is non-blocking, so the loop takes what is ready and stops at -EAGAIN or 0.
        // An interrupted read (-EINTR) is retried, and frames already read stay counted when an
        // overrun or error ends the loop.
        while (frames < maxFrames) {
            // The destination advances by whole frames: with a blockAlign of 4, after 100 frames
            // the next read lands 400 bytes in.
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, dest + frames * blockAlign_, maxFrames - frames);
            if (n == -EAGAIN || n == 0)
                break;
            if (n < 0) {
                const ReadResult r = classify(n);
                if (r == ReadResult::Ok)
                    continue;
                return r;
            }
            frames += static_cast<size_t>(n);
        }
        return ReadResult::Ok;
    }

    snd_pcm_t* pcm_;
    std::string device_;
    unsigned blockAlign_;
};

snd_pcm_format_t alsaFormat(const WaveFormat& format)
{
    // 8-bit samples are unsigned and every other width is read as signed 16-bit little-endian.
    return format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

// Opens and configures the device; nullptr with *error set when it cannot
// record exactly this format.
snd_pcm_t* openPcm(const std::string& device, const WaveFormat& format, unsigned bufferMs, std::string* error)
{
    // Closes a half-configured device and, when error is given, describes the failing step with
    // ALSA's text for the code; a code of 0 adds no text.
    auto fail = [&](snd_pcm_t* pcm, const std::string& what, int rc) -> snd_pcm_t* {
        if (error)
            *error = "ALSA capture device \"" + device + "\": " + what +
                     (rc < 0 ? std::string(": ") + snd_strerror(rc) : "");
        if (pcm)
            snd_pcm_close(pcm);
        return nullptr;
    };
    if (!format.isUsablePcm())
        return fail(nullptr, "unsupported PCM format", 0);
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a read never stalls; AlsaSource waits with snd_pcm_wait instead.
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0)
        return fail(nullptr, "cannot open", rc);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if ((rc = snd_pcm_hw_params_any(pcm, hw)) < 0)
        return fail(pcm, "no configuration", rc);
    if ((rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return fail(pcm, "interleaved access refused", rc);
    if ((rc = snd_pcm_hw_params_set_format(pcm, hw, alsaFormat(format))) < 0)
        return fail(pcm, std::to_string(format.bitsPerSample) + "-bit samples refused", rc);
    if ((rc = snd_pcm_hw_params_set_channels(pcm, hw, format.channels)) < 0)
        return fail(pcm, std::to_string(format.channels) + " channel(s) refused", rc);
    unsigned rate = format.samplesPerSec;
    // The last argument 0 asks for exactly this rate; a device that cannot record it fails here
    // rather than recording at a nearby rate.
    if ((rc = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0)
        return fail(pcm, "rate " + std::to_string(rate) + " Hz refused", rc);
    // A deep device buffer rides out a slow consumer; periods of about 50 ms
    // keep the reader responsive.
    unsigned bufferUs = bufferMs * 1000u;
    int dir = 0;
    // Buffer and period are only requests; ALSA may pick other sizes, and the results of these two
    // calls are not checked.
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
    unsigned periodUs = 50000;
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
    if ((rc = snd_pcm_hw_params(pcm, hw)) < 0)
        return fail(pcm, "the device does not take the format", rc);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
        // The wait wakes once a whole period is ready, at least one frame.
        snd_pcm_sw_params_set_avail_min(pcm, sw, period ? period : 1);
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
        // A failure in the software setup is ignored; the device then keeps ALSA's defaults.
        snd_pcm_sw_params(pcm, sw);
    }
    if ((rc = snd_pcm_prepare(pcm)) < 0)
        return fail(pcm, "cannot prepare", rc);
    return pcm;
}

const LogCategory kLog{"audio"};

} // namespace

std::unique_ptr<PcmSource> openAlsaCaptureSource(const WaveFormat& format, const CaptureOptions& options,
                                                 std::string* error)
{
    snd_pcm_t* pcm = openPcm(options.device, format, options.deviceBufferMs, error);
    if (!pcm)
        return nullptr;
    // Started here so recording begins before the capture threads exist; the frames arriving
    // meanwhile wait in the device buffer.
    const int rc = snd_pcm_start(pcm);
    if (rc < 0) {
        if (error)
            *error = "ALSA capture device \"" + options.device + "\": cannot start: " + snd_strerror(rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaSource>(pcm, options.device, format.blockAlign);
}

bool alsaCaptureSupports(const std::string& device, const WaveFormat& format)
{
    // A trial open with a 500 ms buffer; the device is closed again at once either way.
    snd_pcm_t* pcm = openPcm(device, format, 500, nullptr);
    if (!pcm)
        return false;
    snd_pcm_close(pcm);
    return true;
}

// ---- the capture -----------------------------------------------------------

struct WaveInCapture::Impl {
    // A queued block: its index in blocks and the bytes of it that hold sound.
    struct Filled {
        size_t block;
        size_t bytes;
    };

    WaveFormat format;
    CaptureOptions options;
    PcmSink sink;
    std::unique_ptr<PcmSource> source;

    // Allocated once in start; the threads pass indexes, so a block's memory is never copied or
    // reallocated while the capture runs.
    std::vector<std::vector<uint8_t>> blocks;
    std::deque<size_t> freeBlocks; // guarded by mutex
    std::deque<Filled> queue;      // guarded by mutex
    bool readerDone = false;       // guarded by mutex
    bool discardQueue = false;     // guarded by mutex
    std::mutex mutex;
    std::condition_variable changed;

    // Atomics that stop and setPaused change without holding the mutex.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> drainOnStop{true};
    std::atomic<bool> paused{false};
    std::atomic<bool> running{false};

    std::atomic<uint64_t> framesCaptured{0};
    std::atomic<uint64_t> bytesDelivered{0};
    std::atomic<uint64_t> blocksDelivered{0};
    std::atomic<uint64_t> sinkFailures{0};
    std::atomic<uint64_t> overruns{0};

    mutable std::mutex errorMutex;
    std::string lastError;

    std::thread reader;
    std::thread delivery;

    void log(const std::string& line)
    {
        if (options.log)
            options.log(line);
        else
            logWarning(kLog, line);
    }

    void setError(const std::string& text)
    {
        {
            std::lock_guard lock(errorMutex);
            lastError = text;
        }
        log(text);
    }

    // Takes a free block, waiting while every block is queued. Returns false
    // when the capture is being torn down without draining.
    bool takeFreeBlock(size_t& block)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!freeBlocks.empty()) {
                block = freeBlocks.front();
                freeBlocks.pop_front();
                return true;
            }
            if (stopRequested && !drainOnStop)
                return false;
            // The device keeps recording into its own buffer meanwhile.
            changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    void queueBlock(size_t block, size_t bytes)
    {
        std::lock_guard lock(mutex);
        queue.push_back({block, bytes});
        changed.notify_all();
    }

    void releaseBlock(size_t block)
    {
        std::lock_guard lock(mutex);
        freeBlocks.push_back(block);
        changed.notify_all();
    }

    void readerLoop()
    {
        const size_t align = format.blockAlign;
        const size_t blockFrames = options.blockFrames;
        bool haveBlock = false;
        size_t block = 0;
        size_t fill = 0; // frames in the current block
        // Reads into the current block; returns false on a device error.
        auto readInto = [&](bool draining, uint64_t maxFrames) -> bool {
            if (!haveBlock) {
                if (!takeFreeBlock(block))
                    return false;
                haveBlock = true;
                fill = 0;
            }
            size_t frames = 0;
            uint8_t* dest = blocks[block].data() + fill * align;
            // Never more than the room left in the block or the caller's limit, so a drain stops
            // at its bound.
            const size_t room = static_cast<size_t>(std::min<uint64_t>(blockFrames - fill, maxFrames));
            const PcmSource::ReadResult r =
                draining ? source->readAvailable(dest, room, frames) : source->read(dest, room, 100, frames);
            if (frames > 0) {
                framesCaptured += frames;
                // Sound recorded while paused is not part of the recording.
                if (!paused)
                    fill += frames;
            }
            // A full block is queued at once and the next read takes a new one from the pool.
            if (fill == blockFrames) {
                queueBlock(block, fill * align);
                haveBlock = false;
                fill = 0;
            }
            if (r == PcmSource::ReadResult::Overrun) {
                const uint64_t count = ++overruns;
                log("overrun on " + source->describe() + ": sound was lost (" + std::to_string(count) +
                    (count == 1 ? " overrun" : " overruns") + " so far)");
                // An overrun costs the sound it lost but not the capture; only a failed restart
                // ends the reader.
                if (!source->recover()) {
                    setError(source->describe() + " could not be restarted after an overrun");
                    return false;
                }
                return true;
            }
            if (r == PcmSource::ReadResult::Error) {
                setError(source->describe() + " failed while recording");
                return false;
            }
            // In a drain the first empty read means the device holds nothing more.
            if (draining && frames == 0)
                return false; // nothing more recorded
            return true;
        };

        bool deviceOk = true;
        // Runs until stop is requested or the device fails; each read waits at most 100 ms, so a
        // stop is seen within about that time.
        while (!stopRequested && deviceOk)
            deviceOk = readInto(false, blockFrames);
        if (deviceOk && drainOnStop) {
            // What the device recorded up to the stop still belongs to the
            // recording. That is at most one device buffer, which the device
            // may have made larger than asked; the generous bound only ends
            // the drain of a source that never runs dry.
            const uint64_t limit =
                uint64_t{format.samplesPerSec} * (2ull * options.deviceBufferMs + 1000) / 1000;
            const uint64_t before = framesCaptured;
            while (framesCaptured - before < limit && readInto(true, limit - (framesCaptured - before))) {
            }
        }
        // A partly filled block goes out only when draining; otherwise it returns to the pool
        // unsent.
        if (haveBlock) {
            if (fill > 0 && drainOnStop)
                queueBlock(block, fill * align); // the last, partly filled block
            else
                releaseBlock(block);
        }
        // Setting readerDone under the lock and notifying lets the delivery thread finish the
        // queue and return.
        std::lock_guard lock(mutex);
        readerDone = true;
        changed.notify_all();
    }

    void deliveryLoop()
    {
        for (;;) {
            Filled item{};
            {
                std::unique_lock lock(mutex);
                // Wakes for queued work, for the reader's end, or for a discard.
                changed.wait(lock, [&] { return !queue.empty() || readerDone || discardQueue; });
                // A discard returns every queued block unsent, and keeps doing so until the reader
                // is done.
                if (discardQueue) {
                    while (!queue.empty()) {
                        freeBlocks.push_back(queue.front().block);
                        queue.pop_front();
                    }
                    changed.notify_all();
                    if (readerDone)
                        return;
                    continue;
                }
                if (queue.empty())
                    return; // reader done and everything delivered
                item = queue.front();
                queue.pop_front();
            }
            bool stored = false;
            try {
                // A missing sink counts as stored; an exception from the sink counts as a failure
                // and does not stop delivery.
                stored = sink ? sink(blocks[item.block].data(), item.bytes) : true;
            } catch (...) {
                stored = false;
            }
            if (stored) {
                bytesDelivered += item.bytes;
                ++blocksDelivered;
            } else {
                ++sinkFailures;
            }
            // The block returns to the pool only after the sink has finished with its bytes, so
            // the reader never overwrites data being delivered.
            releaseBlock(item.block);
        }
    }
};

WaveInCapture::WaveInCapture() : impl_(std::make_unique<Impl>()) {}

WaveInCapture::~WaveInCapture()
{
    // Destruction drains, so what was recorded still reaches the sink.
    stop(true);
}

bool WaveInCapture::start(const WaveFormat& format, const CaptureOptions& options, PcmSink sink)
{
    if (impl_->running) {
        impl_->setError("wave-in capture already running");
        return false;
    }
    std::string error;
    auto source = openAlsaCaptureSource(format, options, &error);
    if (!source) {
        // Set directly, without the log line setError would also write.
        std::lock_guard lock(impl_->errorMutex);
        impl_->lastError = error;
        return false;
    }
    return start(std::move(source), format, options, std::move(sink));
}

bool WaveInCapture::start(std::unique_ptr<PcmSource> source, const WaveFormat& format,
                          const CaptureOptions& options, PcmSink sink)
{
    Impl& d = *impl_;
    if (d.running) {
        d.setError("wave-in capture already running");
        return false;
    }
    // At least two blocks, so the reader can fill one while another is being delivered.
    if (!source || !format.isUsablePcm() || options.blockFrames == 0 || options.queueBlocks < 2) {
        std::lock_guard lock(d.errorMutex);
        d.lastError = "wave-in: bad capture parameters";
        return false;
    }
    d.format = format;
    d.options = options;
    d.sink = std::move(sink);
    d.source = std::move(source);
    try {
        // queueBlocks blocks of blockFrames frames each: 8 blocks of 4410 frames of 4 bytes take
        // 141120 bytes.
        d.blocks.assign(options.queueBlocks, std::vector<uint8_t>(options.blockFrames * format.blockAlign));
    } catch (...) {
        d.blocks.clear();
        d.source->close();
        d.source.reset();
        std::lock_guard lock(d.errorMutex);
        d.lastError = "wave-in: out of memory for the sound buffers";
        return false;
    }
    // Every block starts free and every counter and flag is reset, so the object can be started
    // again after a stop.
    d.freeBlocks.clear();
    for (size_t i = 0; i < d.blocks.size(); ++i)
        d.freeBlocks.push_back(i);
    d.queue.clear();
    d.readerDone = false;
    d.discardQueue = false;
    d.stopRequested = false;
    d.drainOnStop = true;
    d.paused = false;
    d.framesCaptured = 0;
    d.bytesDelivered = 0;
    d.blocksDelivered = 0;
    d.sinkFailures = 0;
    d.overruns = 0;
    {
        std::lock_guard lock(d.errorMutex);
        d.lastError.clear();
    }
    try {
        // Delivery starts first, so a consumer exists before the reader queues anything.
        d.delivery = std::thread([&d] { d.deliveryLoop(); });
        d.reader = std::thread([&d] { d.readerLoop(); });
    } catch (...) {
        // Thread creation failed: undo what started.
        if (d.delivery.joinable()) {
            {
                // If only the reader failed to start, marking it done lets the delivery thread
                // return so it can be joined.
                std::lock_guard lock(d.mutex);
                d.readerDone = true;
                d.changed.notify_all();
            }
            d.delivery.join();
        }
        d.source->close();
        d.source.reset();
        d.blocks.clear();
        std::lock_guard lock(d.errorMutex);
        d.lastError = "wave-in: cannot start the capture threads";
        return false;
    }
    // Set last, so a failed start leaves the object not running and ready for another try.
    d.running = true;
    return true;
}

void WaveInCapture::setPaused(bool paused)
{
    // Takes effect at the reader's next read; the device keeps recording during a pause.
    impl_->paused = paused;
}

void WaveInCapture::stop(bool drain)
{
    Impl& d = *impl_;
    if (!d.running)
        return;
    // The mode is stored before stopRequested, so the reader sees the right mode as soon as it
    // sees the stop.
    d.drainOnStop = drain;
    if (!drain) {
        std::lock_guard lock(d.mutex);
        d.discardQueue = true;
        d.changed.notify_all();
    }
    d.stopRequested = true;
    {
        std::lock_guard lock(d.mutex);
        d.changed.notify_all();
    }
    // The reader is joined first; only after its final queueBlock and readerDone can the delivery
    // thread empty the queue and return.
    if (d.reader.joinable())
        d.reader.join();
    if (d.delivery.joinable())
        d.delivery.join();
    // Both threads are gone, so the device and buffers can be freed without the lock.
    d.source->close();
    d.source.reset();
    d.blocks.clear();
    d.freeBlocks.clear();
    d.queue.clear();
    d.running = false;
}

bool WaveInCapture::isRunning() const
{
    return impl_->running;
}

CaptureStats WaveInCapture::stats() const
{
    const Impl& d = *impl_;
    CaptureStats s;
    // Each counter is loaded on its own, so the values may come from slightly different moments
    // while the capture runs.
    s.framesCaptured = d.framesCaptured;
    s.bytesDelivered = d.bytesDelivered;
    s.blocksDelivered = d.blocksDelivered;
    s.sinkFailures = d.sinkFailures;
    s.overruns = d.overruns;
    return s;
}

const WaveFormat& WaveInCapture::format() const
{
    // A reference to the stored format, which the next start overwrites.
    return impl_->format;
}

std::string WaveInCapture::lastError() const
{
    std::lock_guard lock(impl_->errorMutex);
    return impl_->lastError;
}

} // namespace quorvid::platform

#pragma once
// PCM sound capture from an ALSA device, buffered deeply enough that a slow
// consumer (a disk write) causes no gap.
//
// Two threads per capture:
//   reader   takes sound from the device into fixed-size blocks; a full block
//            goes into a queue and the reader takes the next free block. When
//            every block is queued (the consumer is behind), the reader waits
//            for one while ALSA's own large buffer keeps recording; only when
//            that overflows too does sound get lost, and that overrun is
//            counted, logged and recovered (snd_pcm_prepare).
//   delivery hands queued blocks to the sink, in order, outside the reader,
//            so the sink may block on file I/O and may call anything.
// Stopping drains: what the device has recorded up to the stop is read, the
// last partly filled block is delivered with its real length, the delivery
// thread empties the queue, and both threads are joined before stop returns.
// Each block is owned by exactly one place at a time (free list, reader,
// queue, delivery), so nothing is freed twice.

#include "platform/format/WaveFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvid::platform {

// Receives each block of recorded bytes in order. Returns false when the
// bytes could not be stored; the capture counts that and goes on.
using PcmSink = std::function<bool(const uint8_t* data, size_t size)>;

struct CaptureOptions {
    std::string device = "default"; // ALSA PCM name
    size_t blockFrames = 22050;     // sample frames per delivered block
    size_t queueBlocks = 16;        // blocks in the in-process ring
    unsigned deviceBufferMs = 2000; // ALSA buffer asked for (the device may give less)
    // Receives one line per notable event (overruns, device errors). Empty:
    // the lines go to the "audio" log category as warnings.
    std::function<void(const std::string&)> log;
};

struct CaptureStats {
    uint64_t framesCaptured = 0; // sample frames read from the device
    uint64_t bytesDelivered = 0; // bytes handed to the sink
    uint64_t blocksDelivered = 0;
    uint64_t sinkFailures = 0; // sink calls that returned false
    uint64_t overruns = 0;     // device overruns (sound lost before we read it)
};

// Where the reader gets its sound from. The ALSA device is the real one;
// tests may give their own.
class PcmSource {
public:
    enum class ReadResult { Ok, Overrun, Error };
    virtual ~PcmSource() = default;
    // Reads up to maxFrames into dest, waiting at most timeoutMs for sound.
    // frames receives the count read (0 on timeout).
    virtual ReadResult read(uint8_t* dest, size_t maxFrames, int timeoutMs, size_t& frames) = 0;
    // Reads what is already recorded, without waiting (for the drain at stop).
    virtual ReadResult readAvailable(uint8_t* dest, size_t maxFrames, size_t& frames) = 0;
    // Recovers after an overrun; false when the device is unusable.
    virtual bool recover() = 0;
    virtual void close() = 0;
    virtual std::string describe() const = 0;
};

// Formats are PCM as WaveFormat::isUsablePcm() describes it: 1 or 2 channels
// of 8-bit unsigned or 16-bit signed little-endian samples.
//
// Opens an ALSA capture PCM. nullptr (error set) when the device does not open
// or does not take the format exactly (rate, channels, sample format).
std::unique_ptr<PcmSource> openAlsaCaptureSource(const WaveFormat& format, const CaptureOptions& options,
                                                 std::string* error);

// Whether the device opens for capture with exactly this format.
bool alsaCaptureSupports(const std::string& device, const WaveFormat& format);

class WaveInCapture {
public:
    WaveInCapture();
    ~WaveInCapture(); // stops (draining) when still running
    WaveInCapture(const WaveInCapture&) = delete;
    WaveInCapture& operator=(const WaveInCapture&) = delete;

    // Opens the ALSA device and starts recording into sink.
    bool start(const WaveFormat& format, const CaptureOptions& options, PcmSink sink);
    // Same with a source of the caller's (tests).
    bool start(std::unique_ptr<PcmSource> source, const WaveFormat& format, const CaptureOptions& options,
               PcmSink sink);

    // Pausing keeps reading from the device but drops the sound instead of
    // delivering it (sound recorded while paused is not part of the file).
    void setPaused(bool paused);

    // Ends the capture. drain true: everything recorded up to now, the last
    // partial block included, reaches the sink before stop returns. drain
    // false: queued blocks are discarded. Safe to call more than once.
    void stop(bool drain = true);

    bool isRunning() const;
    CaptureStats stats() const;
    const WaveFormat& format() const;
    std::string lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvid::platform

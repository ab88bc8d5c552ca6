/*
 * Runs the single wave-in capture of a recording. It builds the PCM format from the selected flag,
 * then starts a platform::WaveInCapture whose sink is wrapped by pausingSink. The live capture and
 * the counters of the last stopped one sit under one mutex. Start-type calls chain down through
 * StartAudioCapture, StartAudioCaptureFrom and StartAudioCaptureIn to startWith. StopAudioCapture
 * moves the capture out before stopping it, then saves its counters for AudioCaptureStats.
 */
#include "travisk/WaveIn.h"

#include "travisk/State.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quorvid::travisk {

platform::WaveFormat m_WaveFormat;

namespace {

std::mutex g_captureLock; // guards g_capture and g_lastStats
std::unique_ptr<platform::WaveInCapture> g_capture;
platform::CaptureStats g_lastStats;

const platform::LogCategory kLog{"travisk"};

platform::CaptureOptions captureOptions(size_t blockFrames)
{
    platform::CaptureOptions options;
    options.device = waveInDeviceName();
    // A request for 0 blocks is raised to 1 so that every delivery carries at least one sample
    // frame.
    options.blockFrames = std::max<size_t>(blockFrames, 1);
    options.queueBlocks = kWaveQueueBuffers;
    options.deviceBufferMs = 2000;
    options.log = [](const std::string& line) { platform::logWarning(kLog, "wave-in: " + line); };
    return options;
}

// Wraps the handler with the rule for paused recordings. Once paused, a
// recording never resumes, so the drop is sticky.
platform::PcmSink pausingSink(WaveDataHandler handler)
{
    // The flag is held in a shared_ptr, so every copy of the returned sink sees the same pause.
    auto pausedSeen = std::make_shared<std::atomic<bool>>(false);
    return [handler = std::move(handler), pausedSeen](const uint8_t* data, size_t size) {
        // The state is checked on each buffer. Once a buffer arrives in the paused state, later
        // buffers are dropped even if the state changes again.
        if (m_CaptureState.load() == CAPTURE_PAUSED)
            pausedSeen->store(true);
        if (pausedSeen->load())
            return true; // dropped on purpose, not a write failure
        return handler ? handler(data, size) : true;
    };
}

bool startWith(std::unique_ptr<platform::PcmSource> source, const platform::WaveFormat& format,
               size_t blockFrames, WaveDataHandler handler, std::string* error)
{
    std::lock_guard lock(g_captureLock);
    // A capture object that exists but no longer runs is simply replaced below.
    if (g_capture && g_capture->isRunning()) {
        if (error)
            *error = "sound is already being recorded";
        return false;
    }
    auto capture = std::make_unique<platform::WaveInCapture>();
    const platform::CaptureOptions options = captureOptions(blockFrames);
    const bool started =
        source ? capture->start(std::move(source), format, options, pausingSink(std::move(handler)))
               : capture->start(format, options, pausingSink(std::move(handler)));
    // On failure g_capture and g_lastStats keep their earlier values.
    if (!started) {
        if (error)
            *error = capture->lastError();
        return false;
    }
    g_capture = std::move(capture);
    g_lastStats = platform::CaptureStats{};
    return true;
}

} // namespace

int BuildWaveFormat(uint32_t flag)
{
    const AudioFormatEntry* entry = audioFormatForFlag(flag);
    if (!entry)
        return 0;
    m_WaveFormat = entry->waveFormat();
    return 1;
}

std::string waveInDeviceName()
{
    const char* named = std::getenv("QUORVID_AUDIO_DEVICE");
    // An empty QUORVID_AUDIO_DEVICE counts as unset.
    return named && *named ? named : "default";
}

bool IsWaveFormatSupported(uint32_t flag)
{
    const AudioFormatEntry* entry = audioFormatForFlag(flag);
    return entry && platform::alsaCaptureSupports(waveInDeviceName(), entry->waveFormat());
}

bool StartAudioCaptureIn(const platform::WaveFormat& format, size_t blockFrames,
                         std::unique_ptr<platform::PcmSource> source, WaveDataHandler handler,
                         std::string* error)
{
    if (!format.isUsablePcm()) {
        if (error)
            *error = "the sound format is not one a capture device records";
        return false;
    }
    return startWith(std::move(source), format, blockFrames, std::move(handler), error);
}

bool StartAudioCaptureFrom(std::unique_ptr<platform::PcmSource> source, WaveDataHandler handler,
                           std::string* error)
{
    // Flag 0 (no sound selected) and any unknown flag stop here, before a device is opened.
    if (BuildWaveFormat(m_AudioFormatFlag) == 0) {
        if (error)
            *error = "no sound format selected";
        return false;
    }
    // The buffer size is clamped before the size_t cast, so a value of 0 or less becomes 1 frame
    // instead of wrapping to a huge count.
    return StartAudioCaptureIn(m_WaveFormat, static_cast<size_t>(std::max<int32_t>(m_WaveBufferSamples, 1)),
                               std::move(source), std::move(handler), error);
}

bool StartAudioCapture(WaveDataHandler handler, std::string* error)
{
    return StartAudioCaptureFrom(nullptr, std::move(handler), error);
}

void PauseAudioCapture()
{
    std::lock_guard lock(g_captureLock);
    if (g_capture)
        g_capture->setPaused(true);
}

void StopAudioCapture(bool drain)
{
    std::unique_ptr<platform::WaveInCapture> capture;
    {
        std::lock_guard lock(g_captureLock);
        // The capture is taken out under the lock, but stop runs without it. While it stops, other
        // calls see no capture: IsAudioCaptureRunning returns false and AudioCaptureStats returns
        // the earlier g_lastStats.
        capture = std::move(g_capture);
    }
    if (!capture)
        return;
    // Joins both capture threads; the handler is not called after this.
    capture->stop(drain);
    std::lock_guard lock(g_captureLock);
    // The counters are saved after the threads are joined, so they include everything delivered
    // during the drain.
    g_lastStats = capture->stats();
}

bool IsAudioCaptureRunning()
{
    std::lock_guard lock(g_captureLock);
    return g_capture && g_capture->isRunning();
}

platform::CaptureStats AudioCaptureStats()
{
    std::lock_guard lock(g_captureLock);
    return g_capture ? g_capture->stats() : g_lastStats;
}

} // namespace quorvid::travisk

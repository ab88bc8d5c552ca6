#include "travisk/WaveIn.h"

#include "travisk/State.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvid::travisk {

WaveFormatEx m_WaveFormat;

namespace {

std::mutex g_captureLock; // guards g_capture and g_lastStats
std::unique_ptr<platform::WaveInCapture> g_capture;
platform::CaptureStats g_lastStats;

platform::CaptureOptions captureOptions()
{
    platform::CaptureOptions options;
    options.device = waveInDeviceName();
    options.blockFrames = static_cast<size_t>(std::max<int32_t>(m_WaveBufferSamples, 1));
    options.queueBlocks = kWaveQueueBuffers;
    options.deviceBufferMs = 2000;
    options.log = [](const std::string& line) {
        std::fprintf(stderr, "travisk: wave-in: %s\n", line.c_str());
    };
    return options;
}

// Wraps the handler with the rule for paused recordings. Once paused, a
// recording never resumes, so the drop is sticky.
platform::PcmSink pausingSink(WaveDataHandler handler)
{
    auto pausedSeen = std::make_shared<std::atomic<bool>>(false);
    return [handler = std::move(handler), pausedSeen](const uint8_t* data, size_t size) {
        if (m_CaptureState.load() == CAPTURE_PAUSED)
            pausedSeen->store(true);
        if (pausedSeen->load())
            return true; // dropped on purpose, not a write failure
        return handler ? handler(data, size) : true;
    };
}

bool startWith(std::unique_ptr<platform::PcmSource> source, const platform::PcmFormat& format,
               WaveDataHandler handler, std::string* error)
{
    std::lock_guard lock(g_captureLock);
    if (g_capture && g_capture->isRunning()) {
        if (error)
            *error = "sound is already being recorded";
        return false;
    }
    auto capture = std::make_unique<platform::WaveInCapture>();
    const platform::CaptureOptions options = captureOptions();
    const bool started =
        source ? capture->start(std::move(source), format, options, pausingSink(std::move(handler)))
               : capture->start(format, options, pausingSink(std::move(handler)));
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
    WaveFormatEx format;
    format.wFormatTag = 1;
    format.nChannels = entry->channels;
    format.nSamplesPerSec = entry->sampleRate;
    format.wBitsPerSample = entry->bits;
    format.nBlockAlign = static_cast<uint16_t>(entry->channels * entry->bits / 8);
    format.nAvgBytesPerSec = entry->sampleRate * format.nBlockAlign;
    format.cbSize = 0;
    m_WaveFormat = format;
    return 1;
}

platform::PcmFormat pcmFormatOf(const WaveFormatEx& format)
{
    platform::PcmFormat pcm;
    pcm.sampleRate = format.nSamplesPerSec;
    pcm.channels = format.nChannels;
    pcm.bitsPerSample = format.wBitsPerSample;
    return pcm;
}

std::string waveInDeviceName()
{
    const char* named = std::getenv("QUORVID_AUDIO_DEVICE");
    return named && *named ? named : "default";
}

bool IsWaveFormatSupported(uint32_t flag)
{
    const AudioFormatEntry* entry = audioFormatForFlag(flag);
    if (!entry)
        return false;
    const platform::PcmFormat format{entry->sampleRate, entry->channels, entry->bits};
    return platform::alsaCaptureSupports(waveInDeviceName(), format);
}

bool StartAudioCapture(WaveDataHandler handler, std::string* error)
{
    if (BuildWaveFormat(m_AudioFormatFlag) == 0) {
        if (error)
            *error = "no sound format selected";
        return false;
    }
    return startWith(nullptr, pcmFormatOf(m_WaveFormat), std::move(handler), error);
}

bool StartAudioCaptureFrom(std::unique_ptr<platform::PcmSource> source, WaveDataHandler handler,
                           std::string* error)
{
    if (!source) {
        if (error)
            *error = "no sound source";
        return false;
    }
    if (BuildWaveFormat(m_AudioFormatFlag) == 0) {
        if (error)
            *error = "no sound format selected";
        return false;
    }
    return startWith(std::move(source), pcmFormatOf(m_WaveFormat), std::move(handler), error);
}

void PauseAudioCapture()
{
    std::lock_guard lock(g_captureLock);
    if (g_capture)
        g_capture->setPaused(true);
}

void StopAudioCapture()
{
    std::unique_ptr<platform::WaveInCapture> capture;
    {
        std::lock_guard lock(g_captureLock);
        capture = std::move(g_capture);
    }
    if (!capture)
        return;
    // Joins both capture threads; the handler is not called after this.
    capture->stop(true);
    std::lock_guard lock(g_captureLock);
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

#pragma once
// Sound of a recording: the PCM wave format built from the selected format
// flag, whether the capture device offers it, and the one wave-in capture of
// a recording, which hands every buffer (m_WaveBufferSamples sample frames
// unless the caller asks for another size; one AVI chunk each) to the
// recording's writer.
//
// The capture reads the device on a thread of its own and delivers on
// another, behind a ring of buffers deep enough that a slow disk write loses
// no sound; overruns of the device are counted and logged. Buffers that come
// back while the recording is paused are dropped. The stop drains: every
// byte recorded up to it, the partly filled last buffer included, reaches the
// writer before StopAudioCapture returns, and only then is anything freed.
//
// Start, pause and stop are called from the host thread only.

#include "platform/audio/WaveIn.h"
#include "platform/format/WaveFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvid::travisk {

// The module's wave format, PCM as the platform describes it; it keeps its
// values until the next format is built.
extern platform::WaveFormat m_WaveFormat;

// Fills m_WaveFormat from a format flag of the audio-format table; 1 on
// success, 0 (m_WaveFormat unchanged) for any other flag.
int BuildWaveFormat(uint32_t flag);

// The ALSA capture device: "default", or the PCM named by QUORVID_AUDIO_DEVICE
// (for a particular microphone, or a test configuration).
std::string waveInDeviceName();

// True when the capture device opens with exactly the format of this flag.
bool IsWaveFormatSupported(uint32_t flag);

// Receives each recorded buffer (the direct path's writer, or OnWaveDataAviFile);
// false when the bytes could not be written.
using WaveDataHandler = std::function<bool(const void* data, size_t bytes)>;

// Starts recording sound in `format`, handing over blocks of `blockFrames`
// sample frames (the last one of a drained stop may be shorter), from
// `source`, or from the capture device (waveInDeviceName()) when it is null.
// False (nothing opened, *error says why) when the format is not usable PCM
// or the device does not open with it: the recording then runs without sound.
bool StartAudioCaptureIn(const platform::WaveFormat& format, size_t blockFrames,
                         std::unique_ptr<platform::PcmSource> source, WaveDataHandler handler,
                         std::string* error = nullptr);
// The same in the format of m_AudioFormatFlag (built into m_WaveFormat) with
// buffers of m_WaveBufferSamples sample frames, from the device or `source`.
bool StartAudioCapture(WaveDataHandler handler, std::string* error = nullptr);
bool StartAudioCaptureFrom(std::unique_ptr<platform::PcmSource> source, WaveDataHandler handler,
                           std::string* error = nullptr);

// Drops the sound from now on (a paused recording records nothing more).
void PauseAudioCapture();

// Stops and closes the device; with `drain`, after delivering everything
// recorded so far, otherwise what is still queued is dropped. Does nothing
// when no capture runs.
void StopAudioCapture(bool drain = true);

bool IsAudioCaptureRunning();

// Counters of the running capture, or of the last one once it stopped.
platform::CaptureStats AudioCaptureStats();

// How deep the ring of buffers is (each m_WaveBufferSamples frames).
inline constexpr size_t kWaveQueueBuffers = 16;

} // namespace quorvid::travisk

#pragma once
// Recording through the AVI file service (platform/avifile): frames go
// uncompressed into a unique temporary AVI in the target's folder (so the
// capture thread never waits for a slow compressor), sound into a second
// stream, and at the stop the temporary file is saved under the output name
// with Microsoft Video 1 (uncompressed when that encoder is missing) and the
// frame rate measured over the recording, reporting save progress to the host
// window (SaveProgressEvent: -1, 0..100, 101). The temporary file is removed
// only once the target was written and read back; otherwise it is kept and
// the failure is reported.
//
// Module state used: m_avi_FPS, CompkeyFrame, m_pStrFileNameFull,
// m_hCaptureWnd, m_CaptureState, m_strTempFileName, m_bUseAviFile; failures
// are reported with setLastError() (travisk/State.h).

#include "platform/frame/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvid::travisk {

// What the caller of StartAviFileCapture provides.
struct AviFileCaptureSetup {
    // The first grab: its size and pixel format fix the video format.
    const platform::Frame* firstGrab = nullptr;
    // Grabs one frame of the capture rectangle (null frame when it fails).
    // Called on this path's capture thread.
    std::function<platform::Frame()> grabFrame;

    // Sound: when `audioChannels` > 0 the recording gets a PCM audio stream of
    // this format and startAudio() is called once the streams are open; it
    // must make the sound path call OnWaveDataAviFile for every buffer while
    // the state is CAPTURE_RUNNING. A false result means a recording without
    // sound, saved with video only.
    int audioChannels = 0;
    int audioSampleRate = 0;
    int audioBits = 0;
    std::function<bool()> startAudio;
    // Stops the sound path and delivers its last, partly filled buffer before
    // returning; called by StopAviFileCapture before the save when the caller
    // has not stopped the sound already. Optional.
    std::function<void()> stopAudio;
};

// Starts a recording on this path. True when it runs (state 101, m_bUseAviFile
// set, capture thread started); false with the state 103, everything opened
// released and the temporary file removed, and setLastError() saying why.
bool StartAviFileCapture(const AviFileCaptureSetup& setup);

// One buffer of recorded sound (any thread). Written from the start of the
// recording until StopAviFileCapture has stopped the sound path (the buffers
// still on their way while the stop waits are part of the recording), and
// dropped while the state is CAPTURE_PAUSED; false when it could not be
// written (the sound is lost and the stop reports it) or no recording of this
// path takes sound.
bool OnWaveDataAviFile(const void* data, size_t bytes);

// Ends the recording (call after setting the state to 103): joins the capture
// thread, stops the sound, finishes the temporary file and saves it under
// m_pStrFileNameFull with progress events. Returns true when the target is
// complete (or when the target name is empty and the temporary file was
// removed). False: the target could not be written; the temporary file is
// kept (its path in m_strTempFileName / setLastError's text) and reported.
// Does nothing and returns true when no recording of this path runs.
bool StopAviFileCapture();

// A frame rate as the fraction rate/scale frames per second.
struct AviRational {
    uint32_t rate = 1;
    uint32_t scale = 1;
};
// `frames` frames in `milliseconds` (frames x 1000 / ms, at least 1 ms;
// 1 fps without frames), reduced to fit 32 bits.
AviRational aviRateFromMilliseconds(uint64_t frames, uint64_t milliseconds);

// The rate the saved file gets. Frames were started every `intervalMs`; the
// first at `firstStartMs`, the last at `lastStartMs`. With sound, the video is
// fitted to the length of the sound (`audioBytes` at `bytesPerSecond`) so
// both end together, unless the sound is implausibly short or long against
// the clock (lost sound), when the clock decides.
AviRational aviServiceRate(uint64_t frames, uint64_t firstStartMs, uint64_t lastStartMs, uint32_t intervalMs,
                           uint64_t audioBytes, uint32_t bytesPerSecond);

// Creates a unique, empty temporary file "<stem>-temp-XXXXXX.avi" in the
// folder of `target` (created exclusively, so never through a planted link;
// mode 0600). Returns its descriptor and sets *path, or -1 with *error set.
int createTempFileBeside(const std::string& target, std::string* path, std::string* error);

} // namespace quorvid::travisk

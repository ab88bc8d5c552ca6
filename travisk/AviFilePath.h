#pragma once
// Recording through the AVI file service (platform/avifile): frames go into a
// unique temporary AVI in the target's folder, compressed on the way with
// Microsoft Video 1 when the codec takes the size (uncompressed otherwise, or
// when that encoder is missing), sound into a second stream, and at the stop
// the temporary file is saved under the output name with the frame rate
// measured over the recording (compressing it then if it was kept
// uncompressed, the picture padded with black to the codec's sizes),
// reporting save progress to the host (-1, 0..100, 101). The temporary file is
// removed only once the target was written and read back; otherwise it is
// kept and the failure is reported.
//
// A frame that cannot be written ends the recording (the host is told through
// HostUi::captureEnded). When the file found no room (a full disk), no save
// is tried, since it would need as much room again: the temporary file, with
// the measured rate in its header, is renamed to the output name and is the
// recording.
//
// The capture thread runs the recorder's one paced loop (travisk/CaptureLoop.h)
// with a cycle of its own that grabs into a small pool of frames; a thread
// beside it compresses and writes them in order (travisk/EncodePipeline.h), so
// the capture thread never waits for the compressor or the disk.
//
// Module state used: m_avi_FPS, CompkeyFrame, m_pStrFileNameFull,
// m_CaptureState; failures are reported with setLastError()
// (travisk/State.h).

#include "travisk/CaptureLoop.h"

#include "platform/format/WaveFormat.h"
#include "platform/frame/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvid::travisk {

class HostUi;

// What the caller of StartAviFileCapture provides.
struct AviFileCaptureSetup {
    // The first grab: its size and pixel format fix the video format.
    const platform::Frame* firstGrab = nullptr;
    // Grabs the capture rectangle into `frame` (of the first grab's size and
    // format); false when the grab failed. Called on this path's capture
    // thread.
    std::function<bool(platform::Frame& frame)> grabFrame;

    // Sound: when `sound.channels` > 0 the recording gets a PCM audio stream
    // of this format and startAudio() is called once the streams are open; it
    // must make the sound path call OnWaveDataAviFile for every buffer while
    // the state is CAPTURE_RUNNING. A false result means a recording without
    // sound, saved with video only.
    platform::WaveFormat sound{platform::kWaveFormatPcm, 0, 0, 0, 0, 0, 0};
    std::function<bool()> startAudio;
    // Stops the sound path and delivers its last, partly filled buffer before
    // returning; called by StopAviFileCapture before the save. Optional.
    std::function<void()> stopAudio;

    // Receives the save progress and shows the box of a temporary file that
    // cannot be removed; null: nothing is shown.
    HostUi* host = nullptr;
};

// Starts a recording on this path. True when it runs (state 101, capture
// thread started); false with the state 103, everything opened released and
// the temporary file removed, and setLastError() saying why.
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
// kept, and setLastError's text names it. After a full disk: false with
// TRAVISK_ERR_DISK_FULL, the temporary file kept as the target (its text
// names where the recording is). Does nothing and returns true when no
// recording of this path runs.
bool StopAviFileCapture();

// Whether a recording of this path runs, and its temporary file ("" when
// none runs).
bool AviFileCaptureRunning();
std::string AviFileTemporaryPath();

// The rate the saved file gets. Frames were started every `intervalMs`; the
// first at `firstStartMs`, the last at `lastStartMs`. With sound, the video is
// fitted to the length of the sound (`audioBytes` at `bytesPerSecond`) so
// both end together, unless the sound is implausibly short or long against
// the clock (lost sound), when the clock decides.
FrameRate aviServiceRate(uint64_t frames, uint64_t firstStartMs, uint64_t lastStartMs, uint32_t intervalMs,
                         uint64_t audioBytes, uint32_t bytesPerSecond);

// Creates a unique, empty temporary file "<stem>-temp-XXXXXX.avi" in the
// folder of `target` (created exclusively, so never through a planted link;
// mode 0600). Returns its descriptor and sets *path, or -1 with *error set.
int createTempFileBeside(const std::string& target, std::string* path, std::string* error);

} // namespace quorvid::travisk

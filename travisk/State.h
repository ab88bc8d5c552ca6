#pragma once
// Module-wide state of the screen-recording library: every setting and every
// piece of run-time state shared by the exports, the recorder, and the
// codec, grab and wave-in code. One recorder per process. The host's window
// is the host side's (travisk/QtHostUi.h).
//
// The exported settings (m_avi_FPS, uCapLeft, ...) are declared in
// travisk/Travisk.h with C linkage; this header adds the state that stays
// inside the library. Settings are written only by the host thread and only
// while no recording runs; the recording threads read them. The capture state
// is the one value written while threads run, so it is atomic.

#include "travisk/Travisk.h"

#include "platform/format/WaveFormat.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorvid::travisk {

// Capture state: CAPTURE_RUNNING 101, CAPTURE_PAUSED 102, CAPTURE_STOPPED 103.
extern std::atomic<int32_t> m_CaptureState;

// The WAVE_FORMAT_* style bit of the selected audio format (1 << index), 0 for
// none. Kept in step with m_AudioFormatIndex by SetAudioFormat.
extern uint32_t m_AudioFormatFlag;

// Text and caption of the codec question box; the host sets them per language.
extern std::string
    m_strMsgBoxInfo; // "Error current AVI file compressor format nonsupport,Use default compressor?"
extern std::string m_strMsgBoxTitle; // "Note"

// Length of each wave-in buffer in sample frames.
extern int32_t m_WaveBufferSamples;

// Limits of the rate settings (the capture settings dialog offers the same).
inline constexpr int32_t kMinRate = 1;
inline constexpr int32_t kMaxRate = 200;

// The audio formats, index 0..11; index 12 (flag 0) means no sound.
struct AudioFormatEntry {
    uint32_t flag;       // 1 << index
    uint32_t sampleRate; // sample frames per second
    uint16_t channels;
    uint16_t bits;
    const char* label; // exact label text, spacing included

    platform::WaveFormat waveFormat() const { return platform::pcmWaveFormat(channels, sampleRate, bits); }
};
inline constexpr int kAudioFormatCount = 12;
inline constexpr int kAudioFormatNone = 12;
extern const AudioFormatEntry kAudioFormats[kAudioFormatCount];
// The entry for a format flag, or nullptr for 0 / an unknown flag.
const AudioFormatEntry* audioFormatForFlag(uint32_t flag);

// Outcome of the last StartCapture / StopCapture (TRAVISK_* codes of
// Travisk.h). Any thread may report; a recording thread reports with
// keepFirst so the first cause of a lost recording is the one the host sees.
void setLastError(int32_t code, const std::string& text, bool keepFirst = false);
void clearLastError();
int32_t lastErrorCode();
std::string lastErrorText();

// True when the state is CAPTURE_RUNNING (the sound path writes only then).
inline bool isCapturing()
{
    return m_CaptureState.load() == CAPTURE_RUNNING;
}

} // namespace quorvid::travisk

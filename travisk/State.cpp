/*
 * Defines the library's module-wide settings with their starting values, the internal run-time
 * state and the table of the twelve PCM audio formats. The last-error code and text sit behind one
 * mutex, so a report from any thread and a read from the host never see half an update.
 */
#include "travisk/State.h"

// Exported settings, with the values the library starts with.
extern "C" {
int32_t CompkeyFrame = 15;
uint32_t dwVideoRate = 10;
int32_t m_AudioFormatIndex = 7;
// The default audio index is 7, matching the default flag 0x80 below (1 << 7), which is 22.05 kHz
// stereo 16-bit.
int32_t m_avi_FPS = 10;
bool m_bCapAUdio = true;
bool m_bCaputerCur = true;
int32_t m_uAudioCodeIndex = 5;
int32_t m_uVideoCodeIndex = 5;
int32_t uCapHight = 600;
int32_t uCapLeft = 0;
int32_t uCapTop = 0;
int32_t uCapWhith = 800;
std::string m_pStrFileNameFull = " ";
}

namespace quorvid::travisk {

std::atomic<int32_t> m_CaptureState{CAPTURE_STOPPED};
uint32_t m_AudioFormatFlag = 0x80;
std::string m_strMsgBoxInfo = "Error current AVI file compressor format nonsupport,Use default compressor?";
std::string m_strMsgBoxTitle = "Note";
// At the default 22050 Hz rate this makes each wave-in buffer one second of sound.
int32_t m_WaveBufferSamples = 22050;

const AudioFormatEntry kAudioFormats[kAudioFormatCount] = {
    {0x001, 11025, 1, 8, "11.025 kHz, Mono, 8-bit"},     {0x002, 11025, 2, 8, "11.025 kHz, Stereo, 8-bit"},
    {0x004, 11025, 1, 16, "11.025 kHz, Mono,   16-bit"}, {0x008, 11025, 2, 16, "11.025 kHz, Stereo, 16-bit"},
    {0x010, 22050, 1, 8, "22.05  kHz, Mono,   8-bit "},  {0x020, 22050, 2, 8, "22.05  kHz, Stereo, 8-bit"},
    {0x040, 22050, 1, 16, "22.05  kHz, Mono,   16-bit"}, {0x080, 22050, 2, 16, "22.05  kHz, Stereo, 16-bit "},
    {0x100, 44100, 1, 8, "44.1   kHz, Mono,   8-bit"},   {0x200, 44100, 2, 8, "44.1   kHz, Stereo, 8-bit"},
    {0x400, 44100, 1, 16, "44.1   kHz, Mono,   16-bit"}, {0x800, 44100, 2, 16, "44.1   kHz, Stereo, 16-bit"},
};

// This is a linear search over the twelve entries. A flag of 0, or a combination such as 0x003,
// matches no entry.
const AudioFormatEntry* audioFormatForFlag(uint32_t flag)
{
    for (const auto& entry : kAudioFormats) {
        if (entry.flag == flag)
            return &entry;
    }
    return nullptr;
}

namespace {
std::mutex g_errorLock;
int32_t g_errorCode = TRAVISK_OK;
std::string g_errorText;
} // namespace

void setLastError(int32_t code, const std::string& text, bool keepFirst)
{
    std::lock_guard lock(g_errorLock);
    // With keepFirst, the first error sticks. If a grab fails and a write then fails, the host
    // still reads the grab error until clearLastError.
    if (keepFirst && g_errorCode != TRAVISK_OK)
        return;
    g_errorCode = code;
    g_errorText = text;
}

void clearLastError()
{
    std::lock_guard lock(g_errorLock);
    g_errorCode = TRAVISK_OK;
    g_errorText.clear();
}

int32_t lastErrorCode()
{
    std::lock_guard lock(g_errorLock);
    return g_errorCode;
}

std::string lastErrorText()
{
    std::lock_guard lock(g_errorLock);
    return g_errorText;
}

} // namespace quorvid::travisk

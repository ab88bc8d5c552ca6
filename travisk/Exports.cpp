// The settings exports of libtravisk.so: thin shells over the module state
// (travisk/State.h) that keep the setters' rules. The exports that record,
// and those over the codec list and the screen grab, are in
// ExportsLibrary.cpp. None lets an exception out to the host.

#include "travisk/State.h"

#include <algorithm>
#include <string>

using namespace quorvid::travisk;

namespace {

// Text results live until the next call of the same getter.
std::string g_audioFormatText;
std::string g_lastErrorText;

int32_t clampRate(int32_t value)
{
    // A rate of 0 would divide by zero in the grab interval and a negative one
    // gives a negative interval; the capture settings dialog offers 1..200.
    return std::clamp(value, kMinRate, kMaxRate);
}

} // namespace

extern "C" {

int32_t GetCaptureFrameRate(void)
{
    return m_avi_FPS;
}
void SetCaptureFrameRate(int32_t rate)
{
    m_avi_FPS = clampRate(rate);
}

int32_t GetCompressKeyFrame(void)
{
    return CompkeyFrame;
}
void SetCompressKeyFrame(int32_t interval)
{
    // The interval is also the rate of the service path's temporary stream,
    // so 0 or below would give a stream without a rate.
    CompkeyFrame = std::max<int32_t>(interval, 1);
}

int32_t GetPlayRate(void)
{
    return static_cast<int32_t>(dwVideoRate);
}
void SetPlayRate(int32_t rate)
{
    dwVideoRate = static_cast<uint32_t>(clampRate(rate));
}

bool GetIsCaptureAudio(void)
{
    return m_bCapAUdio;
}
void SetIsCaptureAudio(bool on)
{
    m_bCapAUdio = on;
}

bool GetIsCaptureCur(void)
{
    return m_bCaputerCur;
}
void SetIsCaptureCur(bool on)
{
    m_bCaputerCur = on;
}

const char* GetFileNameFull(void)
{
    return m_pStrFileNameFull.c_str();
}

void SetFileNameFull(const char* name)
{
    // Null clears the name, and StartCapture refuses to record without one:
    // naming the temporary file instead would make the save's target its own
    // source and lose the recording.
    try {
        m_pStrFileNameFull = name ? name : "";
    } catch (...) {
        m_pStrFileNameFull.clear();
    }
}

int32_t GetAudioCode(void)
{
    return m_uAudioCodeIndex;
}
void SetAudioCode(int32_t index)
{
    m_uAudioCodeIndex = index;
}

int32_t GetCapVideoWhith(void)
{
    return uCapWhith;
}
int32_t GetCapVideoHigth(void)
{
    return uCapHight;
}
int32_t GetCapVideoLeft(void)
{
    return uCapLeft;
}
int32_t GetcapVideoTop(void)
{
    return uCapTop;
}

void SetCapVideoRect(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // Widths and heights are kept even (an odd value loses one): several
    // compressors work on 2x2 blocks. Sizes of 0 or below are stored as given
    // and make StartCapture fail with TRAVISK_ERR_RECT.
    uCapLeft = left;
    uCapTop = top;
    uCapWhith = width - width % 2;
    uCapHight = height - height % 2;
}

void SetAudioFormat(uint32_t index)
{
    if (index < static_cast<uint32_t>(kAudioFormatCount)) {
        m_AudioFormatIndex = static_cast<int32_t>(index);
        m_AudioFormatFlag = 1u << index;
    } else {
        m_AudioFormatIndex = kAudioFormatNone;
        m_AudioFormatFlag = 0;
    }
}

int32_t GetAudioFormatIndex(void)
{
    return m_AudioFormatIndex;
}

const char* GetAudioFormatStr(void)
{
    g_audioFormatText.clear();
    for (const auto& format : kAudioFormats) {
        g_audioFormatText += format.label;
        g_audioFormatText += '\n';
    }
    return g_audioFormatText.c_str();
}

int32_t GetVideoCodeIndex(void)
{
    return m_uVideoCodeIndex;
}

void LanguageSet_MSGBOX_INFO(const char* text)
{
    if (text)
        m_strMsgBoxInfo = text;
}

void LanguageSet_MSGBOX_TITLE(const char* text)
{
    if (text)
        m_strMsgBoxTitle = text;
}

int32_t GetCaptureLastError(void)
{
    return lastErrorCode();
}

const char* GetCaptureLastErrorStr(void)
{
    g_lastErrorText = lastErrorText();
    return g_lastErrorText.c_str();
}

} // extern "C"

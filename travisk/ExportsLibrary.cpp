// The exports that need the library's real parts: recording, the codec list
// and the screen grab. The library's one recorder is built from the real
// recorder parts and the Qt host on first use.

#include "travisk/CapturePipeline.h"
#include "travisk/CodecList.h"
#include "travisk/QtHostUi.h"
#include "travisk/RecorderParts.h"
#include "travisk/ScreenGrab.h"
#include "travisk/State.h"

#include <exception>
#include <string>

using namespace quorvid::travisk;

namespace {

std::string g_codecNamesText;

QtHostUi& libraryHost()
{
    static QtHostUi host;
    return host;
}

Recorder& libraryRecorder()
{
    static Recorder recorder(realRecorderParts(), libraryHost());
    return recorder;
}

} // namespace

extern "C" {

bool StartCapture(void)
{
    try {
        return libraryRecorder().start();
    } catch (const std::exception& e) {
        // Only reachable before anything runs (e.g. memory for the first grab).
        m_CaptureState.store(CAPTURE_STOPPED);
        setLastError(TRAVISK_ERR_GRAB, std::string("the recording could not be started: ") + e.what());
        return false;
    } catch (...) {
        m_CaptureState.store(CAPTURE_STOPPED);
        setLastError(TRAVISK_ERR_GRAB, "the recording could not be started");
        return false;
    }
}

void StopCapture(void)
{
    try {
        libraryRecorder().stop();
    } catch (...) {
        setLastError(TRAVISK_ERR_FINISH, "unexpected failure while finishing the recording");
    }
}

void PausedCap(void)
{
    try {
        libraryRecorder().pause();
    } catch (...) {
        m_CaptureState.store(CAPTURE_PAUSED);
    }
}

void SetCapturehwnd(void* window)
{
    libraryHost().setWindow(static_cast<QWidget*>(window));
}

void* ScreenToBmp(void)
{
    try {
        return screenToBmp();
    } catch (...) {
        return nullptr;
    }
}

uint32_t SetVideoCodeIndex(int32_t index)
{
    try {
        return setVideoCodeIndex(index);
    } catch (...) {
        return 0;
    }
}

const char* GetVideoCodeStr(void)
{
    try {
        g_codecNamesText = videoCodecNamesText();
    } catch (...) {
        g_codecNamesText.assign(1, ' ');
    }
    return g_codecNamesText.c_str();
}

int32_t VCMConfigDlg(int32_t index, void* parent)
{
    try {
        return vcmConfigDlg(index, static_cast<QWidget*>(parent));
    } catch (...) {
        return 0;
    }
}

uint32_t SetDefautVideoCodec(void)
{
    try {
        return setDefaultVideoCodec();
    } catch (...) {
        return 0;
    }
}

} // extern "C"

// Exports over the codec list and the screen grab, and the installation of
// the real recording backends when the library is loaded.

#include "travisk/CapturePipeline.h"
#include "travisk/CodecList.h"
#include "travisk/ScreenGrab.h"
#include "travisk/State.h"

#include <string>

using namespace quorvid::travisk;

namespace {

std::string g_codecNamesText;

// The recorder works with the screen, the codecs, the AVI writer and ALSA
// from the moment the library is loaded.
const bool g_backendsInstalled = [] {
    const CaptureBackends backends = realCaptureBackends();
    setCaptureBackends(&backends);
    return true;
}();

} // namespace

extern "C" {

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

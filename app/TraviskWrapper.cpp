/*
 * Wraps the screen-recording library's free functions in TTravisk, whose public fields mirror the
 * library's current values. The constructor fills those fields from the library, and each setter
 * then forwards one value to it. Every library call goes through guarded, so an exception from the
 * library is logged under "screen recorder:" and never leaves the wrapper. A failed call then
 * gives a neutral result: false, 0 or an empty string.
 */
#include "app/TraviskWrapper.h"

#include "platform/log/Log.h"
#include "travisk/Travisk.h"

#include <exception>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"app"};

std::string copyText(const char* text)
{
    // The library may return a null text pointer; it becomes an empty string.
    return text ? std::string(text) : std::string();
}

// A library call that throws is reported and dropped; the caller's field
// keeps what it was given.
template <typename Call> bool guarded(const char* what, Call&& call) noexcept
{
    try {
        // Being noexcept, this catches everything; it returns false only when the call threw.
        call();
        return true;
    } catch (const std::exception& e) {
        platform::logWarning(kLog, std::string("screen recorder: ") + what + " failed: " + e.what());
    } catch (...) {
        platform::logWarning(kLog, std::string("screen recorder: ") + what + " failed");
    }
    return false;
}

} // namespace

TTravisk::TTravisk(QWidget* notifyWindow)
{
    Width = GetCapVideoWhith();
    Height = GetCapVideoHigth();
    Left = GetCapVideoLeft();
    Top = GetcapVideoTop();
    // The default codec is chosen before the codec list and index are read, so both fields reflect
    // it.
    SetDefautVideoCodec();
    VideoCodecList = copyText(GetVideoCodeStr());
    AudioFormatList = copyText(GetAudioFormatStr());
    CaptureAudio = GetIsCaptureAudio();
    CaptureCursor = GetIsCaptureCur();
    VideoCodecIndex = GetVideoCodeIndex();
    AudioFormatIndex = GetAudioFormatIndex();
    FrameRate = GetCaptureFrameRate();
    KeyFrame = GetCompressKeyFrame();
    PlayRate = GetPlayRate();
    MinimizeOnStart = true;
    ShowRegionFrame = true;
    SetNotifyWindow(notifyWindow);
    PictureFormat = 1;
}

bool TTravisk::Start()
{
    bool started = false;
    // False both when the library throws and when StartCapture itself reports failure.
    if (!guarded("StartCapture", [&] { started = StartCapture(); }))
        return false;
    return started;
}

void TTravisk::Stop()
{
    guarded("StopCapture", [] { StopCapture(); });
}

void TTravisk::SetFrameRate(int Value)
{
    // The field is set before the call, so it keeps the new value even when the library throws;
    // every setter here except SetRect follows this order.
    FrameRate = Value;
    guarded("SetCaptureFrameRate", [&] { SetCaptureFrameRate(Value); });
}

void TTravisk::SetKeyFrame(int Value)
{
    KeyFrame = Value;
    guarded("SetCompressKeyFrame", [&] { SetCompressKeyFrame(Value); });
}

void TTravisk::SetPlayRate(int Value)
{
    PlayRate = Value;
    // The global qualifier picks the library function over the member of the same name.
    guarded("SetPlayRate", [&] { ::SetPlayRate(Value); });
}

void TTravisk::SetCaptureAudio(bool Value)
{
    CaptureAudio = Value;
    guarded("SetIsCaptureAudio", [&] { SetIsCaptureAudio(Value); });
}

void TTravisk::SetCaptureCursor(bool Value)
{
    CaptureCursor = Value;
    guarded("SetIsCaptureCur", [&] { SetIsCaptureCur(Value); });
}

void TTravisk::SetFileName(const std::string& Name)
{
    FileName = Name;
    guarded("SetFileNameFull", [&] { SetFileNameFull(FileName.c_str()); });
}

void TTravisk::SetVideoCodecIndex(int Index)
{
    VideoCodecIndex = Index;
    guarded("SetVideoCodeIndex", [&] { SetVideoCodeIndex(Index); });
}

void TTravisk::SetRect(int Left_, int Top_, int Width_, int Height_)
{
    // Unlike the other setters, the fields change only when the library call did not throw.
    if (!guarded("SetCapVideoRect", [&] { SetCapVideoRect(Left_, Top_, Width_, Height_); }))
        return;
    Left = Left_;
    Top = Top_;
    Width = Width_;
    Height = Height_;
}

void TTravisk::SetNotifyWindow(QWidget* Handle)
{
    NotifyWindow = Handle;
    guarded("SetCapturehwnd", [&] { SetCapturehwnd(Handle); });
}

void TTravisk::SetAudioFormatIndex(int Index)
{
    AudioFormatIndex = Index;
    guarded("SetAudioFormat", [&] { SetAudioFormat(static_cast<std::uint32_t>(Index)); });
}

int TTravisk::ShowCodecDialog(int Index, QWidget* Owner)
{
    int result = 0;
    guarded("VCMConfigDlg", [&] { result = VCMConfigDlg(Index, Owner); });
    return result;
}

int TTravisk::GetVideoCodecIndex()
{
    int index = 0;
    // On a thrown call this returns 0 and leaves VideoCodecIndex as it was.
    if (!guarded("GetVideoCodeIndex", [&] { index = ::GetVideoCodeIndex(); }))
        return 0;
    VideoCodecIndex = index;
    return index;
}

std::string TTravisk::LastErrorText() const
{
    std::string text;
    guarded("GetCaptureLastErrorStr", [&] { text = copyText(GetCaptureLastErrorStr()); });
    return text;
}

int TTravisk::LastError() const
{
    int code = 0;
    guarded("GetCaptureLastError", [&] { code = GetCaptureLastError(); });
    return code;
}

void TTravisk::SetMessageTexts(const std::string& info, const std::string& title)
{
    guarded("LanguageSet_MSGBOX_INFO", [&] { LanguageSet_MSGBOX_INFO(info.c_str()); });
    guarded("LanguageSet_MSGBOX_TITLE", [&] { LanguageSet_MSGBOX_TITLE(title.c_str()); });
}

} // namespace quorvid::app

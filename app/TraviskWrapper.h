#pragma once
// TTravisk: the program's one way into the screen-recording library
// (libtravisk.so, linked at load time). Each method is one call of a library
// export; the fields keep what was last given to the library or read from it.
//
// Threads: the GUI thread, except Stop, which the main window runs on a
// worker thread while it makes no other call into the library (the library
// then posts its save progress to the notify window).

#include <cstdint>
#include <string>

class QWidget;

namespace quorvid::app {

class TTravisk {
public:
    // Reads the library's state in this order: rectangle (width, height,
    // left, top), selects the default codec, the codec and audio-format
    // lists, the audio and cursor flags, the codec and audio-format indices,
    // frame rate, key frame and play rate; then MinimizeOnStart and
    // ShowRegionFrame := true, the notify window, PictureFormat := 1.
    explicit TTravisk(QWidget* notifyWindow);
    TTravisk(const TTravisk&) = delete;
    TTravisk& operator=(const TTravisk&) = delete;

    bool Start();
    // Returns when the library has closed the file.
    void Stop();
    void SetFrameRate(int Value);
    void SetKeyFrame(int Value);
    void SetPlayRate(int Value);
    void SetCaptureAudio(bool Value);
    void SetCaptureCursor(bool Value);
    void SetFileName(const std::string& Name);
    void SetVideoCodecIndex(int Index);
    void SetRect(int Left, int Top, int Width, int Height);
    void SetNotifyWindow(QWidget* Handle);
    void SetAudioFormatIndex(int Index);
    // The codec's configuration dialog; the dialog's result.
    int ShowCodecDialog(int Index, QWidget* Owner);
    int GetVideoCodecIndex();
    // Why the latest recording failed ("" when it did not).
    std::string LastErrorText() const;
    int LastError() const;

    // The texts of the library's own message box.
    static void SetMessageTexts(const std::string& info, const std::string& title);

    bool CaptureAudio = false;
    bool CaptureCursor = false;
    int PictureFormat = 1;
    int VideoCodecIndex = 0;
    int AudioFormatIndex = 0;
    int FrameRate = 0;
    int KeyFrame = 0;
    int PlayRate = 0;
    QWidget* NotifyWindow = nullptr;
    std::string VideoCodecList;
    std::string AudioFormatList;
    std::string FileName;
    int Width = 0;
    int Height = 0;
    int Left = 0;
    int Top = 0;
    bool MinimizeOnStart = false;
    bool ShowRegionFrame = false;
};

} // namespace quorvid::app

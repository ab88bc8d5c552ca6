// TOrvex: the capture component, a panel on the application's window that
// owns its engine (TOrvexEngine) and carries the component's public surface:
// properties as getter P() and setter SetP(), events as handler members named
// after the event, each taking the component (Sender) first.
//
// Threads: the component, its properties and methods live on the GUI thread.
// Handlers are assigned there; an event raised on another thread (the
// overlay and synchronous sample events run on GStreamer's streaming threads)
// calls the handler that was assigned when it started, never a half-replaced
// one. Each event says where it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QFrame>
#include <QImage>
#include <QPointer>

#include "orvex/EventSlot.h"
#include "orvex/OrvexTypes.h"
#include "orvex/frames/FrameInfo.h"
#include "orvex/frames/OverlaySettings.h"
#include "orvex/runtime/EngineRuntime.h"
#include "orvex/runtime/ReportCodes.h"
#include "platform/frame/Frame.h"

class QPainter;

namespace quorvid::platform::media {
class Filter;
}

namespace quorvid::orvex {

class TOrvexEngine;

class TOrvex : public QFrame {
public:
    explicit TOrvex(QWidget* Parent = nullptr);
    ~TOrvex() override;
    TOrvex(const TOrvex&) = delete;
    TOrvex& operator=(const TOrvex&) = delete;

    TOrvexEngine& Engine() { return *Engine_; }
    const TOrvexEngine& Engine() const { return *Engine_; }
    // False during construction and destruction.
    bool Created() const { return Created_; }

    // --- identity ---
    int UniqueID() const;
    void SetUniqueID(int) {}
    std::string Version() const;
    void SetVersion(const std::string&) {}

    // --- sources and files ---
    int VideoSource() const;
    void SetVideoSource(int Value);
    std::string VideoSource_FileOrURL() const;
    void SetVideoSource_FileOrURL(const std::string& Value);
    int VideoDevice() const;
    void SetVideoDevice(int Value);
    int AudioDevice() const;
    void SetAudioDevice(int Value);
    bool AudioRecording() const;
    void SetAudioRecording(bool Value);
    bool AudioDeviceRendering() const;
    void SetAudioDeviceRendering(bool Value);
    int AudioFormat() const;
    void SetAudioFormat(int Value);
    std::string StoragePath() const;
    void SetStoragePath(const std::string& Value);
    int AutoFileName() const;
    void SetAutoFileName(int Value);
    std::string AutoFilePrefix() const;
    void SetAutoFilePrefix(const std::string& Value);
    int RecordingMethod() const;
    void SetRecordingMethod(int Value);
    bool HoldRecording() const;
    void SetHoldRecording(bool Value);
    bool RecordingOnMotion_Enabled() const;
    void SetRecordingOnMotion_Enabled(bool Value);
    bool StoreDeviceSettingsInRegistry() const;
    void SetStoreDeviceSettingsInRegistry(bool Value);
    double FrameRate() const;
    void SetFrameRate(double Value);
    int VideoSize() const;
    void SetVideoSize(int Value);
    int VideoSubtype() const;
    void SetVideoSubtype(int Value);
    int VideoWidth() const;
    int VideoHeight() const;
    std::string VideoSizes() const;
    std::string VideoSubtypes() const;

    // --- frame grabber and captures ---
    int FrameGrabber() const;
    void SetFrameGrabber(int Value);
    int FrameGrabberRGBFormat() const;
    void SetFrameGrabberRGBFormat(int Value);
    bool FrameCaptureWithoutOverlay() const;
    void SetFrameCaptureWithoutOverlay(bool Value);
    int FrameCaptureZoomSize() const;
    void SetFrameCaptureZoomSize(int Value);
    bool BurstMode() const;
    void SetBurstMode(bool Value);
    int BurstCount() const;
    void SetBurstCount(int Value);
    int BurstInterval() const;
    void SetBurstInterval(int Value);
    int BurstType() const;
    void SetBurstType(int Value);
    int JPEGQuality() const;
    void SetJPEGQuality(int Value);
    int JPEGPerformance() const;
    void SetJPEGPerformance(int Value);
    bool JPEGProgressiveDisplay() const;
    void SetJPEGProgressiveDisplay(bool Value);
    int SampleCapture_Video() const;
    void SetSampleCapture_Video(int Value);
    int SampleCapture_Audio() const;
    void SetSampleCapture_Audio(int Value);
    bool SampleCaptureAsyncEvent() const;
    void SetSampleCaptureAsyncEvent(bool Value);
    bool MotionDetector_Enabled() const;
    void SetMotionDetector_Enabled(bool Value);
    bool CaptureFrameTo(int Dest, const std::string& FileName);

    // --- overlays ---
    bool TextOverlay_Enabled() const;
    void SetTextOverlay_Enabled(bool Value);
    int TextOverlay_Left() const;
    void SetTextOverlay_Left(int Value);
    int TextOverlay_Top() const;
    void SetTextOverlay_Top(int Value);
    int TextOverlay_Right() const;
    void SetTextOverlay_Right(int Value);
    int TextOverlay_Align() const;
    void SetTextOverlay_Align(int Value);
    bool TextOverlay_Transparent() const;
    void SetTextOverlay_Transparent(bool Value);
    std::uint32_t TextOverlay_BkColor() const;
    void SetTextOverlay_BkColor(std::uint32_t Value);
    QFont TextOverlay_Font() const;
    QColor TextOverlay_FontColor() const;
    // Copies the font's attributes; the colour is the font colour of the text.
    void SetTextOverlay_Font(const QFont& Font, const QColor& Color);
    std::string TextOverlay_String() const;
    void SetTextOverlay_String(const std::string& Value);
    // The shape's outline is drawn into the frames; the shape widget itself is
    // hidden (a widget's attributes are copied, the widget is not kept).
    void SetShapeOverlay(QWidget* ShapeWidget, const TShapeOverlay& Shape);
    void ClearShapeOverlay();
    bool ShapeOverlayEnabled() const;
    void SetShapeOverlayEnabled(bool Value);
    // The custom texts custom0 .. custom9 of the template (0..9; others ignored).
    void SetCustomText(int Index, const std::string& Text);

    // --- video processing ---
    int VideoProcessing_Brightness() const;
    void SetVideoProcessing_Brightness(int Value);
    int VideoProcessing_Contrast() const;
    void SetVideoProcessing_Contrast(int Value);
    int VideoProcessing_Saturation() const;
    void SetVideoProcessing_Saturation(int Value);
    int VideoProcessing_Hue() const;
    void SetVideoProcessing_Hue(int Value);
    bool VideoProcessing_GrayScale() const;
    void SetVideoProcessing_GrayScale(bool Value);
    bool VideoProcessing_InvertColors() const;
    void SetVideoProcessing_InvertColors(bool Value);
    bool VideoProcessing_FlipHorizontal() const;
    void SetVideoProcessing_FlipHorizontal(bool Value);
    bool VideoProcessing_FlipVertical() const;
    void SetVideoProcessing_FlipVertical(bool Value);
    int VideoProcessing_Deinterlacing() const;
    void SetVideoProcessing_Deinterlacing(int Value);

    // --- logo ---
    bool LogoDisplayed() const;
    void SetLogoDisplayed(bool Value);
    int LogoLayout() const;
    void SetLogoLayout(int Value);
    // The picture painted while no graph runs (none at construction).
    void SetLogo(const QImage& Picture);

    // --- user filters (GStreamer factory names) ---
    bool ThirdPartyFilter_ClearList(int Location);
    bool ThirdPartyFilter_AddToList(int Location, int Index, const std::string& Factory,
                                    const std::string& DisplayName);

    // --- methods of this operations ---
    // Probes the Windows Media elements (once per process; code 40 when missing).
    bool LoadWMVCore();
    int FindVideoDevice(const std::string& Name) const;
    int FindAudioDevice(const std::string& Name) const;
    std::string VideoInputs();

    // --- events ---
    // Queued (the task worker's pass; the GUI thread in timer mode).
    TEventSlot<void(TOrvex*)> OnPreviewStarted;
    TEventSlot<void(TOrvex*, const std::string&)> OnRecordingStarted;
    TEventSlot<void(TOrvex*, const std::string&, bool)> OnRecordingCompleted;
    TEventSlot<void(TOrvex*)> OnInactive;
    TEventSlot<void(TOrvex*)> OnDeviceLost;
    TEventSlot<void(TOrvex*)> OnNoVideoDevices;
    TEventSlot<void(TOrvex*)> OnVideoDeviceSelected;
    TEventSlot<void(TOrvex*)> OnAudioDeviceSelected;
    TEventSlot<void(TOrvex*)> OnDiskFull;
    TEventSlot<void(TOrvex*)> OnPlayerOpened;
    TEventSlot<void(TOrvex*, const std::string&, const std::string&)> OnReencodingStarted;
    TEventSlot<void(TOrvex*, const TProgressInfo&)> OnReencodingProgress;
    TEventSlot<void(TOrvex*, const std::string&, const std::string&, bool)> OnReencodingCompleted;
    TEventSlot<void(TOrvex*, const std::string&, const std::string&)> OnCopyPreallocDataStarted;
    TEventSlot<void(TOrvex*, const TProgressInfo&)> OnCopyPreallocDataProgress;
    TEventSlot<void(TOrvex*, const std::string&, const std::string&, bool)> OnCopyPreallocDataCompleted;
    TEventSlot<void(TOrvex*, const std::string&)> OnCreatePreallocFileStarted;
    TEventSlot<void(TOrvex*, const std::string&, bool)> OnCreatePreallocFileCompleted;
    TEventSlot<void(TOrvex*, int, int)> OnTVChannelScanStarted;
    TEventSlot<void(TOrvex*, const TTVChannelInfo&)> OnTVChannelSelected;
    TEventSlot<void(TOrvex*, const std::string&, const std::string&, int)> OnDirectNetworkStreamingHostUrl;
    // Direct, on the GUI thread.
    TEventSlot<void(TOrvex*, bool, bool, const std::string&, int)> OnDeviceArrivalOrRemoval;
    TEventSlot<void(TOrvex*)> OnClick;
    TEventSlot<void(TOrvex*)> OnDblClick;
    TEventSlot<void(TOrvex*, int, Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseDown;
    TEventSlot<void(TOrvex*, int, Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnMouseUp;
    TEventSlot<void(TOrvex*, int, Qt::KeyboardModifiers, int, int)> OnMouseMove;
    // Direct, on the thread that reports (handed to the GUI thread when that
    // is another one).
    TEventSlot<void(TOrvex*, TLogType, const std::string&, const std::string&)> OnLog;
    // Direct, on the task worker (the GUI thread in timer mode).
    TEventSlot<void(TOrvex*, const TFrameInfo&)> OnFrameProgress;
    TEventSlot<void(TOrvex*, const TFrameData&, int, const std::string&, bool)> OnFrameCaptureCompleted;
    TEventSlot<void(TOrvex*, int, const std::string&)> OnDVCommandCompleted;
    // Direct, on the streaming thread of the frame; must return quickly and
    // must not start or stop graphs. The painter draws on the frame itself.
    // With motion detection on (and FrameCaptureWithoutOverlay off) the
    // stream's frames get their overlays after the copy the detector sees, so
    // a capture gets them when it is made: OnFrameOverlayUsingDC then also
    // runs on the task side (the GUI thread) for that capture.
    TEventSlot<void(TOrvex*, const TFrameInfo&, QPainter*)> OnFrameOverlayUsingDC;
    TEventSlot<void(TOrvex*, const TFrameInfo&, platform::Frame*)> OnFrameOverlayUsingDIB;
    TEventSlot<void(TOrvex*, const TFrameInfo&, const TVideoHdr&)> OnFrameOverlayUsingVIDEOHDR;
    // Streaming thread (SampleCaptureAsyncEvent off) or task worker (on).
    TEventSlot<void(TOrvex*, const TSampleData&)> OnSampleCapture_Video;
    TEventSlot<void(TOrvex*, const TSampleData&)> OnSampleCapture_Audio;
    // Direct, on the thread that builds the graph.
    TEventSlot<void(TOrvex*, int, int, std::shared_ptr<platform::media::Filter>)> OnThirdPartyFilterConnected;
    // Never raised.
    TEventSlot<void(TOrvex*)> OnBacktimedFramesCountReached;

    // Calls the handler of Slot with Args when one is assigned and the
    // component is not being destroyed; true when it was called.
    template <class Slot, class... Args> bool Raise(const Slot& Event, Args&&... A);

protected:
    void paintEvent(QPaintEvent* Event) override;
    bool event(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    void ParentAboutToChange();
    void ParentChanged();
    void UpdateBackgroundErasing();

    std::unique_ptr<TOrvexEngine> Engine_;
    bool Created_ = false;
    bool PressedInside_ = false;
};

} // namespace quorvid::orvex

#include "orvex/OrvexEngine.h"

template <class Slot, class... Args> bool quorvid::orvex::TOrvex::Raise(const Slot& Event, Args&&... A)
{
    if (!Engine_ || Engine_->Destroying.load())
        return false;
    auto Handler = Event.Load();
    if (!Handler)
        return false;
    (*Handler)(this, std::forward<Args>(A)...);
    return true;
}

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
#include <optional>
#include <string>
#include <string_view>

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QSlider>

#include "orvex/EventSlot.h"
#include "orvex/OrvexTypes.h"
#include "orvex/PropertyTable.h"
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

    // --- properties (declared in orvex/PropertyTable.h) ---
#define QUORVID_ORVEX_DECLARE_PROPERTY(Type, Name)                                                           \
    Type Name() const;                                                                                       \
    void Set##Name(Type Value);
    QUORVID_ORVEX_PROPERTIES(QUORVID_ORVEX_DECLARE_PROPERTY)
#undef QUORVID_ORVEX_DECLARE_PROPERTY
    // Read-only: the size of the current device's video.
    int VideoWidth() const;
    int VideoHeight() const;
    // The slave ids by index 0..3; -1 for any other index.
    int MultiplexedSlaveID(int Index) const;

    // Sets a property by name through the table: the value is converted to
    // the property's type, checked, compared with the current one and then
    // stored, applied or followed by a preview refresh. True when it was
    // stored.
    bool SetProperty(std::string_view Name, const TPropertyValue& Value);
    // The current value; nothing for an unknown name.
    std::optional<TPropertyValue> Property(std::string_view Name) const;
    // The values the application's main-window form gives its component,
    // applied in one call (Qt streams no forms).
    void ApplyFormValues();

    // Object references.
    QFont TextOverlay_Font() const;
    QColor TextOverlay_FontColor() const;
    // Copies the font's attributes; the colour is the font colour of the text.
    void SetTextOverlay_Font(const QFont& Font, const QColor& Color);
    // The shape's outline is drawn into the frames; the shape widget itself is
    // hidden (a widget's attributes are copied, the widget is not kept).
    void SetShapeOverlay(QWidget* ShapeWidget, const TShapeOverlay& NewShape);
    void ClearShapeOverlay();
    // The custom texts custom0 .. custom9 of the template (0..9; others ignored).
    void SetCustomText(int Index, const std::string& Text);
    // The slider the player moves.
    QSlider* PlayerTrackBar() const;
    void SetPlayerTrackBar(QSlider* TrackBar);
    // Only an object whose class name begins with "TPropertyPageSaver" is
    // kept; anything else clears the reference.
    QObject* PropertyPageSaver() const;
    void SetPropertyPageSaver(QObject* Saver);
    // The picture painted while no graph runs (none at construction).
    void SetLogo(const QImage& Picture);
    // What BackgroundColor and BorderStyle do to the panel at once.
    void ApplyBackgroundColor();
    void ApplyBorderStyle();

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

    // --- methods (orvex/OrvexMethods.cpp) ---
    // Each runs its state checks first; a failed check reports (OnLog for
    // severities 1..3) and the method returns false or does nothing. Lists
    // ("String (lines)") are UTF-8, one entry a line ending in CR LF, as the
    // device lists and discovered formats keep them.
    // Graph control.
    bool StartPreview();
    bool StartRecording();
    bool Stop();
    // --- re-encoding (orvex/Reencode.cpp) ---
    // Copies, trims or re-encodes Reencoding_SourceVideoClip into
    // Reencoding_NewVideoClip as the Reencoding_* properties say; idle only.
    // True when it runs; it ends with OnReencodingCompleted, Stop cancels it.
    bool StartReencoding();
    // --- end of re-encoding ---
    void StopPreview();
    void StopRecording();
    // Starts a recording that waits with HoldRecording, or releases a
    // recording held (by recording on motion or a pause).
    bool ResumeRecording();
    // 0..11; any other number shows nothing and returns false.
    bool ShowDialog(int Dialog);
    // Frames and devices.
    bool CaptureFrameTo(int Dest, const std::string& FileName);
    bool DVCommand(int Command);
    int VideoDevicesCount() const;
    int AudioDevicesCount() const;
    int VideoCompressorsCount() const;
    int AudioCompressorsCount() const;
    std::string VideoDeviceName() const;
    std::string AudioDeviceName() const;
    std::string VideoCompressorName() const;
    std::string AudioCompressorName() const;
    std::string VideoCompressors() const;
    std::string AudioCompressors() const;
    std::string VideoSizes() const;
    std::string VideoSubtypes() const;
    std::string AnalogVideoStandards() const;
    std::string AudioFormats() const;
    std::string AudioInputs() const;
    int VideoInputsCount();
    std::string ASFProfiles();
    bool IsDigitalVideoIn() const;
    bool IsAnalogVideoDecoderAvailable() const;
    bool IsVideoCrossbarAvailable() const;
    bool IsTVTunerAvailable() const;
    bool IsTVAudioAvailable() const;
    // What the listed device at Index is, from the device lists alone: no
    // device is opened and none selected, so a program can sort its devices
    // by kind at start before any of them is used. Out of range: "", false.
    std::string VideoDeviceNameAt(int Index) const;
    std::string AudioDeviceNameAt(int Index) const;
    bool IsDigitalVideoInAt(int Index) const;
    bool IsTVTunerAt(int Index) const;
    bool IsTVAudioDeviceAt(int Index) const;
    // Whether the selected video device is connected now, asked of the
    // system (the lists follow an unplug only at their next rescan); false
    // when none is selected.
    bool IsVideoDevicePresent() const;
    // What did not fit when the last recording start was refused for lack of
    // space; none when it was not.
    std::optional<TStorageShortfall> LastStorageShortfall() const;
    bool IsCameraControlAvailable() const;
    bool IsVideoQualityAvailable() const;
    // Camera control (Prop 0..6) and video quality (Prop 0..9); an index out
    // of range answers 0 / false and is never used.
    int CameraControlMin(int Prop) const;
    int CameraControlMax(int Prop) const;
    int CameraControlStep(int Prop) const;
    int CameraControlDefault(int Prop) const;
    int CameraControlValue(int Prop) const;
    bool CameraControlAvailable(int Prop) const;
    bool SetCameraControl(int Prop, int Value);
    int VideoQualityMin(int Prop) const;
    int VideoQualityMax(int Prop) const;
    int VideoQualityStep(int Prop) const;
    int VideoQualityDefault(int Prop) const;
    int VideoQualityValue(int Prop) const;
    bool VideoQualityAvailable(int Prop) const;
    bool SetVideoQuality(int Prop, int Value);
    // 0..9; other values change nothing.
    void MotionDetector_SetGlobalSensitivity(int Sensitivity);
    bool MotionDetector_SetGridSize(int X, int Y);
    // Player.
    bool OpenPlayer();
    void RunPlayer();
    void PausePlayer();
    void StopPlayer();
    void PlayerBackwards();
    void PlayerFastBackwards();
    void PlayerFastForwards();
    void SetPlayerFramePosition(std::int64_t Frame);
    void SetPlayerTimePosition(std::int64_t Time);
    std::int64_t PlayerFrameCount() const;
    bool IsPlayerRunning() const;
    // --- player: what the open clip tells (100 ns; 0 none known, 1 no
    // audio stream, 2 one; decoder names, "none" for raw streams) ---
    std::int64_t PlayerDuration() const;
    int PlayerAudioState() const;
    std::string PlayerAudioCodecName() const;
    std::string PlayerVideoCodecName() const;
    // TV.
    bool TVStartAutoScan();
    bool TVStopAutoScan();
    bool ClearTVFrequencyOverrides();
    void SetTVFrequencyOverride(int Channel, int Frequency);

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

    // --- events of the whole surface ---
    // One-shot 1 ms timer on the GUI thread.
    TEventSlot<void(TOrvex*)> OnRecordingReadyToStart;
    // Direct, on the task worker (the GUI thread in timer mode), while the
    // frame exists; a handler that sets CaptureFrame gets the frame captured
    // as one burst shot (BurstType, automatic name).
    TEventSlot<void(TOrvex*, double, const TFrameData&, bool&)> OnMotionDetected;
    TEventSlot<void(TOrvex*, const TFrameData&, bool&)> OnMotionNotDetected;
    // Direct, on the GUI thread.
    TEventSlot<void(TOrvex*, int, int)> OnResizeVideo;
    TEventSlot<void(TOrvex*, std::uint32_t)> OnColorKeyChange;
    TEventSlot<void(TOrvex*, int, char&, int, Qt::KeyboardModifiers)> OnKeyPress;
    TEventSlot<void(TOrvex*)> OnPlayerEndOfStream;
    TEventSlot<void(TOrvex*, bool)> OnPlayerBufferingData;
    TEventSlot<void(TOrvex*)> OnTVChannelScanCompleted;
    TEventSlot<void(TOrvex*, bool, bool, bool, bool, int, int, double)> OnVideoCompressionSettings;
    TEventSlot<void(TOrvex*)> OnReinitializing;
    // Direct, on the thread that creates the preallocated file.
    TEventSlot<void(TOrvex*, const TProgressInfo&)> OnCreatePreallocFileProgress;
    // Never raised.
    TEventSlot<void(TOrvex*, const TProgressInfo&)> OnBitmapsLoadingProgress;
    // Direct, on the thread that builds the graph: the handler fills the
    // frame that fixes the format (24 or 32 bits).
    TEventSlot<void(TOrvex*, platform::Frame&)> OnVideoFromBitmaps_FormatNeeded;
    // Direct, on the streaming thread: the handler fills the next frame, or
    // sets EndOfData.
    TEventSlot<void(TOrvex*, platform::Frame&, bool&)> OnVideoFromBitmaps_NextFrameNeeded;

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

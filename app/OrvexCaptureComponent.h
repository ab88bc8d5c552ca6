#pragma once
// The capture component itself behind the main road's interface: every call
// goes to one TOrvex panel, properties by name through the component's own
// property table (no second list: a name the table does not have is an
// error, reported and refused), and the component's events are bound to the
// main window's CaptureEvents.
//
// Threads: GUI thread. The component's workers run as timers on the GUI
// thread (the form settings), so its queued events arrive there; an event
// the component raises on another thread anyway (the motion events in thread
// mode) is handed to the GUI thread with its own copy of the frame. The
// frame-overlay event stays on the streaming thread of its frame.

#include "app/CaptureComponent.h"

#include <QPointer>

#include <memory>
#include <string>

namespace quorvid::orvex {
class TOrvex;
}

namespace quorvid::app {

class OrvexCaptureComponent final : public CaptureComponent {
public:
    explicit OrvexCaptureComponent(QWidget* parent = nullptr);
    ~OrvexCaptureComponent() override;
    OrvexCaptureComponent(const OrvexCaptureComponent&) = delete;
    OrvexCaptureComponent& operator=(const OrvexCaptureComponent&) = delete;

    // The panel itself, for what the interface does not carry.
    orvex::TOrvex& Panel();

    QWidget* Widget() override;
    void BindEvents(CaptureEvents events) override;
    void ApplyFormSettings(QSlider* PlayerTrackBar) override;
    std::string LastErrorText() const override { return lastError_; }

    std::optional<ComponentValue> Property(std::string_view name) const override;
    bool SetProperty(std::string_view name, const ComponentValue& value) override;

    bool SetTVFrequencyOverride(int Channel, int Frequency) override;
    bool MotionDetector_SetGlobalSensitivity(int Sensitivity) override;
    bool MotionDetector_SetGridSize(int Width, int Height) override;

    int VideoDevicesCount() const override;
    int AudioDevicesCount() const override;
    int VideoCompressorsCount() const override;
    int AudioCompressorsCount() const override;
    bool IsDigitalVideoIn() const override;
    bool IsTVTunerAvailable() const override;
    bool IsTVAudioAvailable() const override;
    std::string VideoDeviceName() const override;
    std::string AudioDeviceName() const override;
    int FindVideoDevice(const std::string& Name) const override;
    int FindAudioDevice(const std::string& Name) const override;
    std::vector<ListedDevice> ListedVideoDevices() const override;
    std::vector<ListedDevice> ListedAudioDevices() const override;

    bool StartPreview() override;
    bool StopPreview() override;
    bool StartRecording() override;
    bool StopRecording() override;
    bool StopPlayer() override;
    bool Stop() override;
    bool CaptureFrameTo(int Dest, const std::string& FileName) override;
    bool IsRecordingActive() const override;
    bool IsReencoding() const override;
    bool VideoDevicePresent() const override;
    std::optional<StorageShortfall> LastStorageShortfall() const override;

    // ---- player (playback in the main window) ----
    bool OpenPlayer(const std::string& FileName) override;
    bool RunPlayer() override;
    bool PausePlayer() override;
    bool PlayerBackwards() override;
    bool PlayerFastBackwards() override;
    bool PlayerFastForwards() override;
    bool SetPlayerFramePosition(std::int64_t Frame) override;
    bool SetPlayerTimePosition(std::int64_t Time) override;
    std::int64_t PlayerFrameCount() const override;
    bool IsPlayerRunning() const override;

    // ---- settings dialogs ----
    std::string ASFProfiles() override;
    std::string VideoCompressors() const override;
    std::string AudioCompressors() const override;
    std::string AudioFormats() const override;
    std::string CompressorId(bool Video, int Index) const override;
    int CompressorIndexOfId(bool Video, const std::string& Id) const override;
    std::string OlderListCompressorId(bool Video, int Index) const override;
    bool ShowDialog(int Dialog) override;
    std::string VideoInputs() const override;
    std::string VideoSizes() const override;
    std::string VideoSubtypes() const override;
    std::string AnalogVideoStandards() const override;
    std::string AudioInputs() const override;
    bool IsCameraControlAvailable() const override;
    bool IsVideoQualityAvailable() const override;
    bool IsAnalogVideoDecoderAvailable() const override;
    bool IsVideoCrossbarAvailable() const override;
    bool TVStartAutoScan() override;
    bool TVStopAutoScan() override;
    bool ClearTVFrequencyOverrides() override;
    PictureControl PictureControlOf(PictureTable Table, int Index) const override;
    bool SetPictureControl(PictureTable Table, int Index, int Value) override;
    TVEvents SwapTVEvents(TVEvents Events) override;
    // ---- end of settings dialogs ----
    // ---- DV transport menu (hotkeys, tray and menus) ----
    bool DVCommand(int Command) override;

private:
    // Runs a player method; false when the component reported while it ran.
    template <typename Fn> bool playerCall(Fn fn);

    void unbindPanelEvents();
    // The number of error and warning reports so far: a command whose
    // component method gives no result failed when it reported.
    int reportCount() const { return reports_; }

    QPointer<orvex::TOrvex> orvex_;
    std::string lastError_;
    int reports_ = 0;
    // A recording was started and its completion event has not come yet.
    bool awaitingCompletion_ = false;
    // The device dialog's TV handlers (device settings dialogs).
    TVEvents tvEvents_;
};

// The program's component: the capture component itself, or, when its
// engine could not start, NoDeviceCaptureComponent with an error report.
std::unique_ptr<CaptureComponent> MakeCaptureComponent(QWidget* parent = nullptr);

// What MakeCaptureComponent would do first that needs no window: the device
// and compressor lists. Any thread; the program calls it beside the splash.
void PrepareCaptureComponent();

} // namespace quorvid::app

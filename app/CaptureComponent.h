#pragma once
// What the main window and the settings store use of the capture component
// (TOrvex): its properties by name, the device walk, the preview and
// recording commands and the events the main window handles.
//
// The program holds the component through this class so that the main road
// is one piece of code whatever stands behind it: the component itself (an
// adapter that forwards every call), or, while the program runs without a
// capture engine, NoDeviceCaptureComponent below, which lists no devices,
// starts nothing and keeps the settings it is given so Capture.ini
// round-trips.
//
// Threads: everything is called on the GUI thread. Events arrive there too,
// except OnFrameOverlayUsingDC, which runs on the streaming thread of the
// frame it draws on.

#include "platform/frame/Frame.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QPainter;
class QSlider;

namespace quorvid::app {

// A property value: integers (also every enumeration, as its ordinal),
// Booleans, floats and UTF-8 strings.
using ComponentValue = std::variant<std::int64_t, bool, double, std::string>;

// Ordinals of the component's enumerations that the main road sets.
inline constexpr int fn_Sequential = 0;
inline constexpr int fn_DateTime = 1;
inline constexpr int fc_TBitmap = 0;
inline constexpr int fc_BmpFile = 1;
inline constexpr int fc_JpegFile = 2;
inline constexpr int fg_BothStreams = 0;
inline constexpr int rm_AVI = 0;
inline constexpr int rm_ASF = 1;
inline constexpr int cm_NoCompression = 0;
inline constexpr int cm_CompressOnTheFly = 1;
inline constexpr int cm_CompressAfterRecording = 2;
inline constexpr int ct_AudioVideo = 2;
inline constexpr int vs_VideoCaptureDevice = 0;

// The handlers the main window binds; an empty one is not called.
struct CaptureEvents {
    std::function<void()> OnPreviewStarted;
    std::function<void(const std::string& FileName)> OnRecordingStarted;
    std::function<void(const std::string& FileName, bool Success)> OnRecordingCompleted;
    std::function<void(const std::string& FileName, bool Success)> OnFrameCaptureCompleted;
    std::function<void(const std::string& SourceFile, const std::string& DestFile)> OnReencodingStarted;
    std::function<void(int Percent)> OnReencodingProgress;
    std::function<void(const std::string& SourceFile, const std::string& DestFile, bool Success)>
        OnReencodingCompleted;
    std::function<void()> OnDblClick;
    // Streaming thread: draws on the frame through painter; must be quick.
    std::function<void(QPainter& Painter)> OnFrameOverlayUsingDC;
    // GUI thread: the motion detector's verdict on a processed frame, with
    // the global motion ratio (0 to 1) and the frame, shared and never written.
    std::function<void(double GlobalMotionRatio, const std::shared_ptr<const platform::Frame>& Frame)>
        OnMotionDetected;
    std::function<void()> OnMotionNotDetected;
    // ---- player (playback in the main window) ----
    // GUI thread: a clip was opened (its track bar range is set), and it
    // reached its end (or stopped on a streaming error).
    std::function<void()> OnPlayerOpened;
    std::function<void()> OnPlayerEndOfStream;
    // GUI thread: the disk of a running recording has no room left (the
    // component stops it; its completion follows), and the device in use was
    // disconnected (told before the completion of a recording it ends).
    std::function<void()> OnDiskFull;
    std::function<void()> OnDeviceLost;
};

// What did not fit when a recording start was refused for lack of space:
// the folder, its free bytes (-1 when they cannot be measured) and the bytes
// the recording needs there; ForCaptureFile when that is the room of the
// file a recording compressed after the stop is captured into.
struct StorageShortfall {
    std::string Folder;
    std::int64_t FreeBytes = -1;
    std::int64_t NeededBytes = 0;
    bool ForCaptureFile = false;
};

class CaptureComponent {
public:
    virtual ~CaptureComponent() = default;

    // The component's own widget, placed in the main window's image panel.
    virtual QWidget* Widget() = 0;
    virtual void BindEvents(CaptureEvents events) = 0;
    // The settings the main window's form gives the component (its workers
    // as timers on the GUI thread, the player's track bar, JPEG quality,
    // display and re-encoding choices), in one call at creation.
    virtual void ApplyFormSettings(QSlider* PlayerTrackBar) = 0;
    // The text of the component's last error report ("" when none), for the
    // user when a command was refused.
    virtual std::string LastErrorText() const = 0;

    // Properties by their component name ("FrameRate", "StoragePath", ...).
    // Property gives nothing for a name the component does not have;
    // SetProperty is false when the name is unknown, the value has the wrong
    // type or the component's setter refused it (its value is then unchanged).
    virtual std::optional<ComponentValue> Property(std::string_view name) const = 0;
    virtual bool SetProperty(std::string_view name, const ComponentValue& value) = 0;

    // Methods the settings and the modes call.
    virtual bool SetTVFrequencyOverride(int Channel, int Frequency) = 0;
    virtual bool MotionDetector_SetGlobalSensitivity(int Sensitivity) = 0;
    virtual bool MotionDetector_SetGridSize(int Width, int Height) = 0;

    // Devices and compressors.
    virtual int VideoDevicesCount() const = 0;
    virtual int AudioDevicesCount() const = 0;
    virtual int VideoCompressorsCount() const = 0;
    virtual int AudioCompressorsCount() const = 0;
    virtual bool IsDigitalVideoIn() const = 0;
    virtual bool IsTVTunerAvailable() const = 0;
    virtual bool IsTVAudioAvailable() const = 0;
    virtual std::string VideoDeviceName() const = 0;
    virtual std::string AudioDeviceName() const = 0;
    virtual int FindVideoDevice(const std::string& Name) const = 0;
    virtual int FindAudioDevice(const std::string& Name) const = 0;
    // The listed devices in list order with their kind, known from the device
    // lists alone: asking opens no device and selects none, so the start-up
    // walk costs nothing and a device's one-time format discovery waits for
    // its first use. A sound device is of kind TV when it is a TV card's own.
    enum class DeviceKind { Other, TV, DV };
    struct ListedDevice {
        std::string name;
        DeviceKind kind = DeviceKind::Other;
    };
    virtual std::vector<ListedDevice> ListedVideoDevices() const = 0;
    virtual std::vector<ListedDevice> ListedAudioDevices() const = 0;

    // Graph commands; each is false when it did nothing (reported through the
    // component's own log).
    virtual bool StartPreview() = 0;
    virtual bool StopPreview() = 0;
    virtual bool StartRecording() = 0;
    virtual bool StopRecording() = 0;
    virtual bool StopPlayer() = 0;
    virtual bool Stop() = 0;
    virtual bool CaptureFrameTo(int Dest, const std::string& FileName) = 0;
    // A recording runs (or is being finished and its completion event is
    // still to come).
    virtual bool IsRecordingActive() const = 0;
    // A re-encoding runs.
    virtual bool IsReencoding() const = 0;
    // Whether the current video device is connected now (the defaults: a
    // component without devices loses none).
    virtual bool VideoDevicePresent() const { return true; }
    // Why the last recording start was refused for lack of space; none when
    // it was not.
    virtual std::optional<StorageShortfall> LastStorageShortfall() const { return std::nullopt; }

    // ---- player (playback in the main window) ----
    // Opens FileName in the player (a video starts or waits on its first
    // frame, a picture is shown); false when it cannot play. The others are
    // false when the player refused (nothing open, a step it cannot take).
    // The defaults refuse: a component without a player plays nothing.
    virtual bool OpenPlayer(const std::string& FileName)
    {
        (void)FileName;
        return false;
    }
    virtual bool RunPlayer() { return false; }
    virtual bool PausePlayer() { return false; }
    virtual bool PlayerBackwards() { return false; }
    virtual bool PlayerFastBackwards() { return false; }
    virtual bool PlayerFastForwards() { return false; }
    virtual bool SetPlayerFramePosition(std::int64_t Frame)
    {
        (void)Frame;
        return false;
    }
    virtual bool SetPlayerTimePosition(std::int64_t Time)
    {
        (void)Time;
        return false;
    }
    virtual std::int64_t PlayerFrameCount() const { return 0; }
    virtual bool IsPlayerRunning() const { return false; }

    // ---- settings dialogs ----
    // The system ASF profile names, one a line, in the order ASFProfile
    // indexes them; empty when there are none. The default has none.
    virtual std::string ASFProfiles() { return {}; }
    // The compressor and audio-format lists, one entry a line, in the order
    // VideoCompressor, AudioCompressor and AudioFormat index; "" when empty.
    virtual std::string VideoCompressors() const { return {}; }
    virtual std::string AudioCompressors() const { return {}; }
    virtual std::string AudioFormats() const { return {}; }
    // A compressor's stable identity, so that a stored choice keeps naming
    // the same encoder when the list changes: the id of the entry at Index
    // ("" out of range), the index of an id (-1 when not listed), and the id
    // of the entry that the list of earlier versions (every encoder) had at
    // Index ("" when none). The defaults know no ids.
    virtual std::string CompressorId(bool Video, int Index) const
    {
        (void)Video;
        (void)Index;
        return {};
    }
    virtual int CompressorIndexOfId(bool Video, const std::string& Id) const
    {
        (void)Video;
        (void)Id;
        return -1;
    }
    virtual std::string OlderListCompressorId(bool Video, int Index) const
    {
        (void)Video;
        (void)Index;
        return {};
    }
    // One of the component's own dialogs (0 the device's property page, 1 the
    // video compressor's, 2 the audio compressor's, 3 the device's stream
    // format); false when it showed nothing.
    virtual bool ShowDialog(int Dialog)
    {
        (void)Dialog;
        return false;
    }
    // What the device dialogs read and do on the current devices. The
    // defaults answer as a component without devices: empty lists, nothing
    // available, every command refused.
    // The current device's choices, one a line ("\r\n" or "\n" between them).
    virtual std::string VideoInputs() const { return {}; }
    virtual std::string VideoSizes() const { return {}; }
    virtual std::string VideoSubtypes() const { return {}; }
    virtual std::string AnalogVideoStandards() const { return {}; }
    virtual std::string AudioInputs() const { return {}; }
    virtual bool IsCameraControlAvailable() const { return false; }
    virtual bool IsVideoQualityAvailable() const { return false; }
    virtual bool IsAnalogVideoDecoderAvailable() const { return false; }
    virtual bool IsVideoCrossbarAvailable() const { return false; }
    virtual bool TVStartAutoScan() { return false; }
    virtual bool TVStopAutoScan() { return false; }
    virtual bool ClearTVFrequencyOverrides() { return false; }
    // One property of the picture tables (VideoQuality: brightness 0 ..
    // gain 9; CameraControl: pan 0 .. focus 6). Unavailable: the device lacks it.
    enum class PictureTable { VideoQuality, CameraControl };
    struct PictureControl {
        bool Available = false;
        int Min = 0;
        int Max = 0;
        int Step = 1;
        int Default = 0;
        int Value = 0;
    };
    virtual PictureControl PictureControlOf(PictureTable Table, int Index) const
    {
        (void)Table;
        (void)Index;
        return {};
    }
    virtual bool SetPictureControl(PictureTable Table, int Index, int Value)
    {
        (void)Table;
        (void)Index;
        (void)Value;
        return false;
    }
    // A channel the tuner reports (tuned, or found by a scan): override
    // frequency -1 when none; frequencies in Hz.
    struct TVChannelReport {
        int Channel = 0;
        bool SignalPresent = false;
        int OverrideFrequency = -1;
        int VideoFrequency = 0;
    };
    // The three TV events; they arrive on the GUI thread.
    struct TVEvents {
        std::function<void(int MinChannel, int MaxChannel)> OnTVChannelScanStarted;
        std::function<void(const TVChannelReport& Channel)> OnTVChannelSelected;
        std::function<void()> OnTVChannelScanCompleted;
    };
    // Puts Events in place and gives back the handlers they replace.
    virtual TVEvents SwapTVEvents(TVEvents Events)
    {
        (void)Events;
        return {};
    }
    // ---- end of settings dialogs ----
    // ---- DV transport menu (hotkeys, tray and menus) ----
    // Sends DV command Command (0 play .. 15 slowest reverse) to the
    // camcorder's tape transport; false when refused (LastErrorText says why).
    virtual bool DVCommand(int Command)
    {
        (void)Command;
        return false;
    }

    // Typed views of the properties the main road uses most.
    std::int64_t IntProperty(std::string_view name, std::int64_t fallback = 0) const;
    bool BoolProperty(std::string_view name, bool fallback = false) const;
    double FloatProperty(std::string_view name, double fallback = 0) const;
    std::string StringProperty(std::string_view name) const;

    void SetVideoDevice(int Index) { SetProperty("VideoDevice", std::int64_t{Index}); }
    void SetAudioDevice(int Index) { SetProperty("AudioDevice", std::int64_t{Index}); }
    std::string StoragePath() const { return StringProperty("StoragePath"); }
    void SetStoragePath(const std::string& Path) { SetProperty("StoragePath", Path); }
    std::string AutoFilePrefix() const { return StringProperty("AutoFilePrefix"); }
    void SetAutoFilePrefix(const std::string& Prefix) { SetProperty("AutoFilePrefix", Prefix); }
    int CompressionMode() const { return static_cast<int>(IntProperty("CompressionMode")); }
    void SetMotionDetector_Enabled(bool On) { SetProperty("MotionDetector_Enabled", On); }
    void SetRecordingOnMotion_Enabled(bool On) { SetProperty("RecordingOnMotion_Enabled", On); }
    bool Display_FullScreen() const { return BoolProperty("Display_FullScreen"); }
    void SetDisplay_FullScreen(bool On) { SetProperty("Display_FullScreen", On); }
    int VideoWidth() const { return static_cast<int>(IntProperty("VideoWidth")); }
    int VideoHeight() const { return static_cast<int>(IntProperty("VideoHeight")); }
};

// The component's property defaults that the program relies on before any
// setting is applied (the names the settings store and the main window set).
const std::map<std::string, ComponentValue, std::less<>>& ComponentPropertyDefaults();

// Stands in for the component while the program has no capture engine: no
// devices, no compressors beyond the first of each list, every graph command
// refused, properties kept as given (with the defaults above) so the settings
// file keeps its values.
class NoDeviceCaptureComponent final : public CaptureComponent {
public:
    explicit NoDeviceCaptureComponent(QWidget* parent = nullptr);
    ~NoDeviceCaptureComponent() override;

    QWidget* Widget() override { return widget_; }
    void BindEvents(CaptureEvents events) override { events_ = std::move(events); }
    void ApplyFormSettings(QSlider*) override {}
    std::string LastErrorText() const override { return "no capture devices are available"; }
    std::optional<ComponentValue> Property(std::string_view name) const override;
    bool SetProperty(std::string_view name, const ComponentValue& value) override;
    bool SetTVFrequencyOverride(int, int) override { return false; }
    bool MotionDetector_SetGlobalSensitivity(int) override { return true; }
    bool MotionDetector_SetGridSize(int, int) override { return false; }
    int VideoDevicesCount() const override { return 0; }
    int AudioDevicesCount() const override { return 0; }
    int VideoCompressorsCount() const override { return 1; }
    int AudioCompressorsCount() const override { return 1; }
    bool IsDigitalVideoIn() const override { return false; }
    bool IsTVTunerAvailable() const override { return false; }
    bool IsTVAudioAvailable() const override { return false; }
    std::string VideoDeviceName() const override { return {}; }
    std::string AudioDeviceName() const override { return {}; }
    int FindVideoDevice(const std::string&) const override { return -1; }
    int FindAudioDevice(const std::string&) const override { return -1; }
    std::vector<ListedDevice> ListedVideoDevices() const override { return {}; }
    std::vector<ListedDevice> ListedAudioDevices() const override { return {}; }
    bool StartPreview() override { return false; }
    bool StopPreview() override { return false; }
    bool StartRecording() override { return false; }
    bool StopRecording() override { return false; }
    bool StopPlayer() override { return false; }
    bool Stop() override { return true; }
    bool CaptureFrameTo(int, const std::string&) override { return false; }
    bool IsRecordingActive() const override { return false; }
    bool IsReencoding() const override { return false; }

private:
    QPointer<QWidget> widget_;
    CaptureEvents events_;
    std::map<std::string, ComponentValue, std::less<>> values_;
};

} // namespace quorvid::app

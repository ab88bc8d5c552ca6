#pragma once
// A capture component for the main road's tests: named devices of each kind,
// compressor counts, properties with the component's names, and graph
// commands that write small files and raise the component's events from the
// event loop, as the component's timer-driven workers do.

#include "app/CaptureComponent.h"

#include <QPointer>

#include <map>
#include <string>
#include <vector>

namespace quorvid::test {

struct FakeVideoDevice {
    std::string name;
    bool dv = false;
    bool tv = false;
};

struct FakeAudioDevice {
    std::string name;
    bool tvAudio = false;
};

class FakeCaptureComponent final : public app::CaptureComponent {
public:
    explicit FakeCaptureComponent(QWidget* parent = nullptr);
    ~FakeCaptureComponent() override;

    std::vector<FakeVideoDevice> videoDevices;
    std::vector<FakeAudioDevice> audioDevices;
    int videoCompressors = 3;
    int audioCompressors = 2;
    bool refusePreview = false;
    bool refuseRecording = false;
    bool refuseStop = false;
    // Frame captures write nothing (a full disk).
    bool refuseFrameCapture = false;
    // Re-encode after recording when CompressionMode says so.
    bool reencodeAfterRecording = true;

    // What happened, in order ("StartPreview", "Stop", "SetTVFrequencyOverride 7 175250", ...).
    std::vector<std::string> calls;
    bool previewing = false;
    bool recording = false;
    std::string recordingFile;
    int sensitivity = -1;

    QWidget* Widget() override { return widget_; }
    void BindEvents(app::CaptureEvents events) override { events_ = std::move(events); }
    void ApplyFormSettings(QSlider* PlayerTrackBar) override
    {
        calls.push_back("ApplyFormSettings");
        trackBar_ = PlayerTrackBar;
    }
    std::string LastErrorText() const override { return lastError; }
    std::string lastError = "the device is busy";
    const app::CaptureEvents& events() const { return events_; }
    std::optional<app::ComponentValue> Property(std::string_view name) const override;
    bool SetProperty(std::string_view name, const app::ComponentValue& value) override;
    bool SetTVFrequencyOverride(int Channel, int Frequency) override;
    bool MotionDetector_SetGlobalSensitivity(int Sensitivity) override;
    bool MotionDetector_SetGridSize(int Width, int Height) override;
    int VideoDevicesCount() const override { return static_cast<int>(videoDevices.size()); }
    int AudioDevicesCount() const override { return static_cast<int>(audioDevices.size()); }
    int VideoCompressorsCount() const override { return videoCompressors; }
    int AudioCompressorsCount() const override { return audioCompressors; }
    bool IsDigitalVideoIn() const override;
    bool IsTVTunerAvailable() const override;
    bool IsTVAudioAvailable() const override;
    std::string VideoDeviceName() const override;
    std::string AudioDeviceName() const override;
    int FindVideoDevice(const std::string& Name) const override;
    std::vector<ListedDevice> ListedVideoDevices() const override;
    std::vector<ListedDevice> ListedAudioDevices() const override;
    int FindAudioDevice(const std::string& Name) const override;
    bool StartPreview() override;
    bool StopPreview() override;
    bool StartRecording() override;
    bool StopRecording() override;
    bool StopPlayer() override;
    bool Stop() override;
    bool CaptureFrameTo(int Dest, const std::string& FileName) override;
    bool IsRecordingActive() const override { return recording || completionPending_; }
    bool IsReencoding() const override { return reencoding_; }

    // ---- options dialog (FormSetting) ----
    // The lists the dialog fills its combos from, one entry a line.
    std::string videoCompressorList = "Microsoft Video 1\nMotion JPEG\nZMBV";
    std::string audioCompressorList = "PCM\nMPEG Layer-3";
    std::string audioFormatList = "default\n8000 Hz, 8 bit, mono\n44100 Hz, 16 bit, stereo";
    std::string VideoCompressors() const override { return videoCompressorList; }
    std::string AudioCompressors() const override { return audioCompressorList; }
    std::string AudioFormats() const override { return audioFormatList; }
    // Every property name given to SetProperty, in order (taken or not).
    std::vector<std::string> propertySets;
    bool ShowDialog(int Dialog) override
    {
        calls.push_back("ShowDialog " + std::to_string(Dialog));
        return true;
    }
    // ---- end of options dialog ----

    // ---- player (playback in the main window) ----
    // A file opens when it exists and is not empty; a clip has playerFrames
    // frames (a picture one) and starts running. Its track bar (the one the
    // form gave) gets the range 1..frames; events come from the event loop.
    int playerFrames = 25;
    std::string playerFile;
    bool playerOpen = false;
    bool playerRunning = false;
    std::int64_t playerPosition = 0;
    bool OpenPlayer(const std::string& FileName) override;
    bool RunPlayer() override;
    bool PausePlayer() override;
    bool PlayerBackwards() override;
    bool PlayerFastBackwards() override;
    bool PlayerFastForwards() override;
    bool SetPlayerFramePosition(std::int64_t Frame) override;
    bool SetPlayerTimePosition(std::int64_t Time) override;
    std::int64_t PlayerFrameCount() const override { return playerOpen ? playerFrameCount_ : 0; }
    bool IsPlayerRunning() const override { return playerOpen && playerRunning; }
    // The open clip reaches its end, or a streaming error ends it: the
    // end-of-stream event, from the loop.
    void finishClip();
    // The clip's player closes without an end of stream.
    void closePlayer();

    // ---- device settings dialogs ----
    // The picture tables by property number (absent: the device lacks it);
    // each value set is also in calls ("SetPictureControl <table 0|1> <index> <value>").
    std::map<int, PictureControl> videoQuality, cameraControl;
    PictureControl PictureControlOf(PictureTable Table, int Index) const override;
    bool SetPictureControl(PictureTable Table, int Index, int Value) override;
    // ---- end of device settings dialogs ----
    // ---- DV transport menu (hotkeys, tray and menus) ----
    // Recorded as "DVCommand <n>"; refused with lastError while refuseDV.
    bool refuseDV = false;
    bool DVCommand(int Command) override;

private:
    QSlider* trackBar_ = nullptr;
    std::int64_t playerFrameCount_ = 0;
    void finishRecording();
    template <typename Fn> void later(Fn fn);

    QObject context_;
    QPointer<QWidget> widget_;
    app::CaptureEvents events_;
    std::map<std::string, app::ComponentValue, std::less<>> values_;
    bool completionPending_ = false;
    bool compressAfter_ = false;
    std::string captureFile_;
    bool reencoding_ = false;
};

} // namespace quorvid::test

#pragma once
// TfrmDeviceSetting: the devices of the current capture kind (DV, TV tuner or
// other devices) and their settings: video and audio device, video input,
// size, subtype, analog standard, frame rate, audio input, level and
// balance, the device's own dialogs and the picture and camera windows; in
// TV mode also the tuner's input type, country, channel, frequency overrides
// and the channel scan.
//
// What acts at once: a device chosen in a combo box (the stored index waits
// for OK), the override buttons, the scan, the device's dialogs and the
// picture and camera windows. Everything else is applied by SaveSettings
// after OK: page 0 in every device mode, the TV page in TV mode only.
//
// The dialog takes the component's three TV events when it is created and
// gives the previous handlers back when it closes; each handler holds the
// dialog through a QPointer, so an event that arrives later reaches nothing.
//
// Threads: GUI thread (the component hands the TV events to it).

#include "app/CaptureComponent.h"
#include "settings/Globals.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;

namespace quorvid::app {

class TNumberEdit;

class TfrmDeviceSetting : public QDialog {
public:
    TfrmDeviceSetting(CaptureComponent& Orvex, QWidget* Owner);
    ~TfrmDeviceSetting() override;

    void LoadSettings();
    void SaveSettings();

    // Live changes.
    void cmbVideoDeviceChange();
    void cmbAudioDeviceChange();
    void btnScanClick();
    void btnApplyOverrideClick();
    void btnClearOverrideClick();
    void btnDeviceSettingClick();
    void btnStreamSettingClick();
    void btnVideoSettingClick();
    void btnCameraSettingClick();

    // The component's TV events.
    void TVChannelScanStarted(int MinChannel, int MaxChannel);
    void TVChannelScanCompleted();
    void TVChannelSelected(const CaptureComponent::TVChannelReport& Channel);

    // One line of lstChannels for a reported channel.
    static QString ChannelLine(const CaptureComponent::TVChannelReport& Channel);

    // A channel scan started from this dialog is running.
    bool Scanning = false;

    QTabWidget* PageControl = nullptr;
    QWidget* tabVideoDeviceSetting = nullptr;
    QWidget* tabTVTuner = nullptr;
    QGroupBox* grpVideoDeviceSetting = nullptr;
    QLabel* lblVideoDevice = nullptr;
    QComboBox* cmbVideoDevice = nullptr;
    QGroupBox* grpAudioDeviceSetting = nullptr;
    QLabel* lblAudioDevice = nullptr;
    QComboBox* cmbAudioDevice = nullptr;
    QLabel* lblAudioInput = nullptr;
    QComboBox* cmbAudioInput = nullptr;
    QGroupBox* GroupBoxVideoInput = nullptr;
    QLabel* lblVideoInput = nullptr;
    QComboBox* cmbVideoInput = nullptr;
    QLabel* lblVideoSubType = nullptr;
    QComboBox* cmbVideoSubType = nullptr;
    QLabel* lblVideoInputSize = nullptr;
    QComboBox* cmbVideoInputSize = nullptr;
    QLabel* lblAnalogVideoStandard = nullptr;
    QComboBox* cmbAnalogVideoStandard = nullptr;
    QGroupBox* GroupBoxOtherSetting = nullptr;
    QPushButton* btnVideoSetting = nullptr;
    QPushButton* btnStreamSetting = nullptr;
    QPushButton* btnDeviceSetting = nullptr;
    QPushButton* btnCameraSetting = nullptr;
    QGroupBox* GroupBoxVideoFrameRate = nullptr;
    QLabel* lblFrameRate = nullptr;
    TNumberEdit* txtFrameRate = nullptr;
    QGroupBox* GroupBoxAudiolnputLevel = nullptr;
    QSlider* trkAudioInputLevel = nullptr;
    QLabel* txtAudioInputLevel = nullptr;
    QGroupBox* GroupBoxAudioInputBalance = nullptr;
    QSlider* trkAudioInputBalance = nullptr;
    QLabel* txtAudioInputBalance = nullptr;

    QLabel* lblChannelInfo = nullptr;
    QListWidget* lstChannels = nullptr;
    QGroupBox* GroupBoxCountryCode = nullptr;
    TNumberEdit* txtCountryCode = nullptr;
    QGroupBox* rdgInputType = nullptr;
    QRadioButton* RadioButtonCable = nullptr;
    QRadioButton* RadioButtonAntenna = nullptr;
    QGroupBox* grpFrequencyOverrides = nullptr;
    QLabel* lblChannel = nullptr;
    TNumberEdit* txtChannel = nullptr;
    QLabel* lblFrequency = nullptr;
    TNumberEdit* txtFrequency = nullptr;
    QPushButton* btnApplyOverride = nullptr;
    QPushButton* btnClearOverride = nullptr;
    QCheckBox* chkEnableFrequencyOverride = nullptr;
    QPushButton* btnScan = nullptr;

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void done(int Result) override;

private:
    void buildControls();
    void ApplyLanguage();
    void bindTVEvents();
    void releaseTVEvents();
    void updateScanCaption();
    // Fills the four video lists from the component and selects its values.
    void fillVideoLists();
    void fillAudioInput();
    void loadAudioLevels();
    // What the component says the current device can do.
    void readCapabilities();
    void setVideoPartEnabled(bool Enabled);
    void setAudioPartEnabled(bool Enabled);
    void updateLevelLabels();
    std::optional<int> overrideFrequency() const;

    CaptureComponent& orvex_;
    settings::TWorkMode kind_;
    std::optional<CaptureComponent::TVEvents> previousTVEvents_;
    // The user typed a frequency (a frequency the dialog filled in is no
    // override the user asked for).
    bool frequencyTyped_ = false;
};

} // namespace quorvid::app

#pragma once
// TfrmCaptureSetting: the capture settings dialog. Page "General": auto shot,
// overlay, audio recording and rendering, recording in the native format (DV
// mode only), the audio input's volume and balance, the storage root and the
// two system-wide hotkeys. Page "Screen Record": the screen recorder's codec,
// audio format, rates, cursor, sound, minimising, region frame, screen-shot
// format and the recording area (full screen, or a region typed in or picked
// on the screen).
//
// Opening it mutes the component's audio rendering and sets its text overlay
// from the overlay setting, whatever happens next; everything else waits for
// OK (SaveSettings), except the codec's own dialog, which acts at once.
//
// GUI thread only. Owned by the main window, made for each opening.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace quorvid::app {

class TfrmMain;
class THotKeyEdit;

class TfrmCaptureSetting : public QDialog {
    Q_OBJECT
public:
    // The folder picker: the chosen folder's path as raw bytes, "" when
    // cancelled. Tests give their own; the default is QFileDialog's.
    using FolderPicker =
        std::function<std::string(QWidget* parent, const QString& title, const std::string& start)>;

    explicit TfrmCaptureSetting(TfrmMain& main, FolderPicker pickFolder = {});

    void ApplyLanguage();
    void LoadSettings();
    // Page 0, then the hotkeys and the screen recorder's values of page 1.
    void SaveSettings();
    // The storage folder the dialog shows (OK hands it to ChangeStorageRoot).
    std::string StoragePathText() const;

    // Handlers.
    void rbtnNormalRegionClick();
    void rbtnFullScreenClick();
    void btnSelectFixedRegionClick();
    void btnVideoCodecSettingClick();
    void btnBrowseClick();
    void btnVolumeResetClick();
    void btnBalanceResetClick();

    // ---- controls (named as the window's design names them) ----
    QTabWidget* PageControl = nullptr;
    QWidget* tabGeneral = nullptr;
    QWidget* TabSheet1 = nullptr;
    QGroupBox *GroupBoxAutoShot = nullptr, *GroupBoxOverlay = nullptr, *GroupBoxAudioSettings = nullptr,
              *GroupBoxNativeFormat = nullptr, *grpVolume = nullptr, *grpBalance = nullptr,
              *grpStoragePath = nullptr, *grpVideoRecord = nullptr, *grpScreenRecordHotKey = nullptr;
    QCheckBox *chkEnableAutoShot = nullptr, *chkEnableOverlay = nullptr, *chkEnableAudioRecording = nullptr,
              *chkEnableAudioRendering = nullptr, *chkNativeFormat = nullptr;
    QSlider *trkVolume = nullptr, *trkBalance = nullptr;
    QLabel *lblVolume = nullptr, *lblBalance = nullptr;
    QPushButton *btnVolumeReset = nullptr, *btnBalanceReset = nullptr, *btnBrowse = nullptr;
    QLineEdit* txtStoragePath = nullptr;
    QLabel *lblRecordHotKey = nullptr, *lblShotHotKey = nullptr;
    THotKeyEdit *HotKey = nullptr, *HotKeyF2 = nullptr;

    QGroupBox *grpAVICodec = nullptr, *grpAudioFormat = nullptr, *grpAreaSelect = nullptr,
              *grpScreenCapture = nullptr, *grpFrameRate = nullptr, *grpPictureSaveFormat = nullptr;
    QLabel *lblVideoCodec = nullptr, *lblAudioformat = nullptr;
    QComboBox *cbbVideoCodec = nullptr, *cbbAudioFormat = nullptr;
    QPushButton* btnVideoCodecSetting = nullptr;
    QRadioButton *rbtnNormalRegion = nullptr, *rbtnFixedRegion = nullptr, *rbtnFullScreen = nullptr;
    QPushButton* btnSelectFixedRegion = nullptr;
    QLabel *lblLeft = nullptr, *lblTop = nullptr, *lblWidth = nullptr, *lblHeight = nullptr;
    QSpinBox *RxedttLeft = nullptr, *RxedtTop = nullptr, *RxedtWidth = nullptr, *RxedtHeight = nullptr;
    QCheckBox *chkCaptureCursor = nullptr, *chkAudioRecording = nullptr, *chkMinimizeProgram = nullptr,
              *chkFlashing = nullptr;
    QLabel *lblCaptureRate = nullptr, *lblPlayRate = nullptr, *lblKeyFrame = nullptr;
    QSpinBox *RxedtFPS = nullptr, *RxedtRate = nullptr, *RxedtKeyFrameRate = nullptr;
    QRadioButton *rbtnJpg = nullptr, *rbtnBMP = nullptr;
    QPushButton *btnOK = nullptr, *btnCancel = nullptr;

    // The client size the dialog is designed for.
    static constexpr int kClientWidth = 569;
    static constexpr int kClientHeight = 437;

private:
    void buildControls();
    void updateVolumeLabels();
    // Hands one hotkey editor's text to the main window when it changed.
    void applyHotKey(bool record);

    TfrmMain& main_;
    FolderPicker pickFolder_;
    QSize screen_;
};

} // namespace quorvid::app

#pragma once
// TfrmMotionDetection: the modal window in which the user sets everything
// about motion alarms: the alarm line, sensitivity and delay over a live
// motion meter, the seven alarm actions and the settings of each.
//
// OK and Apply store the window into the record (nothing is written to
// Capture.ini here; the settings store writes it at exit). While the window
// is open the component's motion detector runs even when motion detection is
// off, so the meter moves; every way of closing gives the detector back its
// stored sensitivity and switches it off again when detection is off.
//
// Everything outside the window (the detector, the sound, Test Mail, the
// storage root, pickers, the file manager, free space, message boxes) comes
// through Services, so tests drive the window with fakes. GUI thread only.

#include "alarms/AlarmInterfaces.h"
#include "alarms/MailJob.h"
#include "settings/Globals.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvid::platform {
class Timer;
class TimerClock;
} // namespace quorvid::platform

namespace quorvid::alarms {

struct MotionDetectionServices {
    MotionDetectorControls* detector = nullptr;
    // The main window's alarm sound (the test button and the close use it).
    AlarmSound* sound = nullptr;
    // timerRefreshRatio's clock (nullptr: the Qt event loop's).
    platform::TimerClock* clock = nullptr;
    // Hands a test mail to the mail worker; false when it cannot run.
    std::function<bool(TestMailSetup)> postTestMail;
    // The stored actions changed: timers of actions switched off stop.
    std::function<void()> actionsChanged;
    // Moves the storage root below a browsed base folder (never called with an empty base).
    std::function<void(const std::string& base)> changeStorageRoot;
    // Pickers: the chosen folder or file, "" when cancelled.
    std::function<std::string(QWidget* parent, const QString& title, const std::string& start)> pickFolder;
    std::function<std::string(QWidget* parent, const QString& title, const std::string& start,
                              const QString& filter)>
        pickFile;
    // Shows a folder or file in the desktop's handler (xdg-open).
    std::function<void(const std::string& path)> openPath;
    // Free MB where a path lives, -1 when unknown.
    std::function<std::int64_t(const std::string& path)> freeSpaceMB;
    // A plain message box.
    std::function<void(QWidget* parent, const QString& text)> message;
    // Where AlarmSound/ lives (the sound picker starts there when it exists).
    std::string resourceFolder;
    // The help file the Help button opens ("" hides nothing, opens nothing).
    std::string helpFile;
};

class TfrmMotionDetection : public QDialog {
    Q_OBJECT
public:
    // Action node order of the check tree (the selected index of each node).
    enum Action {
        SavePicture = 0,
        SendMail,
        PlaySound,
        RunProgram,
        RecordVideo,
        FTPUpload,
        WriteLog,
        ActionCount
    };

    TfrmMotionDetection(settings::TGlobalVars& vars, MotionDetectionServices services,
                        QWidget* parent = nullptr);
    ~TfrmMotionDetection() override;

    void FormCreate();
    void ApplyLanguage();
    void LoadSettings();
    void SaveSettings();
    void FormShow();
    // Every way of closing ends here (once per showing).
    void FormClose();

    void timerRefreshRatioTimer();
    void btnTestMailClick();
    void btnTestSoundClick();
    void btnPictureBrowseClick();
    void btnVideoBrowseClick();
    void btnSelectSoundClick();
    void btnSelectProgramClick();
    void btnOpenPictureDirectoryClick();
    void btnOpenVideoDirectoryClick();
    void btnOpenLogDirectoryClick();
    void btnHelpClick();
    void btnApplyClick();
    void btnOKClick();

    // The check tree's node of an action.
    QTreeWidgetItem* ActionNode(Action action) const { return actionNodes_[action]; }
    bool ActionChecked(Action action) const;
    void SetActionChecked(Action action, bool checked);
    // Shows the panel of an action (as a click on its node does).
    void ShowActionPanel(Action action);
    QWidget* ActionPanel(Action action) const { return panels_[action]; }
    // The browsed base folder ("" until Browse chose one).
    const std::string& BrowsedBase() const { return browsedBase_; }
    platform::Timer& RefreshTimer() { return *timerRefreshRatio; }

    // ---- controls (names as the window's designer gave them) ----------------------
    QTreeWidget* RzTreeView = nullptr;
    QTreeWidgetItem *nodeAlarmSetting = nullptr, *nodeSensitivity = nullptr, *nodeAlarmMode = nullptr;
    QWidget* grpAlarmSensitivitySetting = nullptr;
    QGroupBox *grpSensitivitySettings = nullptr, *grpAlarmLine = nullptr, *grpSensitivity = nullptr,
              *grpAlarmDelay = nullptr;
    QProgressBar* RzMeter = nullptr;
    QWidget* ImagAlarmLine = nullptr;
    QLabel* lblMotionRati = nullptr;
    QSpinBox* RxedtAlarmLine = nullptr;
    QSlider* trkSensitivityProccess = nullptr;
    QLabel* lblSensitivityHint = nullptr;
    QDoubleSpinBox* RxEditDelay = nullptr;

    QWidget* grpAlarmMode = nullptr;
    QGroupBox* grpAlarmModeBox = nullptr;
    QTreeWidget* RztreeAlarmMode = nullptr;

    // pictures
    QWidget* grpPictureMode = nullptr;
    QGroupBox *grpPictureSavePath = nullptr, *grpPictureSaveFormat = nullptr;
    QLineEdit* editAlarmPictureSavePath = nullptr;
    QPushButton *btnPictureBrowse = nullptr, *btnOpenPictureDirectory = nullptr;
    QRadioButton *rbtnBMP = nullptr, *rbtnJPG = nullptr, *rbtnSaveEachPicture = nullptr,
                 *rbtnAlternationSave = nullptr;
    QDoubleSpinBox* RxEditAlternationSaveTime = nullptr;
    QLabel* lblSecondsSaveAPicture = nullptr;

    // e-mail
    QWidget* grpEmailMode = nullptr;
    QLabel *lblSendTo = nullptr, *lblCC = nullptr, *lblBCC = nullptr, *lblSubject = nullptr,
           *lblBody = nullptr;
    QLineEdit *editReceiveAdress = nullptr, *editCC = nullptr, *editBCC = nullptr, *editSubject = nullptr;
    QPlainTextEdit* MemoBody = nullptr;
    QRadioButton *rbtnDefaultAccounts = nullptr, *rbtnCustomAccounts = nullptr;
    QGroupBox *grpDefaultAccounts = nullptr, *grpCustomAccounts = nullptr;
    QLabel* lblOutLookSendMailHint = nullptr;
    QLabel *lblMailSMTP = nullptr, *lblPort = nullptr, *lblSendPersonAddress = nullptr,
           *lblAccounts = nullptr, *lblPassword = nullptr;
    QLineEdit *editMailSMTP = nullptr, *editSendPersonAdress = nullptr, *editUserName = nullptr,
              *editPassWord = nullptr;
    QSpinBox* RxeditPort = nullptr;
    QCheckBox* ckSMTPServerIdentityValidate = nullptr;
    QLabel *lblMailSendAlternation = nullptr, *lblSendPictureNumOnce = nullptr;
    QSpinBox *RxeditEmaiSendDely = nullptr, *RxeditEmaiSendPictureNum = nullptr;
    QRadioButton *rbtnOnlyHint = nullptr, *rbtnSendPicture = nullptr;
    QPushButton* btnTestMail = nullptr;

    // sound
    QWidget* grpPlaySoundMode = nullptr;
    QGroupBox* grpSelectSound = nullptr;
    QLineEdit* editSoundFullFileName = nullptr;
    QPushButton *btnSelectSound = nullptr, *btnTestSound = nullptr;

    // program
    QWidget* grpRunProgramMode = nullptr;
    QGroupBox* grpSelectProgram = nullptr;
    QLineEdit *editProgramFullFileName = nullptr, *editRunParameter = nullptr;
    QPushButton* btnSelectProgram = nullptr;
    QLabel* lblRunParameter = nullptr;
    QCheckBox* ckRunOnce = nullptr;

    // video
    QWidget* grpRecordVideoMode = nullptr;
    QGroupBox *grpVideoSavePath = nullptr, *grpDiskInfo = nullptr;
    QLineEdit* editVideoSavePath = nullptr;
    QPushButton *btnVideoBrowse = nullptr, *btnOpenVideoDirectory = nullptr;
    QRadioButton *rbtnMonitoringBeganRecording = nullptr, *rbtnWarningLineStartRecording = nullptr;
    QCheckBox* ckNoMotionStopRecording = nullptr;
    QSpinBox* RxeditStopDelayTime = nullptr;
    QLabel* lblSecond = nullptr;
    QLabel* lblDeskinfoShow = nullptr;
    QSpinBox* editFreeSpaceMinValue = nullptr;
    QRadioButton* rbtnStopWhenDiskFull = nullptr;

    // FTP
    QWidget* grpFTPMode = nullptr;
    QGroupBox* grpFTPSetting = nullptr;
    QLabel *lblHostAddress = nullptr, *lblFTPPort = nullptr, *lblFTPAccountName = nullptr,
           *lblFTPPassWord = nullptr, *lblFolder = nullptr, *lblUploadTime = nullptr;
    QLineEdit *editHostAddress = nullptr, *editAccountName = nullptr, *editFTPPassword = nullptr,
              *editFolder = nullptr;
    QSpinBox* RxeditFTPPort = nullptr;
    QCheckBox *ckFTPActiveMode = nullptr, *ckFTPExplicitTLS = nullptr;
    QRadioButton *rbtnContinuedUpload = nullptr, *rbtnIntervalUpload = nullptr,
                 *rbtnOnlyUploadPicture = nullptr;
    QSpinBox* RxeditFTPIntervalUploadTime = nullptr;

    // log
    QWidget* grpLogMode = nullptr;
    QGroupBox* grpLogPath = nullptr;
    QLineEdit* editLogPath = nullptr;
    QPushButton* btnOpenLogDirectory = nullptr;
    QCheckBox* ckSendLogToMail = nullptr;

    QPushButton *btnHelp = nullptr, *btnCancel = nullptr, *btnApply = nullptr, *btnOK = nullptr;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildSensitivityPage();
    void buildAlarmModePage();
    void buildPanels(QWidget* page);
    void connectChanges();
    void enableApply();
    void placeMarker(int alarmLine);
    void showMailAccountGroup();
    void showFreeSpace(const std::string& folder, std::int64_t freeMB);
    void browseFolder(bool videoButton);
    bool checkAddressList(QLineEdit* field, std::string& stored);
    void rejectMailAction();

    settings::TGlobalVars& vars_;
    MotionDetectionServices services_;
    std::unique_ptr<platform::Timer> timerRefreshRatio;
    std::array<QTreeWidgetItem*, ActionCount> actionNodes_{};
    std::array<QWidget*, ActionCount> panels_{};
    std::string browsedBase_;
    bool open_ = false;
};

} // namespace quorvid::alarms

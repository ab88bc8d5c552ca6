#pragma once
// TfrmMain: the program's main window. It owns the capture component (in its
// image panel), the screen recorder's wrapper TTravisk, the file browser and
// the settings store; its modes, device recording and screen recording live
// in sources of their own (MainModes, MainRecording, MainScreenRecord).
//
// Threads: the GUI thread, with two exceptions: the frame-overlay handler
// runs on the component's streaming thread and reads only the published
// overlay snapshot; the screen recorder's Stop runs on a worker thread while
// the window makes no other call into the library.

#include "alarms/AlarmEvents.h"
#include "app/CaptureComponent.h"
#include "app/MainAlarms.h"
#include "app/MediaFiles.h"
#include "app/SettingsStore.h"
#include "app/controls/ArButton.h"
#include "app/controls/PlaySlider.h"
#include "platform/x11/GlobalHotKeys.h" // the options carry one
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QSocketNotifier> // hotkeys, tray and menus
#include <QStringList>
#include <QSystemTrayIcon> // hotkeys, tray and menus
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QSlider;

namespace quorvid::platform {
class ProgramRunner;
class ScreenGrabber;
class Timer;
class TimerClock;
} // namespace quorvid::platform

namespace quorvid::alarms {
class PacedStatus;
class TfrmHint;
class TfrmMotionDetection;
} // namespace quorvid::alarms

namespace quorvid::app {

class TFileListForm;
class TFormMagnet;
class TfrmScreen;
class TfrmWaiting;
class TTravisk;

// A text of the language table as the windows show it.
QString LangText(settings::LangKey Key);

inline bool IsDeviceMode(settings::TWorkMode Mode)
{
    return Mode == settings::wmDV || Mode == settings::wmTV || Mode == settings::wmOtherDevices;
}

// The picture the frame thread draws over each frame: taken whole, never
// changed once published.
struct OverlaySnapshot {
    QImage picture; // already at its drawn size
    int left = 0;
    int top = 0;
};

// The main window's picture buttons. Captions keep the language table's
// leading spaces (they reserve the room an icon took); the face shows the
// caption centred without them, and buttons too small for a caption beside
// their picture show it as their hint only.
class TMainButton : public TArButton {
public:
    using TArButton::TArButton;
    void SetShowsCaption(bool shows) { showsCaption_ = shows; }
    // Room at the left the face's picture takes (a lamp, a frame): the
    // caption is centred in the rest, in a smaller font when it must be.
    void SetCaptionInset(int pixels) { captionInset_ = pixels; }

protected:
    void PaintCaption(QPainter& painter, const QString& caption) override;

private:
    bool showsCaption_ = true;
    int captionInset_ = 0;
};

// The pixels of picture that are not of the colour rgb (0xRRGGBB).
QRegion RegionWithoutColor(const QImage& picture, std::uint32_t rgb);

// A panel that shows a picture (the screen-region preview) fitted into it.
class TImagePanel : public QWidget {
public:
    explicit TImagePanel(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPicture(const QImage& picture);
    void ClearPicture() { SetPicture(QImage()); }
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

struct TfrmMainOptions {
    // The capture component; null: the program runs without capture devices.
    std::unique_ptr<CaptureComponent> component;
    // Where the timers take their ticks from (tests: a fake clock).
    platform::TimerClock* clock = nullptr;
    // Capture.ini; empty: the state folder's.
    std::string settingsFile;
    // The storage root InitGlobalDefaults takes; empty: the XDG lookup.
    std::string storageRoot;
    // Makes the motion alarms over the window's sides; empty: the window
    // runs without them (motion events then only move the motion level).
    MainAlarmsFactory alarms;
    // The system-wide hotkeys' X connection, opened ahead (the start-up
    // opens it beside the splash); null: opened when the hotkeys are first
    // registered.
    std::unique_ptr<platform::GlobalHotKeys> hotKeys;
};

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    using Options = TfrmMainOptions;

    TfrmMain();
    explicit TfrmMain(Options options);
    ~TfrmMain() override;

    // ---- own fields ------------------------------------------------------------
    settings::TDeviceState DeviceState = settings::dsPreview;
    std::string LastRecordingFile;
    settings::TWorkMode BrowserKind = settings::wmHome;
    QStringList Playlist;
    int PlaylistIndex = 0;
    int PlaylistCount = 0;
    bool PlayNextReady = false;
    bool PlaylistIdle = false;
    QPointer<TfrmWaiting> MailWaitingForm;
    QPointer<TfrmWaiting> FtpWaitingForm;
    QPointer<TFileListForm> FileListForm;
    bool SliderDragging = false;
    std::unique_ptr<TTravisk> Travisk;
    QPointer<TfrmScreen> RegionWindow;
    bool FileListVisible = false;
    int HotKeyRecordId = 0;
    int HotKeyRecordKey = 0;
    int HotKeyRecordModifiers = 0;
    int HotKeyShotId = 0;
    int HotKeyShotKey = 0;
    int HotKeyShotModifiers = 0;
    HotKeyTexts HotKeys; // HotKeyScreenRecord, HotKeyShotFrame
    std::uint32_t AlarmStartTick = 0;
    std::uint32_t AlarmLastTick = 0;

    // ---- controls ----------------------------------------------------------------
    QLabel* lblMainTitle = nullptr;
    QWidget* pnlWorkSpace = nullptr;
    TImagePanel* pnlImage = nullptr;
    QWidget* pnlOP = nullptr;
    QWidget* pnlCapture = nullptr;
    QWidget* pnlSetting = nullptr;
    QWidget* pnlCommand = nullptr;
    QWidget* pnlDVCommand = nullptr;
    QWidget* pnlTVCommand = nullptr;
    QWidget* pnlODCommand = nullptr;
    QWidget* pnlBFCommand = nullptr;
    QWidget* pnlSRCommand = nullptr;
    TArButton *btnMin = nullptr, *btnClose = nullptr;
    TArButton *btnConnect = nullptr, *btnDisconnect = nullptr, *btnShowFileList = nullptr;
    TArButton *btnDV = nullptr, *btnTV = nullptr, *btnOD = nullptr, *btnSR = nullptr, *btnHelp = nullptr,
              *btnBF = nullptr;
    TArButton *btnSetting = nullptr, *btnDeviceSetting = nullptr, *btnCaptureSetting = nullptr,
              *btnVolumeSetting = nullptr;
    TArButton *btnDVCommand = nullptr, *btnDVStart = nullptr, *btnDVShotFrame = nullptr;
    TArButton *btnTVStart = nullptr, *btnTVShotFrame = nullptr;
    TArButton *btnODShotFrame = nullptr, *btnODStart = nullptr, *btnMotinoDetectionSetting = nullptr;
    QCheckBox* cekBoxMotionDetection = nullptr;
    TArButton *btnHead = nullptr, *btnBack = nullptr, *btnPlay = nullptr, *btnPause = nullptr,
              *btnStop = nullptr, *btnRewinds = nullptr, *btnFastForwards = nullptr, *btnEnd = nullptr,
              *btnBFShotFrame = nullptr;
    TPlaySlider* trkPlayProccess1 = nullptr;
    QSlider* trkPlayProccess = nullptr; // hidden, the component's player track bar
    TArButton *btnSRShotFrame = nullptr, *btnSRStart = nullptr, *btnSelectRegion = nullptr;
    QWidget* ImagMotionDetection = nullptr;
    // Every picture button by name (the layout table's names).
    std::map<std::string, TArButton*, std::less<>> Buttons;

    // The capture component and its widget.
    CaptureComponent& Orvex() { return *orvex_; }
    QWidget* OrvexWidget() { return orvex_->Widget(); }
    SettingsStore& Settings() { return *store_; }

    // ---- timers --------------------------------------------------------------------
    // The alarm timers, the free-space watchdog among them, are the alarm
    // controller's (alarms/AlarmController.h): it hears every device
    // recording start and end.
    std::unique_ptr<platform::Timer> tmrAutoShotFrame, tmrShowControls, tmrPlayMediaFiles, tmrPlayCtrl,
        TimerPreviewScreenCapture, TimerLoadImage;

    // ---- actions and menus ---------------------------------------------------------
    QAction *actShotFrame = nullptr, *actScreenShotFrame = nullptr, *actScreenCapture = nullptr,
            *actStartScreenRecord = nullptr, *actVideoRecord = nullptr, *actExit = nullptr,
            *ActionHelp = nullptr, *ActionOpen = nullptr, *ActionCopy = nullptr, *ActionDelete = nullptr,
            *ActionRename = nullptr, *ActionPlay = nullptr, *ActionRefresh = nullptr;
    QMenu *mnuFile = nullptr, *pmScreenRecord = nullptr, *mnuHelp = nullptr, *mnuInfomation = nullptr,
          *mnuDVCommand = nullptr;
    // mnuFile's items show the keys of the file actions they pass clicks to
    // (the actions do the work and hold the keys); mniFile_Cut is hidden.
    QAction *mniFile_Copy = nullptr, *mniFile_Delete = nullptr, *mniFile_Rename = nullptr,
            *mniFile_Refresh = nullptr, *mniFile_Open = nullptr, *mniFile_Play = nullptr,
            *mniFile_Cut = nullptr;
    QAction *mnuStartScreenCapture = nullptr, *mnuScreenShotFrame = nullptr, *mnuExit = nullptr;
    QAction *munEmail = nullptr, *mniHelp = nullptr, *mniAbout = nullptr, *mnuLanguage = nullptr;
    QAction* btnFullScreen = nullptr;  // "Full Screen" in the video area's context menu
    QAction* mnuSetting = nullptr;     // "Setting..." in the same menu: the options dialog
    std::vector<QAction*> DVMenuItems; // mniDVPlay .. mniPlaySlowestRev; their keys work in the DV mode
    // Snaps the window to the work area's edges and to the browser after a
    // move, and carries the browser along while it is docked.
    TFormMagnet* FormMagnet1 = nullptr;

    // ---- start-up and the ways out (program start-up and shut-down) ----------------
    void FormCreate();
    // Tells the user once, after the settings were read, that some of them
    // (or the whole file) could not be used and where the file as it was is
    // kept; the log has the details.
    void ReportSettingsFindings();
    void ApplyLanguage();
    // Minimises the program: this window and the browser.
    void btnMinClick();
    // The close button: saves the settings, finishes every recording, ends
    // the program. SIGTERM and the window manager's close come here too.
    void btnCloseClick();
    // The tray's Exit: finishes every recording and ends the program without
    // saving the settings.
    void actExitExecute();
    void FormDestroy();
    // True once one of the ways out has begun.
    bool Closing() const { return closing_; }

    // ---- modes (work modes and main-window state) ----------------------------------
    void btnDVClick();
    void btnTVClick();
    void btnODClick();
    void btnBFClick();
    void actScreenCaptureExecute();
    void GoHome();
    void SwitchMode(settings::TWorkMode Mode);
    void UpdateCaptureButtons(settings::TDeviceState State);
    void btnConnectClick();
    void btnFullScreenClick();
    void OrvexDblClick();
    void btnShowFileListClick();
    void TimerLoadImageTimer();
    void FillPathCombo(settings::TWorkMode Mode);
    void RefreshFileList();
    void ChangeStorageRoot(const std::string& NewFolder);

    // ---- device recording ------------------------------------------------------------
    void ToggleVideoRecording();
    void actVideoRecordExecute() { ToggleVideoRecording(); }
    void OrvexPreviewStarted();
    void OrvexRecordingStarted(const std::string& FileName);
    void OrvexRecordingCompleted(const std::string& FileName, bool Success);
    void OrvexFrameCaptureCompleted(const std::string& FileName, bool Success);
    // Streaming thread.
    void OrvexFrameOverlayUsingDC(QPainter& Painter);
    void OrvexReencodingStarted(const std::string& SourceFile, const std::string& DestFile);
    void OrvexReencodingProgress(int Percent);
    void OrvexReencodingCompleted(const std::string& SourceFile, const std::string& DestFile, bool Success);
    // Builds the overlay snapshot again from the settings (GUI thread).
    void PublishOverlay();
    std::shared_ptr<const OverlaySnapshot> CurrentOverlay() const;
    // A recording's completion event is still to come, or it is re-encoded.
    bool DeviceRecordingPending() const;
    // The component's own news: the disk of the running recording is full
    // (the component stops it), and the device in use went away. A recording
    // they end tells the user why and where its file is when its completion
    // arrives; a device lost while previewing is told at once.
    void OrvexDiskFull();
    void OrvexDeviceLost();
    // The free-space watchdog's stop: like the user's, but the user is told
    // why, with the file.
    void StopRecordingForLowSpace();

    // ---- screen recording ------------------------------------------------------------
    void actStartScreenRecordExecute();
    void WMSaveProgress(int wParam);
    // The screen recorder stopped by itself (no room left, a codec failed).
    void WMCaptureEnded();
    void TimerPreviewScreenCaptureTimer();
    void btnSelectRegionClick();
    // Grabs the rectangle of the screen (root pixels) into a BMP or JPEG file.
    bool SaveScreenRegion(const QRect& Rect, const std::string& FileName, bool AsBitmap);
    // A screen recording is being finished on the worker thread.
    bool ScreenRecordingStopping() const { return stopWorker_.joinable(); }
    // The X screen in root pixels.
    QSize ScreenSize() const;

    // "yyyy-m-d", with WithTime also "-h-n-s-z", numbers without leading zeros.
    static std::string DateStamp(bool WithTime);
    static std::string DateStampAt(bool WithTime, int year, int month, int day, int hour, int minute,
                                   int second, int millisecond);
    // "SRFile<y>_<m>_<d>_<h>_<n>_<s>_<z>.avi"
    static std::string ScreenRecordingNameAt(int year, int month, int day, int hour, int minute, int second,
                                             int millisecond);
    // "yymmdd_hhnnss"
    static std::string RecordingStampAt(int year, int month, int day, int hour, int minute, int second);

    // The thumbnail rule's look-ups (see MediaFiles.h).
    TMediaKind MediaKindOf(const std::string& FileName) const { return app::MediaKindOf(FileName); }
    bool FindCompanionVideo(const std::string& FileName, std::string& Video, TVideoFileKind& Kind) const
    {
        return app::FindCompanionVideo(FileName, Video, Kind);
    }
    bool FindCompanionPicture(const std::string& FileName, std::string& Picture) const
    {
        return app::FindCompanionPicture(FileName, Picture);
    }

    // ---- file commands and the browser's host (MainFileActions.cpp) --------------------
    void ActionOpenExecute();
    void ActionCopyExecute();
    void ActionDeleteExecute();
    void ActionRenameExecute();
    void ActionRefreshExecute();
    // Puts the files on the clipboard for a file manager to paste as copies.
    void CopyFilesToClipboard(const std::vector<std::string>& Files);
    // The folder a recording (device or screen) goes into now; empty: none.
    std::string RecordingFolder() const;
    // Connects the browser to the window: the file commands and its host.
    void BindFileListForm();

    // ---- playback, shots and the browser's playback hooks (MainPlayback.cpp) -----------
    // Play states of the transport buttons.
    enum TPlayState { psStopped = 1, psPlaying, psPaused, psBackwards, psFastBackwards, psFastForwards };
    void PlaySelectedFiles();
    void PreviewSingleSelection();
    void PlayMediaFile(const QString& FileName);
    // The browser's click in browse mode: a video waits paused at its start,
    // anything else is shown with the transport bar hidden.
    void ShowFile(const std::string& MediaPath, bool IsVideo);
    void tmrPlayMediaFilesTimer();
    void tmrPlayCtrlTimer();
    void tmrAutoShotFrameTimer();
    void btnHeadClick();
    void btnBackClick();
    void btnPlayClick();
    void btnPauseClick();
    void btnStopClick();
    void btnRewindsClick();
    void btnFastForwardsClick();
    void btnEndClick();
    void trkPlayProccess1MouseDown(int X);
    void trkPlayProccess1MouseMove(int X);
    void trkPlayProccess1MouseUp();
    void UpdatePlayButtons(int State);
    int PlayState() const { return playState_; }
    void OrvexPlayerOpened();
    void OrvexPlayerEndOfStream();
    void actShotFrameExecute();
    void btnBFShotFrameClick();
    void ShotFrame();
    void actScreenShotFrameExecute();
    // "SRFile<y>_<m>_<d>_<h>_<n>_<s>_<z>" + ".jpg" (PictureFormat not 0) or ".bmp".
    static std::string ScreenShotNameAt(int year, int month, int day, int hour, int minute, int second,
                                        int millisecond, int PictureFormat);
    // The auto-shot timer from the settings: on when auto shots are, every
    // AutoShotInterval seconds (10 s when that is not above 0).
    void UpdateAutoShotTimer();
    // Connects the transport bar, the playback and shot timers and actions,
    // and the browser's playback hooks (once, when the browser exists).
    void BindPlayback();
    // A burst shot arrived: the browse mode lists its folder again.
    void BurstShotCompleted(const std::string& FileName, bool Success);

    // Tests read the hint texts sent to the hint window.
    const std::vector<std::string>& ErrorHints() const { return errorHints_; }

    // ---- motion alarms (MainAlarms.cpp) --------------------------------------------------
    void cekBoxMotionDetectionClick();
    // Opens the motion-detection settings window (modal, without blocking the caller).
    void btnMotinoDetectionSettingClick();
    // The component's motion events (its detector raises them on the GUI thread).
    void OrvexMotionDetected(double GlobalMotionRatio, const std::shared_ptr<const platform::Frame>& frame);
    void OrvexMotionNotDetected();
    // The workers' status messages and the hint message.
    void WMMailStatus(const alarms::MailStatusReport& report);
    void WMFtpStatus(const alarms::FtpStatusReport& report);
    void WMShowErrorHint(const std::string& text);
    // Recording for alarms, on the steps of ToggleVideoRecording: false when
    // refused (a recording already runs, not the other-devices mode, no
    // space, the component refused); the stop leaves a user's recording alone.
    bool StartAlarmRecording();
    void StopAlarmRecording();
    MainAlarmHandlers* MotionAlarms() { return alarms_.get(); }
    MainMotionDetector& MotionDetector() { return *motionDetector_; }
    QPointer<alarms::TfrmMotionDetection> MotionDetectionForm;
    QPointer<alarms::TfrmHint> HintForm;

    // ---- hotkeys, tray and menus (MainMenus.cpp) ----------------------------
    // A system-wide hotkey press: modifier flags (MOD_ALT, MOD_CONTROL,
    // MOD_SHIFT) and virtual key. Ignored while a modal dialog is up or the
    // window is disabled.
    void WMHotKey(int modifiers, int key);
    // The hotkey texts that could not be registered at the last start-up
    // (another program holds them, or they name no key).
    const std::vector<std::string>& HotKeyFailures() const { return hotKeyFailures_; }
    // The tray icon: hint = the window's caption; a click hides the window
    // and the browser or brings them back; the right button pops up
    // pmScreenRecord, its recording items only in the screen-record mode.
    void UpdateTrayHint();
    void CoolTrayIconClick();
    void CoolTrayIconMouseDown(Qt::MouseButton button, const QPoint& at);
    QSystemTrayIcon* TrayIcon() const { return CoolTrayIcon.get(); }
    // A language item: its file name is kept in the item's data, so a name
    // with dots ("pt.br.ini") stays reachable.
    void LanguageMenuClick(QAction* item);
    // Builds the language items again from the language folder.
    void RefreshLanguageMenu() { BuildLanguageMenu(); }
    QMenu* LanguageMenu() const { return languageMenu_; }
    // Help, mail, the mixer and the DV transport menu. Outside programs are
    // started detached; one that is missing, or a missing help page, gives a
    // message. A DV item passes its tag to the component, whose refusal is
    // shown in the hint window.
    void ActionHelpExecute();
    void munEmailClick();
    void btnVolumeSettingClick();
    void btnHelpClick();
    void btnDVCommandClick();
    void DVCommandClick(QAction* item);

    // ---- the About window (MainMenus.cpp) -------------------------------------------
    // The help menu's mniAbout and the video area's mnuAbout: the About
    // window, modal, freed when it closes.
    QAction* mnuAbout = nullptr;
    void mniAboutClick();
    void mnuAboutClick() { mniAboutClick(); }
    // ---- options dialog (FormSetting.cpp, opened from MainMenus.cpp) -------------
    // The "Settings" button and menu item: the options dialog, modal and
    // centred on the window, loaded before and its changed pages applied
    // after OK; a failure inside it is logged and ends it.
    void btnSettingClick();
    void mnuSettingClick() { btnSettingClick(); }
    // The ASF settings dialog the options dialog opens (empty: none yet).
    std::function<void(QWidget* owner)> ShowAsfSettingDialog;
    // ---- end of options dialog ----
    // ---- capture settings dialog (FormCaptureSetting, its opener in MainMenus.cpp) ----
    // Opens the capture settings dialog (modal); on OK saves it and moves the
    // storage root to its folder; either way the auto-shot timer follows
    // EnableAutoShot afterwards.
    void btnCaptureSettingClick();
    // Puts a new text on the record hotkey (Record true) or the shot hotkey.
    // The new key is grabbed first; only then is the old one released and
    // the text, key and the actions' shortcuts changed. A key another
    // program holds shows the hotkey message and keeps the old key and text
    // (false). An empty text releases the hotkey and stores "".
    bool ChangeHotKey(bool Record, const std::string& Text);
    // The capture settings dialog's folder picker (tests); empty: QFileDialog.
    std::function<std::string(QWidget*, const QString&, const std::string&)> CaptureSettingFolderPicker;
    // ---- device settings dialogs (FormDeviceSetting.cpp) -----------------------
    // "Device Settings": the device dialog of the current capture kind, modal.
    void btnDeviceSettingClick();

signals:
    // The screen recorder's worker has finished Stop (GUI thread).
    void screenRecordingStopped();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildTimers();
    void buildActionsAndMenus();
    void bindComponentEvents();
    TArButton* makeButton(std::string_view name, QWidget* parent);
    QWidget* makePanel(std::string_view name, QWidget* parent);
    void setAllControlsForMode(settings::TWorkMode mode);
    bool warnNoDevice(settings::TWorkMode kind, const char* message);
    void enterDeviceMode(settings::TWorkMode mode);
    // After a preview that did not start: a device that is not connected
    // is named in the hint window.
    void tellIfDeviceMissing();
    void leaveDeviceMode();
    void startScreenRecording();
    void stopScreenRecording();
    void finishScreenRecordingStop();
    void closeMarkerWindow();
    // Stops the component and waits (bounded) for a recording's completion
    // and a re-encoding, with the waiting window; then the screen recording.
    void finishRecordingsForExit();
    void waitFor(const std::function<bool()>& done, int timeoutMs);
    void sendErrorHint(const std::string& text);

    // Hooks for later work: each is called at its step and does nothing yet.
    void BuildLanguageMenu();
    void RegisterHotKeys();
    void UnregisterHotKeys();
    void CreateTrayIcon();
    void RemoveTrayIcon();
    void WaitForAlarmWorkers();
    void ShowErrorHintWindow(const std::string& text);
    // The region selector's eleven texts from the language table.
    void SetRegionSelectorTexts();
    void restartPreviewAfterRecording();
    // Renames a finished recording and its thumbnail with the stamp of now
    // and lists it in the browser; the recording's name now.
    std::string stampAndList(const std::string& FileName);
    // Why a device recording that the user did not stop ended.
    enum class RecordingEnd { ByUser, DiskFull, LowSpace, DeviceLost, Failed };
    std::string recordingEndReason(RecordingEnd why) const;
    // The hint of a recording that ended by itself: why, and where what was
    // recorded is ("" when nothing was kept).
    void tellRecordingEnded(const std::string& reason, const std::string& file);
    // Why a device recording did not start, in the language table's words
    // where the component says what was wrong.
    std::string recordingStartRefusal(const std::string& folder) const;

    // Motion alarms (MainAlarms.cpp).
    void buildAlarms(MainAlarmsFactory factory);
    void shutdownAlarms();
    void openInFileManager(const std::string& path);
    void mailStatusWindow(const QString& text, const QString& detail);
    void ftpStatusWindow(const QString& text, const QString& detail);
    void stackUploadWindow();
    int uploadWindowBottom_ = 0; // the upload status window's own place

    std::unique_ptr<CaptureComponent> orvex_;
    platform::TimerClock* clock_ = nullptr;
    std::unique_ptr<SettingsStore> store_;
    QImage skinFace_;
    bool closing_ = false;
    bool reencodingStarted_ = false;    // the last recording is being re-encoded
    std::string awaitingReencodedFile_; // a finished recording the re-encoding writes
    // Why the device recording now ending stops, and why the one whose file
    // the re-encoding still writes did.
    RecordingEnd recordingEnd_ = RecordingEnd::ByUser;
    RecordingEnd awaitingEnd_ = RecordingEnd::ByUser;
    std::vector<std::string> errorHints_;

    // The overlay snapshot the frame thread reads (GCC 12's atomic
    // shared_ptr is not lock-free: a mutex held only to copy the pointer).
    mutable std::mutex overlayLock_;
    std::shared_ptr<const OverlaySnapshot> overlay_;

    // Motion alarms: the window's sides first, the alarms over them last.
    std::unique_ptr<MainAlarmRecorder> alarmRecorder_;
    std::unique_ptr<MainMotionDetector> motionDetector_;
    std::unique_ptr<alarms::PostingStatusSink> alarmStatus_;
    std::unique_ptr<alarms::PacedStatus> mailStatus_, ftpStatus_;
    std::unique_ptr<platform::ProgramRunner> opener_;
    std::unique_ptr<MainAlarmHandlers> alarms_;
    bool mailStatusOpen_ = false;
    bool ftpStatusOpen_ = false;
    bool startingAlarmRecording_ = false;

    // Playback (MainPlayback.cpp).
    int playState_ = 1;
    bool playbackBound_ = false;
    bool waitCursor_ = false;   // the playlist's hourglass is shown
    int burstShotsPending_ = 0; // burst shots the browse mode still lists
    // Hotkeys, tray and menus (MainMenus.cpp).
    void registerHotKey(int id, const std::string& text, int& key, int& modifiers);
    void readHotKeys();
    void watchHotKeys(std::unique_ptr<platform::GlobalHotKeys> hotKeys);
    std::unique_ptr<platform::GlobalHotKeys> hotKeys_;
    // Goes before the connection it watches.
    std::unique_ptr<QSocketNotifier> hotKeyNotifier_;
    std::vector<std::string> hotKeyFailures_;
    std::unique_ptr<QSystemTrayIcon> CoolTrayIcon;
    bool trayMissingLogged_ = false;
    QMenu* languageMenu_ = nullptr;
    void BindMenuCommands();

    // Screen recording's stop on a worker thread.
    std::thread stopWorker_;
    // The region preview's and the screen pictures' own X connection.
    std::unique_ptr<platform::ScreenGrabber> grabber_;
};

} // namespace quorvid::app

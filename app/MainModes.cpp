// The main window's work modes: the mode buttons, SwitchMode and the
// controls of each mode, the folder combo, the device state and its buttons,
// connect and disconnect, full screen and the file browser's show and reload.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "app/ScreenForm.h"
#include "app/controls/ArButton.h"
#include "platform/ui/Timer.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QSlider>

#include <filesystem>
#include <system_error>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::dsDisconnected;
using settings::dsPreview;
using settings::dsRecording;
using settings::GlobalVars;
using settings::Lang;
using settings::LangKey;
using settings::TDeviceState;
using settings::TWorkMode;
using settings::wmDV;
using settings::wmFileBrowse;
using settings::wmHome;
using settings::wmOtherDevices;
using settings::wmScreenRecord;
using settings::wmTV;

namespace {

// Returns the text before the first CR or LF, or the whole string when it has neither: "Cam
// A\r\nCam B" gives "Cam A", and an empty list gives an empty name.
std::string firstLine(const std::string& list)
{
    const std::size_t end = list.find_first_of("\r\n");
    return end == std::string::npos ? list : list.substr(0, end);
}

} // namespace

// Returns false, showing nothing, when the kind has at least one listed video device. Otherwise it
// shows a warning with OK and Cancel and returns true. The chosen button is not read, so the
// caller simply stops. The click handlers test this before their same-mode check, so clicking a
// mode with no device warns even when that mode is already active.
bool TfrmMain::warnNoDevice(TWorkMode kind, const char* message)
{
    if (!GlobalVars.VideoDeviceList.valueOr(kind, {}).empty())
        return false;
    MessageRequest request;
    request.text = message;
    request.caption = Lang(LangKey::MSG_APPLICATION_WARNING);
    request.kind = platform::MessageKind::Warning;
    request.captions = {Lang(LangKey::IDS_SETTING_BUTTON_OK), Lang(LangKey::IDS_SETTING_BUTTON_CANCEL)};
    request.buttons = platform::ButtonOK | platform::ButtonCancel;
    request.parent = this;
    ShowMessage(request);
    return true;
}

// What leaving a device mode did to the component (it was stopped): nothing
// records and no watchdog runs.
void TfrmMain::leaveDeviceMode()
{
    if (alarms_) {
        alarms_->MotionDetectionSuspended();
        // The recording went with the mode: its watchdog goes too.
        if (DeviceState == dsRecording)
            alarms_->RecordingCompleted();
    }
    // Only recording falls back to preview here; a disconnected or preview state is left as it is.
    if (DeviceState == dsRecording) {
        DeviceState = dsPreview;
        GlobalVars.AlarmRecording = false;
    }
}

// The hint is given only when the component reports no video device; a failed start with a device
// present stays silent here.
void TfrmMain::tellIfDeviceMissing()
{
    if (!orvex_->VideoDevicePresent())
        sendErrorHint(
            settings::FormatText(LangKey::IDS_MAIN_NOTICE_DEVICEMISSING, {orvex_->VideoDeviceName()}));
}

// Any mode other than wmDV or wmTV disables btnOD. The calls that follow depend on their order:
// leaveDeviceMode reads the old DeviceState, and WorkMode must be set before UpdateCaptureButtons
// and SwitchMode, since both read it.
void TfrmMain::enterDeviceMode(TWorkMode mode)
{
    for (TArButton* button : {btnDV, btnTV, btnOD, btnBF, btnSR})
        button->setEnabled(true);
    (mode == wmDV ? btnDV : mode == wmTV ? btnTV : btnOD)->setEnabled(false);
    // DV and TV always run without the detector; Other Devices gets its saved setting back after
    // the preview starts.
    if (mode != wmOtherDevices)
        orvex_->SetMotionDetector_Enabled(false);
    leaveDeviceMode();
    GlobalVars.WorkMode = mode;
    // The second call wins and leaves the connected look (Disconnect shown, start and shot
    // enabled); the failed-start branch below sets the disconnected look again.
    UpdateCaptureButtons(dsDisconnected);
    UpdateCaptureButtons(dsPreview);
    // SwitchMode chooses the first device of the kind, so the component is stopped and restarted
    // after it to preview on that device.
    SwitchMode(mode);
    orvex_->Stop();
    // The state is what the switch made of the component.
    if (orvex_->StartPreview()) {
        DeviceState = dsPreview;
    } else {
        DeviceState = dsDisconnected;
        UpdateCaptureButtons(dsDisconnected);
        tellIfDeviceMissing();
    }
    if (mode == wmOtherDevices) {
        if (GlobalVars.MotionDetectorOn) {
            cekBoxMotionDetection->setChecked(true);
            orvex_->SetMotionDetector_Enabled(true);
            // The detector grid is sized from the video size of the preview just started.
            orvex_->MotionDetector_SetGridSize(orvex_->VideoWidth(), orvex_->VideoHeight());
            orvex_->MotionDetector_SetGlobalSensitivity(GlobalVars.Sensitivity);
        } else {
            cekBoxMotionDetection->setChecked(false);
        }
    }
}

void TfrmMain::btnDVClick()
{
    if (warnNoDevice(wmDV, "DV device can not find, Please check the device is connected successfully!"))
        return;
    if (GlobalVars.WorkMode == wmDV)
        return;
    enterDeviceMode(wmDV);
}

void TfrmMain::btnTVClick()
{
    if (warnNoDevice(wmTV, "TV device can not find, Please check the device is connected successfully!"))
        return;
    if (GlobalVars.WorkMode == wmTV)
        return;
    enterDeviceMode(wmTV);
}

void TfrmMain::btnODClick()
{
    if (warnNoDevice(wmOtherDevices,
                     "Device can not find, Please check the device is connected successfully!"))
        return;
    if (GlobalVars.WorkMode == wmOtherDevices)
        return;
    enterDeviceMode(wmOtherDevices);
}

// Unlike the device modes, no device list is checked; the component is stopped before
// leaveDeviceMode clears the alarms and the recording state.
void TfrmMain::actScreenCaptureExecute()
{
    if (GlobalVars.WorkMode == wmScreenRecord)
        return;
    for (TArButton* button : {btnDV, btnTV, btnOD, btnBF})
        button->setEnabled(true);
    btnSR->setEnabled(false);
    orvex_->SetMotionDetector_Enabled(false);
    orvex_->Stop();
    leaveDeviceMode();
    GlobalVars.WorkMode = wmScreenRecord;
    SwitchMode(wmScreenRecord);
    // The screen preview runs from this timer, not from the component.
    TimerPreviewScreenCapture->SetEnabled(true);
}

void TfrmMain::btnBFClick()
{
    if (GlobalVars.WorkMode == wmFileBrowse)
        return;
    for (TArButton* button : {btnDV, btnTV, btnOD, btnSR})
        button->setEnabled(true);
    btnBF->setEnabled(false);
    btnFullScreen->setVisible(true);
    orvex_->SetMotionDetector_Enabled(false);
    orvex_->Stop();
    // WorkMode still holds the previous mode here, so this resets that mode's capture buttons and
    // does nothing if it was not a device mode.
    UpdateCaptureButtons(dsDisconnected);
    leaveDeviceMode();

    // kind names the mode whose folders the browser takes over. From a mode that is neither a
    // device mode nor screen record, it is the first of Other Devices, DV and TV that lists a
    // device, else screen record. For example, from home with only a TV device listed, kind
    // becomes wmTV.
    TWorkMode kind = GlobalVars.WorkMode;
    if (!IsDeviceMode(kind) && kind != wmScreenRecord) {
        kind = wmScreenRecord;
        for (TWorkMode candidate : {wmOtherDevices, wmDV, wmTV})
            if (!GlobalVars.VideoDeviceList.valueOr(candidate, {}).empty()) {
                kind = candidate;
                break;
            }
    }
    // The browse slots receive copies of kind's folder settings, so changing them later does not
    // touch kind's own.
    GlobalVars.CurrentFolder.set(wmFileBrowse, GlobalVars.CurrentFolder.valueOr(kind, {}));
    GlobalVars.RootFolder.set(wmFileBrowse, GlobalVars.RootFolder.valueOr(kind, {}));
    GlobalVars.DefaultFolder.set(wmFileBrowse, GlobalVars.DefaultFolder.valueOr(kind, {}));
    GlobalVars.FolderIndex.set(wmFileBrowse, GlobalVars.FolderIndex.valueOr(kind, 0));
    if (FileListForm) {
        // The menu entry for the kind already being browsed is disabled; the other three stay
        // selectable.
        FileListForm->mniSelect_DV->setEnabled(kind != wmDV);
        FileListForm->mniSelect_TV->setEnabled(kind != wmTV);
        FileListForm->mniSelect_OD->setEnabled(kind != wmOtherDevices);
        FileListForm->mniSelect_SR->setEnabled(kind != wmScreenRecord);
    }
    GlobalVars.WorkMode = wmFileBrowse;
    SwitchMode(wmFileBrowse);
    if (FileListForm)
        FileListForm->show();
}

void TfrmMain::GoHome()
{
    if (GlobalVars.WorkMode == wmHome)
        return;
    orvex_->Stop();
    UpdateCaptureButtons(dsDisconnected);
    leaveDeviceMode();
    GlobalVars.WorkMode = wmHome;
    SwitchMode(wmHome);
}

// The two fixed entries come first, so a mode's subfolders start at index 2. SwitchMode relies on
// this when it allows delete and rename only from index 2. Home gets only the fixed entries, and
// its folder and index are left unchanged.
void TfrmMain::FillPathCombo(TWorkMode Mode)
{
    if (!FileListForm)
        return;
    QComboBox* combo = FileListForm->cmbPath;
    combo->clear();
    combo->addItem(LangText(LangKey::IDS_MAIN_COMBO_PATH_0));
    combo->addItem(LangText(LangKey::IDS_MAIN_COMBO_PATH_1));
    if (Mode == wmHome)
        return;
    for (const std::string& name : ModeSubFolders(GlobalVars, Mode))
        combo->addItem(QString::fromStdString(name));
    // The index follows the folder recordings go to, so the combo never shows
    // one folder while they go to another; a folder that is gone falls back
    // to the mode's Default folder.
    std::error_code ec;
    const std::string current = GlobalVars.CurrentFolder.valueOr(Mode, {});
    std::optional<int> index = DerivedFolderIndex(GlobalVars, Mode);
    // An unreadable path sets ec instead of throwing and counts as missing. Index 0 is the first
    // fixed entry.
    if (current.empty() || !fs::is_directory(current, ec) || !index) {
        GlobalVars.CurrentFolder.set(Mode, GlobalVars.DefaultFolder.valueOr(Mode, {}));
        index = 0;
    }
    GlobalVars.FolderIndex.set(Mode, *index);
    combo->setCurrentIndex(*index);
}

void TfrmMain::setAllControlsForMode(TWorkMode mode)
{
    // True only in screen-record mode while a screen recording runs; btnSR is shown then and its
    // visibility is otherwise left alone.
    const bool recording = mode == wmScreenRecord && GlobalVars.ScreenRecording;
    for (TArButton* button : {btnDV, btnTV, btnOD, btnBF})
        button->show();
    if (recording)
        btnSR->show();

    const bool device = IsDeviceMode(mode);
    // An empty optional leaves that property as it is, so in screen-record mode the four buttons
    // below keep their visibility and only their enabled state changes.
    auto set = [](QWidget* w, std::optional<bool> visible, std::optional<bool> enabled) {
        if (visible)
            w->setVisible(*visible);
        if (enabled)
            w->setEnabled(*enabled);
    };
    const std::optional<bool> keep;
    set(btnShowFileList, mode == wmScreenRecord ? keep : std::optional<bool>(true), mode != wmHome);
    set(btnSetting, mode == wmScreenRecord ? keep : std::optional<bool>(true), !recording);
    set(btnDeviceSetting, mode == wmScreenRecord ? keep : std::optional<bool>(true), device);
    set(btnCaptureSetting, mode == wmScreenRecord ? keep : std::optional<bool>(true), !recording);
    // In device modes, whether Connect or Disconnect shows is left to UpdateCaptureButtons.
    if (device) {
        btnConnect->setEnabled(true);
    } else {
        // Outside the device modes there is nothing to disconnect.
        btnDisconnect->hide();
        set(btnConnect, mode == wmScreenRecord ? keep : std::optional<bool>(true), false);
        if (mode == wmScreenRecord)
            btnConnect->show();
    }

    // Home maps to nullptr, so the loop hides every command panel.
    QWidget* shown = mode == wmDV             ? pnlDVCommand
                     : mode == wmTV           ? pnlTVCommand
                     : mode == wmOtherDevices ? pnlODCommand
                     : mode == wmFileBrowse   ? pnlBFCommand
                     : mode == wmScreenRecord ? pnlSRCommand
                                              : nullptr;
    for (QWidget* panel : {pnlDVCommand, pnlTVCommand, pnlODCommand, pnlBFCommand, pnlSRCommand})
        panel->setVisible(panel == shown);
    trkPlayProccess1->setVisible(mode == wmFileBrowse);
    if (mode == wmScreenRecord)
        btnSelectRegion->show();
    OrvexWidget()->setVisible(mode != wmScreenRecord);
    pnlImage->show();

    if (FileListForm && mode != wmHome) {
        FileListForm->btnNewPath->setVisible(mode != wmFileBrowse);
        FileListForm->btnNewPath->setEnabled(mode != wmFileBrowse);
        FileListForm->btnSelectPath->setVisible(mode == wmFileBrowse);
        FileListForm->btnSelectPath->setEnabled(mode == wmFileBrowse);
        // Modes without a stored filter count as showing everything; the button for the filter in
        // use is disabled.
        const std::uint8_t filter = GlobalVars.FileFilter.valueOr(mode, settings::ffAll);
        FileListForm->btnShowAll->setEnabled(filter != settings::ffAll);
        FileListForm->btnShowImage->setEnabled(filter != settings::ffPictures);
        FileListForm->btnShowVideo->setEnabled(filter != settings::ffVideos);
    }
    mniFile_Play->setEnabled(mode == wmFileBrowse);
    // During a screen recording the two screen-capture menu entries keep their state.
    if (!recording) {
        mnuStartScreenCapture->setEnabled(mode == wmScreenRecord);
        mnuScreenShotFrame->setEnabled(mode == wmScreenRecord);
    }
}

void TfrmMain::SwitchMode(TWorkMode Mode)
{
    // Every caller here sets WorkMode to Mode before calling, so current is normally the mode
    // being entered.
    const TWorkMode current = GlobalVars.WorkMode;
    // 1, 2: the folder combo and the browser's folder buttons.
    FillPathCombo(current);
    if (FileListForm) {
        const int index = FileListForm->cmbPath->currentIndex();
        // -1 means the combo holds no entry, which happens when it was never filled; the buttons
        // are then left as they were.
        if (index >= 0) {
            FileListForm->btnDeletePath->setEnabled(index >= 2);
            FileListForm->btnRenamePath->setEnabled(index >= 2);
        }
    }
    // 3, 4: the grid is reloaded a moment later.
    if (Mode != wmHome && FileListForm) {
        FileListForm->ClearGrid();
        if (Mode == wmFileBrowse)
            FileListForm->show();
        TimerLoadImage->SetEnabled(true);
    }
    if (FileListForm)
        FileListForm->UpdatePathText(current);
    // 5: the first device of the kind.
    if (IsDeviceMode(Mode)) {
        const std::string videos = GlobalVars.VideoDeviceList.valueOr(Mode, {});
        // A mode with no stored index reads as -1 and keeps its device. Otherwise the index
        // returns to 0 and the first listed name is picked: with "Cam A\nCam B" and index 1, the
        // index becomes 0 and "Cam A" is chosen.
        if (GlobalVars.VideoDeviceIndex.valueOr(Mode, -1) != -1 && !videos.empty()) {
            GlobalVars.VideoDeviceIndex.set(Mode, 0);
            orvex_->SetVideoDevice(orvex_->FindVideoDevice(firstLine(videos)));
        }
        const std::string audios = GlobalVars.AudioDeviceList.valueOr(Mode, {});
        if (GlobalVars.AudioDeviceIndex.valueOr(Mode, -1) != -1 && !audios.empty()) {
            GlobalVars.AudioDeviceIndex.set(Mode, 0);
            orvex_->SetAudioDevice(orvex_->FindAudioDevice(firstLine(audios)));
        }
    }
    // 6: the controls, then where the component records.
    setAllControlsForMode(Mode);
    // The comparison depends on where each mode sits in TWorkMode's order, not on any named mode.
    if (Mode <= wmFileBrowse)
        orvex_->SetStoragePath(GlobalVars.CurrentFolder.valueOr(Mode, {}));
    // 7: what lies in front.
    if (Mode <= wmFileBrowse) {
        pnlOP->show();
        pnlWorkSpace->show();
        OrvexWidget()->raise();
        pnlWorkSpace->raise();
        if ((Mode == wmOtherDevices || Mode == wmFileBrowse) && FileListForm)
            FileListForm->update();
    } else if (Mode == wmScreenRecord) {
        pnlImage->raise();
    } else {
        pnlOP->show();
        OrvexWidget()->show();
        pnlWorkSpace->show();
        pnlWorkSpace->raise();
    }
}

// The start and shot buttons are chosen from GlobalVars.WorkMode, not from State, so the mode must
// be set first. Both preview and recording count as connected; for example, recording in TV shows
// Disconnect and captions the TV start button as stop recording.
void TfrmMain::UpdateCaptureButtons(TDeviceState State)
{
    const TWorkMode mode = GlobalVars.WorkMode;
    if (!IsDeviceMode(mode))
        return;
    TArButton* start = mode == wmDV ? btnDVStart : mode == wmTV ? btnTVStart : btnODStart;
    TArButton* shot = mode == wmDV ? btnDVShotFrame : mode == wmTV ? btnTVShotFrame : btnODShotFrame;
    const bool connected = State != dsDisconnected;
    btnDisconnect->setVisible(connected);
    btnConnect->setVisible(!connected);
    start->setEnabled(connected);
    const QString caption = LangText(State == dsRecording ? LangKey::IDS_MAIN_BUTTON_STOPRECORDING
                                                          : LangKey::IDS_MAIN_BUTTON_STARTRECORDING);
    start->SetCaption(caption);
    start->setToolTip(caption);
    shot->setEnabled(connected);
    if (mode == wmDV)
        btnDVCommand->setEnabled(connected);
}

void TfrmMain::btnConnectClick()
{
    if (GlobalVars.WorkMode == wmFileBrowse)
        return;
    // The button toggles. A failed start leaves the state and buttons unchanged.
    if (DeviceState == dsDisconnected) {
        if (orvex_->StartPreview()) {
            DeviceState = dsPreview;
            UpdateCaptureButtons(DeviceState);
        } else {
            tellIfDeviceMissing();
        }
    } else if (orvex_->Stop()) {
        // This must come before DeviceState becomes disconnected, because it tests for
        // dsRecording. If Stop fails, nothing changes.
        leaveDeviceMode();
        DeviceState = dsDisconnected;
        UpdateCaptureButtons(DeviceState);
    }
}

void TfrmMain::btnFullScreenClick()
{
    // The new value is derived from the component's own flag, so this button and a double click
    // stay in step.
    orvex_->SetDisplay_FullScreen(!orvex_->Display_FullScreen());
}

void TfrmMain::OrvexDblClick()
{
    orvex_->SetDisplay_FullScreen(!orvex_->Display_FullScreen());
}

void TfrmMain::btnShowFileListClick()
{
    if (!FileListForm)
        return;
    // The button toggles the browser. BrowserKind records which mode's files the grid holds, so it
    // is reloaded only when the mode has changed since.
    if (FileListForm->isVisible()) {
        FileListForm->close();
        return;
    }
    if (GlobalVars.WorkMode != BrowserKind) {
        FileListForm->ShowKind(GlobalVars.WorkMode);
        BrowserKind = GlobalVars.WorkMode;
    }
    FileListForm->show();
}

void TfrmMain::TimerLoadImageTimer()
{
    if (FileListForm)
        FileListForm->ShowKind(GlobalVars.WorkMode);
    BrowserKind = GlobalVars.WorkMode;
    // The timer is a one-shot: it turns itself off after the single load.
    TimerLoadImage->SetEnabled(false);
}

void TfrmMain::RefreshFileList()
{
    if (!FileListForm)
        return;
    FileListForm->ClearGrid();
    // Unlike the timer, this reloads whatever was loaded before and leaves BrowserKind unchanged.
    FileListForm->ShowKind(GlobalVars.WorkMode);
}

void TfrmMain::ChangeStorageRoot(const std::string& NewFolder)
{
    // A failed move leaves the storage path, combo and grid unchanged.
    if (!MoveStorageRoot(GlobalVars, NewFolder))
        return;
    const TWorkMode mode = GlobalVars.WorkMode;
    if (mode <= wmFileBrowse)
        orvex_->SetStoragePath(GlobalVars.CurrentFolder.valueOr(mode, {}));
    GlobalVars.FreeSpaceMB = settings::FreeSpaceMBOf(GlobalVars.StorageRoot);
    // This may reset the current folder to the mode's default if the moved folder no longer
    // exists.
    FillPathCombo(mode);
    RefreshFileList();
    if (FileListForm)
        FileListForm->UpdatePathText(mode);
}

} // namespace quorvid::app

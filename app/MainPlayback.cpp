// TfrmMain's playback in the browse mode (the playlist, the transport bar
// and its slider), its frame, automatic and screen shots, and the browser's
// playback hooks.
//
// GUI thread only: the player's position is read from the component's own
// track bar, which the component moves on the GUI thread.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/TraviskWrapper.h"
#include "app/controls/LayeredUtils.h"
#include "app/controls/ThumbnailGrid.h"
#include "app/controls/skin/Skin.h"
#include "platform/log/Log.h"
#include "platform/ui/Timer.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QSlider>

#include <algorithm>
#include <filesystem>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::TWorkMode;
using settings::wmFileBrowse;
using settings::wmHome;
using settings::wmScreenRecord;

namespace {

// Category for the warnings logged by playback and shots.
const platform::LogCategory kLog{"app.playback"};

// The playlist's period: a picture stays for one tick, a video's end is
// noticed at the next one.
constexpr int kPlaylistPeriodMs = 1500;
// Used when AutoShotInterval is zero or negative.
constexpr int kAutoShotDefaultMs = 10000;
// A day: longer periods are taken as a day rather than overflowing.
constexpr int kAutoShotLongestSeconds = 24 * 60 * 60;

// The match is case-sensitive, so ".BMP" returns false; ScreenShotNameAt always writes lowercase
// extensions.
bool endsWithBmp(const std::string& name)
{
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
}

} // namespace

void TfrmMain::BindPlayback()
{
    // Makes repeated calls no-ops; every connect would otherwise add another handler, and each
    // click would run twice.
    if (playbackBound_)
        return;
    playbackBound_ = true;
    tmrPlayMediaFiles->SetInterval(kPlaylistPeriodMs);
    tmrPlayMediaFiles->SetOnTimer([this] { tmrPlayMediaFilesTimer(); });
    tmrPlayCtrl->SetOnTimer([this] { tmrPlayCtrlTimer(); });
    tmrAutoShotFrame->SetOnTimer([this] { tmrAutoShotFrameTimer(); });

    const std::pair<TArButton*, void (TfrmMain::*)()> transport[] = {
        {btnHead, &TfrmMain::btnHeadClick},
        {btnBack, &TfrmMain::btnBackClick},
        {btnPlay, &TfrmMain::btnPlayClick},
        {btnPause, &TfrmMain::btnPauseClick},
        {btnStop, &TfrmMain::btnStopClick},
        {btnRewinds, &TfrmMain::btnRewindsClick},
        {btnFastForwards, &TfrmMain::btnFastForwardsClick},
        {btnEnd, &TfrmMain::btnEndClick},
        {btnBFShotFrame, &TfrmMain::btnBFShotFrameClick},
    };
    for (const auto& [button, handler] : transport)
        connect(button, &TArButton::OnClick, this, [this, handler = handler] { (this->*handler)(); });
    trkPlayProccess1->SetRulerPicture(
        LoadImageFromResource(skin::PlayRulerPictureName(), skin::ResourceType()));
    trkPlayProccess1->SetThumbPicture(
        LoadImageFromResource(skin::PlayThumbPictureName(), skin::ResourceType()));
    connect(trkPlayProccess1, &TPlaySlider::pressedAt, this, [this](int x) { trkPlayProccess1MouseDown(x); });
    connect(trkPlayProccess1, &TPlaySlider::movedTo, this, [this](int x) { trkPlayProccess1MouseMove(x); });
    connect(trkPlayProccess1, &TPlaySlider::released, this, [this] { trkPlayProccess1MouseUp(); });

    connect(ActionPlay, &QAction::triggered, this, [this] { PlaySelectedFiles(); });
    // The menu entry re-fires ActionPlay, so both reach PlaySelectedFiles exactly once.
    connect(mniFile_Play, &QAction::triggered, ActionPlay, &QAction::trigger);
    connect(actShotFrame, &QAction::triggered, this, [this] { actShotFrameExecute(); });
    connect(actScreenShotFrame, &QAction::triggered, this, [this] { actScreenShotFrameExecute(); });

    // The browser's hooks are set only if the form exists when this runs.
    if (FileListForm) {
        TFileListHost& host = FileListForm->Host;
        host.PlaySelectedFiles = [this] { PlaySelectedFiles(); };
        host.PreviewSingleSelection = [this] { PreviewSingleSelection(); };
        host.ShowFile = [this](const std::string& path, bool isVideo) { ShowFile(path, isVideo); };
    }
    UpdateAutoShotTimer();
}

// ---- the playlist --------------------------------------------------------------------

void TfrmMain::PlaySelectedFiles()
{
    // Nothing plays yet: the first entry starts on the timer's first tick, one period later.
    // Selected rows that are not pictures or videos are dropped, so three selected rows with one
    // other file give a count of 2. The wait cursor stays until that tick, and waitCursor_ keeps
    // the overrides from piling up.
    Playlist.clear();
    orvex_->StopPlayer();
    PlayNextReady = true;
    PlaylistIdle = false;
    if (FileListForm) {
        for (const int row : FileListForm->imvViewer->SelectedRowsInOrder()) {
            const std::string file = FileListForm->EntryMediaPath(row);
            if (MediaKindOf(file) != mkOther)
                Playlist.append(QString::fromStdString(file));
        }
    }
    tmrPlayMediaFiles->SetInterval(kPlaylistPeriodMs);
    tmrPlayMediaFiles->SetEnabled(true);
    PlaylistIndex = 0;
    PlaylistCount = static_cast<int>(Playlist.size());
    if (!waitCursor_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor_ = true;
    }
}

void TfrmMain::tmrPlayMediaFilesTimer()
{
    if (waitCursor_) {
        QApplication::restoreOverrideCursor();
        waitCursor_ = false;
    }
    // A video that could not open, or whose player closed without an end of
    // stream (a stop from elsewhere), holds the playlist no longer: the next
    // entry follows at this tick.
    if (!PlayNextReady && !orvex_->IsPlayerRunning() && orvex_->PlayerFrameCount() <= 0)
        PlayNextReady = true;
    if (!PlayNextReady)
        return;
    // Both bounds are needed because PreviewSingleSelection sets a count of 1 even when its list
    // stays empty.
    if (PlaylistIndex < PlaylistCount && PlaylistIndex < Playlist.size()) {
        const QString file = Playlist.at(PlaylistIndex);
        PlayMediaFile(file);
        // PlaylistIndex then points past the entry just started, which btnHeadClick and
        // btnEndClick rely on.
        ++PlaylistIndex;
        return;
    }
    // Once past the end, the timer stops and the list counts as idle until it is rebuilt.
    PlayNextReady = true;
    PlaylistIdle = true;
    tmrPlayMediaFiles->SetEnabled(false);
}

void TfrmMain::PlayMediaFile(const QString& FileName)
{
    if (!PlayNextReady)
        return;
    // Reaching the end by this path stops the playlist the same way the timer does.
    if (PlaylistIndex >= PlaylistCount) {
        PlayNextReady = true;
        PlaylistIdle = true;
        tmrPlayMediaFiles->SetEnabled(false);
        return;
    }
    const std::string file = FileName.toStdString();
    switch (MediaKindOf(file)) {
    case mkVideo: {
        // The playlist holds until OrvexPlayerEndOfStream, or the timer's check for a closed
        // player, sets PlayNextReady again.
        PlayNextReady = false;
        PlaylistIdle = false;
        OrvexWidget()->raise();
        // A picture's click hid the bar; a playing video needs it back.
        if (GlobalVars.WorkMode == wmFileBrowse)
            pnlBFCommand->show();
        pnlBFCommand->setEnabled(true);
        for (QWidget* child : pnlBFCommand->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setEnabled(true);
        trkPlayProccess->setEnabled(true);
        if (!orvex_->OpenPlayer(file)) {
            // Skipped at the next tick rather than holding the playlist for ever.
            platform::logWarning(kLog, "the playlist skips " + file + ": it cannot be played");
            PlayNextReady = true;
            UpdatePlayButtons(psStopped);
            tmrPlayCtrl->SetEnabled(false);
            return;
        }
        UpdatePlayButtons(psPlaying);
        tmrPlayCtrl->SetEnabled(true);
        return;
    }
    case mkPicture:
        PlayNextReady = false;
        PlaylistIdle = false;
        for (QWidget* child : pnlBFCommand->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setEnabled(false);
        pnlBFCommand->setEnabled(false);
        // A picture has no timeline, so the transport is disabled and the bar reset.
        trkPlayProccess->setValue(trkPlayProccess->minimum());
        trkPlayProccess->setEnabled(false);
        if (!orvex_->OpenPlayer(file))
            platform::logWarning(kLog, "the playlist could not show the picture " + file);
        PlayNextReady = true; // each picture stays for one tick
        return;
    case mkOther:
        PlayNextReady = true;
        return;
    }
}

// Works only in the browse mode while no playlist runs; a multiple selection is ignored. It
// prepares a one-entry list without starting the playlist timer.
void TfrmMain::PreviewSingleSelection()
{
    if (GlobalVars.WorkMode != wmFileBrowse || !FileListForm || !PlaylistIdle)
        return;
    const std::vector<int> rows = FileListForm->imvViewer->SelectedRowsInOrder();
    if (rows.size() > 1)
        return;
    QWidget* panel = OrvexWidget();
    // Updates are held off so the panel is not repainted halfway through the change.
    panel->setUpdatesEnabled(false);
    Playlist.clear();
    PlayNextReady = true;
    PlaylistIndex = 0;
    PlaylistCount = 1;
    if (!rows.empty()) {
        const std::string file = FileListForm->EntryMediaPath(rows.front());
        const TMediaKind kind = MediaKindOf(file);
        if (kind != mkOther)
            Playlist.append(QString::fromStdString(file));
        if (kind == mkVideo)
            orvex_->StopPlayer();
    }
    panel->setUpdatesEnabled(true);
    PlayNextReady = true;
    PlaylistIdle = true;
}

void TfrmMain::ShowFile(const std::string& MediaPath, bool IsVideo)
{
    if (GlobalVars.WorkMode != wmFileBrowse)
        return;
    // A video is opened paused with the transport enabled; a picture hides the bar and disables
    // its buttons.
    if (IsVideo) {
        pnlBFCommand->show();
        pnlBFCommand->setEnabled(true);
        for (QWidget* child : pnlBFCommand->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setEnabled(true);
        trkPlayProccess->setEnabled(true);
        if (orvex_->OpenPlayer(MediaPath))
            orvex_->PausePlayer(); // the clip waits at its start
        UpdatePlayButtons(psStopped);
        trkPlayProccess1->setEnabled(true);
        return;
    }
    pnlBFCommand->hide();
    orvex_->OpenPlayer(MediaPath);
    for (TArButton* button :
         {btnPlay, btnStop, btnPause, btnRewinds, btnFastForwards, btnBack, btnBFShotFrame, btnHead, btnEnd})
        button->setEnabled(false);
}

// ---- the transport bar ------------------------------------------------------------------

void TfrmMain::btnPlayClick()
{
    // The position timer runs only if the player started, but the buttons show playing either way;
    // the next three handlers follow the same pattern.
    if (orvex_->RunPlayer())
        tmrPlayCtrl->SetEnabled(true);
    UpdatePlayButtons(psPlaying);
}

void TfrmMain::btnPauseClick()
{
    tmrPlayCtrl->SetEnabled(false);
    orvex_->PausePlayer();
    UpdatePlayButtons(psPaused);
}

void TfrmMain::btnBackClick()
{
    if (orvex_->PlayerBackwards())
        tmrPlayCtrl->SetEnabled(true);
    UpdatePlayButtons(psBackwards);
}

void TfrmMain::btnRewindsClick()
{
    if (orvex_->PlayerFastBackwards())
        tmrPlayCtrl->SetEnabled(true);
    UpdatePlayButtons(psFastBackwards);
}

void TfrmMain::btnFastForwardsClick()
{
    if (orvex_->PlayerFastForwards())
        tmrPlayCtrl->SetEnabled(true);
    UpdatePlayButtons(psFastForwards);
}

void TfrmMain::btnStopClick()
{
    Playlist.clear();
    orvex_->StopPlayer();
    // The list is gone: the timer must not reach for an entry of it.
    PlaylistIndex = 0;
    PlaylistCount = 0;
    tmrPlayMediaFiles->SetEnabled(false);
    tmrPlayCtrl->SetEnabled(false);
    PlayNextReady = true;
    PlaylistIdle = true;
    trkPlayProccess1->setValue(0);
    UpdatePlayButtons(psStopped);
}

void TfrmMain::btnHeadClick()
{
    // With one entry or none, the button returns to the clip's start.
    if (PlaylistCount <= 1) {
        orvex_->SetPlayerTimePosition(0);
        return;
    }
    // Stepping back two lands on the previous entry because the index already points past the
    // current one. For example, while entry 2 plays the index is 3, so it becomes 1 and entry 1
    // plays next. While the first entry plays, nothing happens.
    if (PlaylistIndex >= 2) {
        orvex_->StopPlayer();
        PlaylistIndex -= 2;
        PlayNextReady = true;
        PlaylistIdle = false;
        tmrPlayMediaFiles->SetEnabled(true);
    }
}

void TfrmMain::btnEndClick()
{
    if (PlaylistCount <= 1) {
        orvex_->StopPlayer();
        return;
    }
    // The index already points at the next entry, so stopping and re-enabling the timer plays it.
    // During the last entry, index equals count and the button does nothing.
    if (PlaylistIndex < PlaylistCount) {
        orvex_->StopPlayer();
        PlayNextReady = true;
        PlaylistIdle = false;
        tmrPlayMediaFiles->SetEnabled(true);
    }
}

void TfrmMain::UpdatePlayButtons(int State)
{
    // States outside psStopped..psFastForwards in the enum's order are ignored, and playState_ is
    // left as it was.
    if (State < psStopped || State > psFastForwards)
        return;
    playState_ = State;
    for (TArButton* button : {btnStop, btnFastForwards, btnHead, btnEnd})
        button->setEnabled(true);
    // The button for the current state is disabled, and a frame shot is allowed only when the
    // player is not stopped.
    btnPlay->setEnabled(State != psPlaying);
    btnPause->setEnabled(State != psPaused);
    btnRewinds->setEnabled(State != psFastBackwards);
    btnBack->setEnabled(State != psBackwards);
    btnBFShotFrame->setEnabled(State != psStopped);
}

// ---- the player's events and the slider ----------------------------------------------------

void TfrmMain::OrvexPlayerOpened()
{
    const int minimum = trkPlayProccess->minimum();
    // The visible slider copies the component's range; the max keeps that range from ending below
    // its start.
    trkPlayProccess1->setRange(minimum, std::max(minimum, trkPlayProccess->maximum()));
    tmrPlayCtrl->SetEnabled(true);
}

void TfrmMain::tmrPlayCtrlTimer()
{
    trkPlayProccess1->setValue(trkPlayProccess->value());
}

void TfrmMain::OrvexPlayerEndOfStream()
{
    // This frees the playlist, so the next timer tick moves on to the next entry.
    PlayNextReady = true;
    UpdatePlayButtons(psStopped);
    tmrPlayCtrl->SetEnabled(false);
    trkPlayProccess1->setValue(0);
    orvex_->StopPlayer();
}

void TfrmMain::trkPlayProccess1MouseDown(int X)
{
    // A value beyond the clip is clamped to the frame count: with 250 frames, a click read as 300
    // seeks to 250. Otherwise the slider's own value is used after setValue has clamped it to its
    // range.
    SliderDragging = true;
    const int value = trkPlayProccess1->ValueAt(X);
    trkPlayProccess1->setValue(value);
    const std::int64_t count = orvex_->PlayerFrameCount();
    orvex_->SetPlayerFramePosition(value > count ? count : trkPlayProccess1->value());
}

void TfrmMain::trkPlayProccess1MouseMove(int X)
{
    // Dragging seeks only while the player is paused or stopped. A slider already at 0 seeks to
    // the start without reading the pointer.
    if (!SliderDragging || orvex_->IsPlayerRunning())
        return;
    if (trkPlayProccess1->value() == 0) {
        orvex_->SetPlayerFramePosition(0);
        return;
    }
    const int value = trkPlayProccess1->ValueAt(X);
    trkPlayProccess1->setValue(value);
    const std::int64_t count = orvex_->PlayerFrameCount();
    orvex_->SetPlayerFramePosition(value > count ? count : trkPlayProccess1->value());
}

void TfrmMain::trkPlayProccess1MouseUp()
{
    SliderDragging = false;
}

// ---- shots ------------------------------------------------------------------------------------

void TfrmMain::actShotFrameExecute()
{
    if (GlobalVars.WorkMode == wmScreenRecord) {
        actScreenShotFrameExecute();
        return;
    }
    // The browser is opened first so the shot can appear in it.
    if (FileListForm && !FileListForm->isVisible())
        btnShowFileListClick();
    ShotFrame();
}

void TfrmMain::btnBFShotFrameClick()
{
    ShotFrame();
    RefreshFileList();
}

void TfrmMain::ShotFrame()
{
    if (GlobalVars.WorkMode == wmScreenRecord) {
        actScreenShotFrameExecute();
        return;
    }
    const int type = GlobalVars.ShotImageType == settings::pfJPG ? fc_JpegFile : fc_BmpFile;
    // A negative BurstCount counts as zero, which makes the paused-clip loop save nothing.
    const int count = static_cast<int>(std::max<std::int64_t>(0, orvex_->IntProperty("BurstCount")));
    if (orvex_->PlayerFrameCount() > 0 && !orvex_->IsPlayerRunning()) {
        // A paused clip passes no frames, so a burst would wait for the next
        // play and miss the picture on screen: the shown frame is saved
        // BurstCount times instead, each arriving as a captured frame.
        for (int i = 0; i < count; ++i)
            if (!orvex_->CaptureFrameTo(type, {})) {
                platform::logWarning(kLog, "the frame shot was refused: " + orvex_->LastErrorText());
                return;
            }
        if (GlobalVars.WorkMode == wmFileBrowse)
            burstShotsPending_ = count;
        return;
    }
    orvex_->SetProperty("BurstType", std::int64_t{type});
    if (!orvex_->SetProperty("BurstMode", true)) {
        platform::logWarning(kLog, "the frame shot was refused: " + orvex_->LastErrorText());
        return;
    }
    // The browse mode lists its folder again as each shot arrives.
    if (GlobalVars.WorkMode == wmFileBrowse)
        burstShotsPending_ = count;
}

void TfrmMain::BurstShotCompleted(const std::string& FileName, bool Success)
{
    // Completions beyond the pending count are ignored. Each counted completion decrements the
    // counter, but the grid is reloaded only when the file really exists.
    if (burstShotsPending_ <= 0)
        return;
    --burstShotsPending_;
    std::error_code ec;
    if (Success && GlobalVars.WorkMode == wmFileBrowse && fs::is_regular_file(FileName, ec))
        RefreshFileList();
}

void TfrmMain::UpdateAutoShotTimer()
{
    const int seconds = GlobalVars.AutoShotInterval;
    tmrAutoShotFrame->SetEnabled(false); // a new period starts now
    // For example, 90 seconds gives 90000 ms, 0 gives 10000 ms, and 100000 seconds is capped at
    // 86400000 ms.
    tmrAutoShotFrame->SetInterval(seconds > 0 ? std::min(seconds, kAutoShotLongestSeconds) * 1000
                                              : kAutoShotDefaultMs);
    tmrAutoShotFrame->SetEnabled(GlobalVars.EnableAutoShot);
}

void TfrmMain::tmrAutoShotFrameTimer()
{
    // Shots are taken only in device and screen-record modes with the component connected, and
    // only from the component's current frame.
    if (!GlobalVars.EnableAutoShot || DeviceState == settings::dsDisconnected)
        return;
    const TWorkMode mode = GlobalVars.WorkMode;
    if (mode == wmFileBrowse || mode == wmHome)
        return;
    orvex_->CaptureFrameTo(GlobalVars.ShotImageType == settings::pfJPG ? fc_JpegFile : fc_BmpFile, {});
}

std::string TfrmMain::ScreenShotNameAt(int year, int month, int day, int hour, int minute, int second,
                                       int millisecond, int PictureFormat)
{
    // The fields are not zero-padded, so month 3 and day 7 appear as "_3_7_". Any nonzero format
    // gives ".jpg".
    return "SRFile" + std::to_string(year) + "_" + std::to_string(month) + "_" + std::to_string(day) + "_" +
           std::to_string(hour) + "_" + std::to_string(minute) + "_" + std::to_string(second) + "_" +
           std::to_string(millisecond) + (PictureFormat != 0 ? ".jpg" : ".bmp");
}

void TfrmMain::actScreenShotFrameExecute()
{
    if (GlobalVars.WorkMode != wmScreenRecord)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const std::string name = ScreenShotNameAt(now.date().year(), now.date().month(), now.date().day(),
                                              now.time().hour(), now.time().minute(), now.time().second(),
                                              now.time().msec(), Travisk ? Travisk->PictureFormat : 0);
    const std::string folder = GlobalVars.CurrentFolder.valueOr(wmScreenRecord, {});
    std::error_code ec;
    // A missing or unreadable folder sets ec rather than throwing, and no shot is taken.
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        platform::logWarning(kLog, "no screen shot: the screen-record folder \"" + folder + "\" is missing");
        return;
    }
    const std::string file = (fs::path(folder) / name).string();
    const int left = GlobalVars.RegionLeft;
    const int top = GlobalVars.RegionTop;
    // QRect's two-point form includes both corners, so the -1 keeps the width: left 10 with width
    // 100 gives right 109, which is 100 pixels.
    const QRect region(QPoint(left, top),
                       QPoint(left + GlobalVars.RegionWidth - 1, top + GlobalVars.RegionHeight - 1));
    const bool saved = SaveScreenRegion(region, file, endsWithBmp(name));
    // Only a picture that was written, and only where the grid shows pictures.
    if (!saved || !fs::is_regular_file(file, ec) || !FileListForm)
        return;
    // The entry is added only when the screen-record filter includes pictures, so the grid never
    // lists a file its filter hides.
    if (GlobalVars.FileFilter.valueOr(wmScreenRecord, 0) & settings::ffPictures) {
        FileListForm->AppendEntry(file, name);
        FileListForm->ScrollToEnd();
    }
}

} // namespace quorvid::app

// Device recording from the main window: the record command with its free
// space test and folder choice, and the capture component's events (preview
// and recording started, recording completed with its time-stamped name and
// thumbnail, frame shots, the overlay, re-encoding).

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "app/RecordingRecovery.h"
#include "app/WaitingForm.h"
#include "platform/log/Log.h"
#include "platform/ui/Timer.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"

#include <QComboBox>
#include <QDateTime>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::dsDisconnected;
using settings::dsPreview;
using settings::dsRecording;
using settings::GlobalVars;
using settings::Lang;
using settings::LangKey;
using settings::TWorkMode;
using settings::wmDV;
using settings::wmOtherDevices;
using settings::wmTV;

namespace {

const platform::LogCategory kLog{"app"};

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Renames without ever replacing a file that is already there.
bool renameNoReplace(const std::string& from, const std::string& to, std::string& why)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    why = std::strerror(errno);
    return false;
}

std::string folderOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string nameOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The extension with its dot, for a name whose last four characters are one.
std::string extensionOf(const std::string& file)
{
    return file.size() >= 4 && file[file.size() - 4] == '.' ? file.substr(file.size() - 4) : std::string();
}

// n * percent / 100, halves to even.
int scaledHalfEven(int n, int percent)
{
    const long long product = static_cast<long long>(n) * percent;
    long long q = product / 100;
    const long long r = product % 100;
    if (r > 50 || (r == 50 && (q % 2) != 0))
        ++q;
    return static_cast<int>(q);
}

} // namespace

std::string TfrmMain::RecordingStampAt(int year, int month, int day, int hour, int minute, int second)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02d%02d%02d", year % 100, month, day, hour, minute,
                  second);
    return stamp;
}

std::string TfrmMain::DateStampAt(bool WithTime, int year, int month, int day, int hour, int minute,
                                  int second, int millisecond)
{
    std::string stamp = std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
    if (WithTime)
        stamp += "-" + std::to_string(hour) + "-" + std::to_string(minute) + "-" + std::to_string(second) +
                 "-" + std::to_string(millisecond);
    return stamp;
}

std::string TfrmMain::DateStamp(bool WithTime)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return DateStampAt(WithTime, d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

bool TfrmMain::DeviceRecordingPending() const
{
    return orvex_->IsRecordingActive() || orvex_->IsReencoding();
}

void TfrmMain::ToggleVideoRecording()
{
    if (DeviceState == dsRecording) {
        DeviceState = dsPreview;
        orvex_->StopRecording();
        orvex_->SetRecordingOnMotion_Enabled(false);
        GlobalVars.AlarmRecording = false;
        if (alarms_)
            alarms_->RecordingCompleted();
        return;
    }
    const TWorkMode mode = GlobalVars.WorkMode;
    // Outside the device modes there is nothing to record.
    if (!IsDeviceMode(mode))
        return;

    // Where the recording goes.
    std::error_code ec;
    std::string folder = GlobalVars.CurrentFolder.valueOr(mode, {});
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        // An alarm's start has no user before the screen to answer a box
        // (and records into the alarm folder below).
        if (!startingAlarmRecording_)
            ShowMessage(Lang(LangKey::MSG_MAIN_PATHNOTEXIST),
                        Lang(mode == wmOtherDevices ? LangKey::MSG_APPLICATION_WARNING
                                                    : LangKey::MSG_APPLICATION_INFORMATION),
                        platform::MessageKind::Warning, this);
        folder = GlobalVars.DefaultFolder.valueOr(mode, {});
        fs::create_directories(folder, ec);
        GlobalVars.CurrentFolder.set(mode, folder);
        GlobalVars.FolderIndex.set(mode, 1);
        if (FileListForm && FileListForm->cmbPath->count() > 1)
            FileListForm->cmbPath->setCurrentIndex(1);
    }
    std::string prefix = Lang(LangKey::IDS_SETTING_SHOTFRAME_FILEPREFIX);
    if (mode == wmOtherDevices && GlobalVars.MotionDetectorOn) {
        settings::RefreshAlarmDayFolders(GlobalVars);
        folder = GlobalVars.AlarmVideoDayFolder;
        fs::create_directories(folder, ec);
        prefix = "AlarmVideoFile";
    }

    // Free space where the file goes.
    GlobalVars.FreeSpaceMB = settings::FreeSpaceMBOf(folder);
    if (GlobalVars.FreeSpaceMB >= 0 && GlobalVars.FreeSpaceMB < GlobalVars.MinFreeSpace) {
        sendErrorHint(settings::FormatText(LangKey::IDS_MAIN_NOTICE_NOSPACE,
                                           {GlobalVars.FreeSpaceMB, folder, GlobalVars.MinFreeSpace}));
        return;
    }

    // The capture file this recording fills may still hold one an ended run
    // left unfinished: that one becomes its recording first.
    const std::vector<TRecoveredRecording> recovered = RecoverInterruptedRecordings({folder}, false);
    if (!recovered.empty()) {
        sendErrorHint(RecoveryReport(recovered));
        if (FileListForm && FileListForm->isVisible())
            FileListForm->ShowKind(mode);
    }

    orvex_->SetStoragePath(folder);
    // The recording's prefix is for this start only: the user's shot prefix
    // stays what the settings say.
    const std::string shotPrefix = orvex_->AutoFilePrefix();
    orvex_->SetAutoFilePrefix(prefix);
    UpdateCaptureButtons(dsRecording);
    orvex_->StopPreview();
    const bool started = orvex_->StartRecording();
    orvex_->SetAutoFilePrefix(shotPrefix);
    if (!started) {
        const std::string why = recordingStartRefusal(folder);
        platform::logWarning(kLog, "the recording could not be started: " + why);
        UpdateCaptureButtons(DeviceState == dsDisconnected ? dsDisconnected : dsPreview);
        restartPreviewAfterRecording();
        sendErrorHint(why);
        return;
    }
    recordingEnd_ = RecordingEnd::ByUser;
    DeviceState = dsRecording;
    // Only a recording an alarm started is an alarm recording: the alarms
    // stop those, never the user's.
    if (mode == wmOtherDevices && startingAlarmRecording_)
        GlobalVars.AlarmRecording = true;
    if (alarms_)
        alarms_->RecordingStarted(startingAlarmRecording_);
}

std::string TfrmMain::recordingStartRefusal(const std::string& folder) const
{
    if (!orvex_->VideoDevicePresent())
        return settings::FormatText(LangKey::IDS_MAIN_NOTICE_DEVICEMISSING, {orvex_->VideoDeviceName()});
    if (const std::optional<StorageShortfall> shortfall = orvex_->LastStorageShortfall()) {
        const std::string where = shortfall->Folder.empty() ? folder : shortfall->Folder;
        if (shortfall->FreeBytes < 0)
            return settings::FormatText(LangKey::IDS_MAIN_NOTICE_SPACEUNKNOWN, {where});
        constexpr std::int64_t kMB = std::int64_t{1024} * 1024;
        // Whole megabytes: the free ones rounded down, the needed ones up.
        return settings::FormatText(
            shortfall->ForCaptureFile ? LangKey::IDS_MAIN_NOTICE_NOSPACETEMPFILE
                                      : LangKey::IDS_MAIN_NOTICE_NOSPACENEEDED,
            {shortfall->FreeBytes / kMB, where, (shortfall->NeededBytes + kMB - 1) / kMB});
    }
    const std::string why = orvex_->LastErrorText();
    return why.empty() ? Lang(LangKey::MSG_MAIN_RECORDINGFAILED) : why;
}

void TfrmMain::OrvexPreviewStarted()
{
    UpdateCaptureButtons(DeviceState == dsRecording ? dsRecording : dsPreview);
}

void TfrmMain::OrvexRecordingStarted(const std::string& FileName)
{
    UpdateCaptureButtons(dsRecording);
    LastRecordingFile = FileName;
    orvex_->CaptureFrameTo(fc_JpegFile, BaseWithoutExtension(FileName) + ".jpg");
}

void TfrmMain::restartPreviewAfterRecording()
{
    if (closing_ || !IsDeviceMode(GlobalVars.WorkMode) || DeviceState == dsDisconnected)
        return;
    UpdateCaptureButtons(dsPreview);
    // A device that is gone previews nothing: the mode shows it disconnected
    // (Connect tries again).
    if (!orvex_->StartPreview() && !orvex_->VideoDevicePresent()) {
        DeviceState = dsDisconnected;
        UpdateCaptureButtons(dsDisconnected);
    }
}

std::string TfrmMain::stampAndList(const std::string& FileName)
{
    const QDateTime now = QDateTime::currentDateTime();
    const std::string stamp = RecordingStampAt(now.date().year(), now.date().month(), now.date().day(),
                                               now.time().hour(), now.time().minute(), now.time().second());
    const std::string base = BaseWithoutExtension(FileName);
    // A finished recording keeps its own extension (".avi", ".wmv", ...).
    const std::string ext = extensionOf(FileName);
    std::string recording = FileName;
    std::string thumbnail = base + ".jpg";
    std::string why;
    if (!base.empty() && renameNoReplace(FileName, base + "-" + stamp + ext, why)) {
        recording = base + "-" + stamp + ext;
        if (renameNoReplace(thumbnail, base + "-" + stamp + ".jpg", why))
            thumbnail = base + "-" + stamp + ".jpg";
    } else {
        platform::logWarning(kLog, "the recording " + FileName + " keeps its name: " + why);
    }

    const TWorkMode mode = GlobalVars.WorkMode;
    const std::uint8_t filter = GlobalVars.FileFilter.valueOr(mode, 0);
    std::error_code ec;
    const auto sameFolder = [](const std::string& a, const std::string& b) {
        return lowerCase(NormalisedFolder(a).value_or(a)) == lowerCase(NormalisedFolder(b).value_or(b));
    };
    // A list refreshed while the recording ran shows it under the name it
    // has no longer.
    if (recording != FileName && FileListForm)
        FileListForm->RemoveEntriesFor(FileName);
    // A recording that ended before its thumbnail was written (a full disk,
    // a machine too busy for the first frame's picture) is listed all the
    // same, with its own first picture, as a refresh lists it.
    if (IsDeviceMode(mode) && (filter & settings::ffVideos) && recording != FileName &&
        sameFolder(folderOf(recording), orvex_->StoragePath()) && FileListForm)
        FileListForm->AppendEntry(fs::is_regular_file(thumbnail, ec) ? thumbnail : recording,
                                  nameOf(recording));
    if (FileListForm)
        FileListForm->ScrollToEnd();
    return recording;
}

std::string TfrmMain::recordingEndReason(RecordingEnd why) const
{
    switch (why) {
    case RecordingEnd::DiskFull:
        return Lang(LangKey::IDS_MAIN_NOTICE_DISKFULL);
    case RecordingEnd::LowSpace:
        return settings::FormatText(LangKey::IDS_MAIN_NOTICE_LOWSPACE, {GlobalVars.MinFreeSpace});
    case RecordingEnd::DeviceLost:
        return settings::FormatText(LangKey::IDS_MAIN_NOTICE_DEVICELOST, {orvex_->VideoDeviceName()});
    case RecordingEnd::Failed: {
        const std::string error = orvex_->LastErrorText();
        return settings::FormatText(
            LangKey::IDS_MAIN_NOTICE_FAILED,
            {error.empty() ? std::string("the recording ended unexpectedly") : error});
    }
    case RecordingEnd::ByUser:
        break;
    }
    return {};
}

void TfrmMain::tellRecordingEnded(const std::string& reason, const std::string& file)
{
    const std::string where = file.empty() ? Lang(LangKey::IDS_MAIN_NOTICE_NOTSAVED)
                                           : settings::FormatText(LangKey::IDS_MAIN_NOTICE_SAVEDAS, {file});
    platform::logWarning(kLog, reason + " " + where);
    // On the way out nobody would read it.
    if (!closing_)
        sendErrorHint(reason + "\r" + where);
}

void TfrmMain::OrvexDiskFull()
{
    // A start refused for space said so itself; only a recording has an end
    // to explain.
    if (DeviceRecordingPending())
        recordingEnd_ = RecordingEnd::DiskFull;
}

void TfrmMain::OrvexDeviceLost()
{
    if (!IsDeviceMode(GlobalVars.WorkMode))
        return;
    if (DeviceRecordingPending()) {
        // Its completion follows, and says it with the file.
        recordingEnd_ = RecordingEnd::DeviceLost;
        return;
    }
    if (DeviceState == dsDisconnected)
        return;
    DeviceState = dsDisconnected;
    UpdateCaptureButtons(dsDisconnected);
    sendErrorHint(settings::FormatText(LangKey::IDS_MAIN_NOTICE_DEVICEGONE, {orvex_->VideoDeviceName()}));
}

void TfrmMain::StopRecordingForLowSpace()
{
    if (DeviceState != dsRecording)
        return;
    ToggleVideoRecording();
    recordingEnd_ = RecordingEnd::LowSpace;
}

void TfrmMain::OrvexRecordingCompleted(const std::string& FileName, bool)
{
    // What ended it: the user's stop (the ways out included), news that came
    // before (a full disk, the free-space watchdog, a lost device), or else
    // the component itself.
    RecordingEnd why = std::exchange(recordingEnd_, RecordingEnd::ByUser);
    if (why == RecordingEnd::ByUser && DeviceState == dsRecording && !closing_)
        why = RecordingEnd::Failed;

    // A recording compressed after the stop appears under its name only when
    // the re-encoding has written it; it is named and listed then.
    std::error_code ec;
    if (fs::exists(FileName, ec)) {
        const std::string kept = stampAndList(FileName);
        if (why != RecordingEnd::ByUser)
            tellRecordingEnded(recordingEndReason(why), kept);
    } else {
        awaitingReencodedFile_ = FileName;
        awaitingEnd_ = why;
    }

    // A recording the component ended by itself leaves the recording state
    // too; one whose device went has nothing left to preview.
    if (why == RecordingEnd::DeviceLost) {
        DeviceState = dsDisconnected;
        UpdateCaptureButtons(dsDisconnected);
    } else if (DeviceState == dsRecording) {
        DeviceState = dsPreview;
    }
    setEnabled(true);
    if (orvex_->CompressionMode() != cm_CompressAfterRecording) {
        restartPreviewAfterRecording();
    } else {
        // Re-encoding follows unless the component does not re-encode this
        // one; then the preview comes back as for any other recording.
        reencodingStarted_ = false;
        QTimer::singleShot(300, this, [this] {
            if (!reencodingStarted_)
                restartPreviewAfterRecording();
        });
    }
    orvex_->SetRecordingOnMotion_Enabled(false);
    GlobalVars.AlarmRecording = false;
    if (alarms_)
        alarms_->RecordingCompleted();
}

void TfrmMain::OrvexFrameCaptureCompleted(const std::string& FileName, bool)
{
    std::string video;
    TVideoFileKind kind = vfNone;
    if (app::FindCompanionVideo(FileName, video, kind))
        return; // a recording's thumbnail
    if (lowerCase(BaseWithoutExtension(FileName)) == lowerCase(BaseWithoutExtension(LastRecordingFile)))
        return; // the running recording's thumbnail
    const TWorkMode mode = GlobalVars.WorkMode;
    std::error_code ec;
    if (IsDeviceMode(mode) && (GlobalVars.FileFilter.valueOr(mode, 0) & settings::ffPictures) &&
        fs::is_regular_file(FileName, ec) && FileListForm)
        FileListForm->AppendEntry(FileName, nameOf(FileName));
    if (FileListForm)
        FileListForm->ScrollToEnd();
}

void TfrmMain::PublishOverlay()
{
    std::shared_ptr<const OverlaySnapshot> snapshot;
    const std::shared_ptr<QImage> bitmap = GlobalVars.OverlayBitmap;
    if (GlobalVars.EnableOverlay && bitmap && !bitmap->isNull()) {
        auto made = std::make_shared<OverlaySnapshot>();
        QImage picture = bitmap->convertToFormat(QImage::Format_ARGB32);
        if (GlobalVars.OverlayTransparent && !bitmap->hasAlphaChannel()) {
            // A picture without alpha is keyed out by its bottom-left colour.
            const QRgb key = picture.pixel(0, picture.height() - 1) | 0xFF000000u;
            for (int y = 0; y < picture.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    if ((row[x] | 0xFF000000u) == key)
                        row[x] = 0;
            }
        } else if (!GlobalVars.OverlayTransparent) {
            picture = bitmap->convertToFormat(QImage::Format_RGB32);
        }
        const int size = GlobalVars.OverlaySize;
        if (size != 100) {
            const int w = std::max(1, scaledHalfEven(picture.width(), size));
            const int h = std::max(1, scaledHalfEven(picture.height(), size));
            picture = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        made->picture = std::move(picture);
        made->left = GlobalVars.OverlayLeft;
        made->top = GlobalVars.OverlayTop;
        snapshot = std::move(made);
    }
    std::lock_guard lock(overlayLock_);
    overlay_ = std::move(snapshot);
}

std::shared_ptr<const OverlaySnapshot> TfrmMain::CurrentOverlay() const
{
    std::lock_guard lock(overlayLock_);
    return overlay_;
}

void TfrmMain::OrvexFrameOverlayUsingDC(QPainter& Painter)
{
    const std::shared_ptr<const OverlaySnapshot> overlay = CurrentOverlay();
    if (overlay)
        Painter.drawImage(overlay->left, overlay->top, overlay->picture);
}

void TfrmMain::OrvexReencodingStarted(const std::string&, const std::string&)
{
    reencodingStarted_ = true;
    TfrmWaiting* waiting = EnsureWaitingForm();
    setEnabled(false);
    waiting->show();
}

void TfrmMain::OrvexReencodingProgress(int Percent)
{
    EnsureWaitingForm()->SetText(QString::number(Percent) +
                                 QString::fromStdString(Lang(LangKey::MSG_MAIN_COMPELETEDPERCENT)));
}

void TfrmMain::OrvexReencodingCompleted(const std::string& SourceFile, const std::string& DestFile,
                                        bool Success)
{
    std::error_code ec;
    if (Success && !SourceFile.empty())
        fs::remove(SourceFile, ec);
    if (!awaitingReencodedFile_.empty() && DestFile == awaitingReencodedFile_) {
        const std::string kept = fs::exists(DestFile, ec) ? stampAndList(DestFile) : std::string();
        if (awaitingEnd_ != RecordingEnd::ByUser)
            tellRecordingEnded(recordingEndReason(awaitingEnd_), kept);
    }
    awaitingReencodedFile_.clear();
    awaitingEnd_ = RecordingEnd::ByUser;
    reencodingStarted_ = false;
    restartPreviewAfterRecording();
    setEnabled(true);
    if (frmWaiting)
        frmWaiting->hide();
}

} // namespace quorvid::app

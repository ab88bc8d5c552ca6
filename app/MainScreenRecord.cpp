// Screen recording from the main window through the screen recorder's
// wrapper: the start and stop command with its file names and thumbnail, the
// save progress, the live preview of the region, screen pictures, the region
// choice and the corner marks.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "app/ScreenForm.h"
#include "app/TraviskWrapper.h"
#include "app/WaitingForm.h"
#include "app/controls/ArButton.h"
#include "pellicor/Pellicor.h"
#include "platform/frame/BmpFile.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/log/Log.h"
#include "platform/ui/Timer.h"
#include "platform/x11/ScreenGrabber.h"
#include "settings/ResStr.h"
#include "travisk/SaveProgressEvent.h"
#include "travisk/Travisk.h"

#include <QAction>
#include <QDateTime>
#include <QGuiApplication>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::Lang;
using settings::LangKey;
using settings::wmScreenRecord;

namespace {

const platform::LogCategory kLog{"app"};

// The frame as a QImage of its own (top-down, 32-bit).
QImage toImage(const platform::Frame& frame)
{
    if (frame.format() == platform::PixelFormat::BGRA32 && !frame.bottomUp())
        return QImage(frame.data(), frame.width(), frame.height(), frame.stride(), QImage::Format_RGB32)
            .copy();
    QImage image(frame.width(), frame.height(), QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < frame.width(); ++x)
            row[x] = 0xFF000000u | frame.pixelRgb(x, y);
    }
    return image;
}

} // namespace

std::string TfrmMain::ScreenRecordingNameAt(int year, int month, int day, int hour, int minute, int second,
                                            int millisecond)
{
    return "SRFile" + std::to_string(year) + "_" + std::to_string(month) + "_" + std::to_string(day) + "_" +
           std::to_string(hour) + "_" + std::to_string(minute) + "_" + std::to_string(second) + "_" +
           std::to_string(millisecond) + ".avi";
}

void TfrmMain::SetRegionSelectorTexts()
{
    using Setter = void (*)(const char*);
    const std::pair<Setter, LangKey> texts[] = {
        {SetLanguage_1, LangKey::IDS_PELLICOR_DLL_HINT1},  {SetLanguage_2, LangKey::IDS_PELLICOR_DLL_HINT2},
        {SetLanguage_3, LangKey::IDS_PELLICOR_DLL_HINT3},  {SetLanguage_4, LangKey::IDS_PELLICOR_DLL_HINT4},
        {SetLanguage_5, LangKey::IDS_PELLICOR_DLL_HINT5},  {SetLanguage_6, LangKey::IDS_PELLICOR_DLL_HINT6},
        {SetLanguage_7, LangKey::IDS_PELLICOR_DLL_HINT7},  {SetLanguage_8, LangKey::IDS_PELLICOR_DLL_HINT8},
        {SetLanguage_9, LangKey::IDS_PELLICOR_DLL_HINT9},  {SetLanguage_10, LangKey::IDS_PELLICOR_DLL_HINT10},
        {SetLanguage_11, LangKey::IDS_PELLICOR_DLL_HINT11}};
    for (const auto& [set, key] : texts)
        set(Lang(key).c_str());
}

// The rectangle clipped to the screen; empty when less than 2 x 2 remains.
static QRect usableRegion(const QRect& wanted, const QSize& screen)
{
    const QRect clipped = wanted.intersected(QRect(QPoint(0, 0), screen));
    return clipped.width() >= 2 && clipped.height() >= 2 ? clipped : QRect();
}

void TfrmMain::closeMarkerWindow()
{
    if (!RegionWindow)
        return;
    RegionWindow->TimerChanggeRgnColor->SetEnabled(false);
    RegionWindow->close();
    delete RegionWindow.data();
}

void TfrmMain::actStartScreenRecordExecute()
{
    if (GlobalVars.WorkMode != wmScreenRecord)
        return;
    // While the recorder finishes a file nothing else reaches it.
    if (ScreenRecordingStopping())
        return;
    if (GlobalVars.ScreenRecording)
        stopScreenRecording();
    else
        startScreenRecording();
}

void TfrmMain::startScreenRecording()
{
    // The whole screen is the screen as it is now, not a stored size.
    const QSize screen = ScreenSize();
    if (GlobalVars.CaptureArea == settings::caFullScreen) {
        GlobalVars.RegionLeft = 0;
        GlobalVars.RegionTop = 0;
        GlobalVars.RegionWidth = screen.width();
        GlobalVars.RegionHeight = screen.height();
    }
    const QRect region = usableRegion(
        QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth, GlobalVars.RegionHeight),
        screen);
    if (region.isEmpty()) {
        ShowMessage(Lang(LangKey::MSG_MAIN_REGIONUNUSABLE), Lang(LangKey::MSG_APPLICATION_WARNING),
                    platform::MessageKind::Warning, this);
        return;
    }
    GlobalVars.RegionLeft = region.x();
    GlobalVars.RegionTop = region.y();
    GlobalVars.RegionWidth = region.width();
    GlobalVars.RegionHeight = region.height();

    // 1, 2: the region and the recording's name in the current folder (made if missing).
    Travisk->SetRect(region.x(), region.y(), region.width(), region.height());
    const QDateTime now = QDateTime::currentDateTime();
    const std::string name =
        ScreenRecordingNameAt(now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                              now.time().minute(), now.time().second(), now.time().msec());
    std::error_code ec;
    std::string folder = GlobalVars.CurrentFolder.valueOr(wmScreenRecord, {});
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        folder = GlobalVars.DefaultFolder.valueOr(wmScreenRecord, {});
        fs::create_directories(folder, ec);
        GlobalVars.CurrentFolder.set(wmScreenRecord, folder);
    }
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string thumbnail = folder + stem + ".jpg";
    Travisk->SetFileName(folder + stem + ".avi");
    // 3, 4: the region's marker window, when it is to be shown.
    GlobalVars.ScreenRecording = true;
    closeMarkerWindow();
    if (Travisk->ShowRegionFrame && GlobalVars.CaptureArea == settings::caRegion) {
        RegionWindow = new TfrmScreen(region, this, clock_);
        RegionWindow->BuildRegion();
        RegionWindow->show();
        RegionWindow->TimerChanggeRgnColor->SetEnabled(true);
    }
    // 5, 6: start; on success a still of the region as its thumbnail and the Stop captions.
    SwitchMode(wmScreenRecord);
    if (Travisk->Start()) {
        TimerPreviewScreenCapture->SetEnabled(false);
        pnlImage->ClearPicture();
        SaveScreenRegion(region, thumbnail, false);
        btnSRStart->SetCaption(LangText(LangKey::IDS_MAIN_MENU_STOPSCREENCAPTURE));
        btnSRStart->setToolTip(LangText(LangKey::IDS_MAIN_MENU_STOPSCREENCAPTURE));
        mnuStartScreenCapture->setText(LangText(LangKey::IDS_MAIN_MENU_STOPSCREENCAPTURE));
        if (Travisk->MinimizeOnStart)
            showMinimized();
        return;
    }
    closeMarkerWindow();
    GlobalVars.ScreenRecording = false;
    SwitchMode(wmScreenRecord);
    const std::string why = Travisk->LastErrorText();
    platform::logWarning(kLog, "the screen recording did not start: " + why);
    ShowMessage(settings::FormatText(LangKey::MSG_MAIN_SCREENRECORDFAILED, {why}),
                Lang(LangKey::MSG_APPLICATION_ERROR), platform::MessageKind::Error, this);
}

void TfrmMain::stopScreenRecording()
{
    if (stopWorker_.joinable())
        return;
    GlobalVars.ScreenRecording = false;
    // The recorder finishes the file on a worker thread, so the window's
    // timers keep running; its save progress arrives as posted events, and the
    // worker's end comes back here through the event queue after them.
    TTravisk* travisk = Travisk.get();
    QPointer<TfrmMain> self(this);
    stopWorker_ = std::thread([travisk, self] {
        travisk->Stop();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->finishScreenRecordingStop();
            },
            Qt::QueuedConnection);
    });
}

void TfrmMain::finishScreenRecordingStop()
{
    if (stopWorker_.joinable())
        stopWorker_.join();
    // 2: the save is complete: the waiting window goes and the window takes input again.
    travisk::SaveProgressEvent done(101);
    QCoreApplication::sendEvent(this, &done);
    // 3, 4: the screen mode's preview state and the Start captions back.
    if (GlobalVars.WorkMode == wmScreenRecord)
        SwitchMode(wmScreenRecord);
    closeMarkerWindow();
    btnSRStart->SetCaption(LangText(LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));
    btnSRStart->setToolTip(LangText(LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));
    mnuStartScreenCapture->setText(LangText(LangKey::IDS_MAIN_MENU_STARTSCREENCAPTURE));
    // 5: the new recording's thumbnail in the browser.
    const std::string file = Travisk->FileName;
    std::error_code ec;
    const std::string thumbnail = file.size() >= 3 ? file.substr(0, file.size() - 3) + "jpg" : std::string();
    if (!thumbnail.empty() && fs::is_regular_file(thumbnail, ec) && fs::is_regular_file(file, ec) &&
        FileListForm) {
        FileListForm->AppendEntry(thumbnail, fs::path(file).filename().string());
        FileListForm->ScrollToEnd();
    }
    // A recording that went wrong says so, and where what it recorded is
    // (the library's text names a file kept under another name).
    if (const int error = Travisk->LastError(); error != 0) {
        const std::string why =
            settings::FormatText(LangKey::IDS_MAIN_NOTICE_FAILED, {Travisk->LastErrorText()});
        if (fs::is_regular_file(file, ec)) {
            tellRecordingEnded(error == TRAVISK_ERR_DISK_FULL ? Lang(LangKey::IDS_MAIN_NOTICE_DISKFULL) : why,
                               file);
        } else {
            platform::logWarning(kLog, why);
            if (!closing_)
                sendErrorHint(why);
        }
    }
    // 6: the preview, the browser and the window back (not while closing).
    if (!closing_) {
        if (GlobalVars.WorkMode == wmScreenRecord)
            TimerPreviewScreenCapture->SetEnabled(true);
        if (FileListForm)
            FileListForm->show();
        showNormal();
    }
    emit screenRecordingStopped();
}

void TfrmMain::WMCaptureEnded()
{
    // The stop finishes the file, brings the window back and tells why.
    if (GlobalVars.ScreenRecording && !ScreenRecordingStopping())
        stopScreenRecording();
}

void TfrmMain::WMSaveProgress(int wParam)
{
    if (wParam == 101) {
        if (frmWaiting)
            frmWaiting->hide();
        setEnabled(true);
        return;
    }
    // A percentage before -1 makes the window as -1 does.
    TfrmWaiting* waiting = EnsureWaitingForm();
    if (wParam == -1) {
        waiting->SetText(
            QString::fromStdString(settings::ToDisplayText(Lang(LangKey::IDS_WAITING_LABEL_INFO))));
        waiting->show();
        return;
    }
    if (wParam >= 0 && wParam <= 100) {
        waiting->SetText(QString::number(wParam) +
                         QString::fromStdString(Lang(LangKey::MSG_MAIN_COMPELETEDPERCENT)));
        waiting->show();
    }
}

void TfrmMain::TimerPreviewScreenCaptureTimer()
{
    if (GlobalVars.WorkMode != wmScreenRecord) {
        TimerPreviewScreenCapture->SetEnabled(false);
        if (!GlobalVars.ScreenRecording)
            closeMarkerWindow();
        pnlImage->ClearPicture();
        return;
    }
    QRect region(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth,
                 GlobalVars.RegionHeight);
    if (GlobalVars.CaptureArea == settings::caFullScreen)
        region = QRect(QPoint(0, 0), ScreenSize());
    if (region.width() <= 0 || region.height() <= 0)
        return;
    if (!grabber_)
        grabber_ = std::make_unique<platform::ScreenGrabber>();
    platform::Frame frame;
    if (!grabber_->grab({region.x(), region.y(), region.width(), region.height()}, Travisk->CaptureCursor,
                        frame, false)) {
        platform::logWarning(kLog, "the region preview could not grab the screen: " + grabber_->lastError());
        return;
    }
    pnlImage->SetPicture(toImage(frame));
    pnlImage->raise();
    OrvexWidget()->hide();
}

bool TfrmMain::SaveScreenRegion(const QRect& Rect, const std::string& FileName, bool AsBitmap)
{
    if (!grabber_)
        grabber_ = std::make_unique<platform::ScreenGrabber>();
    const QRect r = Rect.normalized();
    platform::Frame frame;
    if (!grabber_->grab({r.x(), r.y(), r.width(), r.height()}, Travisk->CaptureCursor, frame, AsBitmap)) {
        platform::logWarning(kLog, "the screen could not be grabbed for " + FileName + ": " +
                                       grabber_->lastError());
        return false;
    }
    std::string error;
    const bool saved =
        AsBitmap ? platform::writeBmpFile(frame, FileName, platform::ExistingFile::Replace, &error)
                 : platform::writeJpegFile(frame, FileName, {}, platform::ExistingFile::Replace, &error);
    if (!saved)
        platform::logWarning(kLog, "the screen picture " + FileName + " could not be written: " + error);
    return saved;
}

void TfrmMain::btnSelectRegionClick()
{
    CatchSubArea();
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (!GetSelectRect(&left, &top, &right, &bottom))
        return;
    const QRect region = usableRegion(QRect(left, top, right - left, bottom - top), ScreenSize());
    if (region.isEmpty()) {
        ShowMessage(Lang(LangKey::MSG_MAIN_REGIONUNUSABLE), Lang(LangKey::MSG_APPLICATION_WARNING),
                    platform::MessageKind::Warning, this);
        return;
    }
    GlobalVars.RegionLeft = region.x();
    GlobalVars.RegionTop = region.y();
    GlobalVars.RegionWidth = region.width();
    GlobalVars.RegionHeight = region.height();
    GlobalVars.CaptureArea = settings::caRegion;
}

} // namespace quorvid::app

// The main window's motion alarms: the check box and settings button, the
// motion handlers, the status and hint messages, and the sides the alarms
// ask for (recording for alarms, the component's motion detector).

#include "app/MainAlarms.h"

#include "alarms/Alarms.h"
#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/MotionDetectionForm.h"
#include "alarms/widgets/PacedStatus.h"
#include "app/DesktopPrograms.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "app/WaitingForm.h"
#include "platform/log/Log.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/ProgramRunner.h"
#include "settings/AppPaths.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;

namespace {

// The log category of every message this file writes.
const platform::LogCategory kLog{"app"};

// The program's alarms: alarms::Alarms behind the window's interface.
class ProgramAlarms final : public MainAlarmHandlers {
public:
    // Constructing this starts the alarms: the core receives the global settings, the three sides
    // and the options. Start reports work it found already queued, which is logged only when at
    // least one of the three counts is non-zero.
    ProgramAlarms(const MainAlarmSides& sides, alarms::Alarms::Options options)
        : alarms_(GlobalVars, *sides.recorder, *sides.detector, *sides.status, std::move(options))
    {
        const alarms::QueueRebuild rebuilt = alarms_.Start();
        if (rebuilt.mailPictures || rebuilt.uploads || rebuilt.hintStamps)
            platform::logInfo(kLog, "queued alarm work taken up: " + std::to_string(rebuilt.mailPictures) +
                                        " mail pictures, " + std::to_string(rebuilt.hintStamps) +
                                        " alarm times, " + std::to_string(rebuilt.uploads) + " uploads");
    }

    // Each motion, recording and status handler forwards to the alarm controller. The test mail,
    // the sound, sound events and shutdown go to the Alarms object itself.
    void cekBoxMotionDetectionClick(bool checked) override
    {
        controller().cekBoxMotionDetectionClick(checked);
    }
    void OrvexMotionDetected(double ratio, const std::shared_ptr<const platform::Frame>& frame) override
    {
        controller().OrvexMotionDetected(ratio, frame);
    }
    void OrvexMotionNotDetected() override { controller().OrvexMotionNotDetected(); }
    void MotionDetectionSuspended() override { controller().DetectionSuspended(); }
    void RecordingStarted(bool byAlarm) override { controller().RecordingStarted(byAlarm); }
    void RecordingCompleted() override { controller().RecordingCompleted(); }
    void HandleMailStatus(const alarms::MailStatusReport& report) override
    {
        controller().HandleMailStatus(report);
    }
    void HandleFtpStatus(const alarms::FtpStatusReport& report) override
    {
        controller().HandleFtpStatus(report);
    }
    void HandleErrorHint(const std::string& text) override { controller().HandleErrorHint(text); }
    void ActionsChanged() override { controller().ActionsChanged(); }
    bool PostTestMail(alarms::TestMailSetup setup) override
    {
        return alarms_.Delivery().PostTestMail(std::move(setup));
    }
    alarms::AlarmSound* Sound() override { return &alarms_.Sound(); }
    void ProcessSoundEvents() override { alarms_.ProcessSoundEvents(); }
    void Shutdown() override { alarms_.Shutdown(); }

private:
    // The controller belongs to alarms_ and is fetched anew on each forwarded call.
    alarms::AlarmController& controller() { return alarms_.Controller(); }
    alarms::Alarms alarms_;
};

// Every status and hint text passes through the settings' display conversion before it reaches a
// window.
QString displayText(const std::string& text)
{
    return QString::fromStdString(settings::ToDisplayText(text));
}

// Status windows sit one above the other over the screen's bottom edge.
void placeStatusWindow(QWidget* window, int heightsAboveBottom)
{
    // With heightsAboveBottom 2, a 100-pixel-high window and a 1080-pixel-high screen, the top
    // goes to 1080 - 200 - 30 = 850. The x position stays, and with no primary screen nothing
    // moves.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(window->x(), screen->geometry().height() - heightsAboveBottom * window->height() - 30);
}

// A status window that appears without taking the keyboard from the user's window.
void showQuietly(QWidget* window)
{
    // Both settings are made before show, so the window neither activates nor takes focus.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    window->show();
}

} // namespace

QEvent::Type AlarmSoundEventType()
{
    // The function-local static registers the type once, on the first call, so the posting lambda
    // and whatever handles the event always agree on it.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::unique_ptr<MainAlarmHandlers> MakeMotionAlarms(const MainAlarmSides& sides)
{
    // Empty options, so the factory takes every folder from the state folder.
    return MotionAlarmsWith({})(sides);
}

MainAlarmsFactory MotionAlarmsWith(alarms::Alarms::Options options)
{
    return [options = std::move(options)](const MainAlarmSides& sides) -> std::unique_ptr<MainAlarmHandlers> {
        // The captured options are copied on each call, so one factory can build more than one
        // alarms object.
        alarms::Alarms::Options own = options;
        // An empty mail-queue folder replaces the whole folder set with the state-folder layout.
        // The clock and the sound wake always come from the sides, whatever the options held.
        if (own.folders.mailQueue.empty())
            own.folders = alarms::AlarmFolders::InStateFolder(settings::StateFolder);
        own.clock = sides.clock;
        own.wakeForSound = sides.wakeForSound;
        return std::make_unique<ProgramAlarms>(sides, std::move(own));
    };
}

// ---- the sides the alarms ask for -------------------------------------------------------------

bool MainAlarmRecorder::StartAlarmRecording()
{
    return window_.StartAlarmRecording();
}

void MainAlarmRecorder::StopAlarmRecording()
{
    window_.StopAlarmRecording();
}

void MainAlarmRecorder::StopRecording()
{
    // The recorder's plain stop is the window's low-space stop.
    window_.StopRecordingForLowSpace();
}

bool MainAlarmRecorder::Recording() const
{
    // Recording means the device state is exactly dsRecording; any other state, including preview,
    // counts as not recording.
    return window_.DeviceState == settings::dsRecording;
}

std::string MainAlarmRecorder::RecordingFolder() const
{
    // The component's storage path while recording, an empty string otherwise.
    return Recording() ? window_.Orvex().StoragePath() : std::string();
}

bool MainMotionDetector::MotionDetector_Enabled() const
{
    // The detector side reads and writes the component's motion properties by name or through its
    // own setters; it keeps no state of its own.
    return window_.Orvex().BoolProperty("MotionDetector_Enabled");
}

void MainMotionDetector::SetMotionDetector_Enabled(bool enabled)
{
    window_.Orvex().SetMotionDetector_Enabled(enabled);
}

void MainMotionDetector::MotionDetector_SetGridSize(int columns, int rows)
{
    window_.Orvex().MotionDetector_SetGridSize(columns, rows);
}

void MainMotionDetector::MotionDetector_SetGlobalSensitivity(int sensitivity)
{
    window_.Orvex().MotionDetector_SetGlobalSensitivity(sensitivity);
}

int MainMotionDetector::VideoWidth() const
{
    return window_.Orvex().VideoWidth();
}

int MainMotionDetector::VideoHeight() const
{
    return window_.Orvex().VideoHeight();
}

bool MainMotionDetector::RecordingOnMotion_Enabled() const
{
    return window_.Orvex().BoolProperty("RecordingOnMotion_Enabled");
}

void MainMotionDetector::SetRecordingOnMotion_Enabled(bool enabled)
{
    window_.Orvex().SetRecordingOnMotion_Enabled(enabled);
}

double MainMotionDetector::RecordingOnMotion_MotionThreshold() const
{
    return window_.Orvex().FloatProperty("RecordingOnMotion_MotionThreshold");
}

void MainMotionDetector::SetRecordingOnMotion_MotionThreshold(double threshold)
{
    window_.Orvex().SetProperty("RecordingOnMotion_MotionThreshold", threshold);
}

// ---- the window's alarms --------------------------------------------------------------------

void TfrmMain::buildAlarms(MainAlarmsFactory factory)
{
    // The sides are created before the factory runs, because it receives raw pointers to them; the
    // window keeps owning them.
    alarmRecorder_ = std::make_unique<MainAlarmRecorder>(*this);
    motionDetector_ = std::make_unique<MainMotionDetector>(*this);
    alarmStatus_ = std::make_unique<alarms::PostingStatusSink>(this);
    opener_ = std::make_unique<platform::ProgramRunner>();
    // The mail status window is closed and scheduled for deletion when a mail ends, so the next
    // mail creates a new one.
    mailStatus_ = std::make_unique<alarms::PacedStatus>(
        clock_, [this](const QString& text, const QString& detail) { mailStatusWindow(text, detail); },
        [this] {
            // The mail status window lives from a mail's start to its end.
            if (MailWaitingForm) {
                MailWaitingForm->close();
                MailWaitingForm->deleteLater();
                MailWaitingForm = nullptr;
            }
        });
    ftpStatus_ = std::make_unique<alarms::PacedStatus>(
        clock_, [this](const QString& text, const QString& detail) { ftpStatusWindow(text, detail); },
        [this] {
            // The upload status window is kept and shown again by the next upload.
            if (FtpWaitingForm)
                FtpWaitingForm->hide();
        });
    // The check box and the settings button are wired even without a factory, so detection works
    // through the fallback branches of the handlers below.
    connect(cekBoxMotionDetection, &QCheckBox::clicked, this, [this] { cekBoxMotionDetectionClick(); });
    connect(btnMotinoDetectionSetting, &TArButton::OnClick, this,
            [this] { btnMotinoDetectionSettingClick(); });
    // Without a factory alarms_ stays empty, and every handler takes its path for no alarms.
    if (!factory)
        return;
    MainAlarmSides sides;
    sides.recorder = alarmRecorder_.get();
    sides.detector = motionDetector_.get();
    sides.status = alarmStatus_.get();
    sides.clock = clock_;
    // QCoreApplication::postEvent may be called from any thread, and the posted event is handled
    // on the window's thread.
    sides.wakeForSound = [this] { QCoreApplication::postEvent(this, new QEvent(AlarmSoundEventType())); };
    alarms_ = factory(sides);
}

void TfrmMain::shutdownAlarms()
{
    // The motion settings form goes first because its services hold the sound pointer taken from
    // alarms_. Then the alarms shut down and are released, and the program runner is stopped last.
    delete MotionDetectionForm.data();
    if (alarms_)
        alarms_->Shutdown();
    // Once reset, later handler calls take their paths for no alarms.
    alarms_.reset();
    if (opener_)
        opener_->shutdown();
}

// The mail and upload workers use the work queues until they end; the
// alarms go with them, so no alarm tick touches the queues once released.
void TfrmMain::WaitForAlarmWorkers()
{
    shutdownAlarms();
}

void TfrmMain::cekBoxMotionDetectionClick()
{
    const bool checked = cekBoxMotionDetection->isChecked();
    if (alarms_) {
        alarms_->cekBoxMotionDetectionClick(checked);
        return;
    }
    // Without alarms the detector is set up directly: enabled, given the video width and height as
    // its grid columns and rows, and given the saved sensitivity.
    if (checked) {
        motionDetector_->SetMotionDetector_Enabled(true);
        motionDetector_->MotionDetector_SetGridSize(motionDetector_->VideoWidth(),
                                                    motionDetector_->VideoHeight());
        motionDetector_->MotionDetector_SetGlobalSensitivity(GlobalVars.Sensitivity);
    }
    motionDetector_->SetMotionDetector_Enabled(checked);
    // Stored so that OrvexMotionNotDetected knows whether to clear the meter.
    GlobalVars.MotionDetectorOn = checked;
}

void TfrmMain::OrvexMotionDetected(double GlobalMotionRatio,
                                   const std::shared_ptr<const platform::Frame>& frame)
{
    if (alarms_) {
        alarms_->OrvexMotionDetected(GlobalMotionRatio, frame);
        return;
    }
    // Without alarms the meter still moves.
    GlobalVars.MotionLevel = std::isfinite(GlobalMotionRatio) ? std::round(GlobalMotionRatio * 100000.0) : 0;
}

void TfrmMain::OrvexMotionNotDetected()
{
    // Without alarms the meter drops to 0 only while detection is switched on.
    if (alarms_)
        alarms_->OrvexMotionNotDetected();
    else if (GlobalVars.MotionDetectorOn)
        GlobalVars.MotionLevel = 0;
}

void TfrmMain::btnMotinoDetectionSettingClick()
{
    // Only one settings form at a time: a second click raises the open one.
    if (MotionDetectionForm) {
        MotionDetectionForm->raise();
        return;
    }
    alarms::MotionDetectionServices services;
    services.detector = motionDetector_.get();
    // Without alarms the form gets no sound. The lambdas below test alarms_ each time they run:
    // the test mail returns false and actionsChanged does nothing.
    services.sound = alarms_ ? alarms_->Sound() : nullptr;
    services.clock = clock_;
    services.postTestMail = [this](alarms::TestMailSetup setup) {
        return alarms_ && alarms_->PostTestMail(std::move(setup));
    };
    services.actionsChanged = [this] {
        if (alarms_)
            alarms_->ActionsChanged();
    };
    services.changeStorageRoot = [this](const std::string& base) { ChangeStorageRoot(base); };
    // A cancelled Qt file dialog returns an empty string, which reaches the form as an empty
    // std::string.
    services.pickFolder = [](QWidget* parent, const QString& title, const std::string& start) {
        return QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(start)).toStdString();
    };
    services.pickFile = [](QWidget* parent, const QString& title, const std::string& start,
                           const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, QString::fromStdString(start), filter)
            .toStdString();
    };
    services.openPath = [this](const std::string& path) { openInFileManager(path); };
    services.freeSpaceMB = [](const std::string& path) { return settings::FreeSpaceMBOf(path); };
    services.message = [](QWidget* parent, const QString& text) {
        ShowMessage(text.toStdString(), settings::Lang(settings::LangKey::MSG_APPLICATION_WARNING),
                    platform::MessageKind::Warning, parent);
    };
    services.resourceFolder = settings::ResourceFolder;
    std::error_code ec;
    const std::string help = settings::ResourceFolder + std::string(settings::HelpFileName);
    // The help file is offered only when it exists as a regular file; the error-code overload
    // keeps a failed check from throwing.
    if (fs::is_regular_file(help, ec))
        services.helpFile = help;

    auto* form = new alarms::TfrmMotionDetection(GlobalVars, std::move(services), this);
    // The form deletes itself on close; open shows it window-modal and returns at once, after
    // LoadSettings has filled it.
    form->setAttribute(Qt::WA_DeleteOnClose);
    MotionDetectionForm = form;
    form->LoadSettings();
    form->open();
}

void TfrmMain::openInFileManager(const std::string& path)
{
    // The desktop opener is looked up on each call. When it is missing, the call is logged, the
    // user is told, and nothing is started.
    const std::optional<fs::path> opener = platform::findExecutable(DesktopOpener().name);
    if (!opener) {
        platform::logWarning(kLog, DesktopOpener().name + " is not installed: " + path + " cannot be shown");
        ShowProgramMissing(DesktopOpener(), this);
        return;
    }
    // No runner, or a runner that refuses to start, only logs; the path is not kept to be shown
    // later.
    if (!opener_ || !opener_->start({opener->string(), path}))
        platform::logInfo(kLog, "the file manager is still being started; " + path + " is not shown again");
}

bool TfrmMain::StartAlarmRecording()
{
    // Only from preview, in the other-devices work mode, and not while the window closes; in any
    // other case the call returns false and changes nothing.
    if (closing_ || DeviceState != settings::dsPreview || GlobalVars.WorkMode != settings::wmOtherDevices)
        return false;
    // The flag is true only for the duration of the toggle.
    startingAlarmRecording_ = true;
    ToggleVideoRecording();
    startingAlarmRecording_ = false;
    // Success is judged by the state after the toggle, not by the toggle itself.
    return DeviceState == settings::dsRecording;
}

void TfrmMain::StopAlarmRecording()
{
    // Stops only a running recording while AlarmRecording is set; otherwise nothing is toggled.
    if (DeviceState == settings::dsRecording && GlobalVars.AlarmRecording)
        ToggleVideoRecording();
}

// ---- status and hint messages -----------------------------------------------------------------

void TfrmMain::mailStatusWindow(const QString& text, const QString&)
{
    // The mail status window is created on first use, without a parent, two window heights above
    // the screen's bottom edge; the upload window sits three heights up.
    if (!MailWaitingForm) {
        MailWaitingForm = new TfrmWaiting(nullptr);
        MailWaitingForm->setObjectName("MailWaitingForm");
        placeStatusWindow(MailWaitingForm, 2);
    }
    MailWaitingForm->SetText(text);
    showQuietly(MailWaitingForm);
    // Showing the mail window can change where the upload window has to stand.
    stackUploadWindow();
}

void TfrmMain::ftpStatusWindow(const QString& text, const QString& detail)
{
    if (!FtpWaitingForm) {
        FtpWaitingForm = new TfrmWaiting(this);
        FtpWaitingForm->setObjectName("FtpWaitingForm");
        placeStatusWindow(FtpWaitingForm, 3);
        // Taken once, at creation: the upload window's home bottom edge, which stackUploadWindow
        // returns it to.
        uploadWindowBottom_ = FtpWaitingForm->y() + FtpWaitingForm->height();
    }
    FtpWaitingForm->SetText(text);
    FtpWaitingForm->lblFTPinfo->setText(detail);
    FtpWaitingForm->lblFTPinfo->adjustSize();
    FtpWaitingForm->lblFTPinfo->show();
    showQuietly(FtpWaitingForm);
    stackUploadWindow();
}

void TfrmMain::stackUploadWindow()
{
    // Both windows grow upwards for a longer text: the upload window stands
    // on the mail window while that one shows, so neither hides the other.
    if (!FtpWaitingForm)
        return;
    // For example, with a home bottom of 950 and a visible mail window at y 850, the bottom
    // becomes 850, and a 120-pixel upload window moves to y 730.
    int bottom = uploadWindowBottom_;
    if (MailWaitingForm && MailWaitingForm->isVisible())
        bottom = std::min(bottom, MailWaitingForm->y());
    FtpWaitingForm->move(FtpWaitingForm->x(), bottom - FtpWaitingForm->height());
}

void TfrmMain::WMMailStatus(const alarms::MailStatusReport& report)
{
    // The controller receives every report first, including those that change no window.
    if (alarms_)
        alarms_->HandleMailStatus(report);
    if (report.nothingToSend || !mailStatus_)
        return;
    // msStarted opens the window. Any other status is ignored unless a window is open, and
    // msFinished closes it through Finish.
    if (report.status == settings::msStarted)
        mailStatusOpen_ = true;
    else if (!mailStatusOpen_)
        return; // no window of this mail to change
    if (report.status == settings::msFinished) {
        mailStatusOpen_ = false;
        mailStatus_->Finish();
        return;
    }
    // Each status keeps its text on screen for at least the minimum time that status asks for.
    mailStatus_->Text(displayText(report.text), {}, alarms::MailStatusMinimumMs(report.status));
}

void TfrmMain::WMFtpStatus(const alarms::FtpStatusReport& report)
{
    // Without alarms, the texts go straight into the settings.
    if (alarms_)
        alarms_->HandleFtpStatus(report);
    else {
        GlobalVars.FTPStatusText = report.statusText;
        GlobalVars.FTPTransferText = report.transferText;
    }
    if (report.nothingToUpload || !ftpStatus_)
        return;
    // Started opens the window with a minimum display time. Progress updates it only while it is
    // open, adding the transfer text as detail. Finished lingers before hiding and clears the open
    // flag in every case.
    switch (report.status) {
    case settings::ftpStarted:
        ftpStatusOpen_ = true;
        ftpStatus_->Text(displayText(report.statusText), {}, alarms::kFtpStartedMinimumMs);
        break;
    case settings::ftpProgress:
        if (ftpStatusOpen_)
            ftpStatus_->Text("FTP:  " + displayText(report.statusText), displayText(report.transferText), 0,
                             true);
        break;
    case settings::ftpFinished:
        if (ftpStatusOpen_)
            ftpStatus_->Finish(alarms::kFtpFinishLingerMs);
        ftpStatusOpen_ = false;
        break;
    }
}

void TfrmMain::WMShowErrorHint(const std::string& text)
{
    // The hint is kept in the settings and in the window's list, passed to the controller and
    // shown, with or without alarms.
    GlobalVars.ErrorHintText = text;
    errorHints_.push_back(text);
    if (alarms_)
        alarms_->HandleErrorHint(text);
    ShowErrorHintWindow(text);
}

void TfrmMain::ShowErrorHintWindow(const std::string& text)
{
    platform::logInfo(kLog, "hint: " + text);
    // The hint window is created once and reused for every later hint.
    if (!HintForm)
        HintForm = new alarms::TfrmHint(this);
    HintForm->ShowHint(displayText(text));
}

} // namespace quorvid::app

/*
 * Turns the detector's motion events into alarm periods, alarm recordings and dispatcher ticks,
 * and paces the mail and upload timers. Each motion event sets MotionLevel in the shared vars and
 * either arms the stop timer (quiet), ends the period (below the alarm line) or extends it. Once a
 * period has lasted the alarm delay, each alarm frame runs timerAlarmDelayTimer, which hands a
 * tick to the actions and may arm the mail and upload timers. Recording starts and stops go
 * through requestRecording and reach the recorder on the next pass of a one-millisecond timer. The
 * workers' status reports feed retry delays that stretch the mail and upload intervals after
 * failures.
 */
#include "alarms/AlarmController.h"

#include "alarms/AlarmSettings.h"
#include "platform/base/MonotonicClock.h"
#include "platform/log/Log.h"
#include "settings/Helpers.h"

#include <algorithm>
#include <cmath>

namespace quorvid::alarms {

namespace {

const platform::LogCategory kLog{"alarms"};

// Motion of at most 0.9 per mille (a level of 90) is a quiet frame.
constexpr double kQuietPerMille = 0.9;

// Sets interval and handler on a disabled timer; only the method that needs a timer enables it
// later.
void prepareTimer(platform::Timer& timer, int intervalMs, std::function<void()> handler)
{
    timer.SetEnabled(false); // every alarm timer starts switched off
    timer.SetInterval(intervalMs);
    timer.SetOnTimer(std::move(handler));
}

} // namespace

AlarmController::AlarmController(settings::TGlobalVars& vars, Services services)
    : timerFreeSpaceDetection(services.clock), timerStopRecord(services.clock),
      timerSendEmail(services.clock), timerSavePicture(services.clock), timerStartRecordVideo(services.clock),
      timerFTPUpload(services.clock), vars_(vars), services_(std::move(services))
{
    // Every unset function service gets a default here, so later calls to nowMs, localNow and
    // freeSpaceMB need no check.
    if (!services_.nowMs)
        services_.nowMs = [] { return platform::monotonicMs(); };
    if (!services_.localNow)
        services_.localNow = [] { return platform::localDateTimeNow(); };
    if (!services_.freeSpaceMB)
        services_.freeSpaceMB = [](const std::string& path) { return settings::FreeSpaceMBOf(path); };
    prepareTimer(timerFreeSpaceDetection, 1000, [this] { timerFreeSpaceDetectionTimer(); });
    prepareTimer(timerStopRecord, 2000, [this] { timerStopRecordTimer(); });
    prepareTimer(timerSendEmail, 20000, [this] { timerSendEmailTimer(); });
    prepareTimer(timerSavePicture, 2000, [this] { timerSavePictureTimer(); });
    // One millisecond: a requested start or stop runs on the next timer pass, outside the motion
    // handler that asked for it.
    prepareTimer(timerStartRecordVideo, 1, [this] { timerStartRecordVideoTimer(); });
    prepareTimer(timerFTPUpload, 2000, [this] { timerFTPUploadTimer(); });
}

void AlarmController::cekBoxMotionDetectionClick(bool checked)
{
    MotionDetectorControls* detector = services_.detector;
    // Grid size and sensitivity are set from the current video size and the stored Sensitivity
    // each time the box is checked.
    if (checked && detector) {
        detector->SetMotionDetector_Enabled(true);
        detector->MotionDetector_SetGridSize(detector->VideoWidth(), detector->VideoHeight());
        detector->MotionDetector_SetGlobalSensitivity(vars_.Sensitivity);
    }
    // The enabled state then follows the box either way; with no detector only MotionDetectorOn
    // changes.
    if (detector)
        detector->SetMotionDetector_Enabled(checked);
    const bool wasOn = vars_.MotionDetectorOn;
    vars_.MotionDetectorOn = checked;
    // Only a change from on to off goes on; checking the box, or unchecking it while already off,
    // ends here.
    if (checked || !wasOn)
        return;
    // A detector switched off raises no more motion events, so nothing else
    // would end the period, and an alarm recording would run until the disk
    // fills: both end here as on a no-motion event.
    DetectionSuspended();
    // The stop timer ends an alarm recording only if StopOnNoMotion is set, as
    // timerStopRecordTimer checks.
    timerStopRecord.SetInterval(StopDelayMs(vars_));
    timerStopRecord.SetEnabled(true);
}

// Unlike OrvexMotionNotDetected this runs even while MotionDetectorOn is false and does not arm
// the stop timer.
void AlarmController::DetectionSuspended()
{
    // Left open, the period would let the first motion after watching
    // again raise the alarm at once, without the alarm delay.
    vars_.MotionLevel = 0;
    resetPeriod();
    recordingRefused_ = false;
    if (services_.actions)
        services_.actions->StopSound();
}

// Ends the period: the picture pacing is cancelled, and NewMotionPeriod makes the next alarm frame
// take fresh ticks and a new period number.
void AlarmController::resetPeriod()
{
    timerSavePicture.SetEnabled(false);
    vars_.PictureDue = false;
    vars_.NewMotionPeriod = true;
    AlarmStartTick = 0;
    AlarmLastTick = 0;
}

void AlarmController::OrvexMotionDetected(double GlobalMotionRatio,
                                          const std::shared_ptr<const platform::Frame>& frame)
{
    // The ratio scaled by 100000 and rounded: a ratio of 0.009 gives a level of 900; NaN or
    // infinity gives 0.
    vars_.MotionLevel = std::isfinite(GlobalMotionRatio) ? std::round(GlobalMotionRatio * 100000.0) : 0;
    // The level is stored before this check, so it follows every event even while detection is
    // off.
    if (!vars_.MotionDetectorOn)
        return;
    // A level of 900 gives 9 per mille, the unit AlarmLine is compared in.
    const long double perMille = vars_.MotionLevel / 100;

    // A negative level is not quiet and goes the motion way. A quiet frame clears the refusal, so
    // the next motion may try an alarm recording again.
    if (perMille >= 0 && perMille <= kQuietPerMille) {
        timerStopRecord.SetInterval(StopDelayMs(vars_));
        timerStopRecord.SetEnabled(true);
        recordingRefused_ = false;
        return;
    }
    // Any frame above quiet cancels a pending stop, so a recording goes on while motion keeps
    // coming.
    timerStopRecord.SetEnabled(false);

    MotionDetectorControls* detector = services_.detector;
    if (detector) {
        // With AlarmLine 15 the threshold is 0.015; it is written only when it differs from the
        // detector's.
        const double wanted = vars_.RecordOnAnyMotion ? 0.001 : vars_.AlarmLine / 1000.0;
        if (detector->RecordingOnMotion_MotionThreshold() != wanted)
            detector->SetRecordingOnMotion_MotionThreshold(wanted);

        const bool onMotion = detector->RecordingOnMotion_Enabled();
        // A recording that is running but is not an alarm one is the user's; no alarm recording
        // starts over it.
        const bool usersRecording =
            services_.recorder && services_.recorder->Recording() && !vars_.AlarmRecording;
        if (vars_.AlarmRecordVideo && !onMotion && !usersRecording && !recordingRefused_) {
            if (vars_.RecordOnAnyMotion || perMille >= vars_.AlarmLine) {
                detector->SetRecordingOnMotion_Enabled(true);
                requestRecording(RecordingRequest::Start);
            }
        } else if (!vars_.AlarmRecordVideo && onMotion) {
            detector->SetRecordingOnMotion_Enabled(false);
            if (vars_.AlarmRecording)
                requestRecording(RecordingRequest::Stop);
        }
    }

    // A frame above quiet but below the line ends the period: with AlarmLine 20, 12 per mille
    // resets it.
    if (vars_.AlarmLine > perMille) {
        resetPeriod();
        return;
    }

    // With every picture saved each tick is due anyway; otherwise the picture timer sets
    // PictureDue once PictureIntervalMs has passed.
    if (vars_.SaveEachPicture) {
        vars_.PictureDue = false;
    } else {
        timerSavePicture.SetInterval(PictureIntervalMs(vars_));
        timerSavePicture.SetEnabled(true);
    }

    const std::int64_t now = services_.nowMs();
    // The first alarm frame of a period: both ticks take now, and the new period number lets the
    // dispatcher run its program once per period.
    if (vars_.NewMotionPeriod) {
        AlarmStartTick = now;
        AlarmLastTick = now;
        vars_.NewMotionPeriod = false;
        ++period_;
        periodFirstTickDue_ = true;
        recordingRefused_ = false;
    } else {
        AlarmLastTick = now;
    }
    // The delay runs from the first to the latest alarm frame: with 3000 ms, a frame at 2500 ms
    // returns here and one at 3100 ms runs the tick.
    if (AlarmLastTick - AlarmStartTick < AlarmDelayMs(vars_))
        return;

    // The tick runs here rather than a timer's pass later: the picture is on
    // disk as soon as the frame that raised the alarm has been seen.
    ImagMotionDetection = frame;
    timerAlarmDelayTimer();
}

void AlarmController::OrvexMotionNotDetected()
{
    if (!vars_.MotionDetectorOn)
        return;
    vars_.MotionLevel = 0;
    resetPeriod();
    timerStopRecord.SetInterval(StopDelayMs(vars_));
    timerStopRecord.SetEnabled(true);
    recordingRefused_ = false;
    if (services_.actions)
        services_.actions->StopSound();
}

void AlarmController::timerAlarmDelayTimer()
{
    // Due ticks consume the first-tick flag and PictureDue, so the next one is due only after the
    // picture timer fires again; this happens even with no actions.
    const bool due = periodFirstTickDue_ || vars_.SaveEachPicture || vars_.PictureDue;
    if (due) {
        periodFirstTickDue_ = false;
        vars_.PictureDue = false;
    }
    if (!services_.actions)
        return;
    // The dispatcher gets the period number, whether pictures are due, and the frame that raised
    // the alarm.
    const DispatchResult result = services_.actions->Dispatch({period_, due, ImagMotionDetection});
    if (result.armMail)
        armMailTimer();
    if (result.armUpload)
        armUploadTimer();
}

void AlarmController::requestRecording(RecordingRequest request)
{
    // Only the latest request is kept: a Stop made before the timer's pass replaces a pending
    // Start.
    pendingRecording_ = request;
    timerStartRecordVideo.SetEnabled(true);
}

void AlarmController::refreshDayFolders()
{
    const platform::DateTime today = services_.localNow();
    // The day folders follow the local date before every alarm recording, so one started after
    // midnight goes to the new day's folder.
    settings::UpdateAlarmDayFolders(vars_, today.year, static_cast<unsigned>(today.month),
                                    static_cast<unsigned>(today.day));
}

void AlarmController::timerStartRecordVideoTimer()
{
    // The timer is one-shot and the request is taken and cleared first, so each request runs at
    // most once.
    timerStartRecordVideo.SetEnabled(false);
    const RecordingRequest request = pendingRecording_;
    pendingRecording_ = RecordingRequest::None;
    if (!services_.recorder)
        return;
    if (request == RecordingRequest::Stop) {
        services_.recorder->StopAlarmRecording();
        return;
    }
    if (request != RecordingRequest::Start)
        return;
    // The video action went off between request and pass: the start is dropped and recording on
    // motion is turned off.
    if (!vars_.AlarmRecordVideo) {
        if (services_.detector)
            services_.detector->SetRecordingOnMotion_Enabled(false);
        return;
    }
    refreshDayFolders();
    // Acceptance alone does not set AlarmRecording; RecordingStarted does that when the recording
    // event arrives.
    if (services_.recorder->StartAlarmRecording())
        return;
    // Refused (no space, or the device is busy): no hold on anyone's recording,
    // and no new try before the motion has been quiet or a new period begins.
    if (services_.detector)
        services_.detector->SetRecordingOnMotion_Enabled(false);
    recordingRefused_ = true;
    platform::logInfo(kLog, "the alarm recording was refused");
}

void AlarmController::timerStopRecordTimer()
{
    // While the condition fails the timer stays enabled, so it checks again every interval.
    if (!(vars_.StopOnNoMotion && vars_.AlarmRecording))
        return;
    requestRecording(RecordingRequest::Stop);
    timerStopRecord.SetEnabled(false);
}

void AlarmController::timerSavePictureTimer()
{
    // One-shot: each arming by a motion frame yields one PictureDue.
    timerSavePicture.SetEnabled(false);
    vars_.PictureDue = true;
}

void AlarmController::timerFreeSpaceDetectionTimer()
{
    const std::string folder = services_.recorder ? services_.recorder->RecordingFolder() : std::string();
    // The recorder's folder is measured when it has one, else the alarm video day folder.
    const std::int64_t free = services_.freeSpaceMB(folder.empty() ? vars_.AlarmVideoDayFolder : folder);
    if (free < 0)
        return; // cannot be told: never stop a recording on a guess
    vars_.FreeSpaceMB = free;
    // With MinFreeSpace 500, 400 MB free stops the recording, but only if StopWhenDiskFull is set.
    if (!(free < vars_.MinFreeSpace && vars_.StopWhenDiskFull))
        return;
    timerFreeSpaceDetection.SetEnabled(false);
    // Switching the video action off keeps new alarm frames from starting another recording.
    vars_.AlarmRecordVideo = false;
    // The recorder says why with the recording's file, once it is closed.
    if (services_.recorder)
        services_.recorder->StopRecording();
}

void AlarmController::armMailTimer()
{
    // An alarm during an outage keeps the growing delay: the same interval
    // leaves the countdown running.
    timerSendEmail.SetInterval(std::max(MailIntervalMs(vars_), mailRetryMs_));
    timerSendEmail.SetEnabled(true);
}

void AlarmController::armUploadTimer()
{
    timerFTPUpload.SetInterval(std::max(UploadTimerMs(vars_), uploadRetryMs_));
    timerFTPUpload.SetEnabled(true);
}

void AlarmController::timerSendEmailTimer()
{
    if (!vars_.AlarmSendMail) {
        timerSendEmail.SetEnabled(false); // the queued files wait
        return;
    }
    // Returning keeps the timer enabled, so the next pass tries the gate again.
    if (!vars_.TryBeginMail())
        return; // a mail is still going out
    MailJobSetup setup;
    setup.account = vars_.MailSnapshot();
    setup.withPictures = vars_.MailWithPictures;
    setup.useSendmail = vars_.UseDefaultMailClient;
    setup.pictureCount = MailPictureCountOf(vars_);
    setup.pendingLog = vars_.PendingLogText;
    setup.language = settings::currentLanguage();
    // When no job can be posted the gate is released here, else the next pass would never pass it.
    if (!services_.jobs || !services_.jobs->PostMailJob(std::move(setup)))
        vars_.FinishMail();
}

void AlarmController::timerFTPUploadTimer()
{
    // While an upload runs the timer is left as it is and tries again next pass.
    if (vars_.FTPBusy.load(std::memory_order_acquire))
        return;
    // Nothing queued stops the timer; a later alarm tick or ActionsChanged arms it again.
    if (!vars_.AlarmFTPUpload || vars_.UploadQueue.empty()) {
        timerFTPUpload.SetEnabled(false);
        return;
    }
    if (!vars_.TryBeginUpload())
        return;
    UploadJobSetup setup;
    setup.account = vars_.FTPSnapshot();
    setup.language = settings::currentLanguage();
    if (!services_.jobs || !services_.jobs->PostUploadJob(std::move(setup)))
        vars_.FinishUpload();
}

void AlarmController::RecordingStarted(bool startedByAlarm)
{
    // Every recording, the user's too, gets free-space watching; only alarm ones set
    // AlarmRecording.
    if (startedByAlarm)
        vars_.AlarmRecording = true;
    timerFreeSpaceDetection.SetInterval(1000);
    timerFreeSpaceDetection.SetEnabled(true);
}

void AlarmController::RecordingCompleted()
{
    // Any completed recording clears AlarmRecording and the detector's recording on motion.
    vars_.AlarmRecording = false;
    timerFreeSpaceDetection.SetEnabled(false);
    if (services_.detector)
        services_.detector->SetRecordingOnMotion_Enabled(false);
}

void AlarmController::HandleMailStatus(const MailStatusReport& report)
{
    // Test mail reports leave the retry delay and the timer alone.
    if (report.testMail)
        return;
    if (report.nothingToSend)
        timerSendEmail.SetEnabled(false);
    if (report.status == settings::msFailed) {
        // Each failure grows the delay through NextRetryMs; the timer is re-armed only while mail
        // is on.
        mailRetryMs_ = NextRetryMs(services_.retry, mailRetryMs_);
        if (vars_.AlarmSendMail)
            armMailTimer();
    }
    if (report.status == settings::msSent && mailRetryMs_ != 0) {
        mailRetryMs_ = 0;
        // The first success after failures brings the interval back, if the timer is running.
        if (timerSendEmail.Enabled())
            armMailTimer();
    }
    // Only text still at the front of PendingLogText is removed, so blocks added while the mail
    // went out stay: pending "AB" with "A" carried leaves "B".
    if (report.status == settings::msSent && !report.carriedLogText.empty() &&
        vars_.PendingLogText.compare(0, report.carriedLogText.size(), report.carriedLogText) == 0)
        vars_.PendingLogText.erase(0, report.carriedLogText.size());
}

void AlarmController::HandleFtpStatus(const FtpStatusReport& report)
{
    vars_.FTPStatusText = report.statusText;
    vars_.FTPTransferText = report.transferText;
    if (report.folderEntered)
        vars_.FTPCurrentFolder = report.currentFolder;
    if (report.nothingToUpload)
        timerFTPUpload.SetEnabled(false);
    if (report.failed) {
        uploadRetryMs_ = NextRetryMs(services_.retry, uploadRetryMs_);
        if (vars_.AlarmFTPUpload)
            armUploadTimer();
    }
    // Entering the folder counts as the success that resets the upload delay.
    if (report.folderEntered && uploadRetryMs_ != 0) {
        uploadRetryMs_ = 0;
        if (timerFTPUpload.Enabled())
            armUploadTimer();
    }
}

void AlarmController::HandleErrorHint(const std::string& text)
{
    vars_.ErrorHintText = text;
}

void AlarmController::Start()
{
    // Start-up needs the same resumption as a change of actions.
    ActionsChanged();
}

void AlarmController::ActionsChanged()
{
    // Delays are dropped, so mended settings are tried at the actions' own intervals.
    mailRetryMs_ = 0;
    uploadRetryMs_ = 0;
    // Mail resumes only with queued pictures or hint stamps, uploads only with a queued file.
    if (!vars_.AlarmSendMail)
        timerSendEmail.SetEnabled(false);
    else if (!vars_.MailPictureQueue.empty() || !vars_.MailHintQueue.empty())
        armMailTimer();
    if (!vars_.AlarmFTPUpload)
        timerFTPUpload.SetEnabled(false);
    else if (!vars_.UploadQueue.empty())
        armUploadTimer();
}

} // namespace quorvid::alarms

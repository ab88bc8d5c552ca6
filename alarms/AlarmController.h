#pragma once
// Motion alarm handling: the main window's motion check box, its two motion
// handlers and its alarm timers, kept here and reached through the window's
// members of the same names.
//
// An alarm period starts with the first motion frame at or above the alarm
// line after a reset and lasts while such frames keep coming; once it has
// lasted the alarm delay, every further alarm frame runs the dispatcher's
// tick (timerAlarmDelayTimer) at once, inside the motion handler, so the
// picture is on disk without waiting for a timer pass. The first tick of a
// period is due (pictures, copies, log block, hint stamp); later ones are
// due when the picture pacing allows (PictureDue) or always when every
// picture is saved. Quiet frames (0.9 per mille or less) neither extend nor end a period; they arm the timer
// that stops an alarm recording StopDelay seconds after the first of them. Switching detection off ends the
// period as a no-motion event does.
//
// Alarm recordings are started and stopped explicitly through the
// recorder; AlarmRecording follows the recording events, so a refused start
// leaves it clear and an alarm never stops (or holds) a recording the user
// started. Ticks are 64-bit monotonic milliseconds. GUI thread only.

#include "alarms/AlarmDelivery.h"
#include "alarms/AlarmDispatcher.h"
#include "alarms/AlarmInterfaces.h"
#include "alarms/AlarmSettings.h"
#include "alarms/AlarmStatus.h"
#include "platform/frame/Frame.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvid::alarms {

class AlarmController {
public:
    struct Services {
        AlarmRecorder* recorder = nullptr;
        MotionDetectorControls* detector = nullptr;
        AlarmActions* actions = nullptr;
        AlarmJobs* jobs = nullptr;
        AlarmStatusSink* status = nullptr;
        platform::TimerClock* clock = nullptr; // nullptr: the Qt event loop's
        std::function<std::int64_t()> nowMs;   // monotonic milliseconds; default platform::monotonicMs
        std::function<platform::DateTime()> localNow;
        // Free MB where a path lives, -1 when unknown; default settings::FreeSpaceMBOf.
        std::function<std::int64_t(const std::string&)> freeSpaceMB;
        // How long a failed mail or upload waits before the next try (tests shorten it).
        RetryDelays retry;
    };

    AlarmController(settings::TGlobalVars& vars, Services services);
    AlarmController(const AlarmController&) = delete;
    AlarmController& operator=(const AlarmController&) = delete;

    // ---- the main window's handlers -------------------------------------------------
    void cekBoxMotionDetectionClick(bool checked);
    // frame: the event's picture, shared and never written; kept only when it raises the alarm.
    void OrvexMotionDetected(double GlobalMotionRatio, const std::shared_ptr<const platform::Frame>& frame);
    void OrvexMotionNotDetected();
    // The window stopped watching the device (another work mode): no motion
    // event follows, so the period and its sound end here. The mode change
    // ends a recording itself.
    void DetectionSuspended();

    void timerAlarmDelayTimer();
    void timerFreeSpaceDetectionTimer();
    void timerStopRecordTimer();
    void timerStartRecordVideoTimer();
    void timerSavePictureTimer();
    void timerSendEmailTimer();
    void timerFTPUploadTimer();

    // ---- what the main window reports ----------------------------------------------
    // A device recording started (startedByAlarm: through StartAlarmRecording).
    void RecordingStarted(bool startedByAlarm);
    void RecordingCompleted();

    // The workers' reports, on the GUI thread (from the posted events). A
    // failed mail or upload leaves its action on and its timer running: the
    // next try comes after a delay that grows with every failure (bounded),
    // and the first success brings the action's own interval back.
    void HandleMailStatus(const MailStatusReport& report);
    void HandleFtpStatus(const FtpStatusReport& report);
    void HandleErrorHint(const std::string& text);

    // ---- settings --------------------------------------------------------------------
    // After start-up's queue rebuild: queued work is taken up again for the actions that are on.
    void Start();
    // The settings window stored the actions: a mail or upload action switched
    // off stops its timer (the files stay queued); one switched on resumes
    // queued work at once, since the user may just have mended its settings.
    void ActionsChanged();

    // ---- state (the main window's fields of the same names) ------------------------------
    std::int64_t AlarmStartTick = 0;
    std::int64_t AlarmLastTick = 0;
    std::shared_ptr<const platform::Frame> ImagMotionDetection;
    std::uint64_t AlarmPeriod() const { return period_; }

    platform::Timer timerFreeSpaceDetection;
    platform::Timer timerStopRecord;
    platform::Timer timerSendEmail;
    platform::Timer timerSavePicture;
    platform::Timer timerStartRecordVideo;
    platform::Timer timerFTPUpload;

private:
    enum class RecordingRequest { None, Start, Stop };
    void requestRecording(RecordingRequest request);
    void resetPeriod();
    void armMailTimer();
    void armUploadTimer();
    void refreshDayFolders();

    settings::TGlobalVars& vars_;
    Services services_;
    int mailRetryMs_ = 0;   // the delay before the next try after failures, 0 while mail works
    int uploadRetryMs_ = 0; // the same for uploads
    std::uint64_t period_ = 0;
    bool periodFirstTickDue_ = false;
    RecordingRequest pendingRecording_ = RecordingRequest::None;
    bool recordingRefused_ = false;
};

} // namespace quorvid::alarms

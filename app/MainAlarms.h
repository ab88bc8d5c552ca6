#pragma once
// The main window's side of the motion alarms. The window keeps its motion
// handlers, status-message handlers and settings button; they only forward
// to the alarms (alarms/), which answer through the small interfaces the
// window implements here: recording for alarms, the component's motion
// detector, and the status sink that posts the workers' reports back to
// the window.

#include "alarms/AlarmInterfaces.h"
#include "alarms/AlarmStatus.h"
#include "alarms/Alarms.h"
#include "alarms/MailJob.h"
#include "platform/frame/Frame.h"

#include <QEvent>

#include <functional>
#include <memory>
#include <string>

namespace quorvid::platform {
class TimerClock;
}

namespace quorvid::app {

class TfrmMain;

// What the window's handlers forward to: the alarm controller and the
// workers behind it (a fake in the window's tests).
class MainAlarmHandlers {
public:
    virtual ~MainAlarmHandlers() = default;
    virtual void cekBoxMotionDetectionClick(bool checked) = 0;
    virtual void OrvexMotionDetected(double GlobalMotionRatio,
                                     const std::shared_ptr<const platform::Frame>& frame) = 0;
    virtual void OrvexMotionNotDetected() = 0;
    // The window left the webcam mode: no motion event follows.
    virtual void MotionDetectionSuspended() {}
    // A device recording started (byAlarm: through StartAlarmRecording) or ended.
    virtual void RecordingStarted(bool byAlarm) = 0;
    virtual void RecordingCompleted() = 0;
    // The workers' reports, on the GUI thread, before the windows show them.
    virtual void HandleMailStatus(const alarms::MailStatusReport& report) = 0;
    virtual void HandleFtpStatus(const alarms::FtpStatusReport& report) = 0;
    virtual void HandleErrorHint(const std::string& text) = 0;
    // The settings window stored the actions.
    virtual void ActionsChanged() = 0;
    virtual bool PostTestMail(alarms::TestMailSetup setup) = 0;
    // The alarm sound (the settings window's test button uses it); may be null.
    virtual alarms::AlarmSound* Sound() = 0;
    // The sound has news (an end, an error): take it on the GUI thread.
    virtual void ProcessSoundEvents() = 0;
    // Cancels transfers and joins the workers; queues and files stay.
    virtual void Shutdown() = 0;
};

// What the window hands its alarms when it makes them.
struct MainAlarmSides {
    alarms::AlarmRecorder* recorder = nullptr;
    alarms::MotionDetectorControls* detector = nullptr;
    alarms::AlarmStatusSink* status = nullptr;
    platform::TimerClock* clock = nullptr;
    // Called on a GStreamer thread: post the window its sound event.
    std::function<void()> wakeForSound;
};
using MainAlarmsFactory = std::function<std::unique_ptr<MainAlarmHandlers>(const MainAlarmSides&)>;

// The program's alarms (alarms::Alarms) over the window's sides, with the
// queues of the state folder rebuilt and queued work taken up.
std::unique_ptr<MainAlarmHandlers> MakeMotionAlarms(const MainAlarmSides& sides);
// The same alarms on options of their own (a sound sink, transfer limits,
// other queue folders); the window's sides fill the clock, the sound's wake
// and, when none are given, the state folder's queue folders.
MainAlarmsFactory MotionAlarmsWith(alarms::Alarms::Options options);

// The event that tells the window the alarm sound has news.
QEvent::Type AlarmSoundEventType();

// Recording for alarms on the window's recording steps.
class MainAlarmRecorder final : public alarms::AlarmRecorder {
public:
    explicit MainAlarmRecorder(TfrmMain& window) : window_(window) {}
    bool StartAlarmRecording() override;
    void StopAlarmRecording() override;
    void StopRecording() override;
    bool Recording() const override;
    std::string RecordingFolder() const override;

private:
    TfrmMain& window_;
};

// The component's motion-detector and recording-on-motion properties.
class MainMotionDetector final : public alarms::MotionDetectorControls {
public:
    explicit MainMotionDetector(TfrmMain& window) : window_(window) {}
    bool MotionDetector_Enabled() const override;
    void SetMotionDetector_Enabled(bool enabled) override;
    void MotionDetector_SetGridSize(int columns, int rows) override;
    void MotionDetector_SetGlobalSensitivity(int sensitivity) override;
    int VideoWidth() const override;
    int VideoHeight() const override;
    bool RecordingOnMotion_Enabled() const override;
    void SetRecordingOnMotion_Enabled(bool enabled) override;
    double RecordingOnMotion_MotionThreshold() const override;
    void SetRecordingOnMotion_MotionThreshold(double threshold) override;

private:
    TfrmMain& window_;
};

} // namespace quorvid::app

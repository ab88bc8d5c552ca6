#pragma once
// What the alarms ask of the main window and of the capture component. The
// main window implements these; tests use fakes.

#include <string>

namespace quorvid::alarms {

// Recording for alarms, built on the main window's recording steps (the
// free-space test, the alarm video day folder and the prefix
// "AlarmVideoFile", recording on motion switched on before the start).
// Both calls are idempotent. The window reports what really happened
// through AlarmController::RecordingStarted / RecordingCompleted.
class AlarmRecorder {
public:
    virtual ~AlarmRecorder() = default;
    // Starts an alarm recording. False when refused: not enough space, the
    // component refused, or a recording (the user's) already runs.
    virtual bool StartAlarmRecording() = 0;
    // Stops the recording if it is an alarm recording; a user's recording goes on.
    virtual void StopAlarmRecording() = 0;
    // Stops whatever records (the free-space watchdog); the recorder tells
    // the user that the free space ran low, and where the recording is.
    virtual void StopRecording() = 0;
    // True while the device records, whoever started it.
    virtual bool Recording() const = 0;
    // The folder the running recording is written to ("" when none).
    virtual std::string RecordingFolder() const = 0;
};

// The capture component's motion-detector and recording-on-motion controls
// (TOrvex's properties of the same names).
class MotionDetectorControls {
public:
    virtual ~MotionDetectorControls() = default;
    virtual bool MotionDetector_Enabled() const = 0;
    virtual void SetMotionDetector_Enabled(bool enabled) = 0;
    virtual void MotionDetector_SetGridSize(int columns, int rows) = 0;
    virtual void MotionDetector_SetGlobalSensitivity(int sensitivity) = 0;
    virtual int VideoWidth() const = 0;
    virtual int VideoHeight() const = 0;
    virtual bool RecordingOnMotion_Enabled() const = 0;
    virtual void SetRecordingOnMotion_Enabled(bool enabled) = 0;
    virtual double RecordingOnMotion_MotionThreshold() const = 0;
    virtual void SetRecordingOnMotion_MotionThreshold(double threshold) = 0;
};

// The alarm sound as the dispatcher and the motion handler use it.
class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    virtual bool Playing() const = 0;
    // Plays file from the start. False when it cannot be played; the sound
    // reports the reason itself (one log line per failing file).
    virtual bool Play(const std::string& file) = 0;
    virtual void Stop() = 0;
};

} // namespace quorvid::alarms

#pragma once
// Fakes and helpers for the alarm tests: a record with the settings file's
// alarm defaults, the main window's side (recorder, motion detector, the
// posted reports handed to the controller), log capture and test frames.

#include "alarms/AlarmController.h"
#include "alarms/AlarmInterfaces.h"
#include "alarms/AlarmStatus.h"
#include "platform/frame/Frame.h"
#include "platform/log/Log.h"
#include "settings/Globals.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvid::test {

// The alarm part of the settings defaults, with every folder below root.
void setAlarmDefaults(settings::TGlobalVars& vars, const std::filesystem::path& root);

// A BGR24 picture with a pattern, shared read-only as the motion handler gets it.
std::shared_ptr<const platform::Frame> testFrame(int width = 64, int height = 48,
                                                 platform::PixelFormat format = platform::PixelFormat::BGR24,
                                                 bool bottomUp = false);

// Collects reports from any thread; the test thread hands them to the
// controller as the main window's event handlers would.
class RecordingStatusSink : public alarms::AlarmStatusSink {
public:
    using Report = std::variant<alarms::MailStatusReport, alarms::FtpStatusReport, std::string>;

    void MailStatus(const alarms::MailStatusReport& report) override { add(report); }
    void FtpStatus(const alarms::FtpStatusReport& report) override { add(report); }
    void ErrorHint(const std::string& text) override { add(text); }

    std::vector<Report> reports() const;
    std::vector<int> mailCodes() const;
    std::vector<int> ftpCodes() const;
    std::vector<alarms::FtpStatusReport> ftpReports() const;
    std::vector<std::string> hints() const;
    // Every report, as text, for "the password appears nowhere".
    std::string everything() const;
    // Hands the reports not yet delivered to the controller, in order.
    void deliverTo(alarms::AlarmController& controller);
    void clear();
    // Waits until pred(reports) holds.
    bool waitFor(const std::function<bool(const std::vector<Report>&)>& pred, int timeoutMs = 20000) const;
    // Waits for the end of a mail or upload run (msFinished / ftpFinished), counting from `after` reports.
    bool waitForMailEnd(std::size_t after = 0, int timeoutMs = 20000) const;
    bool waitForFtpEnd(std::size_t after = 0, int timeoutMs = 20000) const;
    std::size_t size() const;

private:
    void add(Report report);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Report> reports_;
    std::size_t delivered_ = 0;
};

class FakeRecorder : public alarms::AlarmRecorder {
public:
    alarms::AlarmController* controller = nullptr; // told of starts and ends, as the window would be
    bool refuse = false;
    bool recording = false;
    bool byAlarm = false;
    int alarmStarts = 0, alarmStops = 0, stops = 0, refused = 0;
    std::string folder = "/nonexistent/alarm-videos";

    bool StartAlarmRecording() override;
    void StopAlarmRecording() override;
    void StopRecording() override;
    bool Recording() const override { return recording; }
    std::string RecordingFolder() const override { return recording ? folder : std::string(); }
    void userStarts();
    void userStops();

private:
    void end();
};

class FakeDetector : public alarms::MotionDetectorControls {
public:
    bool enabled = false;
    int columns = 0, rows = 0, sensitivity = 0;
    bool onMotion = false;
    double threshold = 0;
    int thresholdSets = 0;
    int width = 320, height = 240;

    bool MotionDetector_Enabled() const override { return enabled; }
    void SetMotionDetector_Enabled(bool e) override { enabled = e; }
    void MotionDetector_SetGridSize(int c, int r) override
    {
        columns = c;
        rows = r;
    }
    void MotionDetector_SetGlobalSensitivity(int s) override { sensitivity = s; }
    int VideoWidth() const override { return width; }
    int VideoHeight() const override { return height; }
    bool RecordingOnMotion_Enabled() const override { return onMotion; }
    void SetRecordingOnMotion_Enabled(bool e) override { onMotion = e; }
    double RecordingOnMotion_MotionThreshold() const override { return threshold; }
    void SetRecordingOnMotion_MotionThreshold(double t) override
    {
        threshold = t;
        ++thresholdSets;
    }
};

// Collects log lines while it lives (any thread).
class LogCapture {
public:
    explicit LogCapture(const char* thresholds = "alarms=info,mail=info,ftp=info,program=info");
    ~LogCapture();
    std::vector<std::string> lines() const;
    int count(const std::string& part) const;
    std::string all() const;

private:
    platform::LogSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

template <typename Condition> bool eventually(Condition condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Files directly in a folder (names only, sorted).
std::vector<std::string> filesIn(const std::filesystem::path& folder);

} // namespace quorvid::test

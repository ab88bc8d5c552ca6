#include "app/MainAlarms.h"
#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/MotionDetectionForm.h"
#include "alarms/widgets/PacedStatus.h"
#include "app/MainUnit.h"
#include "app/WaitingForm.h"
#include "platform/ui/Timer.h"
#include "settings/ResStr.h"
#include "tests/alarms/AlarmTestSupport.h"
#include "tests/app/support/MainFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace quorvid;
using namespace quorvid::test;
using app::TfrmMain;
using settings::GlobalVars;
namespace fs = std::filesystem;

namespace {

// The alarms as the window sees them: every forwarded call written down.
struct AlarmLog {
    // Calls are appended in arrival order. Tests clear the vector to look only at what a later
    // step caused.
    std::vector<std::string> calls;
    // Copied from the factory's argument so tests can call the window's recorder, detector and
    // status sides directly, as the alarms would.
    app::MainAlarmSides sides;
    // Keeps the very shared_ptr the handler got, so the test can compare pointer identity rather
    // than picture contents.
    std::shared_ptr<const platform::Frame> lastFrame;
    std::vector<alarms::TestMailSetup> testMails;
    // A linear search for an exact string match anywhere in the log. It ignores order and
    // duplicates.
    bool contains(const std::string& call) const
    {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// Turns each handler call into one log string. std::to_string makes a bool "1" or "0", prints a
// double with six decimals ("0.250000"), and prints the report status enums as plain integers.
class FakeAlarms final : public app::MainAlarmHandlers {
public:
    explicit FakeAlarms(AlarmLog& log) : log_(log) {}
    void cekBoxMotionDetectionClick(bool checked) override { add("check " + std::to_string(checked)); }
    void OrvexMotionDetected(double ratio, const std::shared_ptr<const platform::Frame>& frame) override
    {
        add("motion " + std::to_string(ratio));
        log_.lastFrame = frame;
    }
    void OrvexMotionNotDetected() override { add("no motion"); }
    void MotionDetectionSuspended() override { add("suspended"); }
    void RecordingStarted(bool byAlarm) override { add(byAlarm ? "started by alarm" : "started by user"); }
    void RecordingCompleted() override { add("completed"); }
    void HandleMailStatus(const alarms::MailStatusReport& r) override
    {
        add("mail " + std::to_string(r.status));
    }
    void HandleFtpStatus(const alarms::FtpStatusReport& r) override
    {
        add("ftp " + std::to_string(r.status));
    }
    void HandleErrorHint(const std::string& text) override { add("hint " + text); }
    void ActionsChanged() override { add("actions"); }
    // Always reports the test mail as posted, and keeps the setup for inspection.
    bool PostTestMail(alarms::TestMailSetup setup) override
    {
        log_.testMails.push_back(std::move(setup));
        add("test mail");
        return true;
    }
    // Hands the window no sound object, so sound only shows up as "sound" entries from
    // ProcessSoundEvents.
    alarms::AlarmSound* Sound() override { return nullptr; }
    void ProcessSoundEvents() override { add("sound"); }
    void Shutdown() override { add("shutdown"); }

private:
    void add(std::string call) { log_.calls.push_back(std::move(call)); }
    // A reference into the test's AlarmLog. Each test declares the log before the fixture, so the
    // fixture, and with it this fake, is destroyed first and never writes into a dead log.
    AlarmLog& log_;
};

// Starts from the simulated devices and swaps only the alarms factory. The lambda captures the log
// by reference, so the sides the window passes at construction land in the test's log.
MainSetup withFakeAlarms(AlarmLog& log)
{
    MainSetup setup = simulatedDevices();
    setup.alarms = [&log](const app::MainAlarmSides& sides) {
        log.sides = sides;
        return std::make_unique<FakeAlarms>(log);
    };
    return setup;
}

// Delivers the events already posted to the queue, then lets Qt handle whatever those events
// caused in turn.
void processPosted()
{
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

class MainAlarmsTest : public ::testing::Test {
protected:
    // GlobalVars lives for the whole process, so these switches are turned off after every test.
    // Otherwise the next test would start with the detector or mail sending on.
    void TearDown() override
    {
        GlobalVars.MotionDetectorOn = false;
        GlobalVars.AlarmSendMail = false;
    }
};

TEST_F(MainAlarmsTest, MotionHandlersAndMessagesForwardToTheAlarms)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    ASSERT_TRUE(w.MotionAlarms());
    // The sides must be complete before the tests below dereference them.
    ASSERT_TRUE(log.sides.recorder && log.sides.detector && log.sides.status);
    EXPECT_EQ(log.sides.clock, f.clock());
    // Enters the webcam mode first, so the checkbox click and the motion events happen in that
    // mode.
    w.btnODClick();
    f.settle();

    w.cekBoxMotionDetection->click();
    // The checkbox's new state reaches the handler as true, logged as "1".
    EXPECT_TRUE(log.contains("check 1"));
    // The component's motion events reach the handlers.
    auto frame = std::make_shared<const platform::Frame>();
    ASSERT_TRUE(f.component().events().OnMotionDetected);
    f.component().events().OnMotionDetected(0.25, frame);
    EXPECT_TRUE(log.contains("motion 0.250000"));
    EXPECT_EQ(log.lastFrame, frame) << "the event's picture is handed on, not copied";
    ASSERT_TRUE(f.component().events().OnMotionNotDetected);
    f.component().events().OnMotionNotDetected();
    EXPECT_TRUE(log.contains("no motion"));

    // The workers' reports arrive as posted events (from any thread).
    alarms::MailStatusReport mail;
    mail.status = settings::msSent;
    log.sides.status->MailStatus(mail);
    alarms::FtpStatusReport ftp;
    ftp.status = settings::ftpFinished;
    log.sides.status->FtpStatus(ftp);
    log.sides.status->ErrorHint("Upload Fail !\r");
    log.sides.wakeForSound();
    processPosted();
    // The expected strings rely on the numeric values of msSent and ftpFinished as the fake prints
    // them.
    EXPECT_TRUE(log.contains("mail 2"));
    EXPECT_TRUE(log.contains("ftp 3"));
    EXPECT_TRUE(log.contains("hint Upload Fail !\r"));
    EXPECT_TRUE(log.contains("sound"));
    // The global keeps the text exactly as given, while the hint form shows the trailing "\r" as
    // "\n".
    EXPECT_EQ(GlobalVars.ErrorHintText, "Upload Fail !\r");
    ASSERT_TRUE(w.HintForm);
    EXPECT_TRUE(w.HintForm->isVisible());
    EXPECT_EQ(w.HintForm->HintText(), "Upload Fail !\n");
    // The hint is shown without being activated, so it does not take the focus from the user's
    // window.
    EXPECT_FALSE(w.HintForm->isActiveWindow());

    // Leaving the webcam mode tells the alarms that no motion event follows.
    log.calls.clear();
    // Switching to TV mode leaves the webcam mode, which must produce "suspended".
    w.btnTVClick();
    EXPECT_TRUE(log.contains("suspended"));
}

TEST_F(MainAlarmsTest, AlarmRecordingsAreTheAlarmsAndTheUsersRecordingIsNever)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    // Set before entering the mode, so the recorder starts in a detecting webcam mode.
    GlobalVars.MotionDetectorOn = true;
    w.btnODClick();
    f.settle();
    alarms::AlarmRecorder& recorder = *log.sides.recorder;

    // An alarm's recording: into today's alarm videos, marked as the alarm's,
    // with no box for a missing current folder (nobody is there to answer it).
    fs::remove_all(GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {}));
    const std::size_t boxes = f.messages().size();
    ASSERT_TRUE(recorder.StartAlarmRecording());
    EXPECT_EQ(f.messages().size(), boxes);
    EXPECT_TRUE(recorder.Recording());
    EXPECT_TRUE(GlobalVars.AlarmRecording);
    EXPECT_TRUE(log.contains("started by alarm"));
    // rfind(prefix, 0) == 0 is a starts-with test: the component's file must lie under the alarm
    // video folder.
    EXPECT_EQ(f.component().recordingFile.rfind(GlobalVars.AlarmVideoFolder, 0), 0u);
    EXPECT_FALSE(recorder.RecordingFolder().empty());
    EXPECT_FALSE(recorder.StartAlarmRecording()) << "idempotent: one recording at a time";
    recorder.StopAlarmRecording();
    EXPECT_FALSE(recorder.Recording());
    EXPECT_FALSE(GlobalVars.AlarmRecording);
    EXPECT_TRUE(log.contains("completed"));
    f.settle();

    // The user's recording in the same mode is not an alarm recording: the
    // alarms' stop leaves it running, and no alarm recording starts beside it.
    log.calls.clear();
    w.btnODStart->Click();
    ASSERT_TRUE(recorder.Recording());
    EXPECT_FALSE(GlobalVars.AlarmRecording);
    EXPECT_TRUE(log.contains("started by user"));
    // The alarms' stop must not end the user's recording, and StartAlarmRecording must refuse
    // while it runs.
    recorder.StopAlarmRecording();
    EXPECT_TRUE(recorder.Recording());
    EXPECT_TRUE(f.component().recording);
    EXPECT_FALSE(recorder.StartAlarmRecording());
    // The free-space watchdog stops whatever records.
    recorder.StopRecording();
    EXPECT_FALSE(recorder.Recording());
    f.settle();

    // A refused start reports false and leaves nothing marked.
    f.component().refuseRecording = true;
    EXPECT_FALSE(recorder.StartAlarmRecording());
    EXPECT_FALSE(GlobalVars.AlarmRecording);
}

// The alarms run the free-space watchdog from these calls: every device
// recording's start and end reaches them, whichever way it ends.
TEST_F(MainAlarmsTest, TheAlarmsHearEveryDeviceRecordingStartAndEnd)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    // Recordings are set not to compress afterwards, so each stop leads straight to the completion
    // under test.
    f.component().SetProperty("CompressionMode", std::int64_t{app::cm_NoCompression});
    w.btnODClick();
    f.settle();
    // Returns only the "started…" and "completed" entries since the previous call and clears the
    // log. Each check therefore sees just the step before it.
    const auto calls = [&] {
        std::vector<std::string> heard;
        for (const std::string& call : log.calls)
            if (call.rfind("started", 0) == 0 || call == "completed")
                heard.push_back(call);
        log.calls.clear();
        return heard;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> started{"started by user"};
    const std::vector<std::string> completed{"completed"};

    // Throws away what entering the mode logged.
    calls();
    w.btnODStart->Click();
    EXPECT_EQ(calls(), started);
    w.btnODStart->Click(); // the user's stop
    f.settle();
    // Only the first heard entry is pinned to "completed".
    const std::vector<std::string> stopped = calls();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.front(), "completed");

    f.component().refuseRecording = true;
    w.btnODStart->Click(); // refused: nothing started, nothing to watch
    f.settle();
    EXPECT_EQ(calls(), none);
    f.component().refuseRecording = false;

    w.btnODStart->Click();
    EXPECT_EQ(calls(), started);
    // Leaving the mode while recording must still report the end, so a watchdog started by the
    // recording also stops. The longer settle gives the mode change time to finish.
    w.btnBFClick(); // leaving the mode ends the recording
    f.settle(400);
    const std::vector<std::string> left = calls();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), "completed");
    EXPECT_FALSE(f.component().recording);
}

// The detector side reads and writes the component's own properties, so no mode or window step is
// needed.
TEST_F(MainAlarmsTest, TheDetectorSideIsTheComponentsProperties)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    alarms::MotionDetectorControls& detector = *log.sides.detector;
    detector.SetMotionDetector_Enabled(true);
    EXPECT_TRUE(f.component().BoolProperty("MotionDetector_Enabled"));
    EXPECT_TRUE(detector.MotionDetector_Enabled());
    detector.SetRecordingOnMotion_Enabled(true);
    EXPECT_TRUE(f.component().BoolProperty("RecordingOnMotion_Enabled"));
    detector.SetRecordingOnMotion_MotionThreshold(0.3);
    EXPECT_DOUBLE_EQ(detector.RecordingOnMotion_MotionThreshold(), 0.3);
    detector.MotionDetector_SetGlobalSensitivity(7);
    EXPECT_EQ(f.component().sensitivity, 7);
}

TEST_F(MainAlarmsTest, MailStatusWindowShowsEachStepWithoutTakingTheFocus)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    // The window is shown and made active so the test can later prove the mail form did not steal
    // the focus.
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWidget* active = QApplication::activeWindow();

    // A code before any start changes no window.
    alarms::MailStatusReport r;
    r.status = settings::msSending;
    r.text = "Sending";
    // A sending step with no earlier start creates no form.
    w.WMMailStatus(r);
    EXPECT_FALSE(w.MailWaitingForm);

    // All three steps arrive at once. The form shows the started text first, and each later step
    // waits out the minimum time of the step before it on the fake clock. After
    // MailStatusMinimumMs(msStarted) the sent text shows. After MailStatusMinimumMs(msSent) − 1
    // more the form is still there, and one more millisecond removes it.
    for (auto [code, text] :
         {std::pair{settings::msStarted, "Sending e-mail..."}, std::pair{settings::msSent, "Send success"},
          std::pair{settings::msFinished, ""}}) {
        r.status = code;
        r.text = text;
        w.WMMailStatus(r);
    }
    ASSERT_TRUE(w.MailWaitingForm);
    EXPECT_TRUE(w.MailWaitingForm->isVisible());
    EXPECT_EQ(w.MailWaitingForm->Text(), "Sending e-mail...");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.MailWaitingForm.data()));
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeWindow(), active) << "the user's window keeps the focus";
    f.clock()->advance(alarms::MailStatusMinimumMs(settings::msStarted));
    EXPECT_EQ(w.MailWaitingForm->Text(), "Send success");
    f.clock()->advance(alarms::MailStatusMinimumMs(settings::msSent) - 1);
    EXPECT_TRUE(w.MailWaitingForm);
    f.clock()->advance(1);
    EXPECT_FALSE(w.MailWaitingForm) << "the window goes with the mail's end";

    // An empty queue shows nothing.
    r.status = settings::msFinished;
    // A finish reporting nothing to send must not open a form.
    r.nothingToSend = true;
    w.WMMailStatus(r);
    EXPECT_FALSE(w.MailWaitingForm);
}

TEST_F(MainAlarmsTest, UploadStatusWindowShowsTheProgressLine)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    alarms::FtpStatusReport r;
    r.status = settings::ftpProgress;
    r.statusText = "early";
    w.WMFtpStatus(r);
    // Progress before any start is ignored.
    EXPECT_FALSE(w.FtpWaitingForm) << "progress before the first start changes no window";

    r.status = settings::ftpStarted;
    r.statusText = "Connecting to 127.0.0.1";
    w.WMFtpStatus(r);
    ASSERT_TRUE(w.FtpWaitingForm);
    EXPECT_EQ(w.FtpWaitingForm->Text(), "Connecting to 127.0.0.1");
    r.status = settings::ftpProgress;
    r.statusText = "Uploading a.jpg";
    r.transferText = "12.50 KB/s; Time remaining  0: 0: 3";
    // Progress and finish arrive while the started text still has its minimum time to run, so they
    // wait. After kFtpStartedMinimumMs the form shows the progress line with an "FTP:  " prefix
    // and the transfer line. After kFtpFinishLingerMs it is hidden but kept.
    w.WMFtpStatus(r);
    r.status = settings::ftpFinished;
    w.WMFtpStatus(r);
    f.clock()->advance(alarms::kFtpStartedMinimumMs);
    EXPECT_EQ(w.FtpWaitingForm->Text(), "FTP:  Uploading a.jpg");
    EXPECT_EQ(w.FtpWaitingForm->lblFTPinfo->text(), "12.50 KB/s; Time remaining  0: 0: 3");
    EXPECT_TRUE(w.FtpWaitingForm->isVisible());
    f.clock()->advance(alarms::kFtpFinishLingerMs);
    ASSERT_TRUE(w.FtpWaitingForm) << "kept for the next upload";
    EXPECT_FALSE(w.FtpWaitingForm->isVisible());
}

TEST_F(MainAlarmsTest, SettingsButtonOpensTheWindowOnTheComponentsDetector)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    // The detector is off, so the next checks show that the settings window itself turns the meter
    // on while it is open.
    GlobalVars.MotionDetectorOn = false;
    w.btnODClick();
    f.settle();
    w.btnMotinoDetectionSetting->Click();
    ASSERT_TRUE(w.MotionDetectionForm);
    alarms::TfrmMotionDetection& form = *w.MotionDetectionForm;
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isModal());
    EXPECT_TRUE(f.component().BoolProperty("MotionDetector_Enabled"))
        << "the meter runs while the window is open";

    form.btnTestMail->click();
    EXPECT_TRUE(log.contains("test mail"));
    // OK must notify the alarms through ActionsChanged and turn the detector property back off.
    // The form pointer is cleared only after events are settled.
    form.btnOK->click();
    EXPECT_TRUE(log.contains("actions"));
    EXPECT_FALSE(f.component().BoolProperty("MotionDetector_Enabled"));
    f.settle();
    EXPECT_FALSE(w.MotionDetectionForm) << "the window is released when it closes";
}

TEST_F(MainAlarmsTest, WithoutAlarmsMotionOnlyMovesTheLevel)
{
    // Without an alarms factory, MotionAlarms stays null and the window handles motion and the
    // checkbox on its own.
    MainFixture f;
    TfrmMain& w = f.window();
    EXPECT_FALSE(w.MotionAlarms());
    w.OrvexMotionDetected(0.0125, nullptr);
    // The level is the ratio scaled by 100000: 0.0125 gives 1250, and 0.5 gives 50000 further
    // down.
    EXPECT_EQ(static_cast<double>(GlobalVars.MotionLevel), 1250.0);
    w.btnODClick();
    f.settle();
    w.cekBoxMotionDetection->click();
    EXPECT_TRUE(GlobalVars.MotionDetectorOn);
    EXPECT_TRUE(f.component().BoolProperty("MotionDetector_Enabled"));
    w.cekBoxMotionDetection->click();
    EXPECT_FALSE(GlobalVars.MotionDetectorOn);
    EXPECT_FALSE(f.component().BoolProperty("MotionDetector_Enabled"));
}

TEST_F(MainAlarmsTest, TheCloseButtonEndsTheAlarmsBeforeTheQueuesGo)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    GlobalVars.MotionDetectorOn = false;
    w.btnODClick();
    f.settle();
    w.btnMotinoDetectionSetting->Click();
    ASSERT_TRUE(w.MotionDetectionForm);
    // Closing while the settings window is open must shut the alarms down, release them, close
    // that window and restore the detector property.
    w.btnCloseClick();
    EXPECT_TRUE(log.contains("shutdown"));
    EXPECT_FALSE(w.MotionAlarms());
    EXPECT_FALSE(w.MotionDetectionForm);
    EXPECT_FALSE(f.component().BoolProperty("MotionDetector_Enabled")) << "the settings window gave it back";
    // A late motion event finds no alarms and only moves the level.
    w.OrvexMotionDetected(0.5, nullptr);
    EXPECT_EQ(static_cast<double>(GlobalVars.MotionLevel), 50000.0);
}

TEST_F(MainAlarmsTest, TheProgramsAlarmsRaiseAnAlarmFromTheWindowsMotionEvents)
{
    // The real alarms over the window's sides, on the window's fake clock.
    MainSetup setup = simulatedDevices();
    setup.alarms = app::MakeMotionAlarms;
    MainFixture f(setup);
    TfrmMain& w = f.window();
    ASSERT_TRUE(w.MotionAlarms());
    ASSERT_TRUE(w.MotionAlarms()->Sound());
    // Only saving a picture and writing the log are enabled, with no delay, so one motion event
    // leads to exactly one JPG and a non-empty log file.
    GlobalVars.AlarmLine = 10;
    GlobalVars.AlarmDelay = 0;
    GlobalVars.SaveEachPicture = true;
    GlobalVars.AlarmSavePicture = true;
    GlobalVars.AlarmWriteLog = true;
    GlobalVars.AlarmSendMail = GlobalVars.AlarmFTPUpload = GlobalVars.AlarmRecordVideo = false;
    GlobalVars.AlarmPlaySound = GlobalVars.AlarmRunProgram = false;
    GlobalVars.AlarmPictureFormat = settings::pfJPG;
    w.btnODClick();
    f.settle();
    w.cekBoxMotionDetection->click();
    ASSERT_TRUE(GlobalVars.MotionDetectorOn);
    EXPECT_TRUE(f.component().BoolProperty("MotionDetector_Enabled"));

    w.OrvexMotionDetected(0.5, testFrame(32, 24));
    EXPECT_EQ(static_cast<double>(GlobalVars.MotionLevel), 50000.0);
    f.clock()->advance(1); // the dispatcher's one-shot timer
    // The picture is looked for in today's subfolder of the alarm picture folder.
    const std::string day = settings::AlarmDayFolderToday(GlobalVars.AlarmPictureFolder);
    const std::vector<std::string> pictures = filesIn(day);
    ASSERT_EQ(pictures.size(), 1u) << day;
    EXPECT_TRUE(pictures[0].ends_with(".jpg"));
    std::error_code ec;
    EXPECT_GT(fs::file_size(GlobalVars.LogFolder + GlobalVars.LogFileName, ec), 0u);

    // The no-motion event ends the period: the next frame starts a new one.
    w.OrvexMotionNotDetected();
    EXPECT_TRUE(GlobalVars.NewMotionPeriod);
    w.cekBoxMotionDetection->click();
    EXPECT_FALSE(GlobalVars.MotionDetectorOn);
}

TEST_F(MainAlarmsTest, OpenDirectoryHandsTheFolderToXdgOpenAsOneArgument)
{
    AlarmLog log;
    MainFixture f(withFakeAlarms(log));
    TfrmMain& w = f.window();
    // A stand-in for xdg-open that writes down what it was given.
    const fs::path bin = f.dir().path() / "bin";
    const fs::path said = f.dir().path() / "xdg-open.args";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << said.string() << ".part' && mv '" << said.string()
               << ".part' '" << said.string() << "'\n";
    }
    // owner_all includes the execute bit the shell needs to run the script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    w.btnODClick();
    f.settle();
    w.btnMotinoDetectionSetting->Click();
    ASSERT_TRUE(w.MotionDetectionForm);
    // The folder contains a space, a semicolon, $HOME and backquotes. Passed through a shell, it
    // would be split or expanded.
    const std::string folder = f.dir().path().string() + "/my alarms; $HOME `x`/";
    w.MotionDetectionForm->editAlarmPictureSavePath->setText(QString::fromStdString(folder));
    w.MotionDetectionForm->btnOpenPictureDirectory->click();
    const bool ran = eventually([&] { return fs::exists(said); });
    // PATH is restored before the assertion, so a failed wait does not leave the changed PATH for
    // later tests.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(ran);
    std::ifstream in(said);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly one argument, equal to the folder text as typed.
    EXPECT_EQ(args, folder + "|") << "one argument, taken literally";
    w.MotionDetectionForm->btnCancel->click();
}

} // namespace

/*
 * Drives AlarmController through sequences of motion events on a fake clock, with fakes for the
 * recorder, the detector, the alarm actions, the job posting and the status sink. Each sequence
 * gets a fresh World, feeds frames or detector changes through it and advances the clock to fire
 * the controller's timers. It then checks the ticks passed to the actions, the jobs posted, the
 * recorder counters, the timers' state and intervals, and the settings. Further tests cover the
 * detection check box and the clamping in secondsToTimerMs.
 */
#include "alarms/AlarmController.h"

#include "alarms/AlarmSettings.h"
#include "settings/ResStr.h"
#include "tests/alarms/AlarmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvid;
using namespace quorvid::alarms;
using namespace quorvid::test;

namespace {

// Each dispatched tick is recorded. The fake asks for mail and upload to be armed exactly when the
// current settings enable those actions, so a test switches them through vars alone.
struct FakeActions : AlarmActions {
    explicit FakeActions(settings::TGlobalVars& v) : vars(v) {}
    DispatchResult Dispatch(const AlarmTick& tick) override
    {
        ticks.push_back(tick);
        DispatchResult r;
        r.armMail = vars.AlarmSendMail;
        r.armUpload = vars.AlarmFTPUpload;
        return r;
    }
    void StopSound() override { ++soundStops; }
    // Counts the recorded ticks flagged due, which the pacing tests compare with the total number
    // of ticks.
    int due() const
    {
        return static_cast<int>(
            std::count_if(ticks.begin(), ticks.end(), [](const AlarmTick& t) { return t.due; }));
    }
    settings::TGlobalVars& vars;
    std::vector<AlarmTick> ticks;
    int soundStops = 0;
};

struct FakeJobs : AlarmJobs {
    explicit FakeJobs(settings::TGlobalVars& v) : vars(v) {}
    // With finish set, the job releases the mail or upload state at once, as if it had ended, so
    // the next timer tick may post again. Clearing it keeps the state taken, like a job that is
    // still running.
    bool PostMailJob(MailJobSetup setup) override
    {
        mails.push_back(std::move(setup));
        if (finish)
            vars.FinishMail();
        return true;
    }
    bool PostUploadJob(UploadJobSetup setup) override
    {
        uploads.push_back(std::move(setup));
        if (finish)
            vars.FinishUpload();
        return true;
    }
    settings::TGlobalVars& vars;
    std::vector<MailJobSetup> mails;
    std::vector<UploadJobSetup> uploads;
    bool finish = true;
};

// The main window around the controller, on a fake clock: frames arrive
// every 100 ms unless a step says otherwise.
struct World {
    // Members are built in declaration order and controller comes last, so every fake it is given
    // a pointer to already exists. The defaults are applied in the body, after the controller is
    // built.
    World()
        : actions(vars), jobs(vars),
          controller(vars,
                     {&recorder, &detector, &actions, &jobs, &status, &clock, [this] { return clock.now(); },
                      [] { return platform::DateTime{2024, 5, 6, 12, 0, 0, 0}; },
                      [this](const std::string&) { return freeMB; }, RetryDelays{}})
    {
        setAlarmDefaults(vars, "/nonexistent");
        recorder.controller = &controller;
        detector.enabled = true;
    }
    // The frame is handed over first and the clock then advances, so timers fire between frames.
    // Ten frames at the default step cover 0 to 900 ms and leave the clock at 1000 ms.
    void frame(double ratio, int ms = 100)
    {
        controller.OrvexMotionDetected(ratio, picture);
        clock.advance(ms);
    }
    void frames(double ratio, int count, int ms = 100)
    {
        for (int i = 0; i < count; ++i)
            frame(ratio, ms);
    }
    void noMotion(int ms = 100)
    {
        controller.OrvexMotionNotDetected();
        clock.advance(ms);
    }

    platform::FakeTimerClock clock;
    settings::TGlobalVars vars;
    FakeRecorder recorder;
    FakeDetector detector;
    RecordingStatusSink status;
    FakeActions actions;
    FakeJobs jobs;
    // Starts well above the 500 MB minimum from the defaults, so free space stops nothing unless a
    // test lowers it.
    std::int64_t freeMB = 100000;
    std::shared_ptr<const platform::Frame> picture = testFrame(8, 8);
    AlarmController controller;
};

constexpr double kMotion = 0.5;    // 500 per mille, above the default line of 300
constexpr double kQuiet = 0.0005;  // 0.5 per mille
constexpr double kBelowLine = 0.1; // 100 per mille: motion, under the line

struct Sequence {
    const char* name;
    std::function<void(World&)> run; // the events and what they must leave behind
};

} // namespace

TEST(AlarmController, EventSequences)
{
    const Sequence sequences[] = {
        {"0.0009 is a quiet frame, 0.00091 a motion frame",
         [](World& w) {
             // With line and delay at zero, only the quiet limit decides. The level is ratio ×
             // 100000, so 0.0009 gives 90 and counts as quiet, which arms the stop timer and adds
             // no tick, while 0.00091 gives 91 and counts as motion.
             w.vars.AlarmLine = 0;
             w.vars.AlarmDelay = 0;
             w.vars.AlarmRecordVideo = false;
             w.frame(0.0009);
             EXPECT_EQ(w.vars.MotionLevel, 90);
             EXPECT_TRUE(w.controller.timerStopRecord.Enabled());
             EXPECT_TRUE(w.actions.ticks.empty());
             w.frame(0.00091);
             EXPECT_EQ(w.vars.MotionLevel, 91);
             EXPECT_FALSE(w.controller.timerStopRecord.Enabled());
             ASSERT_EQ(w.actions.ticks.size(), 1u)
                 << "line 0 and delay 0: the first motion frame raises the alarm";
             EXPECT_TRUE(w.actions.ticks[0].due);
             EXPECT_EQ(w.actions.ticks[0].frame, w.picture);
         }},
        {"a delay of 2 s: nothing at 0 and 1.9 s, the alarm at 2.0 s and at every later frame",
         [](World& w) {
             w.vars.AlarmDelay = 2;
             // Frames come at 0 and 1.9 s, so 1900 ms of motion has built up; the frame at 2.0 s
             // reaches the delay and raises the first alarm.
             w.frame(kMotion, 1900);
             w.frame(kMotion, 100);
             EXPECT_TRUE(w.actions.ticks.empty());
             EXPECT_EQ(w.controller.AlarmLastTick - w.controller.AlarmStartTick, 1900);
             w.frame(kMotion, 100);
             EXPECT_EQ(w.actions.ticks.size(), 1u);
             w.frames(kMotion, 3);
             EXPECT_EQ(w.actions.ticks.size(), 4u);
             EXPECT_EQ(w.actions.due(), 1) << "the first; the pacing allowed the next one before it";
         }},
        {"a minute of motion: a tick per frame, about 30 of them due",
         [](World& w) {
             // 600 frames at 100 ms make 60 s. The first second is the alarm delay, so about 590
             // ticks come, and a 2 s picture interval gives about 30 due ones.
             w.frames(kMotion, 600);
             EXPECT_GE(w.actions.ticks.size(), 580u);
             EXPECT_GE(w.actions.due(), 29);
             EXPECT_LE(w.actions.due(), 31);
             EXPECT_TRUE(std::all_of(w.actions.ticks.begin(), w.actions.ticks.end(),
                                     [](const AlarmTick& t) { return t.period == 1; }));
         }},
        {"saving each picture makes every tick due",
         [](World& w) {
             // Saving each picture bypasses the save-picture timer, which is why that timer stays
             // off.
             w.vars.SaveEachPicture = true;
             w.frames(kMotion, 30);
             EXPECT_EQ(w.actions.due(), static_cast<int>(w.actions.ticks.size()));
             EXPECT_FALSE(w.controller.timerSavePicture.Enabled());
         }},
        {"a frame under the line ends the period; the next period starts due",
         [](World& w) {
             w.frames(kMotion, 15);
             const std::size_t before = w.actions.ticks.size();
             // A frame under the line resets the start tick and the period flag. Twelve more
             // frames then need ten to pass the 1 s delay again, and the first new tick belongs to
             // period 2.
             w.frame(kBelowLine);
             EXPECT_TRUE(w.vars.NewMotionPeriod);
             EXPECT_EQ(w.controller.AlarmStartTick, 0);
             EXPECT_FALSE(w.controller.timerSavePicture.Enabled());
             w.frames(kMotion, 12);
             ASSERT_GT(w.actions.ticks.size(), before);
             EXPECT_EQ(w.actions.ticks[before].period, 2u);
             EXPECT_TRUE(w.actions.ticks[before].due);
         }},
        {"quiet frames neither end nor extend a period",
         [](World& w) {
             w.frames(kMotion, 5);
             w.frames(kQuiet, 3);
             EXPECT_FALSE(w.vars.NewMotionPeriod);
             w.frames(kMotion, 5);
             EXPECT_EQ(w.actions.ticks.front().period, 1u);
             EXPECT_EQ(w.actions.ticks.back().period, 1u);
         }},
        {"no motion resets the period, stops the sound and arms the stop timer",
         [](World& w) {
             // The stop timer's 5000 ms is the default StopDelay of 5 s.
             w.frames(kMotion, 15);
             w.noMotion();
             EXPECT_EQ(w.vars.MotionLevel, 0);
             EXPECT_TRUE(w.vars.NewMotionPeriod);
             EXPECT_FALSE(w.vars.PictureDue);
             EXPECT_EQ(w.actions.soundStops, 1);
             EXPECT_TRUE(w.controller.timerStopRecord.Enabled());
             EXPECT_EQ(w.controller.timerStopRecord.Interval(), 5000);
         }},
        {"with detection off only the level moves",
         [](World& w) {
             // With detection off, a frame only moves the level: 0.5 gives 50000, and no tick,
             // sound stop, recording or stop timer follows.
             w.vars.MotionDetectorOn = false;
             w.vars.AlarmRecordVideo = true;
             w.frames(kMotion, 30);
             w.noMotion();
             EXPECT_EQ(w.vars.MotionLevel, 50000);
             EXPECT_TRUE(w.actions.ticks.empty());
             EXPECT_EQ(w.actions.soundStops, 0);
             EXPECT_EQ(w.recorder.alarmStarts, 0);
             EXPECT_FALSE(w.controller.timerStopRecord.Enabled());
         }},
        {"an alarm recording starts once and stops the stop delay after the first quiet frame",
         [](World& w) {
             // Ten frames cover 0 to 900 ms, before the 1 s alarm delay has passed, so the
             // recording does not wait for the alarm. The threshold of 0.001 follows from
             // recording on any motion, and the day folder is built from the fixed date.
             w.vars.AlarmRecordVideo = true;
             w.frames(kMotion, 10);
             EXPECT_EQ(w.recorder.alarmStarts, 1);
             EXPECT_TRUE(w.vars.AlarmRecording);
             EXPECT_TRUE(w.detector.onMotion);
             EXPECT_DOUBLE_EQ(w.detector.threshold, 0.001);
             EXPECT_EQ(w.vars.AlarmVideoDayFolder, w.vars.AlarmVideoFolder + "2024-5-6/");
             // Quiet frames every 100 ms: the first arms the timer, the others leave it running.
             w.frames(kQuiet, 49);
             EXPECT_EQ(w.recorder.alarmStops, 0);
             // The first quiet frame armed the 5000 ms timer; 49 frames later 4900 ms have passed,
             // and two more frames cross 5000 ms.
             w.frames(kQuiet, 2);
             EXPECT_EQ(w.recorder.alarmStops, 1);
             EXPECT_FALSE(w.vars.AlarmRecording);
             EXPECT_FALSE(w.detector.onMotion);
             w.frames(kMotion, 2);
             EXPECT_EQ(w.recorder.alarmStarts, 2) << "the next motion starts the next recording";
         }},
        {"switching detection off ends the period, the sound and, after the stop delay, the alarm recording",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.frames(kMotion, 15);
             ASSERT_TRUE(w.vars.AlarmRecording);
             const std::size_t ticks = w.actions.ticks.size();
             // No motion event comes once the detector is off.
             w.controller.cekBoxMotionDetectionClick(false);
             EXPECT_TRUE(w.vars.NewMotionPeriod);
             EXPECT_EQ(w.vars.MotionLevel, 0);
             EXPECT_EQ(w.actions.soundStops, 1);
             // The 5000 ms stop delay counts from the click, so 4900 ms is too early and 5100 ms
             // is past it.
             w.clock.advance(4900);
             EXPECT_EQ(w.recorder.alarmStops, 0);
             w.clock.advance(200);
             EXPECT_EQ(w.recorder.alarmStops, 1);
             EXPECT_FALSE(w.vars.AlarmRecording);
             // Switched on again, motion waits the whole alarm delay anew.
             w.controller.cekBoxMotionDetectionClick(true);
             // Ten frames span 900 ms, under the 1 s delay, so no tick comes until frames eleven
             // and twelve.
             w.frames(kMotion, 10);
             EXPECT_EQ(w.actions.ticks.size(), ticks) << "no alarm before the delay";
             w.frames(kMotion, 2);
             EXPECT_GT(w.actions.ticks.size(), ticks);
         }},
        {"leaving the webcam mode ends the period and the sound, detection staying on",
         [](World& w) {
             w.frames(kMotion, 15);
             const std::size_t ticks = w.actions.ticks.size();
             ASSERT_GT(ticks, 0u);
             w.controller.DetectionSuspended();
             EXPECT_TRUE(w.vars.MotionDetectorOn);
             EXPECT_TRUE(w.vars.NewMotionPeriod);
             EXPECT_EQ(w.actions.soundStops, 1);
             // A minute goes by while suspended, yet the next ten frames add no tick, so the
             // suspension reset the delay instead of letting time build up.
             w.clock.advance(60000);
             w.frames(kMotion, 10);
             EXPECT_EQ(w.actions.ticks.size(), ticks) << "back in the mode, the alarm delay counts anew";
         }},
        {"switching detection off never stops the user's recording",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.recorder.userStarts();
             w.frames(kMotion, 15);
             w.controller.cekBoxMotionDetectionClick(false);
             w.clock.advance(10000);
             EXPECT_TRUE(w.recorder.recording);
             EXPECT_EQ(w.recorder.stops + w.recorder.alarmStops, 0);
         }},
        {"recording from the alarm line sets the component's threshold to the line",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.vars.RecordOnAnyMotion = false;
             // Frames under the line start nothing. The line of 300 per mille is handed to the
             // detector as a ratio of 0.3, and only the first of three frames changes it.
             w.frames(kBelowLine, 3);
             EXPECT_EQ(w.recorder.alarmStarts, 0);
             EXPECT_DOUBLE_EQ(w.detector.threshold, 0.3);
             EXPECT_EQ(w.detector.thresholdSets, 1) << "assigned only when it differs";
             w.frame(kMotion);
             EXPECT_EQ(w.recorder.alarmStarts, 1);
         }},
        {"a user's recording is never stopped or held by an alarm",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.recorder.userStarts();
             w.frames(kMotion, 20);
             // Seventy quiet frames and a no-motion event, plus 6 s more, run past the 5 s stop
             // delay; the user's recording must outlast all of it.
             w.frames(kQuiet, 70);
             w.noMotion();
             w.clock.advance(6000);
             w.vars.AlarmRecordVideo = false;
             w.frames(kMotion, 3);
             EXPECT_TRUE(w.recorder.recording);
             EXPECT_EQ(w.recorder.alarmStarts + w.recorder.alarmStops + w.recorder.stops + w.recorder.refused,
                       0);
             EXPECT_FALSE(w.detector.onMotion);
             EXPECT_FALSE(w.vars.AlarmRecording);
         }},
        {"a refused recording leaves AlarmRecording clear and is tried again after quiet",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.recorder.refuse = true;
             // After the first refusal, the later motion frames of the same period do not try
             // again; the quiet frame clears that state, and the next motion tries once more.
             w.frames(kMotion, 20);
             EXPECT_EQ(w.recorder.refused, 1) << "not once per frame";
             EXPECT_FALSE(w.vars.AlarmRecording);
             EXPECT_FALSE(w.detector.onMotion);
             w.frame(kQuiet);
             w.recorder.refuse = false;
             w.frames(kMotion, 2);
             EXPECT_EQ(w.recorder.alarmStarts, 1);
             EXPECT_TRUE(w.vars.AlarmRecording);
         }},
        {"switching the record action off stops the alarm recording",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.frames(kMotion, 5);
             ASSERT_TRUE(w.vars.AlarmRecording);
             // Switching the action off in vars takes effect at the next motion frame, which ends
             // the alarm recording.
             w.vars.AlarmRecordVideo = false;
             w.frame(kMotion);
             EXPECT_EQ(w.recorder.alarmStops, 1);
             EXPECT_FALSE(w.vars.AlarmRecording);
             EXPECT_FALSE(w.detector.onMotion);
         }},
        {"zero and negative settings neither spin nor go silent",
         [](World& w) {
             // Each zero or negative value must land on a floor: a save interval of 100 ms, a mail
             // interval of 1000 ms, an upload interval of 100 ms, a stop delay of 1000 ms and a
             // picture count of 1. A negative delay raises the alarm on the very first frame.
             w.vars.StopDelay = 0;
             w.vars.PictureInterval = 0;
             w.vars.AlarmDelay = -3;
             w.vars.MailInterval = -5;
             w.vars.MailPictureCount = 0;
             w.vars.ContinuousUpload = false;
             w.vars.UploadInterval = 0;
             w.vars.AlarmSendMail = true;
             w.vars.AlarmFTPUpload = true;
             w.vars.AlarmRecordVideo = true;
             w.vars.UploadQueue.append("/nonexistent/x.jpg");
             w.frames(kMotion, 20);
             EXPECT_EQ(w.controller.timerSavePicture.Interval(), 100);
             EXPECT_EQ(w.actions.ticks.size(), 20u) << "the first frame already raised the alarm";
             // With 100 ms pictures and 100 ms frames over 2 s, how many ticks fall due depends on
             // where the timer lands against the frames, hence the range of 10 to 21.
             EXPECT_LE(w.actions.due(), 21);
             EXPECT_GE(w.actions.due(), 10);
             EXPECT_EQ(w.controller.timerSendEmail.Interval(), 1000);
             EXPECT_EQ(w.controller.timerFTPUpload.Interval(), 100);
             // The mail timer of 1000 ms has fired once during the frames and again in this
             // second, so at least two mails were posted.
             w.clock.advance(1000);
             ASSERT_GE(w.jobs.mails.size(), 2u) << "a mail tick every second";
             EXPECT_EQ(w.jobs.mails[0].pictureCount, 1);
             EXPECT_FALSE(w.jobs.uploads.empty());
             w.frame(kQuiet);
             EXPECT_EQ(w.controller.timerStopRecord.Interval(), 1000);
             w.clock.advance(1000);
             EXPECT_EQ(w.recorder.alarmStops, 1) << "a stop delay of 0 still ends the video";
         }},
        {"a picture count beyond the settings window's range asks one mail for at most 100",
         [](World& w) {
             w.vars.AlarmDelay = 0;
             w.vars.MailInterval = 1;
             w.vars.AlarmSendMail = true;
             // INT32_MAX is in the list, so a count at the int limit must still come out as the
             // cap without overflowing.
             for (const int count : {101, 5000, INT32_MAX}) {
                 SCOPED_TRACE(count);
                 w.vars.MailPictureCount = count;
                 w.jobs.mails.clear();
                 // Two frames raise the alarm, since the delay is zero, and arm the 1 s mail
                 // timer; the advance fires it.
                 w.frames(kMotion, 2);
                 w.clock.advance(1000);
                 ASSERT_FALSE(w.jobs.mails.empty());
                 EXPECT_EQ(w.jobs.mails.back().pictureCount, kMaxMailPictureCount);
             }
         }},
        {"free space equal to the minimum keeps recording; less stops it, and the recorder tells why",
         [](World& w) {
             w.vars.AlarmRecordVideo = true;
             w.frames(kMotion, 2);
             ASSERT_TRUE(w.controller.timerFreeSpaceDetection.Enabled());
             // The check runs each second, and only free space strictly below the minimum stops
             // recording; -1 means the space could not be found and stops nothing.
             w.freeMB = 500;
             w.clock.advance(1000);
             EXPECT_TRUE(w.recorder.recording);
             EXPECT_EQ(w.vars.FreeSpaceMB, 500);
             w.freeMB = -1; // cannot be told
             w.clock.advance(1000);
             EXPECT_TRUE(w.recorder.recording);
             w.freeMB = 499;
             w.clock.advance(1000);
             // A low disk ends the recording through StopRecording(), not StopAlarmRecording(),
             // and switches the record action off.
             EXPECT_FALSE(w.recorder.recording);
             EXPECT_EQ(w.recorder.stops, 1);
             EXPECT_FALSE(w.vars.AlarmRecordVideo);
             EXPECT_FALSE(w.controller.timerFreeSpaceDetection.Enabled());
             EXPECT_TRUE(w.status.hints().empty()) << "the recorder's hint names the file";
         }},
        {"mail ticks post one job at a time and stop while the action is off",
         [](World& w) {
             w.vars.AlarmSendMail = true;
             w.vars.PendingLogText = "log";
             w.jobs.finish = false;
             w.frames(kMotion, 12);
             ASSERT_TRUE(w.controller.timerSendEmail.Enabled());
             // The default MailInterval of 50 s becomes a 50000 ms timer.
             EXPECT_EQ(w.controller.timerSendEmail.Interval(), 50000);
             w.clock.advance(50000);
             ASSERT_EQ(w.jobs.mails.size(), 1u);
             EXPECT_EQ(w.jobs.mails[0].pendingLog, "log");
             EXPECT_EQ(w.jobs.mails[0].pictureCount, 5);
             w.clock.advance(50000);
             EXPECT_EQ(w.jobs.mails.size(), 1u) << "MailReady is taken while a mail goes out";
             w.vars.FinishMail();
             w.clock.advance(50000);
             EXPECT_EQ(w.jobs.mails.size(), 2u);
             w.vars.FinishMail();
             // Once the action is off, the next tick posts nothing and turns its own timer off.
             w.vars.AlarmSendMail = false;
             w.clock.advance(50000);
             EXPECT_EQ(w.jobs.mails.size(), 2u);
             EXPECT_FALSE(w.controller.timerSendEmail.Enabled());
         }},
        {"upload ticks start nothing while busy and stop on an empty queue",
         [](World& w) {
             w.vars.AlarmFTPUpload = true;
             w.vars.UploadQueue.append("/nonexistent/1.jpg");
             w.frames(kMotion, 10);
             // This frame, at 1.0 s, raises the first alarm; its 50 ms step leaves the new 100 ms
             // timer unfired, so no upload has been posted yet.
             w.frame(kMotion, 50); // the first alarm at 1.0 s arms the 100 ms upload timer
             ASSERT_TRUE(w.controller.timerFTPUpload.Enabled());
             ASSERT_TRUE(w.jobs.uploads.empty());
             // Taking the upload state by hand stands for a run in progress, and five 100 ms ticks
             // then post nothing while the timer stays on.
             ASSERT_TRUE(w.vars.TryBeginUpload());
             w.clock.advance(500);
             EXPECT_TRUE(w.jobs.uploads.empty());
             EXPECT_TRUE(w.controller.timerFTPUpload.Enabled());
             w.vars.FinishUpload();
             w.clock.advance(100);
             EXPECT_EQ(w.jobs.uploads.size(), 1u);
             // With the queue empty, the next tick turns the upload timer off.
             w.vars.UploadQueue.clear();
             w.clock.advance(100);
             EXPECT_FALSE(w.controller.timerFTPUpload.Enabled());
         }},
        {"the workers' reports reach the record on the GUI thread",
         [](World& w) {
             w.vars.AlarmSendMail = w.vars.AlarmFTPUpload = true;
             w.vars.UploadQueue.append("/nonexistent/1.jpg");
             w.vars.MailHintQueue.append("2024-1-1-0-0-0-0");
             // Start() finds a queued mail hint and a queued upload, so both timers come on
             // without any motion.
             w.controller.Start();
             EXPECT_TRUE(w.controller.timerSendEmail.Enabled());
             EXPECT_TRUE(w.controller.timerFTPUpload.Enabled());
             // The mail report carried only the first block, so handling it must cut exactly that
             // prefix from the pending log text.
             w.vars.PendingLogText = "\r\nblock1\r\nblock2";
             MailStatusReport sent;
             sent.status = settings::msSent;
             sent.carriedLogText = "\r\nblock1";
             w.controller.HandleMailStatus(sent);
             EXPECT_EQ(w.vars.PendingLogText, "\r\nblock2") << "what the mail carried is not sent again";
             MailStatusReport failed;
             failed.status = settings::msFailed;
             failed.testMail = true;
             w.controller.HandleMailStatus(failed);
             EXPECT_TRUE(w.vars.AlarmSendMail) << "a failed test mail leaves the alarm mail alone";
             EXPECT_EQ(w.controller.timerSendEmail.Interval(), 50000) << "and its timer";
             FtpStatusReport uploaded;
             uploaded.status = settings::ftpProgress;
             uploaded.statusText = "Uploaded x";
             uploaded.folderEntered = true;
             uploaded.currentFolder = "AlarmPicture";
             w.controller.HandleFtpStatus(uploaded);
             EXPECT_EQ(w.vars.FTPCurrentFolder, "AlarmPicture");
             EXPECT_EQ(w.vars.FTPStatusText, "Uploaded x");
             // The hint text is kept as given, carriage return included.
             w.controller.HandleErrorHint("hint\r");
             EXPECT_EQ(w.vars.ErrorHintText, "hint\r");
         }},
        {"a failed mail or upload keeps its action on and tries again after a growing, bounded delay",
         [](World& w) {
             w.vars.AlarmSendMail = w.vars.AlarmFTPUpload = true;
             w.vars.MailInterval = 15;
             w.vars.ContinuousUpload = true;
             w.vars.AlarmDelay = 0;
             w.vars.MailHintQueue.append("2024-1-1-0-0-0-0");
             w.vars.UploadQueue.append("/nonexistent/1.jpg");
             w.controller.Start();
             MailStatusReport mailFailed;
             mailFailed.status = settings::msFailed;
             FtpStatusReport uploadFailed;
             uploadFailed.status = settings::ftpProgress;
             uploadFailed.failed = true;
             std::vector<int> mailWaits, uploadWaits;
             for (int i = 0; i < 7; ++i) {
                 w.controller.HandleMailStatus(mailFailed);
                 w.controller.HandleFtpStatus(uploadFailed);
                 mailWaits.push_back(w.controller.timerSendEmail.Interval());
                 uploadWaits.push_back(w.controller.timerFTPUpload.Interval());
             }
             // Never sooner than the mail's own 15 s; the cap is 5 minutes.
             EXPECT_EQ(mailWaits, (std::vector<int>{15000, 20000, 40000, 80000, 160000, 300000, 300000}));
             EXPECT_EQ(uploadWaits, (std::vector<int>{10000, 20000, 40000, 80000, 160000, 300000, 300000}));
             EXPECT_TRUE(w.vars.AlarmSendMail && w.vars.AlarmFTPUpload) << "a failure switches nothing off";
             EXPECT_TRUE(w.controller.timerSendEmail.Enabled() && w.controller.timerFTPUpload.Enabled());

             // Alarms during the outage are queued and leave the delay (and its countdown) alone.
             w.jobs.mails.clear();
             w.jobs.uploads.clear();
             w.frames(kMotion, 10);
             EXPECT_EQ(w.actions.ticks.size(), 10u);
             EXPECT_EQ(w.controller.timerSendEmail.Interval(), 300000);
             EXPECT_EQ(w.controller.timerFTPUpload.Interval(), 300000);
             // The last failure set 300000 ms. The ten frames used 1000 ms of it, so 1 ms short of
             // the rest posts nothing, and the final 1 ms fires both timers at once, showing that
             // the alarms did not restart the countdown.
             w.clock.advance(300000 - 1000 - 1);
             EXPECT_TRUE(w.jobs.mails.empty());
             EXPECT_TRUE(w.jobs.uploads.empty());
             w.clock.advance(1);
             EXPECT_EQ(w.jobs.mails.size(), 1u);
             EXPECT_EQ(w.jobs.uploads.size(), 1u);

             // The first success brings the own intervals back; the next failure starts small again.
             MailStatusReport sent;
             sent.status = settings::msSent;
             w.controller.HandleMailStatus(sent);
             EXPECT_EQ(w.controller.timerSendEmail.Interval(), 15000);
             FtpStatusReport uploaded;
             uploaded.status = settings::ftpProgress;
             uploaded.folderEntered = true;
             w.controller.HandleFtpStatus(uploaded);
             // With ContinuousUpload on, a success brings back the 100 ms upload interval, and the
             // next failure starts again at 10 s.
             EXPECT_EQ(w.controller.timerFTPUpload.Interval(), 100);
             w.controller.HandleFtpStatus(uploadFailed);
             EXPECT_EQ(w.controller.timerFTPUpload.Interval(), 10000);
             // Settings stored by the user are tried at once, without the delay.
             w.controller.ActionsChanged();
             EXPECT_EQ(w.controller.timerFTPUpload.Interval(), 100);

             // A failure that ends after the user switched the action off leaves it off.
             w.vars.AlarmSendMail = false;
             w.controller.ActionsChanged();
             // The action was switched off before the failure arrived, and the failure must
             // neither turn it back on nor re-arm its timer.
             w.controller.HandleMailStatus(mailFailed);
             EXPECT_FALSE(w.controller.timerSendEmail.Enabled());
             EXPECT_FALSE(w.vars.AlarmSendMail);
         }},
    };
    // Each sequence runs in a new World, so clock, settings and fakes never carry over, and
    // SCOPED_TRACE adds the sequence's name to any failure.
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        World world;
        s.run(world);
    }
}

TEST(AlarmController, CheckBoxSwitchesTheDetector)
{
    World w;
    w.detector.enabled = false;
    w.vars.MotionDetectorOn = false;
    w.vars.Sensitivity = 7;
    // Switching on sets the grid to the video size (320×240 in the fake) and the global
    // sensitivity to the settings value.
    w.controller.cekBoxMotionDetectionClick(true);
    EXPECT_TRUE(w.detector.enabled);
    EXPECT_EQ(w.detector.columns, 320);
    EXPECT_EQ(w.detector.rows, 240);
    EXPECT_EQ(w.detector.sensitivity, 7);
    EXPECT_TRUE(w.vars.MotionDetectorOn);
    w.controller.cekBoxMotionDetectionClick(false);
    EXPECT_FALSE(w.detector.enabled);
    EXPECT_FALSE(w.vars.MotionDetectorOn);
}

TEST(AlarmSettings, FloorsAndCeilings)
{
    // A zero, negative or NaN input gives the floor in the second argument. 2.5 s becomes 2500 ms,
    // and a huge value is capped at the largest int.
    EXPECT_EQ(secondsToTimerMs(0, 1000), 1000);
    EXPECT_EQ(secondsToTimerMs(-4, 100), 100);
    EXPECT_EQ(secondsToTimerMs(2.5, 100), 2500);
    EXPECT_EQ(secondsToTimerMs(0.0004L, 0), 0);
    EXPECT_EQ(secondsToTimerMs(1e12L, 100), 2147483647);
    EXPECT_EQ(secondsToTimerMs(std::numeric_limits<long double>::quiet_NaN(), 100), 100);
}

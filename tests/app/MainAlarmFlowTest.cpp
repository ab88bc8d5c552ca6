// The motion alarms end to end: the main window previews the simulated
// webcam through the real capture component with motion detection on, and
// the scene is still, moves for a few seconds (the camera's contrast turned
// up over its moving ball) and is still again. What a user would find
// afterwards is checked: the pictures of today's folder, one alarm video,
// the alarm log, the program's run, the sound, the mail at a local aiosmtpd
// and the uploads at a local pyftpdlib. Then an outage: with both servers
// down the alarms stay queued, a restart over the same state folder takes
// them up and they are delivered once the servers are back. Also: a user's
// recording runs through alarms, and with detection off only the settings
// window's meter moves.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/MotionDetectionForm.h"
#include "app/MainAlarms.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/WaitingForm.h"
#include "orvex/Orvex.h"
#include "platform/media/VideoOverlay.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedV4l2.h"
#include "settings/Globals.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/platform/mail/MailTestSupport.h"
#include "tests/platform/net/TestServers.h"

#include <linux/videodev2.h>

#include <QCheckBox>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

const std::string kFtpUser = "camera";
const std::string kFtpPassword = "ftp-Pa55word";
const std::string kMailPassword = "mail-Pa55word";

// The camera's contrast: at 0 the picture is one flat grey and nothing
// moves; at the camera's default its ball moves.
void setContrast(int value)
{
    const auto camera = platform::media::OpenSimulatedV4l2Device(platform::media::kSimulatedWebcamKey);
    ASSERT_TRUE(camera);
    v4l2_control control{};
    control.id = V4L2_CID_CONTRAST;
    control.value = value;
    ASSERT_EQ(camera->call(VIDIOC_S_CTRL, &control), 0);
}
void stillScene()
{
    setContrast(0);
}
void movingScene()
{
    setContrast(32);
}

struct Ports {
    int smtp = 0;
    int ftp = 0;
};

// Capture.ini as the settings window leaves it: the webcam mode with
// detection on, short delays, every action on.
std::string alarmSettings(const fs::path& dir, Ports ports)
{
    const std::string lines[] = {
        "[Codec]",
        "CompressionMode=0",
        "[Capture]",
        "isMotionDetector=1",
        "AlarmLine=2",
        "Sensitivity=9",
        "AlarmDelay=0.5",
        "bSavePicture=1",
        "AlarmPictureSaveFormat=1",
        "SaveEachPicture=0",
        "AlternationSavePicureTime=1",
        "bRecordVideo=1",
        "MotioningBeginRecord=1",
        "NoMotionStopRecording=1",
        "NoMotionDetectionDelayStopTime=2",
        "MinFreeSpace=1",
        "bWriteLog=1",
        "bPlaySound=1",
        "bRunProgram=1",
        "RunOnce=0",
        "RunProgramExeFullFileName=" + (dir / "record-args.sh").string(),
        "ProgramRunParameter=alarm 'two words' $HOME;*",
        "bSendEmail=1",
        "bDefaultSend=0",
        "bCustomSend=1",
        "SMTPHost=127.0.0.1",
        "SMTPPort=" + std::to_string(ports.smtp),
        "bSMTPIdentity=0",
        "SendToAddress=desk@example.org",
        "SendFromAddress=camera@example.org",
        "subject=Alarm",
        "EmaiSendsAlternation=1",
        "EmailSendPictureNum=20",
        "SendPictureOrOnlyHint=1",
        "bFTPUpload=1",
        "FTPHostAddress=127.0.0.1",
        "FTPPort=" + std::to_string(ports.ftp),
        "FTPUserName=" + kFtpUser,
        "FTPPassword=" + kFtpPassword,
        "FTPFolder=AlarmPicture",
        "isContinuedUpload=1",
        "FTPIntervalUploadTime=0.2",
        "OnlyUploadPicture=1",
    };
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The alarms as the program makes them, with the sound on a test sink and
// transfer limits that let a test see a server that is down.
app::MainAlarmsFactory testAlarms()
{
    alarms::Alarms::Options options;
    options.sound = {"fakesink", true};
    options.delivery.mail.smtp.connectTimeoutMs = 2000;
    options.delivery.mail.smtp.overallBaseMs = 10000;
    options.delivery.ftp.connectTimeoutMs = 2000;
    options.delivery.ftp.overallBaseMs = 10000;
    // A failed delivery is tried again within a second, not minutes.
    options.retry = {200, 1000};
    return app::MotionAlarmsWith(std::move(options));
}

MainSetup realComponentWithAlarms(const std::string& settingsFile)
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.settingsFile = settingsFile;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    setup.alarms = testAlarms();
    return setup;
}

std::vector<fs::path> filesOf(const fs::path& folder, const std::string& extension = {})
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

double durationOf(const fs::path& file)
{
    const ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                            "-of", "default=nw=1:nk=1", file.string()});
    return probe.exitCode == 0 ? std::atof(probe.out.c_str()) : -1.0;
}

// The pictures the mails carried: name -> how often, with their bytes.
struct Mailed {
    std::map<std::string, int> count;
    std::map<std::string, std::string> hex;
};
Mailed mailedPictures(const fs::path& spool)
{
    Mailed mailed;
    for (const fs::path& mail : filesOf(spool, ".eml")) {
        const QJsonObject parsed = parseMail(mail);
        const QJsonObject headers = parsed["headers"].toObject();
        EXPECT_EQ(headers["Subject"].toString(), "Alarm") << mail;
        EXPECT_EQ(headers["To"].toString(), "desk@example.org") << mail;
        EXPECT_TRUE(parsed["defects"].toArray().isEmpty()) << mail;
        for (const auto& a : parsed["attachments"].toArray()) {
            const std::string name = a.toObject()["filename"].toString().toStdString();
            ++mailed.count[name];
            mailed.hex[name] = a.toObject()["hex"].toString().toStdString();
        }
    }
    return mailed;
}

// The texts the status windows show, for a failure's message.
std::string statusTexts(TfrmMain& w)
{
    std::string t;
    for (app::TfrmWaiting* f : {w.MailWaitingForm.data(), w.FtpWaitingForm.data()})
        if (f)
            for (QLabel* l : f->findChildren<QLabel*>())
                t += "[" + l->text().toStdString() + "]";
    return t;
}

class MainAlarmFlowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The preview's X sinks use Xlib from their streaming threads.
        platform::media::InitXThreads();
        TestApplication();
    }
    void SetUp() override
    {
        FreshEngineRegistry();
        // The program writes each argument on a line of its own and a
        // closing line per run, so a split or expanded argument shows.
        const fs::path script = work_ / "record-args.sh";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                     (work_ / "program-runs.txt").string() + "\"\necho -- >> \"" +
                                     (work_ / "program-runs.txt").string() + "\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    void TearDown() override
    {
        stillScene();
        GlobalVars.MotionDetectorOn = false;
    }

    // The webcam mode previewing, detection on, the scene still.
    void startPreview(MainFixture& f)
    {
        TfrmMain& w = f.window();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        stillScene();
        auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();
        // The scene is stilled through the camera's own contrast control, so
        // the component must not write its stored picture table over it at
        // each build (the preview's, and the alarm recording's).
        panel.SetVideoQualitySettings(false);
        w.btnODClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                    kGraphStartMs))
            << w.Orvex().LastErrorText();
        ASSERT_TRUE(w.cekBoxMotionDetection->isChecked());
        ASSERT_TRUE(GlobalVars.MotionDetectorOn);
        // The camera settles on its still picture.
        QTest::qWait(800);
        ASSERT_TRUE(filesOf(GlobalVars.AlarmPictureDayFolder).empty()) << "a still scene raises no alarm";
    }

    // Moves the scene for ms, then stills it.
    void moveFor(int ms)
    {
        movingScene();
        QTest::qWait(ms);
        stillScene();
    }

    fs::path programRuns() const { return work_ / "program-runs.txt"; }

    TempDir work_;
};

// Milliseconds of the day a picture's stamp ("y-m-d-h-n-s-ms") names.
long long stampMs(const fs::path& picture)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (std::sscanf(picture.stem().c_str(), "%d-%d-%d-%d-%d-%d-%d", &y, &mo, &d, &h, &mi, &sec, &ms) != 7)
        return -1;
    return ((h * 60LL + mi) * 60 + sec) * 1000 + ms;
}

TEST_F(MainAlarmFlowTest, MotionOnTheWebcamRaisesEveryAlarmActionAndDeliversItsPictures)
{
    SmtpTestServer smtp(work_ / "spool");
    ASSERT_TRUE(smtp.running()) << smtp.error();
    FtpTestServer ftp(work_ / "ftp-root", kFtpUser, kFtpPassword);
    ASSERT_TRUE(ftp.running()) << ftp.error();
    MainFixture f(realComponentWithAlarms(alarmSettings(work_.path(), {smtp.port(), ftp.port()})));
    TfrmMain& w = f.window();
    startPreview(f);
    app::MainAlarmHandlers* alarmSide = w.MotionAlarms();
    ASSERT_TRUE(alarmSide);

    // The scene moves: the alarm starts a recording (the graph's switch
    // from preview takes its time on a loaded machine) and sounds; the
    // motion goes on while it records, until the pacing has let two more
    // pictures through.
    bool soundPlayed = false;
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();
    movingScene();
    const auto motionStart = std::chrono::steady_clock::now();
    const auto watch = [&] {
        soundPlayed = soundPlayed || (alarmSide->Sound() && alarmSide->Sound()->Playing());
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            watch();
            return GlobalVars.AlarmRecording && w.DeviceState == settings::dsRecording &&
                   panel.Engine().EngineState.load() == orvex::es_Recording;
        },
        kGraphStartMs));
    const auto recordingStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            watch();
            return filesOf(GlobalVars.AlarmPictureDayFolder, ".jpg").size() >= 3;
        },
        30000));
    stillScene();
    const auto motionEnd = std::chrono::steady_clock::now();
    const double moved = std::chrono::duration<double>(motionEnd - motionStart).count();
    const double movedWhileRecording = std::chrono::duration<double>(motionEnd - recordingStart).count();
    EXPECT_TRUE(soundPlayed);
    // The quiet scene stops the sound at once and the video after the quiet delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alarmSide->Sound()->Playing(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !GlobalVars.AlarmRecording; }, 10000));
    const double stoppedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - motionEnd).count();
    EXPECT_GT(stoppedAfter, 1.5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.DeviceState == settings::dsPreview; }, 10000));

    // Today's pictures: one at the alarm (half a second into the motion),
    // then one each time the second-long pacing lets one through.
    const std::vector<fs::path> pictures = filesOf(GlobalVars.AlarmPictureDayFolder, ".jpg");
    ASSERT_GE(pictures.size(), 3u);
    EXPECT_LE(pictures.size(), static_cast<std::size_t>(moved) + 2) << "moved " << moved << " s";
    std::vector<long long> times;
    for (const fs::path& picture : pictures)
        times.push_back(stampMs(picture));
    std::sort(times.begin(), times.end());
    for (std::size_t i = 2; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 900) << pictures[i];
        EXPECT_LE(times[i] - times[i - 1], 2000) << pictures[i];
    }
    EXPECT_EQ(filesOf(GlobalVars.AlarmPictureDayFolder).size(), pictures.size()) << "no temporary left";
    for (const fs::path& picture : pictures) {
        const QImage decoded(QString::fromStdString(picture.string()));
        EXPECT_EQ(decoded.width(), w.Orvex().VideoWidth()) << picture;
        EXPECT_EQ(decoded.height(), w.Orvex().VideoHeight()) << picture;
    }

    // One alarm video: the motion while it recorded and about the quiet delay after it.
    const std::vector<fs::path> videos = filesOf(GlobalVars.AlarmVideoDayFolder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].filename().string().rfind("AlarmVideoFile", 0), 0u) << videos[0];
    const double seconds = durationOf(videos[0]);
    EXPECT_GT(seconds, movedWhileRecording + 2.0 - 1.0) << videos[0];
    EXPECT_LT(seconds, moved + 2.0 + 1.5) << videos[0];

    // Mail and uploads drain the queues; every picture arrives once, whole.
    const std::string state = f.stateFolder();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return filesOf(state + "SendMailtempFile").empty() && filesOf(state + "UploadTempFile").empty();
        },
        15000))
        << filesOf(state + "SendMailtempFile").size() << " " << filesOf(state + "UploadTempFile").size();
    // The status windows showed the deliveries and go once they are done
    // (each text stays up for a moment, one after the other: about 5 s for
    // the last mail; a busy machine's late timers add to each). The
    // deadline only ends a test that failed already.
    EXPECT_TRUE(w.MailWaitingForm || w.FtpWaitingForm);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return (!w.MailWaitingForm || !w.MailWaitingForm->isVisible()) &&
                   (!w.FtpWaitingForm || !w.FtpWaitingForm->isVisible());
        },
        60000))
        << (w.MailWaitingForm && w.MailWaitingForm->isVisible() ? "mail " : "")
        << (w.FtpWaitingForm && w.FtpWaitingForm->isVisible() ? "ftp " : "") << statusTexts(w);
    const Mailed mailed = mailedPictures(smtp.spool());
    EXPECT_EQ(mailed.count.size(), pictures.size());
    for (const fs::path& picture : pictures) {
        const std::string name = picture.filename().string();
        EXPECT_EQ(mailed.count.count(name) ? mailed.count.at(name) : 0, 1) << name;
        if (mailed.hex.count(name)) {
            EXPECT_EQ(mailed.hex.at(name), toHex(readFile(picture))) << name;
        }
        EXPECT_EQ(readFile(work_ / "ftp-root/AlarmPicture" / name), readFile(picture)) << name;
    }
    EXPECT_EQ(filesOf(work_ / "ftp-root/AlarmPicture").size(), pictures.size());

    // One log block per picture, naming it.
    const std::string log = readFile(state + "Log/AlarmLogFile.txt");
    EXPECT_EQ(countOf(log, "-----------------begin"), static_cast<int>(pictures.size())) << log;
    for (const fs::path& picture : pictures)
        EXPECT_EQ(countOf(log, "Picture Path:      " + picture.string() + "\r\n"), 1) << picture;

    // One run of the program, with its arguments as typed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(programRuns()); }, 5000));
    EXPECT_EQ(readFile(programRuns()), "alarm\ntwo words\n$HOME;*\n--\n");
}

TEST_F(MainAlarmFlowTest, AlarmsQueuedDuringAnOutageAllArriveAndTheActionsStayOnAcrossARestart)
{
    // Both servers on ports of their own, so they can come back where the settings point.
    SmtpServerOptions smtpOptions;
    smtpOptions.port = unusedLocalPort();
    FtpServerOptions ftpOptions;
    ftpOptions.port = unusedLocalPort();
    std::optional<SmtpTestServer> smtp(std::in_place, work_ / "spool-before", smtpOptions);
    ASSERT_TRUE(smtp->running()) << smtp->error();
    std::optional<FtpTestServer> ftp(std::in_place, work_ / "ftp-root", kFtpUser, kFtpPassword, ftpOptions);
    ASSERT_TRUE(ftp->running()) << ftp->error();
    MainSetup setup =
        realComponentWithAlarms(replaceAll(alarmSettings(work_.path(), {smtpOptions.port, ftpOptions.port}),
                                           "bRecordVideo=1", "bRecordVideo=0") +
                                "Pasword=" + kMailPassword + "\n");
    LogCapture logs;
    MainFixture f(setup);
    TfrmMain& w = f.window();
    startPreview(f);
    const fs::path archive = GlobalVars.AlarmPictureDayFolder;
    const fs::path uploaded = work_ / "ftp-root/AlarmPicture";
    const std::string state = f.stateFolder();

    // The scene moves; the first pictures reach both servers, and the
    // program knows it (a mailed picture leaves the queue only then; a server
    // stopped between keeping a mail and answering for it would get it twice).
    movingScene();
    const auto someMailed = [&] {
        for (const fs::path& picture : filesOf(archive, ".jpg"))
            if (!fs::exists(state + "SendMailtempFile/" + picture.filename().string()))
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return someMailed() && !filesOf(uploaded).empty(); }, 60000));

    // Both servers go down while the scene keeps moving. The failures are
    // shown with their reason, and the pictures of the outage are queued
    // for both (the actions stay on).
    smtp.reset();
    ftp.reset();
    const std::size_t beforeOutage = filesOf(archive, ".jpg").size();
    const auto failureShown = [&](const std::string& start) {
        for (const std::string& hint : w.ErrorHints())
            if (hint.rfind(start, 0) == 0 && hint.find("The server cannot be reached: ") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return failureShown(settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_CONNECTSERVERFAIL)) &&
                   failureShown(settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL)) &&
                   filesOf(archive, ".jpg").size() >= beforeOutage + 2;
        },
        60000))
        << filesOf(archive, ".jpg").size() << " pictures";
    stillScene();
    EXPECT_TRUE(GlobalVars.AlarmSendMail) << "an outage switches no action off";
    EXPECT_TRUE(GlobalVars.AlarmFTPUpload);
    ASSERT_TRUE(w.HintForm);
    EXPECT_TRUE(w.HintForm->isVisible());
    EXPECT_FALSE(filesOf(state + "SendMailtempFile").empty());
    EXPECT_FALSE(filesOf(state + "UploadTempFile").empty());

    // The servers come back where they were: without a hand on the settings,
    // the next tries deliver every picture of the alarm, each once. (A
    // picture is queued as it is saved, so once both queues are empty, every
    // picture saved so far has gone out.)
    const SmtpTestServer after(work_ / "spool-after", smtpOptions);
    ASSERT_TRUE(after.running()) << after.error();
    ftp.emplace(work_ / "ftp-root", kFtpUser, kFtpPassword, ftpOptions);
    ASSERT_TRUE(ftp->running()) << ftp->error();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return filesOf(state + "SendMailtempFile").empty() && filesOf(state + "UploadTempFile").empty();
        },
        60000))
        << filesOf(state + "SendMailtempFile").size() << " " << filesOf(state + "UploadTempFile").size();
    const std::vector<fs::path> pictures = filesOf(archive, ".jpg");
    const Mailed before = mailedPictures(work_ / "spool-before");
    const Mailed later = mailedPictures(work_ / "spool-after");
    EXPECT_FALSE(later.count.empty()) << "the outage's pictures went out after it";
    for (const fs::path& picture : pictures) {
        const std::string name = picture.filename().string();
        const int mailed = (before.count.count(name) ? before.count.at(name) : 0) +
                           (later.count.count(name) ? later.count.at(name) : 0);
        EXPECT_EQ(mailed, 1) << name;
        EXPECT_EQ(readFile(uploaded / name), readFile(picture)) << name;
    }
    EXPECT_EQ(filesOf(uploaded).size(), pictures.size());
    for (const std::string& hint : w.ErrorHints())
        EXPECT_EQ(hint.find(kMailPassword), std::string::npos) << hint;
    EXPECT_FALSE(logs.contains(kFtpPassword));
    EXPECT_FALSE(logs.contains(kMailPassword));

    // Closing saves both actions on, and a restart over the same state folder keeps them on.
    w.btnCloseClick();
    const std::string saved = readFile(f.settingsFile());
    EXPECT_NE(saved.find("\nbSendEmail=1"), std::string::npos);
    EXPECT_NE(saved.find("\nbFTPUpload=1"), std::string::npos);
    MainSetup restart = setup;
    restart.settingsFile.clear();
    f.start(restart);
    EXPECT_TRUE(GlobalVars.AlarmSendMail);
    EXPECT_TRUE(GlobalVars.AlarmFTPUpload);
}

TEST_F(MainAlarmFlowTest, TheUsersRecordingRunsThroughAlarmsAndTheirQuietDelay)
{
    // Actions that need no server: the recording is the point here.
    std::string settingsFile = alarmSettings(work_.path(), {unusedLocalPort(), unusedLocalPort()});
    settingsFile = replaceAll(settingsFile, "bSendEmail=1", "bSendEmail=0");
    settingsFile = replaceAll(settingsFile, "bFTPUpload=1", "bFTPUpload=0");
    MainFixture f(realComponentWithAlarms(settingsFile));
    TfrmMain& w = f.window();
    startPreview(f);
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();

    // The user records; the scene moves past the alarm delay, then stays
    // still for longer than the quiet delay.
    w.ToggleVideoRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Recording; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    const auto started = std::chrono::steady_clock::now();
    moveFor(2000);
    QTest::qWait(3000);
    EXPECT_EQ(w.DeviceState, settings::dsRecording) << "an alarm never stops the user's recording";
    EXPECT_FALSE(GlobalVars.AlarmRecording);
    EXPECT_EQ(panel.Engine().EngineState.load(), orvex::es_Recording);
    EXPECT_FALSE(filesOf(GlobalVars.AlarmPictureDayFolder, ".jpg").empty())
        << "the alarm still saves pictures";

    w.ToggleVideoRecording();
    const double recordedFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs));
    // One file, never held while the scene was still.
    const std::vector<fs::path> videos = filesOf(GlobalVars.AlarmVideoDayFolder, ".avi");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_GT(durationOf(videos[0]), recordedFor - 1.0) << videos[0];
}

TEST_F(MainAlarmFlowTest, WithDetectionOffTheSettingsWindowsMeterMovesAndNoAlarmIsRaised)
{
    const std::string settingsFile =
        replaceAll(alarmSettings(work_.path(), {unusedLocalPort(), unusedLocalPort()}), "isMotionDetector=1",
                   "isMotionDetector=0");
    MainFixture f(realComponentWithAlarms(settingsFile));
    TfrmMain& w = f.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    stillScene();
    auto& panel = static_cast<app::OrvexCaptureComponent&>(w.Orvex()).Panel();
    w.btnODClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.Engine().EngineState.load() == orvex::es_Preview; },
                                kGraphStartMs))
        << w.Orvex().LastErrorText();
    ASSERT_FALSE(w.cekBoxMotionDetection->isChecked());

    // The settings window turns the detector on for its meter.
    w.btnMotinoDetectionSettingClick();
    ASSERT_TRUE(w.MotionDetectionForm);
    EXPECT_TRUE(w.Orvex().BoolProperty("MotionDetector_Enabled"));
    movingScene();
    EXPECT_TRUE(QTest::qWaitFor([&] { return GlobalVars.MotionLevel > 0; }, 5000));
    QTest::qWait(1500);
    stillScene();
    EXPECT_FALSE(GlobalVars.MotionDetectorOn);
    EXPECT_FALSE(GlobalVars.AlarmRecording);
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_TRUE(filesOf(GlobalVars.AlarmPictureDayFolder).empty());
    EXPECT_FALSE(fs::exists(f.stateFolder() + "Log/AlarmLogFile.txt"));
    EXPECT_FALSE(fs::exists(programRuns()));

    // Cancel gives the detector back its state.
    w.MotionDetectionForm->btnCancel->click();
    EXPECT_FALSE(w.Orvex().BoolProperty("MotionDetector_Enabled"));
}

} // namespace
} // namespace quorvid::test

/*
 * Exercises alarm delivery across a program restart and a shut-down, against local SMTP and FTP
 * test servers. ProgramRun owns the settings, fakes and Alarms for one run over a state folder,
 * and its ticks fire the controller's mail or upload timer and wait for the matching end report.
 * The first test queues five alarms while both servers are unreachable, then checks that a second
 * run over the same folder rebuilds the queues in alarm order and delivers each picture once. The
 * second checks that Shutdown ends stalled transfers quickly and keeps their queues. The third
 * checks that status reports posted from a worker thread arrive as Qt events.
 */
#include "alarms/AlarmEvents.h"
#include "alarms/Alarms.h"

#include "tests/alarms/DeliveryTestSupport.h"
#include "tests/platform/mail/MailTestSupport.h"
#include "tests/platform/net/TestServers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>

#include <map>

using namespace quorvid;
using namespace quorvid::alarms;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Shared by the FTP test servers and the program's FTP settings, so the login succeeds.
const std::string kUser = "camera";
const std::string kPassword = "ftp-Pa55word";

// One program run over a state folder: the alarms as the main window owns them.
struct ProgramRun {
    // Settings get their defaults first, then the options. The fake clock also supplies nowMs, and
    // the short connect and overall limits let failed connections end fast. The recorder gets the
    // controller only after Alarms exists, because the controller belongs to it.
    ProgramRun(const fs::path& root, std::function<platform::DateTime()> localNow)
    {
        setAlarmDefaults(vars, root);
        Alarms::Options options;
        options.folders = AlarmFolders::InStateFolder(root / "state");
        options.clock = &clock;
        options.nowMs = [this] { return clock.now(); };
        options.localNow = std::move(localNow);
        options.sound = {"fakesink", true};
        options.delivery.mail.smtp.connectTimeoutMs = 2000;
        options.delivery.mail.smtp.overallBaseMs = 5000;
        options.delivery.ftp.connectTimeoutMs = 2000;
        options.delivery.ftp.overallBaseMs = 5000;
        alarms = std::make_unique<Alarms>(vars, recorder, detector, status, options);
        recorder.controller = &alarms->Controller();
    }
    // Ending delivery here means the next run over the same state folder starts only after this
    // run's workers have stopped.
    ~ProgramRun() { alarms->Shutdown(); }

    // Each settings block is copied, edited and stored back as a whole, so fields left untouched
    // keep their defaults.
    void servers(int smtpPort, int ftpPort)
    {
        settings::MailInfo mail = vars.MailSnapshot();
        mail.SMTPPort = smtpPort;
        mail.SendToAddress = "desk@example.org";
        mail.SendFromAddress = "camera@example.org";
        vars.SetMail(mail);
        settings::FTPInfo ftp = vars.FTPSnapshot();
        ftp.Port = ftpPort;
        ftp.UserName = kUser;
        ftp.Password = kPassword;
        vars.SetFTP(ftp);
    }
    // Counting reports before firing the timer makes the wait look only for a mail end that comes
    // after it. The recorded reports are passed to the controller even when the wait timed out.
    // The tick returns false if the end report never came or MailReady did not come back.
    bool mailTick()
    {
        const std::size_t before = status.size();
        alarms->Controller().timerSendEmailTimer();
        const bool ended = status.waitForMailEnd(before) && eventually([&] { return vars.MailReady.load(); });
        status.deliverTo(alarms->Controller());
        return ended;
    }
    // Same pattern as mailTick, but it waits for the FTP end report and for FTPBusy to clear.
    bool uploadTick()
    {
        const std::size_t before = status.size();
        alarms->Controller().timerFTPUploadTimer();
        const bool ended = status.waitForFtpEnd(before) && eventually([&] { return !vars.FTPBusy.load(); });
        status.deliverTo(alarms->Controller());
        return ended;
    }

    platform::FakeTimerClock clock;
    settings::TGlobalVars vars;
    FakeRecorder recorder;
    FakeDetector detector;
    RecordingStatusSink status;
    std::unique_ptr<Alarms> alarms;
};

} // namespace

TEST(AlarmQueuesAcrossRestarts, QueuedWorkComesBackInAlarmOrderAndIsDeliveredOnce)
{
    TempDir root;
    // localNow reads millisecond by reference, so each dispatch gets its own timestamp and picture
    // name ending in -8 up to -12.
    int millisecond = 8;
    auto localNow = [&] { return platform::DateTime{2024, 5, 6, 7, 8, 9, millisecond}; };
    const fs::path state = root / "state";
    std::vector<std::string> archive; // the saved pictures, in alarm order
    {
        SCOPED_TRACE("servers down");
        ProgramRun first(root.path(), localNow);
        // Both ports have nothing listening, so every transfer in this run fails and its work
        // stays queued on disk.
        first.servers(unusedLocalPort(), unusedLocalPort());
        first.vars.AlarmSendMail = first.vars.AlarmFTPUpload = true;
        first.alarms->Start();
        const auto frame = testFrame(40, 30);
        for (millisecond = 8; millisecond <= 12; ++millisecond) {
            // Alarms 8, 9 and 10 are queued as mail pictures, and alarms 11 and 12 only as hint
            // lines.
            first.vars.MailWithPictures = millisecond <= 10; // the last two alarms as hint lines
            archive.push_back(first.alarms->Dispatcher().Dispatch({1, true, frame}).picturePath);
        }
        ASSERT_TRUE(first.mailTick());
        ASSERT_TRUE(first.uploadTick());
        EXPECT_TRUE(first.vars.AlarmSendMail) << "failures leave the actions on";
        EXPECT_TRUE(first.vars.AlarmFTPUpload);
        // A write that never finished.
        root.write("state/UploadTempFile/.2024-5-6-7-8-9-13.jpg.999-0-deadbeef.tmp", "half");
    }
    const std::vector<std::string> mailFiles = filesIn(state / "SendMailtempFile");
    // Counted after the first run has shut down, so these are the files the second run finds.
    ASSERT_EQ(mailFiles.size(), 4u) << "three pictures and the stamp file";
    // Five queued uploads plus the unfinished temporary file.
    ASSERT_EQ(filesIn(state / "UploadTempFile").size(), 6u);

    SmtpTestServer smtp(root / "spool");
    ASSERT_TRUE(smtp.running()) << smtp.error();
    FtpTestServer ftp(root / "ftp-root", kUser, kPassword);
    ASSERT_TRUE(ftp.running()) << ftp.error();

    ProgramRun second(root.path(), localNow);
    second.servers(smtp.port(), ftp.port());
    // Start rebuilds the queues from the state folder and removes the one unfinished temporary
    // file.
    const QueueRebuild rebuilt = second.alarms->Start();
    EXPECT_EQ(rebuilt.temporaryFilesRemoved, 1u);
    auto inFolder = [&](const char* folder, int from, int to) {
        std::vector<std::string> paths;
        for (int ms = from; ms <= to; ++ms)
            paths.push_back((state / folder / ("2024-5-6-7-8-9-" + std::to_string(ms) + ".jpg")).string());
        return paths;
    };
    // Alarm order is numeric: sorted as plain text, -10 would come before -8 and -9.
    EXPECT_EQ(second.vars.MailPictureQueue.snapshot(), inFolder("SendMailtempFile", 8, 10)) << "9 before 10";
    EXPECT_EQ(second.vars.UploadQueue.snapshot(), inFolder("UploadTempFile", 8, 12));
    EXPECT_EQ(second.vars.MailHintQueue.snapshot(),
              (std::vector<std::string>{"2024-5-6-7-8-9-11", "2024-5-6-7-8-9-12"}));
    // Rebuilding the queues leaves the queued files where they are.
    EXPECT_EQ(filesIn(state / "SendMailtempFile"), mailFiles) << "start-up empties nothing";

    second.vars.AlarmSendMail = second.vars.AlarmFTPUpload = true;
    second.vars.MailPictureCount = 2;
    // The loop stops once the picture queue is empty and allows at most five ticks.
    for (int i = 0; i < 5 && !second.vars.MailPictureQueue.empty(); ++i)
        ASSERT_TRUE(second.mailTick());
    // With pictures off, one more tick sends the queued hint lines.
    second.vars.MailWithPictures = false;
    ASSERT_TRUE(second.mailTick());
    for (int i = 0; i < 8 && !second.vars.UploadQueue.empty(); ++i)
        ASSERT_TRUE(second.uploadTick());

    // Counts each attached filename over all received mails. Every count must be exactly 1, and
    // every attachment must match the archived picture beside the state folder.
    std::map<std::string, int> mailed;
    std::string hintBody;
    for (const fs::path& mail : smtp.mails()) {
        const QJsonObject parsed = parseMail(mail);
        for (const auto& a : parsed["attachments"].toArray()) {
            const std::string name = a.toObject()["filename"].toString().toStdString();
            ++mailed[name];
            EXPECT_EQ(a.toObject()["hex"].toString().toStdString(),
                      toHex(readFile(fs::path(state).parent_path() / "Quorvid/AlarmImags/2024-5-6" / name)));
        }
        // A mail with no attachments carries hint lines, so only those bodies are gathered.
        if (parsed["attachments"].toArray().isEmpty())
            hintBody += parsed["body"].toString().toStdString();
    }
    EXPECT_EQ(mailed,
              (std::map<std::string, int>{
                  {"2024-5-6-7-8-9-8.jpg", 1}, {"2024-5-6-7-8-9-9.jpg", 1}, {"2024-5-6-7-8-9-10.jpg", 1}}));
    EXPECT_NE(hintBody.find("2024-5-6-7-8-9-11 happen Alarm!"), std::string::npos);
    EXPECT_NE(hintBody.find("2024-5-6-7-8-9-12 happen Alarm!"), std::string::npos);
    // Each of the five archived pictures must arrive on the FTP server unchanged.
    EXPECT_EQ(filesIn(root / "ftp-root" / "AlarmPicture").size(), 5u);
    for (const std::string& picture : archive)
        EXPECT_EQ(readFile(root / "ftp-root" / "AlarmPicture" / fs::path(picture).filename()),
                  readFile(picture));
    // Delivered work leaves no files behind in either queue folder.
    EXPECT_TRUE(filesIn(state / "SendMailtempFile").empty());
    EXPECT_TRUE(filesIn(state / "UploadTempFile").empty());
}

TEST(AlarmDeliveryShutdown, StalledTransfersEndWithinSecondsAndKeepTheirQueues)
{
    // These limits are far longer than the test's 5-second bound, so only Shutdown can end the
    // transfers in time.
    AlarmDelivery::Options patient; // nothing but the shut-down may end these transfers
    patient.mail.smtp.connectTimeoutMs = 120000;
    patient.mail.smtp.overallBaseMs = 120000;
    patient.mail.smtp.lowSpeedSeconds = 120;
    patient.ftp.overallBaseMs = 120000;
    patient.ftp.lowSpeedSeconds = 120;
    DeliveryWorld w(patient);
    SmtpServerOptions stall;
    // The SMTP server never greets, so the mail job stays at the connect stage.
    stall.stallGreeting = true;
    SmtpTestServer smtp(w.dir / "spool", stall);
    ASSERT_TRUE(smtp.running()) << smtp.error();
    FtpServerOptions slow;
    // At 64 KiB/s, the 2 MiB upload would take about 32 seconds, so it is still running when
    // Shutdown is called.
    slow.throttleBytesPerSecond = 64 << 10;
    FtpTestServer ftp(w.dir / "ftp-root", kUser, kPassword, slow);
    ASSERT_TRUE(ftp.running()) << ftp.error();
    settings::MailInfo mail = w.vars.MailSnapshot();
    mail.SMTPPort = smtp.port();
    mail.SendToAddress = "desk@example.org";
    mail.SendFromAddress = "camera@example.org";
    w.vars.SetMail(mail);
    settings::FTPInfo account = w.vars.FTPSnapshot();
    account.Port = ftp.port();
    account.UserName = kUser;
    account.Password = kPassword;
    w.vars.SetFTP(account);
    w.vars.AlarmSendMail = w.vars.AlarmFTPUpload = true;
    const fs::path picture = w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
    const fs::path upload = w.queueUpload("2024-5-6-7-8-9-1", pictureBytes(1, 2 << 20));

    w.controller->timerSendEmailTimer();
    w.controller->timerFTPUploadTimer();
    // Waits until both jobs are in flight: mail has reported msConnecting, and FTP has reported a
    // non-empty transfer text.
    ASSERT_TRUE(w.status.waitFor([](const std::vector<RecordingStatusSink::Report>& all) {
        bool connecting = false, uploading = false;
        for (const auto& r : all) {
            if (const auto* m = std::get_if<MailStatusReport>(&r))
                connecting = connecting || m->status == settings::msConnecting;
            if (const auto* f = std::get_if<FtpStatusReport>(&r))
                uploading = uploading || !f->transferText.empty();
        }
        return connecting && uploading;
    }));
    const auto before = std::chrono::steady_clock::now();
    w.delivery->Shutdown();
    // Shutdown must stop both stalled jobs in under 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(w.vars.MailReady.load());
    EXPECT_FALSE(w.vars.FTPBusy.load());
    // Interrupted work stays queued, and its files stay on disk for the next run.
    EXPECT_EQ(w.vars.MailPictureQueue.snapshot(), std::vector<std::string>{picture.string()});
    EXPECT_EQ(w.vars.UploadQueue.snapshot(), std::vector<std::string>{upload.string()});
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_TRUE(fs::exists(upload));
    EXPECT_TRUE(w.status.hints().empty()) << "a shut-down is no failure";
    EXPECT_FALSE(w.delivery->PostMailJob({})) << "nothing runs after shut-down";
}

TEST(AlarmEvents, ReportsArrivePostedWithTheirOwnData)
{
    // QCoreApplication needs argc and argv to outlive it, so they are static. The app is static
    // too and is made only if no instance exists yet.
    static int argc = 1;
    static char name[] = "alarms_events";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        static QCoreApplication app(argc, argv);

    // Records the three alarm event types as text. Any other event goes on to QObject::event.
    struct Receiver : QObject {
        bool event(QEvent* e) override
        {
            if (e->type() == kMailStatusEvent)
                seen.push_back("mail " + std::to_string(static_cast<MailStatusEvent*>(e)->report.status) +
                               " " + static_cast<MailStatusEvent*>(e)->report.text);
            else if (e->type() == kFtpStatusEvent)
                seen.push_back("ftp " + std::to_string(static_cast<FtpStatusEvent*>(e)->report.status) + " " +
                               static_cast<FtpStatusEvent*>(e)->report.transferText);
            else if (e->type() == kErrorHintEvent)
                seen.push_back("hint " + static_cast<ErrorHintEvent*>(e)->text);
            else
                return QObject::event(e);
            return true;
        }
        std::vector<std::string> seen;
    } receiver;
    PostingStatusSink sink(&receiver);
    // The reports are locals of the worker thread and are gone before the events are processed.
    // The check below therefore shows that each event carries its own copy of the data.
    std::thread worker([&] {
        MailStatusReport mail;
        mail.status = settings::msSent;
        mail.text = "Send success";
        sink.MailStatus(mail);
        FtpStatusReport ftp;
        ftp.status = settings::ftpProgress;
        ftp.transferText = "1.00 KB/s";
        sink.FtpStatus(ftp);
        sink.ErrorHint("Upload Fail !\r");
    });
    worker.join();
    // The event type values are fixed at 1027, 1028 and 1029.
    EXPECT_EQ(static_cast<int>(kMailStatusEvent), 1027);
    EXPECT_EQ(static_cast<int>(kFtpStatusEvent), 1028);
    EXPECT_EQ(static_cast<int>(kErrorHintEvent), 1029);
    // Posted events reach the receiver only here, on this thread. They arrive in posting order,
    // with msSent shown as 2 and ftpProgress as 4.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.seen,
              (std::vector<std::string>{"mail 2 Send success", "ftp 4 1.00 KB/s", "hint Upload Fail !\r"}));
}

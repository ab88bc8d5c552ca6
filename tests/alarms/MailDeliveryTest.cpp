/*
 * Drives the alarm mail path end to end against a local SMTP test server or a fake sendmail
 * program, then checks what the status window, the hint, the queue folder and the mail action show
 * afterwards. Each table case builds a DeliveryWorld with short SMTP limits and a chosen
 * certificate authority, and starts a server with that case's options. It writes the account into
 * the settings record, runs one mail tick, compares the status code sequence and hands the world
 * and server to the case's checker. failedAndKept builds the shared checker for every failure that
 * must keep the queue. Further tests cover the per-mail picture cap under a lowered open-file
 * limit, an empty queue, the sendmail route, the test mail and the body builders.
 */
#include "alarms/AlarmSettings.h"
#include "alarms/MailJob.h"

#include "settings/ResStr.h"
#include "tests/alarms/DeliveryTestSupport.h"
#include "tests/platform/mail/MailTestSupport.h"
#include "tests/platform/net/TestServers.h"
#include "tests/platform/shell/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <sys/resource.h>

using namespace quorvid;
using namespace quorvid::alarms;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// The password is searched for in status text, hints and the captured log, so it must be a string
// that would not turn up there by chance.
const std::string kPassword = "mail-Pa55word";
// One-letter aliases for the mail status codes, so an expected run reads as {S, C, K, D, T, E}:
// started, connecting, connected, sending, sent, finished. F takes the place of the remaining
// steps when a send fails, and E still follows it.
constexpr int S = settings::msStarted, F = settings::msFailed, T = settings::msSent, E = settings::msFinished,
              C = settings::msConnecting, K = settings::msConnected, D = settings::msSending;

// Keeps every failing case short, which the table loop needs because it allows each tick ten
// seconds. The CA file decides which certificate chain the client accepts.
AlarmDelivery::Options fastOptions(const fs::path& ca)
{
    AlarmDelivery::Options o;
    // The unreachable-server case must fail within this connect limit, and the stall cases must
    // fail within the overall limit.
    o.mail.smtp.connectTimeoutMs = 2000;
    o.mail.smtp.overallBaseMs = 1500;
    o.mail.smtp.lowSpeedSeconds = 60;
    o.mail.smtp.caFile = ca.string();
    o.mail.sendmailFolders = {};
    return o;
}

// The server stores the SMTP envelope (recipients, TLS flag) as JSON beside each spooled mail.
// Text that does not parse gives an empty object, so lookups in it come back undefined rather than
// throwing.
QJsonObject envelopeOf(const SmtpTestServer& server, const fs::path& mail)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(server.envelopeOf(mail))).object();
}

// Flattens each attachment to "filename=hex", so one string compare checks both name and content,
// for example "2024-5-6-7-8-9-0.jpg=" followed by the hex of picture 0. The order follows the
// parsed mail's attachment array.
std::vector<std::string> attachmentsOf(const QJsonObject& mail)
{
    std::vector<std::string> out;
    for (const auto& a : mail["attachments"].toArray())
        out.push_back(a.toObject()["filename"].toString().toStdString() + "=" +
                      a.toObject()["hex"].toString().toStdString());
    return out;
}

// Makes two separate certificate authorities. ca_ signs the server's certificate; otherCa_ is only
// handed to the client, which then cannot verify that server.
class MailDeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp ends the test before any case runs without certificates.
        ca_ = makeTestCertificates(certs_ / "tls");
        ASSERT_TRUE(ca_.ok) << ca_.error;
        otherCa_ = makeTestCertificates(certs_ / "other");
        ASSERT_TRUE(otherCa_.ok) << otherCa_.error;
    }
    TempDir certs_;
    TestCertificates ca_, otherCa_;
};

// One table row: server options, a hook that queues files and edits the account before it is
// stored, the codes expected from the first tick, and a checker run after that tick.
struct MailCase {
    const char* name;
    SmtpServerOptions server; // tlsCertificate set to "tls" means: the test CA's certificate
    std::function<void(DeliveryWorld&, settings::MailInfo&)> setup;
    std::vector<int> codes;
    std::function<void(DeliveryWorld&, const SmtpTestServer&)> check;
};

} // namespace

TEST_F(MailDeliveryTest, AlarmMailCases)
{
    // Copies the options and adds the server certificate and key signed by ca_, so the client's
    // TLS check passes unless it was given otherCa_.
    auto withTls = [&](SmtpServerOptions o) {
        o.tlsCertificate = ca_.serverCertificate;
        o.tlsKey = ca_.serverKey;
        return o;
    };
    // Turns on SMTP login as "camera", the user the secured and careless servers are set up with.
    auto login = [](settings::MailInfo& m, const std::string& password) {
        m.SMTPAuthentication = true;
        m.UserName = "camera";
        m.Password = password;
    };
    // A failure keeps the queue and the action, and tells why: the status
    // window's failure text and the hint, each with the reason.
    auto failedAndKept = [](std::size_t queued, const std::string& reason) {
        // The returned checker holds the expected queue length and reason by value, so it stays
        // valid after failedAndKept returns.
        return [queued, reason](DeliveryWorld& w, const SmtpTestServer& server) {
            EXPECT_TRUE(server.mails().empty());
            EXPECT_EQ(w.vars.MailPictureQueue.size(), queued);
            for (const std::string& file : w.vars.MailPictureQueue.snapshot())
                EXPECT_TRUE(fs::exists(file)) << file;
            const std::vector<std::string> hints = w.status.hints();
            ASSERT_EQ(hints.size(), 1u);
            const std::string connectFail =
                settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_CONNECTSERVERFAIL) + "\r";
            const std::string kept =
                settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY) + "\r";
            // rfind(x, 0) == 0 is a prefix test. Only the start of the reason is fixed, because
            // texts such as the certificate or connect reason go on with library wording that
            // varies.
            EXPECT_EQ(hints[0].rfind(connectFail + reason, 0), 0u) << hints[0];
            EXPECT_EQ(hints[0].substr(hints[0].size() - kept.size()), kept) << hints[0];
            // The status window's text ends where the reason does.
            const std::string shown = reason.back() == '\r' ? reason.substr(0, reason.size() - 1) : reason;
            bool failureShown = false;
            for (const auto& r : w.status.reports()) {
                const auto* mail = std::get_if<MailStatusReport>(&r);
                // Only failed reports are checked, because started, connecting and finished
                // reports carry other text.
                if (mail && mail->status == settings::msFailed) {
                    failureShown = true;
                    EXPECT_EQ(
                        mail->text.rfind(settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL) +
                                             "\r" + shown,
                                         0),
                        0u)
                        << mail->text;
                }
            }
            EXPECT_TRUE(failureShown);
            EXPECT_TRUE(w.vars.AlarmSendMail) << "a failure leaves the mail action on";
            EXPECT_TRUE(w.controller->timerSendEmail.Enabled()) << "and tries again";
            // Covers every report and hint, not only the failure text.
            EXPECT_EQ(w.status.everything().find(kPassword), std::string::npos);
        };
    };
    // Server setups: plain offers neither TLS nor login; secured has TLS and a login; careless
    // asks for a login without TLS; the stall setups go silent at different points; refusing
    // answers the mail with the given reply line.
    SmtpServerOptions plain;
    SmtpServerOptions secured = withTls({});
    secured.user = "camera";
    secured.password = kPassword;
    SmtpServerOptions careless;
    careless.user = "camera";
    careless.password = kPassword;
    careless.authWithoutTls = true;
    SmtpServerOptions stallGreeting;
    stallGreeting.stallGreeting = true;
    SmtpServerOptions stallData;
    stallData.stallData = 1;
    SmtpServerOptions refusing;
    refusing.refuseMail = "554 5.7.1 Pictures from cameras are not taken here";

    // Every row runs through the same loop below, so its setup only adds what differs from a plain
    // account on the test server's port.
    const MailCase cases[] = {
        {"seven pictures, five a mail, deleted after success",
         plain,
         [](DeliveryWorld& w, settings::MailInfo&) {
             // Seven pictures at the default per-mail count give one mail with the first five; the
             // last two stay queued, both in memory and as files.
             for (int i = 0; i < 7; ++i)
                 w.queueMailPicture("2024-5-6-7-8-9-" + std::to_string(i), pictureBytes(i));
         },
         {S, C, K, D, T, E},
         [](DeliveryWorld& w, const SmtpTestServer& server) {
             ASSERT_EQ(server.mails().size(), 1u);
             const auto attached = attachmentsOf(parseMail(server.mails()[0]));
             ASSERT_EQ(attached.size(), 5u);
             // The attachments keep queue order, so attachment i carries picture i's bytes under
             // its stamp name plus ".jpg".
             for (int i = 0; i < 5; ++i)
                 EXPECT_EQ(attached[static_cast<std::size_t>(i)],
                           "2024-5-6-7-8-9-" + std::to_string(i) + ".jpg=" + toHex(pictureBytes(i)));
             EXPECT_EQ(w.vars.MailPictureQueue.size(), 2u);
             EXPECT_EQ(filesIn(w.queues->Folders().mailQueue),
                       (std::vector<std::string>{"2024-5-6-7-8-9-5.jpg", "2024-5-6-7-8-9-6.jpg"}));
             EXPECT_TRUE(w.vars.AlarmSendMail);
         }},
        {"a picture deleted by hand is dropped",
         plain,
         [](DeliveryWorld& w, settings::MailInfo&) {
             // Deletes the file but leaves its queue entry. The tick must drop the missing entry
             // without failing, send the other two and leave the queue empty.
             fs::remove(w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1)));
             w.queueMailPicture("2024-5-6-7-8-9-2", pictureBytes(2));
             w.queueMailPicture("2024-5-6-7-8-9-3", pictureBytes(3));
         },
         {S, C, K, D, T, E},
         [](DeliveryWorld& w, const SmtpTestServer& server) {
             ASSERT_EQ(server.mails().size(), 1u);
             EXPECT_EQ(attachmentsOf(parseMail(server.mails()[0])).size(), 2u);
             EXPECT_TRUE(w.vars.MailPictureQueue.empty());
             EXPECT_TRUE(filesIn(w.queues->Folders().mailQueue).empty());
         }},
        {"hint mode: the alarm times, the stamps removed, no pictures",
         plain,
         [](DeliveryWorld& w, settings::MailInfo&) {
             // With pictures off, the mail lists the queued alarm stamps instead of attaching
             // files, and the stamp file is removed once they are sent.
             w.vars.MailWithPictures = false;
             w.queues->AppendHintStamp("2024-5-6-7-8-9-10");
             w.queues->AppendHintStamp("2024-5-6-7-8-10-11");
         },
         {S, C, K, D, T, E},
         [](DeliveryWorld& w, const SmtpTestServer& server) {
             ASSERT_EQ(server.mails().size(), 1u);
             const QJsonObject mail = parseMail(server.mails()[0]);
             // The stamps appear in the order they were appended, each followed by the alarm text
             // and an empty line.
             EXPECT_EQ(
                 mail["body"].toString().toStdString(),
                 "\r\nthen alarm is touch off !\r\n2024-5-6-7-8-9-10 happen Alarm!\r\n\r\n2024-5-6-7-8-10-11 "
                 "happen Alarm!\r\n\r\n");
             EXPECT_TRUE(attachmentsOf(mail).empty());
             EXPECT_TRUE(w.vars.MailHintQueue.empty());
             EXPECT_TRUE(filesIn(w.queues->Folders().mailQueue).empty())
                 << "the stamp file goes with the stamps";
         }},
        {"To, CC and BCC lists all receive it, Bcc stays out of the headers",
         plain,
         [](DeliveryWorld& w, settings::MailInfo& m) {
             // Mixed ";" and "," separators and a display name. All six addresses become envelope
             // recipients in order, while the To header is rewritten with ", " between entries.
             m.SendToAddress = "a@example.org; Desk B <b@example.org>";
             m.CCAddress = "c@example.org, d@example.org";
             m.BccAddress = "e@example.org,f@example.org";
             // A non-ASCII subject must come back unchanged after header encoding and decoding.
             m.Subject = "Bewegung erkannt – Tür 3";
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, K, D, T, E},
         [](DeliveryWorld&, const SmtpTestServer& server) {
             ASSERT_EQ(server.mails().size(), 1u);
             const QJsonObject envelope = envelopeOf(server, server.mails()[0]);
             QStringList rcpts;
             for (const auto& r : envelope["rcpts"].toArray())
                 rcpts << r.toString();
             EXPECT_EQ(rcpts.join(",").toStdString(),
                       "a@example.org,b@example.org,c@example.org,d@example.org,e@example.org,f@example.org");
             const QJsonObject headers = parseMail(server.mails()[0])["headers"].toObject();
             EXPECT_EQ(headers["To"].toString().toStdString(), "a@example.org, Desk B <b@example.org>");
             EXPECT_EQ(headers["Cc"].toString().toStdString(), "c@example.org, d@example.org");
             EXPECT_FALSE(headers.contains("Bcc"));
             EXPECT_EQ(headers["Subject"].toString().toStdString(), "Bewegung erkannt – Tür 3");
             // The Bcc addresses appear nowhere in the raw spooled mail; they exist only as
             // envelope recipients.
             EXPECT_EQ(readFile(server.mails()[0]).find("e@example.org"), std::string::npos);
         }},
        {"STARTTLS with login",
         secured,
         [&](DeliveryWorld& w, settings::MailInfo& m) {
             login(m, kPassword);
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, K, D, T, E},
         [](DeliveryWorld& w, const SmtpTestServer& server) {
             ASSERT_EQ(server.mails().size(), 1u);
             // The envelope's tls flag shows that the session was upgraded before the mail went
             // out.
             EXPECT_TRUE(envelopeOf(server, server.mails()[0])["tls"].toBool());
             EXPECT_TRUE(w.vars.MailPictureQueue.empty());
         }},
        {"an untrusted certificate is refused",
         secured,
         [&](DeliveryWorld& w, settings::MailInfo& m) {
             login(m, kPassword);
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, F, E},
         failedAndKept(1, "The server's certificate is not trusted: SSL certificate problem: ")},
        {"a server without STARTTLS never receives the password",
         careless,
         [&](DeliveryWorld& w, settings::MailInfo& m) {
             // The careless server would accept a login in the clear. The client refuses to send
             // it, and the empty auth log shows that no credentials reached the server.
             login(m, kPassword);
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, F, E},
         [&](DeliveryWorld& w, const SmtpTestServer& server) {
             failedAndKept(1, "The server does not offer STARTTLS, and the password is only ever sent "
                              "encrypted.")(w, server);
             EXPECT_EQ(server.authLog(), "");
         }},
        {"a wrong password gives the server's refusal and keeps the queue",
         secured,
         [&](DeliveryWorld& w, settings::MailInfo& m) {
             // A wrong password gives the server's 535 reply, which is quoted in the reason with
             // its trailing carriage return.
             login(m, "wrong-" + kPassword);
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, F, E},
         failedAndKept(1,
                       "The server refused the user name or password: 535 5.7.8 Authentication credentials "
                       "invalid\r")},
        {"a refused mail gives the server's own text",
         refusing,
         [](DeliveryWorld& w, settings::MailInfo&) {
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, K, D, F, E},
         failedAndKept(1, "The server answered: 554 5.7.1 Pictures from cameras are not taken here\r")},
        {"a server that is down fails within the connect time-out, and is hinted once until a mail goes out",
         plain,
         [](DeliveryWorld& w, settings::MailInfo& m) {
             // Nothing listens on this port, so the connect fails within connectTimeoutMs.
             m.SMTPPort = unusedLocalPort();
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, F, E},
         [&](DeliveryWorld& w, const SmtpTestServer& server) {
             failedAndKept(1, "The server cannot be reached: ")(w, server);
             // A second tick fails in the same way: the codes repeat, but the hint count stays at
             // one.
             ASSERT_TRUE(w.mailTick());
             EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, C, F, E, S, C, F, E}));
             EXPECT_EQ(w.status.hints().size(), 1u) << "the same failure again is not hinted again";
         }},
        {"a stall after the greeting ends at the overall limit",
         stallGreeting,
         [](DeliveryWorld& w, settings::MailInfo&) {
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
         },
         {S, C, F, E},
         failedAndKept(1, "The server did not answer in time: ")},
        {"a stall in DATA ends at the overall limit, and the next tick works",
         stallData,
         [](DeliveryWorld& w, settings::MailInfo&) {
             // Two queued pictures check that a failure in DATA keeps both of them.
             w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
             w.queueMailPicture("2024-5-6-7-8-9-2", pictureBytes(2));
         },
         {S, C, K, D, F, E},
         [&](DeliveryWorld& w, const SmtpTestServer& server) {
             failedAndKept(2, "The server did not answer in time: ")(w, server);
             // Clears the first tick's reports, so the second tick's codes are compared on their
             // own.
             w.status.clear();
             // The second tick sends both pictures in one mail, so the stall is not met again on
             // this tick.
             ASSERT_TRUE(w.mailTick());
             EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, C, K, D, T, E}));
             ASSERT_EQ(server.mails().size(), 1u);
             EXPECT_EQ(attachmentsOf(parseMail(server.mails()[0])).size(), 2u);
             EXPECT_TRUE(w.vars.MailPictureQueue.empty());
         }},
    };
    // Each case gets a fresh log capture, world and server, so no queue, status or spool carries
    // over between rows.
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const bool untrusted = std::string(c.name).find("untrusted") != std::string::npos;
        DeliveryWorld w(fastOptions(untrusted ? otherCa_.caCertificate : ca_.caCertificate));
        SmtpTestServer server(w.dir / "spool", c.server);
        ASSERT_TRUE(server.running()) << server.error();
        // The port and addresses are set before setup runs, so a row can still override them (the
        // unreachable-server row replaces the port); SetMail afterwards stores the result.
        settings::MailInfo mail = w.vars.MailSnapshot();
        mail.SMTPPort = server.port();
        mail.SendToAddress = "desk@example.org";
        mail.SendFromAddress = "camera@example.org";
        w.vars.AlarmSendMail = true;
        c.setup(w, mail);
        w.vars.SetMail(mail);
        // Wall time is measured around the tick to show that the time-outs bound even the stall
        // cases.
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.mailTick());
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << "within the limits";
        EXPECT_EQ(w.status.mailCodes(), c.codes);
        c.check(w, server);
        EXPECT_EQ(log.all().find(kPassword), std::string::npos) << log.all();
    }
}

// Every picture of a mail is held open while the mail goes out. Under an
// open-file limit smaller than the queue, a hand-edited count far beyond the
// settings window's range still sends a mail of at most 100 pictures, and
// the others wait for the next tick.
TEST_F(MailDeliveryTest, AHugePictureCountSendsAtMostOneHundredPerMail)
{
    DeliveryWorld w(fastOptions(ca_.caCertificate));
    SmtpTestServer server(w.dir / "spool");
    ASSERT_TRUE(server.running()) << server.error();
    settings::MailInfo mail = w.vars.MailSnapshot();
    mail.SMTPPort = server.port();
    mail.SendToAddress = "desk@example.org";
    mail.SendFromAddress = "camera@example.org";
    w.vars.SetMail(mail);
    w.vars.AlarmSendMail = true;
    w.vars.MailPictureCount = 5000;

    // Counts the descriptors already open by listing /proc/self/fd. The limit leaves room for 160
    // more, and the queue is 40 beyond the limit. For example, with 20 open the limit is 180 and
    // 220 pictures are queued.
    const auto openFiles =
        static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
    const rlim_t limit = openFiles + 160;
    const int queued = static_cast<int>(limit) + 40;
    for (int i = 0; i < queued; ++i)
        w.queueMailPicture("2024-5-6-7-8-9-" + std::to_string(i), pictureBytes(i, 64));

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The limit is only lowered, so restoring it stays within the hard limit and needs no
    // privilege.
    ASSERT_GT(before.rlim_cur, limit) << "the limit only ever goes down here";
    // The destructor restores the limit on every way out, including an early return from a failed
    // ASSERT.
    struct RestoreLimit {
        rlimit saved;
        ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    } restore{before};
    rlimit lowered = before;
    lowered.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_TRUE(w.mailTick());
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, C, K, D, T, E}));
    ASSERT_EQ(server.mails().size(), 1u);
    const auto attached = attachmentsOf(parseMail(server.mails()[0]));
    // The count of 5000 is capped at kMaxMailPictureCount. Pictures 0 to 99 go into the mail, and
    // picture 100 heads the rest of the queue.
    ASSERT_EQ(attached.size(), static_cast<std::size_t>(kMaxMailPictureCount));
    EXPECT_EQ(attached.front(), "2024-5-6-7-8-9-0.jpg=" + toHex(pictureBytes(0, 64)));
    EXPECT_EQ(attached.back(), "2024-5-6-7-8-9-99.jpg=" + toHex(pictureBytes(99, 64)));
    EXPECT_EQ(w.vars.MailPictureQueue.size(), static_cast<std::size_t>(queued - kMaxMailPictureCount));
    EXPECT_EQ(w.vars.MailPictureQueue.first(1),
              std::vector<std::string>{(w.queues->Folders().mailQueue / "2024-5-6-7-8-9-100.jpg").string()});
}

// Calls the timer handler itself, waits for the worker to finish and pass its reports to the
// controller, then expects no status window and the mail timer switched off.
TEST_F(MailDeliveryTest, NothingQueuedStopsTheTimerWithoutAWindow)
{
    DeliveryWorld w(fastOptions(ca_.caCertificate));
    w.vars.AlarmSendMail = true;
    w.controller->timerSendEmail.SetEnabled(true);
    const std::size_t before = w.status.size();
    w.controller->timerSendEmailTimer();
    ASSERT_TRUE(w.status.waitForMailEnd(before));
    // MailReady is polled rather than read once, because it is set by the worker thread.
    ASSERT_TRUE(eventually([&] { return w.vars.MailReady.load(); }));
    w.status.deliverTo(*w.controller);
    EXPECT_TRUE(w.status.mailCodes().empty()) << "no status window";
    EXPECT_FALSE(w.controller->timerSendEmail.Enabled());
}

TEST_F(MailDeliveryTest, DefaultAccountsGoThroughSendmailWithAddressesInHeadersOnly)
{
    // Runs once with a sendmail that succeeds and once with one that exits 1 and writes "no luck".
    for (const int exitCode : {0, 1}) {
        SCOPED_TRACE(exitCode);
        FakeSendmail sendmail(exitCode, "no luck");
        DeliveryWorld w(fastOptions(ca_.caCertificate));
        settings::MailInfo mail = w.vars.MailSnapshot();
        mail.SendToAddress = "desk@example.org";
        mail.CCAddress = "cc@example.org";
        mail.BccAddress = "hidden@example.org";
        w.vars.SetMail(mail);
        w.vars.UseDefaultMailClient = true;
        w.vars.AlarmSendMail = true;
        const fs::path picture = w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
        ASSERT_TRUE(w.mailTick());
        ASSERT_TRUE(sendmail.ran());
        // -t makes sendmail take the recipients from the headers, and -oi stops a line with a
        // single dot from ending the message.
        EXPECT_EQ(sendmail.arguments(), (std::vector<std::string>{"-t", "-oi"}));
        const std::string message = sendmail.message();
        EXPECT_NE(message.find("To: desk@example.org"), std::string::npos);
        EXPECT_NE(message.find("Bcc: hidden@example.org"), std::string::npos)
            << "sendmail -t reads and drops it";
        EXPECT_NE(message.find("filename=\"2024-5-6-7-8-9-1.jpg\""), std::string::npos);
        if (exitCode == 0) {
            // The sendmail route has no connect steps, only started, sent and finished. On success
            // the picture file is deleted.
            EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, T, E}));
            EXPECT_FALSE(fs::exists(picture));
            continue;
        }
        // On failure the file and its queue entry stay, the action stays on, and one hint gives
        // the exit status and the program's output.
        EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, F, E}));
        EXPECT_TRUE(fs::exists(picture)) << "a failure keeps the queue and the file";
        EXPECT_EQ(w.vars.MailPictureQueue.size(), 1u);
        EXPECT_TRUE(w.vars.AlarmSendMail);
        const std::vector<std::string> hints = w.status.hints();
        ASSERT_EQ(hints.size(), 1u);
        EXPECT_EQ(hints[0].rfind(settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL) +
                                     "\rThe mail program failed: ",
                                 0),
                  0u)
            << hints[0];
        EXPECT_NE(hints[0].find("exited with status 1: no luck\r"), std::string::npos) << hints[0];
    }
}

// Without a sendmail program the default accounts cannot send: the user is
// told which program is missing and where the other way is, in the status
// window and the hint, and the pictures wait with the action on.
TEST_F(MailDeliveryTest, NoSendmailProgramIsNamedAndPointsToTheSmtpSettings)
{
    TempDir emptyPath;
    // PATH points at an empty folder, so no sendmail program can be found.
    ScopedEnv path("PATH", emptyPath.path().string());
    DeliveryWorld w(fastOptions(ca_.caCertificate));
    settings::MailInfo mail = w.vars.MailSnapshot();
    mail.SendToAddress = "desk@example.org";
    w.vars.SetMail(mail);
    w.vars.UseDefaultMailClient = true;
    w.vars.AlarmSendMail = true;
    const fs::path picture = w.queueMailPicture("2024-5-6-7-8-9-1", pictureBytes(1));
    ASSERT_TRUE(w.mailTick());

    const std::string reason =
        "The default accounts need the mail program \"sendmail\", which is not installed. Install a mail "
        "system that provides it, or choose custom accounts in the e-mail settings and enter an SMTP server.";
    EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, F, E}));
    for (const auto& r : w.status.reports()) {
        if (const auto* m = std::get_if<MailStatusReport>(&r); m && m->status == settings::msFailed) {
            // The built-in English failure text is followed directly by the reason.
            EXPECT_EQ(m->text, "Send an e-mail failure!\r" + reason);
        }
    }
    // The hint has exactly one entry: the failure text, the reason and the kept-for-retry text,
    // each followed by a carriage return.
    EXPECT_EQ(w.status.hints(),
              std::vector<std::string>{"Send an e-mail failure!\r" + reason + "\r" +
                                       settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY) +
                                       "\r"});
    EXPECT_TRUE(w.vars.AlarmSendMail);
    EXPECT_TRUE(w.controller->timerSendEmail.Enabled());
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_EQ(w.vars.MailPictureQueue.size(), 1u);
}

// The test mail goes to a port where nothing listens, so it fails. Every report is flagged as a
// test mail, no hint is raised, and the alarm mail action keeps its value.
TEST_F(MailDeliveryTest, TestMailRunsOnTheWorkerAndLeavesTheAlarmMailAlone)
{
    DeliveryWorld w(fastOptions(ca_.caCertificate));
    w.vars.AlarmSendMail = true;
    TestMailSetup setup;
    setup.account = w.vars.MailSnapshot();
    setup.account.SMTPPort = unusedLocalPort();
    setup.account.SendToAddress = "desk@example.org";
    setup.account.SendFromAddress = "camera@example.org";
    setup.language = settings::currentLanguage();
    ASSERT_TRUE(w.delivery->PostTestMail(setup));
    // The test mail runs on the worker, so the test waits for its end report and then passes the
    // reports to the controller.
    ASSERT_TRUE(w.status.waitForMailEnd());
    w.status.deliverTo(*w.controller);
    EXPECT_EQ(w.status.mailCodes(), (std::vector<int>{S, C, F, E}));
    for (const auto& r : w.status.reports())
        EXPECT_TRUE(std::get<MailStatusReport>(r).testMail);
    EXPECT_TRUE(w.status.hints().empty());
    EXPECT_TRUE(w.vars.AlarmSendMail);
}

TEST(MailBodies, BothModesAsTheyAreSent)
{
    // PictureMailBody puts a carriage return between the body and the block, which here already
    // begins with CRLF.
    EXPECT_EQ(PictureMailBody("Body", "\r\nblock"), "Body\r\r\nblock");
    // In the expected hint body each stamp carries the suffix and a carriage return, and an extra
    // carriage return stands between stamps.
    EXPECT_EQ(HintMailBody("Body", "", {"s1", "s2"}, " happen Alarm!"),
              "\rBody\rs1 happen Alarm!\r\rs2 happen Alarm!\r");
    settings::MailInfo account;
    // PrepareMail rejects words around an address and a CC that carries CRLF plus a Bcc header. A
    // single plain To gives exactly one envelope recipient.
    account.SendToAddress = "call a@b.com now";
    EXPECT_FALSE(PrepareMail(account, "x", {}).ok);
    account.SendToAddress = "a@b.com";
    account.CCAddress = "c@d.org\r\nBcc: x@y.org";
    EXPECT_FALSE(PrepareMail(account, "x", {}).ok);
    account.CCAddress.clear();
    const PreparedMail mail = PrepareMail(account, "x", {});
    ASSERT_TRUE(mail.ok) << mail.error;
    EXPECT_EQ(mail.envelope.recipients, std::vector<std::string>{"a@b.com"});
}

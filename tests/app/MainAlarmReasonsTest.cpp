// Why an alarm mail or upload fails, as the user sees it: the main window
// with the program's alarms takes up a queued alarm picture at start and
// sends it to a local server (aiosmtpd, pyftpdlib) that turns it down; the
// mail or upload status window and the hint window must carry the server's
// reason after their usual text, never a password, and the action stays on.
#include "alarms/widgets/HintForm.h"
#include "app/MainAlarms.h"
#include "app/MainUnit.h"
#include "app/WaitingForm.h"
#include "platform/log/Log.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/platform/net/TestServers.h"
#include "tests/platform/shell/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::LangKey;

const std::string kMailPassword = "mail-Pa55word";
const std::string kFtpPassword = "ftp-Pa55word";

enum class Road { Smtp, Sendmail, Ftp };

struct ReasonCase {
    const char* name;
    Road road;
    std::function<SmtpServerOptions(const TestCertificates&)> smtpServer;
    // Capture.ini lines of the account (the password in it is what the account says).
    std::string account;
    bool otherCa = false; // the program trusts another CA than the server's
    // What the status window and the hint must show after their usual text.
    std::string reason;
};

std::string settingsFor(const ReasonCase& c, int smtpPort, int ftpPort)
{
    std::string text = "[Capture]\n"
                       "bSendEmail=" +
                       std::string(c.road == Road::Ftp ? "0" : "1") +
                       "\n"
                       "bFTPUpload=" +
                       std::string(c.road == Road::Ftp ? "1" : "0") +
                       "\n"
                       "bDefaultSend=" +
                       std::string(c.road == Road::Sendmail ? "1" : "0") +
                       "\n"
                       "bCustomSend=" +
                       std::string(c.road == Road::Sendmail ? "0" : "1") +
                       "\n"
                       "SMTPHost=127.0.0.1\n"
                       "SMTPPort=" +
                       std::to_string(smtpPort) +
                       "\n"
                       "SendToAddress=desk@example.org\n"
                       "SendFromAddress=camera@example.org\n"
                       "EmaiSendsAlternation=1\n"
                       "SendPictureOrOnlyHint=1\n"
                       "FTPHostAddress=127.0.0.1\n"
                       "FTPPort=" +
                       std::to_string(ftpPort) +
                       "\n"
                       "FTPUserName=camera\n"
                       "FTPFolder=AlarmPicture\n"
                       "isContinuedUpload=1\n";
    // The account lines go last, so they land in the [Capture] section after the shared keys.
    return text + c.account;
}

// The window's texts that show now: the status windows' and the hint's.
std::string shownTexts(app::TfrmMain& w)
{
    std::string shown;
    // A missing or hidden form adds nothing. Each visible text ends in a newline, so texts from
    // different windows stay apart.
    for (app::TfrmWaiting* form : {w.MailWaitingForm.data(), w.FtpWaitingForm.data()})
        if (form && form->isVisible())
            shown += form->Text().toStdString() + "\n";
    if (w.HintForm && w.HintForm->isVisible())
        shown += w.HintForm->HintText().toStdString() + "\n";
    return shown;
}

TEST(MainAlarmReasons, TheStatusAndHintWindowsTellTheServersReasonAndNoPassword)
{
    TempDir certificates;
    const TestCertificates ca = makeTestCertificates(certificates / "tls");
    ASSERT_TRUE(ca.ok) << ca.error;
    // This is a second, separate certificate set, used only where a case wants the program to
    // trust a CA that did not sign the server's certificate.
    const TestCertificates otherCa = makeTestCertificates(certificates / "other");
    ASSERT_TRUE(otherCa.ok) << otherCa.error;
    // This builds a server that needs TLS and the login camera/kMailPassword. It takes the
    // certificates as a parameter, so the loop always hands it the server's own set, ca.
    const auto secured = [](const TestCertificates& c) {
        SmtpServerOptions o;
        o.tlsCertificate = c.serverCertificate;
        o.tlsKey = c.serverKey;
        o.user = "camera";
        o.password = kMailPassword;
        return o;
    };
    // The string ends in "Pasword=", so each case appends the right or wrong password and a
    // newline.
    const std::string login = "bSMTPIdentity=1\nUserName=camera\nPasword=";

    // A case with an empty smtpServer starts no SMTP server. The sendmail and FTP cases rely on
    // that.
    const ReasonCase cases[] = {
        {"login refused", Road::Smtp, secured, login + "wrong-" + kMailPassword + "\n", false,
         "The server refused the user name or password: 535 5.7.8 Authentication credentials invalid"},
        {"no STARTTLS while the account logs in", Road::Smtp,
         [](const TestCertificates&) {
             SmtpServerOptions o;
             o.user = "camera";
             o.password = kMailPassword;
             // There are no TLS files here, so the server can take the login but cannot offer
             // STARTTLS. The expected reason is the program declining to send the password.
             o.authWithoutTls = true;
             return o;
         },
         login + kMailPassword + "\n", false,
         "The server does not offer STARTTLS, and the password is only ever sent encrypted."},
        {"certificate not trusted", Road::Smtp, secured, login + kMailPassword + "\n", true,
         "The server's certificate is not trusted: SSL certificate problem: unable to get local issuer "
         "certificate"},
        {"a 5xx reply", Road::Smtp,
         [](const TestCertificates&) {
             SmtpServerOptions o;
             // There is no user here, and the account says bSMTPIdentity=0, so no login is tried.
             // The server's refusal text must come back verbatim after "The server answered: ".
             o.refuseMail = "552 5.3.4 The alarm pictures exceed the mailbox's size limit";
             return o;
         },
         "bSMTPIdentity=0\nPasword=" + kMailPassword + "\n", false,
         "The server answered: 552 5.3.4 The alarm pictures exceed the mailbox's size limit"},
        {"no sendmail program for the default accounts",
         Road::Sendmail,
         {},
         "Pasword=" + kMailPassword + "\n",
         false,
         "The default accounts need the mail program \"sendmail\", which is not installed. Install a mail "
         "system "
         "that provides it, or choose custom accounts in the e-mail settings and enter an SMTP server."},
        {"FTP login refused",
         Road::Ftp,
         {},
         "FTPPassword=wrong-" + kFtpPassword + "\n",
         false,
         "The server refused the user name or password: 530 Authentication failed."},
    };
    // The servers, temporary folders, environment and fixture are all declared inside the loop, so
    // each case builds its own and they go away before the next one.
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        // These are optional so that a server is only built when the case needs it.
        std::optional<SmtpTestServer> smtp;
        if (c.smtpServer) {
            smtp.emplace(work / "spool", c.smtpServer(ca));
            // A failed ASSERT here ends the whole test, not just this case.
            ASSERT_TRUE(smtp->running()) << smtp->error();
        }
        std::optional<FtpTestServer> ftp;
        if (c.road == Road::Ftp) {
            ftp.emplace(work / "ftp-root", "camera", kFtpPassword);
            ASSERT_TRUE(ftp->running()) << ftp->error();
        }
        std::optional<TempDir> noPrograms;
        std::optional<ScopedEnv> path;
        // PATH is set to a new empty folder, and at 177 sendmailFolders is emptied, so no sendmail
        // program can be found.
        if (c.road == Road::Sendmail) {
            noPrograms.emplace();
            path.emplace("PATH", noPrograms->path().string());
        }

        alarms::Alarms::Options options;
        options.sound = {"fakesink", true};
        // The short connect timeouts and overall limits keep every failure well within the 60000
        // ms wait below.
        options.delivery.mail.smtp.connectTimeoutMs = 2000;
        options.delivery.mail.smtp.overallBaseMs = 10000;
        // With otherCa set, the program trusts the other set's CA while the server shows a
        // certificate from ca. That is why the verification fails with "unable to get local issuer
        // certificate".
        options.delivery.mail.smtp.caFile = (c.otherCa ? otherCa : ca).caCertificate.string();
        options.delivery.mail.sendmailFolders = {};
        options.delivery.ftp.connectTimeoutMs = 2000;
        options.delivery.ftp.overallBaseMs = 10000;
        MainSetup setup = simulatedDevices();
        // The fake clock is turned off, so the network timeouts and the polling run on real time.
        setup.fakeClock = false;
        setup.settingsFile =
            settingsFor(c, smtp ? smtp->port() : unusedLocalPort(), ftp ? ftp->port() : unusedLocalPort());
        // Logs are captured and set to debug before the program starts, so even debug lines are
        // searched for passwords at 229.
        LogCapture logs;
        platform::setLogThresholds("debug");
        MainFixture f(setup);

        // An alarm picture left queued by the last run is taken up at start.
        const fs::path queue =
            f.stateFolder() + (c.road == Road::Ftp ? "UploadTempFile" : "SendMailtempFile");
        fs::create_directories(queue);
        std::ofstream(queue / "2024-5-6-7-8-9-10.jpg", std::ios::binary) << "picture";
        // The delivery options are attached to setup after the fixture is built and take effect
        // through f.start(setup).
        setup.alarms = app::MotionAlarmsWith(options);
        f.start(setup);
        app::TfrmMain& w = f.window();

        // The FTP status is "FTP:  ", the fail text and a space, followed by the reason. The mail
        // status is the fail text and a newline, followed by the reason.
        const std::string status =
            c.road == Road::Ftp ? "FTP:  " + settings::Lang(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL) + " "
                                : settings::Lang(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL) + "\n";
        // The sendmail case uses SENDMAILFAIL, the FTP case uses FTPCONNECTFAIL, and the other
        // mail cases use CONNECTSERVERFAIL. The text goes through ToDisplayText, and the reason
        // follows after a newline.
        const std::string hint =
            settings::ToDisplayText(
                settings::Lang(c.road == Road::Ftp        ? LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL
                               : c.road == Road::Sendmail ? LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL
                                                          : LangKey::IDS_MOTIONDETECTION_CONNECTSERVERFAIL)) +
            "\n";
        std::string statusSeen, hintSeen, everythingShown;
        // The lambda is polled until it returns true or 60000 ms pass. everythingShown gathers the
        // texts from every poll, so a password shown only briefly is still caught.
        const bool seen = QTest::qWaitFor(
            [&] {
                everythingShown += shownTexts(w);
                app::TfrmWaiting* form =
                    c.road == Road::Ftp ? w.FtpWaitingForm.data() : w.MailWaitingForm.data();
                // rfind(status, 0) == 0 is a prefix test, so status texts that do not start with
                // the failure text are skipped. The last matching text wins.
                if (form && form->isVisible() && form->Text().toStdString().rfind(status, 0) == 0)
                    statusSeen = form->Text().toStdString();
                if (w.HintForm && w.HintForm->isVisible())
                    hintSeen = w.HintForm->HintText().toStdString();
                return !statusSeen.empty() && !hintSeen.empty();
            },
            60000);
        EXPECT_TRUE(seen) << "status: " << statusSeen << "\nhint: " << hintSeen;
        // The status must end right after the reason.
        EXPECT_EQ(statusSeen, status + c.reason);
        // The hint only has to start with its usual text, the reason and a newline. More may
        // follow, such as the retry note checked next.
        EXPECT_EQ(hintSeen.rfind(hint + c.reason + "\n", 0), 0u) << hintSeen;
        EXPECT_NE(hintSeen.find(settings::Lang(LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY)), std::string::npos)
            << hintSeen;
        // The alarm's action flag for this road must still be on after the failure.
        EXPECT_TRUE(c.road == Road::Ftp ? GlobalVars.AlarmFTPUpload : GlobalVars.AlarmSendMail)
            << "the action stays on";
        EXPECT_TRUE(fs::exists(queue / "2024-5-6-7-8-9-10.jpg")) << "the picture waits for the next try";
        // Both passwords are searched for in every case, whatever the road.
        for (const std::string& password : {kMailPassword, kFtpPassword}) {
            EXPECT_EQ(everythingShown.find(password), std::string::npos) << everythingShown;
            for (const std::string& line : logs.lines())
                EXPECT_EQ(line.find(password), std::string::npos) << line;
        }
        // The log threshold is set back at the end of each pass through the loop.
        platform::setLogThresholds("");
    }
}

} // namespace
} // namespace quorvid::test

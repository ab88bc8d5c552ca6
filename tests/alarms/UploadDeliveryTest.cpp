/*
 * Drives the FTP upload of queued alarm pictures against a local test FTP server. Each fixture
 * test builds a DeliveryWorld, points its FTP account at the server, queues files and runs upload
 * ticks. It then checks the server's folder, the queue, the files left on disk, and the status
 * codes, reports and hints the world records. SetUp makes test certificates for every test so FTPS
 * runs can verify the server. isProgressLine checks the format of transfer lines, and the last
 * test pins FtpProgressLine's output with worked values.
 */
#include "alarms/UploadJob.h"

#include "alarms/AlarmSettings.h"
#include "settings/ResStr.h"
#include "tests/alarms/DeliveryTestSupport.h"
#include "tests/platform/net/TestServers.h"

#include <gtest/gtest.h>

using namespace quorvid;
using namespace quorvid::alarms;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "camera";
// A distinctive password, so the leak checks can search for it in status texts and logs.
const std::string kPassword = "ftp-Pa55word";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "<digits>.<2 digits> KB/s; Time remaining " then three "%2d" numbers between colons.
bool isProgressLine(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    // At least one digit, a dot, then exactly two digits; the size check guards the two digit
    // reads.
    if (i == 0 || text.compare(i, 1, ".") != 0 || i + 3 > text.size() || !isDigit(text[i + 1]) ||
        !isDigit(text[i + 2]))
        return false;
    i += 3;
    const std::string middle = " KB/s; Time remaining ";
    if (text.compare(i, middle.size(), middle) != 0)
        return false;
    i += middle.size();
    for (int field = 0; field < 3; ++field) {
        // Each field is two characters like "%2d": a digit or padding space, then a digit.
        if (i + 2 > text.size() || !(isDigit(text[i]) || text[i] == ' ') || !isDigit(text[i + 1]))
            return false;
        i += 2;
        // A colon follows only the first two fields.
        if (field < 2 && text.compare(i++, 1, ":") != 0)
            return false;
    }
    // Anything trailing the third field fails the match.
    return i == text.size();
}

class UploadDeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The certificates go under certs_ so they share the fixture's lifetime.
        ca_ = makeTestCertificates(certs_ / "tls");
        ASSERT_TRUE(ca_.ok) << ca_.error;
    }
    // The CA file lets FTPS verification accept the test server's certificate; the connect timeout
    // bounds how long an unreachable server can hold a tick.
    AlarmDelivery::Options options() const
    {
        AlarmDelivery::Options o;
        o.ftp.connectTimeoutMs = 2000;
        o.ftp.overallBaseMs = 10000;
        o.ftp.caFile = ca_.caCertificate.string();
        return o;
    }
    // Edits a snapshot of the FTP settings and writes it back whole, keeping every other field,
    // and switches alarm uploads on.
    void account(DeliveryWorld& w, int port, const std::string& password = kPassword, bool active = false,
                 bool tls = false)
    {
        settings::FTPInfo ftp = w.vars.FTPSnapshot();
        ftp.Port = port;
        ftp.UserName = kUser;
        ftp.Password = password;
        ftp.ActiveMode = active;
        ftp.ExplicitTLS = tls;
        w.vars.SetFTP(ftp);
        w.vars.AlarmFTPUpload = true;
    }
    TempDir certs_;
    TestCertificates ca_;
};

} // namespace

TEST_F(UploadDeliveryTest, OneFilePerRunIntoTheFolderInEveryMode)
{
    struct Case {
        const char* name;
        bool active, tls;
    };
    for (const Case& c :
         {Case{"passive", false, false}, Case{"active", true, false}, Case{"FTPS", false, true}}) {
        SCOPED_TRACE(c.name);
        DeliveryWorld w(options());
        const fs::path root = w.dir / "ftp-root";
        // AlarmPicture2 shares a prefix with the target folder; it must stay empty, so the upload
        // does not land in a folder that only starts with the right name.
        fs::create_directories(root / "AlarmPicture2");
        FtpServerOptions serverOptions;
        if (c.tls) {
            serverOptions.tlsCertificate = ca_.serverCertificate;
            serverOptions.tlsKey = ca_.serverKey;
        }
        FtpTestServer server(root, kUser, kPassword, serverOptions);
        ASSERT_TRUE(server.running()) << server.error();
        account(w, server.port(), kPassword, c.active, c.tls);
        const fs::path first = w.queueUpload("2024-5-6-7-8-9-1", pictureBytes(1));
        const fs::path second = w.queueUpload("2024-5-6-7-8-9-2", pictureBytes(2));

        // Each tick uploads one file, the first queued, and deletes it locally.
        ASSERT_TRUE(w.uploadTick());
        EXPECT_EQ(readFile(root / "AlarmPicture" / first.filename()), pictureBytes(1));
        EXPECT_FALSE(fs::exists(first)) << "deleted once uploaded";
        EXPECT_TRUE(fs::exists(second));
        EXPECT_EQ(w.vars.UploadQueue.snapshot(), std::vector<std::string>{second.string()});
        EXPECT_EQ(w.vars.FTPCurrentFolder, "AlarmPicture");
        const std::vector<int> codes = w.status.ftpCodes();
        // At least a start code, something in between and a finish code.
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes.front(), settings::ftpStarted);
        EXPECT_EQ(codes.back(), settings::ftpFinished);
        EXPECT_TRUE(fs::is_empty(root / "AlarmPicture2"));

        ASSERT_TRUE(w.uploadTick());
        EXPECT_EQ(readFile(root / "AlarmPicture" / second.filename()), pictureBytes(2));
        EXPECT_TRUE(w.vars.UploadQueue.empty());
        EXPECT_TRUE(filesIn(w.queues->Folders().uploadQueue).empty());
        EXPECT_TRUE(w.status.hints().empty());
    }
}

TEST_F(UploadDeliveryTest, ARefusedFileMovesBackStaysQueuedAndHintsOnce)
{
    DeliveryWorld w(options());
    const fs::path root = w.dir / "ftp-root";
    FtpServerOptions serverOptions;
    // The server rejects this one name, so only the first file fails.
    serverOptions.refusedNames = {"2024-5-6-7-8-9-1.jpg"};
    FtpTestServer server(root, kUser, kPassword, serverOptions);
    ASSERT_TRUE(server.running()) << server.error();
    account(w, server.port());
    const fs::path refused = w.queueUpload("2024-5-6-7-8-9-1", pictureBytes(1));
    const fs::path b = w.queueUpload("2024-5-6-7-8-9-2", pictureBytes(2));
    const fs::path c = w.queueUpload("2024-5-6-7-8-9-3", pictureBytes(3));

    ASSERT_TRUE(w.uploadTick());
    // The refused file moves to the end of the queue so the files behind it go first.
    EXPECT_EQ(w.vars.UploadQueue.snapshot(),
              (std::vector<std::string>{b.string(), c.string(), refused.string()}));
    ASSERT_TRUE(w.uploadTick());
    ASSERT_TRUE(w.uploadTick());
    EXPECT_TRUE(fs::exists(root / "AlarmPicture" / b.filename()));
    EXPECT_TRUE(fs::exists(root / "AlarmPicture" / c.filename()));
    // The fourth tick reaches the refused file again; it fails again and stays on disk and in the
    // queue.
    ASSERT_TRUE(w.uploadTick()); // tried again
    EXPECT_EQ(w.vars.UploadQueue.snapshot(), std::vector<std::string>{refused.string()});
    EXPECT_TRUE(fs::exists(refused));
    EXPECT_TRUE(w.vars.AlarmFTPUpload) << "one refused file does not switch uploads off";
    // The hint holds the path, a colon, the failure text, the server's reply and the retry text,
    // each ending in "\r". There is one hint although the file failed twice.
    EXPECT_EQ(w.status.hints(),
              std::vector<std::string>{refused.string() + ":" +
                                       settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL) +
                                       "\rThe server answered: 550 Not allowed.\r" +
                                       settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY) +
                                       "\r"});
}

// A server that is down or refuses the login keeps uploads on: the files
// wait, the next try comes after a delay, and the user is told why (once,
// until an upload works).
TEST_F(UploadDeliveryTest, ADownServerOrAWrongPasswordKeepsUploadsOnAndTellsWhy)
{
    struct Case {
        const char* name;
        bool down;
        std::string reason;
    };
    // The "down" reason is only the message's start, since a port number follows it; the password
    // reason ends in "\r" because it is a whole hint line.
    for (const Case& c :
         {Case{"down", true, "The server cannot be reached: Failed to connect to 127.0.0.1 port "},
          Case{"wrong password", false,
               "The server refused the user name or password: 530 Authentication failed.\r"}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DeliveryWorld w(options());
        FtpTestServer server(w.dir / "ftp-root", kUser, kPassword);
        ASSERT_TRUE(server.running()) << server.error();
        // The down case keeps the right password but uses a port with no server; the other case
        // uses the real server with a wrong password.
        account(w, c.down ? unusedLocalPort() : server.port(), c.down ? kPassword : "wrong-" + kPassword);
        const fs::path file = w.queueUpload("2024-5-6-7-8-9-1", pictureBytes(1));
        ASSERT_TRUE(w.uploadTick());
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(w.vars.UploadQueue.size(), 1u);
        EXPECT_TRUE(w.vars.AlarmFTPUpload) << "a failure switches nothing off";
        EXPECT_TRUE(w.controller->timerFTPUpload.Enabled());
        // An interval above the continuous-upload interval shows that the retry is delayed.
        EXPECT_GT(w.controller->timerFTPUpload.Interval(), kContinuousUploadMs) << "the next try waits";
        const std::vector<std::string> hints = w.status.hints();
        ASSERT_EQ(hints.size(), 1u);
        // rfind at position 0 returning 0 is a starts-with test.
        EXPECT_EQ(hints[0].rfind(settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL) +
                                     "\r" + c.reason,
                                 0),
                  0u)
            << hints[0];
        // Status lines carry the reason without the hint's trailing "\r".
        const std::string shown =
            c.reason.back() == '\r' ? c.reason.substr(0, c.reason.size() - 1) : c.reason;
        bool failureShown = false;
        for (const FtpStatusReport& r : w.status.ftpReports()) {
            if (r.failed) {
                failureShown = true;
                EXPECT_EQ(r.statusText.rfind("Upload Fail ! " + shown, 0), 0u) << r.statusText;
            }
        }
        EXPECT_TRUE(failureShown);
        // A second failed tick must not repeat the hint.
        ASSERT_TRUE(w.uploadTick());
        EXPECT_EQ(w.status.hints().size(), 1u) << "said once until an upload works";
        // The password must appear in neither status texts nor logs.
        EXPECT_EQ(w.status.everything().find(kPassword), std::string::npos);
        EXPECT_EQ(log.all().find(kPassword), std::string::npos);
    }
}

TEST_F(UploadDeliveryTest, AThrottledServerGivesProgressLines)
{
    AlarmDelivery::Options o = options();
    o.progressIntervalMs = 0; // every step of the transfer
    DeliveryWorld w(o);
    FtpServerOptions serverOptions;
    // The picture's size argument, 2 << 20, is twice the throttle's 1 << 20 bytes per second. With
    // an interval of zero, the slowed transfer is reported at every step.
    serverOptions.throttleBytesPerSecond = 1 << 20;
    FtpTestServer server(w.dir / "ftp-root", kUser, kPassword, serverOptions);
    ASSERT_TRUE(server.running()) << server.error();
    account(w, server.port());
    w.queueUpload("2024-5-6-7-8-9-1", pictureBytes(1, 2 << 20));
    ASSERT_TRUE(w.uploadTick());
    int lines = 0;
    for (const FtpStatusReport& r : w.status.ftpReports()) {
        // Reports without transfer text are plain status reports and are skipped.
        if (r.transferText.empty())
            continue;
        ++lines;
        EXPECT_TRUE(isProgressLine(r.transferText)) << r.transferText;
        EXPECT_EQ(r.statusText, "Uploading 2024-5-6-7-8-9-1.jpg");
    }
    EXPECT_GE(lines, 2);
    EXPECT_TRUE(w.vars.UploadQueue.empty());
}

TEST(FtpProgressLine, FormatsSpeedAndTimeLeft)
{
    EXPECT_TRUE(isProgressLine("12.50 KB/s; Time remaining  0:17: 4"));
    EXPECT_FALSE(isProgressLine("12.5 KB/s; Time remaining  0:17: 4"));
    EXPECT_FALSE(isProgressLine("12.50 KB/s; Time remaining 0:17:4"));
    // Zero speed gives an empty line rather than a time.
    EXPECT_EQ(FtpProgressLine(0, 1000), "");
    EXPECT_EQ(FtpProgressLine(12.5, 0), "12.50 KB/s; Time remaining  0: 0: 0");
    // 12800 KB at 12.5 KB/s is 1024 s, which is 17 min 4 s.
    EXPECT_EQ(FtpProgressLine(12.5, 12800 * 1024), "12.50 KB/s; Time remaining  0:17: 4");
    // 1 KB at 0.004 KB/s is 250 s, shown as 4:10, while the speed rounds to 0.00.
    EXPECT_EQ(FtpProgressLine(0.004, 1024), "0.00 KB/s; Time remaining  0: 4:10");
    // 37 hours still fits the two-character hours field.
    EXPECT_EQ(FtpProgressLine(1, 37LL * 3600 * 1024), "1.00 KB/s; Time remaining 37: 0: 0");
}

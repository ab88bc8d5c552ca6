/*
 * Drives SmtpSender against a local SmtpTestServer and checks, per case, the outcome, the refusal
 * text shown to the user, the stages reported through the callback, and what the server logged and
 * spooled. The fixture builds two unrelated certificate sets, a message from buildMime with To, Cc
 * and Bcc, and an envelope naming all three recipients. transport() gives the program's own limits
 * with the test CA trusted; stallingTransport() shortens them for cases that must time out. Later
 * tests cover kept connections between mails, a streamed message cut short mid-send, settings
 * refused before any connection, secret redaction with the overall limit, and how a server's
 * refusal is cleaned for display.
 */
#include "platform/net/SmtpSender.h"

#include "platform/mail/MimeBuilder.h"
#include "platform/net/CurlSupport.h"
#include "tests/platform/mail/MailTestSupport.h"
#include "tests/platform/net/TestServers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <thread>

using namespace quorvid::platform;
using namespace quorvid::platform::net;
using namespace quorvid::test;

namespace {

// The only password the test server accepts; every result text is searched for it.
const std::string kPassword = "s3cret-Pa55";

// An account with just host and port set; every other field keeps its default.
SmtpAccount plain(const std::string& host, int port)
{
    SmtpAccount account;
    account.host = host;
    account.port = port;
    return account;
}

class SmtpSenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        certificates_ = makeTestCertificates(dir_ / "tls");
        ASSERT_TRUE(certificates_.ok) << certificates_.error;
        otherCa_ = makeTestCertificates(dir_ / "other");
        ASSERT_TRUE(otherCa_.ok) << otherCa_.error;
    }

    // Builds a whole mail through buildMime; the body's lone trailing CR and the Bcc line let the
    // delivered copy show how both are handled. A failed build marks the test failed but still
    // returns the text.
    std::string message(const std::string& subject = "Alarm") const
    {
        MailMessage m;
        m.from = "camera@example.org";
        m.to = {"Desk <desk@example.org>"};
        m.cc = {"cc@example.org"};
        m.bcc = {"hidden@example.org"};
        m.subject = subject;
        m.body = "Motion at the door.\r";
        MimeResult mime = buildMime(m);
        EXPECT_TRUE(mime.ok());
        return mime.text;
    }

    // The envelope also names the Bcc address, which the headers must not carry.
    static SmtpEnvelope envelope()
    {
        return {"camera@example.org", {"desk@example.org", "cc@example.org", "hidden@example.org"}};
    }

    // The program's limits: a busy machine may take seconds over a TLS
    // handshake and a login, which only a stalled server may exceed.
    TransportOptions transport() const
    {
        TransportOptions o;
        o.caFile = certificates_.caCertificate.string();
        return o;
    }
    // Short limits, for the cases that wait for them to run out.
    TransportOptions stallingTransport() const
    {
        TransportOptions o = transport();
        o.connectTimeoutMs = 2000;
        // 2 s to connect and a 1.5 s overall base; the 60 s low-speed limit is far longer, so the
        // overall limit is the one these cases meet.
        o.overallBaseMs = 1500;
        o.lowSpeedSeconds = 60;
        return o;
    }

    TempDir dir_;
    TestCertificates certificates_, otherCa_;
};

} // namespace

TEST_F(SmtpSenderTest, DeliversOrRefusesByTheServersTerms)
{
    struct Case {
        const char* name;
        bool tls;             // the server offers STARTTLS
        bool serverAuth;      // the server requires login
        bool authWithoutTls;  // the server offers AUTH in the clear
        bool login;           // the account logs in
        std::string password; // what the account says
        bool otherCa;         // the client trusts another CA only
        SmtpOutcome outcome;
        bool passwordSeen;      // the server saw an AUTH attempt
        std::string refuseMail; // the server's answer to every mail
        std::string reply;      // the server's refusal as the user is shown it
    };
    const std::string refusal = "554 5.7.1 Alarm pictures are not accepted here";
    // Each row sets what the server offers and requires and what the account does. passwordSeen
    // holds only where AUTH was actually sent, which does not happen when the certificate is
    // untrusted or the server offers no STARTTLS.
    const Case cases[] = {
        {"plain", false, false, false, false, "", false, SmtpOutcome::Sent, false, "", ""},
        {"STARTTLS and LOGIN", true, true, false, true, kPassword, false, SmtpOutcome::Sent, true, "", ""},
        {"STARTTLS without login", true, false, false, false, "", false, SmtpOutcome::Sent, false, "", ""},
        {"untrusted certificate", true, true, false, true, kPassword, true, SmtpOutcome::Untrusted, false, "",
         ""},
        {"no STARTTLS on offer", false, true, true, true, kPassword, false, SmtpOutcome::TlsNotOffered, false,
         "", ""},
        {"wrong password", true, true, false, true, "wrong-Pa55", false, SmtpOutcome::LoginFailed, true, "",
         "535 5.7.8 Authentication credentials invalid"},
        {"the mail refused", false, false, false, false, "", false, SmtpOutcome::Refused, false, refusal,
         refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServerOptions serverOptions;
        if (c.tls) {
            serverOptions.tlsCertificate = certificates_.serverCertificate;
            serverOptions.tlsKey = certificates_.serverKey;
        }
        if (c.serverAuth) {
            serverOptions.user = "camera";
            serverOptions.password = kPassword;
        }
        serverOptions.authWithoutTls = c.authWithoutTls;
        serverOptions.refuseMail = c.refuseMail;
        // A spool per case, named by the row's offset in cases, so mails from earlier rows do not
        // count.
        SmtpTestServer server(dir_ / ("spool-" + std::to_string(&c - cases)), serverOptions);
        ASSERT_TRUE(server.running()) << server.error();

        TransportOptions options = transport();
        if (c.otherCa)
            options.caFile = otherCa_.caCertificate.string();
        // Fields in order: host, port, whether to log in, user and password.
        SmtpAccount account{"127.0.0.1", server.port(), c.login, "camera", c.password};
        std::vector<SmtpStage> stages;
        const SmtpResult result = SmtpSender(options).send(message(), envelope(), account,
                                                           [&](SmtpStage s) { stages.push_back(s); });
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        EXPECT_EQ(result.serverReply, c.reply) << result.detail;
        // An error text exists exactly when the mail was not sent.
        EXPECT_EQ(result.error.empty(), c.outcome == SmtpOutcome::Sent) << result.detail;
        for (const std::string& text : {result.detail, result.error, result.serverReply}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find("wrong-Pa55"), std::string::npos) << text;
        }
        const std::string seen = server.authLog();
        // The server logs each AUTH attempt; whether the log is empty must match the row, and any
        // attempt must name the user and have arrived over TLS.
        EXPECT_EQ(!seen.empty(), c.passwordSeen) << seen;
        if (!seen.empty()) {
            EXPECT_NE(seen.find("LOGIN camera"), std::string::npos) << seen;
            EXPECT_NE(seen.find("tls=True"), std::string::npos) << "a password travels inside TLS only";
        }
        // No failure may leave a mail in the spool.
        if (c.outcome != SmtpOutcome::Sent) {
            EXPECT_TRUE(server.mails().empty());
            continue;
        }
        // A sent mail reports exactly these three stages, in this order.
        EXPECT_EQ(stages,
                  (std::vector<SmtpStage>{SmtpStage::Connecting, SmtpStage::Connected, SmtpStage::Sending}));
        ASSERT_EQ(server.mails().size(), 1u);
        // The server records the envelope as JSON beside each mail: sender, recipients, and
        // whether TLS and login were used.
        const QJsonObject envelopeJson =
            QJsonDocument::fromJson(QByteArray::fromStdString(server.envelopeOf(server.mails()[0]))).object();
        EXPECT_EQ(envelopeJson["from"].toString(), "camera@example.org");
        EXPECT_EQ(envelopeJson["rcpts"].toArray().size(), 3);
        EXPECT_EQ(envelopeJson["tls"].toBool(), c.tls);
        EXPECT_EQ(envelopeJson["authenticated"].toBool(), c.login);
        // parseMail lists defects in the delivered message; the To header must keep its display
        // name and Bcc must be gone.
        const QJsonObject mail = parseMail(server.mails()[0]);
        EXPECT_TRUE(mail["defects"].toArray().isEmpty());
        EXPECT_EQ(mail["headers"].toObject()["To"].toString(), "Desk <desk@example.org>");
        EXPECT_FALSE(mail["headers"].toObject().contains("Bcc"));
    }
}

TEST_F(SmtpSenderTest, NonAsciiSubjectArrivesIntact)
{
    SmtpTestServer server(dir_ / "spool");
    ASSERT_TRUE(server.running()) << server.error();
    // Non-ASCII letters and an emoji, padded with 60 x to make a long header, must come back
    // unchanged after whatever encoding the mail goes through.
    const std::string subject = "Bewegung erkannt – Tür 🚪 " + std::string(60, 'x');
    const SmtpResult result =
        SmtpSender(transport()).send(message(subject), envelope(), plain("127.0.0.1", server.port()));
    ASSERT_TRUE(result.sent()) << result.detail;
    ASSERT_EQ(server.mails().size(), 1u);
    EXPECT_EQ(parseMail(server.mails()[0])["headers"].toObject()["Subject"].toString().toStdString(),
              subject);
}

TEST_F(SmtpSenderTest, DownStalledAndCancelledServersEndInTime)
{
    // Each block checks both the outcome and that it ended within the configured limit plus a few
    // seconds of slack.
    const TransportOptions options = stallingTransport();
    {
        SCOPED_TRACE("down");
        const auto before = std::chrono::steady_clock::now();
        const SmtpResult result =
            SmtpSender(options).send(message(), envelope(), plain("127.0.0.1", unusedLocalPort()));
        EXPECT_EQ(result.outcome, SmtpOutcome::ConnectFailed) << result.detail;
        // The bound is the 2 s connect limit plus 2 s slack, under 4 s in all.
        EXPECT_LT(std::chrono::steady_clock::now() - before,
                  std::chrono::milliseconds(options.connectTimeoutMs + 2000));
    }
    {
        SCOPED_TRACE("stall after the greeting");
        SmtpServerOptions stalling;
        stalling.stallGreeting = true;
        SmtpTestServer server(dir_ / "stall", stalling);
        ASSERT_TRUE(server.running()) << server.error();
        const auto before = std::chrono::steady_clock::now();
        const SmtpResult result =
            SmtpSender(options).send(message(), envelope(), plain("127.0.0.1", server.port()));
        EXPECT_EQ(result.outcome, SmtpOutcome::TimedOut) << result.detail;
        // The server greets and then stays silent, so only the overall limit can end the send: 1.5
        // s plus 3 s slack.
        EXPECT_LT(std::chrono::steady_clock::now() - before,
                  std::chrono::milliseconds(options.overallBaseMs + 3000));
    }
    {
        SCOPED_TRACE("stall in DATA, then a working mail");
        SmtpServerOptions stalling;
        // The server stalls in DATA once; the same sender must recover and deliver the next mail,
        // and a spool holding one mail shows the stalled one was not delivered.
        stalling.stallData = 1;
        SmtpTestServer server(dir_ / "data", stalling);
        ASSERT_TRUE(server.running()) << server.error();
        SmtpSender sender(options);
        const SmtpResult stalled = sender.send(message(), envelope(), plain("127.0.0.1", server.port()));
        EXPECT_EQ(stalled.outcome, SmtpOutcome::TimedOut) << stalled.detail;
        const SmtpResult next = sender.send(message(), envelope(), plain("127.0.0.1", server.port()));
        EXPECT_TRUE(next.sent()) << next.detail;
        EXPECT_EQ(server.mails().size(), 1u);
    }
    {
        SCOPED_TRACE("cancelled while stalled");
        SmtpServerOptions stalling;
        stalling.stallGreeting = true;
        SmtpTestServer server(dir_ / "cancel", stalling);
        ASSERT_TRUE(server.running()) << server.error();
        TransportOptions patient = options;
        // With a 60 s overall limit only the cancel flag, set by a second thread after 300 ms, can
        // end this within the 5 s bound.
        patient.overallBaseMs = 60000;
        CancelFlag cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.store(true);
        });
        const auto before = std::chrono::steady_clock::now();
        const SmtpResult result =
            SmtpSender(patient).send(message(), envelope(), plain("127.0.0.1", server.port()), {}, &cancel);
        // Joined before the checks, so the thread never outlives the flag it writes.
        canceller.join();
        EXPECT_EQ(result.outcome, SmtpOutcome::Cancelled) << result.detail;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    }
}

TEST_F(SmtpSenderTest, StreamedMessageArrivesByteForByteOrNotAtAll)
{
    SmtpServerOptions serverOptions;
    serverOptions.tlsCertificate = certificates_.serverCertificate;
    serverOptions.tlsKey = certificates_.serverKey;
    SmtpTestServer server(dir_ / "spool", serverOptions);
    ASSERT_TRUE(server.running()) << server.error();

    std::string picture;
    // 300 KiB of varied bytes per picture, so each attachment spans many encoded lines and many
    // reads of the stream.
    for (std::size_t i = 0; i < 300 * 1024; ++i)
        picture += static_cast<char>((i * 7919 + i / 977) & 0xFF);
    MailMessage m;
    m.from = "camera@example.org";
    m.to = {"desk@example.org"};
    m.subject = "Alarm";
    // Lines that begin with dots, compared byte for byte below, so any dot handling on the way
    // through DATA shows up.
    m.body = ".\r..leading dots\r";
    m.attachments = {dir_.write("pictures/one.jpg", picture), dir_.write("pictures/two.jpg", picture)};
    MimeOptions options;
    // A fixed boundary, date and message id make buildMime and openMimeStream produce the same
    // bytes, so the delivered stream can be compared with built.text.
    options.boundary = "=_b";
    options.date = 1800000000;
    options.messageId = "<stream@example.org>";
    const MimeResult built = buildMime(m, options);
    ASSERT_TRUE(built.ok());

    {
        SCOPED_TRACE("whole, over STARTTLS");
        MimeStreamResult stream = openMimeStream(m, options);
        ASSERT_TRUE(stream.ok()) << stream.detail;
        const SmtpResult result =
            SmtpSender(transport()).send(*stream.stream, envelope(), plain("127.0.0.1", server.port()));
        ASSERT_TRUE(result.sent()) << result.detail;
        ASSERT_EQ(server.mails().size(), 1u);
        EXPECT_TRUE(quorvid::test::readFile(server.mails()[0]) == built.text);
    }
    {
        SCOPED_TRACE("a picture cut short once the envelope is going out");
        MimeStreamResult stream = openMimeStream(m, options);
        ASSERT_TRUE(stream.ok()) << stream.detail;
        const SmtpResult result =
            SmtpSender(transport())
                .send(*stream.stream, envelope(), plain("127.0.0.1", server.port()), [&](SmtpStage s) {
                    // Once sending starts the second attachment shrinks to 100 bytes, so the
                    // stream cannot deliver what it began; the send must fail and name that file.
                    if (s == SmtpStage::Sending)
                        std::filesystem::resize_file(m.attachments[1], 100);
                });
        EXPECT_EQ(result.outcome, SmtpOutcome::Failed) << result.detail;
        EXPECT_NE(result.detail.find("two.jpg"), std::string::npos) << result.detail;
        // Gives the server time to spool anything it accepted; the count must stay at the one mail
        // from the first block.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server.mails().size(), 1u) << "nothing half-made is delivered";
    }
}

// One sender keeps its connection between mails to the same server and
// account; each mail still arrives exactly once when the server has dropped
// the kept connection, and a mail whose account asks for more than the kept
// connection gave never goes out on it.
TEST_F(SmtpSenderTest, KeepsItsConnectionBetweenMailsOnlyWhileItIsTheSameAndAlive)
{
    struct Case {
        const char* name;
        bool tls;                       // the server offers STARTTLS and requires login
        std::string endKeptConnections; // what the server does to a connection after a mail
        bool secondLogsIn;              // the second mail's account logs in (the first does as tls says)
        bool oneConnection;             // both mails came over one connection
        SmtpOutcome second;
        int logins; // AUTH exchanges the server saw
    };
    // The 421 row with TLS needs two logins: one on the first connection and one on the new
    // connection after the kept one was dropped. The last row asks to log in on a kept plain
    // connection and must end with TlsNotOffered, sending neither password nor mail.
    const Case cases[] = {
        {"plain, kept", false, "", false, true, SmtpOutcome::Sent, 0},
        {"STARTTLS and LOGIN, kept and logged in once", true, "", true, true, SmtpOutcome::Sent, 1},
        {"closed by the server after the mail", false, "close", false, false, SmtpOutcome::Sent, 0},
        {"421 to the kept connection's next command", false, "421", false, false, SmtpOutcome::Sent, 0},
        {"421 on a TLS connection with login", true, "421", true, false, SmtpOutcome::Sent, 2},
        {"a login never rides on a connection made without TLS", false, "", true, false,
         SmtpOutcome::TlsNotOffered, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServerOptions serverOptions;
        if (c.tls) {
            serverOptions.tlsCertificate = certificates_.serverCertificate;
            serverOptions.tlsKey = certificates_.serverKey;
            serverOptions.user = "camera";
            serverOptions.password = kPassword;
        }
        serverOptions.endKeptConnections = c.endKeptConnections;
        SmtpTestServer server(dir_ / ("kept-" + std::to_string(&c - cases)), serverOptions);
        ASSERT_TRUE(server.running()) << server.error();

        SmtpSender sender(transport());
        // The first mail logs in exactly when the server offers TLS and requires login.
        SmtpAccount first{"127.0.0.1", server.port(), c.tls, "camera", kPassword};
        const SmtpResult one = sender.send(message("first"), envelope(), first);
        ASSERT_TRUE(one.sent()) << one.detail;
        // Waits until the first mail is spooled before the second is sent.
        ASSERT_TRUE(waitUntil([&] { return server.mails().size() == 1; }));
        // Let a closing server's end reach this side before the next mail.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        SmtpAccount second = first;
        second.authenticate = c.secondLogsIn;
        std::vector<SmtpStage> stages;
        const SmtpResult two =
            sender.send(message("second"), envelope(), second, [&](SmtpStage s) { stages.push_back(s); });
        EXPECT_EQ(two.outcome, c.second) << two.detail;
        EXPECT_EQ(two.detail.find(kPassword), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto mails = server.mails();
        // Two mails when the second was sent, else only the first; a retry over a dropped
        // connection must never deliver one twice.
        const std::size_t expected = c.second == SmtpOutcome::Sent ? 2 : 1;
        ASSERT_EQ(mails.size(), expected) << "every mail exactly once";
        const std::string log = server.authLog();
        // Each AUTH exchange is one line of the log.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logins) << log;
        EXPECT_EQ(log.find("tls=False"), std::string::npos) << "a password travels inside TLS only";
        if (c.second != SmtpOutcome::Sent)
            continue;
        EXPECT_EQ(stages,
                  (std::vector<SmtpStage>{SmtpStage::Connecting, SmtpStage::Connected, SmtpStage::Sending}));
        const auto envelopeOf = [&](std::size_t i) {
            return QJsonDocument::fromJson(QByteArray::fromStdString(server.envelopeOf(mails[i]))).object();
        };
        // Equal peer addresses in the two envelopes mean both mails used one connection.
        EXPECT_EQ(envelopeOf(0)["peer"] == envelopeOf(1)["peer"], c.oneConnection);
        EXPECT_EQ(envelopeOf(1)["tls"].toBool(), c.tls);
        EXPECT_EQ(parseMail(mails[1])["headers"].toObject()["Subject"].toString(), "second");
    }
}

TEST(SmtpSenderSettings, RefusesUnusableSettingsWithoutConnecting)
{
    const SmtpEnvelope good{"a@b.org", {"c@d.org"}};
    struct Case {
        const char* name;
        SmtpEnvelope envelope;
        SmtpAccount account;
    };
    // A host with a path or a user part, a port of 0, an empty sender, no recipients, and a
    // recipient carrying CR LF that would add another RCPT command.
    const Case cases[] = {
        {"no host", good, plain("", 25)},
        {"bad port", good, plain("127.0.0.1", 0)},
        {"host with a path", good, plain("mail.example.org/x", 25)},
        {"host with a user", good, plain("user@mail.example.org", 25)},
        {"no sender", {"", {"c@d.org"}}, plain("127.0.0.1", 25)},
        {"no recipient", {"a@b.org", {}}, plain("127.0.0.1", 25)},
        {"recipient with a line break",
         {"a@b.org", {"c@d.org>\r\nRCPT TO:<x@y.org"}},
         plain("127.0.0.1", 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SmtpStage> stages;
        // A payload of just x is enough: each case must be refused before any connection, which an
        // empty stage list proves.
        const SmtpResult result =
            SmtpSender().send("x", c.envelope, c.account, [&](SmtpStage s) { stages.push_back(s); });
        EXPECT_EQ(result.outcome, SmtpOutcome::InvalidSetting) << result.detail;
        EXPECT_TRUE(stages.empty());
    }
}

TEST(NetSecrets, RedactsPlainAndBase64Forms)
{
    // Both the plain secret and the encoded token after it become ***; an empty secret in the list
    // matches nothing.
    EXPECT_EQ(redactSecrets("pass=hunter2 and aHVudGVyMg== end", {"hunter2"}), "pass=*** and *** end");
    EXPECT_EQ(redactSecrets("nothing here", {"", "x1"}), "nothing here");
    TransportOptions o;
    o.overallBaseMs = 1000;
    o.minimumBytesPerSecond = 1000;
    // overallLimitMs grows with size: 2500 bytes at a minimum of 1000 bytes per second add 2500 ms
    // to the 1000 ms base, giving 3500; zero bytes leave the base alone.
    EXPECT_EQ(overallLimitMs(o, 0), 1000);
    EXPECT_EQ(overallLimitMs(o, 2500), 3500);
}

// A server's refusal is shown to the user: one line, only the last whole
// reply, nothing a server could use to break the window or leak a secret.
TEST(NetServerReplies, TheLastRefusalAsTheUserSeesIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        long code;
        std::string shown;
    };
    const std::string longText(400, 'x');
    // 300 bytes are kept before the ellipsis: 500, a space and 296 x fill them, while 554, a space
    // and 295 a make 299 and the next two-byte character would pass 300, so the cut falls before
    // it. Lines of one reply are joined with spaces, ESC is dropped and a tab becomes a space,
    // secrets become ***, a 250 reply gives nothing, and an unterminated line is not the last
    // reply.
    const Case cases[] = {
        {"one line",
         {"220 ready\r\n", "535 5.7.8 Authentication credentials invalid\r\n"},
         535,
         "535 5.7.8 Authentication credentials invalid"},
        {"a reply of several lines",
         {"550-Mailbox full.\r\n", "550-Try later,\r\n", "550 or elsewhere.\r\n"},
         550,
         "550-Mailbox full. 550-Try later, 550 or elsewhere."},
        {"a reply that accepts is no refusal", {"250 OK\r\n"}, 250, ""},
        {"control characters and the secret go",
         {"535 bad\x1b[31m s3cret-Pa55\t(czNjcmV0LVBhNTU=)\r\n"},
         535,
         "535 bad[31m *** (***)"},
        {"cut at its limit, never inside a character",
         {"554 " + std::string(295, 'a') + "\xc3\xa9\xc3\xa9\r\n"},
         554,
         "554 " + std::string(295, 'a') + "..."},
        {"a reply still coming is not the last one", {"421 bye\r\n", "250-more"}, 421, "421 bye"},
        {"long replies are bounded",
         {"500 " + longText + longText + longText + "\r\n"},
         500,
         "500 " + longText.substr(0, 296) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::ServerReplies replies;
        for (const std::string& line : c.lines)
            replies.received(line);
        // Every line is received first; refusal then takes the reply code and the secrets to hide.
        EXPECT_EQ(replies.refusal(c.code, {kPassword}), c.shown);
    }
}

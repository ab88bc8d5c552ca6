/*
 * Tests sendSimpleMail end to end against a fake sendmail placed on $PATH. Key=value fields and an
 * extra attachment list become a message. That message must reach sendmail -t -oi with LF line
 * ends and Bcc in the header, and read back intact. Other tests cover how fields are picked, which
 * inputs are refused before sendmail runs, how sendmail failures and timeouts are reported, and
 * where sendmail is looked for.
 */
#include "platform/mail/SimpleMail.h"

#include "tests/platform/mail/MailTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <sys/stat.h>

using namespace quorvid::platform;
using namespace quorvid::test;

namespace {

// Only the fake on $PATH: the machine's own sendmail must not be used.
SendmailTransport pathOnly(int timeoutMs = 120000)
{
    // An empty folder list leaves only $PATH to search; the second argument is the timeout in
    // milliseconds.
    return SendmailTransport({}, timeoutMs);
}

TEST(SimpleMail, SentThroughSendmailAndReadsBack)
{
    FakeSendmail sendmail;
    TempDir files;
    std::string picture;
    // 20000 bytes of a repeating pattern give a multi-line base64 attachment whose bytes can be
    // checked exactly.
    for (int i = 0; i < 20000; ++i)
        picture += static_cast<char>((i * 37) & 0xFF);
    const auto first = files.write("AlarmPicture000001.jpg", picture);
    const auto third = files.write("AlarmPicture000003.jpg", "third");

    // Field names are matched without regard to case, and the missing attachment1 shows that a gap
    // in the numbering is not an error.
    const std::vector<std::string> fields = {
        "to=owner@example.org",
        "CC=neighbour@example.org",
        "BCC=archive@example.org",
        "subject=Bewegungsalarm Kamera Süd",
        "body=Motion detected\r03:12:55 happen Alarm!\r.\rend",
        "attachment0=" + first.string(),
        // attachment1 is gone (its file vanished before the batch was built)
        "attachment2=" + third.string(),
    };
    std::string detail;
    ASSERT_EQ(sendSimpleMail(fields, {}, pathOnly(), &detail), simpleMailSent) << detail;
    // The fake records each argument on its own line, so this compares the exact argument list.
    EXPECT_EQ(sendmail.arguments(), (std::vector<std::string>{"-t", "-oi"}));
    const std::string raw = sendmail.message();
    EXPECT_EQ(raw.find('\r'), std::string::npos) << "local submission uses LF line ends";

    const QJsonObject mail = parseMail(sendmail.messageFile());
    EXPECT_TRUE(mail["defects"].toArray().isEmpty());
    const QJsonObject headers = mail["headers"].toObject();
    EXPECT_EQ(headers["To"].toString(), "owner@example.org");
    EXPECT_EQ(headers["Cc"].toString(), "neighbour@example.org");
    EXPECT_EQ(headers["Bcc"].toString(), "archive@example.org") << "sendmail -t takes Bcc from the header";
    EXPECT_EQ(headers["Subject"].toString(), QString::fromUtf8("Bewegungsalarm Kamera Süd"));
    // Lone CRs in the body become line ends, and the line holding only a dot survives because -oi
    // stops sendmail from treating it as the end of input.
    EXPECT_EQ(mail["body"].toString().toStdString(), "Motion detected\n03:12:55 happen Alarm!\n.\nend");

    // Every attachment present is sent, the one after the gap included.
    const QJsonArray attached = mail["attachments"].toArray();
    ASSERT_EQ(attached.size(), 2);
    EXPECT_EQ(attached[0].toObject()["filename"].toString(), "AlarmPicture000001.jpg");
    EXPECT_EQ(attached[0].toObject()["hex"].toString().toStdString(), toHex(picture));
    EXPECT_EQ(attached[1].toObject()["filename"].toString(), "AlarmPicture000003.jpg");
    EXPECT_EQ(attached[1].toObject()["hex"].toString().toStdString(), toHex("third"));
}

TEST(SimpleMail, FieldRules)
{
    // The second argument lists attachments that follow the numbered ones.
    const MailMessage m = simpleMailMessage(
        {
            "To=",                   // empty counts as absent
            "cc=first@example.org",  // names are matched without regard to case
            "CC=second@example.org", // the first line of a name counts
            "bcc=hidden@example.org",
            "no equals sign here",
            "=orphan value",
            "SUBJECT=a=b",             // only the first '=' separates
            "attachment10=/p/ten.jpg", // numeric order, not text order
            "attachment2=/p/two.jpg",
            "attachment02=/p/two-again.jpg",
            "attachment3=",
            "attachmentX=/p/not-numbered.jpg",
        },
        {"/p/listed.jpg"});
    EXPECT_TRUE(m.to.empty());
    EXPECT_EQ(m.cc, (std::vector<std::string>{"first@example.org"}));
    EXPECT_EQ(m.bcc, (std::vector<std::string>{"hidden@example.org"}));
    EXPECT_EQ(m.subject, "a=b");
    EXPECT_TRUE(m.body.empty());
    // attachment02 also counts as number 2, so the earlier attachment2 wins; empty and
    // non-numbered entries are dropped and the listed file comes last.
    EXPECT_EQ(m.attachments,
              (std::vector<std::filesystem::path>{"/p/two.jpg", "/p/ten.jpg", "/p/listed.jpg"}));
}

TEST(SimpleMail, RefusedBeforeSendmailRuns)
{
    TempDir files;
    const auto picture = files.write("p.jpg", "x");
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::int32_t expected;
    };
    // Unlike a gap in the numbering, a numbered attachment whose file is missing refuses the mail;
    // a Bcc-only list with a bad value reports the unsafe header rather than a missing recipient.
    const Case cases[] = {
        {"subject with CR LF",
         {"to=a@example.org", "subject=Alarm\r\nBcc: victim@example.org"},
         simpleMailUnsafeHeader},
        {"to with LF", {"to=a@example.org\nBcc: victim@example.org"}, simpleMailUnsafeHeader},
        {"CC with CR",
         {"to=a@example.org", "CC=b@example.org\rBcc: victim@example.org"},
         simpleMailUnsafeHeader},
        {"BCC with LF", {"BCC=b@example.org\nSubject: spoofed"}, simpleMailUnsafeHeader},
        {"missing attachment",
         {"to=a@example.org", "attachment0=" + picture.string(),
          "attachment1=" + (files / "gone.jpg").string()},
         simpleMailAttachmentNotFound},
        {"no recipient", {"subject=Alarm", "body=text"}, simpleMailNoRecipients},
    };
    for (const Case& c : cases) {
        // A fresh fake per case lets ran() show that sendmail was never started.
        FakeSendmail sendmail;
        EXPECT_EQ(sendSimpleMail(c.fields, {}, pathOnly()), c.expected) << c.name;
        EXPECT_FALSE(sendmail.ran()) << c.name;
    }
}

TEST(SimpleMail, SendmailFailuresAreReported)
{
    {
        // Exit status 75 with text on standard error must give simpleMailFailure and carry that
        // text in detail.
        FakeSendmail sendmail(75, "queue directory full");
        std::string detail;
        EXPECT_EQ(sendSimpleMail({"to=a@example.org"}, {}, pathOnly(), &detail), simpleMailFailure);
        EXPECT_TRUE(sendmail.ran());
        EXPECT_NE(detail.find("queue directory full"), std::string::npos) << detail;
    }
    {
        // A sendmail that never finishes is given up on.
        TempDir dir;
        const auto script = dir.write("bin/sendmail", "#!/bin/sh\n/bin/sleep 30\n");
        ::chmod(script.c_str(), 0755);
        ScopedEnv path("PATH", (dir / "bin").string());
        // With a 300 ms timeout the 30-second sleep is given up on and reported as a failure.
        EXPECT_EQ(sendSimpleMail({"to=a@example.org"}, {}, pathOnly(300)), simpleMailFailure);
    }
}

TEST(SimpleMail, NoSendmailMeansNoMailSystem)
{
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    const SendmailTransport transport({}, 1000);
    // locate gives an empty optional when no sendmail is found.
    EXPECT_FALSE(transport.locate());
    std::string detail;
    EXPECT_EQ(sendSimpleMail({"to=a@example.org", "subject=s"}, {}, transport, &detail),
              simpleMailNoMailSystem);
    EXPECT_FALSE(detail.empty());

    // The fixed folders are searched after $PATH.
    FakeSendmail elsewhere;
    // FakeSendmail put its own folder on $PATH; emptying $PATH again means only the fixed folder
    // list can find it.
    ScopedEnv stillEmpty("PATH", empty.path().string());
    const SendmailTransport withFolders({elsewhere.folder() / "bin"});
    EXPECT_EQ(withFolders.locate().value_or(""), elsewhere.folder() / "bin/sendmail");
    EXPECT_EQ(sendSimpleMail({"to=a@example.org"}, {}, withFolders), simpleMailSent);
    EXPECT_TRUE(elsewhere.ran());
}

} // namespace

#include "platform/mail/MimeBuilder.h"

#include "tests/platform/mail/MailTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <sstream>

using namespace quorvid::platform;
using namespace quorvid::test;

namespace {

std::vector<std::string> linesOf(const std::string& text, const std::string& eol)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(eol, start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + eol.size();
    }
    return lines;
}

std::string allByteValues(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

std::string normalised(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

TEST(Base64, StandardVectorsAndLineLength)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg==\n"},
        {"fo", "Zm8=\n"},
        {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"},
        {"fooba", "Zm9vYmE=\n"},
        {"foobar", "Zm9vYmFy\n"},
        {std::string("\0\xff\xfe", 3), "AP/+\n"},
    };
    for (const auto& [in, out] : vectors)
        EXPECT_EQ(base64Lines(in, "\n"), out) << in;

    // 57 bytes fill exactly one 76-character line; one more starts the next.
    EXPECT_EQ(linesOf(base64Lines(std::string(57, 'x'), "\r\n"), "\r\n").size(), 1u);
    const auto lines = linesOf(base64Lines(std::string(58, 'x'), "\r\n"), "\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 76u);
    EXPECT_EQ(lines[1], "eA==");
}

TEST(SubjectEncoding, PlainWhenItCanBeElseFoldedEncodedWords)
{
    EXPECT_EQ(encodeUnstructuredHeader("Motion alarm", 9, "\r\n"), "Motion alarm");
    EXPECT_EQ(encodeUnstructuredHeader("", 9, "\r\n"), "");
    // Text that looks like an encoded word must not be read as one.
    EXPECT_EQ(encodeUnstructuredHeader("=?UTF-8?B?QQ==?=", 9, "\r\n"),
              "=?UTF-8?B?PT9VVEYtOD9CP1FRPT0/PQ==?=");

    const std::string subjects[] = {
        "Bewegungsalarm: Kamera Süd – Garage 北门 at 03:12",
        std::string(300, 'a'), // too long for one line
        "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€",
    };
    for (const std::string& subject : subjects) {
        const std::string encoded = encodeUnstructuredHeader(subject, 9, "\r\n");
        const auto lines = linesOf(encoded, "\r\n");
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines[0].size() + 9, 76u) << subject;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), 76u) << subject;
            if (i > 0) {
                EXPECT_EQ(lines[i][0], ' ') << "continuation lines are folded";
            }
        }
    }
}

class MimeRoundTrip : public ::testing::Test {
protected:
    TempDir dir;

    QJsonObject parse(const std::string& text)
    {
        const auto file = dir.write("mail.eml", text);
        return parseMail(file);
    }
};

TEST_F(MimeRoundTrip, MessageReadsBackExactly)
{
    const std::string binary = allByteValues(5000);
    const std::string accented = "Bild ä \"1\" 100%.jpg";
    const std::string longName = "AlarmPicture_" + std::string(120, 'x') + ".jpg";
    MailMessage message;
    message.from = "camera@example.org";
    message.to = {"a@example.org", "b@example.org"};
    message.cc = {"c@example.org"};
    message.bcc = {"hidden@example.org"};
    message.subject = "Bewegungsalarm: Kamera Süd – Garage 北门 um 03:12 Uhr, bitte sofort nachsehen!";
    message.body = "Alarm at 03:12\rsecond line\nthird\r\nÜberwachung\r.\rlast";
    message.attachments = {dir.write("pic.bin", binary), dir.write("empty.png", ""),
                           dir.write(accented, "jpeg bytes"), dir.write(longName, "x")};
    MimeOptions options; // on-the-wire form: CR LF, no Bcc
    const MimeResult mime = buildMime(message, options);
    ASSERT_TRUE(mime.ok()) << mime.detail;

    // Only CR LF line ends, every line within the limits.
    for (std::size_t i = 0; i < mime.text.size(); ++i) {
        if (mime.text[i] == '\n') {
            ASSERT_TRUE(i > 0 && mime.text[i - 1] == '\r') << "bare LF at " << i;
        }
        if (mime.text[i] == '\r') {
            ASSERT_TRUE(i + 1 < mime.text.size() && mime.text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    for (const std::string& line : linesOf(mime.text, "\r\n"))
        EXPECT_LE(line.size(), 998u);
    EXPECT_EQ(mime.text.find("hidden@example.org"), std::string::npos)
        << "Bcc must not travel in the message";

    const QJsonObject mail = parse(mime.text);
    EXPECT_TRUE(mail["defects"].toArray().isEmpty()) << mime.text;
    EXPECT_EQ(mail["content_type"].toString(), "multipart/mixed");
    const QJsonObject headers = mail["headers"].toObject();
    EXPECT_EQ(headers["From"].toString(), "camera@example.org");
    EXPECT_EQ(headers["To"].toString(), "a@example.org, b@example.org");
    EXPECT_EQ(headers["Cc"].toString(), "c@example.org");
    EXPECT_FALSE(headers.contains("Bcc"));
    EXPECT_EQ(headers["Subject"].toString().toStdString(), message.subject);
    EXPECT_EQ(headers["MIME-Version"].toString(), "1.0");
    EXPECT_TRUE(headers.contains("Date"));
    EXPECT_TRUE(headers.contains("Message-ID"));
    EXPECT_EQ(normalised(mail["body"].toString().toStdString()),
              "Alarm at 03:12\nsecond line\nthird\nÜberwachung\n.\nlast");

    const QJsonArray files = mail["attachments"].toArray();
    ASSERT_EQ(files.size(), 4);
    const struct {
        std::string name, type, bytes;
    } expected[] = {{"pic.bin", "application/octet-stream", binary},
                    {"empty.png", "image/png", ""},
                    {accented, "image/jpeg", "jpeg bytes"},
                    {longName, "image/jpeg", "x"}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject f = files[i].toObject();
        EXPECT_EQ(f["filename"].toString().toStdString(), expected[i].name);
        EXPECT_EQ(f["content_type"].toString().toStdString(), expected[i].type);
        EXPECT_EQ(f["hex"].toString().toStdString(), toHex(expected[i].bytes)) << expected[i].name;
    }
}

TEST_F(MimeRoundTrip, PlainTextMailForLocalDelivery)
{
    MailMessage message;
    message.to = {"a@example.org"};
    message.bcc = {"hidden@example.org"};
    message.subject = "Alarm";
    message.body = "Line one\r\nLine two";
    MimeOptions options;
    options.lineEnding = "\n";
    options.includeBcc = true; // sendmail -t reads it and removes it
    const MimeResult mime = buildMime(message, options);
    ASSERT_TRUE(mime.ok());
    EXPECT_EQ(mime.text.find('\r'), std::string::npos);
    const QJsonObject mail = parse(mime.text);
    EXPECT_TRUE(mail["defects"].toArray().isEmpty());
    EXPECT_EQ(mail["content_type"].toString(), "text/plain");
    EXPECT_EQ(mail["headers"].toObject()["Bcc"].toString(), "hidden@example.org");
    EXPECT_EQ(mail["body"].toString(), "Line one\nLine two\n");
    EXPECT_TRUE(mail["attachments"].toArray().isEmpty());
}

TEST(MimeRefusals, LineBreaksInHeaderFields)
{
    const std::string breaks[] = {"\r", "\n", "\r\n", std::string(1, '\0')};
    struct Field {
        const char* name;
        void (*set)(MailMessage&, const std::string&);
    };
    const Field fields[] = {
        {"From", [](MailMessage& m, const std::string& v) { m.from = v; }},
        {"To", [](MailMessage& m, const std::string& v) { m.to.push_back(v); }},
        {"Cc", [](MailMessage& m, const std::string& v) { m.cc.push_back(v); }},
        {"Bcc", [](MailMessage& m, const std::string& v) { m.bcc.push_back(v); }},
        {"Subject", [](MailMessage& m, const std::string& v) { m.subject = v; }},
    };
    for (const Field& f : fields) {
        for (const std::string& br : breaks) {
            MailMessage message;
            message.to = {"a@example.org"};
            f.set(message, "x@example.org" + br + "Bcc: victim@example.org");
            const MimeResult mime = buildMime(message);
            EXPECT_EQ(mime.error, MimeError::UnsafeHeader) << f.name;
            EXPECT_TRUE(mime.text.empty());
            EXPECT_NE(mime.detail.find(f.name), std::string::npos) << mime.detail;
        }
    }
    // Line breaks in the body and in file names are content, not headers.
    quorvid::test::TempDir dir;
    MailMessage message;
    message.to = {"a@example.org"};
    message.body = "one\r\nBcc: victim@example.org\r\n";
    const std::string evilName = "evil\nBcc: victim@example.org.jpg";
    message.attachments = {dir.write(evilName, "x")};
    const MimeResult mime = buildMime(message);
    ASSERT_TRUE(mime.ok());
    const QJsonObject mail = parseMail(dir.write("mail.eml", mime.text));
    EXPECT_FALSE(mail["header_names"].toArray().contains("Bcc"));
    EXPECT_EQ(normalised(mail["body"].toString().toStdString()), "one\nBcc: victim@example.org\n");
    ASSERT_EQ(mail["attachments"].toArray().size(), 1);
    EXPECT_EQ(mail["attachments"].toArray()[0].toObject()["filename"].toString().toStdString(), evilName);
}

TEST(MimeRefusals, UnreadableAttachments)
{
    quorvid::test::TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    for (const auto& bad : {dir / "missing.jpg", dir / "folder"}) {
        MailMessage message;
        message.to = {"a@example.org"};
        message.attachments = {dir.write("good.jpg", "x"), bad};
        const MimeResult mime = buildMime(message);
        EXPECT_EQ(mime.error, MimeError::AttachmentUnreadable) << bad;
        EXPECT_NE(mime.detail.find(bad.filename().string()), std::string::npos);
    }
}

} // namespace

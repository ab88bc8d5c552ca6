/*
 * Tests the MIME builder and its streaming counterpart. Base64 and header-encoding helpers are
 * checked against fixed expectations and line limits. Whole messages are built, written to a
 * temporary file and read back with the Python email parser to compare headers, body and
 * attachment bytes. Refusal tests feed line breaks into header fields and unreadable files into
 * attachments. Streaming tests require openMimeStream to give exactly the bytes buildMime gives
 * under fixed options, for any read size and after rewind, and to fail rather than send a
 * different message when an attachment changes while being read.
 */
#include "platform/mail/MimeBuilder.h"

#include "tests/platform/mail/MailTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <sstream>

#include <sys/stat.h>

using namespace quorvid::platform;
using namespace quorvid::test;

namespace {

// Splits on eol with no empty piece after a final eol: ab CR LF cd CR LF gives ab and cd, two eols
// in a row give an empty line between, and empty text gives no lines.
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

// Because 131 is odd, i * 131 modulo 256 visits every byte value once in each run of 256, and i /
// 256 shifts each later run; for example i = 1 gives 131 and i = 2 gives 6.
std::string allByteValues(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i * 131 + i / 256) & 0xFF);
    return bytes;
}

// Drops the CR of each CR LF pair but keeps a lone CR, so text read back with either line-end form
// compares equal.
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
    // base64Lines ends every line, the last included, with the given line end, and empty input
    // gives empty output.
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
    // 58 bytes are 19 full groups of three plus one, so the first line holds 76 characters and the
    // leftover byte becomes four characters with two padding signs.
    const auto lines = linesOf(base64Lines(std::string(58, 'x'), "\r\n"), "\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 76u);
    EXPECT_EQ(lines[1], "eA==");
}

TEST(SubjectEncoding, PlainWhenItCanBeElseFoldedEncodedWords)
{
    // The second argument is the room already used on the first line, as the line check below
    // shows; plain ASCII that fits is left as it is.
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
        // The first line shares its 76 characters with the room given as the second argument;
        // later lines have the full 76.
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

    // Writes the text as mail.eml in the fixture's folder and returns the Python parser's JSON
    // view of it.
    QJsonObject parse(const std::string& text)
    {
        const auto file = dir.write("mail.eml", text);
        return parseMail(file);
    }
};

TEST_F(MimeRoundTrip, MessageReadsBackExactly)
{
    // 5000 bytes give many full base64 lines and a partial last one; the accented name also holds
    // a quote and a percent sign, and the long name is longer than one header line.
    const std::string binary = allByteValues(5000);
    const std::string accented = "Bild ä \"1\" 100%.jpg";
    const std::string longName = "AlarmPicture_" + std::string(120, 'x') + ".jpg";
    MailMessage message;
    message.from = "camera@example.org";
    message.to = {"a@example.org", "b@example.org"};
    message.cc = {"c@example.org"};
    message.bcc = {"hidden@example.org"};
    message.subject = "Bewegungsalarm: Kamera Süd – Garage 北门 um 03:12 Uhr, bitte sofort nachsehen!";
    // The body mixes lone CR, lone LF and CR LF, and has a line holding only a dot.
    message.body = "Alarm at 03:12\rsecond line\nthird\r\nÜberwachung\r.\rlast";
    message.attachments = {dir.write("pic.bin", binary), dir.write("empty.png", ""),
                           dir.write(accented, "jpeg bytes"), dir.write(longName, "x")};
    // Default options give CR LF line ends and leave Bcc out, as the checks below require.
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
    // Every line-end form in the body comes back as one line end, and the lone dot line is kept.
    EXPECT_EQ(normalised(mail["body"].toString().toStdString()),
              "Alarm at 03:12\nsecond line\nthird\nÜberwachung\n.\nlast");

    // The empty file is still attached, and content types follow the file extension, with
    // octet-stream for .bin.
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
    // Without attachments the message is a single text/plain part, not multipart.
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
    // The read-back body gains a final newline that the message body did not have.
    EXPECT_EQ(mail["body"].toString(), "Line one\nLine two\n");
    EXPECT_TRUE(mail["attachments"].toArray().isEmpty());
}

TEST(MimeRefusals, LineBreaksInHeaderFields)
{
    // NUL counts as a line break here too, and every field is tried with every break.
    const std::string breaks[] = {"\r", "\n", "\r\n", std::string(1, '\0')};
    struct Field {
        const char* name;
        // A captureless lambda converts to this plain function pointer, so the table needs no
        // std::function.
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
            // Each value carries a Bcc line after the break; the whole message must be refused
            // with no text and with the field name in detail.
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
    // A file name holding a line feed must come back unchanged as the attachment's file name,
    // without creating a Bcc header.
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
    // A missing file and a folder are both refused, even after a readable attachment, and detail
    // names the bad file.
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

namespace {

// Reads a whole stream in pieces of the given size.
std::string drain(MimeStream& stream, std::size_t piece)
{
    std::string out;
    std::string buffer(piece, '\0');
    // read returns 0 at the end and also once the stream has failed, so callers check failed()
    // after draining; the same buffer serves every piece.
    for (;;) {
        const std::size_t n = stream.read(buffer.data(), piece);
        if (n == 0)
            return out;
        out.append(buffer, 0, n);
    }
}

// Fixing boundary, date and Message-ID makes separate builds of one message byte-identical, which
// the streaming comparisons rely on.
MimeOptions fixedOptions()
{
    MimeOptions options;
    options.boundary = "=_test_boundary";
    options.date = 1800000000;
    options.messageId = "<fixed.1@example.org>";
    return options;
}

TEST(MimeStreaming, SameBytesAsTheBuiltMessage)
{
    quorvid::test::TempDir dir;
    // 57 × 1024 bytes is 1024 full base64 lines, so block edges fall on line edges; kBlock + 1
    // crosses one.
    constexpr std::size_t kBlock = 57 * 1024; // the stream's read block
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> files; // name, size
        std::string body;
    };
    // Sizes 57 and 58 sit on a base64 line edge, 0 is an empty attachment, and kBlock and kBlock +
    // 1 sit on the read-block edge.
    const Case cases[] = {
        {"no picture", {}, "Motion at the door.\r"},
        {"no picture, body needing base64", {}, "Überwachung\rzweite Zeile"},
        {"one picture", {{"AlarmPicture1.jpg", 103 * 1024}}, "then alarm is touch off !\r"},
        {"several pictures, line and block edges",
         {{"a.jpg", 57}, {"b.jpg", 58}, {"c.jpg", 0}, {"d.jpg", kBlock}, {"e.jpg", kBlock + 1}, {"f.jpg", 2}},
         "three\r\nlines\r"},
        {"a name needing encoding",
         {{"Bild ä \"1\" 100%.jpg", 5000}, {std::string(210, 'n') + ".jpg", 3}},
         ""},
    };
    // Piece sizes from one byte to more than a whole message split headers, lines and blocks at
    // many different points.
    const std::size_t pieceSizes[] = {1, 7, 76, 4096, 1 << 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage message;
        message.from = "camera@example.org";
        message.to = {"Desk <desk@example.org>"};
        message.bcc = {"hidden@example.org"};
        message.subject = "Bewegung – Tür";
        message.body = c.body;
        for (const auto& [name, size] : c.files)
            message.attachments.push_back(dir.write(name, allByteValues(size)));

        const MimeResult built = buildMime(message, fixedOptions());
        ASSERT_TRUE(built.ok()) << built.detail;
        for (std::size_t piece : pieceSizes) {
            SCOPED_TRACE(piece);
            MimeStreamResult streamed = openMimeStream(message, fixedOptions());
            ASSERT_TRUE(streamed.ok()) << streamed.detail;
            // The stream knows its full size before any byte is read, and it equals the built
            // text's length.
            EXPECT_EQ(streamed.stream->size(), built.text.size());
            const std::string text = drain(*streamed.stream, piece);
            EXPECT_FALSE(streamed.stream->failed()) << streamed.stream->detail();
            ASSERT_EQ(text.size(), built.text.size());
            // Comparing with == and reporting only the offset of the first mismatch keeps a
            // failure from printing whole messages.
            EXPECT_TRUE(text == built.text)
                << "first difference at "
                << std::mismatch(text.begin(), text.end(), built.text.begin()).first - text.begin();
            // A second send (another login mechanism) reads the same bytes again.
            ASSERT_TRUE(streamed.stream->rewind());
            EXPECT_TRUE(drain(*streamed.stream, 4096) == built.text);
        }
    }
}

TEST(MimeStreaming, FilesThatChangeFailInsteadOfSendingAnotherMessage)
{
    quorvid::test::TempDir dir;
    const std::string bytes = allByteValues(200 * 1024);
    struct Case {
        const char* name;
        bool goneBeforeOpening;
        void (*change)(const std::filesystem::path&); // after opening, before reading
        bool fails;
    };
    // An opened file that is then removed stays readable, so that case still sends the same bytes;
    // truncating or growing it changes the bytes and must fail.
    const Case cases[] = {
        {"vanished between listing and sending", true, nullptr, true},
        {"removed once opened: still sent whole", false,
         [](const std::filesystem::path& f) { std::filesystem::remove(f); }, false},
        {"cut short while sent", false,
         [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 1000); }, true},
        {"grown while sent", false,
         [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 300 * 1024); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage message;
        message.to = {"a@example.org"};
        message.attachments = {dir.write("first.jpg", "x"), dir.write("second.jpg", bytes)};
        // The reference text is built while both files are intact.
        const MimeResult whole = buildMime(message, fixedOptions());
        ASSERT_TRUE(whole.ok());
        if (c.goneBeforeOpening)
            std::filesystem::remove(message.attachments[1]);
        // When the file is gone before opening, opening itself must fail, name the file and give
        // no stream.
        MimeStreamResult streamed = openMimeStream(message, fixedOptions());
        if (c.goneBeforeOpening) {
            EXPECT_EQ(streamed.error, MimeError::AttachmentUnreadable);
            EXPECT_NE(streamed.detail.find("second.jpg"), std::string::npos) << streamed.detail;
            EXPECT_EQ(streamed.stream, nullptr);
            continue;
        }
        ASSERT_TRUE(streamed.ok()) << streamed.detail;
        c.change(message.attachments[1]);
        const std::string text = drain(*streamed.stream, 65536);
        EXPECT_EQ(streamed.stream->failed(), c.fails);
        if (c.fails) {
            EXPECT_NE(streamed.stream->detail().find("second.jpg"), std::string::npos);
            // A failed stream stops before the closing boundary, so the partial text cannot pass
            // for a complete message, and it refuses to rewind for another attempt.
            EXPECT_LT(text.size(), whole.text.size()) << "a failed stream never reaches its end";
            EXPECT_EQ(text.find("--=_test_boundary--"), std::string::npos);
            EXPECT_FALSE(streamed.stream->rewind());
        } else {
            EXPECT_TRUE(text == whole.text);
        }
    }
}

TEST(MimeStreaming, RefusesWhatTheBuilderRefuses)
{
    quorvid::test::TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    // A named pipe is neither missing nor a folder; the stream and the builder must both refuse
    // it.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    for (const auto& bad : {dir / "missing.jpg", dir / "folder", dir / "pipe.jpg"}) {
        MailMessage message;
        message.to = {"a@example.org"};
        message.attachments = {dir.write("good.jpg", "x"), bad};
        const MimeStreamResult streamed = openMimeStream(message);
        EXPECT_EQ(streamed.error, MimeError::AttachmentUnreadable) << bad;
        EXPECT_EQ(buildMime(message).error, MimeError::AttachmentUnreadable) << bad;
    }
    // Header checks apply to the stream as well as to the builder.
    MailMessage unsafe;
    unsafe.to = {"a@example.org\r\nBcc: victim@example.org"};
    EXPECT_EQ(openMimeStream(unsafe).error, MimeError::UnsafeHeader);
}

} // namespace

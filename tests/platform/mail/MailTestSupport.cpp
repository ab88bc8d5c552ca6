/*
 * Implements the mail test helpers. FakeSendmail is a shell script in a temporary folder that
 * records what it is given. parseMail has the Python fixture parse a mail file into JSON. toHex is
 * a byte-to-hex formatter for comparing attachment contents exactly.
 */
#include "tests/platform/mail/MailTestSupport.h"

#include "platform/shell/ChildProcess.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <sys/stat.h>

namespace quorvid::test {

FakeSendmail::FakeSendmail(int exitCode, const std::string& stderrText)
{
    const std::string out = dir_.path().string();
    // The script writes each argument on its own line to arguments, copies standard input to
    // message, prints stderrText to standard error and exits with exitCode; the redirection
    // creates arguments even when there are no arguments.
    const std::string script = "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               out +
                               "/arguments'\n"
                               "/bin/cat > '" +
                               out +
                               "/message'\n"
                               "printf '%s' '" +
                               stderrText +
                               "' >&2\n"
                               "exit " +
                               std::to_string(exitCode) + "\n";
    // The file must be executable for a PATH lookup to run it, hence the 0755 mode.
    const auto file = dir_.write("bin/sendmail", script);
    ::chmod(file.c_str(), 0755);
    path_ = std::make_unique<ScopedEnv>("PATH", (dir_ / "bin").string());
}

bool FakeSendmail::ran() const
{
    // The arguments file appears only once the script has run, so its presence marks a call.
    return std::filesystem::exists(dir_ / "arguments");
}

std::string FakeSendmail::message() const
{
    return readFile(dir_ / "message");
}

std::vector<std::string> FakeSendmail::arguments() const
{
    return splitLines(readFile(dir_ / "arguments"));
}

QJsonObject parseMail(const std::filesystem::path& file)
{
    const auto script =
        std::filesystem::path(QUORVID_SOURCE_DIR) / "tests/platform/mail/fixtures/parse_mail.py";
    const auto run = platform::runProgram({"/usr/bin/python3", script.string(), file.string()});
    // EXPECT rather than ASSERT lets the caller go on; a failed run or bad JSON is reported, and
    // an invalid document gives an empty object.
    EXPECT_TRUE(run.succeeded()) << run.failure << "\n" << run.errors;
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.output), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.output;
    return doc.object();
}

std::string toHex(const std::string& bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Reading each byte as unsigned char keeps c >> 4 within 0..15; for example byte 0xA7 gives a
    // then 7.
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

} // namespace quorvid::test

/*
 * Sends one MailMessage through the local sendmail program. It looks for the program, checks for a
 * recipient, builds the MIME text and runs the program with that text on its standard input under
 * a timeout. The checks run in that order, so a machine without sendmail reports NoMailSystem even
 * for a message with no recipients. Every outcome, thrown exceptions included, comes back as a
 * SendReport.
 */
#include "platform/mail/Sendmail.h"

#include "platform/mail/MimeBuilder.h"
#include "platform/shell/ChildProcess.h"

#include <utility>

namespace quorvid::platform {

namespace {

// True once any entry is non-empty; a list holding only empty strings, such as {""}, counts as
// having no address.
bool hasAddress(const std::vector<std::string>& list)
{
    for (const std::string& a : list) {
        if (!a.empty())
            return true;
    }
    return false;
}

// Keeps the text up to the first CR or LF, so "no such user\r\nmore" gives "no such user"; text
// without a line break comes back whole.
std::string firstLine(std::string text)
{
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

} // namespace

SendmailTransport::SendmailTransport(std::vector<std::filesystem::path> extraFolders, int timeoutMs)
    : extraFolders_(std::move(extraFolders)), timeoutMs_(timeoutMs)
{
}

std::optional<std::filesystem::path> SendmailTransport::locate() const
{
    return findExecutable(kProgramName, extraFolders_);
}

SendReport SendmailTransport::send(const MailMessage& message) const
{
    SendReport report;
    try {
        const auto program = locate();
        if (!program) {
            report.status = SendStatus::NoMailSystem;
            report.detail = std::string("no ") + kProgramName + " program found";
            return report;
        }
        if (!hasAddress(message.to) && !hasAddress(message.cc) && !hasAddress(message.bcc)) {
            report.status = SendStatus::NoRecipients;
            report.detail = "the message has no recipient";
            return report;
        }
        MimeOptions options;
        options.lineEnding = "\n"; // local submission uses the system's line ends
        // The Bcc header must stay in the text, because -t reads the recipients from the headers.
        options.includeBcc = true;
        MimeResult mime = buildMime(message, options);
        if (!mime.ok()) {
            // Any MIME error other than UnsafeHeader is reported as AttachmentUnreadable.
            report.status = mime.error == MimeError::UnsafeHeader ? SendStatus::UnsafeHeader
                                                                  : SendStatus::AttachmentUnreadable;
            report.detail = std::move(mime.detail);
            return report;
        }
        RunOptions run;
        run.input = std::move(mime.text);
        run.timeoutMs = timeoutMs_;
        const RunResult done = runProgram({program->string(), "-t", "-oi"}, run);
        if (done.succeeded()) {
            report.status = SendStatus::Sent;
            return report;
        }
        report.status = SendStatus::TransportFailed;
        report.detail = done.failure;
        // The detail becomes the run's failure text, followed by ": " and the first line of the
        // program's error output when that line is non-empty.
        if (const std::string said = firstLine(done.errors); !said.empty())
            report.detail += ": " + said;
    } catch (const std::exception& e) {
        report.status = SendStatus::TransportFailed;
        report.detail = e.what();
    }
    return report;
}

} // namespace quorvid::platform

#pragma once
// Sending a message through the local mail system's sendmail interface:
// `sendmail -t -oi`, started from an argument vector, the message on its
// standard input. -t takes the recipients from the To/Cc/Bcc headers (so no
// address is ever a command-line argument) and removes Bcc before delivery;
// -oi keeps a line with a single dot from ending the message.

#include "platform/mail/MailMessage.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvid::platform {

enum class SendStatus {
    Sent,
    NoMailSystem,         // no sendmail program on this machine
    NoRecipients,         // no To, Cc or Bcc address
    UnsafeHeader,         // a header field holds a line break
    AttachmentUnreadable, // an attached file is missing or unreadable
    TransportFailed,      // sendmail could not be started, failed or timed out
};

struct SendReport {
    SendStatus status = SendStatus::TransportFailed;
    std::string detail; // for logs: sendmail's own complaint, the unreadable file, ...
};

class SendmailTransport {
public:
    // The program's name, as looked for (and as the user is told when it is missing).
    static constexpr const char* kProgramName = "sendmail";

    // Where sendmail is looked for after the folders of $PATH.
    static std::vector<std::filesystem::path> standardFolders() { return {"/usr/sbin", "/usr/lib"}; }

    explicit SendmailTransport(std::vector<std::filesystem::path> extraFolders = standardFolders(),
                               int timeoutMs = 120000);

    // The sendmail program that send() would use.
    std::optional<std::filesystem::path> locate() const;

    // Builds and hands over one message. Safe on any thread; never throws.
    SendReport send(const MailMessage& message) const;

private:
    std::vector<std::filesystem::path> extraFolders_;
    int timeoutMs_;
};

} // namespace quorvid::platform

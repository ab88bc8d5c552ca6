#pragma once
// The simple-mail call of the alarm and settings windows: a mail described by
// name=value fields, sent without any dialog through the local mail system.
//
// Fields (names matched without regard to case, the first line of a name
// counts, an empty value counts as absent):
//   "to", "CC", "BCC"  one recipient each, in this order
//   "subject", "body"
//   "attachment0", "attachment1", ...  files, attached in index order; every
//                      one present is attached (a missing index does not end the list)
// Files may also be given as a list, attached after the numbered ones.
//
// Result: 0 sent; anything else is a failure (see SimpleMailResult).

#include "platform/mail/Sendmail.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvid::platform {

enum SimpleMailResult : std::int32_t {
    simpleMailSent = 0,
    simpleMailNoMailSystem = 1, // the mail system is missing: nothing was sent
    simpleMailFailure = 2,      // the mail system refused or failed
    simpleMailUnsafeHeader = 3, // a header field holds a line break: nothing was sent
    simpleMailAttachmentNotFound = 11,
    simpleMailNoRecipients = 25,
};

std::int32_t simpleMailResultOf(SendStatus status);

// Reads the fields into a message (no checks beyond the field rules above).
MailMessage simpleMailMessage(const std::vector<std::string>& fields,
                              const std::vector<std::filesystem::path>& attachments = {});

// Sends it through transport; detail (optional) receives the reason of a failure.
std::int32_t sendSimpleMail(const std::vector<std::string>& fields,
                            const std::vector<std::filesystem::path>& attachments,
                            const SendmailTransport& transport, std::string* detail = nullptr);

} // namespace quorvid::platform

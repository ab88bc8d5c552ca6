#pragma once
// Why a mail or an upload failed, as the user is told in the status and hint
// windows: a line in the language table's words, filled with the server's own
// answer where it gave one (else libcurl's or the mail program's words). No
// line ever holds a password: the transports redact theirs.

#include "platform/mail/Sendmail.h"
#include "platform/net/FtpUploader.h"
#include "platform/net/SmtpSender.h"
#include "settings/ResStr.h"

#include <string>

namespace quorvid::alarms {

std::string MailFailureReason(const settings::LanguageTable& texts, const platform::net::SmtpResult& result);
std::string SendmailFailureReason(const settings::LanguageTable& texts, const platform::SendReport& report);
std::string UploadFailureReason(const settings::LanguageTable& texts, const platform::net::FtpResult& result);
// A mail that could not even be made (an address list that does not parse, a
// picture that cannot be read).
std::string SettingsFailureReason(const settings::LanguageTable& texts, const std::string& error);

} // namespace quorvid::alarms

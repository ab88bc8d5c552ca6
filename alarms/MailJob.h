#pragma once
// One run of the alarm mail sender on the mail worker: at most one mail, in
// picture mode (the queued pictures attached, MailPictureCount at a time) or
// hint mode (the queued alarm times listed), through SMTP or the local
// sendmail. Every step is reported as a mail status; a failure also as an
// error hint, both with the reason (the server's own words where it gave
// any). A failure keeps everything queued and the action on: the controller
// tries again later (a growing delay), so an outage loses no alarm.
//
// What this run may change: the picture and hint queues (only the entries
// it sent, or the files found gone), the files it attached (deleted only
// after the mail went out), and MailReady (released on every path). Every
// other effect (switching the action or its timer off, dropping the log text
// the mail carried) is asked of the GUI thread through the reports.

#include "alarms/AlarmQueues.h"
#include "alarms/AlarmStatus.h"
#include "platform/mail/MailMessage.h"
#include "platform/net/SmtpSender.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::alarms {

// What the mail timer's tick copies on the GUI thread for the run.
struct MailJobSetup {
    settings::MailInfo account;
    bool withPictures = true;
    bool useSendmail = false; // "default accounts"
    int pictureCount = 1;
    std::string pendingLog;
    std::shared_ptr<const settings::LanguageTable> language;
};

// The settings window's Test Mail: its own texts, no attachments, no queue,
// and the alarm mail action is left alone.
struct TestMailSetup {
    settings::MailInfo account;
    bool useSendmail = false;
    std::shared_ptr<const settings::LanguageTable> language;
};

struct MailTransports {
    platform::net::TransportOptions smtp;
    std::vector<std::filesystem::path> sendmailFolders = {"/usr/sbin", "/usr/lib"};
    int sendmailTimeoutMs = 60000;
};

// What the mail worker keeps between runs; worker thread only. The sender
// keeps the last server's connection, so the mails of one alarm to the same
// server go out without a new connection and TLS handshake each.
struct MailWorkerState {
    explicit MailWorkerState(platform::net::TransportOptions options = {}) : smtp(std::move(options)) {}
    platform::net::SmtpSender smtp;
    // The kind of failure the hint window last told of; the same kind is not
    // told again at every retry, only after a mail has gone out meanwhile.
    std::string hintedFailure;
};

// The message and envelope of a mail to the account's addresses, or the
// reason they cannot be made (an address list that does not parse).
struct PreparedMail {
    bool ok = false;
    std::string error;
    platform::MailMessage message;
    platform::net::SmtpEnvelope envelope;
};
PreparedMail PrepareMail(const settings::MailInfo& account, const std::string& body,
                         std::vector<std::filesystem::path> attachments);

// The bodies of the two modes, CR between their parts.
std::string PictureMailBody(const std::string& body, const std::string& pendingLog);
std::string HintMailBody(const std::string& body, const std::string& pendingLog,
                         const std::vector<std::string>& stamps, const std::string& hintText);

// The alarm mail run (TSendEmailTread.SendAlarmMail). The caller took
// MailReady (TryBeginMail); this releases it on every path.
void RunAlarmMail(const MailJobSetup& setup, settings::TGlobalVars& vars, AlarmQueues& queues,
                  AlarmStatusSink& status, const MailTransports& transports, MailWorkerState& state,
                  const std::atomic<bool>& cancel);

void RunTestMail(const TestMailSetup& setup, AlarmStatusSink& status, const MailTransports& transports,
                 MailWorkerState& state, const std::atomic<bool>& cancel);

} // namespace quorvid::alarms

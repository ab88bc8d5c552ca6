/*
 * Builds and sends one alarm or test mail on the mail worker. RunAlarmMail takes a batch of queued
 * pictures or the queued hint stamps, and PrepareMail parses the account's address lists into
 * message and envelope. sendMail hands the mail to sendmail or streams it through the kept
 * SmtpSender, and Reporter turns each step into a MailStatusReport for the sink. Only after a
 * successful send are the sent entries removed and their files deleted.
 */
#include "alarms/MailJob.h"

#include "alarms/AlarmSettings.h"
#include "alarms/FailureReason.h"
#include "platform/log/Log.h"
#include "platform/mail/AddressList.h"
#include "platform/mail/MimeBuilder.h"
#include "platform/mail/Sendmail.h"

namespace quorvid::alarms {

namespace fs = std::filesystem;
using settings::LangKey;

namespace {

const platform::LogCategory kLog{"mail"};

// Releases MailReady when the run ends, however it ends.
class MailGate {
public:
    // The destructor does the work, so every way out of a run, an exception included, calls
    // FinishMail.
    explicit MailGate(settings::TGlobalVars& vars) : vars_(vars) {}
    ~MailGate() { vars_.FinishMail(); }
    MailGate(const MailGate&) = delete;
    MailGate& operator=(const MailGate&) = delete;

private:
    settings::TGlobalVars& vars_;
};

// kind is compared with MailWorkerState::hintedFailure: failures with the same kind string get one
// error hint between two successes.
struct SendOutcome {
    bool sent = false;
    bool cancelled = false;
    std::string detail; // for the log
    std::string reason; // for the user
    std::string kind;   // the same kind of failure is hinted once
};

class Reporter {
public:
    Reporter(AlarmStatusSink& status, const settings::LanguageTable& texts, bool testMail)
        : status_(status), texts_(texts), testMail_(testMail)
    {
    }
    // Each status code gets its language text except msFinished, which goes out with an empty
    // text. carried is filled only by the alarm run's msSent.
    void operator()(settings::TMailStatus code, std::string carried = {}) const
    {
        MailStatusReport r;
        r.status = code;
        r.testMail = testMail_;
        r.carriedLogText = std::move(carried);
        switch (code) {
        case settings::msStarted:
        case settings::msSending:
            r.text = texts_.text(LangKey::IDS_MOTIONDETECTION_SENDINGEMAIL);
            break;
        case settings::msFailed:
            r.text = texts_.text(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL);
            break;
        case settings::msSent:
            r.text = texts_.text(LangKey::IDS_MOTIONDETECTION_SENDSUCCESS);
            break;
        case settings::msConnecting:
            r.text = texts_.text(LangKey::IDS_MOTIONDETECTION_CONNECTINGSERVER);
            break;
        case settings::msConnected:
            r.text = texts_.text(LangKey::IDS_MOTIONDETECTION_CONNECTINGSUCCESSFUL);
            break;
        case settings::msFinished:
            break;
        }
        status_.MailStatus(r);
    }
    // The generic failure text, then a CR and the reason, so the status window shows the reason on
    // a line of its own.
    void failed(const std::string& reason) const
    {
        MailStatusReport r;
        r.status = settings::msFailed;
        r.testMail = testMail_;
        r.text = texts_.text(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL) + "\r" + reason;
        status_.MailStatus(r);
    }
    // No text and no testMail flag: only the nothingToSend flag matters to the receiver.
    void nothingToSend() const
    {
        MailStatusReport r;
        r.status = settings::msFinished;
        r.nothingToSend = true;
        status_.MailStatus(r);
    }

private:
    AlarmStatusSink& status_;
    const settings::LanguageTable& texts_;
    bool testMail_;
};

std::vector<std::string> headerTexts(const std::vector<platform::MailAddress>& list)
{
    std::vector<std::string> out;
    for (const auto& a : list)
        out.push_back(a.headerText());
    return out;
}

SendOutcome sendMail(const PreparedMail& mail, const settings::MailInfo& account, bool useSendmail,
                     const Reporter& report, const settings::LanguageTable& texts,
                     const MailTransports& transports, MailWorkerState& state,
                     const std::atomic<bool>& cancel)
{
    SendOutcome outcome;
    // A mail that could not be made counts as a settings failure, and no transport is touched.
    if (!mail.ok) {
        outcome.detail = mail.error;
        outcome.reason = SettingsFailureReason(texts, mail.error);
        outcome.kind = "settings";
        return outcome;
    }
    // Sendmail has no stage callbacks, so this path reports only msStarted and the result. Its
    // kind carries the status number, so each status is hinted once.
    if (useSendmail) {
        const platform::SendmailTransport sendmail(transports.sendmailFolders, transports.sendmailTimeoutMs);
        const platform::SendReport sent = sendmail.send(mail.message);
        outcome.sent = sent.status == platform::SendStatus::Sent;
        outcome.detail = sent.detail;
        outcome.reason = SendmailFailureReason(texts, sent);
        outcome.kind = "sendmail " + std::to_string(static_cast<int>(sent.status));
        return outcome;
    }
    // Streamed into the transfer: the pictures are encoded while earlier
    // parts go out, and no mail is ever held whole in memory.
    const platform::MimeStreamResult mime = platform::openMimeStream(mail.message);
    // A message whose stream cannot be opened fails before any connection is made. Its detail
    // serves both the log and the user.
    if (!mime.ok()) {
        outcome.detail = outcome.reason = mime.detail;
        outcome.kind = "message";
        return outcome;
    }
    platform::net::SmtpAccount smtp;
    smtp.host = account.SMTPHost;
    smtp.port = account.SMTPPort;
    smtp.authenticate = account.SMTPAuthentication;
    smtp.userName = account.UserName;
    smtp.password = account.Password;
    // The cancel flag lets Shutdown end the transfer. The stage callback forwards Connecting,
    // Connected and Sending as status reports.
    const platform::net::SmtpResult result = state.smtp.send(
        *mime.stream, mail.envelope, smtp,
        [&](platform::net::SmtpStage stage) {
            switch (stage) {
            case platform::net::SmtpStage::Connecting:
                report(settings::msConnecting);
                break;
            case platform::net::SmtpStage::Connected:
                report(settings::msConnected);
                break;
            case platform::net::SmtpStage::Sending:
                report(settings::msSending);
                break;
            }
        },
        &cancel);
    outcome.sent = result.sent();
    outcome.cancelled = result.outcome == platform::net::SmtpOutcome::Cancelled;
    outcome.detail = result.detail;
    outcome.reason = MailFailureReason(texts, result);
    // The kind joins the outcome and server code as numbers, so the same outcome with a different
    // server code counts as a new kind and is hinted anew.
    outcome.kind =
        "smtp " + std::to_string(static_cast<int>(result.outcome)) + " " + std::to_string(result.serverCode);
    return outcome;
}

void deleteSent(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        std::error_code ec;
        // std::filesystem::remove also returns false for a file already gone, so only a set error
        // code is logged. The mail went out and the entry is already dequeued, so a failed delete
        // changes nothing else.
        if (!fs::remove(file, ec) && ec)
            platform::logWarning(kLog, "a mailed picture cannot be deleted: " + file + ": " + ec.message());
    }
}

} // namespace

// All four lists must parse, and the first that fails gives its error. From may be empty, which
// leaves both senders unset; only its first address is used. To, Cc and Bcc addresses all become
// envelope recipients.
PreparedMail PrepareMail(const settings::MailInfo& account, const std::string& body,
                         std::vector<fs::path> attachments)
{
    PreparedMail mail;
    const auto to = platform::parseAddressList(account.SendToAddress);
    const auto cc = platform::parseAddressList(account.CCAddress);
    const auto bcc = platform::parseAddressList(account.BccAddress);
    const auto from = platform::parseAddressList(account.SendFromAddress);
    for (const auto* list : {&to, &cc, &bcc, &from}) {
        if (!list->ok) {
            mail.error = list->error;
            return mail;
        }
    }
    mail.message.to = headerTexts(to.addresses);
    mail.message.cc = headerTexts(cc.addresses);
    mail.message.bcc = headerTexts(bcc.addresses);
    if (!from.addresses.empty()) {
        mail.message.from = from.addresses.front().headerText();
        mail.envelope.from = from.addresses.front().address;
    }
    for (const auto* list : {&to, &cc, &bcc}) {
        for (const auto& a : list->addresses)
            mail.envelope.recipients.push_back(a.address);
    }
    // At least one of To, Cc or Bcc must hold an address, otherwise the mail is refused before any
    // transport.
    if (mail.envelope.recipients.empty()) {
        mail.error = "the mail has no recipient";
        return mail;
    }
    mail.message.subject = account.Subject;
    mail.message.body = body;
    mail.message.attachments = std::move(attachments);
    mail.ok = true;
    return mail;
}

// The account body, a CR, then the pending log text, even when the log is empty.
std::string PictureMailBody(const std::string& body, const std::string& pendingLog)
{
    return body + "\r" + pendingLog;
}

// Here the log comes first, then the body, then each stamp with the hint text. For example, stamps
// "a" and "b" with hint " motion" append "\ra motion\r\rb motion\r".
std::string HintMailBody(const std::string& body, const std::string& pendingLog,
                         const std::vector<std::string>& stamps, const std::string& hintText)
{
    std::string text = pendingLog + "\r" + body;
    for (const std::string& stamp : stamps)
        text += "\r" + stamp + hintText + "\r";
    return text;
}

void RunAlarmMail(const MailJobSetup& setup, settings::TGlobalVars& vars, AlarmQueues& queues,
                  AlarmStatusSink& status, const MailTransports& transports, MailWorkerState& state,
                  const std::atomic<bool>& cancel)
{
    // Made first, so MailReady is released even when a job still queued at Shutdown returns on the
    // cancel check below.
    MailGate gate(vars);
    if (cancel.load(std::memory_order_acquire))
        return;
    const settings::LanguageTable& texts = *setup.language;
    const Reporter report(status, texts, false);

    std::vector<std::string> batch;
    std::vector<std::string> stamps;
    std::string body;
    if (setup.withPictures) {
        // Entries whose files are gone are dropped, then at most the clamped count is taken from
        // the front. A file that vanishes in between is skipped, not attached.
        vars.MailPictureQueue.dropMissingFiles();
        const auto count = static_cast<std::size_t>(ClampMailPictureCount(setup.pictureCount));
        for (const std::string& entry : vars.MailPictureQueue.first(count)) {
            std::error_code ec;
            if (fs::is_regular_file(entry, ec))
                batch.push_back(entry);
        }
        // Nothing to attach: the receiver stops the mail timer and no status window shows.
        if (batch.empty()) {
            report.nothingToSend();
            return;
        }
        body = PictureMailBody(setup.account.Body, setup.pendingLog);
    } else {
        // A snapshot: stamps queued while this mail is out are not in it, so they survive
        // RemoveHintStamps.
        stamps = vars.MailHintQueue.snapshot();
        if (stamps.empty()) {
            report.nothingToSend();
            return;
        }
        body = HintMailBody(setup.account.Body, setup.pendingLog, stamps,
                            texts.text(LangKey::IDS_MOTIONDETECTION_MAILBODYHINT));
    }

    report(settings::msStarted);
    const PreparedMail mail = PrepareMail(setup.account, body, {batch.begin(), batch.end()});
    const SendOutcome outcome =
        sendMail(mail, setup.account, setup.useSendmail, report, texts, transports, state, cancel);

    // Cancelled at shut-down: nothing is reported, and queues and files stay as they were. The
    // gate still releases MailReady.
    if (outcome.cancelled) {
        platform::logInfo(kLog, "alarm mail cancelled at shut-down; the queue is kept");
        return;
    }
    if (!outcome.sent) {
        // Everything stays queued and the action stays on: the controller
        // tries again after a growing delay, so an outage loses nothing.
        platform::logWarning(kLog, "alarm mail not sent, kept for another try: " + outcome.detail);
        report.failed(outcome.reason);
        // The hint window opens only for a new kind; the status report above goes out at every
        // failure.
        if (outcome.kind != state.hintedFailure) {
            state.hintedFailure = outcome.kind;
            // A sendmail picture mail gets the sendmail failure title. SMTP mails and sendmail
            // hint mails get the connect failure title.
            const LangKey hint = setup.useSendmail && setup.withPictures
                                     ? LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL
                                     : LangKey::IDS_MOTIONDETECTION_CONNECTSERVERFAIL;
            status.ErrorHint(texts.text(hint) + "\r" + outcome.reason + "\r" +
                             texts.text(LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY) + "\r");
        }
        report(settings::msFinished);
        return;
    }
    // A success resets the hinted kind, so the next failure of any kind is hinted again.
    state.hintedFailure.clear();
    // The carried log text lets the GUI thread drop exactly the log this mail held.
    report(settings::msSent, setup.pendingLog);
    if (setup.withPictures) {
        // Exactly what went out, by name; entries queued meanwhile stay.
        vars.MailPictureQueue.removeEach(batch);
        deleteSent(batch);
    } else {
        queues.RemoveHintStamps(stamps);
    }
    report(settings::msFinished);
}

// No gate and no queue: the account's body goes out without attachments, and reports carry
// testMail. It leaves hintedFailure alone and opens no hint window; a failure only reports its
// reason.
void RunTestMail(const TestMailSetup& setup, AlarmStatusSink& status, const MailTransports& transports,
                 MailWorkerState& state, const std::atomic<bool>& cancel)
{
    if (cancel.load(std::memory_order_acquire))
        return;
    const Reporter report(status, *setup.language, true);
    report(settings::msStarted);
    const PreparedMail mail = PrepareMail(setup.account, setup.account.Body, {});
    const SendOutcome outcome =
        sendMail(mail, setup.account, setup.useSendmail, report, *setup.language, transports, state, cancel);
    if (outcome.cancelled)
        return;
    if (outcome.sent) {
        report(settings::msSent);
    } else {
        platform::logWarning(kLog, "test mail not sent: " + outcome.detail);
        report.failed(outcome.reason);
    }
    report(settings::msFinished);
}

} // namespace quorvid::alarms

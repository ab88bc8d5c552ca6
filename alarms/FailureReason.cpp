/*
 * Turns SMTP, FTP and sendmail results into one line for the user. The two network transports map
 * their outcomes onto a shared Failure kind, and reason picks a language-table text for that kind.
 * The text is filled with the server's reply when there is one, else with the transport's error.
 * Sendmail reports are mapped on their own, and settings problems share one text.
 */
#include "alarms/FailureReason.h"

namespace quorvid::alarms {

using settings::LangKey;

namespace {

// What SMTP and FTP failures have in common, as far as the user is concerned.
enum class Failure {
    Unreachable,
    LoginRefused,
    NoEncryption,
    Untrusted,
    TlsFailed,
    TimedOut,
    Settings,
    Other
};

std::string reason(const settings::LanguageTable& texts, Failure failure, const std::string& serverReply,
                   const std::string& error, const char* encryption)
{
    // The server's own words first: they say best what it wants.
    const std::string& said = serverReply.empty() ? error : serverReply;
    // A refused login shows said, the server's reply or, failing that, the error. The
    // no-encryption text names the missing command, and the certificate and TLS texts show only
    // the transport's error.
    switch (failure) {
    case Failure::LoginRefused:
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_LOGINREFUSED, {said});
    case Failure::NoEncryption:
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_NOENCRYPTION, {encryption});
    case Failure::Untrusted:
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_UNTRUSTED, {error});
    case Failure::TlsFailed:
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_TLSFAILED, {error});
    case Failure::Settings:
        return SettingsFailureReason(texts, error);
    // These fall through to the checks below. A server reply wins over their generic texts, so a
    // failure with a reply reads as the server's answer whatever its kind.
    case Failure::Unreachable:
    case Failure::TimedOut:
    case Failure::Other:
        break;
    }
    if (!serverReply.empty())
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_SERVERANSWER, {serverReply});
    if (failure == Failure::Unreachable)
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_UNREACHABLE, {error});
    if (failure == Failure::TimedOut)
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_TIMEDOUT, {error});
    // With no reply and no kind of its own, the transport's error is shown as it stands, without a
    // language-table frame.
    return error;
}

} // namespace

std::string MailFailureReason(const settings::LanguageTable& texts, const platform::net::SmtpResult& result)
{
    using platform::net::SmtpOutcome;
    // Outcomes without a kind of their own (sent, refused, cancelled, plain failure) stay Other
    // and are shown by the reply or error.
    Failure failure = Failure::Other;
    switch (result.outcome) {
    case SmtpOutcome::ConnectFailed:
        failure = Failure::Unreachable;
        break;
    case SmtpOutcome::LoginFailed:
        failure = Failure::LoginRefused;
        break;
    case SmtpOutcome::TlsNotOffered:
        failure = Failure::NoEncryption;
        break;
    case SmtpOutcome::Untrusted:
        failure = Failure::Untrusted;
        break;
    case SmtpOutcome::TlsFailed:
        failure = Failure::TlsFailed;
        break;
    case SmtpOutcome::TimedOut:
        failure = Failure::TimedOut;
        break;
    case SmtpOutcome::InvalidSetting:
        failure = Failure::Settings;
        break;
    case SmtpOutcome::Sent:
    case SmtpOutcome::Refused:
    case SmtpOutcome::Cancelled:
    case SmtpOutcome::Failed:
        break;
    }
    // STARTTLS is the command the no-encryption text names for mail.
    return reason(texts, failure, result.serverReply, result.error, "STARTTLS");
}

std::string UploadFailureReason(const settings::LanguageTable& texts, const platform::net::FtpResult& result)
{
    using platform::net::FtpOutcome;
    Failure failure = Failure::Other;
    switch (result.outcome) {
    case FtpOutcome::ConnectFailed:
        failure = Failure::Unreachable;
        break;
    case FtpOutcome::LoginFailed:
        failure = Failure::LoginRefused;
        break;
    case FtpOutcome::TlsNotOffered:
        failure = Failure::NoEncryption;
        break;
    case FtpOutcome::Untrusted:
        failure = Failure::Untrusted;
        break;
    case FtpOutcome::TlsFailed:
        failure = Failure::TlsFailed;
        break;
    case FtpOutcome::InvalidSetting:
        failure = Failure::Settings;
        break;
    case FtpOutcome::Uploaded:
    case FtpOutcome::LocalFileFailed:
    case FtpOutcome::FolderFailed:
    case FtpOutcome::Refused:
    case FtpOutcome::TransferFailed:
    case FtpOutcome::Cancelled:
    case FtpOutcome::Failed:
        break;
    }
    // AUTH TLS is the FTP counterpart. Folder, local-file and transfer failures fall to Other.
    return reason(texts, failure, result.serverReply, result.error, "AUTH TLS");
}

std::string SendmailFailureReason(const settings::LanguageTable& texts, const platform::SendReport& report)
{
    // Sendmail gives no server reply. A missing program names kProgramName, a failed transport
    // shows its detail, and address or header problems count as settings errors.
    switch (report.status) {
    case platform::SendStatus::NoMailSystem:
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_NOSENDMAIL,
                                    {platform::SendmailTransport::kProgramName});
    case platform::SendStatus::TransportFailed:
        return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_SENDMAILFAILED,
                                    {report.detail});
    case platform::SendStatus::NoRecipients:
    case platform::SendStatus::UnsafeHeader:
        return SettingsFailureReason(texts, report.detail);
    case platform::SendStatus::Sent:
    case platform::SendStatus::AttachmentUnreadable:
        // These get the bare detail, without a language-table frame.
        break;
    }
    return report.detail;
}

std::string SettingsFailureReason(const settings::LanguageTable& texts, const std::string& error)
{
    return settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_REASON_SETTINGS, {error});
}

} // namespace quorvid::alarms

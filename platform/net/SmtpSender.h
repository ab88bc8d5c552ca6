#pragma once
// Sending one Internet message to an SMTP server with libcurl.
//
// Port 465 speaks TLS from the first byte (smtps). Any other port upgrades
// with STARTTLS whenever the server offers it; when the account logs in,
// STARTTLS is required before AUTH, so a password only ever travels inside
// TLS. Certificates (peer and host name) are always checked. Logging in uses
// AUTH LOGIN when the server offers it, else a mechanism the server offers.
// The credentials go to libcurl as user name and password, never in a URL.
//
// The message is MIME text from buildMime or openMimeStream (CR LF line
// ends, no Bcc header);
// the envelope sender and recipients are given apart from it, so Bcc
// recipients receive the mail without appearing in it.
//
// No text that comes back (detail) ever holds the password.
//
// A sender keeps its libcurl handle, and with it the last server's
// connection, logged in and inside TLS, and its TLS session: the next mail to
// the same server and account skips the connect, the greeting and the
// handshakes. Another server, account or TLS requirement gets a connection of
// its own, and a failed exchange drops the kept one. A kept connection the
// server has given up on is replaced by a fresh one, once, as long as no byte
// of the message has gone out on it, so no mail is ever sent twice. One
// thread at a time.

#include "platform/mail/MailMessage.h"
#include "platform/mail/MimeBuilder.h"
#include "platform/net/NetCommon.h"

#include <functional>
#include <string>
#include <vector>

namespace quorvid::platform::net {

namespace detail {
struct UploadSource;
}

struct SmtpAccount {
    std::string host;
    int port = 25;
    bool authenticate = false; // log in with userName and password
    std::string userName;
    std::string password;
};

struct SmtpEnvelope {
    std::string from;                    // bare address
    std::vector<std::string> recipients; // bare addresses: To, Cc and Bcc together
};

enum class SmtpStage {
    Connecting, // before the connection is opened
    Connected,  // greeted, TLS and login done
    Sending,    // the envelope and message are going out
};

enum class SmtpOutcome {
    Sent,
    InvalidSetting, // no server, a bad port, no sender or recipient
    ConnectFailed,  // the server cannot be reached or did not greet in time
    TlsNotOffered,  // TLS was required (the account logs in) but the server offers no STARTTLS
    Untrusted,      // the server's certificate is not trusted
    TlsFailed,      // the TLS handshake failed otherwise
    LoginFailed,    // the server refused the user name or password
    Refused,        // the server refused the sender, a recipient or the message
    TimedOut,       // the overall or low-speed limit ended the exchange
    Cancelled,      // the cancel flag was set
    Failed,         // anything else
};

struct SmtpResult {
    SmtpOutcome outcome = SmtpOutcome::Failed;
    std::string detail;  // for the log; never holds the password
    long serverCode = 0; // the server's last reply code, 0 when none
    // What the user may be shown of a failure (neither holds the password):
    // the server's refusal in its own words ("535 5.7.8 ..."), "" when its
    // last reply refused nothing; and libcurl's words for the failure.
    std::string serverReply;
    std::string error;
    bool sent() const { return outcome == SmtpOutcome::Sent; }
};

const char* smtpOutcomeName(SmtpOutcome outcome);

class SmtpSender {
public:
    // Called on the sending thread as the exchange moves on.
    using StageCallback = std::function<void(SmtpStage)>;

    explicit SmtpSender(TransportOptions options = {});
    ~SmtpSender();
    SmtpSender(const SmtpSender&) = delete;
    SmtpSender& operator=(const SmtpSender&) = delete;

    // Sends mime (a whole message) to the envelope's recipients. Blocks the
    // calling thread until done, failed, timed out or cancelled. Never throws.
    SmtpResult send(const std::string& mime, const SmtpEnvelope& envelope, const SmtpAccount& account,
                    const StageCallback& stage = {}, const CancelFlag* cancel = nullptr);
    // The same, reading the message from mime while it goes out. A stream
    // that fails part way gives Failed with its reason, and the server never
    // sees the end of the message, so it delivers nothing.
    SmtpResult send(platform::MimeStream& mime, const SmtpEnvelope& envelope, const SmtpAccount& account,
                    const StageCallback& stage = {}, const CancelFlag* cancel = nullptr);

    // Closes the kept connection at once, without waiting for the server to
    // answer QUIT (shut-down must not wait on a server that went quiet).
    void disconnect();

private:
    SmtpResult sendFrom(detail::UploadSource& source, const SmtpEnvelope& envelope,
                        const SmtpAccount& account, const StageCallback& stage, const CancelFlag* cancel);

    TransportOptions options_;
    detail::CurlConnection connection_;
    // What the kept connection was made for: server, TLS rule, account and
    // trusted certificates. Never logged.
    std::string connectionKey_;
};

} // namespace quorvid::platform::net

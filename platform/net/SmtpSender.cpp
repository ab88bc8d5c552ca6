/*
 * Sends one message per call through a kept libcurl handle. send wraps the text or the stream in
 * an UploadSource. sendFrom checks the envelope, builds the smtp or smtps URL and a key of
 * everything the connection was checked against, then loops over attempts. Each attempt sets every
 * option afresh, runs curl_easy_perform, unhooks the pointers to its locals and maps the libcurl
 * code to an SmtpOutcome. readMessage feeds the body, onPrerequest reports the stages once per
 * mail, and onProgress polls the cancel flag. A failed attempt drops the connection, and another
 * attempt follows only for an idle kept connection the server lost or for a login mechanism the
 * server did not offer.
 */
#include "platform/net/SmtpSender.h"

#include "platform/net/CurlSupport.h"

#include <cstring>
#include <iterator>
#include <memory>

namespace quorvid::platform::net {

namespace detail {

// The message as libcurl reads it: a finished text, or a MIME stream made
// while it is sent.
struct UploadSource {
    // send sets exactly one of text and stream; size() and readMessage choose their path by
    // whether stream is set.
    const std::string* text = nullptr;
    platform::MimeStream* stream = nullptr;
    // Bytes of text already handed to libcurl; unused for a stream.
    std::size_t offset = 0;
    bool broken = false; // reading the stream threw

    std::uint64_t size() const { return stream ? stream->size() : text->size(); }
    // Called before every attempt, so a retry sends the message from its first byte; a text always
    // rewinds, while a stream may refuse.
    bool rewind()
    {
        offset = 0;
        return !stream || stream->rewind();
    }
};

} // namespace detail

namespace {

using detail::UploadSource;

// The read callback returns at most size*count bytes per call and 0 at the end of the message. For
// a text of 10 bytes with room for 4, successive calls return 4, 4, 2 and then 0. It is noexcept
// because an exception must not unwind through libcurl's C frames, hence the catch.
std::size_t readMessage(char* buffer, std::size_t size, std::size_t count, void* userData) noexcept
{
    auto* source = static_cast<UploadSource*>(userData);
    const std::size_t room = size * count;
    if (source->stream) {
        try {
            const std::size_t n = source->stream->read(buffer, room);
            // Ending the upload here would end the DATA as if the message were
            // complete; aborting closes the connection so the server drops it.
            return n == 0 && source->stream->failed() ? CURL_READFUNC_ABORT : n;
        } catch (...) {
            source->broken = true;
            return CURL_READFUNC_ABORT;
        }
    }
    // left cannot wrap below zero, since offset only ever grows by what was copied.
    const std::size_t left = source->text->size() - source->offset;
    const std::size_t n = left < room ? left : room;
    std::memcpy(buffer, source->text->data() + source->offset, n);
    source->offset += n;
    return n;
}

// One instance serves both callbacks through the same pointer, and the loop in sendFrom reads
// sending after each attempt.
struct Callbacks {
    const SmtpSender::StageCallback* stage = nullptr;
    const CancelFlag* cancel = nullptr;
    bool sending = false;   // this attempt's greeting, TLS and login are behind us
    bool announced = false; // Connected and Sending were reported (once per mail)
};

// libcurl calls this when an attempt's connection is ready, just before the request goes out on
// it. Setting sending lets sendFrom tell a refusal of the mail from a failure while connecting.
int onPrerequest(void* clientp, char*, char*, int, int) noexcept
{
    auto* callbacks = static_cast<Callbacks*>(clientp);
    callbacks->sending = true;
    try {
        // announced survives retries, so a second attempt does not report Connected and Sending
        // again. A throwing stage callback aborts the request instead of escaping into libcurl.
        if (!callbacks->announced && callbacks->stage && *callbacks->stage) {
            callbacks->announced = true;
            (*callbacks->stage)(SmtpStage::Connected);
            (*callbacks->stage)(SmtpStage::Sending);
        }
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// A nonzero return makes libcurl abort the transfer, so a set cancel flag ends the exchange at the
// next progress call.
int onProgress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
{
    auto* callbacks = static_cast<Callbacks*>(clientp);
    return callbacks->cancel && callbacks->cancel->load(std::memory_order_acquire) ? 1 : 0;
}

using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The address is sent inside angle brackets in MAIL FROM or RCPT TO. Refusing control bytes,
// space, DEL and angle brackets keeps it a single token on one command line; bytes above 127 pass.
// Example: "a@b" passes, while "a@b\r\nRSET" fails at the CR.
bool safeEnvelopeAddress(const std::string& address)
{
    if (address.empty())
        return false;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u == 127 || c == '<' || c == '>')
            return false;
    }
    return true;
}

// The three codes checked first take precedence over whatever commonOutcome makes of them: a
// failed send reads as the server refusing and a failed receive as a lost connection. Codes that
// commonOutcome calls Other end as Failed.
SmtpOutcome outcomeOf(CURLcode code)
{
    switch (code) {
    case CURLE_RECV_ERROR:
        return SmtpOutcome::ConnectFailed;
    case CURLE_SEND_ERROR:
        return SmtpOutcome::Refused;
    case CURLE_OPERATION_TIMEDOUT:
        return SmtpOutcome::TimedOut;
    default:
        break;
    }
    switch (detail::commonOutcome(code)) {
    case detail::CommonOutcome::Done:
        return SmtpOutcome::Sent;
    case detail::CommonOutcome::ConnectFailed:
        return SmtpOutcome::ConnectFailed;
    case detail::CommonOutcome::LoginFailed:
        return SmtpOutcome::LoginFailed;
    case detail::CommonOutcome::Cancelled:
        return SmtpOutcome::Cancelled;
    case detail::CommonOutcome::TlsNotOffered:
        return SmtpOutcome::TlsNotOffered;
    case detail::CommonOutcome::Untrusted:
        return SmtpOutcome::Untrusted;
    case detail::CommonOutcome::TlsFailed:
        return SmtpOutcome::TlsFailed;
    case detail::CommonOutcome::Other:
        break;
    }
    return SmtpOutcome::Failed;
}

// What a kept connection that the server has closed, or answers with 421
// before closing, ends with.
bool lostConnection(CURLcode code)
{
    return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
           code == CURLE_WEIRD_SERVER_REPLY;
}

} // namespace

// Names for the log; Failed, and any value outside the enum, give "failed".
const char* smtpOutcomeName(SmtpOutcome outcome)
{
    switch (outcome) {
    case SmtpOutcome::Sent:
        return "sent";
    case SmtpOutcome::InvalidSetting:
        return "invalid setting";
    case SmtpOutcome::ConnectFailed:
        return "cannot connect";
    case SmtpOutcome::TlsNotOffered:
        return "no STARTTLS offered";
    case SmtpOutcome::Untrusted:
        return "certificate not trusted";
    case SmtpOutcome::TlsFailed:
        return "TLS failed";
    case SmtpOutcome::LoginFailed:
        return "login refused";
    case SmtpOutcome::Refused:
        return "refused";
    case SmtpOutcome::TimedOut:
        return "timed out";
    case SmtpOutcome::Cancelled:
        return "cancelled";
    case SmtpOutcome::Failed:
        break;
    }
    return "failed";
}

SmtpSender::SmtpSender(TransportOptions options) : options_(std::move(options)) {}

SmtpSender::~SmtpSender()
{
    disconnect();
}

void SmtpSender::disconnect()
{
    // Clearing the key as well means the next send's key never matches a connection that is gone.
    connection_.drop();
    connectionKey_.clear();
}

SmtpResult SmtpSender::send(const std::string& mime, const SmtpEnvelope& envelope, const SmtpAccount& account,
                            const StageCallback& stage, const CancelFlag* cancel)
{
    // The text is not copied: the source points at it only for the length of this call.
    UploadSource source;
    source.text = &mime;
    return sendFrom(source, envelope, account, stage, cancel);
}

SmtpResult SmtpSender::send(platform::MimeStream& mime, const SmtpEnvelope& envelope,
                            const SmtpAccount& account, const StageCallback& stage, const CancelFlag* cancel)
{
    UploadSource source;
    source.stream = &mime;
    return sendFrom(source, envelope, account, stage, cancel);
}

SmtpResult SmtpSender::sendFrom(UploadSource& source, const SmtpEnvelope& envelope,
                                const SmtpAccount& account, const StageCallback& stage,
                                const CancelFlag* cancel)
{
    SmtpResult result;
    // Handed to setFailure and redactSecrets for the texts this call returns.
    const std::vector<std::string> secrets{account.password};
    try {
        std::string error;
        // libcurl must be set up before any handle is made; when it cannot be, the result keeps
        // its default outcome, Failed.
        if (!detail::ensureCurl(&error)) {
            result.detail = result.error = error;
            return result;
        }
        if (!safeEnvelopeAddress(envelope.from)) {
            result.outcome = SmtpOutcome::InvalidSetting;
            result.detail = result.error = "no usable sender address";
            return result;
        }
        if (envelope.recipients.empty()) {
            result.outcome = SmtpOutcome::InvalidSetting;
            result.detail = result.error = "the mail has no recipient";
            return result;
        }
        CurlList recipients(nullptr, &curl_slist_free_all);
        for (const std::string& to : envelope.recipients) {
            if (!safeEnvelopeAddress(to)) {
                result.outcome = SmtpOutcome::InvalidSetting;
                result.detail = result.error = "a recipient address is not usable";
                return result;
            }
            curl_slist* grown = curl_slist_append(recipients.get(), ("<" + to + ">").c_str());
            if (!grown) {
                result.detail = result.error = "out of memory";
                return result;
            }
            // curl_slist_append returns the list's head, which is the same pointer once the list
            // is not empty; releasing first stops reset from freeing the list it is given back.
            // When append fails it returns null, and the old list stays owned and is freed on
            // return.
            recipients.release();
            recipients.reset(grown);
        }
        // Only port 465 uses smtps. Any other port starts plain and relies on the STARTTLS rule
        // set below.
        const bool implicitTls = account.port == 465;
        std::string url;
        if (!detail::buildUrl(implicitTls ? "smtps" : "smtp", account.host, account.port, "/", url, error)) {
            result.outcome = SmtpOutcome::InvalidSetting;
            result.detail = result.error = error;
            return result;
        }

        const std::string caFile = effectiveCaFile(options_);
        // libcurl would reuse a connection for the same server and login by
        // itself; the TLS rule and the trusted certificates are part of what
        // a connection was checked against too, so any change starts afresh.
        // (smtps:// speaks TLS whatever the rule says.)
        const long tlsRule = static_cast<long>(account.authenticate ? CURLUSESSL_ALL : CURLUSESSL_TRY);
        // The parts are joined with newlines and the login is added only when the account
        // authenticates. Example: the same URL and CA file with another password gives a different
        // key, so the kept connection is dropped before the loop. The key holds the password and
        // is never logged.
        std::string key = url + '\n' + std::to_string(tlsRule) + '\n' + caFile + '\n';
        if (account.authenticate)
            key += account.userName + '\n' + account.password;
        if (key != connectionKey_)
            disconnect();

        // Lives across attempts, so Connected and Sending are announced at most once per mail.
        Callbacks callbacks{&stage, cancel};
        if (stage)
            stage(SmtpStage::Connecting);
        // LOGIN first, as the account is meant to log in; a server that does
        // not offer it gets one more try with what it does offer.
        static constexpr const char* kMechanisms[] = {"AUTH=LOGIN", "AUTH=*"};
        // mechanism indexes kMechanisms and advances only when the server did not offer the
        // mechanism just tried; triedFresh allows the one retry on a fresh connection.
        std::size_t mechanism = 0;
        bool triedFresh = false;
        while (mechanism < std::size(kMechanisms)) {
            // Read before prepare, which would make a handle: true only when an earlier send left
            // a connection that this attempt may reuse.
            const bool kept = connection_.open();
            CURL* h = connection_.prepare();
            if (!h) {
                result.detail = result.error = "out of memory";
                return result;
            }
            // Set as soon as the handle exists, so a connection made by this attempt is tied to
            // this account and server.
            connectionKey_ = key;
            char errorBuffer[CURL_ERROR_SIZE] = {};
            // A stream that cannot start over ends the call as Failed with the stream's own
            // reason.
            if (!source.rewind()) {
                result.outcome = SmtpOutcome::Failed;
                result.detail = result.error = source.stream->detail();
                return result;
            }
            // Reset for each attempt, so only this attempt's prerequest callback can set it.
            callbacks.sending = false;
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
            // The payload size lets the overall time limit grow with the message.
            detail::applyTransportOptions(h, options_, static_cast<std::int64_t>(source.size()), caFile);
            // smtps is already TLS from the first byte, so the STARTTLS rule applies only to plain
            // smtp.
            if (!implicitTls)
                curl_easy_setopt(h, CURLOPT_USE_SSL, tlsRule);
            if (account.authenticate) {
                curl_easy_setopt(h, CURLOPT_USERNAME, account.userName.c_str());
                curl_easy_setopt(h, CURLOPT_PASSWORD, account.password.c_str());
                curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, kMechanisms[mechanism]);
            }
            curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + envelope.from + ">").c_str());
            curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &readMessage);
            curl_easy_setopt(h, CURLOPT_READDATA, &source);
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.size()));
            curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onPrerequest);
            curl_easy_setopt(h, CURLOPT_PREREQDATA, &callbacks);
            // Progress callbacks stay off unless NOPROGRESS is cleared; without this the cancel
            // flag would never be polled.
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &callbacks);
            detail::ServerReplies replies;
            replies.attach(h);

            const CURLcode code = curl_easy_perform(h);
            long reply = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
            // A count of 0 means the attempt made no new connection and ran on the kept one;
            // uploaded counts the message bytes that went out.
            long connects = 0;
            curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
            curl_off_t uploaded = 0;
            curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            // The options point at this call's locals: nothing may keep them.
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
            curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
            curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
            replies.detach(h);
            result.serverCode = reply;
            result.outcome = outcomeOf(code);
            // An odd reply once the envelope is going out is the server turning the mail down.
            if (code == CURLE_WEIRD_SERVER_REPLY && callbacks.sending)
                result.outcome = SmtpOutcome::Refused;
            // A stream that failed or threw is reported as Failed whatever libcurl answered, and
            // the connection is dropped, since the server is left in the middle of the message.
            if (source.stream && (source.stream->failed() || source.broken)) {
                disconnect();
                result.outcome = SmtpOutcome::Failed;
                result.detail = result.error =
                    "the message was not sent whole: " +
                    (source.broken ? std::string("out of memory") : source.stream->detail());
                return result;
            }
            if (code == CURLE_OK) {
                // A success after a retry clears what setFailure wrote for the failed attempt.
                result.detail.clear();
                result.error.clear();
                result.serverReply.clear();
                return result;
            }
            // After a failure the connection may be in any state: start afresh.
            disconnect();
            detail::setFailure(result, smtpOutcomeName(result.outcome), code, errorBuffer, replies, secrets);
            // A kept connection the server dropped while it lay idle: nothing of
            // the message went out on it, so a new connection cannot deliver it twice.
            const bool cancelled = cancel && cancel->load(std::memory_order_acquire);
            if (kept && connects == 0 && uploaded == 0 && !triedFresh && !cancelled && lostConnection(code) &&
                reply / 100 != 5) {
                // Example: a kept connection closed by the server while idle fails with
                // CURLE_SEND_ERROR, 0 connects, 0 bytes uploaded and reply 421; 421/100 is 4, so
                // the loop runs again on a new connection with the same mechanism.
                triedFresh = true;
                continue;
            }
            // A refused login answers 5xx; anything else means LOGIN was not on offer.
            const bool loginNotOffered = code == CURLE_LOGIN_DENIED && reply / 100 != 5 && reply / 100 != 4;
            if (!(account.authenticate && loginNotOffered))
                return result;
            // Example: CURLE_LOGIN_DENIED with reply 0 moves from AUTH=LOGIN to AUTH=*. If the
            // second mechanism fails the same way, the loop ends and the result of that attempt is
            // returned below.
            ++mechanism;
        }
    } catch (const std::exception& e) {
        // Exceptions thrown while building strings or lists end here; their text is redacted like
        // every other returned text.
        result.outcome = SmtpOutcome::Failed;
        result.detail = result.error = redactSecrets(e.what(), secrets);
    }
    return result;
}

} // namespace quorvid::platform::net

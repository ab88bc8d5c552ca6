/*
 * Shared libcurl plumbing for the sender and the uploader: a one-time library start, URL building
 * with host checks, the transport limits every handle gets, and the mapping of libcurl codes to
 * common outcomes. During a transfer, ServerReplies collects the server's response lines through
 * the header callback; afterwards it yields the last refusal, with secrets removed by
 * redactSecrets. CurlConnection keeps one easy handle across transfers. prepare() must run before
 * each transfer to reset the handle's options, and drop() closes it after a failure without
 * waiting on the server. describeFailure joins libcurl's error text and the server's refusal into
 * texts free of the given secrets.
 */
#include "platform/net/CurlSupport.h"

#include <cctype>
#include <climits>

#include <cstdlib>
#include <mutex>
#include <sys/socket.h>

namespace quorvid::platform::net {

// The explicit option wins, then a non-empty QUORVID_CA_FILE environment variable. An empty result
// leaves libcurl's own CA store in force, since applyTransportOptions sets CAINFO only for a
// non-empty name.
std::string effectiveCaFile(const TransportOptions& options)
{
    if (!options.caFile.empty())
        return options.caFile;
    if (const char* fromEnvironment = std::getenv("QUORVID_CA_FILE"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return {};
}

// The overall limit is the base plus the time the payload takes at the minimum rate. Zero or
// negative settings count as 1, and a negative payload counts as 0.
std::int64_t overallLimitMs(const TransportOptions& options, std::int64_t payloadBytes)
{
    const std::int64_t rate = options.minimumBytesPerSecond > 0 ? options.minimumBytesPerSecond : 1;
    const std::int64_t base = options.overallBaseMs > 0 ? options.overallBaseMs : 1;
    const std::int64_t bytes = payloadBytes > 0 ? payloadBytes : 0;
    // Splitting into quotient and remainder keeps bytes * 1000 from overflowing for large
    // payloads. For example, 2500 bytes at 1000 bytes/s give 2 * 1000 + 500 * 1000 / 1000 = 2500
    // ms.
    const std::int64_t scaled = bytes / rate * 1000 + bytes % rate * 1000 / rate;
    return base + scaled;
}

namespace {

// Standard base64 with '=' padding, used only to find a secret in its encoded form.
std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // n is 3 except in the last group, which may hold 1 or 2 bytes: one byte yields two
        // characters and "==", two bytes yield three characters and one "=".
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1)
            chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2)
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += n > 1 ? alphabet[(chunk >> 6) & 63] : '=';
        out += n > 2 ? alphabet[chunk & 63] : '=';
    }
    return out;
}

void replaceAll(std::string& text, const std::string& what)
{
    if (what.empty())
        return;
    // The search resumes after the inserted "***", so the replacement itself is never searched
    // again and a secret made of stars cannot loop forever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 3))
        text.replace(at, what.size(), "***");
}

} // namespace

// Each non-empty secret is replaced by "***" both as written and in its base64 form; an empty one
// would match at every position.
std::string redactSecrets(std::string text, const std::vector<std::string>& secrets)
{
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        replaceAll(text, secret);
        replaceAll(text, base64(secret));
    }
    return text;
}

namespace detail {

bool ensureCurl(std::string* error)
{
    // std::call_once runs the start only once and is thread-safe. A failed start is kept, so every
    // later call fails with the same reason.
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK && error)
        *error = std::string("libcurl cannot start: ") + curl_easy_strerror(result);
    return result == CURLE_OK;
}

std::string percentEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Only unreserved URL characters pass. Everything else, '/' included, becomes %XX in
        // upper-case hex: a space becomes %20, and each byte of a UTF-8 character is encoded on
        // its own.
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool buildUrl(const std::string& scheme, const std::string& host, int port, const std::string& path,
              std::string& url, std::string& error)
{
    // Checked before libcurl sees the host: an empty host and a port outside 1..65535 fail with
    // their own reasons.
    if (host.empty()) {
        error = "no server is set";
        return false;
    }
    if (port <= 0 || port > 65535) {
        error = "the port " + std::to_string(port) + " is not a port number";
        return false;
    }
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Blanks, control characters, DEL and the characters that would start a path, user part,
        // query, fragment or backslash path are refused, so the text can only name a host.
        if (u <= 32 || u == 127 || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') {
            error = "the server name \"" + host + "\" is not a host name";
            return false;
        }
    }
    CURLU* handle = curl_url();
    if (!handle) {
        error = "out of memory";
        return false;
    }
    // An IPv6 address goes in brackets.
    const std::string hostPart =
        host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    // Each part is set only while the earlier ones succeeded, so rc holds the first failure.
    // CURLU_NON_SUPPORT_SCHEME lets the parser accept a scheme this libcurl build may not support.
    CURLUcode rc = curl_url_set(handle, CURLUPART_SCHEME, scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_OK)
        rc = curl_url_set(handle, CURLUPART_HOST, hostPart.c_str(), 0);
    if (rc == CURLUE_OK)
        rc = curl_url_set(handle, CURLUPART_PORT, std::to_string(port).c_str(), 0);
    if (rc == CURLUE_OK)
        rc = curl_url_set(handle, CURLUPART_PATH, path.empty() ? "/" : path.c_str(), 0);
    char* text = nullptr;
    if (rc == CURLUE_OK)
        rc = curl_url_get(handle, CURLUPART_URL, &text, 0);
    if (rc == CURLUE_OK && text)
        url = text;
    else
        error = "the server name \"" + host + "\" is not usable: " + curl_url_strerror(rc);
    // Both are released on every path; text stays null when no URL was produced.
    curl_free(text);
    curl_url_cleanup(handle);
    return rc == CURLUE_OK;
}

void applyTransportOptions(CURL* curl, const TransportOptions& options, std::int64_t payloadBytes,
                           const std::string& caFile)
{
    // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when transfers
    // run on several threads. VERIFYHOST 2 requires the certificate to match the host name.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // Every limit is at least 1, because zero would switch the limit off or fall back to libcurl's
    // default.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeoutMs > 0 ? options.connectTimeoutMs : 1));
    const std::int64_t overall = overallLimitMs(options, payloadBytes);
    // long may be narrower than int64_t, so the limit is capped at LONG_MAX rather than wrapped.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(overall > LONG_MAX ? LONG_MAX : overall));
    curl_easy_setopt(
        curl, CURLOPT_LOW_SPEED_LIMIT,
        static_cast<long>(options.lowSpeedBytesPerSecond > 0 ? options.lowSpeedBytesPerSecond : 1));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.lowSpeedSeconds > 0 ? options.lowSpeedSeconds : 1));
    // One answer of the server may take at most the overall limit; this also
    // bounds the wait for the answer to QUIT when the handle is closed.
    const std::int64_t responseSeconds = (overall + 999) / 1000;
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(responseSeconds > LONG_MAX ? LONG_MAX : responseSeconds));
}

void ServerReplies::attach(CURL* curl)
{
    // Clearing both ensures a reply from an earlier transfer is never reported for this one.
    current_.clear();
    last_.clear();
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ServerReplies::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
}

void ServerReplies::detach(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
}

std::size_t ServerReplies::onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    // Returning n even when recording failed tells libcurl the header was consumed; any other
    // count would make libcurl end the transfer with an error.
    const std::size_t n = size * count;
    try {
        static_cast<ServerReplies*>(user)->received(std::string_view(data, n));
    } catch (...) {
        // Only the text for the user is lost; the transfer goes on.
    }
    return n;
}

void ServerReplies::received(std::string_view text)
{
    // Line endings are stripped so that joined lines are separated by single blanks.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // "250-more follows" continues a reply, "250 last line" (or a bare code) ends it.
    const bool coded = text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                       std::isdigit(static_cast<unsigned char>(text[1])) &&
                       std::isdigit(static_cast<unsigned char>(text[2]));
    const bool continues = coded && text.size() > 3 && text[3] == '-';
    // current_ grows only while it is under 4 * kMaxReplyBytes (1200) and takes at most 1200 bytes
    // per line, so endless continuation lines cannot grow it without bound.
    if (current_.size() < 4 * kMaxReplyBytes) {
        if (!current_.empty())
            current_ += ' ';
        current_.append(text.substr(0, 4 * kMaxReplyBytes));
    }
    // A line without a code also ends the reply. For example, "250-Hello" followed by "250 OK"
    // leaves last_ as "250-Hello 250 OK".
    if (!continues) {
        last_ = std::move(current_);
        current_.clear();
    }
}

std::string ServerReplies::refusal(long code, const std::vector<std::string>& secrets) const
{
    // Only 4xx and 5xx codes are refusals; any other code yields an empty text even when a reply
    // was recorded.
    if (code < 400 || code > 599)
        return {};
    // Redacted before anything is cut, so no part of a secret survives.
    const std::string said = redactSecrets(last_, secrets);
    std::string text;
    for (const char c : said) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters are dropped, except that a tab becomes one blank when it follows
        // visible text.
        if (u < 32 || u == 127) {
            if (u == '\t' && !text.empty() && text.back() != ' ')
                text += ' ';
            continue;
        }
        text += c;
    }
    if (text.size() > kMaxReplyBytes) {
        // If the byte at the cut is a UTF-8 continuation byte (10xxxxxx), the cut moves back to
        // that character's lead byte, so the kept text ends on a whole character before "..." is
        // added.
        std::size_t end = kMaxReplyBytes;
        // Never in the middle of a UTF-8 character.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
        text += "...";
    }
    return text;
}

namespace {

// Shuts down the handle's connection so that closing it does not wait for the
// server's answer to QUIT: after a stalled or cancelled exchange libcurl
// would otherwise wait the whole response time-out for a server that no
// longer answers.
void abandonConnection(CURL* curl)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

} // namespace

CurlConnection::~CurlConnection()
{
    close();
}

void* CurlConnection::prepare()
{
    if (!handle_)
        handle_ = curl_easy_init();
    // Reset keeps the connection cache and the TLS session, so the next
    // transfer reuses the login; nothing else of the last one carries over.
    if (handle_)
        curl_easy_reset(static_cast<CURL*>(handle_));
    // Callers must set every option again after this call, because the reset returns them to
    // libcurl's defaults.
    return handle_;
}

void CurlConnection::close()
{
    if (handle_)
        curl_easy_cleanup(static_cast<CURL*>(handle_));
    // Cleared so that a second close, or the destructor after close, does nothing.
    handle_ = nullptr;
}

void CurlConnection::drop()
{
    // The socket is shut down first, so the cleanup inside close() meets a dead connection instead
    // of waiting for the server's answer.
    if (handle_)
        abandonConnection(static_cast<CURL*>(handle_));
    close();
}

CommonOutcome commonOutcome(CURLcode code)
{
    // Name-resolution, connect, garbled-greeting and empty-reply failures all count as a server
    // not reached; any code not listed falls to Other.
    switch (code) {
    case CURLE_OK:
        return CommonOutcome::Done;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
        return CommonOutcome::ConnectFailed;
    case CURLE_LOGIN_DENIED:
        return CommonOutcome::LoginFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return CommonOutcome::Cancelled;
    case CURLE_USE_SSL_FAILED:
        return CommonOutcome::TlsNotOffered;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return CommonOutcome::Untrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
        return CommonOutcome::TlsFailed;
    default:
        return CommonOutcome::Other;
    }
}

FailureTexts describeFailure(const char* outcomeName, CURLcode code, const char* errorBuffer,
                             const ServerReplies& replies, long serverCode,
                             const std::vector<std::string>& secrets)
{
    FailureTexts texts;
    // libcurl's error buffer is preferred when it holds text, as it is more specific than the
    // generic text for the code. Either one is redacted before use.
    texts.error =
        redactSecrets(errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code), secrets);
    texts.serverReply = replies.refusal(serverCode, secrets);
    // detail reads as the outcome name, a colon and the error, followed by " (the server: ...)"
    // only when a refusal was recorded.
    texts.detail = std::string(outcomeName) + ": " + texts.error;
    if (!texts.serverReply.empty())
        texts.detail += " (the server: " + texts.serverReply + ")";
    return texts;
}

} // namespace detail
} // namespace quorvid::platform::net

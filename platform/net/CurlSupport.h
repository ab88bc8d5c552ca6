#pragma once
// libcurl details the sender and the uploader share; private to platform/net.

#include "platform/net/NetCommon.h"

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform::net::detail {

// curl_global_init once per process, before any handle is made.
bool ensureCurl(std::string* error);

// The URL "scheme://host:port" + path, with host and port checked by libcurl's
// URL parser (so a host text cannot smuggle in a path, user or second host).
// path must already be percent-encoded. False with a reason when the host is
// not usable.
bool buildUrl(const std::string& scheme, const std::string& host, int port, const std::string& path,
              std::string& url, std::string& error);

// Percent-encodes every byte except unreserved ASCII.
std::string percentEncode(std::string_view text);

// Options every handle gets: no signals, certificates checked (with the CA
// file when one is in force), the connect, overall and low-speed limits.
void applyTransportOptions(CURL* curl, const TransportOptions& options, std::int64_t payloadBytes,
                           const std::string& caFile);

// What a libcurl code means in the words the sender and the uploader share;
// each tells its own protocol's codes apart before asking this.
enum class CommonOutcome {
    Done,
    ConnectFailed, // not reached, or no proper greeting
    LoginFailed,
    Cancelled,
    TlsNotOffered,
    Untrusted, // the server's certificate is not trusted
    TlsFailed,
    Other,
};
CommonOutcome commonOutcome(CURLcode code);

// The server's replies as libcurl hands them to the header callback (FTP and
// SMTP pass every response line there). attach() before each transfer and
// detach() after it: the handle must not keep a pointer to this.
class ServerReplies {
public:
    void attach(CURL* curl);
    void detach(CURL* curl);
    // One line as the server sent it (with or without its CR LF).
    void received(std::string_view line);
    // The server's last whole reply, its lines joined by blanks, as the user
    // may be shown it: when code (the last reply code) is a refusal (4xx or
    // 5xx); control characters dropped, cut at kMaxReplyBytes, secrets
    // redacted. "" otherwise.
    std::string refusal(long code, const std::vector<std::string>& secrets) const;

    static constexpr std::size_t kMaxReplyBytes = 300;

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept;
    std::string current_;
    std::string last_;
};

// The texts of a failed transfer, none holding a secret: libcurl's words
// (error), the server's refusal ("" when its last reply refused nothing) and,
// for the log, both behind the outcome's name (detail).
struct FailureTexts {
    std::string error;
    std::string serverReply;
    std::string detail;
};
FailureTexts describeFailure(const char* outcomeName, CURLcode code, const char* errorBuffer,
                             const ServerReplies& replies, long serverCode,
                             const std::vector<std::string>& secrets);

template <typename Result>
void setFailure(Result& result, const char* outcomeName, CURLcode code, const char* errorBuffer,
                const ServerReplies& replies, const std::vector<std::string>& secrets)
{
    FailureTexts texts = describeFailure(outcomeName, code, errorBuffer, replies, result.serverCode, secrets);
    result.error = std::move(texts.error);
    result.serverReply = std::move(texts.serverReply);
    result.detail = std::move(texts.detail);
}

} // namespace quorvid::platform::net::detail

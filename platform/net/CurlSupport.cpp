#include "platform/net/CurlSupport.h"

#include <climits>

#include <cstdlib>
#include <mutex>
#include <sys/socket.h>

namespace quorvid::platform::net {

std::string effectiveCaFile(const TransportOptions& options)
{
    if (!options.caFile.empty())
        return options.caFile;
    if (const char* fromEnvironment = std::getenv("QUORVID_CA_FILE"); fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return {};
}

std::int64_t overallLimitMs(const TransportOptions& options, std::int64_t payloadBytes)
{
    const std::int64_t rate = options.minimumBytesPerSecond > 0 ? options.minimumBytesPerSecond : 1;
    const std::int64_t base = options.overallBaseMs > 0 ? options.overallBaseMs : 1;
    const std::int64_t bytes = payloadBytes > 0 ? payloadBytes : 0;
    const std::int64_t scaled = bytes / rate * 1000 + bytes % rate * 1000 / rate;
    return base + scaled;
}

namespace {

std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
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
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 3))
        text.replace(at, what.size(), "***");
}

} // namespace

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
    curl_free(text);
    curl_url_cleanup(handle);
    return rc == CURLUE_OK;
}

void applyTransportOptions(CURL* curl, const TransportOptions& options, std::int64_t payloadBytes,
                           const std::string& caFile)
{
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connectTimeoutMs > 0 ? options.connectTimeoutMs : 1));
    const std::int64_t overall = overallLimitMs(options, payloadBytes);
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

void abandonConnection(CURL* curl)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}

bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
        return true;
    default:
        return false;
    }
}

} // namespace detail
} // namespace quorvid::platform::net

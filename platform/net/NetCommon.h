#pragma once
// What the SMTP sender and the FTP uploader share: the transport settings
// that tests shorten, cancelling from another thread, and keeping secrets out
// of every text that leaves this layer.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform::net {

struct TransportOptions {
    // Time allowed to reach the server (TCP and, for implicit TLS, the handshake).
    int connectTimeoutMs = 5000;
    // The whole exchange may take overallBaseMs plus the payload's size at
    // minimumBytesPerSecond, so a stalled server cannot hold a worker forever
    // while a large file on a slow line still goes through.
    int overallBaseMs = 60000;
    std::int64_t minimumBytesPerSecond = 8 * 1024;
    // A transfer slower than lowSpeedBytesPerSecond for lowSpeedSeconds ends.
    int lowSpeedBytesPerSecond = 1;
    int lowSpeedSeconds = 30;
    // A PEM file of trusted certificates used instead of the system store
    // (tests give their own CA). Empty: $QUORVID_CA_FILE when set, else the
    // system store. Peer and host name are always checked.
    std::string caFile;
};

// The CA file in force for options: options.caFile, else $QUORVID_CA_FILE, else "".
std::string effectiveCaFile(const TransportOptions& options);

// The overall limit for a payload of the given size, in milliseconds.
std::int64_t overallLimitMs(const TransportOptions& options, std::int64_t payloadBytes);

// Text with every occurrence of each secret (and of its base64 forms that
// SASL LOGIN and PLAIN put on the wire) replaced by "***". Empty secrets are
// ignored.
std::string redactSecrets(std::string text, const std::vector<std::string>& secrets);

// Set from another thread to end a transfer at the next progress call.
using CancelFlag = std::atomic<bool>;

namespace detail {

// The libcurl handle a sender or uploader keeps between transfers, and with
// it the server's connection. Private to platform/net; libcurl's types stay
// out of the public headers.
class CurlConnection {
public:
    CurlConnection() = default;
    ~CurlConnection();
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;

    // The handle with every option of the last transfer cleared, the kept
    // connection and TLS session left in place; made on first use. Null when
    // out of memory.
    void* prepare();
    bool open() const { return handle_ != nullptr; }
    // Closes the handle, telling the server goodbye (QUIT).
    void close();
    // Closes the handle without waiting for the server to answer QUIT, for a
    // connection in an unknown state or a server that may have gone quiet.
    void drop();

private:
    void* handle_ = nullptr;
};

} // namespace detail

} // namespace quorvid::platform::net

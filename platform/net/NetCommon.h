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

} // namespace quorvid::platform::net

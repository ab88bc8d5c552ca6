#pragma once
// libcurl details the sender and the uploader share; private to platform/net.

#include "platform/net/NetCommon.h"

#include <curl/curl.h>

#include <string>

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

// Shuts down the handle's connection so that closing it does not wait for the
// server's answer to QUIT: after a stalled or cancelled exchange libcurl
// would otherwise wait the whole response time-out for a server that no
// longer answers.
void abandonConnection(CURL* curl);

// True for the codes that mean a certificate or TLS failure.
bool isTlsFailure(CURLcode code);

} // namespace quorvid::platform::net::detail

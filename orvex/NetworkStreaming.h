#pragma once
// Live network streaming of the capture engine's ASF writer: what a build's
// `NetworkStreaming` asks of the writer, and what the engine tells once the
// writer serves.
//
// The writer's set-up calls, in this order:
//   1. PrepareNetworkStreaming(Engine, Settings.streaming), before the
//      writer's configure. False: the build fails (a publishing point, which
//      this build cannot reach; reported).
//   2. IAsfWriterControl::configure(Settings, ...).
//   3. PublishNetworkStreaming(Engine, Writer), after a configure that
//      succeeded: the port served goes back into `ASFNetworkPort`, the URL is
//      rewritten to its "mms://" form and `OnDirectNetworkStreamingHostUrl`
//      is posted once. A writer that serves nothing (its port could not be
//      bound) is reported and posts nothing; its recording goes on.
// The server's thread belongs to the writer: it is joined when the writer's
// graph is cleared (the writer leaves the stopped state for good).
//
// The stream is plain, unauthenticated HTTP. Clients are let in up to
// `ASFNetworkMaxUsers` at once; 0 lets nobody in (every request gets 503)
// while the port stays open. `ASFNetworkBindAddress` (an IP literal, empty:
// every interface) restricts where the server listens.
//
// GUI thread only, like the rest of the engine's set-up.

#include "platform/media/asf/AsfWriterSettings.h"

#include <string>

namespace quorvid::platform::media::asf {
class IAsfWriterControl;
}

namespace quorvid::orvex {

class TOrvexEngine;

// The host clients use, as the component's event tells it.
struct TDirectStreamingHost {
    std::string Url;      // "mms://" + host + ":" + port, or the URL as reported when it is not HTTP
    std::string HostName; // the host without URL brackets (an IPv6 literal bare)
    int Port = 0;         // 1..65535; 0 when the URL names no port that can be read
};

// Rewrites a reported "http://host:port" URL: the scheme becomes "mms", the
// port is the number after the last ":" that follows the host (so IPv6
// literals in brackets keep their colons). Anything after the port digits,
// or a port outside 1..65535, reads as port 0; a URL that is not HTTP stays
// as reported with port 0.
TDirectStreamingHost DirectStreamingHostFromUrl(const std::string& ReportedUrl);

// A publishing-point address fit for a report: a password in its user part
// is replaced by "***".
std::string PublishingPointForReport(const std::string& Point);

// Step 1 above. Streaming is enabled only for direct streaming, with the
// engine's port, user limit and bind address.
bool PrepareNetworkStreaming(TOrvexEngine& Engine, platform::media::asf::AsfStreamingSettings& Streaming);

// Step 3 above. The host posted (Port 0 when nothing was posted).
TDirectStreamingHost PublishNetworkStreaming(TOrvexEngine& Engine,
                                             const platform::media::asf::IAsfWriterControl& Writer);

} // namespace quorvid::orvex

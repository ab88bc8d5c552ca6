/*
 * Turns a build's network-streaming choice into writer settings and, once the writer serves,
 * announces where clients connect. PrepareNetworkStreaming runs before the writer is configured
 * and fails the build for a publishing point. PublishNetworkStreaming runs afterwards: it reads
 * the writer's port and URL, and posts the host event only when the URL yields a port. The two
 * string helpers parse that URL and mask a password before an address reaches a report.
 */
#include "orvex/NetworkStreaming.h"

#include "orvex/OrvexEngine.h"
#include "orvex/runtime/ReportCodes.h"
#include "platform/log/Log.h"
#include "platform/media/asf/AsfWriter.h"

#include <cctype>

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog("orvex.streaming");

// Only Text is lowered, so Prefix must already be lower case; a Text shorter than Prefix never
// matches.
bool StartsWithNoCase(const std::string& Text, const std::string& Prefix)
{
    if (Text.size() < Prefix.size())
        return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (std::tolower(static_cast<unsigned char>(Text[I])) != Prefix[I])
            return false;
    return true;
}

} // namespace

TDirectStreamingHost DirectStreamingHostFromUrl(const std::string& ReportedUrl)
{
    TDirectStreamingHost Host;
    Host.Url = ReportedUrl;
    const std::string Scheme = "http://";
    if (!StartsWithNoCase(ReportedUrl, Scheme))
        return Host;
    const std::string Rest = ReportedUrl.substr(Scheme.size());
    // Url is rewritten before the port is checked, so a URL whose port cannot be read still comes
    // back in its mms form, with Port 0.
    Host.Url = "mms://" + Rest;
    // An IPv6 literal keeps its colons inside the brackets: the port follows
    // the closing bracket.
    std::size_t HostEnd = 0;
    if (!Rest.empty() && Rest[0] == '[') {
        const std::size_t Close = Rest.find(']');
        if (Close == std::string::npos)
            return Host;
        Host.HostName = Rest.substr(1, Close - 1);
        HostEnd = Close + 1;
    } else {
        HostEnd = Rest.rfind(':');
        if (HostEnd == std::string::npos)
            return Host;
        Host.HostName = Rest.substr(0, HostEnd);
    }
    // In the bracket case the colon must follow the bracket at once; "[::1]" alone gives port 0
    // but keeps its host name.
    if (HostEnd >= Rest.size() || Rest[HostEnd] != ':')
        return Host;
    const std::string Digits = Rest.substr(HostEnd + 1);
    // At most five digits keeps the value below 100000, so the int cannot overflow. A trailing
    // path such as "8080/" fails the digit test and leaves port 0.
    if (Digits.empty() || Digits.size() > 5)
        return Host;
    int Port = 0;
    for (const char C : Digits) {
        if (!std::isdigit(static_cast<unsigned char>(C)))
            return Host;
        Port = Port * 10 + (C - '0');
    }
    if (Port >= 1 && Port <= 65535)
        Host.Port = Port;
    return Host;
}

std::string PublishingPointForReport(const std::string& Point)
{
    const std::size_t SchemeEnd = Point.find("://");
    const std::size_t AuthorityStart = SchemeEnd == std::string::npos ? 0 : SchemeEnd + 3;
    const std::size_t AuthorityEnd = Point.find_first_of("/?#", AuthorityStart);
    const std::string Authority =
        Point.substr(AuthorityStart,
                     AuthorityEnd == std::string::npos ? std::string::npos : AuthorityEnd - AuthorityStart);
    const std::size_t At = Authority.rfind('@');
    if (At == std::string::npos)
        return Point;
    const std::size_t Colon = Authority.find(':');
    if (Colon == std::string::npos || Colon > At)
        return Point;
    return Point.substr(0, AuthorityStart + Colon + 1) + "***" + Point.substr(AuthorityStart + At);
}

bool PrepareNetworkStreaming(TOrvexEngine& Engine, platform::media::asf::AsfStreamingSettings& Streaming)
{
    // Cleared first, so every mode but direct streaming leaves the writer without a server.
    Streaming.enabled = false;
    switch (Engine.Build.NetworkStreaming) {
    case ns_ASFStreamingToPublishingPoint: {
        // No media server protocol is spoken here: the connection fails as a
        // refused one would, and the build with it.
        const std::string Point = PublishingPointForReport(Engine.Surface.ASFMediaServerPublishingPoint);
        logWarning(kLog,
                   "publishing points are not available in this build; not streaming to \"" + Point + "\"");
        Engine.Report(true, sev_Error, "failed to connect to publishing point \"" + Point + "\"",
                      e_failed_to_connect_to_server);
        return false;
    }
    case ns_ASFDirectNetworkStreaming:
        Streaming.enabled = true;
        Streaming.port = Engine.Surface.ASFNetworkPort;
        Streaming.maxUsers = Engine.Surface.ASFNetworkMaxUsers;
        Streaming.bindAddress = Engine.Surface.ASFNetworkBindAddress;
        return true;
    default:
        return true;
    }
}

TDirectStreamingHost PublishNetworkStreaming(TOrvexEngine& Engine,
                                             const platform::media::asf::IAsfWriterControl& Writer)
{
    if (Engine.Build.NetworkStreaming != ns_ASFDirectNetworkStreaming)
        return {};
    const int Port = Writer.streamPort();
    // A port of 0 or less means the writer bound nothing; the error is reported and an empty host
    // returned, so no event is posted.
    if (Engine.Report(Port <= 0, sev_Error, "failed to setup network streaming",
                      e_failed_to_setup_network_streaming))
        return {};
    Engine.Surface.ASFNetworkPort = Port;
    TDirectStreamingHost Host = DirectStreamingHostFromUrl(Writer.streamUrl());
    // Port 0 from the parser means the URL was not HTTP or its port could not be read.
    if (Host.Port <= 0) {
        logWarning(kLog, "the stream's URL \"" + Writer.streamUrl() + "\" names no port; nothing announced");
        return {};
    }
    TEventArgs Args;
    Args.HostUrl = Host.Url;
    Args.HostName = Host.HostName;
    Args.HostPort = Host.Port;
    Engine.PostEventWithArgs(TOrvexEvent::OnDirectNetworkStreamingHostUrl, std::move(Args));
    return Host;
}

} // namespace quorvid::orvex

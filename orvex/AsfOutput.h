#pragma once
// Pieces of the ASF output that need no graph.

#include <string>

namespace quorvid::orvex {

// The URL a live stream is served at, in the form clients of the component
// know ("mms://host:port"), with host and port taken apart. Host and port
// split at the last ":" after the host, so a bracketed IPv6 address keeps its
// colons; anything after the port digits reads as port 0 (and no event is
// raised for it). A URL not beginning with "http" stays as it is.
struct TStreamUrl {
    std::string Url;
    std::string Host;
    int Port = 0;
};
TStreamUrl RewriteStreamUrl(const std::string& Reported);

} // namespace quorvid::orvex

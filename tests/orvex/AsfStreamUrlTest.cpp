// The served URL as the component announces it: "mms://host:port", the host
// and the port taken apart, and what counts as no port.

#include <gtest/gtest.h>

#include "orvex/AsfOutput.h"

using quorvid::orvex::RewriteStreamUrl;

TEST(AsfStreamUrl, HostAndPortAreTakenApartAfterTheScheme)
{
    const struct {
        const char* Reported;
        const char* Url;
        const char* Host;
        int Port;
    } Cases[] = {
        {"http://studio:8080", "mms://studio:8080", "studio", 8080},
        {"http://127.0.0.1:1", "mms://127.0.0.1:1", "127.0.0.1", 1},
        // IPv6: the port follows the bracket, not the first colon.
        {"http://[::1]:8080", "mms://[::1]:8080", "[::1]", 8080},
        {"http://[fe80::1]", "mms://[fe80::1]", "", 0},
        {"https://studio:443", "mms://studio:443", "studio", 443},
        // Anything after the digits, or no digits: port 0, so no event.
        {"http://studio:8080/", "mms://studio:8080/", "studio", 0},
        {"http://studio:80x", "mms://studio:80x", "studio", 0},
        {"http://studio:", "mms://studio:", "studio", 0},
        {"http://studio:99999", "mms://studio:99999", "studio", 0},
        {"http://studio", "mms://studio", "", 0},
        // Not http: as reported.
        {"rtsp://studio:554", "rtsp://studio:554", "", 0},
        {"", "", "", 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Reported);
        const auto Result = RewriteStreamUrl(C.Reported);
        EXPECT_EQ(Result.Url, C.Url);
        EXPECT_EQ(Result.Host, C.Host);
        EXPECT_EQ(Result.Port, C.Port);
    }
}

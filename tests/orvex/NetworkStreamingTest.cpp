// The engine's side of live streaming: the URL it announces, what a build's
// streaming mode asks of the ASF writer (a publishing point refused), and the
// announcement once a writer serves on 127.0.0.1, or cannot.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvex/NetworkStreaming.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/media/asf/AsfTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

namespace {

TEST(DirectStreamingHost, TheReportedUrlBecomesItsMmsForm)
{
    struct Case {
        const char* reported;
        const char* url;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "mms://127.0.0.1:8080", "127.0.0.1", 8080},
        {"http://studio-pc:1", "mms://studio-pc:1", "studio-pc", 1},
        {"HTTP://Studio:65535", "mms://Studio:65535", "Studio", 65535},
        // IPv6 literals keep their colons: the port follows the bracket.
        {"http://[::1]:8080", "mms://[::1]:8080", "::1", 8080},
        {"http://[fe80::1:2]:443", "mms://[fe80::1:2]:443", "fe80::1:2", 443},
        // Anything after the port digits, or no port that fits, reads as 0.
        {"http://box:8080/", "mms://box:8080/", "box", 0},
        {"http://box:80x", "mms://box:80x", "box", 0},
        {"http://box:", "mms://box:", "box", 0},
        {"http://box", "mms://box", "", 0},
        {"http://box:65536", "mms://box:65536", "box", 0},
        {"http://box:0", "mms://box:0", "box", 0},
        {"http://box:0008080", "mms://box:0008080", "box", 0},
        {"http://[::1]8080", "mms://[::1]8080", "::1", 0},
        {"http://[::1", "mms://[::1", "", 0},
        // Not HTTP: as reported, no port.
        {"https://box:8080", "https://box:8080", "", 0},
        {"mms://box:8080", "mms://box:8080", "", 0},
        {"", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        const TDirectStreamingHost host = DirectStreamingHostFromUrl(c.reported);
        EXPECT_EQ(host.Url, c.url);
        EXPECT_EQ(host.HostName, c.host);
        EXPECT_EQ(host.Port, c.port);
    }
}

TEST(PublishingPointForReport, APasswordIsNeverShown)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mms://media.example/live", "mms://media.example/live"},
        {"http://user:secret@media.example:8080/live", "http://user:***@media.example:8080/live"},
        {"http://user@media.example/live", "http://user@media.example/live"},
        {"http://user:se@cret@media.example/live", "http://user:***@media.example/live"},
        {"user:secret@media.example", "user:***@media.example"},
        {"http://media.example/live?who=a:b@c", "http://media.example/live?who=a:b@c"},
        {"tgjcnprl", "tgjcnprl"},
    };
    for (const auto& [point, shown] : cases)
        EXPECT_EQ(PublishingPointForReport(point), shown) << point;
}

class NetworkStreamingTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_TRUE(PumpUntil([&] { return Component->Engine().DeferredSelectionDone; }, 3000));
        Component->OnDirectNetworkStreamingHostUrl = [this](TOrvex*, const std::string& Url,
                                                            const std::string& Host, int Port) {
            Announced.push_back({Url, Host, Port});
        };
    }
    void TearDown() override
    {
        if (Recording.graph)
            Recording.graph->stop();
        Recording = {};
        Component.reset();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }

    // A live test source into a writer set up as the engine's streaming asks.
    bool BuildWriter()
    {
        asf::AsfWriterSettings settings;
        settings.video.width = 160;
        settings.video.height = 120;
        settings.video.gopLength = 15;
        if (!PrepareNetworkStreaming(Engine(), settings.streaming))
            return false;
        SourceSpec source;
        source.width = 160;
        source.height = 120;
        source.live = true;
        source.frames = 100000;
        const bool built = Recording.build(source, settings);
        EXPECT_TRUE(built) << Recording.error;
        return built;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    AsfRecording Recording;
    std::vector<TDirectStreamingHost> Announced;
};

// What the writer is asked for, by the build's streaming mode; a publishing
// point cannot be reached here and fails the build with the component's report.
TEST_F(NetworkStreamingTest, TheWriterIsAskedWhatTheBuildsModeSays)
{
    Component->SetASFNetworkPort(8123);
    Component->SetASFNetworkMaxUsers(2);
    Component->SetASFNetworkBindAddress("127.0.0.1");
    EXPECT_EQ(Component->ASFNetworkBindAddress(), "127.0.0.1");
    Component->SetASFMediaServerPublishingPoint("http://user:secret@media.example/live");

    asf::AsfStreamingSettings streaming;
    streaming.enabled = true;
    Engine().Build.NetworkStreaming = ns_Disabled;
    EXPECT_TRUE(PrepareNetworkStreaming(Engine(), streaming));
    EXPECT_FALSE(streaming.enabled);

    Engine().Build.NetworkStreaming = ns_ASFDirectNetworkStreaming;
    EXPECT_TRUE(PrepareNetworkStreaming(Engine(), streaming));
    EXPECT_TRUE(streaming.enabled);
    EXPECT_EQ(streaming.port, 8123);
    EXPECT_EQ(streaming.maxUsers, 2);
    EXPECT_EQ(streaming.bindAddress, "127.0.0.1");

    Engine().Build.NetworkStreaming = ns_ASFStreamingToPublishingPoint;
    EXPECT_FALSE(PrepareNetworkStreaming(Engine(), streaming));
    EXPECT_FALSE(streaming.enabled);
    EXPECT_TRUE(Log->Has(e_failed_to_connect_to_server,
                         "failed to connect to publishing point \"http://user:***@media.example/live\""))
        << Log->Text();
    EXPECT_EQ(Log->Text().find("secret"), std::string::npos) << Log->Text();
}

// Port 0 on 127.0.0.1: the writer picks a port, ASFNetworkPort takes it, the
// component announces "mms://127.0.0.1:<port>" once, and that port serves.
TEST_F(NetworkStreamingTest, TheServedPortIsWrittenBackAndAnnouncedOnce)
{
    Component->SetASFNetworkPort(0);
    Component->SetASFNetworkBindAddress("127.0.0.1");
    Engine().Build.NetworkStreaming = ns_ASFDirectNetworkStreaming;
    ASSERT_TRUE(BuildWriter());
    const TDirectStreamingHost host = PublishNetworkStreaming(Engine(), *Recording.control);
    const int port = Recording.control->streamPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(host.Port, port);
    EXPECT_EQ(Component->ASFNetworkPort(), port);
    ASSERT_TRUE(PumpUntil([&] { return !Announced.empty(); }, 3000));
    Pump(100);
    ASSERT_EQ(Announced.size(), 1u);
    EXPECT_EQ(Announced[0].Url, "mms://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Announced[0].HostName, "127.0.0.1");
    EXPECT_EQ(Announced[0].Port, port);
    EXPECT_FALSE(Log->Has(e_failed_to_setup_network_streaming, "")) << Log->Text();

    ASSERT_TRUE(Recording.graph->run());
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && poll(&p, 1, 5000) > 0) {
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    close(fd);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK");
}

// A writer that cannot listen: "failed to setup network streaming", no
// announcement, the port setting left alone; the writer itself still runs.
TEST_F(NetworkStreamingTest, AWriterThatCannotListenIsReportedAndNotAnnounced)
{
    Component->SetASFNetworkPort(8124);
    Component->SetASFNetworkBindAddress("192.0.2.1");
    Engine().Build.NetworkStreaming = ns_ASFDirectNetworkStreaming;
    ASSERT_TRUE(BuildWriter());
    const TDirectStreamingHost host = PublishNetworkStreaming(Engine(), *Recording.control);
    EXPECT_EQ(host.Port, 0);
    EXPECT_TRUE(Log->Has(e_failed_to_setup_network_streaming, "failed to setup network streaming"))
        << Log->Text();
    EXPECT_EQ(Component->ASFNetworkPort(), 8124);
    Pump(200);
    EXPECT_TRUE(Announced.empty());
    EXPECT_TRUE(Recording.graph->run());
}

// Without direct streaming nothing is announced or reported, whatever the
// writer does.
TEST_F(NetworkStreamingTest, NothingIsAnnouncedWithoutDirectStreaming)
{
    Component->SetASFNetworkBindAddress("127.0.0.1");
    Engine().Build.NetworkStreaming = ns_ASFDirectNetworkStreaming;
    ASSERT_TRUE(BuildWriter());
    Engine().Build.NetworkStreaming = ns_Disabled;
    EXPECT_EQ(PublishNetworkStreaming(Engine(), *Recording.control).Port, 0);
    Pump(200);
    EXPECT_TRUE(Announced.empty());
    EXPECT_FALSE(Log->Has(e_failed_to_setup_network_streaming, "")) << Log->Text();
}

} // namespace

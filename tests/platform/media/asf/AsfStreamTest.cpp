// Live ASF over HTTP on 127.0.0.1: what clients get, the limits on them, and
// the port's life with the graph.
#include "tests/platform/media/asf/AsfTestSupport.h"

#include "platform/media/asf/AsfPackets.h"
#include "platform/media/asf/AsfStreamServer.h"
#include "platform/shell/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace quorvid::test {
namespace {

// A plain TCP client with deadlines.
class RawClient {
public:
    explicit RawClient(const char* Source = nullptr) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (Source && fd_ >= 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, Source, &local.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
    }
    ~RawClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void setReceiveBuffer(int Bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof Bytes); }
    bool connectTo(const char* Host, int Port)
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(Port));
        inet_pton(AF_INET, Host, &peer.sin_addr);
        return connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    bool send(const std::string& Bytes)
    {
        return ::send(fd_, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Bytes.size());
    }
    // Reads until Bytes have come, the peer closes or Ms pass; closed() tells.
    std::string read(std::size_t Bytes, int Ms)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (got.size() < Bytes && !closed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, Bytes - got.size()), 0);
            if (n <= 0)
                closed_ = true;
            else
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Reads the response head (through the blank line).
    std::string head(int Ms = 5000)
    {
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos && !closed_) {
            const std::string more = read(1, Ms);
            if (more.empty())
                break;
            got += more;
        }
        return got;
    }
    bool closed() const { return closed_; }
    // Waits for the peer to close, discarding what comes; false after Ms.
    bool waitClosed(int Ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (!closed_ && std::chrono::steady_clock::now() < end)
            read(1 << 20, 100);
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

struct Streaming : ::testing::Test {
    TempDir dir;
    AsfRecording recording;

    // A live test source streaming (and, with File, recording) at 320x240.
    void start(asf::AsfStreamingSettings Streaming, const std::string& File = {}, int Frames = 100000)
    {
        asf::AsfWriterSettings settings;
        settings.video.width = 320;
        settings.video.height = 240;
        settings.video.gopLength = 15; // a key frame every half second
        settings.fileName = File;
        Streaming.enabled = true;
        if (Streaming.bindAddress.empty())
            Streaming.bindAddress = "127.0.0.1";
        settings.streaming = Streaming;
        SourceSpec source;
        source.live = true;
        source.frames = Frames;
        ASSERT_TRUE(recording.build(source, settings)) << recording.error;
        ASSERT_TRUE(recording.graph->run()) << recording.graph->lastError();
        ASSERT_GT(recording.control->streamPort(), 0);
    }
    int port() const { return recording.control->streamPort(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
    void TearDown() override
    {
        if (recording.graph)
            recording.graph->stop();
    }
};

std::string FirstLine(const std::string& Text)
{
    return Text.substr(0, Text.find("\r\n"));
}

asf::AsfStreamingSettings Defaults()
{
    asf::AsfStreamingSettings s;
    s.bindAddress = "127.0.0.1";
    return s;
}

// GET gives 200, the stream's type, no length, then the ASF header object
// and packets; HEAD gives the head alone; the URL names the bound address.
TEST_F(Streaming, GetServesTheHeaderFirstThenPackets)
{
    start(Defaults());
    EXPECT_EQ(recording.control->streamUrl(), "http://127.0.0.1:" + std::to_string(port()));
    RawClient client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string head = client.head();
    EXPECT_EQ(FirstLine(head), "HTTP/1.0 200 OK");
    EXPECT_NE(head.find("Content-Type: video/x-ms-asf\r\n"), std::string::npos);
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);
    const std::string body = client.read(64 * 1024, 5000);
    ASSERT_GE(body.size(), 16u);
    EXPECT_EQ(body.compare(0, 16, reinterpret_cast<const char*>(asf::kAsfHeaderGuid), 16), 0);
    const auto header = asf::ParseAsfHeader(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    EXPECT_TRUE(header.valid);
    EXPECT_EQ(header.videoStreams.size(), 1u);
    // The first packet after the header begins a video key frame.
    ASSERT_GT(body.size(), header.headerBytes + header.packetSize);
    EXPECT_TRUE(asf::AsfPacketStartsVideoKeyFrame(reinterpret_cast<const std::uint8_t*>(body.data()) +
                                                      header.headerBytes,
                                                  header.packetSize, header.videoStreams));

    RawClient headOnly;
    ASSERT_TRUE(headOnly.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(headOnly.send("HEAD / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(headOnly.head()), "HTTP/1.0 200 OK");
    EXPECT_TRUE(headOnly.waitClosed(3000));
}

// Outside readers decode the live stream: curl's first bytes, ffprobe,
// souphttpsrc ! asfdemux ! avdec_wmv2, and mpv.
TEST_F(Streaming, OutsideReadersDecodeTheStream)
{
    start(Defaults());
    const auto curl = platform::findExecutable("curl");
    ASSERT_TRUE(curl);
    platform::RunOptions options;
    options.timeoutMs = 20000;
    const auto bytes = platform::runProgram({curl->string(), "-s", "--max-time", "1", url()}, options);
    ASSERT_GE(bytes.output.size(), 16u);
    EXPECT_EQ(bytes.output.compare(0, 16, reinterpret_cast<const char*>(asf::kAsfHeaderGuid), 16), 0);

    const auto ffprobe = platform::findExecutable("ffprobe");
    ASSERT_TRUE(ffprobe);
    // ffprobe decodes the first 40 packets: frames of both streams, no error.
    const auto probed =
        platform::runProgram({ffprobe->string(), "-v", "error", "-count_frames", "-read_intervals", "%+#40",
                              "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", url()},
                             options);
    EXPECT_TRUE(probed.succeeded()) << probed.errors;
    EXPECT_EQ(probed.errors, "");
    int videoFrames = 0;
    int audioFrames = 0;
    for (std::size_t at = 0; at < probed.output.size();) {
        const std::size_t end = std::min(probed.output.find('\n', at), probed.output.size());
        const std::string line = probed.output.substr(at, end - at);
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos) {
            const int frames = std::atoi(line.c_str() + comma + 1);
            if (line.compare(0, comma, "wmv2") == 0)
                videoFrames = frames;
            else if (line.compare(0, comma, "wmav2") == 0)
                audioFrames = frames;
        }
        at = end + 1;
    }
    EXPECT_GT(videoFrames, 5) << probed.output;
    EXPECT_GT(audioFrames, 5) << probed.output;

    // GStreamer's reader runs in a process of its own; it decodes the first
    // 15 video frames and 15 sound buffers, and ends.
    const auto launch = platform::findExecutable("gst-launch-1.0");
    ASSERT_TRUE(launch);
    std::vector<std::string> words{launch->string(), "-q"};
    std::istringstream pipeline("souphttpsrc location=" + url() +
                                " ! asfdemux name=d"
                                " d.video_0 ! queue ! avdec_wmv2 ! fakesink num-buffers=15"
                                " d.audio_0 ! queue ! avdec_wmav2 ! fakesink num-buffers=15");
    for (std::string word; pipeline >> word;)
        words.push_back(word);
    const auto decoded = platform::runProgram(words, options);
    EXPECT_TRUE(decoded.succeeded()) << decoded.output << decoded.errors;
    EXPECT_EQ(decoded.output.find("ERROR"), std::string::npos) << decoded.output;

    const auto mpv = platform::findExecutable("mpv");
    ASSERT_TRUE(mpv);
    const auto played = platform::runProgram(
        {mpv->string(), "--no-config", "--vo=null", "--ao=null", "--really-quiet", "--frames=15", url()},
        options);
    EXPECT_TRUE(played.succeeded()) << played.output << played.errors;
}

// Requests the server does not serve, each answered and closed; the stream
// goes on for a client that asks properly.
TEST_F(Streaming, RequestsOutsideTheStreamAreAnsweredAndClosed)
{
    asf::AsfStreamingSettings s = Defaults();
    s.requestTimeoutMs = 400;
    start(s);
    struct Case {
        const char* request;
        const char* status; // "" = closed without an answer
    };
    const std::string longLine = "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.0\r\n\r\n";
    const Case cases[] = {
        {"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed"},
        {"GET /live HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"GET / FTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"hello\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {longLine.c_str(), ""},
        {"GET / HTTP/1.0\r\n", ""}, // never ends its head: the time-out closes it
        {"", ""},                   // silent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request).substr(0, 40));
        RawClient client;
        ASSERT_TRUE(client.connectTo("127.0.0.1", port()));
        client.send(c.request);
        const std::string answer = client.read(1 << 20, 3000);
        EXPECT_TRUE(client.closed());
        if (*c.status)
            EXPECT_EQ(FirstLine(answer), c.status);
        else
            EXPECT_EQ(answer, "");
    }
    RawClient good;
    ASSERT_TRUE(good.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(good.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(good.head()), "HTTP/1.0 200 OK");
    EXPECT_GE(good.read(20000, 3000).size(), 20000u);
}

// Two users at most: a third gets 503, and is let in once one leaves.
TEST_F(Streaming, UsersBeyondTheLimitGet503UntilOneLeaves)
{
    asf::AsfStreamingSettings s = Defaults();
    s.maxUsers = 2;
    start(s);
    auto join = [&](RawClient& Client) {
        if (!Client.connectTo("127.0.0.1", port()) || !Client.send("GET / HTTP/1.0\r\n\r\n"))
            return std::string("cannot connect");
        return FirstLine(Client.head());
    };
    auto first = std::make_unique<RawClient>();
    RawClient second;
    EXPECT_EQ(join(*first), "HTTP/1.0 200 OK");
    EXPECT_EQ(join(second), "HTTP/1.0 200 OK");
    RawClient third;
    EXPECT_EQ(join(third), "HTTP/1.0 503 Service Unavailable");
    EXPECT_TRUE(third.waitClosed(2000));
    first.reset();
    // The sink notices the closed socket on its next write.
    bool admitted = false;
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        RawClient again;
        admitted = join(again) == "HTTP/1.0 200 OK";
        if (!admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(admitted);
}

// No users allowed: the port stays open and every request gets 503.
TEST_F(Streaming, ZeroUsersMeansEveryoneGets503)
{
    asf::AsfStreamingSettings s = Defaults();
    s.maxUsers = 0;
    start(s);
    RawClient client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(client.head()), "HTTP/1.0 503 Service Unavailable");
    EXPECT_TRUE(client.waitClosed(2000));
}

// A client that never reads is dropped; the one that reads and the file lose
// nothing.
TEST_F(Streaming, AClientThatNeverReadsIsDroppedAndNothingElseLoses)
{
    asf::AsfStreamingSettings s = Defaults();
    s.maxClientLagMs = 1000;
    const auto file = dir / "beside.wmv";
    start(s, file.string(), 90); // 3 s
    RawClient stuck;
    stuck.setReceiveBuffer(4096);
    ASSERT_TRUE(stuck.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(stuck.send("GET / HTTP/1.0\r\n\r\n"));
    RawClient reader;
    ASSERT_TRUE(reader.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(reader.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(reader.head()), "HTTP/1.0 200 OK");
    std::string got;
    while (!reader.closed() && got.size() < 10'000'000) {
        const std::string more = reader.read(1 << 20, 200);
        got += more;
        if (recording.control->streamPort() > 0 && more.empty() && got.size() > 0) {
            bool done = false;
            for (const auto& event : recording.graph->takeEvents())
                done = done || event.code == platform::media::GraphEventCode::Complete;
            if (done)
                break;
        }
    }
    // The stuck client was let go well before the end: reading now finds
    // its end after what was buffered.
    EXPECT_TRUE(stuck.waitClosed(3000));
    recording.graph->stop();
    // About 3 s at 300 kbit/s and 64 kbit/s reached the reader.
    EXPECT_GT(got.size(), 50'000u);
    const auto probed = Probe(file);
    ASSERT_TRUE(probed.ok) << probed.errors;
    const auto* video = probed.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->frames, 90);
}

// A port the test holds: the server takes another and says which.
TEST_F(Streaming, APortInUseGivesAnotherPort)
{
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof address;
    getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    const int heldPort = ntohs(address.sin_port);
    asf::AsfStreamingSettings s = Defaults();
    s.port = heldPort;
    start(s);
    EXPECT_NE(port(), heldPort);
    EXPECT_GT(port(), 0);
    RawClient client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", port()));
    ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(client.head()), "HTTP/1.0 200 OK");
    close(held);
}

// Bound to 127.0.0.1, a client reaching 127.0.0.2 is refused; bound to every
// interface (the default), it is served.
TEST_F(Streaming, TheBindAddressLimitsWhoCanConnect)
{
    start(Defaults());
    RawClient other("127.0.0.2");
    EXPECT_FALSE(other.connectTo("127.0.0.2", port()));
    recording.graph->stop();

    AsfRecording everywhere;
    asf::AsfWriterSettings settings;
    settings.video.width = 160;
    settings.video.height = 120;
    settings.streaming.enabled = true;
    settings.streaming.bindAddress = "";
    SourceSpec source;
    source.live = true;
    source.frames = 100000;
    ASSERT_TRUE(everywhere.build(source, settings)) << everywhere.error;
    ASSERT_TRUE(everywhere.graph->run());
    RawClient served("127.0.0.2");
    ASSERT_TRUE(served.connectTo("127.0.0.2", everywhere.control->streamPort()));
    ASSERT_TRUE(served.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(served.head()), "HTTP/1.0 200 OK");
    EXPECT_EQ(everywhere.control->streamUrl().rfind("http://", 0), 0u);
    everywhere.graph->stop();
}

// Stopping the graph closes the port: a watching client gets the end, a new
// one is refused.
TEST_F(Streaming, StopClosesThePort)
{
    start(Defaults());
    const int served = port();
    RawClient watching;
    ASSERT_TRUE(watching.connectTo("127.0.0.1", served));
    ASSERT_TRUE(watching.send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(FirstLine(watching.head()), "HTTP/1.0 200 OK");
    EXPECT_FALSE(watching.read(4096, 3000).empty());
    recording.graph->stop();
    EXPECT_TRUE(watching.waitClosed(3000));
    EXPECT_EQ(recording.control->streamPort(), 0);
    RawClient late;
    EXPECT_FALSE(late.connectTo("127.0.0.1", served));
}

// A server that cannot listen (an address this machine does not have, or no
// address at all) costs the stream, never the file: the writer records every
// frame and serves nothing.
TEST(StreamingUnbound, TheFileIsRecordedWithoutTheStream)
{
    for (const char* address : {"192.0.2.1", "no-such-address"}) {
        SCOPED_TRACE(address);
        TempDir dir;
        asf::AsfWriterSettings settings;
        settings.video.width = 160;
        settings.video.height = 120;
        settings.fileName = (dir / "unserved.wmv").string();
        settings.streaming.enabled = true;
        settings.streaming.bindAddress = address;
        SourceSpec source;
        source.width = 160;
        source.height = 120;
        source.frames = 30;
        AsfRecording recording;
        ASSERT_TRUE(recording.build(source, settings)) << recording.error;
        EXPECT_EQ(recording.control->streamPort(), 0);
        EXPECT_EQ(recording.control->streamUrl(), "");
        ASSERT_TRUE(recording.runToEnd()) << recording.error;
        const auto probed = Probe(dir / "unserved.wmv");
        ASSERT_TRUE(probed.ok) << probed.errors;
        const auto* video = probed.stream("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->frames, 30);
        EXPECT_NE(probed.stream("audio"), nullptr);
    }
}

// One payload of a hand-made data packet: stream, key flag, offset into its
// media object.
struct Payload {
    int stream;
    bool key;
    std::uint32_t offset;
};

// A data packet with several payloads of 16 bytes each (byte-sized object
// numbers, 32-bit offsets, 8 bytes of replicated data, 16-bit lengths).
std::vector<std::uint8_t> Packet(const std::vector<Payload>& Payloads)
{
    std::vector<std::uint8_t> p{0x01, 0x1D, 0, 0, 0, 0, 0, 0};
    p.push_back(static_cast<std::uint8_t>(0x80 | Payloads.size()));
    for (const auto& payload : Payloads) {
        p.push_back(static_cast<std::uint8_t>(payload.stream | (payload.key ? 0x80 : 0)));
        p.push_back(1); // object number
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<std::uint8_t>(payload.offset >> (8 * i)));
        p.push_back(8);
        p.insert(p.end(), 8, 0);
        p.push_back(16);
        p.push_back(0);
        p.insert(p.end(), 16, 0xAB);
    }
    return p;
}

// Where a new client may start: a packet that begins a video key frame with
// no other video frame beginning ahead of it (stream 2 is the video).
TEST(StreamStartPackets, OnlyPacketsWhoseFirstVideoFrameIsAKeyFrame)
{
    struct Case {
        const char* what;
        std::vector<Payload> payloads;
        bool start;
    };
    const Case cases[] = {
        {"a key frame alone", {{2, true, 0}}, true},
        {"after the tail of an earlier frame", {{2, false, 700}, {2, true, 0}}, true},
        {"after sound", {{1, true, 0}, {2, true, 0}}, true},
        {"before a delta frame", {{2, true, 0}, {2, false, 0}}, true},
        {"after a whole delta frame", {{2, false, 0}, {2, true, 0}}, false},
        {"after the tail and a whole delta frame", {{2, false, 900}, {2, false, 0}, {2, true, 0}}, false},
        {"the middle of a key frame", {{2, true, 3000}}, false},
        {"a delta frame", {{2, false, 0}}, false},
        {"sound only", {{1, true, 0}}, false},
    };
    for (const auto& c : cases) {
        const auto packet = Packet(c.payloads);
        EXPECT_EQ(asf::AsfPacketStartsVideoKeyFrame(packet.data(), packet.size(), {2}), c.start) << c.what;
    }
}

TEST(StreamUrl, NamesTheBoundHostOrThisMachine)
{
    EXPECT_EQ(asf::StreamUrl("127.0.0.1", "box", 8080), "http://127.0.0.1:8080");
    EXPECT_EQ(asf::StreamUrl("::1", "box", 8080), "http://[::1]:8080");
    EXPECT_EQ(asf::StreamUrl("", "box", 8080), "http://box:8080");
}

} // namespace
} // namespace quorvid::test

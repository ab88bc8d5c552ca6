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
    // What one read gets once something has come (or the peer closed), or
    // nothing after Ms.
    std::string readSome(int Ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (closed_ || poll(&p, 1, Ms) <= 0)
            return {};
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return {};
        }
        return std::string(buffer, static_cast<std::size_t>(n));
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
    // Whether the peer has closed or reset the connection, without reading
    // what it sent.
    bool hungUp()
    {
        pollfd p{fd_, POLLRDHUP, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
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

    std::string pattern = "ball"; // the test picture

    // A live test source streaming (and, with File, recording) at 320x240.
    void start(asf::AsfStreamingSettings Serving, const std::string& File = {}, int Frames = 100000)
    {
        asf::AsfWriterSettings settings;
        settings.video.width = 320;
        settings.video.height = 240;
        settings.video.gopLength = 15; // a key frame every half second
        settings.fileName = File;
        Serving.enabled = true;
        if (Serving.bindAddress.empty())
            Serving.bindAddress = "127.0.0.1";
        settings.streaming = Serving;
        SourceSpec source;
        source.live = true;
        source.frames = Frames;
        source.pattern = pattern;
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

// A client of the stream that keeps what it gets: the ASF header, then whole
// packets with their send times.
class Watcher {
public:
    explicit Watcher(int ReceiveBuffer = 0)
    {
        if (ReceiveBuffer)
            client_.setReceiveBuffer(ReceiveBuffer);
    }
    // The first line of the answer to GET /.
    std::string join(int Port)
    {
        if (!client_.connectTo("127.0.0.1", Port) || !client_.send("GET / HTTP/1.0\r\n\r\n"))
            return "cannot connect";
        return FirstLine(client_.head());
    }
    // Reads what comes first within Ms.
    void read(int Ms = 50)
    {
        bytes_ += client_.readSome(Ms);
        if (!header_.valid)
            header_ = asf::ParseAsfHeader(data(), bytes_.size());
        if (!header_.valid || header_.packetSize == 0)
            return;
        for (std::size_t at = header_.headerBytes + times_.size() * header_.packetSize;
             bytes_.size() - at >= header_.packetSize; at += header_.packetSize) {
            std::uint32_t ms = 0;
            EXPECT_TRUE(asf::AsfPacketSendTime(data() + at, header_.packetSize, &ms));
            times_.push_back(ms);
        }
    }
    // Reads until a packet sent at Ms or later has come; false after a
    // generous deadline or at the end of the connection.
    bool readUntil(std::int64_t Ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (newestMs() < Ms && !client_.closed() && std::chrono::steady_clock::now() < end)
            read();
        return newestMs() >= Ms;
    }
    std::int64_t newestMs() const
    {
        return times_.empty() ? std::int64_t(-1)
                              : std::int64_t(*std::max_element(times_.begin(), times_.end()));
    }
    const std::vector<std::uint32_t>& times() const { return times_; }
    const asf::AsfHeaderInfo& header() const { return header_; }
    const std::uint8_t* packet(std::size_t Index) const
    {
        return data() + header_.headerBytes + Index * header_.packetSize;
    }
    // The header and the first Packets packets.
    std::string stream(std::size_t Packets) const
    {
        return bytes_.substr(0, header_.headerBytes + Packets * header_.packetSize);
    }
    RawClient& client() { return client_; }

private:
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }
    RawClient client_;
    std::string bytes_;
    asf::AsfHeaderInfo header_;
    std::vector<std::uint32_t> times_;
};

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
    // The end of the stream closes the reader's connection once it has had
    // everything; the file is whole once the graph has completed.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reader.closed() && std::chrono::steady_clock::now() < end)
        got += reader.read(1 << 20, 200);
    EXPECT_TRUE(reader.closed());
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < end) {
        for (const auto& event : recording.graph->takeEvents())
            complete = complete || event.code == platform::media::GraphEventCode::Complete;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(complete);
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

// A client that joins a running stream starts at the newest key frame sent,
// not at an old one: its first picture is a key frame no older than the last
// one an earlier client had got when it joined, and what it gets plays from
// there. The picture stands still, as a desktop's mostly does, so many small
// frames share a packet with the key frame that follows them.
TEST_F(Streaming, ALateClientStartsAtTheNewestKeyFrame)
{
    pattern = "black";
    start(Defaults());
    Watcher early;
    ASSERT_EQ(early.join(port()), "HTTP/1.0 200 OK");
    ASSERT_TRUE(early.readUntil(3000));
    const std::size_t seenAtJoin = early.times().size();
    Watcher late;
    ASSERT_EQ(late.join(port()), "HTTP/1.0 200 OK");
    ASSERT_TRUE(late.readUntil(early.newestMs() + 1000));
    ASSERT_TRUE(late.header().valid);
    EXPECT_TRUE(asf::AsfPacketStartsVideoKeyFrame(late.packet(0), late.header().packetSize,
                                                  late.header().videoStreams));

    const auto earlyFile = dir.write("early.asf", early.stream(seenAtJoin));
    const auto lateFile = dir.write("late.asf", late.stream(late.times().size()));
    const auto before = Probe(earlyFile, true);
    const auto after = Probe(lateFile, true);
    ASSERT_TRUE(before.ok && after.ok) << before.errors << after.errors;
    EXPECT_EQ(after.errors, "");
    const auto* seen = before.stream("video");
    const auto* got = after.stream("video");
    ASSERT_TRUE(seen && got);
    ASSERT_FALSE(seen->keyFrameTimes.empty());
    ASSERT_FALSE(got->frameTimes.empty());
    ASSERT_FALSE(got->keyFrameTimes.empty());
    EXPECT_EQ(got->frameTimes.front(), got->keyFrameTimes.front());
    EXPECT_GE(got->frameTimes.front(), seen->keyFrameTimes.back())
        << "the stream was at " << seen->frameTimes.back() << " s";
    const auto played = PlayWithMpv(lateFile.string());
    EXPECT_TRUE(played.ok) << played.output;
}

// A client that stops reading is dropped once it is more than the lag
// allowed behind, in the stream's time, and its slot goes to the next client;
// the one that reads goes on.
TEST_F(Streaming, AClientThatStopsReadingIsDroppedWithinTheLagAndLeavesItsSlot)
{
    asf::AsfStreamingSettings s = Defaults();
    s.maxClientLagMs = 1000;
    s.maxUsers = 2;
    start(s);
    Watcher reader;
    ASSERT_EQ(reader.join(port()), "HTTP/1.0 200 OK");
    ASSERT_TRUE(reader.readUntil(0));
    Watcher stuck(4096);
    ASSERT_EQ(stuck.join(port()), "HTTP/1.0 200 OK");
    reader.read();
    const std::int64_t joinedMs = reader.newestMs();
    Watcher refused;
    EXPECT_EQ(refused.join(port()), "HTTP/1.0 503 Service Unavailable");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stuck.client().hungUp() && !reader.client().closed() && std::chrono::steady_clock::now() < end)
        reader.read();
    ASSERT_TRUE(stuck.client().hungUp());
    EXPECT_LE(reader.newestMs() - joinedMs, s.maxClientLagMs + 1000);
    Watcher next;
    EXPECT_EQ(next.join(port()), "HTTP/1.0 200 OK");
    EXPECT_TRUE(next.readUntil(reader.newestMs()));
    EXPECT_TRUE(reader.readUntil(reader.newestMs() + 500));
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
// media object, and its length.
struct Payload {
    int stream;
    bool key;
    std::uint32_t offset;
    int bytes = 16;
};

void PutLe(std::vector<std::uint8_t>& Out, std::uint64_t Value, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

// A data packet with several payloads (byte-sized object numbers, 32-bit
// offsets, 8 bytes of replicated data, 16-bit lengths), sent at SendMs. Size
// 0: just its contents; else framed as the muxer does, with error-correction
// data and a 16-bit padding length, and padded to Size.
std::vector<std::uint8_t> Packet(const std::vector<Payload>& Payloads, std::uint32_t SendMs = 0,
                                 std::size_t Size = 0)
{
    std::vector<std::uint8_t> p;
    if (Size)
        p = {0x82, 0, 0, 0x11, 0x5D, 0, 0};
    else
        p = {0x01, 0x1D};
    PutLe(p, SendMs, 4);
    PutLe(p, 100, 2);
    p.push_back(static_cast<std::uint8_t>(0x80 | Payloads.size()));
    for (const auto& payload : Payloads) {
        p.push_back(static_cast<std::uint8_t>(payload.stream | (payload.key ? 0x80 : 0)));
        p.push_back(1); // object number
        PutLe(p, payload.offset, 4);
        p.push_back(8);
        p.insert(p.end(), 8, 0);
        PutLe(p, static_cast<std::uint64_t>(payload.bytes), 2);
        p.insert(p.end(), static_cast<std::size_t>(payload.bytes), 0xAB);
    }
    if (Size) {
        const std::size_t padding = Size - p.size();
        p[5] = static_cast<std::uint8_t>(padding);
        p[6] = static_cast<std::uint8_t>(padding >> 8);
        p.resize(Size, 0);
    }
    return p;
}

// Where a new client may start: a packet whose first video frame is a key
// frame (stream 2 is the video); a packet where a key frame begins later is
// cut to begin at the last one, keeping its size and send time. A packet cut
// short is never read past its end and is no start.
TEST(StreamStartPackets, KeyFramesStartPacketsOrTheirCopiesCutToThem)
{
    struct Case {
        const char* what;
        std::vector<Payload> payloads;
        bool start;
        int cutFrom; // the first payload the copy keeps; -1: no copy
    };
    const Case cases[] = {
        {"a key frame alone", {{2, true, 0}}, true, 0},
        {"after the tail of an earlier frame", {{2, false, 700}, {2, true, 0}}, true, 1},
        {"after sound", {{1, true, 0}, {2, true, 0}}, true, 1},
        {"before a delta frame", {{2, true, 0}, {2, false, 0}}, true, 0},
        {"after a whole delta frame", {{2, false, 0}, {2, true, 0}}, false, 1},
        {"after the tail and a whole delta frame", {{2, false, 900}, {2, false, 0}, {2, true, 0}}, false, 2},
        {"two key frames", {{2, true, 0}, {2, false, 0}, {2, true, 0}, {1, true, 0}}, true, 2},
        {"the middle of a key frame", {{2, true, 3000}}, false, -1},
        {"a delta frame", {{2, false, 0}}, false, -1},
        {"sound only", {{1, true, 0}}, false, -1},
    };
    for (const std::size_t size : {std::size_t(0), std::size_t(400)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (size ? ", padded" : ""));
            const auto packet = Packet(c.payloads, 70'000, size);
            EXPECT_EQ(asf::AsfPacketStartsVideoKeyFrame(packet.data(), packet.size(), {2}), c.start);
            std::uint32_t ms = 0;
            EXPECT_TRUE(asf::AsfPacketSendTime(packet.data(), packet.size(), &ms));
            EXPECT_EQ(ms, 70'000u);
            const auto cut = asf::AsfPacketFromVideoKeyFrame(packet.data(), packet.size(), {2});
            if (c.cutFrom < 0) {
                EXPECT_TRUE(cut.empty());
                continue;
            }
            ASSERT_EQ(cut.size(), packet.size());
            EXPECT_TRUE(asf::AsfPacketStartsVideoKeyFrame(cut.data(), cut.size(), {2}));
            EXPECT_TRUE(asf::AsfPacketSendTime(cut.data(), cut.size(), &ms));
            EXPECT_EQ(ms, 70'000u);
            if (size) {
                const std::vector<Payload> kept(c.payloads.begin() + c.cutFrom, c.payloads.end());
                EXPECT_EQ(cut, Packet(kept, 70'000, size));
            }
        }
    }
    const auto whole = Packet({{2, false, 0}, {2, true, 0}}, 0, 400);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> shorter(whole.begin(), whole.begin() + static_cast<long>(length));
        EXPECT_FALSE(asf::AsfPacketSendTime(shorter.data(), shorter.size(), nullptr));
        EXPECT_TRUE(asf::AsfPacketFromVideoKeyFrame(shorter.data(), shorter.size(), {2}).empty());
    }
}

// A stream header as the muxer makes one: sound as stream 1, video as
// stream 2, packets of PacketSize, then the data object's header.
std::string StreamHeader(std::uint32_t PacketSize)
{
    auto guid = [](std::initializer_list<std::uint8_t> Bytes) { return std::vector<std::uint8_t>(Bytes); };
    const auto fileProperties = guid(
        {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    const auto streamProperties = guid(
        {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    const auto audio = guid(
        {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
    const auto video = guid(
        {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
    const auto data = guid(
        {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
    std::vector<std::uint8_t> objects(fileProperties);
    PutLe(objects, 104, 8);
    objects.insert(objects.end(), 16 + 6 * 8, 0);
    PutLe(objects, 0, 4); // flags
    PutLe(objects, PacketSize, 4);
    PutLe(objects, PacketSize, 4);
    PutLe(objects, 0, 4);
    for (const auto& [number, type] : {std::pair{1, audio}, std::pair{2, video}}) {
        objects.insert(objects.end(), streamProperties.begin(), streamProperties.end());
        PutLe(objects, 78, 8);
        objects.insert(objects.end(), type.begin(), type.end());
        objects.insert(objects.end(), 16 + 8 + 4 + 4, 0);
        PutLe(objects, static_cast<std::uint64_t>(number), 2);
        PutLe(objects, 0, 4);
    }
    std::vector<std::uint8_t> header(asf::kAsfHeaderGuid, asf::kAsfHeaderGuid + 16);
    PutLe(header, 30 + objects.size(), 8);
    PutLe(header, 3, 4);
    header.push_back(1);
    header.push_back(2);
    header.insert(header.end(), objects.begin(), objects.end());
    header.insert(header.end(), data.begin(), data.end());
    PutLe(header, 0, 8);
    header.insert(header.end(), 16 + 8, 0);
    header.push_back(1);
    header.push_back(1);
    return std::string(header.begin(), header.end());
}

// The server alone, fed a made-up stream whose time the test sets: video
// frames of 200 bytes every 100 ms in packets of 1600 bytes.
struct MadeUpStream {
    static constexpr std::uint32_t kPacketBytes = 1600;
    asf::AsfStreamServer server;
    std::string header = StreamHeader(kPacketBytes);

    void start(asf::AsfStreamingSettings Settings)
    {
        Settings.enabled = true;
        Settings.bindAddress = "127.0.0.1";
        std::string error;
        ASSERT_TRUE(server.start(Settings, &error)) << error;
        server.setStreamRunning(true);
        server.push(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), true);
    }
    void push(const std::vector<Payload>& Payloads, std::uint32_t Ms)
    {
        const auto packet = Packet(Payloads, Ms, kPacketBytes);
        server.push(packet.data(), packet.size(), false);
    }
    // A frame every 100 ms from FromMs through ToMs, a key frame at every
    // multiple of KeyEveryMs.
    void frames(std::uint32_t FromMs, std::uint32_t ToMs, std::uint32_t KeyEveryMs)
    {
        for (std::uint32_t ms = FromMs; ms <= ToMs; ms += 100)
            push({{2, ms % KeyEveryMs == 0, 0, 200}}, ms);
    }
    int port() const { return server.port(); }
};

struct StreamServer : ::testing::Test, MadeUpStream {};

// A client that comes before any key frame waits for the first; one that
// comes later starts at the newest, the packet that holds it cut to begin at
// it; both get the header first and every packet after their first.
TEST_F(StreamServer, ClientsStartAtTheNewestKeyFrame)
{
    start({});
    Watcher early;
    ASSERT_EQ(early.join(port()), "HTTP/1.0 200 OK");
    push({{2, false, 0, 200}}, 0);
    push({{2, false, 0, 200}, {2, true, 0, 200}}, 100);
    ASSERT_TRUE(early.readUntil(100));
    frames(200, 900, 100'000);
    push({{2, false, 500, 200}, {2, false, 0, 200}, {1, true, 0, 200}, {2, true, 0, 200}}, 1000);
    frames(1100, 1500, 100'000);
    ASSERT_TRUE(early.readUntil(1500));
    Watcher late;
    ASSERT_EQ(late.join(port()), "HTTP/1.0 200 OK");
    frames(1600, 1600, 100'000);
    ASSERT_TRUE(late.readUntil(1600));

    struct Expected {
        Watcher* watcher;
        std::uint32_t firstMs;
    };
    for (const auto& [watcher, firstMs] : {Expected{&early, 100}, Expected{&late, 1000}}) {
        SCOPED_TRACE(firstMs);
        ASSERT_TRUE(watcher->readUntil(1600));
        EXPECT_EQ(watcher->stream(0), header);
        std::vector<std::uint32_t> expected;
        for (std::uint32_t ms = firstMs; ms <= 1600; ms += 100)
            expected.push_back(ms);
        EXPECT_EQ(watcher->times(), expected);
        EXPECT_TRUE(asf::AsfPacketStartsVideoKeyFrame(watcher->packet(0), kPacketBytes, {2}));
    }
    EXPECT_EQ(server.clients(), 2);
}

// A client that stops reading is dropped once it is too far behind, by the
// stream's time or by the bytes waiting for it (what the system holds for it
// counts), and its slot goes to the next client. It is checked before the
// client that joined after it, so when that one has a packet, the verdict on
// the packet is in.
TEST(StreamServerLimits, AClientTooFarBehindIsDroppedAndItsSlotGoesToTheNext)
{
    struct Case {
        const char* what;
        int lagMs;
        int queueBytes;
        std::uint32_t keptThroughMs; // joined at 0
        std::uint32_t droppedByMs;
    };
    const Case cases[] = {
        {"by time", 1000, 8 << 20, 1000, 2000},
        {"by bytes", 600'000, 64 << 10, 3500, 6000}, // 1600 bytes a packet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MadeUpStream f;
        asf::AsfStreamingSettings s;
        s.maxUsers = 2;
        s.maxClientLagMs = c.lagMs;
        s.maxClientQueueBytes = c.queueBytes;
        f.start(s);
        f.frames(0, 0, 1000);
        Watcher stuck(4096);
        ASSERT_EQ(stuck.join(f.port()), "HTTP/1.0 200 OK");
        Watcher reader;
        ASSERT_EQ(reader.join(f.port()), "HTTP/1.0 200 OK");
        Watcher refused;
        EXPECT_EQ(refused.join(f.port()), "HTTP/1.0 503 Service Unavailable");
        std::uint32_t ms = 100;
        for (; ms <= c.keptThroughMs; ms += 100) {
            f.frames(ms, ms, 1'000'000);
            ASSERT_TRUE(reader.readUntil(ms));
        }
        EXPECT_EQ(f.server.clients(), 2);
        for (; ms <= c.droppedByMs && f.server.clients() == 2; ms += 100) {
            f.frames(ms, ms, 1'000'000);
            ASSERT_TRUE(reader.readUntil(ms));
        }
        EXPECT_EQ(f.server.clients(), 1) << "still there at " << ms << " ms";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stuck.client().hungUp() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(stuck.client().hungUp());
        Watcher next;
        EXPECT_EQ(next.join(f.port()), "HTTP/1.0 200 OK");
        f.frames(ms, ms, 100); // a key frame: the one at 0 may be too far back to start at
        EXPECT_TRUE(next.readUntil(ms));
    }
}

// Key frames far apart: a client joining late gets a backlog longer than the
// lag allowed, which is not held against it while it reads. Its small receive
// buffer keeps most of the backlog here when the next packet comes. Every
// packet before its request is backlog, however far the server's thread is
// behind in taking them (under load it answered the request first).
TEST_F(StreamServer, TheBacklogAClientJoinsWithIsNotLag)
{
    asf::AsfStreamingSettings s;
    s.maxClientLagMs = 500;
    start(s);
    frames(0, 3000, 10'000);
    Watcher reader(4096);
    ASSERT_EQ(reader.join(port()), "HTTP/1.0 200 OK");
    frames(3100, 3100, 10'000);
    ASSERT_TRUE(reader.readUntil(3100));
    Watcher witness; // served after the reader
    ASSERT_EQ(witness.join(port()), "HTTP/1.0 200 OK");
    for (std::uint32_t ms = 3200; ms <= 4000; ms += 100) {
        frames(ms, ms, 10'000);
        ASSERT_TRUE(reader.readUntil(ms));
        ASSERT_TRUE(witness.readUntil(ms));
    }
    EXPECT_EQ(server.clients(), 2);
    EXPECT_EQ(reader.times().front(), 0u);
    EXPECT_EQ(reader.times().size(), 41u);
}

// Two hundred connections that never ask are each closed after the request
// time-out, and meanwhile the stream goes on for a client that asks.
TEST_F(StreamServer, IdleConnectionsAreClosedWhileTheStreamGoesOn)
{
    asf::AsfStreamingSettings s;
    s.requestTimeoutMs = 500;
    start(s);
    frames(0, 0, 1000);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(idle.back()->connectTo("127.0.0.1", port())) << i;
    }
    Watcher watcher;
    ASSERT_EQ(watcher.join(port()), "HTTP/1.0 200 OK");
    frames(100, 300, 1000);
    EXPECT_TRUE(watcher.readUntil(300));
    for (auto& client : idle)
        EXPECT_TRUE(client->waitClosed(10'000));
    frames(400, 400, 1000);
    EXPECT_TRUE(watcher.readUntil(400));
    EXPECT_EQ(server.clients(), 1);
}

// At the end of the stream each client gets what is left and then its end;
// a new client is turned away.
TEST_F(StreamServer, AtTheEndClientsGetTheRestThenTheirEnd)
{
    start({});
    frames(0, 500, 1000);
    Watcher watcher;
    ASSERT_EQ(watcher.join(port()), "HTTP/1.0 200 OK");
    ASSERT_TRUE(watcher.readUntil(500));
    frames(600, 900, 1000);
    server.endStream();
    EXPECT_TRUE(watcher.readUntil(900));
    EXPECT_TRUE(watcher.client().waitClosed(10'000));
    EXPECT_EQ(watcher.times().size(), 10u);
    Watcher late;
    EXPECT_EQ(late.join(port()), "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(server.clients(), 0);
}

TEST(StreamUrl, NamesTheBoundHostOrThisMachine)
{
    EXPECT_EQ(asf::StreamUrl("127.0.0.1", "box", 8080), "http://127.0.0.1:8080");
    EXPECT_EQ(asf::StreamUrl("::1", "box", 8080), "http://[::1]:8080");
    EXPECT_EQ(asf::StreamUrl("", "box", 8080), "http://box:8080");
}

} // namespace
} // namespace quorvid::test

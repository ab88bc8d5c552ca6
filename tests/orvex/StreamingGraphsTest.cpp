// Live streaming from every graph that can stream: a preview (no file
// written), an AVI recording (the AVI stays complete, no ASF file anywhere)
// and a playing clip. Clients on 127.0.0.1 decode what is served; stopping
// closes the port; a port in use or an address the server cannot bind costs
// the stream, never the recording.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/log/Log.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/shell/ChildProcess.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/media/asf/AsfTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// A sanitizer build starts a live graph far more slowly: fewer frames land.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFramesInTime = false;
#else
constexpr bool kFramesInTime = true;
#endif
// How long a recording runs before it is stopped.
constexpr int kRecordMs = kFramesInTime ? 1000 : 3000;

// Frames a client decoded from the first packets of a live URL, per codec.
struct Decoded {
    int video = 0;
    int audio = 0;
    std::string errors;
};

Decoded DecodeWithFfprobe(const std::string& Url)
{
    Decoded Out;
    const auto Ffprobe = quorvid::platform::findExecutable("ffprobe");
    if (!Ffprobe) {
        Out.errors = "no ffprobe";
        return Out;
    }
    quorvid::platform::RunOptions Options;
    Options.timeoutMs = 20000;
    const auto Probed = quorvid::platform::runProgram(
        {Ffprobe->string(), "-v", "error", "-count_frames", "-read_intervals", "%+#40", "-show_entries",
         "stream=codec_name,nb_read_frames", "-of", "csv=p=0", Url},
        Options);
    Out.errors = Probed.errors + (Probed.succeeded() ? "" : " (ffprobe failed)");
    std::istringstream Lines(Probed.output);
    for (std::string Line; std::getline(Lines, Line);) {
        const std::size_t Comma = Line.find(',');
        if (Comma == std::string::npos)
            continue;
        const int Frames = std::atoi(Line.c_str() + Comma + 1);
        if (Line.compare(0, Comma, "wmv2") == 0)
            Out.video = Frames;
        else if (Line.compare(0, Comma, "wmav2") == 0)
            Out.audio = Frames;
    }
    return Out;
}

// Counts the clients the stream server took, from its own log line, while
// it lives.
class StreamClientsJoined {
public:
    StreamClientsJoined()
    {
        quorvid::platform::setLogThresholds("asf=info");
        previous_ = quorvid::platform::setLogSink(
            [this](const char* Category, quorvid::platform::LogLevel Level, std::string_view Message) {
                if (std::string_view(Category) == "asf" && Message == "a stream client joined")
                    ++joined_;
                if (Level >= quorvid::platform::LogLevel::Warning)
                    std::fprintf(stderr, "%s: %.*s\n", Category, int(Message.size()), Message.data());
            });
    }
    ~StreamClientsJoined()
    {
        quorvid::platform::setLogSink(previous_);
        quorvid::platform::setLogThresholds("");
    }
    int count() const { return joined_.load(); }

private:
    std::atomic<int> joined_{0};
    quorvid::platform::LogSink previous_;
};

// GStreamer's reader in a process of its own decodes a few video frames (and
// sound buffers) of the stream and ends without an error.
bool DecodeWithGStreamer(const std::string& Url, bool Audio, std::string& Output)
{
    const auto Launch = quorvid::platform::findExecutable("gst-launch-1.0");
    if (!Launch)
        return false;
    std::vector<std::string> Words{Launch->string(), "-q"};
    std::istringstream Pipeline(
        "souphttpsrc location=" + Url +
        " ! asfdemux name=d d.video_0 ! queue ! avdec_wmv2 ! fakesink num-buffers=10" +
        (Audio ? " d.audio_0 ! queue ! avdec_wmav2 ! fakesink num-buffers=10" : ""));
    for (std::string Word; Pipeline >> Word;)
        Words.push_back(Word);
    quorvid::platform::RunOptions Options;
    Options.timeoutMs = 20000;
    const auto Result = quorvid::platform::runProgram(Words, Options);
    Output = Result.output + Result.errors;
    return Result.succeeded() && Result.output.find("ERROR") == std::string::npos;
}

bool CanConnect(int Port)
{
    const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(std::uint16_t(Port));
    inet_pton(AF_INET, "127.0.0.1", &Address.sin_addr);
    const bool Connected = connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    close(Socket);
    return Connected;
}

// What a client that asks at once gets from a live port, after the response
// head: Bytes, or less when the stream ends first. A reader that takes long
// to start would miss most of a short clip: clients start at the newest key
// frame.
std::string ReadStream(int Port, std::size_t Bytes)
{
    const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(std::uint16_t(Port));
    inet_pton(AF_INET, "127.0.0.1", &Address.sin_addr);
    std::string Got;
    const std::string Request = "GET / HTTP/1.0\r\n\r\n";
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
        send(Socket, Request.data(), Request.size(), MSG_NOSIGNAL) == ssize_t(Request.size())) {
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Got.size() < Bytes + 512 && std::chrono::steady_clock::now() < End) {
            pollfd Ready{Socket, POLLIN, 0};
            if (poll(&Ready, 1, 100) <= 0)
                continue;
            char Buffer[65536];
            const ssize_t Read = recv(Socket, Buffer, sizeof Buffer, 0);
            if (Read <= 0)
                break;
            Got.append(Buffer, std::size_t(Read));
        }
    }
    close(Socket);
    const std::size_t Body = Got.find("\r\n\r\n");
    return Body == std::string::npos ? std::string() : Got.substr(Body + 4, Bytes);
}

// A listening socket on 127.0.0.1 the test holds; its port.
struct HeldPort {
    int socket = -1;
    int port = 0;
    HeldPort()
    {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &Address.sin_addr);
        if (bind(socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
            listen(socket, 1) != 0)
            return;
        socklen_t Length = sizeof Address;
        getsockname(socket, reinterpret_cast<sockaddr*>(&Address), &Length);
        port = ntohs(Address.sin_port);
    }
    ~HeldPort() { close(socket); }
};

std::vector<fs::path> AsfFilesUnder(const std::vector<fs::path>& Folders)
{
    std::vector<fs::path> Found;
    for (const fs::path& Folder : Folders) {
        std::error_code Error;
        for (fs::recursive_directory_iterator It(Folder, Error), End; !Error && It != End;
             It.increment(Error)) {
            const std::string Name = It->path().filename().string();
            // A writer's file, or the temporary files a writer that only
            // streams could have used.
            if (It->path().extension() == ".asf" || Name.rfind("v~a", 0) == 0 || Name.rfind("v~b", 0) == 0)
                Found.push_back(It->path());
        }
    }
    return Found;
}

class StreamingGraphsTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        Component->OnDirectNetworkStreamingHostUrl = [this](TOrvex*, const std::string& Url,
                                                            const std::string& Host, int Port) {
            Announced.emplace_back(Url, Host, Port);
        };
        Engine().Settings.VideoRenderer = vr_None;
        Engine().Settings.StoragePath = Dir.path().string();
        Engine().Settings.NetworkStreaming = ns_ASFDirectNetworkStreaming;
        Surface().ASFNetworkPort = 0;
        Surface().ASFNetworkBindAddress = "127.0.0.1";
        // A key frame each second, so a client starts soon after it connects.
        Surface().ASFVideoMaxKeyFrameSpacing = 10'000'000;
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }
    TSurfaceSettings& Surface() { return Engine().Surface; }

    void UseWebcamAndMicrophone()
    {
        ASSERT_GE(WebcamIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        Component->SetVideoSize(0); // 320x240
        Component->SetFrameRate(30);
        Component->SetAudioDevice(MicrophoneIndex());
    }

    // The one announcement: "mms://127.0.0.1:<port>", the port written back.
    int AnnouncedPort()
    {
        if (!PumpUntil([&] { return !Announced.empty(); }, 5000)) {
            ADD_FAILURE() << "nothing announced\n" << Log->Text();
            return 0;
        }
        Pump(200);
        EXPECT_EQ(Announced.size(), 1u);
        const auto& [Url, Host, Port] = Announced.front();
        EXPECT_EQ(Host, "127.0.0.1");
        EXPECT_EQ(Port, Surface().ASFNetworkPort);
        EXPECT_EQ(Url, "mms://127.0.0.1:" + std::to_string(Port));
        return Port;
    }
    static std::string UrlOf(int Port) { return "http://127.0.0.1:" + std::to_string(Port) + "/"; }

    void Stop()
    {
        Engine().PostTask(tc_StopGraph);
        Pump(300);
    }

    // An AVI recording with streaming on, stopped after about Ms.
    fs::path RecordAvi(const std::string& Name, int Ms, const std::function<void()>& WhileRecording = {})
    {
        const fs::path File = Dir.path() / Name;
        Engine().Settings.RecordingFileName = File.string();
        Engine().PostTask(tc_RestartRecording);
        if (Engine().EngineState.load() != es_Recording) {
            ADD_FAILURE() << "the recording did not start\n" << Log->Text();
            return File;
        }
        Pump(Ms);
        if (WhileRecording)
            WhileRecording();
        Stop();
        return File;
    }

    void ExpectCompleteAvi(const fs::path& File)
    {
        const ProbedFile Probed = Probe(File);
        ASSERT_TRUE(Probed.ok) << Probed.errors << Log->Text();
        EXPECT_EQ(Probed.errors, "");
        const auto* Video = Probed.stream("video");
        ASSERT_NE(Video, nullptr);
        EXPECT_EQ(Video->width, 320);
        EXPECT_GE(Video->frames, kFramesInTime ? 10 : 3);
        const auto* Audio = Probed.stream("audio");
        ASSERT_NE(Audio, nullptr);
        EXPECT_GT(Audio->frames, 0);
        EXPECT_GT(Probed.duration, kFramesInTime ? 0.5 : 0.0);
    }

    TempDir Dir;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::vector<std::tuple<std::string, std::string, int>> Announced;
};

// A preview that streams: picture and sound reach ffprobe and GStreamer's
// reader; nothing is written; stopping closes the port.
TEST_F(StreamingGraphsTest, APreviewStreamsWithoutWritingAFile)
{
    UseWebcamAndMicrophone();
    Component->SetAudioDeviceRendering(true);
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    const int Port = AnnouncedPort();
    ASSERT_GT(Port, 0);

    const Decoded Probed = DecodeWithFfprobe(UrlOf(Port));
    EXPECT_EQ(Probed.errors, "");
    EXPECT_GT(Probed.video, 5);
    EXPECT_GT(Probed.audio, 5);
    std::string Output;
    EXPECT_TRUE(DecodeWithGStreamer(UrlOf(Port), true, Output)) << Output;
    EXPECT_EQ(Engine().EngineState.load(), es_Preview);

    Stop();
    EXPECT_FALSE(CanConnect(Port));
    EXPECT_EQ(AsfFilesUnder({Dir.path(), EngineTestHome() / "tmp"}), std::vector<fs::path>{});
    EXPECT_EQ(Log->Count(e_failed_to_start_preview), 0) << Log->Text();
}

// An AVI recording that streams through a second branch: the stream decodes
// while it records, the AVI is whole, no ASF file is written anywhere, and
// stopping closes the port.
TEST_F(StreamingGraphsTest, AnAviRecordingStreamsBesideItsFile)
{
    UseWebcamAndMicrophone();
    Component->SetAudioRecording(true);
    Engine().Settings.RecordingMethod = rm_AVI;
    Engine().Settings.CompressionMode = cm_NoCompression;
    int Port = 0;
    Decoded Probed;
    const fs::path File = RecordAvi("beside.avi", 300, [&] {
        Port = AnnouncedPort();
        if (Port > 0)
            Probed = DecodeWithFfprobe(UrlOf(Port));
        Pump(300);
    });
    ASSERT_GT(Port, 0);
    EXPECT_EQ(Probed.errors, "");
    EXPECT_GT(Probed.video, 5);
    EXPECT_GT(Probed.audio, 5);
    EXPECT_FALSE(CanConnect(Port));
    ExpectCompleteAvi(File);
    EXPECT_EQ(AsfFilesUnder({Dir.path(), EngineTestHome() / "tmp"}), std::vector<fs::path>{});
}

// The stream cannot be had as asked: a port the test holds gives another
// port, written back and announced; an address the server cannot bind is
// reported and nothing is announced. The AVI is recorded either way.
TEST_F(StreamingGraphsTest, AStreamThatCannotBeHadAsAskedNeverCostsTheRecording)
{
    UseWebcamAndMicrophone();
    Component->SetAudioRecording(true);
    Engine().Settings.RecordingMethod = rm_AVI;
    Engine().Settings.CompressionMode = cm_NoCompression;
    {
        HeldPort Held;
        ASSERT_GT(Held.port, 0);
        Surface().ASFNetworkPort = Held.port;
        int Port = 0;
        const fs::path File = RecordAvi("held.avi", kRecordMs, [&] { Port = AnnouncedPort(); });
        EXPECT_GT(Port, 0);
        EXPECT_NE(Port, Held.port);
        ExpectCompleteAvi(File);
    }
    Announced.clear();
    Log->Clear();
    Surface().ASFNetworkPort = 0;
    // An address of the documentation range, which no interface here has.
    Surface().ASFNetworkBindAddress = "192.0.2.1";
    const fs::path File = RecordAvi("unbound.avi", kRecordMs);
    EXPECT_TRUE(Log->Has(e_failed_to_setup_network_streaming, "failed to setup network streaming"))
        << Log->Text();
    EXPECT_EQ(Log->Count(e_failed_to_start_recording), 0) << Log->Text();
    EXPECT_TRUE(Announced.empty());
    ExpectCompleteAvi(File);
}

// A playing clip is served: the player's writer takes picture and sound
// beside the display, and the clip still plays to its end.
TEST_F(StreamingGraphsTest, APlayingClipIsServed)
{
    const auto Ffmpeg = quorvid::platform::findExecutable("ffmpeg");
    ASSERT_TRUE(Ffmpeg);
    const fs::path Clip = Dir.path() / "clip.avi";
    const auto Made = quorvid::platform::runProgram(
        {Ffmpeg->string(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=8", "-f",
         "lavfi", "-i", "sine=d=8", "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le", Clip.string()});
    ASSERT_TRUE(Made.succeeded()) << Made.errors;
    int Ended = 0;
    Component->OnPlayerEndOfStream = [&](TOrvex*) { ++Ended; };
    Component->SetPlayerAudioRendering(true);
    // The clip waits, paused, until the client has joined: a machine slow to
    // start the reader must not find the clip already played to its end.
    Component->SetAutoStartPlayer(false);
    Component->SetPlayerFileName(Clip.string());
    StreamClientsJoined Joined;
    ASSERT_TRUE(Component->OpenPlayer()) << Log->Text();
    ASSERT_EQ(Engine().EngineState.load(), es_Player);
    const int Port = AnnouncedPort();
    ASSERT_GT(Port, 0);
    auto Reading = std::async(std::launch::async, ReadStream, Port, std::size_t(96 * 1024));
    ASSERT_TRUE(PumpUntil([&] { return Joined.count() > 0; }, 20000)) << Log->Text();
    Component->RunPlayer();
    const fs::path Served = Dir.write("served.asf", Reading.get());
    const Decoded Probed = DecodeWithFfprobe(Served.string());
    EXPECT_EQ(Probed.errors, "");
    EXPECT_GT(Probed.video, 5);
    EXPECT_GT(Probed.audio, 5);
    EXPECT_TRUE(PumpUntil([&] { return Ended > 0; }, 20000)) << Log->Text();
    Component->Stop();
    Pump(200);
    EXPECT_FALSE(CanConnect(Port));
}

} // namespace

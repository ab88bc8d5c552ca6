// Live ASF streaming: from a client's connect to its first decoded video
// frame, and the server's CPU per watching client, for each graph that
// streams.
//
//   asf_stream_connect_bench [--connects N] [--no-peer] [--cases writer,recording,preview,player]
//
// writer: the ASF writer bin alone with streaming only (no file), fed by a
// live 320x240 30 fps test picture (a key frame each second) and a 44.1 kHz
// tone. The component's graphs, through TOrvex on the simulated webcam and
// microphone (320x240, 30 fps, a key frame each second, served on
// 127.0.0.1): recording: an ASF recording that also streams; preview: a
// preview that streams (sound rendered, the writer fed from the preview's
// tees); player: a playing clip (320x240 30 fps MJPG with PCM, made by ffmpeg
// first) served beside its display.
//
// Each connect, at a random moment (0..1 s after the previous one), starts
// souphttpsrc ! asfdemux ! avdec_wmv2 ! fakesink in this process; the time
// runs from its start to the first decoded frame. With 5 clients, four curl
// processes read the stream all along. The GUI thread runs its event loop
// meanwhile, as the program's does.
//
// CPU per client: this process's CPU over 5 s with no client, then with five
// curl readers; the difference over five.
//
// Peer: ffmpeg -re with the same picture and tone, wmv2 -g 30 and wmav2,
// -f asf -listen 1 (one client per run), started 1 s before each connect.
#include "bench/bench_devices.h"
#include "bench/process_cpu.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/devices/DeviceLists.h"
#include "platform/media/Pipeline.h"
#include "platform/media/asf/AsfWriter.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gst/gst.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorvid::bench::DeviceIndex;

namespace asf = quorvid::platform::media::asf;
namespace media = quorvid::platform::media;
using namespace quorvid::orvex;
using Clock = std::chrono::steady_clock;

// Waits while the GUI thread's event loop runs, as the program's does.
void Wait(int Ms)
{
    // Unlike a sleep, this local loop keeps dispatching Qt events and timers, so callbacks such as
    // the streaming-URL notice can arrive during the wait.
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A program started with an argument vector, killed and reaped at the end.
class Child {
public:
    // The argv pointers point into Words, the constructor's own copy, which outlives the spawn
    // call; stdout and stderr of the child go to /dev/null so curl and ffmpeg print nothing here.
    explicit Child(std::vector<std::string> Words)
    {
        std::vector<char*> argv;
        for (auto& w : Words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches PATH and passes this process's environment; when it fails, pid_ is
        // set back to -1, so started() is false and the destructor does nothing.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGKILL followed by waitpid ends and reaps the child, so readers and the peer ffmpeg stop as
    // soon as their Child goes out of scope and leave no zombie.
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Copies are deleted because two owners would kill and reap the same pid twice.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A graph that serves the stream while it runs.
class Server {
public:
    virtual ~Server() = default;
    virtual bool start(std::string& Error) = 0;
    virtual int port() const = 0;
    virtual void stop() = 0;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
};

class WriterServer final : public Server {
public:
    ~WriterServer() override { stop(); }
    bool start(std::string& Error) override
    {
        if (!asf::RegisterAsfElements()) {
            Error = "the ASF elements cannot be registered";
            return false;
        }
        graph = media::Graph::create("stream-bench", &Error);
        if (!graph)
            return false;
        auto writer = graph->addFilter(asf::kAsfWriterFactory, "ASF Writer", {}, &Error);
        if (!writer)
            return false;
        // The control interface comes from the writer filter itself; a null result is caught
        // together with a failed configure below.
        control = static_cast<asf::IAsfWriterControl*>(writer->queryInterface(asf::kAsfWriterControlIid));
        asf::AsfWriterSettings settings;
        settings.video.width = 320;
        settings.video.height = 240;
        // A GOP of 30 at 30 fps gives the key frame each second that the other cases also use.
        settings.video.gopLength = 30;
        settings.streaming.enabled = true;
        settings.streaming.bindAddress = "127.0.0.1";
        // Ten users covers the peak load of five: the four curl readers plus the measured client,
        // or the five readers of the CPU window.
        settings.streaming.maxUsers = 10;
        if (!control || !control->configure(settings, &Error))
            return false;
        auto video = graph->addFilter("videotestsrc", "Video Source",
                                      {{"is-live", "true"}, {"pattern", "ball"}}, &Error);
        auto videoCaps = graph->addFilter(
            "capsfilter", "Video Caps",
            {{"caps", "video/x-raw,format=I420,width=320,height=240,framerate=30/1"}}, &Error);
        auto audio = graph->addFilter("audiotestsrc", "Audio Source", {{"is-live", "true"}}, &Error);
        auto audioCaps = graph->addFilter(
            "capsfilter", "Audio Caps", {{"caps", "audio/x-raw,format=S16LE,rate=44100,channels=2"}}, &Error);
        // The || chain stops at the first missing filter or failed link, so Error keeps the
        // message of that first failure.
        if (!video || !videoCaps || !audio || !audioCaps ||
            !graph->connect(video->findPin("src"), videoCaps->findPin("sink"), &Error) ||
            !graph->connect(videoCaps->findPin("src"), writer->findPin("vids"), &Error) ||
            !graph->connect(audio->findPin("src"), audioCaps->findPin("sink"), &Error) ||
            !graph->connect(audioCaps->findPin("src"), writer->findPin("auds"), &Error))
            return false;
        const auto run = graph->run();
        if (!run) {
            Error = run.error;
            return false;
        }
        // The writer's port is known only once the graph runs, so start succeeds only if a port
        // was actually bound.
        return control->streamPort() > 0;
    }
    // Before start and after stop, control is null and the port is reported as 0.
    int port() const override { return control ? control->streamPort() : 0; }
    // control points into the writer owned by graph, so it is cleared together with the graph.
    void stop() override
    {
        if (graph)
            graph->stop();
        graph.reset();
        control = nullptr;
    }

private:
    std::unique_ptr<media::Graph> graph;
    asf::IAsfWriterControl* control = nullptr;
};

// The component's graphs: an ASF recording, a preview or a playing clip,
// each streaming on 127.0.0.1 with a key frame each second.
class ComponentServer final : public Server {
public:
    enum class Kind { Recording, Preview, Player };
    ComponentServer(Kind What, std::filesystem::path Folder) : kind_(What), folder_(std::move(Folder)) {}
    ~ComponentServer() override { stop(); }

    bool start(std::string& Error) override
    {
        component_ = std::make_unique<TOrvex>();
        TOrvexEngine& engine = component_->Engine();
        // The served port is learnt only from this callback; port_ stays 0 until it fires, and
        // start polls for it below.
        component_->OnDirectNetworkStreamingHostUrl = [this](TOrvex*, const std::string&, const std::string&,
                                                             int Port) { port_ = Port; };
        engine.Settings.VideoRenderer = vr_None;
        engine.Settings.StoragePath = folder_.string();
        engine.Settings.NetworkStreaming = ns_ASFDirectNetworkStreaming;
        // With 0 here, the port used comes from the callback rather than from this setting.
        engine.Surface.ASFNetworkPort = 0;
        engine.Surface.ASFNetworkBindAddress = "127.0.0.1";
        engine.Surface.ASFVideoMaxKeyFrameSpacing = 10'000'000; // 1 s in 100 ns units
        if (kind_ == Kind::Player) {
            // The clip lasts 120 s so the player keeps serving through the warm-up, both connect
            // rounds and both CPU windows.
            const std::filesystem::path clip = folder_ / "clip.avi";
            // Long enough for every connect of the case.
            std::vector<std::string> words{"ffmpeg",
                                           "-nostdin",
                                           "-loglevel",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc2=size=320x240:rate=30:duration=120",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=120",
                                           "-c:v",
                                           "mjpeg",
                                           "-q:v",
                                           "5",
                                           "-c:a",
                                           "pcm_s16le",
                                           "-ac",
                                           "2",
                                           clip.string()};
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            int status = 0;
            // The clip must exist before the player opens it, so ffmpeg is awaited; a spawn
            // failure, a waitpid mismatch, a signal death or a nonzero exit all fail the case.
            if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                Error = "ffmpeg cannot make the clip";
                return false;
            }
            // Rendering, autostart and the file name are set before OpenPlayer so that the opened
            // player starts with them.
            component_->SetPlayerAudioRendering(true);
            component_->SetAutoStartPlayer(true);
            component_->SetPlayerFileName(clip.string());
            if (!component_->OpenPlayer()) {
                Error = "the clip does not open";
                return false;
            }
        } else {
            component_->SetVideoDevice(DeviceIndex(VideoCaptureDevices(), media::kSimulatedWebcamKey));
            // The device index is only set above; the start fails here if the engine cannot
            // resolve it to the simulated webcam.
            if (!engine.DiscoverVideoDevice()) {
                Error = "the simulated webcam cannot be had";
                return false;
            }
            component_->SetVideoSize(0); // 320x240
            component_->SetFrameRate(30);
            component_->SetAudioDevice(DeviceIndex(AudioCaptureDevices(), media::kSimulatedMicrophoneKey));
            if (kind_ == Kind::Preview) {
                component_->SetAudioDeviceRendering(true);
                // Sound is rendered so that the preview matches the header's description; the
                // writer is fed from the preview's tees.
                engine.PostTask(tc_RestartPreview);
            } else {
                component_->SetAudioRecording(true);
                engine.Settings.RecordingMethod = rm_ASF;
                engine.Settings.CompressionMode = cm_NoCompression;
                engine.Settings.RecordingFileName = (folder_ / "recording.asf").string();
                engine.PostTask(tc_RestartRecording);
            }
            // EngineState is read right after the task is posted, so the start fails unless the
            // engine is already in the expected state by then.
            const int expected = kind_ == Kind::Preview ? es_Preview : es_Recording;
            if (engine.EngineState.load() != expected) {
                Error = "the graph does not start";
                return false;
            }
        }
        // Polling in 20 ms steps for up to 5000 ms (at most 250 waits) runs the event loop, which
        // lets the port callback be delivered.
        for (int waited = 0; port_ <= 0 && waited < 5000; waited += 20)
            Wait(20);
        if (port_ <= 0)
            Error = "nothing is served";
        return port_ > 0;
    }
    int port() const override { return port_; }
    // A second call returns at once because component_ is reset; the 200 ms of event loop after
    // Stop lets queued work finish before the component is destroyed.
    void stop() override
    {
        if (!component_)
            return;
        component_->Stop();
        Wait(200);
        component_.reset();
    }

private:
    Kind kind_;
    std::filesystem::path folder_;
    std::unique_ptr<TOrvex> component_;
    int port_ = 0;
};

// This runs on the streaming thread, hence the atomic flag; returning GST_PAD_PROBE_REMOVE drops
// the probe after the first buffer that reaches the sink.
GstPadProbeReturn OnFirstFrame(GstPad*, GstPadProbeInfo*, gpointer Data) noexcept
{
    static_cast<std::atomic<bool>*>(Data)->store(true);
    return GST_PAD_PROBE_REMOVE;
}

// Milliseconds from the client's start to its first decoded video frame; a
// negative number when none came within 10 s.
double ConnectToFirstFrame(const std::string& Url)
{
    GError* error = nullptr;
    const std::string description =
        "souphttpsrc location=" + Url + " ! asfdemux ! avdec_wmv2 ! fakesink name=sink sync=false";
    // gst_parse_launch can return a pipeline while also setting a recoverable error, so the error
    // is cleared on both paths.
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "client: %s\n", error ? error->message : "cannot build");
        g_clear_error(&error);
        return -1;
    }
    g_clear_error(&error);
    std::atomic<bool> seen{false};
    // Both lookups return new references; they are dropped once the probe is attached, and the
    // pipeline keeps the sink alive.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // seen lives on this stack frame; the pipeline goes to NULL before the function returns, so no
    // streaming thread touches it afterwards.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnFirstFrame, &seen, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    // The clock starts before PLAYING, so the time includes the HTTP connect, the demuxer's header
    // parse and the decode.
    const auto start = Clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Short event-loop slices and 0.5 ms sleeps keep the GUI thread busy as in the program while
    // sampling the flag about every millisecond, for at most 10 s.
    while (!seen && Clock::now() - start < std::chrono::seconds(10)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The end time is taken before teardown, so stopping the pipeline is not counted.
    const auto end = Clock::now();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return seen ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

// failed counts the connects that saw no frame; median and p95 cover only those that succeeded.
struct Figures {
    double median = 0;
    double p95 = 0;
    int failed = 0;
};

// Failures are negative and are counted, then removed. Example: 20 results with 2 failures leave
// 18, so the median is Ms[9] and p95 is index min(17, 17) = 17, the largest. When none succeed,
// zeros are returned.
Figures Summarise(std::vector<double> Ms)
{
    Figures f;
    f.failed = static_cast<int>(std::count_if(Ms.begin(), Ms.end(), [](double M) { return M < 0; }));
    Ms.erase(std::remove_if(Ms.begin(), Ms.end(), [](double M) { return M < 0; }), Ms.end());
    if (Ms.empty())
        return f;
    std::sort(Ms.begin(), Ms.end());
    f.median = Ms[Ms.size() / 2];
    f.p95 = Ms[std::min(Ms.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(Ms.size())))];
    return f;
}

void Print(const char* What, const Figures& F, int Connects)
{
    std::printf("%-34s median %7.1f ms   p95 %7.1f ms   failed %d of %d\n", What, F.median, F.p95, F.failed,
                Connects);
}

// Each curl keeps reading the live stream until its Child is destroyed; a Count of 0 gives an
// empty vector, and failed spawns are not reported.
std::vector<std::unique_ptr<Child>> Readers(const std::string& Url, int Count)
{
    std::vector<std::unique_ptr<Child>> readers;
    for (int i = 0; i < Count; ++i)
        readers.push_back(
            std::make_unique<Child>(std::vector<std::string>{"curl", "-s", "-o", "/dev/null", Url}));
    return readers;
}

// The connect figures with 1 and 5 clients and the CPU per client, for one graph.
void Measure(const std::string& Name, Server& Served, int Connects, std::mt19937& Random)
{
    std::uniform_int_distribution<int> pause(0, 1000);
    const std::string url = Served.url();
    // Warm-up: the decoder's and the client's first use.
    ConnectToFirstFrame(url);
    // With 1 client there are no readers; with 5, four curl readers run beside the measured client
    // and are killed when readers leaves scope at the end of each round.
    for (const int clients : {1, 5}) {
        const auto readers = Readers(url, clients - 1);
        // The half second gives the readers time to connect before the first timed connect.
        Wait(500);
        std::vector<double> ms;
        for (int i = 0; i < Connects; ++i) {
            // The random pause of 0 to 1000 ms spreads the connects over the key-frame interval.
            Wait(pause(Random));
            ms.push_back(ConnectToFirstFrame(url));
        }
        const std::string what = Name + ", " + std::to_string(clients) + " client(s)";
        Print(what.c_str(), Summarise(ms), Connects);
    }
    constexpr double kWindowS = 5.0;
    // The readers exist only for the duration of the lambda call; the 500 ms settle time is kept
    // out of the 5 s window.
    auto cpuOver = [&](int ReaderCount) {
        const auto readers = Readers(url, ReaderCount);
        Wait(500);
        const double before = quorvid::bench::ProcessCpu();
        Wait(int(kWindowS * 1000));
        return quorvid::bench::ProcessCpu() - before;
    };
    const double idle = cpuOver(0);
    const double five = cpuOver(5);
    // The formula treats ProcessCpu as CPU seconds. Example: idle 0.25 s and five readers 0.75 s
    // over 5 s give 5 % with no client and (0.5/5/5)×100 = 2 % per client.
    std::printf("%s: %.1f %% of a core with no client, %.2f %% of a core added per client\n", Name.c_str(),
                100.0 * idle / kWindowS, 100.0 * (five - idle) / kWindowS / 5.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // atoi of a non-number gives 0, which max raises to 1 connect.
    int connects = 20;
    bool peer = true;
    std::string cases = "writer,recording,preview,player";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--connects") == 0 && i + 1 < argc)
            connects = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-peer") == 0)
            peer = false;
        else if (std::strcmp(argv[i], "--cases") == 0 && i + 1 < argc)
            cases = argv[++i];
    }
    gst_init(nullptr, nullptr);
    if (!asf::RegisterAsfElements()) {
        std::fprintf(stderr, "the ASF elements cannot be registered\n");
        return 1;
    }
    // Every case shares this folder, which is removed at the end.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorvid-stream-bench";
    std::filesystem::create_directories(folder);
    // The fixed seed repeats the same pause sequence on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 1000);
    // Wrapping both sides in commas matches whole names only; e.g. "writer,player" becomes
    // ",writer,player," and contains ",player,".
    auto wanted = [&](const char* Name) {
        return ("," + cases + ",").find("," + std::string(Name) + ",") != std::string::npos;
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Server>()> make;
    };
    const Case all[] = {
        {"writer", [] { return std::make_unique<WriterServer>(); }},
        {"recording",
         [&] { return std::make_unique<ComponentServer>(ComponentServer::Kind::Recording, folder); }},
        {"preview",
         [&] { return std::make_unique<ComponentServer>(ComponentServer::Kind::Preview, folder); }},
        {"player", [&] { return std::make_unique<ComponentServer>(ComponentServer::Kind::Player, folder); }},
    };
    // A case that fails to start sets the exit status to 1, and the remaining cases still run.
    int status = 0;
    for (const Case& c : all) {
        if (!wanted(c.name))
            continue;
        auto server = c.make();
        std::string error;
        if (!server->start(error)) {
            std::fprintf(stderr, "%s: the server does not start: %s\n", c.name, error.c_str());
            status = 1;
            continue;
        }
        Measure(std::string("ours, ") + c.name, *server, connects, random);
        // The server is stopped before the next case builds its own; the destructor's stop then
        // returns at once.
        server->stop();
    }

    if (peer) {
        std::vector<double> ms;
        for (int i = 0; i < connects; ++i) {
            // -listen 1 serves a single client, so each connect gets a fresh ffmpeg on its own
            // port, from 20000 to 20000 + connects - 1.
            const int port = 20000 + i;
            const std::string peerUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
            Child ffmpeg({"ffmpeg",
                          "-nostdin",
                          "-loglevel",
                          "quiet",
                          "-re",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=320x240:rate=30",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=44100",
                          "-c:v",
                          "wmv2",
                          "-g",
                          "30",
                          "-c:a",
                          "wmav2",
                          "-ac",
                          "2",
                          "-f",
                          "asf",
                          "-listen",
                          "1",
                          peerUrl});
            // When the spawn fails, the remaining connects are skipped and the summary counts only
            // ms.size().
            if (!ffmpeg.started()) {
                std::fprintf(stderr, "ffmpeg does not start\n");
                break;
            }
            // This plain sleep of 1 to 2 s gives ffmpeg time to start listening; the Qt event loop
            // does not run during it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 + pause(random)));
            ms.push_back(ConnectToFirstFrame(peerUrl));
        }
        if (!ms.empty())
            Print("ffmpeg -listen 1", Summarise(ms), static_cast<int>(ms.size()));
    }
    // The error_code overload keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

// Live ASF streaming: from a client's connect to its first decoded video
// frame, and the server's CPU per watching client.
//
//   asf_stream_connect_bench [--connects N] [--no-peer]
//
// Ours: a live 320x240 30 fps test picture (a key frame each second) and a
// 44.1 kHz tone through the ASF writer bin with streaming only, on
// 127.0.0.1. Each connect, at a random moment (0..1 s after the previous
// one), starts souphttpsrc ! asfdemux ! avdec_wmv2 ! fakesink in this
// process; the time runs from its start to the first decoded frame. With 5
// clients, four curl processes read the stream all along.
//
// CPU per client: this process's CPU over 5 s with no client, then with five
// curl readers; the difference over five.
//
// Peer: ffmpeg -re with the same picture and tone, wmv2 -g 30 and wmav2,
// -f asf -listen 1 (one client per run), started 1 s before each connect.
#include "bench/process_cpu.h"
#include "platform/media/Pipeline.h"
#include "platform/media/asf/AsfWriter.h"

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
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asf = quorvid::platform::media::asf;
namespace media = quorvid::platform::media;
using Clock = std::chrono::steady_clock;

// A program started with an argument vector, killed and reaped at the end.
class Child {
public:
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
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

struct Server {
    std::unique_ptr<media::Graph> graph;
    asf::IAsfWriterControl* control = nullptr;

    bool start(std::string& Error)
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
        control = static_cast<asf::IAsfWriterControl*>(writer->queryInterface(asf::kAsfWriterControlIid));
        asf::AsfWriterSettings settings;
        settings.video.width = 320;
        settings.video.height = 240;
        settings.video.gopLength = 30;
        settings.streaming.enabled = true;
        settings.streaming.bindAddress = "127.0.0.1";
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
        return control->streamPort() > 0;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(control->streamPort()) + "/"; }
};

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
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "client: %s\n", error ? error->message : "cannot build");
        g_clear_error(&error);
        return -1;
    }
    g_clear_error(&error);
    std::atomic<bool> seen{false};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnFirstFrame, &seen, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    const auto start = Clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (!seen && Clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto end = Clock::now();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return seen ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

struct Figures {
    double median = 0;
    double p95 = 0;
    int failed = 0;
};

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

std::vector<std::unique_ptr<Child>> Readers(const std::string& Url, int Count)
{
    std::vector<std::unique_ptr<Child>> readers;
    for (int i = 0; i < Count; ++i)
        readers.push_back(
            std::make_unique<Child>(std::vector<std::string>{"curl", "-s", "-o", "/dev/null", Url}));
    return readers;
}

} // namespace

int main(int argc, char** argv)
{
    int connects = 20;
    bool peer = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--connects") == 0 && i + 1 < argc)
            connects = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-peer") == 0)
            peer = false;
    }
    gst_init(nullptr, nullptr);
    Server server;
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "the server does not start: %s\n", error.c_str());
        return 1;
    }
    const std::string url = server.url();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 1000);
    // Warm-up: the decoder's and the client's first use.
    ConnectToFirstFrame(url);

    for (const int clients : {1, 5}) {
        const auto readers = Readers(url, clients - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> ms;
        for (int i = 0; i < connects; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            ms.push_back(ConnectToFirstFrame(url));
        }
        const std::string what = "ours, " + std::to_string(clients) + " client(s)";
        Print(what.c_str(), Summarise(ms), connects);
    }

    constexpr double kWindowS = 5.0;
    auto cpuOver = [&](int ReaderCount) {
        const auto readers = Readers(url, ReaderCount);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double before = quorvid::bench::ProcessCpu();
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowS));
        return quorvid::bench::ProcessCpu() - before;
    };
    const double idle = cpuOver(0);
    const double five = cpuOver(5);
    std::printf("server CPU: %.1f %% of a core with no client, %.2f %% of a core added per client\n",
                100.0 * idle / kWindowS, 100.0 * (five - idle) / kWindowS / 5.0);
    server.graph->stop();

    if (peer) {
        std::vector<double> ms;
        for (int i = 0; i < connects; ++i) {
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
            if (!ffmpeg.started()) {
                std::fprintf(stderr, "ffmpeg does not start\n");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 + pause(random)));
            ms.push_back(ConnectToFirstFrame(peerUrl));
        }
        if (!ms.empty())
            Print("ffmpeg -listen 1", Summarise(ms), static_cast<int>(ms.size()));
    }
    return 0;
}

// CPU of quorvid previewing the simulated webcam in the other-devices mode,
// and idle at home, against gst-launch-1.0 showing the same kind of picture
// on the same X server, one after the other in one run.
//
//   preview_cpu_bench --quorvid build/app/quorvid [--seconds 60] [--idle 20]
//                     [--width 640 --height 480]
//
// quorvid runs in a home of its own; the mode button is pressed through
// XTest at its place in the window. CPU time is user + system of every
// thread, read from /proc/<pid>/stat before and after the measured span
// (a warm-up of 5 s first).
#include "app/controls/skin/SkinLayout.h"
#include "x_window_watcher.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace quorvid::bench;

using quorvid::app::skin::kMainHeight;
using quorvid::app::skin::kMainWidth;

// utime + stime of pid in seconds; negative when it is gone.
double processCpu(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The command name may hold spaces: fields are counted after its ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Voluntary context switches of every thread of pid: each is one sleep,
// so their growth over a span counts the process's wake-ups.
long long voluntarySwitches(pid_t pid)
{
    long long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::strtoll(line.c_str() + 24, nullptr, 10);
    }
    return total;
}

// Voluntary context switches of each thread of pid, by "tid name".
std::map<std::string, long long> switchesByThread(pid_t pid)
{
    std::map<std::string, long long> counts;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                counts[task.path().filename().string() + " " + name] =
                    std::strtoll(line.c_str() + 24, nullptr, 10);
    }
    return counts;
}

// CPU seconds pid uses over seconds of wall time.
double cpuOver(pid_t pid, double seconds)
{
    const double before = processCpu(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = processCpu(pid);
    return before < 0 || after < 0 ? -1 : after - before;
}

void click(Display* display, Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// Whether the window's picture changes within a second: the preview runs.
bool pictureMoves(Display* display, Window window)
{
    auto grab = [&] {
        std::string bytes;
        if (XImage* image = XGetImage(display, window, 0, 0, kMainWidth, kMainHeight, AllPlanes, ZPixmap)) {
            bytes.assign(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
            XDestroyImage(image);
        }
        return bytes;
    };
    const std::string first = grab();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string second = grab();
    return !first.empty() && first != second;
}

} // namespace

int main(int argc, char** argv)
{
    std::string quorvid;
    double seconds = 60, idle = 20;
    int width = 640, height = 480;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--quorvid")
            quorvid = argv[i + 1];
        else if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--idle")
            idle = std::atof(argv[i + 1]);
        else if (option == "--width")
            width = std::atoi(argv[i + 1]);
        else if (option == "--height")
            height = std::atoi(argv[i + 1]);
    }
    if (quorvid.empty() || seconds <= 0) {
        std::fprintf(stderr, "usage: preview_cpu_bench --quorvid PATH [--seconds 60] [--idle 20]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (set DISPLAY)\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);
    const auto home = makePrivateHome("quorvid-preview");
    const auto* od = quorvid::app::skin::findButton("btnOD");
    if (!home || !od)
        return 1;

    WindowWatcher watcher(display);
    pid_t pid = 0;
    const auto events = watcher.run(quorvid, home->env, kMainWidth, kMainHeight, &pid);
    const auto main = firstEvent(events, true, kMainWidth, kMainHeight);
    if (!pid || !main) {
        std::fprintf(stderr, "quorvid's main window was not seen\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long switchesBefore = voluntarySwitches(pid);
    const auto threadsBefore = switchesByThread(pid);
    const double homeCpu = idle > 0 ? cpuOver(pid, idle) : 0;
    const long long homeWakeups = voluntarySwitches(pid) - switchesBefore;
    // Which threads woke while idle, most first.
    std::vector<std::pair<long long, std::string>> busiest;
    for (const auto& [thread, count] : switchesByThread(pid)) {
        const auto before = threadsBefore.find(thread);
        const long long woke = count - (before == threadsBefore.end() ? 0 : before->second);
        if (woke > 0)
            busiest.emplace_back(woke, thread);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    click(display, main->window, od->rect.x + od->rect.width / 2, od->rect.y + od->rect.height / 2);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (!pictureMoves(display, main->window)) {
        std::fprintf(stderr, "the preview did not start (the window's picture is still)\n");
        endProcess(pid);
        return 1;
    }
    const double ours = cpuOver(pid, seconds);
    endProcess(pid);

    // The peer: the same picture kind and rate, converted and shown.
    const std::string caps = "video/x-raw,width=" + std::to_string(width) +
                             ",height=" + std::to_string(height) + ",framerate=30/1";
    std::vector<std::string> words = {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
                                      "pattern=ball",   "!",  caps,           "!",
                                      "videoconvert",   "!",  "ximagesink"};
    std::vector<char*> peerArgv;
    for (auto& w : words)
        peerArgv.push_back(w.data());
    peerArgv.push_back(nullptr);
    pid_t peer = 0;
    if (posix_spawnp(&peer, "gst-launch-1.0", nullptr, nullptr, peerArgv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start gst-launch-1.0\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double theirs = cpuOver(peer, seconds);
    endProcess(peer);

    std::printf("home idle: %.3f CPU-s over %.0f s = %.2f %% of a core, %.1f wake-ups a second\n", homeCpu,
                idle, idle > 0 ? homeCpu / idle * 100 : 0.0,
                idle > 0 ? static_cast<double>(homeWakeups) / idle : 0.0);
    for (std::size_t i = 0; i < busiest.size() && i < 5; ++i)
        std::printf("  idle wake-ups of thread %s: %.1f a second\n", busiest[i].second.c_str(),
                    idle > 0 ? static_cast<double>(busiest[i].first) / idle : 0.0);
    std::printf("preview %dx%d, %.0f s: quorvid %.2f CPU-s, gst-launch %.2f CPU-s, ratio %.2f\n", width,
                height, seconds, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    XCloseDisplay(display);
    std::error_code ec;
    std::filesystem::remove_all(home->folder, ec);
    return ours < 0 || theirs < 0 ? 1 : 0;
}

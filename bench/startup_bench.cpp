// Start-up time of quorvid against a minimal Qt Widgets program, both timed
// by one MapNotify watcher on the X server of DISPLAY in one run:
//   quorvid: (exec -> splash mapped) + (splash unmapped -> main window mapped)
//   floor:   exec -> its 600 x 439 window mapped
// quorvid runs in a home of its own with an existing Capture.ini (a first,
// untimed start writes it).
//
//   startup_bench --quorvid build/app/quorvid --floor build/bench/startup_floor_bench [--runs 10]
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSplashWidth = 527, kSplashHeight = 216;
constexpr int kMainWidth = 600, kMainHeight = 439;

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0; // windows may be gone before their size is asked
}

struct Event {
    bool mapped = false;
    int width = 0, height = 0;
    double ms = 0; // since exec
};

class Watcher {
public:
    explicit Watcher(Display* display) : display_(display)
    {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, True);
    }

    // Runs the program with env and collects map and unmap events of
    // top-level windows until one of width x height is mapped (or 60 s).
    std::vector<Event> run(const std::string& program, const std::vector<std::string>& env, int width,
                           int height)
    {
        std::vector<std::string> copy = env;
        std::vector<char*> envp;
        for (std::string& e : copy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        XSync(display_, True);
        const auto start = Clock::now();
        pid_t pid = 0;
        std::vector<Event> events;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", program.c_str());
            return events;
        }
        const auto end = start + std::chrono::seconds(60);
        bool done = false;
        std::map<Window, std::pair<int, int>> sizes;
        while (!done && Clock::now() < end) {
            if (!XPending(display_)) {
                pollfd wait{ConnectionNumber(display_), POLLIN, 0};
                poll(&wait, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != MapNotify && event.type != UnmapNotify)
                continue;
            Event e;
            e.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            e.mapped = event.type == MapNotify;
            const Window window = e.mapped ? event.xmap.window : event.xunmap.window;
            // An unmapped window may be gone already: its size as mapped.
            XWindowAttributes attributes;
            if (e.mapped && XGetWindowAttributes(display_, window, &attributes))
                sizes[window] = {attributes.width, attributes.height};
            if (const auto known = sizes.find(window); known != sizes.end()) {
                e.width = known->second.first;
                e.height = known->second.second;
            }
            events.push_back(e);
            done = e.mapped && e.width == width && e.height == height;
        }
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(20000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return events;
    }

private:
    Display* display_;
};

std::optional<double> firstTime(const std::vector<Event>& events, bool mapped, int width, int height)
{
    for (const Event& e : events)
        if (e.mapped == mapped && e.width == width && e.height == height)
            return e.ms;
    return std::nullopt;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::string quorvid, floor;
    int runs = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--quorvid")
            quorvid = argv[i + 1];
        else if (option == "--floor")
            floor = argv[i + 1];
        else if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (quorvid.empty() || floor.empty()) {
        std::fprintf(stderr, "usage: startup_bench --quorvid PATH --floor PATH [--runs N]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (set DISPLAY)\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/quorvid-startup-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = std::string(made) + "/home";
    fs::create_directories(home + "/Videos");
    fs::create_directories(home + "/.config");
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "QUORVID_SIMULATED_DEVICES=1"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            entry.rfind("QUORVID_HOME=", 0) != 0)
            env.push_back(entry);
    }

    Watcher watcher(display);
    // The untimed first start writes Capture.ini and the folder tree.
    watcher.run(quorvid, env, kMainWidth, kMainHeight);
    if (!fs::exists(home + "/.config/Quorvid/Capture.ini"))
        std::fprintf(stderr, "warning: the first start left no Capture.ini\n");

    std::vector<double> floors, splashes, mains, totals;
    std::printf("run  floor ms  exec->splash ms  splash->main ms  quorvid ms\n");
    for (int run = 1; run <= runs; ++run) {
        const auto f = watcher.run(floor, env, kMainWidth, kMainHeight);
        const auto q = watcher.run(quorvid, env, kMainWidth, kMainHeight);
        const auto floorMapped = firstTime(f, true, kMainWidth, kMainHeight);
        const auto splashMapped = firstTime(q, true, kSplashWidth, kSplashHeight);
        const auto splashUnmapped = firstTime(q, false, kSplashWidth, kSplashHeight);
        const auto mainMapped = firstTime(q, true, kMainWidth, kMainHeight);
        if (!floorMapped || !splashMapped || !splashUnmapped || !mainMapped) {
            std::printf("%3d  (a window was not seen)\n", run);
            for (const auto* events : {&f, &q})
                for (const Event& e : *events)
                    std::printf("       %s %dx%d at %.1f ms\n", e.mapped ? "map" : "unmap", e.width, e.height,
                                e.ms);
            continue;
        }
        const double toSplash = *splashMapped, toMain = *mainMapped - *splashUnmapped;
        floors.push_back(*floorMapped);
        splashes.push_back(toSplash);
        mains.push_back(toMain);
        totals.push_back(toSplash + toMain);
        std::printf("%3d  %8.1f  %15.1f  %15.1f  %10.1f\n", run, *floorMapped, toSplash, toMain,
                    toSplash + toMain);
    }
    const double floorMedian = median(floors), totalMedian = median(totals);
    std::printf("median  floor %.1f ms, quorvid %.1f ms (splash %.1f + main %.1f), quorvid/floor %.2f\n",
                floorMedian, totalMedian, median(splashes), median(mains),
                floorMedian > 0 ? totalMedian / floorMedian : 0.0);
    XCloseDisplay(display);
    std::error_code ec;
    fs::remove_all(made, ec);
    return 0;
}

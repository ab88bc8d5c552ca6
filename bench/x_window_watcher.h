#pragma once
// Starts a program on the X server of DISPLAY and follows the map and unmap
// events of top-level windows, for the benchmarks that time or drive quorvid
// as a user sees it. Also the private home those runs use.
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

namespace quorvid::bench {

using Clock = std::chrono::steady_clock;

inline int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0; // windows may be gone before their size is asked
}

struct WindowEvent {
    bool mapped = false;
    Window window = 0;
    int width = 0, height = 0;
    double ms = 0; // since exec
};

// Ends pid with SIGTERM, then SIGKILL after 10 s.
inline void endProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        usleep(20000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

class WindowWatcher {
public:
    explicit WindowWatcher(Display* display) : display_(display)
    {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, True);
    }

    // Runs the program with env and collects map and unmap events of
    // top-level windows until one of width x height is mapped (or 60 s).
    // The program is ended afterwards unless running is given, which then
    // receives its pid.
    std::vector<WindowEvent> run(const std::string& program, const std::vector<std::string>& env, int width,
                                 int height, pid_t* running = nullptr)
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
        std::vector<WindowEvent> events;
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
            WindowEvent e;
            e.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            e.mapped = event.type == MapNotify;
            e.window = e.mapped ? event.xmap.window : event.xunmap.window;
            // An unmapped window may be gone already: its size as mapped.
            XWindowAttributes attributes;
            if (e.mapped && XGetWindowAttributes(display_, e.window, &attributes))
                sizes[e.window] = {attributes.width, attributes.height};
            if (const auto known = sizes.find(e.window); known != sizes.end()) {
                e.width = known->second.first;
                e.height = known->second.second;
            }
            events.push_back(e);
            done = e.mapped && e.width == width && e.height == height;
        }
        if (running && done)
            *running = pid;
        else
            endProcess(pid);
        return events;
    }

private:
    Display* display_;
};

inline std::optional<WindowEvent> firstEvent(const std::vector<WindowEvent>& events, bool mapped, int width,
                                             int height)
{
    for (const WindowEvent& e : events)
        if (e.mapped == mapped && e.width == width && e.height == height)
            return e;
    return std::nullopt;
}

// A home of its own under /tmp (Videos folder, user-dirs) and the
// environment that points quorvid at it with the simulated devices. The
// caller removes `folder` when done.
struct PrivateHome {
    std::string folder, home;
    std::vector<std::string> env;
};

inline std::optional<PrivateHome> makePrivateHome(const char* name)
{
    namespace fs = std::filesystem;
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    PrivateHome h;
    h.folder = pattern;
    h.home = h.folder + "/home";
    fs::create_directories(h.home + "/Videos");
    fs::create_directories(h.home + "/.config");
    std::ofstream(h.home + "/.config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    h.env = {"HOME=" + h.home, "XDG_CONFIG_HOME=" + h.home + "/.config", "QUORVID_SIMULATED_DEVICES=1"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            entry.rfind("QUORVID_HOME=", 0) != 0)
            h.env.push_back(entry);
    }
    return h;
}

} // namespace quorvid::bench

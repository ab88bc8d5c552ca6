/*
 * Starts a window manager program on an X display and blocks until it has taken the screen. The
 * constructor opens its own watcher connection, then forks and execs the program with DISPLAY
 * replaced. It then loops: drain events, check managing(), see whether the child has exited, check
 * the deadline, and poll the connection for up to 100 ms. On failure error_ holds the reason and
 * pid_ ends up zero or below, so running() is false. stop() kills and reaps the child and runs
 * both on timeout and from the destructor.
 */
#include "tests/support/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvid::test {
namespace {

// The manager has taken the screen: it holds WM_S0 and its check window is
// on the root window.
bool managing(Display* display)
{
    // If WM_S0 has no owner, no manager has taken the screen yet, and the root property is not
    // read.
    const Atom selection = XInternAtom(display, "WM_S0", False);
    if (XGetSelectionOwner(display, selection) == 0)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most one 32-bit item of type WINDOW. The announcement counts only when exactly one
    // window comes back, and XFree releases the buffer Xlib allocated.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data);
    const bool announced = status == Success && type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return announced;
}

} // namespace

WindowManager::WindowManager(const std::string& display, const std::vector<std::string>& argv, int timeoutMs)
{
    if (argv.empty()) {
        error_ = "no window manager program given";
        return;
    }
    Display* watcher = XOpenDisplay(display.c_str());
    if (!watcher) {
        error_ = "cannot open the display " + display;
        return;
    }
    // Announcements come as property changes of the root window.
    XSelectInput(watcher, DefaultRootWindow(watcher), PropertyChangeMask);
    // Sync makes the server apply the event mask before the fork, so even an early property change
    // by the manager is delivered.
    XSync(watcher, False);

    // Built before fork: the child may only call async-signal-safe functions.
    std::vector<std::string> environment;
    // Copies every inherited variable except DISPLAY, then adds DISPLAY for the target display, so
    // the program sees only that one.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            environment.emplace_back(*entry);
    environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    // Copied because execvpe takes pointers to non-const chars.
    std::vector<std::string> argvCopy = argv;
    for (std::string& arg : argvCopy)
        args.push_back(arg.data());
    args.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never arrive, so the
        // child checks its parent and quits.
        if (getppid() != parent)
            _exit(127);
        execvpe(args[0], args.data(), envp.data());
        // Exit code 127 means exec failed. The parent sees it through waitpid as an early end.
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        XCloseDisplay(watcher);
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ready = false;
    while (!ready) {
        // The events themselves are discarded. Draining them keeps the queue empty, so the poll
        // below waits for new data.
        while (XPending(watcher) > 0) {
            XEvent event;
            XNextEvent(watcher, &event);
        }
        ready = managing(watcher);
        if (ready)
            break;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // status is the raw waitpid value, not the exit code. For example, an exec failure
            // with exit 127 shows as 32512.
            error_ = argv[0] + " ended before it managed the screen (status " + std::to_string(status) +
                     "; is it installed? scripts/install-deps.sh installs openbox)";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = argv[0] + " did not take the screen within " + std::to_string(timeoutMs) + " ms";
            break;
        }
        // Woken by the root window's property changes; the short bound
        // also catches the selection, which changes no property.
        pollfd pfd{ConnectionNumber(watcher), POLLIN, 0};
        // Waits 100 ms at most, or less when the deadline is nearer.
        poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    XCloseDisplay(watcher);
    // A manager still alive after the timeout is killed and reaped.
    if (!ready)
        stop();
}

WindowManager::~WindowManager()
{
    stop();
}

void WindowManager::stop()
{
    // pid_ is -1 after a stop or a failed start, so a second call does nothing.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace quorvid::test

#pragma once
// A window manager on a test's X server, for tests whose windows must live
// under one the way a desktop runs them (reparented into frames, moves and
// maps going through the manager).

#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvid::test {

class WindowManager {
public:
    // Starts argv (argv[0] looked up on PATH) with DISPLAY set to display and
    // returns once the manager has taken the screen: it owns the WM_S0
    // selection and has announced itself on the root window
    // (_NET_SUPPORTING_WM_CHECK), so every later map request goes through
    // it. Gives up after timeoutMs, or at once when the program ends.
    explicit WindowManager(const std::string& display,
                           const std::vector<std::string>& argv = {"openbox", "--sm-disable"},
                           int timeoutMs = 30000);
    // Ends the manager and waits for it.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }

private:
    void stop();

    pid_t pid_ = -1;
    std::string error_;
};

} // namespace quorvid::test

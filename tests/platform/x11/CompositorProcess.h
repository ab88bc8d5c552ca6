#pragma once
// Runs xcompmgr, a compositing manager, on the test's X server for as long as
// the object lives.

#include "platform/x11/Compositor.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvid::test {

class CompositorProcess {
public:
    // display: ":N"; null: $DISPLAY.
    explicit CompositorProcess(const char* display = nullptr)
    {
        const std::string name = display ? display : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        // The display goes on the command line: the child of a process with
        // threads may only make async-signal-safe calls, and setenv allocates.
        pid_ = fork();
        if (pid_ == 0) {
            if (name.empty())
                execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
            else
                execlp("xcompmgr", "xcompmgr", "-d", name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0)
            return;
        // Running once it owns the compositing selection.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (platform::compositingManagerRunning(name.empty() ? nullptr : name.c_str())) {
                running_ = true;
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) { // it gave up (not installed?)
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~CompositorProcess() { stop(); }
    CompositorProcess(const CompositorProcess&) = delete;
    CompositorProcess& operator=(const CompositorProcess&) = delete;

    bool running() const { return running_; }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        running_ = false;
    }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

} // namespace quorvid::test

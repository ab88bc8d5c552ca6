#pragma once
// Starting a user's program and letting it live: the program an alarm runs,
// a document opened in its own application.
//
// A program started here is never killed and never waited for by the caller:
// it may be a window the user wants to keep open. It starts in a session of
// its own with standard input on /dev/null and none of this process's other
// open files, from an argument vector (never through a shell). A runner
// thread starts it, watches it and writes its exit to the log when it comes;
// a program still running after a while is logged once and left alone. The
// runner starts a new program only when the previous one has ended, so a
// program that hangs is never started a second time beside itself. Shutting
// the runner down stops the watch at once; the program goes on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvid::platform {

// What to start for a program file and its parameter text.
struct ProgramLaunchPlan {
    bool ok = false;
    std::vector<std::string> argv; // argv[0] is an absolute or relative path, never a bare name
    bool viaOpener = false;        // the file is no program: it goes to xdg-open as its only argument
    std::string error;             // why nothing can be started
};

// file: a path, or a bare name looked up in $PATH. An executable regular file
// gets the parameters split by splitShellWords; any other existing file (a
// document, a picture, a folder) goes to xdg-open, and the parameters are not
// used. A missing file, a parameter text that cannot be split or a missing
// xdg-open is an error.
ProgramLaunchPlan planProgramLaunch(const std::string& file, std::string_view parameters);

struct ProgramReport {
    enum class Kind {
        StartFailed,  // could not be started (error says why)
        Exited,       // ended by itself: exitCode, or signal when killed by one
        StillRunning, // running past reportAfterMs; it is left alone
    };
    Kind kind = Kind::StartFailed;
    std::string program; // argv[0]
    int exitCode = -1;
    int signal = 0;
    std::string error;
};

class ProgramRunner {
public:
    struct Options {
        // A program still running after this long is logged once.
        std::int64_t reportAfterMs = 10 * 60 * 1000;
        // How often the runner looks for the program's end.
        int pollMs = 50;
    };
    // onReport, when given, is called on the runner thread for every report
    // (after the log line); it must only hand the report over and return.
    explicit ProgramRunner(std::function<void(const ProgramReport&)> onReport = {});
    ProgramRunner(Options options, std::function<void(const ProgramReport&)> onReport = {});
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Hands argv to the runner thread. False (nothing started) while the
    // previous program is still alive, or after shutdown.
    bool start(std::vector<std::string> argv);

    // True from an accepted start() until the program has ended or failed to start.
    bool busy() const { return busy_.load(std::memory_order_acquire); }

    // The process id of the running program, if one runs (tests).
    std::optional<int> runningPid() const;

    // Stops watching and joins the runner thread; a running program is left alone.
    void shutdown();

private:
    void run();
    void report(const ProgramReport& r);

    Options options_;
    std::function<void(const ProgramReport&)> onReport_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> request_;
    bool hasRequest_ = false;
    bool stopping_ = false;
    int pid_ = -1; // runner thread writes; read under mutex_
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

} // namespace quorvid::platform

/*
 * Turns a configured program and its parameter text into an argument list, and runs such lists one
 * at a time on a worker thread. planProgramLaunch chooses between executing the file and opening
 * it with xdg-open. ProgramRunner::start hands the argv to run(), which spawns the program
 * detached, polls it with waitpid, and reports a failed start, the exit and, once, a program still
 * running. request_, hasRequest_, pid_ and stopping_ are shared under mutex_; busy_ marks a
 * program in flight from start() until its final report.
 */
#include "platform/shell/ProgramRunner.h"

#include "platform/base/MonotonicClock.h"
#include "platform/base/Text.h"
#include "platform/log/Log.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/ShellWords.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvid::platform {

namespace {

const LogCategory kLog{"program"};

namespace fs = std::filesystem;

std::string errnoText(int err)
{
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);
}

// Starts argv in a session of its own, input from /dev/null, no inherited
// descriptors beyond the standard three. Returns the pid or -1 with error.
int spawnDetached(const std::vector<std::string>& argv, std::string& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Closing every descriptor from 3 up in the child keeps this process's files and pipes from
    // staying open in the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigfillset(&defaults);
    sigemptyset(&none);
    // All signals are reset to default and none is blocked, so signals this process ignores or
    // masks do not carry over.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn searches no PATH, so argv[0] must already be a path; it returns the error number
    // instead of setting errno.
    const int failure = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        error = errnoText(failure);
        return -1;
    }
    return pid;
}

} // namespace

ProgramLaunchPlan planProgramLaunch(const std::string& file, std::string_view parameters)
{
    ProgramLaunchPlan plan;
    try {
        if (isBlank(file)) {
            plan.error = "no program is set";
            return plan;
        }
        fs::path path = file;
        // A bare name is looked up on PATH; if it is not found, it stays as given and is checked
        // relative to the current folder.
        if (file.find('/') == std::string::npos) {
            if (auto found = findExecutable(file))
                path = *found;
        }
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            plan.error = path.string() + " does not exist";
            return plan;
        }
        // Only a regular file this user may execute is run directly. A folder, a document or a
        // non-executable file goes to xdg-open, and the parameters are then not used.
        if (fs::is_regular_file(status) && ::access(path.c_str(), X_OK) == 0) {
            std::vector<std::string> words;
            std::string why;
            if (!splitShellWords(parameters, words, &why)) {
                plan.error = "the parameters of " + path.string() + " cannot be read: " + why;
                return plan;
            }
            plan.argv.push_back(path.string());
            plan.argv.insert(plan.argv.end(), words.begin(), words.end());
            plan.ok = true;
            return plan;
        }
        const auto opener = findExecutable("xdg-open");
        if (!opener) {
            plan.error = path.string() + " is no program, and there is no xdg-open to open it";
            return plan;
        }
        plan.argv = {opener->string(), path.string()};
        plan.viaOpener = true;
        plan.ok = true;
    } catch (const std::exception& e) {
        // The plan is reset so that no partly filled argv or ok flag survives the exception.
        plan = {};
        plan.error = e.what();
    }
    return plan;
}

ProgramRunner::ProgramRunner(std::function<void(const ProgramReport&)> onReport)
    : ProgramRunner(Options{}, std::move(onReport))
{
}

ProgramRunner::ProgramRunner(Options options, std::function<void(const ProgramReport&)> onReport)
    : options_(options), onReport_(std::move(onReport))
{
    // A poll of 0 or less would make the timed wait in run() return at once and spin.
    if (options_.pollMs < 1)
        options_.pollMs = 1;
    thread_ = std::thread([this] { run(); });
}

ProgramRunner::~ProgramRunner()
{
    shutdown();
}

bool ProgramRunner::start(std::vector<std::string> argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    std::lock_guard lock(mutex_);
    // busy_ stays true until the worker has reported the failed start or the exit, so at most one
    // program runs at a time and a second start is refused.
    if (stopping_ || busy_.load(std::memory_order_acquire))
        return false;
    busy_.store(true, std::memory_order_release);
    request_ = std::move(argv);
    hasRequest_ = true;
    wake_.notify_all();
    return true;
}

std::optional<int> ProgramRunner::runningPid() const
{
    std::lock_guard lock(mutex_);
    if (pid_ < 0)
        return std::nullopt;
    return pid_;
}

void ProgramRunner::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    // Joining waits for a report in progress; the program itself is neither signalled nor waited
    // for.
    if (thread_.joinable())
        thread_.join();
}

void ProgramRunner::report(const ProgramReport& r)
{
    switch (r.kind) {
    case ProgramReport::Kind::StartFailed:
        logWarning(kLog, "cannot start " + r.program + ": " + r.error);
        break;
    case ProgramReport::Kind::Exited:
        if (r.signal != 0)
            logWarning(kLog, r.program + " was ended by signal " + std::to_string(r.signal));
        else if (r.exitCode != 0)
            logWarning(kLog, r.program + " ended with exit status " + std::to_string(r.exitCode));
        else
            logInfo(kLog, r.program + " ended with exit status 0");
        break;
    case ProgramReport::Kind::StillRunning:
        // Whole seconds: a reportAfterMs of 90500 reads as 90 s.
        logWarning(kLog, r.program + " still runs after " + std::to_string(options_.reportAfterMs / 1000) +
                             " s; it is left running and no second one is started");
        break;
    }
    if (!onReport_)
        return;
    // An exception escaping the worker thread would end the process, so callback failures are
    // logged instead.
    try {
        onReport_(r);
    } catch (...) {
        logError(kLog, "a program report could not be delivered");
    }
}

void ProgramRunner::run()
{
    std::string program;
    std::int64_t startedAt = 0;
    bool reportedLong = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        // With no program there is nothing to poll, so the worker sleeps until a request or a
        // stop; while a program runs, it wakes every pollMs to call waitpid.
        if (pid_ < 0)
            wake_.wait(lock, [this] { return stopping_ || hasRequest_; });
        else
            wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs), [this] { return stopping_; });
        if (stopping_)
            break; // a running program is left alone; it is in its own session

        if (hasRequest_) {
            std::vector<std::string> argv = std::move(request_);
            hasRequest_ = false;
            // The mutex is released while spawning and reporting, so start(), runningPid() and the
            // callback never wait on it. busy_ is cleared only after the report, so a start() made
            // from inside the callback is refused.
            lock.unlock();
            std::string error;
            const int pid = spawnDetached(argv, error);
            lock.lock();
            if (pid < 0) {
                lock.unlock();
                report({ProgramReport::Kind::StartFailed, argv[0], -1, 0, error});
                lock.lock();
                busy_.store(false, std::memory_order_release);
                continue;
            }
            pid_ = pid;
            program = argv[0];
            startedAt = monotonicMs();
            reportedLong = false;
            logInfo(kLog, "started " + program);
            continue;
        }

        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // WNOHANG gives 0 while the program runs. ECHILD means it can no longer be waited for
        // here; it is then reported as ended, with exit code and signal left at their initial
        // values.
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            ProgramReport r{ProgramReport::Kind::Exited, program, -1, 0, {}};
            if (done == pid_ && WIFEXITED(status))
                r.exitCode = WEXITSTATUS(status);
            else if (done == pid_ && WIFSIGNALED(status))
                r.signal = WTERMSIG(status);
            pid_ = -1;
            lock.unlock();
            report(r);
            lock.lock();
            busy_.store(false, std::memory_order_release);
            continue;
        }
        // StillRunning is sent at most once per program; reportedLong is reset at each new start.
        if (!reportedLong && monotonicMs() - startedAt >= options_.reportAfterMs) {
            reportedLong = true;
            lock.unlock();
            report({ProgramReport::Kind::StillRunning, program, -1, 0, {}});
            lock.lock();
        }
    }
}

} // namespace quorvid::platform

/*
 * Runs an outside program from an argument vector, collects its standard output and error, and
 * finds executables by name. runProgram writes the input into an anonymous memory file, makes one
 * pipe for each output, and spawns the program with these as its standard streams. It then loops.
 * Each pass reaps with WNOHANG and polls the two pipes plus a pidfd for the child's end. The loop
 * stops once the child is reaped and nothing more is ready, or at the deadline, when the child is
 * killed. The wait status then becomes an exit code or signal and a failure text.
 */
#include "platform/shell/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvid::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it when destroyed or reset; -1 means none, so every early return
// in runProgram closes whatever was opened so far.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

std::string errnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// The input goes through an anonymous file rather than a pipe: the child reads
// it at its own pace, a child that stops reading early cannot block or
// SIGPIPE us, and no temporary file name ever exists.
bool makeInputFile(const std::string& input, Fd& fd, std::string& failure)
{
    // MFD_CLOEXEC keeps the memory file out of programs started later; dup2 onto standard input
    // gives the child a copy without the flag.
    fd.reset(static_cast<int>(::memfd_create("quorvid-input", MFD_CLOEXEC)));
    if (fd.get() < 0) {
        failure = errnoText("memfd_create", errno);
        return false;
    }
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = errnoText("writing the program's input", errno);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The write loop left the offset at the end; rewinding makes the child read from byte 0
    // instead of meeting end of file at once.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        failure = errnoText("lseek", errno);
        return false;
    }
    return true;
}

// Milliseconds until the deadline, clamped at 0 so poll never gets a negative (endless) time-out;
// a deadline 1.5 ms away gives 1.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// One read per call, so neither pipe starves the other. Bytes past limit are read and dropped
// rather than left in the pipe, so a talkative child never blocks on a full pipe. Example: limit
// 1048576 with 1048500 kept and 8192 read gives room 76, and 76 bytes are appended.
void drain(int fd, std::string& into, std::size_t limit, bool& open)
{
    char buffer[8192];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        const std::size_t room = into.size() < limit ? limit - into.size() : 0;
        into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        result.failure = "no program given";
        return result;
    }
    try {
        Fd input;
        if (!makeInputFile(options.input, input, result.failure))
            return result;
        int outPipe[2], errPipe[2];
        // Close-on-exec leaves the child only the dup2 copies; a stray write end in the child
        // would keep the reader from seeing end of file.
        if (::pipe2(outPipe, O_CLOEXEC) != 0) {
            result.failure = errnoText("pipe", errno);
            return result;
        }
        Fd outRead(outPipe[0]), outWrite(outPipe[1]);
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            result.failure = errnoText("pipe", errno);
            return result;
        }
        Fd errRead(errPipe[0]), errWrite(errPipe[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
        // The child starts with default signal handling, whatever this process changed.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGCHLD);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        pid_t pid = -1;
        const int spawnError =
            ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawnError != 0) {
            result.failure = errnoText(("starting " + argv[0]).c_str(), spawnError);
            return result;
        }
        // The parent's write ends must go, or the pipes would never report end of file; the memory
        // file is not needed here any more.
        result.started = true;
        outWrite.reset();
        errWrite.reset();
        input.reset();

        // Read both outputs until the program has ended and they are closed.
        // A program that ends while something it started keeps the outputs
        // open is not waited for beyond its own end.
        const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
        // The child's end is waited for in poll too: a program usually closes
        // its outputs a moment before it can be reaped, and a fixed sleep
        // there would add that sleep to every short program (the start-up
        // runs two). Without pidfds the short sleep below stands in.
        Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        // The loop ends when both outputs are closed and the child is reaped, when a reaped child
        // leaves nothing ready, or on time-out.
        bool outOpen = true, errOpen = true, reaped = false;
        int status = 0;
        while (!result.timedOut && (outOpen || errOpen || !reaped)) {
            if (!reaped) {
                const pid_t done = ::waitpid(pid, &status, WNOHANG);
                if (done == pid) {
                    reaped = true;
                } else if (done < 0 && errno != EINTR) {
                    result.failure = errnoText("waitpid", errno);
                    return result;
                }
            }
            // Once reaped, poll only takes what is already buffered; otherwise it waits at most 20
            // ms, so waitpid is retried that often even without a pidfd. With 7 ms left before the
            // deadline, the wait is 7 ms.
            const int wait = reaped ? 0 : std::min(remainingMs(deadline), 20);
            const bool watchExit = !reaped && exited.get() >= 0;
            // A negative descriptor makes poll ignore that entry, so closed pipes and a missing
            // pidfd keep their fixed slots.
            pollfd fds[3] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                             {errOpen ? errRead.get() : -1, POLLIN, 0},
                             {watchExit ? exited.get() : -1, POLLIN, 0}};
            const int ready = (outOpen || errOpen || watchExit) ? ::poll(fds, 3, wait) : 0;
            if (ready < 0 && errno != EINTR) {
                result.failure = errnoText("poll", errno);
                break;
            }
            if (ready > 0) {
                if (fds[0].revents)
                    drain(outRead.get(), result.output, options.maxCapture, outOpen);
                if (fds[1].revents)
                    drain(errRead.get(), result.errors, options.maxCapture, errOpen);
                // After reading, the loop goes round again so waitpid is retried before the next
                // wait.
                continue;
            }
            if (reaped)
                break; // ended, and nothing more to read right now
            // With both outputs closed and no pidfd, this sleep paces the waitpid retries in place
            // of poll.
            if (!outOpen && !errOpen && !watchExit && wait > 0)
                ::usleep(static_cast<useconds_t>(wait) * 1000);
            if (remainingMs(deadline) == 0)
                result.timedOut = true;
        }
        // On time-out or a poll failure the child still runs: it is killed and then reaped,
        // retrying on EINTR, so no zombie is left.
        if (!reaped) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // After a kill, the status normally reports SIGKILL, so signal is set and exitCode stays
        // -1.
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        // Only the first matching reason is written, and an earlier failure such as a poll error
        // is kept.
        if (result.timedOut && result.failure.empty())
            result.failure = argv[0] + " did not finish within " + std::to_string(options.timeoutMs) + " ms";
        else if (result.signal != 0 && result.failure.empty())
            result.failure = argv[0] + " ended by signal " + std::to_string(result.signal);
        else if (result.exitCode != 0 && result.failure.empty())
            result.failure = argv[0] + " exited with status " + std::to_string(result.exitCode);
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    return result;
}

std::optional<std::filesystem::path> findExecutable(const std::string& name,
                                                    const std::vector<std::filesystem::path>& extraFolders)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("PATH")) {
        const std::string list = path;
        std::size_t start = 0;
        // The <= bound also visits the empty entry after a trailing colon. Example:
        // "/usr/bin::bin:" yields only /usr/bin, because the two empty entries and "bin" fail the
        // absolute test.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            const std::filesystem::path folder = list.substr(start, end - start);
            if (folder.is_absolute())
                folders.push_back(folder);
            start = end + 1;
        }
    }
    folders.insert(folders.end(), extraFolders.begin(), extraFolders.end());
    for (const auto& folder : folders) {
        const auto candidate = folder / name;
        std::error_code ec;
        // The file must be a regular file (links followed) and executable by this process; an
        // error from the check counts as not found, so no exception escapes.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace quorvid::platform

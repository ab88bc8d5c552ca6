/*
 * Starts a private Xvfb server and learns its display number through -displayfd, so no number has
 * to be picked in advance. Xvfb's output goes to an unlinked temporary file, which log() reads
 * back by offset. The number arrives over a pipe whose write end the child inherits. The
 * destructor kills and reaps a server that is still running. It prints the filtered log when the
 * server ended early, or when there is output and a test has failed.
 */
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvid::test {

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& extraArgs)
{
    const char* tmp = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, and /tmp otherwise.
    std::string logName = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvid-xvfb-XXXXXX";
    // O_CLOEXEC keeps the log descriptor out of exec'd programs. The child's dup2 copies onto
    // stdout and stderr do not carry the flag, so Xvfb still writes to the log.
    log_ = mkostemp(logName.data(), O_CLOEXEC);
    if (log_ < 0) {
        error_ = "cannot make a log for Xvfb: " + std::string(std::strerror(errno));
        return;
    }
    unlink(logName.c_str()); // read back through the descriptor; nothing is left behind
    int fds[2];
    // The pipe has no close-on-exec flag, because Xvfb must inherit fds[1] to write the display
    // number into it.
    if (pipe(fds) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const std::string fdArg = std::to_string(fds[1]);
    // Built before fork: the child may only call async-signal-safe functions.
    std::vector<const char*> argv = {"Xvfb",         "-displayfd", fdArg.c_str(), "-screen", "0",
                                     screen.c_str(), "-nolisten",  "tcp",         "-noreset"};
    for (const std::string& arg : extraArgs)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        dup2(log_, STDOUT_FILENO);
        dup2(log_, STDERR_FILENO);
        // Ends with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would follow, so the child
        // quits instead of starting Xvfb.
        if (getppid() != parent)
            _exit(127);
        execvp("Xvfb", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // The parent closes its copy of the write end, so the read below sees end of file if Xvfb
    // exits without writing a number.
    close(fds[1]);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Each wait for a byte is bounded by 20 s. Reading stops at a newline, end of file, an error
    // or a timeout. For example, "99\n" gives the display ":99".
    while (poll(&pfd, 1, 20000) > 0) {
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number.push_back(c);
    }
    close(fds[0]);
    // An empty number means Xvfb failed, exited or stayed silent. Any process left is stopped, and
    // the log goes into the error.
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        error_ = "Xvfb did not start (is the xvfb package installed?); its output:\n" + log();
        return;
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    if (pid_ > 0) {
        int status = 0;
        // WNOHANG tells a server that has already exited, and reaps it, apart from one that still
        // has to be killed.
        const bool endedByItself = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!endedByItself) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        const ::testing::UnitTest* run = ::testing::UnitTest::GetInstance();
        const std::string output = log();
        if (endedByItself ||
            (!output.empty() && (::testing::Test::HasFailure() || run->failed_test_count() > 0)))
            std::fprintf(stderr, "Xvfb %s%s, its output:\n%s\n", display_.c_str(),
                         endedByItself ? " ended before the tests were done" : "", output.c_str());
    }
    if (log_ >= 0)
        close(log_);
}

// Without the lines of the display-number probing (a number another server
// holds): they say nothing about this server.
std::string XvfbServer::log() const
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n = 0;
    // pread reads from offset 0 without moving the file position that Xvfb's dup2 copies share, so
    // Xvfb's own writes are not disturbed.
    while (log_ >= 0 && (n = pread(log_, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        // A line is dropped when it starts with the listener-creation prefix or contains "server
        // already running". A last line without a newline is kept as it is.
        if (line.rfind("_XSERVTransSocketUNIXCreateListener:", 0) != 0 &&
            line.find("server already running") == std::string_view::npos)
            kept.append(line);
        start = end;
    }
    return kept;
}

} // namespace quorvid::test

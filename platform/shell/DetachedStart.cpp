/*
 * Starts a program detached from this process through a double fork. The parent resolves a bare
 * name through findExecutable and builds the argument array before forking. The middle child
 * starts a new session, forks the program's process and exits, and the parent reaps it at once. A
 * close-on-exec report pipe carries the outcome: end of file means the exec happened, and a full
 * int carries the errno of a failed fork or exec.
 */
#include "platform/shell/DetachedStart.h"

#include "platform/shell/ChildProcess.h"
#include "platform/shell/FileUrl.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvid::platform {

namespace {

// A null pointer means the caller wants no text.
void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Only async-signal-safe calls from here on: the parent may have threads.
[[noreturn]] void failChild(int reportFd, int err)
{
    // Nothing more can be done if the report is lost; the process ends at once with status 127.
    const ssize_t ignored = ::write(reportFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Closes every descriptor from 3 up except keep; for keep 5, close_range covers 3–4 and then 6
// upward. Without close_range, or when it fails, descriptors below 4096 are closed one by one.
void closeOtherFiles(int keep)
{
#ifdef SYS_close_range
    if (keep > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0)
        return;
#endif
    for (int fd = 3; fd < 4096; ++fd)
        if (fd != keep)
            ::close(fd);
}

[[noreturn]] void runGrandchild(char* const* args, int reportFd)
{
    // Standard input becomes /dev/null; standard output and error stay as inherited.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0)
        failChild(reportFd, errno);
    if (null != STDIN_FILENO)
        ::close(null);
    closeOtherFiles(reportFd);
    // A blocked signal mask and ignored dispositions survive exec, so both are reset before the
    // program starts.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGPIPE, &defaults, nullptr);
    ::sigaction(SIGCHLD, &defaults, nullptr);
    ::execve(args[0], args, environ);
    failChild(reportFd, errno);
}

} // namespace

bool startDetached(const std::vector<std::string>& argv, std::string* error)
{
    if (argv.empty() || argv[0].empty()) {
        setError(error, "no program given");
        return false;
    }
    try {
        std::string program = argv[0];
        if (program.find('/') == std::string::npos) {
            const auto found = findExecutable(program);
            if (!found) {
                setError(error, program + " was not found in PATH");
                return false;
            }
            program = found->string();
        }
        // Everything the children use is built before fork, because a forked child of a threaded
        // process may only make async-signal-safe calls.
        std::vector<std::string> copy = argv;
        copy[0] = program;
        std::vector<char*> args;
        for (std::string& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            setError(error, std::string("pipe: ") + std::strerror(errno));
            return false;
        }
        const pid_t middle = ::fork();
        if (middle < 0) {
            const int err = errno;
            ::close(report[0]);
            ::close(report[1]);
            setError(error, std::string("fork: ") + std::strerror(err));
            return false;
        }
        if (middle == 0) {
            ::close(report[0]);
            ::setsid();
            // The middle process now leads a new session; when it exits, its child, the program,
            // is reparented to init.
            const pid_t child = ::fork();
            if (child < 0)
                failChild(report[1], errno);
            if (child == 0)
                runGrandchild(args.data(), report[1]);
            ::_exit(0);
        }
        ::close(report[1]);
        int status = 0;
        // Reaping the middle at once leaves no zombie. The read below blocks until the program has
        // exec'd or reported a failure, since only it still holds the write end.
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        // The report pipe closes on a successful exec; otherwise it carries
        // the reason.
        int childError = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        // A full errno value means the fork or exec failed; end of file (n is 0) means the exec
        // succeeded.
        if (n == static_cast<ssize_t>(sizeof childError)) {
            setError(error, "starting " + program + ": " + std::strerror(childError));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        setError(error, e.what());
        return false;
    }
}

bool openWithDesktop(const std::filesystem::path& path, std::string* error)
{
    const auto opener = findExecutable("xdg-open");
    if (!opener) {
        setError(error, "xdg-open is not installed");
        return false;
    }
    return startDetached({opener->string(), fileUrl(path)}, error);
}

} // namespace quorvid::platform

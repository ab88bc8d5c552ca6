/*
 * Keeps one running instance per state folder. Acquire takes a non-blocking exclusive flock on the
 * lock file and keeps that descriptor open for the object's life, so the lock lasts until the
 * destructor closes it. Only the lock holder calls listen, which binds a Unix stream socket beside
 * the lock and reacts to "raise" requests from the GUI event loop through a QSocketNotifier. A
 * later start that finds the lock taken connects to that socket, sends "raise" and reports
 * AnotherRuns.
 */
#include "app/SingleInstance.h"

#include "platform/log/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"app"};

// Fails when the path plus its terminating NUL does not fit in sun_path; the memcpy copies that
// NUL too.
bool socketAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the instance listening at path to raise its window.
void askToRaise(const std::string& path)
{
    sockaddr_un address;
    if (!socketAddress(path, address))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The request is sent at most once and without waiting for a reply; any failure to reach the
    // listener is silently ignored.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) [[maybe_unused]]
        const auto sent = ::send(fd, "raise\n", 6, MSG_NOSIGNAL);
    ::close(fd);
}

} // namespace

std::string SingleInstance::LockFileOf(const std::string& stateFolder)
{
    return stateFolder + "quorvid.lock";
}

std::string SingleInstance::SocketOf(const std::string& stateFolder)
{
    return stateFolder + "quorvid.socket";
}

SingleInstance::SingleInstance(int lockFd, std::string socketPath)
    : lockFd_(lockFd), socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    // The notifier watches serverFd_, so it goes before that descriptor is closed; the socket file
    // is removed only when this instance bound it.
    delete incoming_;
    if (serverFd_ >= 0) {
        ::close(serverFd_);
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

SingleInstance::Outcome SingleInstance::Acquire(const std::string& stateFolder,
                                                std::unique_ptr<SingleInstance>& instance, std::string& error)
{
    const std::string lockFile = LockFileOf(stateFolder);
    // O_NOFOLLOW refuses a symbolic link at the lock path; the file is reused across starts and
    // only its lock matters.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "the instance lock " + lockFile + " cannot be opened: " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        // Only EWOULDBLOCK means another process holds the lock; any other error is a failure and
        // sends no request.
        if (why != EWOULDBLOCK) {
            error = "the instance lock " + lockFile + " cannot be taken: " + std::strerror(why);
            return Outcome::Failed;
        }
        askToRaise(SocketOf(stateFolder));
        return Outcome::AnotherRuns;
    }
    instance.reset(new SingleInstance(fd, SocketOf(stateFolder)));
    instance->listen();
    return Outcome::First;
}

void SingleInstance::listen()
{
    sockaddr_un address;
    if (!socketAddress(socketPath_, address)) {
        platform::logWarning(kLog, "the socket path " + socketPath_ +
                                       " is too long; a second start cannot reach this one");
        return;
    }
    // We hold the lock, so a socket file left there belongs to no one.
    ::unlink(socketPath_.c_str());
    // Non-blocking, so the accept loop below ends with an error once every pending connection has
    // been taken.
    serverFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (serverFd_ < 0 ||
        ::bind(serverFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(serverFd_, 4) != 0) {
        platform::logWarning(kLog,
                             "a second start cannot reach this one: " + std::string(std::strerror(errno)));
        if (serverFd_ >= 0)
            ::close(serverFd_);
        serverFd_ = -1;
        return;
    }
    incoming_ = new QSocketNotifier(serverFd_, QSocketNotifier::Read);
    connect(incoming_, &QSocketNotifier::activated, this, [this] {
        for (;;) {
            const int peer = ::accept4(serverFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                break;
            // The asking instance writes its request at once; never wait long for it.
            pollfd wait{peer, POLLIN, 0};
            char request[16] = {};
            // The buffer starts zeroed and recv reads at most 15 bytes, so it stays
            // NUL-terminated; only its first five bytes are compared.
            if (::poll(&wait, 1, 500) > 0 && ::recv(peer, request, sizeof request - 1, 0) > 0 &&
                std::strncmp(request, "raise", 5) == 0)
                raiseWindow();
            ::close(peer);
        }
    });
}

void SingleInstance::raiseWindow()
{
    // Nothing happens when no window was set or the QPointer has gone null because the window was
    // destroyed.
    if (!window_)
        return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

} // namespace quorvid::app

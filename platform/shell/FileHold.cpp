/*
 * Holds files for exclusive use through flock and tells whether a file is in use. FileHold keeps
 * one open, exclusively locked descriptor and drops the lock by closing it; moves hand the
 * descriptor over. fileInUse first tries the same lock on a fresh descriptor, then scans /proc for
 * another process with the file open.
 */
#include "platform/shell/FileHold.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform {

namespace {

// True only for a non-empty run of decimal digits, which is the form of the process and descriptor
// names in /proc.
bool allDigits(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Whether a process other than this one has a descriptor open on the file
// (device and inode as given).
bool openElsewhere(dev_t device, ino_t inode)
{
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return false;
    const std::string self = std::to_string(::getpid());
    bool found = false;
    while (!found) {
        const dirent* process = ::readdir(processes);
        if (!process)
            break;
        if (!allDigits(process->d_name) || self == process->d_name)
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd/";
        DIR* descriptors = ::opendir(folder.c_str());
        if (!descriptors)
            continue; // another user's process, or gone
        while (const dirent* fd = ::readdir(descriptors)) {
            if (!allDigits(fd->d_name))
                continue;
            struct stat target {};
            // stat follows the /proc fd link to the open file itself, so a device and inode match
            // identifies it whatever path opened it.
            if (::stat((folder + fd->d_name).c_str(), &target) == 0 && target.st_dev == device &&
                target.st_ino == inode) {
                found = true;
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return found;
}

} // namespace

FileHold::~FileHold()
{
    release();
}

FileHold::FileHold(FileHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileHold::acquire(const std::string& path, std::string* error)
{
    release();
    // O_NOFOLLOW refuses a symbolic link at path, and O_NONBLOCK keeps the open from waiting on a
    // FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = "cannot open \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (error)
            *error = code == EWOULDBLOCK ? "\"" + path + "\" is in use by another recording"
                                         : "cannot lock \"" + path + "\": " + std::strerror(code);
        return false;
    }
    fd_ = fd;
    return true;
}

void FileHold::release()
{
    if (fd_ >= 0) {
        ::close(fd_); // drops the lock
        fd_ = -1;
    }
}

bool fileInUse(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        // flock locks belong to the open file description, so this fresh descriptor conflicts even
        // with a FileHold in this process; a successful probe is undone by close.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return true;
    }
    // When the open fails or no lock is held, the /proc scan still runs with lstat's device and
    // inode.
    return openElsewhere(info.st_dev, info.st_ino);
}

} // namespace quorvid::platform

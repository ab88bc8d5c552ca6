/*
 * Writes a file by putting the bytes into a uniquely named temporary file beside the target and
 * then renaming it onto the target. createFileBeside makes the temporary with O_EXCL and retries
 * on name collisions. writeFileAtomically fills it through writeAll, closes it, and then either
 * replaces the target with rename or keeps an existing one through renameKeepingExisting. Once the
 * temporary exists, each failure unlinks it before returning. Error texts are built with
 * systemError and handed out through setError, which ignores a null error pointer.
 */
#include "platform/frame/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace quorvid::platform {

namespace {

namespace fs = std::filesystem;

std::string systemError(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// A name nobody else is likely to pick: the process, a counter and random
// bits. O_EXCL settles the rare collision.
std::string temporaryName(const std::string& base, const std::string& tag)
{
    // The counter is shared by all threads, so no two calls draw the same value; the random engine
    // is per thread, so it needs no lock.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[64];
    // For base "a.bmp" and tag "" the name is ".a.bmp.<pid>-<counter>-<8 hex digits>.tmp".
    std::snprintf(suffix, sizeof suffix, ".%d-%u-%08llx.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    return "." + base + tag + suffix;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size, int& failure)
{
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop advances data and size by what was
        // written until nothing is left; EINTR retries without recording a failure.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            return false;
        }
        // A write that takes nothing would loop forever, so it is reported as a full disk.
        if (n == 0) {
            failure = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Moves temporary to target without replacing an existing file. File systems
// without RENAME_NOREPLACE get link + unlink, which refuses an existing name too.
int renameKeepingExisting(const fs::path& temporary, const fs::path& target)
{
    // With RENAME_NOREPLACE the kernel fails with EEXIST when target exists, in the same step as
    // the move.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int failure = errno;
    // Only the errors that mean the flag or call is not supported lead to the fallback; EEXIST and
    // every other error go back to the caller unchanged.
    if (failure != EINVAL && failure != ENOSYS && failure != ENOTSUP)
        return failure;
    // link fails with EEXIST on an existing name; once it succeeds both names refer to the file,
    // so dropping the temporary name completes the move.
    if (::link(temporary.c_str(), target.c_str()) != 0)
        return errno;
    ::unlink(temporary.c_str());
    return 0;
}

} // namespace

int createFileBeside(const fs::path& target, const std::string& tag, fs::path& created, std::string* error)
{
    if (target.empty() || !target.has_filename()) {
        setError(error, "no file name given");
        return -1;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string base = target.filename().string();
    int failure = 0;
    // Only EEXIST, a name collision, leads to another try, up to 100 in all; any other error ends
    // the loop and is reported together with the folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = folder / temporaryName(base, tag);
        // O_EXCL makes creation fail rather than open a file that is already there, and O_NOFOLLOW
        // refuses a symbolic link as the final name.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        failure = errno;
        if (failure != EEXIST)
            break;
    }
    setError(error, "cannot create a file in " + folder.string() + ": " + systemError(failure));
    return -1;
}

bool writeFileAtomically(const fs::path& target, const void* data, std::size_t size, ExistingFile existing,
                         std::string* error)
{
    const std::string shown = target.string();
    if (target.empty() || !target.has_filename()) {
        setError(error, "no file name given");
        return false;
    }
    // A null pointer is accepted only for an empty write, which produces an empty file.
    if (data == nullptr && size > 0) {
        setError(error, "nothing to write to " + shown);
        return false;
    }
    fs::path temporary;
    const int fd = createFileBeside(target, "", temporary, error);
    if (fd < 0)
        return false;
    int failure = 0;

    bool written = writeAll(fd, static_cast<const unsigned char*>(data), size, failure);
    // close can report an error that the writes did not; it is counted only when the writes
    // succeeded, so the first error's code is the one reported.
    if (::close(fd) != 0 && written) {
        failure = errno;
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        setError(error, "cannot write " + shown + ": " + systemError(failure));
        return false;
    }

    // rename replaces an existing target in one step, so a reader sees either the old file or the
    // new one.
    if (existing == ExistingFile::Replace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            failure = errno;
    } else {
        failure = renameKeepingExisting(temporary, target);
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        // EEXIST, which the Keep path returns when the target is present, gets a message of its
        // own.
        if (failure == EEXIST)
            setError(error, "cannot write " + shown + ": the file already exists");
        else
            setError(error, "cannot write " + shown + ": " + systemError(failure));
        return false;
    }
    return true;
}

} // namespace quorvid::platform

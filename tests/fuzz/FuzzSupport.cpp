/*
 * Backs MemoryFile with an anonymous memfd, so fuzz inputs reach readers that take a path through
 * its /proc/self/fd path without touching the disk.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

namespace quorvid::fuzz {

MemoryFile::MemoryFile()
{
    fd_ = ::memfd_create("quorvid-fuzz-input", MFD_CLOEXEC);
    FUZZ_CHECK(fd_ >= 0);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool MemoryFile::assign(std::string_view bytes)
{
    // Truncating first drops any tail of a longer earlier input; pwrite at explicit offsets loops
    // until short writes add up to every byte.
    if (::ftruncate(fd_, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace quorvid::fuzz

#include "platform/shell/FreeSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace quorvid::platform {

std::optional<std::uint64_t> freeBytesAt(const std::filesystem::path& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    std::filesystem::path probe = std::filesystem::absolute(path, ec);
    if (ec)
        return std::nullopt;
    probe = probe.lexically_normal();
    for (;;) {
        struct statvfs info {};
        if (::statvfs(probe.c_str(), &info) == 0)
            return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
        // Only a missing part of the path moves the question to its parent;
        // anything else (no access, I/O error) is an answer we must not guess.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        std::filesystem::path parent = probe.parent_path();
        if (parent == probe || parent.empty())
            return std::nullopt;
        probe = parent;
    }
}

} // namespace quorvid::platform

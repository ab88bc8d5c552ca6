#pragma once
// Free disk space, asked of the file system that holds a given path (drive
// letters do not exist here, and a storage folder may be any mount point).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvid::platform {

// Bytes an ordinary user may still write on the file system holding path. A
// path that does not exist yet is measured at its nearest existing parent
// folder (where it would be created). Empty when the path is empty or no part
// of it can be examined.
std::optional<std::uint64_t> freeBytesAt(const std::filesystem::path& path);

} // namespace quorvid::platform

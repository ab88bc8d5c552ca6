// Disk and folder helpers for storage folders and recording files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvid::orvex {

inline constexpr std::uint64_t kMinimumFreeBytes = 25000000;

// Free bytes available to us on the file system that holds Path (or its
// nearest existing parent); nullopt when that cannot be found out.
std::optional<std::uint64_t> FreeBytesOf(const std::filesystem::path& Path);
// False for an empty path or below kMinimumFreeBytes. When the free space
// cannot be found out the answer is true, and a warning goes to the process
// log, so a failed query never passes silently.
bool HasEnoughFreeSpace(const std::filesystem::path& Path);
bool HasEnoughFreeSpaceBytes(std::optional<std::uint64_t> FreeBytes);

enum TDriveKind : int { dk_Other = 0, dk_Network = 1, dk_ReadOnlyMedia = 2 };
// 1 for network file systems (NFS, SMB/CIFS, 9P, Ceph, AFS, ...), 2 for optical
// media (ISO 9660, UDF), 0 otherwise or when unknown.
int DriveKind(const std::filesystem::path& Path);

bool DirectoryExists(const std::filesystem::path& Path);
// True for an empty path or when the folder exists or could be made with its
// parents; false when it (or a parent) cannot be created.
bool ForceDirectories(const std::filesystem::path& Path);
// Makes sure the folder of FileName exists; false when it cannot be made.
bool CreateFileFolder(const std::filesystem::path& FileName);

} // namespace quorvid::orvex

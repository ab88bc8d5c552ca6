// Disk and folder helpers for storage folders and recording files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvid::orvex {

inline constexpr std::uint64_t kMinimumFreeBytes = 25000000;

enum class TFreeSpace { Enough, Low, Unknown };

struct TFreeSpaceCheck {
    TFreeSpace State = TFreeSpace::Unknown;
    std::uint64_t FreeBytes = 0; // as measured (Enough and Low)
    std::string Report;          // for the caller to show: "" when Enough
};

// Measures the free bytes at a path (or at its nearest existing parent);
// nullopt when they cannot be measured. platform::freeBytesAt unless given.
using TFreeBytesProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The free space for a recording at Path against kMinimumFreeBytes. Space
// that cannot be measured (an empty path, a folder that cannot be examined)
// is Unknown, never Enough: a recording may still go on, and the report says
// that nobody knows whether it fits.
TFreeSpaceCheck CheckFreeSpace(const std::filesystem::path& Path, const TFreeBytesProbe& Probe = {});
// True only when the free space was measured and is at least kMinimumFreeBytes.
bool HasEnoughFreeSpace(const std::filesystem::path& Path, const TFreeBytesProbe& Probe = {});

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

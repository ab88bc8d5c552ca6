/*
 * Checks free disk space, classifies the file system under a path, and creates folders.
 * CheckFreeSpace measures the free bytes with the caller's probe or platform::freeBytesAt. It then
 * sorts the result into Enough, Low or Unknown and builds a report. DriveKind calls statfs on the
 * nearest existing ancestor, so a folder that does not exist yet is judged by its parent's file
 * system.
 */
#include "orvex/runtime/DiskHelpers.h"

#include "orvex/log/ProcessLog.h"
#include "platform/shell/FreeSpace.h"

#include <sys/statfs.h>

#include <string>
#include <system_error>

namespace quorvid::orvex {

namespace fs = std::filesystem;

namespace {

// Walks up the parents of the absolute path until one exists. An error from exists counts as
// missing. The walk stops at the root, whose parent_path is itself, and then returns an empty
// path.
fs::path NearestExisting(const fs::path& Path)
{
    fs::path P = Path.is_absolute() ? Path : fs::absolute(Path);
    std::error_code Ec;
    while (!P.empty()) {
        if (fs::exists(P, Ec))
            return P;
        const fs::path Parent = P.parent_path();
        if (Parent == P)
            break;
        P = Parent;
    }
    return {};
}

} // namespace

TFreeSpaceCheck CheckFreeSpace(const fs::path& Path, const TFreeBytesProbe& Probe)
{
    TFreeSpaceCheck Check;
    const std::optional<std::uint64_t> Free =
        Path.empty() ? std::nullopt : (Probe ? Probe(Path) : platform::freeBytesAt(Path));
    if (!Free) {
        Check.State = TFreeSpace::Unknown;
        Check.Report = "free disk space unknown, recording goes on: " + Path.string();
        WriteLog('\0', kLogRed, Check.Report);
        return Check;
    }
    Check.FreeBytes = *Free;
    // The threshold is inclusive, so exactly kMinimumFreeBytes is Enough.
    if (*Free >= kMinimumFreeBytes) {
        Check.State = TFreeSpace::Enough;
        return Check;
    }
    Check.State = TFreeSpace::Low;
    Check.Report = "not enough free disk space: " + std::to_string(*Free) + " bytes at " + Path.string() +
                   ", " + std::to_string(kMinimumFreeBytes) + " needed";
    return Check;
}

bool HasEnoughFreeSpace(const fs::path& Path, const TFreeBytesProbe& Probe)
{
    return CheckFreeSpace(Path, Probe).State == TFreeSpace::Enough;
}

int DriveKind(const fs::path& Path)
{
    if (Path.empty())
        return dk_Other;
    // statfs needs a path that exists.
    const fs::path Existing = NearestExisting(Path);
    if (Existing.empty())
        return dk_Other;
    struct statfs St {};
    if (::statfs(Existing.c_str(), &St) != 0)
        return dk_Other;
    switch (static_cast<unsigned long>(St.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x73757245UL: // Coda
    case 0x564CUL:     // NCP
    case 0x47504653UL: // GPFS
    case 0x0BD00BD0UL: // Lustre
        return dk_Network;
    case 0x9660UL:     // ISO 9660
    case 0x15013346UL: // UDF
        return dk_ReadOnlyMedia;
    default:
        return dk_Other;
    }
}

bool DirectoryExists(const fs::path& Path)
{
    std::error_code Ec;
    return !Path.empty() && fs::is_directory(Path, Ec);
}

bool ForceDirectories(const fs::path& Path)
{
    if (Path.empty())
        return true;
    std::error_code Ec;
    if (fs::is_directory(Path, Ec))
        return true;
    // Success is judged by the folder being there afterwards, not by the return value of
    // create_directories. That value is false when nothing new had to be made.
    fs::create_directories(Path, Ec);
    return !Ec && fs::is_directory(Path, Ec);
}

bool CreateFileFolder(const fs::path& FileName)
{
    const fs::path Folder = FileName.parent_path();
    // A bare file name has no folder part, and it counts as success.
    if (Folder.empty() || DirectoryExists(Folder))
        return true;
    return ForceDirectories(Folder);
}

} // namespace quorvid::orvex

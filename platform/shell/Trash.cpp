#include "platform/shell/Trash.h"

#include "platform/shell/FileOps.h"
#include "platform/shell/FileUrl.h"
#include "platform/shell/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform {

namespace fs = std::filesystem;

namespace {

// NAME.trashinfo must still fit in one file name.
constexpr std::size_t kMaxTrashName = 255 - sizeof(".trashinfo") + 1;

std::string errnoText(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

// A private folder of ours: created 0700 when missing; it must be a real
// folder (no link) owned by us.
bool ensureOwnFolder(const fs::path& folder, std::string& error)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText("creating " + folder.string(), errno);
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        error = errnoText("reading " + folder.string(), errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        error = folder.string() + " is not a folder of this user";
        return false;
    }
    return true;
}

bool ensureTrashLayout(const fs::path& trash, std::string& error)
{
    return ensureOwnFolder(trash, error) && ensureOwnFolder(trash / "files", error) &&
           ensureOwnFolder(trash / "info", error);
}

// The top folder of the file system that holds path's folder: the highest
// folder on the way up with the same device.
fs::path topFolderOf(const fs::path& folder, dev_t device)
{
    fs::path top = folder;
    fs::path current = folder;
    while (current.has_relative_path()) {
        const fs::path parent = current.parent_path();
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = parent;
        current = parent;
    }
    return top;
}

// The trash of the top folder for this user, created as needed; empty with
// a reason when neither form can be used.
fs::path topFolderTrash(const fs::path& top, std::string& error)
{
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    struct stat info {};
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) {
        const fs::path mine = shared / uid;
        std::string why;
        if (ensureTrashLayout(mine, why))
            return mine;
    }
    const fs::path own = top / (".Trash-" + uid);
    if (ensureTrashLayout(own, error))
        return own;
    return {};
}

// name cut to at most limit bytes, on a UTF-8 boundary where the name is UTF-8.
std::string shortened(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end == 0 ? limit : end);
}

std::string localTimeText(std::time_t when)
{
    std::tm parts{};
    ::localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reserves NAME in trash by creating its info file exclusively; the entry
// name, or nothing with a reason.
std::optional<std::string> reserveEntry(const fs::path& trash, const std::string& baseName,
                                        const std::string& info, std::string& error)
{
    for (int n = 1; n < 10000; ++n) {
        const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
        const std::string name = shortened(baseName, kMaxTrashName - suffix.size()) + suffix;
        const fs::path infoFile = trash / "info" / (name + ".trashinfo");
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = errnoText("creating " + infoFile.string(), errno);
            return std::nullopt;
        }
        const bool written = writeAll(fd, info);
        const int writeError = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(infoFile.c_str());
            error = errnoText("writing " + infoFile.string(), written ? errno : writeError);
            return std::nullopt;
        }
        // A files/ entry without its info file (left by another program)
        // keeps its name.
        struct stat existing {};
        if (::lstat((trash / "files" / name).c_str(), &existing) == 0) {
            ::unlink(infoFile.c_str());
            continue;
        }
        return name;
    }
    error = "no free name in " + trash.string();
    return std::nullopt;
}

// The device of path, or of its nearest folder above that exists.
dev_t deviceOfNearest(fs::path path)
{
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return info.st_dev;
        if (!path.has_relative_path())
            return static_cast<dev_t>(-1);
        path = path.parent_path();
    }
}

} // namespace

fs::path homeTrashFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome && fs::path(dataHome).is_absolute())
        return fs::path(dataHome) / "Trash";
    const fs::path home = homeFolder();
    if (home.empty())
        return {};
    return home / ".local/share/Trash";
}

std::string trashInfoText(const std::string& pathInInfo, std::time_t deletionTime)
{
    return "[Trash Info]\nPath=" + percentEncodePath(pathInInfo) +
           "\nDeletionDate=" + localTimeText(deletionTime) + "\n";
}

TrashResult moveToTrash(const fs::path& path, const TrashOptions& options)
{
    TrashResult result;
    try {
        std::error_code ec;
        fs::path original = path.is_absolute() ? path : fs::absolute(path, ec);
        original = original.lexically_normal();
        if (!original.has_filename())
            original = original.parent_path();
        const std::string name = original.filename().string();
        if (name.empty() || name == "." || name == ".." || original == original.root_path()) {
            result.error = "nothing to move to the trash at " + path.string();
            return result;
        }
        struct stat entry {};
        if (::lstat(original.c_str(), &entry) != 0) {
            result.error = errnoText("reading " + original.string(), errno);
            return result;
        }

        fs::path trash;
        std::string pathInInfo = original.string();
        const fs::path home = options.homeTrash.empty() ? homeTrashFolder() : options.homeTrash;
        if (home.empty()) {
            result.error = "there is no home folder for the trash";
            return result;
        }
        if (entry.st_dev == deviceOfNearest(home)) {
            // The home trash's own file system: that trash or none, so a
            // broken home trash never sends files to the top of the disk.
            std::string error;
            fs::create_directories(home.parent_path(), ec);
            if (!ensureTrashLayout(home, error)) {
                result.error = "the trash cannot take " + original.string() + ": " + error;
                return result;
            }
            trash = home;
        } else {
            // The folder's device: a mount point's own entry lies on the
            // file system above it, and cannot be moved anyway.
            struct stat folderInfo {};
            if (::stat(original.parent_path().c_str(), &folderInfo) != 0) {
                result.error = errnoText("reading " + original.parent_path().string(), errno);
                return result;
            }
            const fs::path top = topFolderOf(original.parent_path(), folderInfo.st_dev);
            std::string error;
            trash = topFolderTrash(top, error);
            if (trash.empty()) {
                result.error = "no trash on its file system can take " + original.string() + ": " + error;
                return result;
            }
            pathInInfo = original.lexically_relative(top).string();
        }

        const std::time_t when = options.deletionTime != 0 ? options.deletionTime : std::time(nullptr);
        std::string error;
        const std::optional<std::string> reserved =
            reserveEntry(trash, name, trashInfoText(pathInInfo, when), error);
        if (!reserved) {
            result.error = error;
            return result;
        }
        const fs::path target = trash / "files" / *reserved;
        const fs::path infoFile = trash / "info" / (*reserved + ".trashinfo");
        if (!renameNoReplace(original, target, &error)) {
            ::unlink(infoFile.c_str());
            result.error = error;
            return result;
        }
        result.ok = true;
        result.trashedAs = target;
        result.infoFile = infoFile;
    } catch (const std::exception& e) {
        result.ok = false;
        result.error = e.what();
    }
    return result;
}

} // namespace quorvid::platform

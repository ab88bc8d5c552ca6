#include "orvex/runtime/TempFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace quorvid::orvex {

namespace fs = std::filesystem;

namespace {

std::mutex TempMutex;
fs::path ProcessFolder;
int ProcessLockFd = -1;

fs::path SystemTempFolder()
{
    const char* Tmp = std::getenv("TMPDIR");
    if (Tmp != nullptr && *Tmp == '/')
        return fs::path(Tmp);
    return fs::path("/tmp");
}

// A private folder must be a real folder of ours that nobody else can enter.
bool IsPrivateFolder(const fs::path& Folder)
{
    struct stat St {};
    if (::lstat(Folder.c_str(), &St) != 0)
        return false;
    return S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() && (St.st_mode & 077) == 0;
}

} // namespace

fs::path PrivateTempRoot()
{
    const fs::path Root = SystemTempFolder() / ("quorvid-" + std::to_string(::geteuid()));
    if (::mkdir(Root.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!IsPrivateFolder(Root))
        return {};
    return Root;
}

fs::path ProcessTempFolder()
{
    std::lock_guard<std::mutex> Lock(TempMutex);
    if (!ProcessFolder.empty())
        return ProcessFolder;
    const fs::path Root = PrivateTempRoot();
    if (Root.empty())
        return {};
    std::string Template = (Root / (std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(Template.data()) == nullptr)
        return {};
    const fs::path Folder(Template);
    // The lock tells later start-ups (of any instance) that this folder is in use.
    const int Fd =
        ::open((Folder / ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0 || ::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (Fd >= 0)
            ::close(Fd);
        std::error_code Ec;
        fs::remove_all(Folder, Ec);
        return {};
    }
    ProcessLockFd = Fd;
    ProcessFolder = Folder;
    return ProcessFolder;
}

void RemoveProcessTempFolder()
{
    std::lock_guard<std::mutex> Lock(TempMutex);
    if (ProcessFolder.empty())
        return;
    std::error_code Ec;
    fs::remove_all(ProcessFolder, Ec);
    if (ProcessLockFd >= 0)
        ::close(ProcessLockFd);
    ProcessLockFd = -1;
    ProcessFolder.clear();
}

void CleanupTempFiles()
{
    const fs::path Root = PrivateTempRoot();
    if (Root.empty())
        return;
    fs::path Own;
    {
        std::lock_guard<std::mutex> Lock(TempMutex);
        Own = ProcessFolder;
    }
    std::error_code Ec;
    for (fs::directory_iterator It(Root, Ec); !Ec && It != fs::directory_iterator(); It.increment(Ec)) {
        const fs::path Folder = It->path();
        if (Folder == Own || !IsPrivateFolder(Folder))
            continue;
        // Only folders whose owner has ended: nobody holds their lock. A folder
        // still being set up (no lock file yet) is left for a later start-up.
        const int Fd = ::open((Folder / ".lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (Fd < 0)
            continue;
        if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code RemoveEc;
            fs::remove_all(Folder, RemoveEc);
        }
        ::close(Fd);
    }
}

} // namespace quorvid::orvex

#include "orvex/runtime/Startup.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/RuntimeSyncManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QEvent>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>

namespace quorvid::orvex {

namespace fs = std::filesystem;

// --- start-up ------------------------------------------------------------------

namespace {

std::mutex StartupMutex;
std::atomic<int> StartupState{ss_NotStarted};
std::atomic<int> GraphNotifyType{0};
std::string FormatsText;

std::mutex RandomMutex;
std::mt19937& RandomEngine()
{
    static std::mt19937 Engine{std::random_device{}()};
    return Engine;
}

} // namespace

TStartupState GlobalStartupState()
{
    return static_cast<TStartupState>(StartupState.load());
}

void GlobalInit()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    if (StartupState.load() != ss_NotStarted)
        return;
    StartupState = ss_Running;
    CleanupTempFiles();
    {
        std::lock_guard<std::mutex> R(RandomMutex);
        RandomEngine().seed(std::random_device{}());
    }
    if (GraphNotifyType.load() == 0)
        GraphNotifyType = QEvent::registerEventType();
    WriteLog('\0', kLogBlue, "creating devs");
    const TDeviceListHooks Hooks = DeviceListHooks();
    if (Hooks.CreateMonitorDescriptions)
        Hooks.CreateMonitorDescriptions();
    if (Hooks.CreateLists)
        Hooks.CreateLists(VfwDriverNamesText());
    FormatsText = BuildAudioFormatsText();
    StartupState = ss_Done;
}

void GlobalShutdown()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    if (StartupState.load() == ss_NotStarted)
        return;
    const TDeviceListHooks Hooks = DeviceListHooks();
    if (Hooks.FreeLists)
        Hooks.FreeLists();
    if (Hooks.FreeMonitorDescriptions)
        Hooks.FreeMonitorDescriptions();
    RemoveProcessTempFolder();
    StartupState = ss_NotStarted;
}

int GraphNotifyEventType()
{
    return GraphNotifyType.load();
}

// --- audio formats -------------------------------------------------------------

bool AudioFormatOf(int Value, TWaveFormat& Format)
{
    if (Value < 0 || Value >= kAudioFormatCount)
        return false;
    static constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    std::uint32_t Rate = 22050;
    std::uint16_t Bits = 16;
    std::uint16_t Channels = 2;
    if (Value > 0) {
        const int Step = Value - 1;
        Rate = kRates[Step / 4];
        Bits = (Step % 4) < 2 ? 8 : 16;
        Channels = (Step % 2) == 0 ? 1 : 2;
    }
    Format.Channels = Channels;
    Format.SamplesPerSec = Rate;
    Format.BitsPerSample = Bits;
    Format.BlockAlign = static_cast<std::uint16_t>(Channels * Bits / 8);
    Format.AvgBytesPerSec = Format.BlockAlign * Rate;
    return true;
}

std::string BuildAudioFormatsText()
{
    std::string Text = "default";
    for (int Value = 1; Value < kAudioFormatCount; ++Value) {
        TWaveFormat F;
        AudioFormatOf(Value, F);
        char Line[64];
        std::snprintf(Line, sizeof Line, "%u Hz, %u-bit %s", static_cast<unsigned>(F.SamplesPerSec),
                      static_cast<unsigned>(F.BitsPerSample), F.Channels == 1 ? "Mono" : "Stereo");
        Text += "\r\n";
        Text += Line;
    }
    return Text;
}

std::string AudioFormatsText()
{
    std::lock_guard<std::mutex> Lock(StartupMutex);
    return FormatsText;
}

std::string VfwDriverNamesText()
{
    std::string Text = ".";
    for (int I = 1; I < 10; ++I)
        Text += "\r\n.";
    return Text;
}

// --- temporary files -----------------------------------------------------------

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

std::string RandomName(const std::string& Prefix)
{
    std::lock_guard<std::mutex> Lock(RandomMutex);
    std::uniform_int_distribution<long> Pick(0, 2147483646L);
    return Prefix + std::to_string(Pick(RandomEngine()));
}

// --- disks and folders ----------------------------------------------------------

namespace {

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

std::optional<std::uint64_t> FreeBytesOf(const fs::path& Path)
{
    if (Path.empty())
        return std::nullopt;
    std::error_code Ec;
    const fs::path Existing = NearestExisting(Path);
    if (Existing.empty())
        return std::nullopt;
    struct statvfs St {};
    if (::statvfs(Existing.c_str(), &St) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(St.f_bavail) * static_cast<std::uint64_t>(St.f_frsize);
}

bool HasEnoughFreeSpaceBytes(std::optional<std::uint64_t> FreeBytes)
{
    return !FreeBytes || *FreeBytes >= kMinimumFreeBytes;
}

bool HasEnoughFreeSpace(const fs::path& Path)
{
    if (Path.empty())
        return false;
    const std::optional<std::uint64_t> Free = FreeBytesOf(Path);
    if (!Free)
        WriteLog('\0', kLogRed, "free disk space unknown, recording goes on: " + Path.string());
    return HasEnoughFreeSpaceBytes(Free);
}

int DriveKind(const fs::path& Path)
{
    if (Path.empty())
        return dk_Other;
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
    fs::create_directories(Path, Ec);
    return !Ec && fs::is_directory(Path, Ec);
}

bool CreateFileFolder(const fs::path& FileName)
{
    const fs::path Folder = FileName.parent_path();
    if (Folder.empty() || DirectoryExists(Folder))
        return true;
    return ForceDirectories(Folder);
}

} // namespace quorvid::orvex

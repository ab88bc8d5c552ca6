/*
 * Loads the packed filter library once per process and hands out its elements. LoadLocked does the
 * whole chain under TLibrary's mutex: it unpacks and checksums the image, writes it to a file
 * named by the synchronisation manager, dlopens it (or a sealed memfd copy when that fails) and
 * registers its GStreamer plugin. Once Module is set, every later call returns early.
 * LoadLocalFilter and EnsureFilterLibrary take the lock around it, turn exceptions into a reason,
 * and report and log any failure. LoadLocalFilter then calls the named factory export and fills a
 * TFilterHandler, whose Release undoes the use count; CreateGrabber builds on it and checks the
 * grabber block's version.
 */
#include "orvex/filters/FilterLoader.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/EngineRuntime.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "platform/log/Log.h"
#include "platform/media/MediaSystem.h"

#include <gst/gst.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvid::orvex::filters {

namespace {

namespace fs = std::filesystem;

const platform::LogCategory kLog{"torvex"};

// RTLD_NOW resolves every symbol at load time, so a missing one fails here and not later during
// streaming. RTLD_LOCAL keeps the library's symbols out of the global namespace. RTLD_NODELETE
// keeps the library mapped even if a handle is closed, which the registered GStreamer types need.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// The process's one copy of the library.
struct TLibrary {
    std::mutex Mutex;
    void* Module = nullptr; // set once registered; never closed
    // What FilterLibraryFile reports: the written path, or "memfd:" plus the tag when the library
    // was loaded from memory.
    std::string File;
    // Counts each successful write of the image file, including writes whose load or registration
    // failed afterwards.
    int Writes = 0;
    // A failed attempt that got as far as mapping a file leaves that mapping
    // (RTLD_NODELETE) under the file's name, and dlopen would hand it back for
    // the same name: later attempts then take a fresh name.
    bool NeedFreshName = false;
    // Live filters held by handlers. It is atomic so Release can decrement it without taking
    // Mutex.
    std::atomic<int> Uses{0};
};

// A function-local static, so the shared state is built on first use, whichever entry point comes
// first.
TLibrary& Library()
{
    static TLibrary L;
    return L;
}

std::string ErrnoText(const char* What)
{
    // Reads errno at the moment of the call, so it must follow the failing system call directly.
    return std::string(What) + ": " + std::strerror(errno);
}

std::string DlErrorText()
{
    // dlerror clears its message once it is read, so each failure text can be fetched only once.
    const char* Text = ::dlerror();
    return Text != nullptr ? Text : "no reason given";
}

// A folder only we can enter: a real directory (no link), ours, no group or
// other access.
bool IsPrivateFolder(const fs::path& Folder)
{
    struct stat St {};
    // lstat and not stat, so a symbolic link to a directory is never taken for the folder itself.
    if (::lstat(Folder.c_str(), &St) != 0)
        return false;
    // Example: a directory with mode 0700 owned by the effective user passes; mode 0750 fails
    // because 0750 & 077 is 050.
    return S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() && (St.st_mode & 077) == 0;
}

bool WriteAll(int Fd, const std::vector<std::uint8_t>& Bytes, std::string& Why)
{
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        // Only EINTR retries. A zero-byte write is treated as a failure like an error, because
        // retrying it could loop forever.
        const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            Why = N < 0 ? ErrnoText("short write of the library file") : "short write of the library file";
            return false;
        }
        Done += static_cast<std::size_t>(N);
    }
    return true;
}

// Replaces the manager's placeholder with a file of our own making: created
// exclusively, never through a link, inside the private folder.
bool WriteImageFile(const std::string& Path, const std::vector<std::uint8_t>& Bytes, std::string& Why)
{
    // Checked before anything is unlinked or created, so nothing is ever written into a folder
    // that another user could reach.
    if (!IsPrivateFolder(fs::path(Path).parent_path())) {
        Why = "the temporary folder of " + Path + " is not private";
        return false;
    }
    // The manager leaves a placeholder under this name. It is removed first because O_EXCL below
    // refuses an existing file; ENOENT just means there was no placeholder.
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT) {
        Why = ErrnoText(("cannot replace " + Path).c_str());
        return false;
    }
    // O_EXCL fails if something reappeared under the name between the unlink and the open.
    // O_NOFOLLOW refuses a link as the last component. Mode 0600 keeps the file to its owner.
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) {
        Why = ErrnoText(("cannot create " + Path).c_str());
        return false;
    }
    bool Ok = WriteAll(Fd, Bytes, Why);
    // A close error counts only when the writes succeeded, so the first reason given is the one
    // kept.
    if (::close(Fd) != 0 && Ok) {
        Why = ErrnoText("cannot close the library file");
        Ok = false;
    }
    // A partly written file is removed, so a failure leaves nothing on disk.
    if (!Ok)
        ::unlink(Path.c_str());
    return Ok;
}

// The retry for a temporary folder on a file system that may not map code
// (noexec): the image from sealed anonymous memory.
void* OpenFromMemory(const std::vector<std::uint8_t>& Bytes, std::string& Why)
{
    // MFD_ALLOW_SEALING is needed for F_ADD_SEALS below, and MFD_CLOEXEC keeps the descriptor out
    // of child processes.
    const int Fd = ::memfd_create("v~f", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (Fd < 0) {
        Why = ErrnoText("no anonymous file");
        return nullptr;
    }
    void* Module = nullptr;
    if (WriteAll(Fd, Bytes, Why)) {
        // The size and the contents are sealed before dlopen, so the mapped bytes cannot change
        // afterwards; F_SEAL_SEAL stops the seals from being removed.
        if (::fcntl(Fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
            Why = ErrnoText("cannot seal the anonymous file");
        } else {
            // dlopen needs a path, so the open descriptor is reached through /proc/self/fd. The
            // mapping outlives the close that follows.
            const std::string Name = "/proc/self/fd/" + std::to_string(Fd);
            Module = ::dlopen(Name.c_str(), kOpenFlags);
            if (Module == nullptr)
                Why = DlErrorText();
        }
    }
    ::close(Fd);
    return Module;
}

// Registers the library's plugin with this process's GStreamer only.
bool RegisterPlugin(void* Module, std::string& Why)
{
    ::dlerror();
    // dlerror was cleared just before, so a message for a null symbol belongs to this lookup. The
    // export is a function that returns the plugin's GstPluginDesc.
    void* Symbol = ::dlsym(Module, TORVEX_PLUGIN_DESCRIPTOR_EXPORT);
    if (Symbol == nullptr) {
        Why = "the library has no plugin descriptor: " + DlErrorText();
        return false;
    }
    const auto Describe = reinterpret_cast<const GstPluginDesc* (*)()>(Symbol);
    const GstPluginDesc* D = Describe();
    if (D == nullptr || D->plugin_init == nullptr) {
        Why = "the library's plugin descriptor is empty";
        return false;
    }
    // gst_plugin_register_static registers the plugin in this process only, so no registry cache
    // is involved.
    if (!gst_plugin_register_static(D->major_version, D->minor_version, D->name, D->description,
                                    D->plugin_init, D->version, D->license, D->source, D->package,
                                    D->origin)) {
        Why = "GStreamer refused to register the library's plugin (see the GStreamer log)";
        return false;
    }
    return true;
}

std::shared_ptr<TSyncManager> ManagerOf(TOrvexEngineRuntime* Engine)
{
    // The engine's own manager is preferred. Without an engine, or when the engine has no manager,
    // TSyncManager::Current() is asked.
    if (Engine != nullptr)
        if (auto Manager = Engine->SyncManager())
            return Manager;
    return TSyncManager::Current();
}

// Unpacks, checks, writes, loads and registers; the caller holds the lock.
bool LoadLocked(TOrvexEngineRuntime* Engine, const std::string& Tag, const TFilterImageSource& Source,
                std::string& Why)
{
    TLibrary& L = Library();
    // Once registered, the library stays loaded, so every later creation returns here without
    // touching the image.
    if (L.Module != nullptr)
        return true;
    std::string MediaError;
    // GStreamer has to be initialised before any plugin can be registered with it.
    if (!platform::media::InitialiseMedia(&MediaError)) {
        Why = "GStreamer could not be initialised: " + MediaError;
        return false;
    }
    TFilterImage Image;
    // A missing source, a source that returns false and a source that leaves Data null all count
    // as having no image.
    if (!Source || !Source(Image) || Image.Data == nullptr) {
        Why = "the program carries no filter image";
        return false;
    }
    std::vector<std::uint8_t> Bytes;
    std::string UnpackWhy;
    if (!UnpackFilterImage(Image.Data, Image.Size, Bytes, UnpackWhy)) {
        Why = "the filter image is damaged: " + UnpackWhy;
        return false;
    }
    // The checksum covers the unpacked bytes, so damage that unpacking alone cannot detect is
    // caught before anything reaches disk.
    if (FilterImageChecksum(Bytes.data(), Bytes.size()) != Image.Checksum) {
        Why = "the filter image is damaged: its checksum does not match";
        return false;
    }
    const std::shared_ptr<TSyncManager> Manager = ManagerOf(Engine);
    if (!Manager) {
        Why = "no synchronisation manager keeps temporary files (no component is alive)";
        return false;
    }
    // After a registration failure the old name may still be mapped under RTLD_NODELETE, so a
    // unique name is asked for; otherwise the plain tag's name is used.
    const std::string Path = L.NeedFreshName ? Manager->NewUniqueTempFile(Tag) : Manager->NewTempFile(Tag);
    if (Path.empty()) {
        Why = "no private temporary folder could be made (is TMPDIR writable?)";
        return false;
    }
    // The unlink also removes the manager's placeholder when WriteImageFile stopped at its folder
    // check, before its own unlink ran.
    if (!WriteImageFile(Path, Bytes, Why)) {
        ::unlink(Path.c_str()); // the manager's empty placeholder
        return false;
    }
    ++L.Writes;

    std::string Used = Path;
    // The file stays on disk while the module is loaded. It is removed here only when the load
    // fails.
    void* Module = ::dlopen(Path.c_str(), kOpenFlags);
    // When the file cannot be loaded, for example from a folder mounted noexec, the file is
    // removed and the same bytes are tried from a sealed memfd.
    if (Module == nullptr) {
        const std::string FileWhy = DlErrorText();
        ::unlink(Path.c_str());
        std::string MemoryWhy;
        Module = OpenFromMemory(Bytes, MemoryWhy);
        if (Module == nullptr) {
            Why = "the library could not be loaded: " + FileWhy + "; nor from memory: " + MemoryWhy;
            return false;
        }
        platform::logWarning(kLog, "the temporary folder refused to map the filter library (" + FileWhy +
                                       "); it was loaded from memory");
        Used = "memfd:" + Tag;
    }
    // On a registration failure the module stays mapped under RTLD_NODELETE but is not stored, so
    // the next attempt loads again under a fresh name. When the memfd route was taken, the unlink
    // finds no file.
    if (!RegisterPlugin(Module, Why)) {
        ::unlink(Path.c_str());
        L.NeedFreshName = true;
        return false;
    }
    // Module is set only after registration succeeds, so a half-loaded library never makes
    // LoadLocked return early.
    L.Module = Module;
    L.File = Used;
    return true;
}

void LogCause(const std::string& DisplayName, const std::string& Cause)
{
    // The same line goes to the process log in red and to the platform log as a warning.
    const std::string Line = "cannot load filter " + DisplayName + ": " + Cause;
    WriteLog('\0', kLogRed, Line);
    platform::logWarning(kLog, Line);
}

TorvexUnknown* ControlInterfaceOf(void* Element)
{
    auto* Object = static_cast<GObject*>(Element);
    // The property must exist and be pointer-typed before g_object_get is used, so an element
    // without it gives null instead of a property warning.
    GParamSpec* Spec = g_object_class_find_property(G_OBJECT_GET_CLASS(Object), "control-interface");
    if (Spec == nullptr || Spec->value_type != G_TYPE_POINTER)
        return nullptr;
    gpointer Interface = nullptr;
    g_object_get(Object, "control-interface", &Interface, nullptr);
    return static_cast<TorvexUnknown*>(Interface);
}

} // namespace

// --- handler records -------------------------------------------------------------

TFilterHandler::TFilterHandler(TFilterHandler&& Other) noexcept
{
    *this = std::move(Other);
}

TFilterHandler& TFilterHandler::operator=(TFilterHandler&& Other) noexcept
{
    // Release first drops whatever this handler held. The swaps then give Other the reset values
    // that Release just wrote, so Other's destructor releases nothing.
    if (this != &Other) {
        Release();
        std::swap(Filter_, Other.Filter_);
        std::swap(Unknown_, Other.Unknown_);
        std::swap(Control_, Other.Control_);
        std::swap(Block_, Other.Block_);
        std::swap(Kind_, Other.Kind_);
        std::swap(CountsUse_, Other.CountsUse_);
    }
    return *this;
}

void TFilterHandler::Release()
{
    // Block_ and the interfaces point into the element, so they are forgotten before the element
    // reference is dropped.
    Block_ = nullptr;
    Control_ = nullptr;
    Unknown_ = nullptr;
    Kind_ = -1;
    if (Filter_ != nullptr)
        gst_object_unref(Filter_);
    Filter_ = nullptr;
    // Only a handler that counted a use decrements Uses, so releasing twice or releasing an empty
    // handler leaves the count alone.
    if (CountsUse_)
        --Library().Uses;
    CountsUse_ = false;
}

// --- loading and creating -----------------------------------------------------------

bool LoadLocalFilter(TOrvexEngineRuntime* Engine, const std::string& Tag, const std::string& DisplayName,
                     TFilterHandler& Handler, const std::string& ExportName, const TFilterImageSource& Source)
{
    // Released first, so a failure leaves Handler empty and not holding its previous filter.
    Handler.Release();
    std::string Why;
    bool Ok = false;
    try {
        TLibrary& L = Library();
        // The lock also covers the factory call, so creations are serialised across the whole
        // process.
        std::lock_guard<std::mutex> Lock(L.Mutex);
        Ok = LoadLocked(Engine, Tag, Source, Why);
        if (Ok) {
            ::dlerror();
            void* Symbol = ::dlsym(L.Module, ExportName.c_str());
            void* Element = nullptr;
            // The factory runs only when the symbol exists; otherwise TORVEX_E_FAIL just fills
            // Result.
            const std::int32_t Result =
                Symbol != nullptr ? reinterpret_cast<TorvexFactoryExport>(Symbol)(&Element) : TORVEX_E_FAIL;
            if (Symbol == nullptr) {
                Why = "the library has no export " + ExportName + ": " + DlErrorText();
                Ok = false;
            } else if (Result < 0 || Element == nullptr) {
                Why = ExportName + " failed with result " + std::to_string(Result);
                if (Element != nullptr)
                    gst_object_unref(Element);
                Ok = false;
            } else {
                Handler.Filter_ = Element;
                Handler.Unknown_ = ControlInterfaceOf(Element);
                // CountsUse_ and Uses change together, so Release's decrement always matches this
                // increment.
                Handler.CountsUse_ = true;
                ++L.Uses;
            }
        }
    } catch (const std::exception& E) {
        Why = E.what();
        Ok = false;
    } catch (...) {
        Why = "an image source failed";
        Ok = false;
    }
    // ReportIf gets the failure flag as its condition and is called on success as well.
    ReportIf(Engine, !Ok, sev_Error, "cannot load filter " + DisplayName, e_load_filter);
    if (!Ok)
        LogCause(DisplayName, Why);
    return Ok;
}

bool EnsureFilterLibrary(TOrvexEngineRuntime* Engine, const std::string& DisplayName,
                         const TFilterImageSource& Source)
{
    std::string Why;
    bool Ok = false;
    try {
        std::lock_guard<std::mutex> Lock(Library().Mutex);
        // The same loading step as in LoadLocalFilter, with the default tag, for graphs that only
        // need the factories registered.
        Ok = LoadLocked(Engine, kFilterTempTag, Source, Why);
    } catch (const std::exception& E) {
        Why = E.what();
    } catch (...) {
        Why = "an image source failed";
    }
    ReportIf(Engine, !Ok, sev_Error, "cannot load filter " + DisplayName, e_load_filter);
    if (!Ok)
        LogCause(DisplayName, Why);
    return Ok;
}

bool CreateGrabber(TOrvexEngineRuntime* Engine, int Kind, const std::string& DisplayName,
                   TFilterHandler& Handler, const TFilterImageSource& Source)
{
    Handler.Release();
    // Kinds outside GRB_Sample..GRB_RGB are refused before anything is loaded, with a log-only
    // report and not code 41.
    if (Kind < GRB_Sample || Kind > GRB_RGB) {
        WriteLog('\0', kLogRed, "no grabber kind " + std::to_string(Kind));
        ReportIf(Engine, true, sev_LogOnly, "insert grabber filter", e_failed);
        return false;
    }
    if (!LoadLocalFilter(Engine, kFilterTempTag, DisplayName, Handler, GrabberExportName(Kind), Source))
        return false;
    // SetKind also returns the element's control block. A missing interface, a failing SetKind or
    // a null block each release the new element.
    IGrabberControl* Control = QueryGrabberControl(Handler.Unknown_);
    GrabberControlBlock* Block = nullptr;
    if (Control == nullptr || Control->SetKind(Control, Kind, &Block) != TORVEX_S_OK || Block == nullptr) {
        Handler.Release();
        WriteLog('\0', kLogRed, DisplayName + " has no grabber control interface");
        ReportIf(Engine, true, sev_LogOnly, "insert grabber filter", e_failed);
        return false;
    }
    // The library writes Version into its own block, so a value other than kGrabberControlVersion
    // rejects a library built for another block version.
    const bool Obsolete = TorvexLoad(Block->Version) != kGrabberControlVersion;
    ReportIf(Engine, Obsolete, sev_Error, "TOrvex Dx filter obsolete", e_TOrvex_Filter_obsolete);
    if (Obsolete) {
        Handler.Release();
        return false;
    }
    // Control, block and kind are stored only after every check has passed, so a failed creation
    // leaves an empty handler.
    Handler.Control_ = Control;
    Handler.Block_ = Block;
    Handler.Kind_ = Kind;
    return true;
}

const char* GrabberKindName(int Kind)
{
    static const char* const kNames[] = {"GRB_Sample",       "GRB_Dummy",  "GRB_Notify", "GRB_Lock",
                                         "GRB_LockAndShift", "GRB_DvData", "GRB_Clear",  "",
                                         "GRB_RGB"};
    // The kind is checked against 0 and GRB_RGB before indexing, so a stray kind never reads past
    // the nine-entry table.
    return Kind >= 0 && Kind <= GRB_RGB ? kNames[Kind] : "";
}

const char* GrabberExportName(int Kind)
{
    // Only GRB_RGB changes frames, so every other kind gets the no-modify export;
    // GrabberFactoryName follows the same split.
    return Kind == GRB_RGB ? kGrabberExport : kGrabberNoModifyExport;
}

const char* GrabberFactoryName(int Kind)
{
    return Kind == GRB_RGB ? kTorvexGrabberFactory : kTorvexGrabberNoModifyFactory;
}

const char* FactoryNameOfExport(const std::string& ExportName)
{
    // A linear search of kLocalFilterNames, matching on the export name.
    for (const TLocalFilterName& Name : kLocalFilterNames)
        if (ExportName == Name.Export)
            return Name.Factory;
    return "";
}

void* QueryControlInterface(void* ControlInterface, const char* Iid)
{
    auto* Unknown = static_cast<TorvexUnknown*>(ControlInterface);
    // A null table, a table without queryInterface or a null Iid each give null, and no call is
    // made.
    if (Unknown == nullptr || Unknown->queryInterface == nullptr || Iid == nullptr)
        return nullptr;
    return Unknown->queryInterface(Unknown, Iid);
}

IGrabberControl* QueryGrabberControl(void* ControlInterface)
{
    return static_cast<IGrabberControl*>(QueryControlInterface(ControlInterface, IID_IGrabberControl));
}

ITransformControl* QueryTransformControl(void* ControlInterface)
{
    return static_cast<ITransformControl*>(QueryControlInterface(ControlInterface, IID_ITransformControl));
}

IPushSourceControl* QueryPushSourceControl(void* ControlInterface)
{
    return static_cast<IPushSourceControl*>(QueryControlInterface(ControlInterface, IID_IPushSourceControl));
}

IClockRateControl* QueryClockRateControl(void* ControlInterface)
{
    return static_cast<IClockRateControl*>(QueryControlInterface(ControlInterface, IID_IClockRateControl));
}

IFileSinkFilter* QueryFileSinkFilter(void* ControlInterface)
{
    return static_cast<IFileSinkFilter*>(QueryControlInterface(ControlInterface, IID_IFileSinkFilter));
}

void* FilterClock(void* ClockFilter)
{
    // GST_IS_ELEMENT guards against a pointer that is not a GstElement. The returned clock carries
    // a reference that the caller must drop.
    if (ClockFilter == nullptr || !GST_IS_ELEMENT(ClockFilter))
        return nullptr;
    return gst_element_provide_clock(GST_ELEMENT(ClockFilter));
}

bool FilterLibraryLoaded()
{
    // Read under the lock, so a load in progress is seen either complete or not at all.
    std::lock_guard<std::mutex> Lock(Library().Mutex);
    return Library().Module != nullptr;
}

std::string FilterLibraryFile()
{
    std::lock_guard<std::mutex> Lock(Library().Mutex);
    return Library().File;
}

int FilterImageWriteCount()
{
    std::lock_guard<std::mutex> Lock(Library().Mutex);
    return Library().Writes;
}

int FilterLibraryUseCount()
{
    // An atomic read without the lock, so the value may already be stale when it is returned.
    return Library().Uses.load();
}

} // namespace quorvid::orvex::filters

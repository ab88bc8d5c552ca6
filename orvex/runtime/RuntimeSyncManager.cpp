/*
 * Keeps one manager per process and routes device notices, synchronized starts, sequential file
 * numbers and temporary files through it. Acquire creates the manager under ManagerMutex and then
 * starts it: the device watcher, the global setup and, when a Qt application exists, the timer. A
 * device notice from any thread goes through ScheduleRescan and WakeTimer to TimerTick on the GUI
 * thread. Each tick examines one engine, runs a due rescan, and lets DozeWhenIdle stop the timer
 * once nothing is pending. Sequence counters are keyed by folder, prefix and extension, seeded
 * from a directory scan, and each number is reserved by creating its file exclusively.
 */
#include "orvex/runtime/RuntimeSyncManager.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/EngineRuntime.h"
#include "orvex/runtime/RegistrySettings.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/Startup.h"
#include "orvex/runtime/TempFiles.h"
#include "platform/base/MonotonicClock.h"
#include "platform/media/devices/CaptureDevices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace quorvid::orvex {

namespace fs = std::filesystem;

// --- GUI thread --------------------------------------------------------------------

namespace {

// ManagerMutex guards TheManager. The pointer is weak, so the manager dies with its last owner and
// the next Acquire builds a new one.
std::mutex ManagerMutex;
std::weak_ptr<TSyncManager> TheManager;

} // namespace

bool IsGuiThread()
{
    // Without a Qt application every thread counts as the GUI thread.
    QCoreApplication* App = QCoreApplication::instance();
    return App == nullptr || QThread::currentThread() == App->thread();
}

void RunOnGuiThread(std::function<void()> Work)
{
    QCoreApplication* App = QCoreApplication::instance();
    if (App == nullptr || QThread::currentThread() == App->thread()) {
        Work();
        return;
    }
    // The work is queued to the application object's thread. Work is moved into the lambda, so
    // whatever it captured lives until the queued call runs.
    QMetaObject::invokeMethod(
        App, [W = std::move(Work)] { W(); }, Qt::QueuedConnection);
}

// --- life ------------------------------------------------------------------------

std::shared_ptr<TSyncManager> TSyncManager::Acquire()
{
    // Start runs after the lock is released, so ManagerMutex is not held while the global setup
    // builds the device lists.
    std::shared_ptr<TSyncManager> Manager;
    {
        std::lock_guard<std::mutex> Lock(ManagerMutex);
        Manager = TheManager.lock();
        if (Manager)
            return Manager;
        // Plain new is used because the constructor is private, and make_shared could not reach
        // it.
        Manager = std::shared_ptr<TSyncManager>(new TSyncManager());
        TheManager = Manager;
    }
    Manager->Start();
    return Manager;
}

std::shared_ptr<TSyncManager> TSyncManager::Current()
{
    std::lock_guard<std::mutex> Lock(ManagerMutex);
    return TheManager.lock();
}

TSyncManager::TSyncManager() = default;

void TSyncManager::Start()
{
    CheckVersionKey();
    // Watching starts before the lists are built, so a device that comes or
    // goes meanwhile still leads to a rescan. Its notices come from its own
    // thread and only schedule.
    DeviceWatcher = std::make_unique<platform::media::DeviceChangeMonitor>([this] { ScheduleRescan(); });
    GlobalInit();
    // Lists built before anything watched: one rescan, now that the watcher
    // runs, catches a device that came or went in between.
    if (TakeListsBuiltUnwatched())
        ScheduleRescan();
    if (QCoreApplication::instance() != nullptr) {
        // Context is the parent of Timer and the receiver of both lambdas. Deleting Context
        // deletes the timer and drops those connections, so no tick or idle pass reaches a freed
        // manager.
        Context = new QObject();
        Timer = new QTimer(Context);
        Timer->setInterval(300);
        QObject::connect(Timer, &QTimer::timeout, Context, [this] { TimerTick(); });
        // Runs once the GUI loop has nothing else to do, i.e. after the window
        // that holds the components is up.
        QTimer::singleShot(0, Context, [this] { AutoStartPreviews(); });
        // A notice that came while the lists were built found no timer to wake.
        if (RescanState_.load() != 0) {
            // TimerWanted is set directly here, so a later WakeTimer does not queue a second
            // start.
            TimerWanted = true;
            Timer->start();
        }
    }
}

void TSyncManager::WakeTimer()
{
    // Only the first caller since the timer last went idle queues a start; the others return at
    // once. The queued lambda holds only a weak pointer, so a manager freed before the lambda runs
    // is skipped.
    if (TimerWanted.exchange(true))
        return;
    RunOnGuiThread([Weak = weak_from_this()] {
        if (const std::shared_ptr<TSyncManager> Manager = Weak.lock())
            if (Manager->Timer != nullptr && !Manager->Timer->isActive())
                Manager->Timer->start();
    });
}

bool TSyncManager::TimerRunning() const
{
    // Timer stays null when no Qt application existed at Start.
    return Timer != nullptr && Timer->isActive();
}

bool TSyncManager::AnyEngineWaitingForSyncStart() const
{
    for (TOrvexEngineRuntime* Engine : LiveEngines())
        if (Engine->ActivationState.load() == as_WaitingForSyncStart)
            return true;
    return false;
}

void TSyncManager::DozeWhenIdle()
{
    // Cleared before looking, so a rescan scheduled meanwhile on another
    // thread either is seen here or wakes the timer again itself.
    TimerWanted = false;
    // If a rescan is pending (state 1 or 2) or an engine waits, the flag is restored and the timer
    // keeps running. Otherwise the flag stays clear, so the next WakeTimer queues a fresh start.
    if (RescanState_.load() != 0 || AnyEngineWaitingForSyncStart()) {
        TimerWanted = true;
        return;
    }
    if (Timer != nullptr)
        Timer->stop();
}

TSyncManager::~TSyncManager()
{
    // The watcher goes first so that none of its notices can call ScheduleRescan during the
    // teardown below.
    DeviceWatcher.reset();
    if (Context != nullptr) {
        QObject* C = Context;
        Context = nullptr;
        Timer = nullptr;
        // The context is deleted directly only on its own thread; from any other thread deletion
        // is posted with deleteLater, since Qt objects and their timers belong to the thread that
        // owns them.
        if (C->thread() == QThread::currentThread())
            delete C;
        else
            C->deleteLater();
    }
    WriteLogEnd();
    std::vector<std::pair<std::string, std::string>> Files;
    {
        std::lock_guard<std::mutex> Lock(TempMutex);
        // The list is swapped out under TempMutex and unlinked without the lock. This happens
        // before GlobalShutdown removes the process temporary folder.
        Files.swap(TempFiles_);
    }
    for (const auto& Entry : Files)
        ::unlink(Entry.first.c_str());
    GlobalShutdown();
}

// --- engines -----------------------------------------------------------------------

int TSyncManager::AddEngine(const std::weak_ptr<TEngineLife>& Engine)
{
    Engines.Add(Engine);
    // The post-increment returns the old value, so the first engine gets 0 and the next gets 1.
    return NextEngineId++;
}

void TSyncManager::RemoveEngine(const TOrvexEngineRuntime* Engine)
{
    // The same pass also prunes entries whose life record has expired or whose engine pointer was
    // cleared.
    Engines.RemoveIf([Engine](const std::weak_ptr<TEngineLife>& Weak) {
        std::shared_ptr<TEngineLife> Life = Weak.lock();
        return !Life || Life->Engine.load() == nullptr || Life->Engine.load() == Engine;
    });
}

int TSyncManager::EngineCount() const
{
    return static_cast<int>(Engines.Count());
}

std::vector<TOrvexEngineRuntime*> TSyncManager::LiveEngines() const
{
    std::vector<TOrvexEngineRuntime*> Result;
    // Entries whose life record is gone, whose engine pointer is null, or whose engine is being
    // destroyed are skipped.
    for (const std::weak_ptr<TEngineLife>& Weak : Engines.Snapshot()) {
        std::shared_ptr<TEngineLife> Life = Weak.lock();
        if (!Life)
            continue;
        TOrvexEngineRuntime* Engine = Life->Engine.load();
        if (Engine != nullptr && !Engine->Destroying.load())
            Result.push_back(Engine);
    }
    return Result;
}

// --- timer -------------------------------------------------------------------------

void TSyncManager::TimerTick()
{
    // A tick that begins while another is still running returns at once. The flag is cleared only
    // at the end of the tick.
    if (TickBusy.exchange(true))
        return;
    // One engine is examined per tick. When Next yields nothing the walk has run past the end, and
    // Cursor returns to 0 for the next tick.
    std::optional<std::weak_ptr<TEngineLife>> Next = Engines.Next(Cursor);
    if (!Next) {
        Cursor = 0;
    } else if (std::shared_ptr<TEngineLife> Life = Next->lock()) {
        TOrvexEngineRuntime* Engine = Life->Engine.load();
        if (Engine != nullptr && !Engine->Destroying.load() &&
            Engine->ActivationState.load() == as_WaitingForSyncStart)
            SynchronizedStart();
    }
    // The rescan does not wait for the engine walk: an engine that stays in the
    // built state must not keep device presence stale.
    if (RescanState_.load() == 1)
        RescanDevices();
    DozeWhenIdle();
    TickBusy = false;
}

void TSyncManager::AutoStartPreviews()
{
    // The pass runs at most once per manager, even if it is called again.
    if (AutoStartDone.exchange(true))
        return;
    if (Busy.exchange(true))
        return;
    for (TOrvexEngineRuntime* Engine : LiveEngines()) {
        // Deferred selection runs for every live engine. Destroying is read again afterwards,
        // because an engine can begin destruction during the selection.
        Engine->DeferredDeviceSelection();
        if (Engine->Destroying.load())
            continue;
        if (Engine->ShouldAutoStartPreview() && Engine->EngineState.load() == es_Idle)
            Engine->AutoStartPreview();
    }
    Busy = false;
}

// --- device changes ----------------------------------------------------------------

void TSyncManager::ScheduleRescan()
{
    std::lock_guard<std::mutex> Lock(RescanMutex);
    // While a rescan runs (state 2) a notice is ignored. Otherwise each notice moves the deadline,
    // so notices at 0, 500 and 1200 ms give one rescan due at 3200 ms.
    if (RescanState_.load() >= 2)
        return;
    RescanDeadline = Now() + 2000;
    RescanState_ = 1;
    WakeTimer();
}

bool TSyncManager::RescanDevices()
{
    {
        std::lock_guard<std::mutex> Lock(RescanMutex);
        // The check and the move to state 2 happen under one lock, so only one caller runs a given
        // rescan.
        if (RescanState_.load() != 1)
            return false;
        if (Now() < RescanDeadline.load())
            return false;
        RescanState_ = 2;
    }
    TDeviceRescan Rescan;
    {
        std::lock_guard<std::mutex> Lock(SeamMutex);
        // The replacement is copied under SeamMutex and called outside the lock, so a slow rescan
        // does not block SetDeviceRescan or Now.
        Rescan = DeviceRescan;
    }
    const std::vector<TDeviceChange> Changes = Rescan ? Rescan() : RescanCaptureDevices();
    for (const TDeviceChange& Change : Changes) {
        // The live engines are fetched again for each change. On an arrival the engine reselects
        // its device before the arrival is raised to it.
        for (TOrvexEngineRuntime* Engine : LiveEngines()) {
            if (Change.IsDeviceArrival) {
                if (Change.IsVideoDevice)
                    Engine->SelectVideoDevice();
                else
                    Engine->SelectAudioDevice();
            }
            Engine->RaiseDeviceArrivalOrRemoval(Change.IsDeviceArrival, Change.IsVideoDevice,
                                                Change.DeviceName, Change.DeviceIndex);
        }
    }
    std::lock_guard<std::mutex> Lock(RescanMutex);
    // Back to 0, so the next notice can schedule a new rescan.
    RescanState_ = 0;
    return true;
}

// --- clock and rescan for tests ----------------------------------------------------

void TSyncManager::SetClock(TClock NewClock)
{
    std::lock_guard<std::mutex> Lock(SeamMutex);
    Clock = std::move(NewClock);
}

void TSyncManager::SetDeviceRescan(TDeviceRescan Rescan)
{
    std::lock_guard<std::mutex> Lock(SeamMutex);
    DeviceRescan = std::move(Rescan);
}

std::int64_t TSyncManager::Now() const
{
    {
        std::lock_guard<std::mutex> Lock(SeamMutex);
        // A replacement clock set with SetClock wins; otherwise the platform monotonic
        // milliseconds are used.
        if (Clock)
            return Clock();
    }
    return platform::monotonicMs();
}

// --- synchronized start ----------------------------------------------------------

void TSyncManager::SynchronizedStart()
{
    std::vector<TOrvexEngineRuntime*> Synchronized;
    for (TOrvexEngineRuntime* Engine : LiveEngines())
        if (Engine->IsSynchronized())
            Synchronized.push_back(Engine);
    auto Waiting = [](TOrvexEngineRuntime* E) { return E->ActivationState.load() == as_WaitingForSyncStart; };
    const bool AnyWaiting = std::any_of(Synchronized.begin(), Synchronized.end(), Waiting);
    // Nobody waits, so a partial wait still being timed is forgotten.
    if (!AnyWaiting) {
        SyncWaitStarted.reset();
        return;
    }
    // The wait is timed from the first tick that sees some but not all synchronized engines
    // waiting. With the default 10000 ms, a first such tick at t=5000 releases at the first tick
    // at or after t=15000.
    const bool AllWaiting = std::all_of(Synchronized.begin(), Synchronized.end(), Waiting);
    if (!AllWaiting) {
        const std::int64_t Time = Now();
        if (!SyncWaitStarted)
            SyncWaitStarted = Time;
        if (Time - *SyncWaitStarted < static_cast<std::int64_t>(SyncStartTimeoutMs))
            return;
        // Some synchronized component never got its graph built (idle, or its
        // build failed). Start the ready ones rather than leave them hanging.
        std::string Late;
        // Late lists the IDs of the synchronized engines that are not waiting, joined by ", ".
        // Each waiting engine then gets a warning report that names them.
        for (TOrvexEngineRuntime* E : Synchronized) {
            if (Waiting(E))
                continue;
            if (!Late.empty())
                Late += ", ";
            Late += std::to_string(E->UniqueID());
        }
        WriteLog('\0', kLogRed, "synchronized start timed out, components not ready: " + Late);
        for (TOrvexEngineRuntime* E : Synchronized) {
            if (!Waiting(E))
                continue;
            ReportLog(E, E_FAIL, sev_Warning,
                      "synchronized start timed out, started without the components not ready: " + Late,
                      w_information);
        }
    }
    for (TOrvexEngineRuntime* E : Synchronized) {
        int Expected = as_WaitingForSyncStart;
        // The compare-exchange moves only engines still in as_WaitingForSyncStart to as_Go.
        // Engines in any other state, including the late ones after a timeout, are left untouched.
        E->ActivationState.compare_exchange_strong(Expected, as_Go);
    }
    SyncWaitStarted.reset();
}

// --- sequential file numbers ------------------------------------------------------

namespace {

std::string NormalFolder(const fs::path& Folder)
{
    // Trailing slashes are stripped but a lone "/" is kept, so "a/./b/" becomes "a/b".
    std::string Text = Folder.lexically_normal().string();
    while (Text.size() > 1 && Text.back() == '/')
        Text.pop_back();
    return Text;
}

std::string NormalExtension(const std::string& Extension)
{
    // One leading dot is dropped, so ".jpg" and "jpg" give the same extension.
    return (!Extension.empty() && Extension.front() == '.') ? Extension.substr(1) : Extension;
}

bool SameExtension(const std::string& A, const std::string& B)
{
    // Equal lengths plus a byte-wise tolower comparison make "JPG" match "jpg".
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) ==
                      std::tolower(static_cast<unsigned char>(Y));
           });
}

} // namespace

std::string TSyncManager::CounterKey(const fs::path& Folder, const std::string& Prefix,
                                     const std::string& Extension)
{
    // The NUL separators keep parts from running together: prefix "ab" with extension "c" gives a
    // different key from prefix "a" with extension "bc".
    return NormalFolder(Folder) + '\0' + Prefix + '\0' + NormalExtension(Extension);
}

int TSyncManager::FindCounterLocked(const std::string& Key) const
{
    auto It = CounterIndex.find(Key);
    return It == CounterIndex.end() ? -1 : It->second;
}

fs::path TSyncManager::SequenceFileName(const fs::path& Folder, const std::string& Prefix,
                                        const std::string& Extension, int Number)
{
    // Negative numbers print as 0. Numbers are padded to six digits, so 42 gives "000042", while
    // 1234567 stays seven digits.
    std::string Digits = std::to_string(Number < 0 ? 0 : Number);
    if (Digits.size() < 6)
        Digits.insert(0, 6 - Digits.size(), '0');
    const std::string Name = Prefix + Digits + "." + NormalExtension(Extension);
    // An empty folder yields a bare name, relative to the working directory.
    return Folder.empty() ? fs::path(Name) : Folder / Name;
}

void TSyncManager::ScanSequenceNumbers(const fs::path& Folder, const std::string& Prefix,
                                       const std::string& Extension)
{
    std::lock_guard<std::mutex> Lock(SequenceMutex);
    const std::string Dir = NormalFolder(Folder);
    // Counters for "bmp", "jpg" and the given extension are registered at 0; any that already
    // exist are left as they are.
    for (const std::string& Ext : {std::string("bmp"), std::string("jpg"), NormalExtension(Extension)}) {
        const std::string Key = CounterKey(Folder, Prefix, Ext);
        if (FindCounterLocked(Key) >= 0)
            continue;
        CounterIndex.emplace(Key, static_cast<int>(Counters.size()));
        Counters.push_back(TCounter{Dir, Prefix, Ext, 0, {}, -1});
    }
    std::error_code Ec;
    // If the folder cannot be opened, the new counters stay at 0.
    fs::directory_iterator It(Folder.empty() ? fs::path(".") : Folder, Ec);
    if (Ec)
        return;
    for (; It != fs::directory_iterator(); It.increment(Ec)) {
        if (Ec)
            break;
        std::error_code StatusEc;
        if (!It->is_regular_file(StatusEc))
            continue;
        const std::string Name = It->path().filename().string();
        // The name must be longer than the prefix and start with it. For prefix "img",
        // "img000042.jpg" gives Rest "000042.jpg", the dot at 6, digits "000042", number 42 and
        // extension "jpg".
        if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0)
            continue;
        const std::string Rest = Name.substr(Prefix.size());
        // The extension starts at the last dot, and every character between the
        // prefix and that dot must be a digit: dotted prefixes and numbers with
        // more than six digits are read whole.
        const std::size_t Dot = Rest.rfind('.');
        if (Dot == std::string::npos || Dot == 0)
            continue;
        const std::string Digits = Rest.substr(0, Dot);
        // Digit runs longer than ten are skipped so stoll cannot overflow. Numbers at INT_MAX or
        // above are skipped as well.
        if (Digits.size() > 10 ||
            !std::all_of(Digits.begin(), Digits.end(), [](char C) { return C >= '0' && C <= '9'; }))
            continue;
        const long long Number = std::stoll(Digits);
        if (Number >= INT_MAX)
            continue;
        const std::string Ext = Rest.substr(Dot + 1);
        // The scan only raises counters, never lowers them, and matches extensions
        // case-insensitively. SequenceMutex is held for the whole scan.
        for (TCounter& Counter : Counters) {
            if (Counter.Folder == Dir && Counter.Prefix == Prefix && SameExtension(Counter.Extension, Ext) &&
                Counter.Number < Number)
                Counter.Number = static_cast<int>(Number);
        }
    }
}

std::optional<int> TSyncManager::NextSequenceNumber(const fs::path& Folder, const std::string& Prefix,
                                                    const std::string& Extension, int& Index)
{
    const std::string Key = CounterKey(Folder, Prefix, Extension);
    int Found = -1;
    {
        std::lock_guard<std::mutex> Lock(SequenceMutex);
        Found = FindCounterLocked(Key);
    }
    // ScanSequenceNumbers takes SequenceMutex itself, so it is called with the lock released.
    if (Found < 0)
        ScanSequenceNumbers(Folder, Prefix, Extension);
    bool Rescanned = false;
    for (int Attempt = 0; Attempt < 100000; ++Attempt) {
        std::unique_lock<std::mutex> Lock(SequenceMutex);
        // The counter is looked up again on every attempt, because a scan may add counters and the
        // push_back may move the vector's elements.
        Found = FindCounterLocked(Key);
        if (Found < 0)
            break;
        TCounter& Counter = Counters[static_cast<std::size_t>(Found)];
        // At INT_MAX - 1 no further number is handed out, so Number + 1 cannot overflow.
        if (Counter.Number >= INT_MAX - 1)
            break;
        const int Number = Counter.Number + 1;
        const fs::path File = SequenceFileName(Folder, Prefix, Extension, Number);
        // O_EXCL succeeds only when the file does not exist. The empty placeholder is recorded, so
        // GiveBackSequenceNumber can remove it.
        const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd >= 0) {
            ::close(Fd);
            Counter.Number = Number;
            Counter.LastReservedPath = File.string();
            Counter.LastReservedNumber = Number;
            Index = Found;
            return Number;
        }
        if (errno != EEXIST) {
            // The folder is missing or not writable: the caller's own file creation
            // will report that; the number itself is still the next one.
            Counter.Number = Number;
            Counter.LastReservedPath.clear();
            Counter.LastReservedNumber = -1;
            Index = Found;
            return Number;
        }
        // Someone else (another component or process) has written files here
        // since the last scan: catch up with the folder once, then step on.
        Counter.Number = Number;
        if (!Rescanned) {
            Rescanned = true;
            Lock.unlock();
            ScanSequenceNumbers(Folder, Prefix, Extension);
        }
    }
    std::string Shown = Key;
    // The NUL separators are shown as '|' in the log, so folder "/tmp/x", prefix "img" and
    // extension "jpg" appear as "/tmp/x|img|jpg".
    std::replace(Shown.begin(), Shown.end(), '\0', '|');
    WriteLog('\0', kLogRed, "ERROR: sequential file count not found: " + Shown);
    Index = -1;
    return std::nullopt;
}

int TSyncManager::SequenceNumberAt(int Index) const
{
    std::lock_guard<std::mutex> Lock(SequenceMutex);
    // -1 is returned for an index that names no counter, including the -1 from a failed
    // NextSequenceNumber.
    if (Index < 0 || Index >= static_cast<int>(Counters.size()))
        return -1;
    return Counters[static_cast<std::size_t>(Index)].Number;
}

void TSyncManager::GiveBackSequenceNumber(int Index, int Number)
{
    std::lock_guard<std::mutex> Lock(SequenceMutex);
    if (Index < 0 || Index >= static_cast<int>(Counters.size()))
        return;
    TCounter& Counter = Counters[static_cast<std::size_t>(Index)];
    // Only the counter's current last number can be given back: with the counter at 43, giving
    // back 43 resets it to 42, while giving back 41 does nothing.
    if (Number <= 0 || Counter.Number != Number)
        return;
    if (Counter.LastReservedNumber == Number && !Counter.LastReservedPath.empty()) {
        // Remove our placeholder only while it is still empty: a file with
        // content belongs to whoever wrote it.
        struct stat St {};
        // lstat does not follow links, so only an empty regular file at the reserved path is
        // unlinked; a link or a written file stays.
        if (::lstat(Counter.LastReservedPath.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_size == 0)
            ::unlink(Counter.LastReservedPath.c_str());
    }
    Counter.LastReservedPath.clear();
    Counter.LastReservedNumber = -1;
    Counter.Number = Number - 1;
}

// --- temporary files ----------------------------------------------------------------

fs::path TSyncManager::TempFolder()
{
    return ProcessTempFolder();
}

std::string TSyncManager::FindTempFile(const std::string& Tag) const
{
    std::lock_guard<std::mutex> Lock(TempMutex);
    for (const auto& Entry : TempFiles_)
        if (Entry.second == Tag)
            return Entry.first;
    return {};
}

std::string TSyncManager::MakeTempFile(const std::string& Tag)
{
    const fs::path Folder = ProcessTempFolder();
    if (Folder.empty())
        return {};
    // The prefix keeps the tag's first three characters minus '/' and NUL, so "abc/def" gives
    // "abc" and "a/b" gives "ab".
    std::string Prefix;
    for (char C : Tag.substr(0, 3))
        if (C != '/' && C != '\0')
            Prefix += C;
    std::string Template = (Folder / (Prefix + "XXXXXX.tmp")).string();
    // The suffix length 4 keeps ".tmp" after the six random characters. Callers hold TempMutex
    // while the file is recorded.
    const int Fd = ::mkstemps(Template.data(), 4);
    if (Fd < 0)
        return {};
    ::close(Fd);
    // The file is left empty and recorded with its tag; the destructor unlinks it.
    TempFiles_.emplace_back(Template, Tag);
    return Template;
}

std::string TSyncManager::NewTempFile(const std::string& Tag)
{
    std::lock_guard<std::mutex> Lock(TempMutex);
    // An existing file for the tag is returned again, so the same tag always maps to one file for
    // the manager's life.
    for (const auto& Entry : TempFiles_)
        if (Entry.second == Tag)
            return Entry.first;
    return MakeTempFile(Tag);
}

std::string TSyncManager::NewUniqueTempFile(const std::string& Tag)
{
    std::lock_guard<std::mutex> Lock(TempMutex);
    return MakeTempFile(Tag);
}

std::vector<std::string> TSyncManager::TempFiles() const
{
    std::lock_guard<std::mutex> Lock(TempMutex);
    std::vector<std::string> Paths;
    for (const auto& Entry : TempFiles_)
        Paths.push_back(Entry.first);
    return Paths;
}

} // namespace quorvid::orvex

// The process-wide synchronisation manager of the capture components.
//
// It keeps the live engines, schedules the device rescan after device-change
// notices, releases synchronized engines together, starts the previews that
// asked to start by themselves, hands out sequential file numbers and owns the
// component's temporary files.
//
// Lifetime: engines hold it through a shared_ptr; it is created by the first
// component and goes away with the last one, so no component can outlive it.
// Its 300 ms timer and its first-idle pass run on the GUI thread (the thread
// of the Qt application); without a Qt application nothing ticks by itself and
// callers drive TimerTick() by hand. The timer runs only while it has
// something to watch (a rescan due, an engine waiting for a synchronized
// start): an idle program is not woken three times a second for nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/TaskWorker.h"

class QTimer;
class QObject;

namespace quorvid::platform::media {
class DeviceChangeMonitor;
}

namespace quorvid::orvex {

struct TEngineLife;
class TOrvexEngineRuntime;

// Runs Work on the GUI thread: at once when called there (or when there is no
// Qt application), else queued to the GUI loop.
void RunOnGuiThread(std::function<void()> Work);
bool IsGuiThread();

class TSyncManager : public std::enable_shared_from_this<TSyncManager> {
public:
    // The process's manager, created on first use (by the first component).
    static std::shared_ptr<TSyncManager> Acquire();
    // The manager when one exists (no creation).
    static std::shared_ptr<TSyncManager> Current();

    ~TSyncManager();
    TSyncManager(const TSyncManager&) = delete;
    TSyncManager& operator=(const TSyncManager&) = delete;

    // --- engines ---
    // Returns the engine's id: ids grow with every engine the manager takes, so
    // no two engines it has known share one, even after one has left.
    int AddEngine(const std::weak_ptr<TEngineLife>& Engine);
    void RemoveEngine(const TOrvexEngineRuntime* Engine);
    int EngineCount() const;
    // Live engines (not being destroyed), in list order.
    std::vector<TOrvexEngineRuntime*> LiveEngines() const;

    // --- timer and idle ---
    // One tick of the 300 ms timer: looks at one engine (synchronized start),
    // and, independently of that walk, runs a due device rescan. GUI thread.
    void TimerTick();
    // The first-idle pass: deferred device selection and auto-started previews.
    void AutoStartPreviews();
    // Any thread: there is something for the timer to watch (a scheduled
    // rescan, an engine waiting for its synchronized start). Starts the timer
    // on the GUI thread unless it runs; the tick that finds nothing left to
    // watch stops it again.
    void WakeTimer();
    // GUI thread: the timer runs (false without a Qt application).
    bool TimerRunning() const;

    // --- device changes ---
    // Any thread (the manager's device watcher calls it). A burst of notices
    // yields one rescan 2000 ms after the last.
    void ScheduleRescan();
    // Runs the rescan when it is due (GUI thread): rebuilds the capture lists
    // once each, reselects the device of every live component on an arrival
    // and raises each arrival and removal on every live component. True when
    // it ran.
    bool RescanDevices();
    int RescanState() const { return RescanState_.load(); }

    // --- synchronized start ---
    // Releases the synchronized engines together once all of them are built.
    // A synchronized engine that never gets there no longer blocks the others
    // for ever: after SyncStartTimeoutMs the built ones are released and the
    // stragglers are reported.
    void SynchronizedStart();
    void SetSyncStartTimeoutMs(std::uint64_t Ms) { SyncStartTimeoutMs = Ms; }

    // --- sequential file numbers ---
    // The file a number stands for: Folder/Prefix + the number padded to six
    // digits + "." + Extension.
    static std::filesystem::path SequenceFileName(const std::filesystem::path& Folder,
                                                  const std::string& Prefix, const std::string& Extension,
                                                  int Number);
    // The next free number for (Folder, Prefix, Extension). The file it names is
    // created empty (O_CREAT|O_EXCL) so that neither another component nor
    // another process can take the same name; numbers whose file exists are
    // skipped. When the folder cannot be written the number is still returned
    // (unreserved: the caller's own file creation reports that). Index names
    // the counter for SequenceNumberAt and GiveBackSequenceNumber.
    // Empty, with Index -1, when no number is left to hand out: the caller
    // must not write a file then (it refuses the operation with a report),
    // since any number it chose could be a file that exists.
    [[nodiscard]] std::optional<int> NextSequenceNumber(const std::filesystem::path& Folder,
                                                        const std::string& Prefix,
                                                        const std::string& Extension, int& Index);
    void ScanSequenceNumbers(const std::filesystem::path& Folder, const std::string& Prefix,
                             const std::string& Extension);
    int SequenceNumberAt(int Index) const;
    // Gives Number back when it is still the counter's last number; its empty
    // placeholder file is removed then. Any other number is left alone, so a
    // give-back can never make a number in use be handed out again.
    void GiveBackSequenceNumber(int Index, int Number);

    // --- temporary files ---
    // The process's private temporary folder ($TMPDIR/quorvid-<uid>/<pid>-XXXXXX,
    // mode 0700); empty when it cannot be made.
    std::filesystem::path TempFolder();
    std::string FindTempFile(const std::string& Tag) const;
    // The file recorded for Tag, or a new empty file in the private folder named
    // from the tag's first three characters; "" when none can be made.
    std::string NewTempFile(const std::string& Tag);
    // A new file for every call (for outputs two components may write at once).
    std::string NewUniqueTempFile(const std::string& Tag);
    std::vector<std::string> TempFiles() const;

    // --- replaceable for tests -------------------------------------------------
    // Milliseconds on the manager's clock (any thread).
    std::int64_t Now() const;
    // The millisecond clock of rescans and synchronized starts (the monotonic
    // clock unless replaced).
    using TClock = std::function<std::int64_t()>;
    void SetClock(TClock Clock);
    // What a rescan runs to find arrivals and removals (RescanCaptureDevices
    // of the device lists unless replaced).
    using TDeviceRescan = std::function<std::vector<TDeviceChange>()>;
    void SetDeviceRescan(TDeviceRescan Rescan);

private:
    TSyncManager();
    void Start();
    // GUI thread: stops the timer when nothing is left to watch.
    void DozeWhenIdle();
    bool AnyEngineWaitingForSyncStart() const;
    std::string MakeTempFile(const std::string& Tag);

    struct TCounter {
        std::string Folder;
        std::string Prefix;
        std::string Extension;
        int Number = 0;
        std::string LastReservedPath;
        int LastReservedNumber = -1;
    };
    int FindCounterLocked(const std::string& Key) const;
    static std::string CounterKey(const std::filesystem::path& Folder, const std::string& Prefix,
                                  const std::string& Extension);

    TCSList<std::weak_ptr<TEngineLife>> Engines;
    std::atomic<int> NextEngineId{0};
    std::size_t Cursor = 0; // GUI thread only
    std::atomic<bool> Busy{false};
    std::atomic<bool> TickBusy{false};
    std::atomic<bool> AutoStartDone{false};
    // The timer runs or its start is queued; set by WakeTimer, cleared by the
    // tick that stops it.
    std::atomic<bool> TimerWanted{false};

    std::atomic<int> RescanState_{0};
    std::atomic<std::int64_t> RescanDeadline{0};
    std::mutex RescanMutex;

    mutable std::mutex SeamMutex;
    TClock Clock;
    TDeviceRescan DeviceRescan;

    std::optional<std::int64_t> SyncWaitStarted; // GUI thread only; empty: nobody waits
    std::uint64_t SyncStartTimeoutMs = 10000;

    mutable std::mutex SequenceMutex;
    std::vector<TCounter> Counters;
    std::unordered_map<std::string, int> CounterIndex;

    mutable std::mutex TempMutex;
    std::vector<std::pair<std::string, std::string>> TempFiles_; // path, tag

    // Made in Start and freed first in the destructor, so its notices never
    // reach a manager being freed.
    std::unique_ptr<platform::media::DeviceChangeMonitor> DeviceWatcher;

    QTimer* Timer = nullptr;
    QObject* Context = nullptr; // receiver of queued work; dies with the manager
};

} // namespace quorvid::orvex

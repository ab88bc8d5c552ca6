#pragma once
// The engine's analog TV tuner: tuning a channel of the chosen country's
// cable or antenna plan (or the frequency an override or a stored scan
// gives it), and the channel scan, one channel per 200 ms step.
//
// A tuner needs time to lock after a frequency change, and nothing may wait
// for it on the GUI thread: a step reads the signal of the channel the step
// before it tuned, reports that channel and tunes the next one; a channel
// tuned outside a scan is reported by a one-shot timer a little later.
//
// The machine-side store keeps, per country and input type, the channels a
// scan found with a signal ("AutoTune": pairs of 32-bit channel and
// frequency in Hz, little-endian) and the user's frequency overrides (one
// 32-bit value per channel, named by the channel number).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvex/runtime/EngineRuntime.h"
#include "orvex/runtime/TaskWorker.h"

namespace quorvid::platform {
class Timer;
class TimerClock;
} // namespace quorvid::platform
namespace quorvid::platform::media {
class AnalogTuner;
} // namespace quorvid::platform::media

namespace quorvid::orvex {

// The store's keys: the system tuning table of Country, the overrides of
// Country, each for an input type (0 cable, 1 antenna).
inline constexpr int kOverrideTuningSpaceOffset = 99'990'000;
std::string TuningSpaceKey(int TuningSpace, int InputType);
// "AutoTune" is user-editable: anything above this is not read.
inline constexpr std::size_t kMaxAutoTuneBytes = 64 * 1024;

using TChannelFrequencies = std::vector<std::pair<std::int32_t, std::int32_t>>;
// The pairs of an "AutoTune" value: whole pairs only (a partial one at the
// end is ignored). Nothing for a value that is not binary or too large.
std::optional<TChannelFrequencies> DecodeAutoTune(const std::vector<std::uint8_t>& Data);
std::vector<std::uint8_t> EncodeAutoTune(const TChannelFrequencies& Pairs);

// The step worker ("tuning", 200 ms): runs a scan step whenever none is in
// progress, suspends itself when no scan runs.
// A finished scan is announced by the worker once the channel events posted
// before have all been delivered, so the application sees it last.
class TAutoTuningStepThread : public TOrvexThread {
public:
    TAutoTuningStepThread(TOrvexEngineRuntime* Engine, std::atomic<bool>& Scanning,
                          std::atomic<bool>& StepInProgress, std::atomic<bool>& CompletionPending,
                          std::function<void()> RaiseCompleted, TNotificationMethod Mode,
                          platform::TimerClock* TimerClock);
    ~TAutoTuningStepThread() override;

protected:
    void RunPass(TNotificationMethod Mode) override;

private:
    std::atomic<bool>& Scanning_;
    std::atomic<bool>& StepInProgress_;
    std::atomic<bool>& CompletionPending_;
    const std::function<void()> RaiseCompleted_;
};

// What the engine keeps of its tuner (TOrvexEngine::Tuner, made with the
// engine). The scan fields are the step's alone while Scanning is set (the
// TV setters refuse then); otherwise the GUI thread's.
struct TTunerState {
    TTunerState();
    ~TTunerState();
    // The tuner of the bound TV card, opened by FindDeviceInterfaces.
    std::unique_ptr<platform::media::AnalogTuner> Device;
    // The clock of the tuning worker's timer form and of the signal read
    // after a tuning (the GUI loop's when null; tests give a fake one).
    platform::TimerClock* TimerClock = nullptr;
    std::atomic<bool> Scanning{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> StepInProgress{false};
    std::atomic<bool> CompletionPending{false};
    int ScanChannel = 0;
    int ScanLast = 0;
    int ScanCountry = 0;
    int ScanInputType = 0;
    bool PendingValid = false;       // a channel waits for its signal to be read
    bool PendingTuned = false;       // the tuner took its frequency
    std::int64_t PendingSinceMs = 0; // when it was tuned (monotonic clock)
    bool ScanOnWorkerThread = false; // the steps run on the worker's own thread
    TTVChannelInfo Pending;
    TChannelFrequencies Found;
    bool OverrideInUse = false;
    TTVChannelInfo Last;
    std::unique_ptr<TAutoTuningStepThread> Worker;
    std::unique_ptr<platform::Timer> SignalTimer;
};

} // namespace quorvid::orvex

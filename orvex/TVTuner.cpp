// The engine's TV tuner and channel scan (see TVTuner.h).

#include "orvex/TVTuner.h"

#include <cstring>

#include "orvex/Dialogs.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/runtime/Reports.h"
#include "platform/base/MonotonicClock.h"
#include "platform/media/devices/AnalogTuner.h"
#include "platform/media/devices/ChannelPlans.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/ui/Timer.h"

namespace quorvid::orvex {

namespace {

namespace media = quorvid::platform::media;

// Period in milliseconds between the scan worker's passes; ChannelScanStep also uses half of it
// (100 ms) as the least settling time a freshly tuned channel gets before a pass on the worker's
// own thread reads it.
constexpr int kStepIntervalMs = 200;
// A tuner locks within a few tens of milliseconds of a frequency change.
constexpr int kSignalDelayMs = 150;

// Only 0 maps to cable; every other value, 1 included, maps to antenna.
media::TunerInputType InputTypeOf(int InputType)
{
    return InputType == 0 ? media::TunerInputType::Cable : media::TunerInputType::Antenna;
}

// Reads four bytes as a little-endian 32-bit value, lowest byte first: bytes 0x10, 0x27, 0x00,
// 0x00 give 10000. The unsigned build-up avoids shifting into the sign bit before the final cast.
std::int32_t ReadLE(const std::uint8_t* At)
{
    return static_cast<std::int32_t>(std::uint32_t(At[0]) | std::uint32_t(At[1]) << 8 |
                                     std::uint32_t(At[2]) << 16 | std::uint32_t(At[3]) << 24);
}

// Inverse of ReadLE: appends exactly four bytes, least significant first, so AppendLE(Out, 10000)
// adds 0x10, 0x27, 0x00, 0x00.
void AppendLE(std::vector<std::uint8_t>& Out, std::int32_t Value)
{
    const auto V = static_cast<std::uint32_t>(Value);
    for (int Shift = 0; Shift < 32; Shift += 8)
        Out.push_back(std::uint8_t(V >> Shift));
}

} // namespace

// --- store --------------------------------------------------------------------------------

std::string TuningSpaceKey(int TuningSpace, int InputType)
{
    // The input type is flipped into the key's suffix, so input type 0 ends in "-1" and 1 ends in
    // "-0": tuning space 5 with input 0 gives "...TS5-1\". The override store reuses this with the
    // country shifted by kOverrideTuningSpaceOffset.
    return "\\Software\\Microsoft\\TV System Services\\TVAutoTune\\TS" + std::to_string(TuningSpace) + "-" +
           std::to_string(1 - InputType) + "\\";
}

// Splits the stored blob into 8-byte records, each a channel then a frequency in Hz. Data larger
// than kMaxAutoTuneBytes gives no table. Trailing bytes short of a full record are dropped, so 20
// bytes give two pairs. Empty data gives an empty table, not a failure.
std::optional<TChannelFrequencies> DecodeAutoTune(const std::vector<std::uint8_t>& Data)
{
    if (Data.size() > kMaxAutoTuneBytes)
        return std::nullopt;
    TChannelFrequencies Pairs;
    for (std::size_t At = 0; At + 8 <= Data.size(); At += 8)
        Pairs.emplace_back(ReadLE(Data.data() + At), ReadLE(Data.data() + At + 4));
    return Pairs;
}

// Produces the layout DecodeAutoTune reads: 8 bytes per pair, channel first, in the order of
// Pairs.
std::vector<std::uint8_t> EncodeAutoTune(const TChannelFrequencies& Pairs)
{
    std::vector<std::uint8_t> Out;
    Out.reserve(Pairs.size() * 8);
    for (const auto& [Channel, Hz] : Pairs) {
        AppendLE(Out, Channel);
        AppendLE(Out, Hz);
    }
    return Out;
}

// --- step worker ----------------------------------------------------------------------------

TAutoTuningStepThread::TAutoTuningStepThread(TOrvexEngineRuntime* Engine, std::atomic<bool>& Scanning,
                                             std::atomic<bool>& StepInProgress,
                                             std::atomic<bool>& CompletionPending,
                                             std::function<void()> RaiseCompleted, TNotificationMethod Mode,
                                             platform::TimerClock* TimerClock)
    : TOrvexThread("tuning", kStepIntervalMs, Engine, Mode, TimerClock), Scanning_(Scanning),
      StepInProgress_(StepInProgress), CompletionPending_(CompletionPending),
      RaiseCompleted_(std::move(RaiseCompleted))
{
}

TAutoTuningStepThread::~TAutoTuningStepThread()
{
    Shutdown();
}

// The checks run in priority order. Shutdown of the engine stops the worker in the way its mode
// needs. A pending completion is raised only once the engine's event queue is empty, so it follows
// the last channel event; exchange(false) lets only one pass raise it. With no scan the worker
// suspends. While a step still runs no new one is queued, so steps never overlap.
void TAutoTuningStepThread::RunPass(TNotificationMethod Mode)
{
    if (Component->Destroying.load()) {
        if (Mode == nm_Timer)
            DisableTimer();
        else
            Terminate();
        return;
    }
    if (CompletionPending_.load()) {
        if (Component->QueuedEventCount() == 0 && CompletionPending_.exchange(false))
            RaiseCompleted_();
        return;
    }
    if (!Scanning_.load()) {
        Suspend();
        return;
    }
    if (!StepInProgress_.load())
        Component->ExecuteTask(tc_ChannelScanStep);
}

TTunerState::TTunerState() = default;

// Releasing the worker first stops further ChannelScanStep calls before the signal timer and the
// rest of the state are destroyed.
TTunerState::~TTunerState()
{
    // The worker's thread goes before the state its steps use.
    Worker.reset();
    SignalTimer.reset();
}

// --- engine -----------------------------------------------------------------------------------

void TTunerStateDeleter::operator()(TTunerState* State) const
{
    delete State;
}

std::unique_ptr<TTunerState, TTunerStateDeleter> NewTunerState()
{
    return std::unique_ptr<TTunerState, TTunerStateDeleter>(new TTunerState);
}

// The device is dropped before the checks, so a missing tuner, an unavailable TV tuner or no video
// device leaves Device empty rather than pointing at an earlier card.
void TOrvexEngine::FindTVTuner()
{
    TTunerState& S = *Tuner;
    if (S.Scanning.load())
        return; // the scan's tuner stays while its graph is rebuilt around it
    S.Device.reset();
    if (!TVTunerAvailable || VideoDeviceInEffect < 0)
        return;
    const auto List = VideoCaptureDevices();
    const auto Entry = List ? List->InfoAt(VideoDeviceInEffect) : std::nullopt;
    if (Entry && Entry->Device)
        S.Device = media::OpenAnalogTuner(*Entry->Device);
}

// True only when the current input is found among the listed inputs and is a tuner input. An
// unreadable current input or an index absent from the list gives false.
bool TOrvexEngine::TunerInputSelected() const
{
    if (!VideoControls)
        return false;
    const std::optional<int> Current = VideoControls->currentInput();
    if (!Current)
        return false;
    for (const media::VideoInputInfo& Input : VideoControls->inputs())
        if (Input.index == *Current)
            return Input.type == media::VideoInputType::Tuner;
    return false;
}

int TOrvexEngine::TVCountry() const
{
    return media::ResolveCountry(Surface.TVCountryCode);
}

// Returns true, after reporting an error, while a channel scan runs; callers use it to refuse TV
// commands then.
bool TOrvexEngine::TVCommandRefused()
{
    return Report(Tuner->Scanning.load(), sev_Error, "TV commands not allowed during tv auto tuning",
                  e_tv_command_not_allowed_during_tv_tuning);
}

// A stored AutoTune value that is not binary or does not decode is reported and ignored. Only an
// entry for this channel with a positive frequency is used, and the first such entry wins when a
// channel appears twice. Anything else falls back to the country's channel plan, which may also
// have no frequency.
std::optional<std::int64_t> TOrvexEngine::SystemTableFrequency(int Country, int InputType, int Channel)
{
    // A scan's findings first, then the national plan.
    TRegistry2 Registry(true);
    const std::string Key = TuningSpaceKey(Country, InputType);
    if (Registry.OpenKey(Key, false) && Registry.ValueExists("AutoTune")) {
        std::vector<std::uint8_t> Data;
        TRegDataKind Kind = rdUnknown;
        std::optional<TChannelFrequencies> Pairs;
        if (Registry.ReadRaw("AutoTune", Data, Kind) && Kind == rdBinary)
            Pairs = DecodeAutoTune(Data);
        if (Report(!Pairs, sev_Warning,
                   "the stored \"AutoTune\" of " + Key + " is not a channel table, not used",
                   e_value_out_of_range))
            Pairs.reset();
        if (Pairs)
            for (const auto& [Stored, Hz] : *Pairs)
                if (Stored == Channel && Hz > 0)
                    return Hz;
    }
    return media::ChannelCarrierHz(Country, InputTypeOf(InputType), Channel);
}

// Overrides live under the offset tuning space, one integer value per channel, named by its
// decimal number: channel 5 reads value "5". A missing key or value gives no override.
std::optional<std::int32_t> TOrvexEngine::StoredOverride(int Country, int InputType, int Channel)
{
    TRegistry2 Registry(true);
    std::int32_t Hz = 0;
    if (!Registry.OpenKey(TuningSpaceKey(Country + kOverrideTuningSpaceOffset, InputType), false) ||
        !Registry.ReadInteger(std::to_string(Channel), Hz))
        return std::nullopt;
    return Hz;
}

// Needs an open tuner whose info can be read, and a positive frequency within its inclusive low to
// high range. With no tuner every value is unusable. The warning is issued only when the caller
// asks for it.
bool TOrvexEngine::OverrideUsable(std::int64_t Hz, bool Warn)
{
    media::AnalogTunerInfo Info;
    const bool InRange = Tuner->Device && Tuner->Device->info(Info) == media::DeviceStatus::Ok &&
                         Hz >= Info.lowHz && Hz <= Info.highHz;
    if (Hz > 0 && InRange)
        return true;
    if (Warn)
        Report(true, sev_Warning,
               "TV frequency override " + std::to_string(Hz) + " Hz ignored: outside the tuner's range",
               e_value_out_of_range);
    return false;
}

// Requires Tuner->Device to be set. When the lock state cannot be read, a positive signal strength
// from the tuner's info counts as signal present. A frequency that cannot be read is reported as
// 0.
void TOrvexEngine::ReadChannelSignal(TTVChannelInfo& Info)
{
    media::AnalogTuner& Device = *Tuner->Device;
    bool Locked = false;
    media::AnalogTunerInfo TunerInfo;
    if (Device.locked(Locked) == media::DeviceStatus::Ok)
        Info.SignalPresent = Locked;
    else
        Info.SignalPresent = Device.info(TunerInfo) == media::DeviceStatus::Ok && TunerInfo.signal > 0;
    std::int64_t Hz = 0;
    Info.VideoFrequency = Device.frequency(Hz) == media::DeviceStatus::Ok ? static_cast<int>(Hz) : 0;
    Info.AudioFrequency = 0; // V4L2 tuners do not report the sound carrier
}

// Nothing is tuned while the engine is being destroyed, with no tuner, during a scan, or with a
// non-tuner input selected. The target is the table frequency (-1 when the country has no plan),
// replaced by a stored override only if OverrideUsable accepts it. A target of zero or below is
// never sent to the tuner and keeps the OutOfRange status. A failed tuning is reported at once
// with no signal reading.
bool TOrvexEngine::TuneChannel(int Channel)
{
    if (Destroying.load() || !Tuner->Device || Tuner->Scanning.load())
        return false;
    if (Report(!TunerInputSelected(), sev_Info, "tuner input not selected", e_tuner_input_not_selected))
        return false;
    TBusyCursor Busy(*this);
    TTunerState& S = *Tuner;
    const int Country = TVCountry();
    const int InputType = Surface.TVInputType;
    TTVChannelInfo Info;
    Info.Channel = Channel;
    if (Report(!media::HasChannelPlan(Country), sev_Warning,
               "no TV channel plan for country " + std::to_string(Country), e_value_out_of_range)) {
        Info.TableFrequency = -1;
    } else if (const auto Hz = SystemTableFrequency(Country, InputType, Channel)) {
        Info.TableFrequency = static_cast<int>(*Hz);
    }
    std::int64_t Target = Info.TableFrequency;
    S.OverrideInUse = false;
    if (Surface.TVUseFrequencyOverrides)
        if (const auto Override = StoredOverride(Country, InputType, Channel))
            if (OverrideUsable(*Override, true)) {
                Info.OverrideFrequency = *Override;
                Target = *Override;
                S.OverrideInUse = true;
            }
    media::DeviceStatus Status = media::DeviceStatus::OutOfRange;
    if (Target > 0)
        Status = S.Device->setFrequency(Target);
    Report(Target <= 0, sev_Warning, "TV channel " + std::to_string(Channel) + " has no frequency",
           e_value_out_of_range);
    Report(Target > 0 && Status != media::DeviceStatus::Ok, sev_Warning,
           "TV channel " + std::to_string(Channel) + " not tuned: " + media::DeviceStatusText(Status),
           e_failed);
    if (Status != media::DeviceStatus::Ok) {
        // The signal the tuner still has belongs to another channel.
        S.Last = Info;
        // The lambda builds the event arguments in place from the info of this failed tuning.
        PostEventWithArgs(TOrvexEvent::OnTVChannelSelected, [&] {
            TEventArgs Args;
            Args.ChannelInfo = Info;
            return Args;
        }());
        return false;
    }
    // The signal is read once the tuner had time to lock, off this call.
    if (!S.SignalTimer)
        S.SignalTimer = std::make_unique<platform::Timer>(S.TimerClock);
    S.Pending = Info;
    S.PendingValid = true;
    S.SignalTimer->SetEnabled(false);
    S.SignalTimer->SetInterval(kSignalDelayMs);
    S.SignalTimer->SetOnTimer([this] {
        TTunerState& T = *Tuner;
        T.SignalTimer->SetEnabled(false);
        // By the time the timer fires a scan may have started, the tuner may be gone or the engine
        // may be shutting down; any of these drops the reading. Clearing PendingValid keeps one
        // tuning from being read twice.
        if (!T.PendingValid || !T.Device || T.Scanning.load() || Destroying.load())
            return;
        T.PendingValid = false;
        ReadChannelSignal(T.Pending);
        T.Last = T.Pending;
        TEventArgs Args;
        Args.ChannelInfo = T.Pending;
        PostEventWithArgs(TOrvexEvent::OnTVChannelSelected, std::move(Args));
    });
    S.SignalTimer->SetEnabled(true);
    return true;
}

void TOrvexEngine::RetuneCurrentChannel()
{
    if (Tuner->Device && TunerInputSelected())
        TuneChannel(Surface.TVChannel);
}

// Same as BeginChannelScan with its result discarded.
void TOrvexEngine::StartChannelScan()
{
    BeginChannelScan();
}

// The checks come first; the scan state is then reset, leaving the scan range at the plan's
// minimum to maximum. Scanning turns true only after the first channel was tuned, so a tuner that
// fails there leaves no scan running. The worker is created on the first scan and reused later,
// its mode and priority refreshed on every start.
bool TOrvexEngine::BeginChannelScan()
{
    TTunerState& S = *Tuner;
    if (Report(S.Scanning.load(), sev_Error, "TV commands not allowed during tv auto tuning",
               e_tv_command_not_allowed_during_tv_tuning))
        return false;
    if (Report(!GraphActive.load() || !S.Device, sev_Error, "start the preview first", e_start_preview_first))
        return false;
    if (Report(!TunerInputSelected(), sev_Error, "tuner input not selected", e_tuner_input_not_selected))
        return false;
    const int Country = TVCountry();
    const int InputType = Surface.TVInputType;
    const auto Range = media::ChannelMinMax(Country, InputTypeOf(InputType));
    if (Report(!Range, sev_Error, "no TV channel plan for country " + std::to_string(Country),
               e_value_out_of_range))
        return false;
    S.ScanCountry = Country;
    S.ScanInputType = InputType;
    S.ScanChannel = Range->minimum;
    S.ScanLast = Range->maximum;
    S.Found.clear();
    S.PendingValid = false;
    if (S.SignalTimer)
        S.SignalTimer->SetEnabled(false);
    S.StopRequested = false;
    S.StepInProgress = false;
    S.ScanOnWorkerThread = NotificationMethod() == nm_Thread;
    // The first channel is tuned now, so the first step finds it locked.
    if (!TuneScanChannel()) {
        Report(true, sev_Error, "the TV tuner does not answer", e_failed);
        return false;
    }
    S.Scanning = true;
    S.CompletionPending = false;
    if (!S.Worker)
        S.Worker = std::make_unique<TAutoTuningStepThread>(
            this, S.Scanning, S.StepInProgress, S.CompletionPending,
            [this] { Owner->Raise(Owner->OnTVChannelScanCompleted); }, NotificationMethod(),
            Tuner->TimerClock);
    S.Worker->SetMode(NotificationMethod());
    S.Worker->SetPriority(NotificationPriority());
    S.Worker->Start();
    TEventArgs Args;
    Args.MinChannel = Range->minimum;
    Args.MaxChannel = Range->maximum;
    PostEventWithArgs(TOrvexEvent::OnTVChannelScanStarted, std::move(Args));
    return true;
}

// Stamps the pending channel with the current time for the settling check in ChannelScanStep. A
// channel the plan lacks gets table frequency -1 and counts as tuned so the scan moves on. Only
// Gone or Failed return false and end the scan. Any other non-Ok status continues the scan with
// PendingTuned false, and that channel is reported without a signal.
bool TOrvexEngine::TuneScanChannel()
{
    TTunerState& S = *Tuner;
    TTVChannelInfo Info;
    Info.Channel = S.ScanChannel;
    // The scan looks at the plan itself, not at what an earlier scan stored.
    const auto Hz = media::ChannelCarrierHz(S.ScanCountry, InputTypeOf(S.ScanInputType), S.ScanChannel);
    Info.TableFrequency = Hz ? static_cast<int>(*Hz) : -1;
    S.Pending = Info;
    S.PendingValid = true;
    S.PendingTuned = false;
    S.PendingSinceMs = platform::monotonicMs();
    if (!Hz)
        return true; // a gap in the plan: reported without a signal
    const media::DeviceStatus Status = S.Device->setFrequency(*Hz);
    if (Status == media::DeviceStatus::Gone || Status == media::DeviceStatus::Failed)
        return false;
    S.PendingTuned = Status == media::DeviceStatus::Ok;
    return true;
}

// Losing the graph or the tuner ends the scan without a completion event. The TStepEnd guard
// clears StepInProgress on every return, which RunPass relies on to queue the next step.
void TOrvexEngine::ChannelScanStep()
{
    TTunerState& S = *Tuner;
    if (!GraphActive.load() || !S.Device) {
        S.Scanning = false;
        S.StopRequested = false;
        return;
    }
    S.StepInProgress = true;
    struct TStepEnd {
        std::atomic<bool>& Flag;
        ~TStepEnd() { Flag = false; }
    } End{S.StepInProgress};
    if (!S.Scanning.load())
        return;
    // The worker's own thread makes its first pass as soon as it starts,
    // just after the first channel was tuned: that channel too gets its
    // whole step to lock, or a station on it goes unfound.
    if (S.ScanOnWorkerThread && S.PendingValid &&
        platform::monotonicMs() - S.PendingSinceMs < kStepIntervalMs / 2)
        return;
    // Each step first reports the channel tuned by the previous one and only then tunes the next,
    // so the tuner gets a whole step interval to lock. Found keeps the plan frequency, not the one
    // the tuner reports.
    if (S.PendingValid) {
        TTVChannelInfo Info = S.Pending;
        S.PendingValid = false;
        if (S.PendingTuned)
            ReadChannelSignal(Info);
        else
            Info.SignalPresent = false;
        // A card that went away ends the scan without another word.
        if (!GraphActive.load() || !S.Scanning.load()) {
            S.Scanning = false;
            return;
        }
        if (Info.SignalPresent)
            S.Found.emplace_back(Info.Channel, Info.TableFrequency);
        S.Last = Info;
        TEventArgs Args;
        Args.ChannelInfo = Info;
        PostEventWithArgs(TOrvexEvent::OnTVChannelSelected, std::move(Args));
    }
    // The end check follows the increment: with a range of 2 to 69, the step that reports channel
    // 69 sets ScanChannel to 70, which exceeds ScanLast. A stop request also ends the scan here,
    // after the current channel was reported, and what was found so far is still stored.
    ++S.ScanChannel;
    if (S.StopRequested.load() || S.ScanChannel > S.ScanLast) {
        StoreAutoTune();
        if (!GraphActive.load() || !S.Scanning.load())
            return;
        // The completion event is not raised here; RunPass raises it once the channel events
        // posted before it have drained.
        S.CompletionPending = true;
        S.Scanning = false;
        S.StopRequested = false;
        return;
    }
    if (!TuneScanChannel()) {
        S.Scanning = false;
        S.StopRequested = false;
    }
}

// Overwrites AutoTune for the scanned country and input with what was found, even when nothing was
// found. SystemTableFrequency reads this table later, before the national plan.
void TOrvexEngine::StoreAutoTune()
{
    TTunerState& S = *Tuner;
    TRegistry2 Registry(true);
    const std::vector<std::uint8_t> Data = EncodeAutoTune(S.Found);
    const bool Stored = Registry.OpenKey(TuningSpaceKey(S.ScanCountry, S.ScanInputType), true) &&
                        Registry.WriteBinary("AutoTune", Data.data(), Data.size());
    Report(!Stored, sev_Warning, "the channels found could not be stored", e_failed);
}

// Only sets a flag; the scan ends on its next step, which still stores the findings and raises
// completion.
bool TOrvexEngine::RequestScanStop()
{
    if (!Tuner->Scanning.load())
        return false;
    Tuner->StopRequested = true;
    return true;
}

// A frequency of -1 deletes the channel's override. Without a tuner only positive values are
// accepted; with one, the value must fit the tuner's range. A stored change to the current channel
// is applied at once when overrides are in use.
void TOrvexEngine::SetTVOverride(int Channel, int Frequency)
{
    const int Country = TVCountry();
    const int InputType = Surface.TVInputType;
    TRegistry2 Registry(true);
    const std::string Key = TuningSpaceKey(Country + kOverrideTuningSpaceOffset, InputType);
    if (Frequency == -1) {
        if (Registry.OpenKey(Key, false))
            Registry.DeleteValue(std::to_string(Channel));
    } else {
        // 0 and other values a tuner cannot take would tune to nothing.
        if (!Tuner->Device) {
            if (Report(Frequency <= 0, sev_Warning,
                       "TV frequency override " + std::to_string(Frequency) + " Hz refused",
                       e_value_out_of_range))
                return;
        } else if (!OverrideUsable(Frequency, false)) {
            Report(true, sev_Warning,
                   "TV frequency override " + std::to_string(Frequency) +
                       " Hz refused: outside the tuner's range",
                   e_value_out_of_range);
            return;
        }
        if (Report(!Registry.OpenKey(Key, true) || !Registry.WriteInteger(std::to_string(Channel), Frequency),
                   sev_Warning, "TV frequency override not stored", e_failed))
            return;
    }
    // A running scan owns the tuner: the value waits for the next tuning.
    if (Channel == Surface.TVChannel && Surface.TVUseFrequencyOverrides && !Tuner->Scanning.load())
        RetuneCurrentChannel();
}

// Returns false when there is no override key or it cannot be deleted. Retuning and the preview
// refresh happen only when the current channel was tuned to an override; retuning is skipped
// during a scan.
bool TOrvexEngine::ClearTVOverrides()
{
    TRegistry2 Registry(true);
    const std::string Key = TuningSpaceKey(TVCountry() + kOverrideTuningSpaceOffset, Surface.TVInputType);
    if (!Registry.KeyExists(Key))
        return false;
    if (Report(!Registry.DeleteKey(Key), sev_Warning, "TV frequency overrides not cleared", e_failed))
        return false;
    if (Tuner->OverrideInUse) {
        Tuner->OverrideInUse = false;
        if (!Tuner->Scanning.load())
            RetuneCurrentChannel();
        RefreshPreview("scf");
    }
    return true;
}

} // namespace quorvid::orvex

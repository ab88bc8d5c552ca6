// The engine's construction and teardown, its defaults, the runtime's hooks,
// the Windows Media probe and the grabber callbacks that are not about
// frames (samples, notifications, DV dates).

#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "orvex/FramePipeline.h"
#include "orvex/Orvex.h"
#include "orvex/Reencode.h"
#include "orvex/TVTuner.h"
#include "orvex/devices/MediaTypes.h"
#include "orvex/devices/NameTables.h"
#include "orvex/filters/DVDateTime.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/MonotonicClock.h"
#include "platform/log/Log.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/asf/AsfWriter.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog("orvex.engine");

// The synchronisation manager's sequential counters, as the captures see them.
class TManagerSequence : public TSequenceSource {
public:
    // Holds only a weak reference, so this source does not keep the synchronisation manager alive.
    // Each call locks it again and fails, or does nothing, once the manager is gone.
    explicit TManagerSequence(std::weak_ptr<TSyncManager> Manager) : Manager_(std::move(Manager)) {}

    // Asks the manager for the next free number for this folder, prefix and extension, and fills
    // Out with the number, the manager's index for it and the file name built from them. On
    // failure it sets Error and leaves Out untouched. For example, Folder "/v", Prefix "cap" and
    // Extension "avi" with no number left give "no sequential number is left for /v/cap*.avi".
    bool Reserve(const std::filesystem::path& Folder, const std::string& Prefix, const std::string& Extension,
                 TSequenceReservation& Out, std::string& Error) override
    {
        std::shared_ptr<TSyncManager> Manager = Manager_.lock();
        if (!Manager) {
            Error = "no sequential numbers without the synchronisation manager";
            return false;
        }
        // The manager fills Index when it hands out a number. Out.Index keeps it so that GiveBack
        // can return the number to the same place.
        int Index = -1;
        const std::optional<int> Number = Manager->NextSequenceNumber(Folder, Prefix, Extension, Index);
        if (!Number) {
            Error = "no sequential number is left for " + (Folder / Prefix).string() + "*." + Extension;
            return false;
        }
        Out.Number = *Number;
        Out.Index = Index;
        Out.File = TSyncManager::SequenceFileName(Folder, Prefix, Extension, *Number);
        return true;
    }

    // Returns a number reserved by Reserve, using the index and number stored in the reservation.
    // When the manager no longer exists, the number is silently dropped.
    void GiveBack(const TSequenceReservation& Reservation) override
    {
        if (std::shared_ptr<TSyncManager> Manager = Manager_.lock())
            Manager->GiveBackSequenceNumber(Reservation.Index, Reservation.Number);
    }

private:
    std::weak_ptr<TSyncManager> Manager_;
};

} // namespace

// Empties the record. The filter and context pointers are released, the handler's Release runs,
// and Kind -1 marks the record as holding no filter of any kind.
void TOwnFilter::Clear()
{
    Filter.reset();
    Handler.Release();
    Context.reset();
    Kind = -1;
}

// --- construction and teardown ----------------------------------------------

TOrvexEngine::TOrvexEngine(TOrvex* Component) : Owner(Component)
{
    // The error_code overload does not throw. If the working folder cannot be read, it yields an
    // empty path, so both folders below start empty.
    std::error_code Ignored;
    const std::string Here = std::filesystem::current_path(Ignored).string();
    Settings.StoragePath = Here;
    Settings.VideoFromImages_SourceDirectory = Here;
    GraphState = 0;
    EngineState = es_Idle;
    ActivationState = as_None;
    PreviewPending = false;
    ResetFrameSlots();
    // The engine can exist without a component (Owner null). In that case the overlay keeps its
    // own default font and colour.
    if (Owner) {
        const QFont Font = Owner->font();
        Overlay.Update([&](TOverlaySettings& S) {
            S.TextFont = Font;
            S.TextFontColor = ColorFromTColor(0x00FFFF00);
        });
    }
    ResetRunCounters();
}

// Teardown runs here even when the owner never stopped the engine. StopEngine may therefore run
// twice, and EngineReady's exchange keeps the device tables from being saved a second time.
TOrvexEngine::~TOrvexEngine()
{
    StopEngine();
}

// The runtime starts first. The sequence source is then built around whatever synchronisation
// manager exists at that point, and only as a weak reference. EngineReady is set last, so a
// StopEngine that follows a start that did not finish saves no device tables.
void TOrvexEngine::StartEngine()
{
    StartRuntime();
    RestoreSpeakersOnce();
    Sequence_ = std::make_unique<TManagerSequence>(SyncManager());
    ClearGraph(true);
    for (int Location = 0; Location < kThirdPartyLocations; ++Location)
        ThirdPartyFilter_ClearList(Location);
    EngineReady = true;
}

void TOrvexEngine::StopEngine()
{
    // Streams may still be drawing: they must see Destroying before anything
    // they read goes, and the graph's streaming threads must have ended
    // before the settings, slots and font are freed. The device tables are
    // saved before the runtime stops (the last one takes the device lists
    // down, and without them there is no key to save under), but after
    // Destroying is set, so no handler runs once destruction has begun.
    Destroying = true;
    // exchange returns the previous value and clears the flag in one step. Only the first stop
    // after a completed StartEngine saves, and any later call skips the save.
    if (EngineReady.exchange(false))
        SaveDeviceTablesAndGlobals();
    StopRuntime();
    // The tuning worker may be inside a step: it ends before the graph goes.
    Tuner->Worker.reset();
    // A re-encoding cut off here keeps its source; its private file goes.
    CancelReencoding("the component is closing");
    // The graph is cleared only after the runtime, the tuning worker and any re-encoding have
    // stopped. The sequence source goes after the graph, so nothing built by the graph is left to
    // reserve numbers through it.
    ClearGraph(true);
    Sequence_.reset();
}

// Only the selected-device tables are written here. The format lists need no save at this point.
void TOrvexEngine::SaveDeviceTablesAndGlobals()
{
    // The discovered format lists are already stored when they are made.
    SaveSelectedDeviceTables();
}

// --- reports -----------------------------------------------------------------

bool TOrvexEngine::Report(bool Condition, int Severity, const std::string& Message, TLogType Code)
{
    // Returns whatever ReportIf returns for this engine, so callers can branch on the report's
    // outcome.
    return ReportIf(this, Condition, Severity, Message, Code);
}

// Writes Message to the log with a '\0' severity character under kLogDefault, without going
// through Report.
void TOrvexEngine::Trace(const std::string& Message)
{
    WriteLog('\0', kLogDefault, Message);
}

// The returned function captures this, so it must not be called after the engine is destroyed.
// Each call reports unconditionally, passing Condition true.
TReportFn TOrvexEngine::ReportFunction()
{
    return [this](TLogType Code, int Severity, const std::string& Message) {
        Report(true, Severity, Message, Code);
    };
}

// --- clocks --------------------------------------------------------------------

std::int64_t TOrvexEngine::TickNow() const
{
    // Ticks come from the synchronisation manager's clock while one exists, and otherwise from the
    // monotonic clock in milliseconds. NotifyCallback's 66-tick throttle relies on this value.
    if (std::shared_ptr<TSyncManager> Sync = SyncManager())
        return Sync->Now();
    return platform::monotonicMs();
}

// --- overlays and video processing ---------------------------------------------

void TOrvexEngine::UpdateOverlayNeeded()
{
    // Reads one snapshot of the overlay settings. An overlay is needed when text or shapes are
    // enabled, or when the component has an OnFrameOverlayUsingDC handler assigned.
    const auto Current = Overlay.Current();
    OverlayNeeded =
        Current->TextEnabled || Current->ShapeEnabled || (Owner && bool(Owner->OnFrameOverlayUsingDC));
}

void TOrvexEngine::SetTextOverlayString(const std::string& Text)
{
    // The template text is stored through Overlay itself. TextOverlayString reads it back from the
    // current snapshot.
    Overlay.SetTemplateText(Text);
}

std::string TOrvexEngine::TextOverlayString() const
{
    return Overlay.Current()->TemplateText;
}

void TOrvexEngine::SetCustomText(int Index, const std::string& Text)
{
    Overlay.SetCustomText(Index, Text);
}

TVideoProcessing TOrvexEngine::VideoProcessing() const
{
    // Returns a copy taken under ProcessingMutex, so the caller never sees a half-written value.
    std::lock_guard<std::mutex> Lock(ProcessingMutex);
    return Processing_;
}

void TOrvexEngine::SetVideoProcessing(const TVideoProcessing& Value)
{
    {
        std::lock_guard<std::mutex> Lock(ProcessingMutex);
        // An unchanged value returns before the generation counter moves, so the grabbers see no
        // new settings.
        if (Processing_ == Value)
            return;
        Processing_ = Value;
    }
    // The grabbers take the new settings with their next frame.
    ++ProcessingGeneration_;
}

// --- Windows Media probe ---------------------------------------------------------

bool TOrvexEngine::LoadWMVCore()
{
    // The elements behind the ASF writer, looked for once per process: the
    // ASF muxer whose files every reader takes whole, libavcodec's WMV2
    // encoder and the WMA encoder.
    static std::once_flag Once;
    // These statics are shared by every engine in the process. Available and Missing keep the
    // single probe's result for all later calls.
    static bool Available = false;
    static std::string Missing;
    // Only the call that ran the probe reports a failure. Each later call returns false silently,
    // so the error is logged once per process.
    bool ThisCallProbed = false;
    std::call_once(Once, [&] {
        ThisCallProbed = true;
        // If registering the ASF writer's elements fails, Missing names them. Otherwise
        // MissingAsfComponents lists what is absent, and an empty list means the writer can be
        // used.
        if (!media::asf::RegisterAsfElements())
            Missing = "the ASF writer's own elements";
        else
            Missing = media::asf::MissingAsfComponents();
        Available = Missing.empty();
    });
    if (!Available && ThisCallProbed)
        Report(true, sev_Error,
               "Windows Media elements not found (" + Missing + "). Install the GStreamer libav plugins.",
               e_library_not_found);
    return Available;
}

// --- sample callbacks (streaming threads) ----------------------------------------

void TOrvexEngine::SampleCallbackSync(const TSampleArgs& Sample)
{
    // Runs on the streaming thread and calls the handler right there, before the sample is
    // released. Load takes the handler once, and that copy is the one called.
    if (Destroying.load() || !Owner)
        return;
    const auto& Slot = Sample.IsVideo ? Owner->OnSampleCapture_Video : Owner->OnSampleCapture_Audio;
    auto Handler = Slot.Load();
    if (!Handler)
        return;
    TSampleData Data;
    Data.Buffer = Sample.Buffer;
    Data.BufferSize = Sample.BufferSize;
    Data.DataLength = Sample.DataLength;
    Data.Format = Sample.Format;
    // The bitmap header is pointed into the sample's format only for video whose format kind is 0
    // or 1 and whose format exists. Audio always carries kind 7 and no header.
    if (Sample.IsVideo) {
        Data.FormatKind = FormatKindOf(Sample.Format);
        if (Sample.Format && (Data.FormatKind == 0 || Data.FormatKind == 1))
            Data.BitmapHeader = &Sample.Format->bitmap;
    } else {
        Data.FormatKind = 7;
    }
    Data.StartTime = Sample.StartTime;
    Data.StopTime = Sample.StopTime;
    (*Handler)(Owner, Data);
}

// Copies the sample into its stream's slot (0 video, 1 audio) so that FireSampleEvents can raise
// it later. Nothing is copied while no handler is assigned.
void TOrvexEngine::SampleCallbackAsync(const TSampleArgs& Sample)
{
    if (Destroying.load() || !Owner)
        return;
    const auto& Event = Sample.IsVideo ? Owner->OnSampleCapture_Video : Owner->OnSampleCapture_Audio;
    if (!Event)
        return;
    TSampleSlot& Slot = FramePipeline->SampleSlots[Sample.IsVideo ? 0 : 1];
    std::lock_guard<std::mutex> Lock(Slot.Mutex);
    // Each stream holds at most one pending copy. Samples that arrive before it is raised are
    // dropped, not queued.
    if (Slot.Ready)
        return; // the previous copy has not been raised yet
    // A null buffer or a negative BufferSize gives Size 0. DataLength is then clamped into
    // 0..Size: with BufferSize 4096, a DataLength of 5000 becomes 4096 and -1 becomes 0.
    const std::size_t Size = Sample.Buffer ? std::size_t(std::max(0, Sample.BufferSize)) : 0;
    Slot.Buffer.assign(Sample.Buffer, Sample.Buffer + Size);
    Slot.BufferSize = std::int32_t(Size);
    Slot.DataLength = std::clamp(Sample.DataLength, 0, std::int32_t(Size));
    Slot.HasFormat = Sample.Format != nullptr;
    if (Sample.Format)
        Slot.Format = *Sample.Format;
    Slot.FormatKind = Sample.IsVideo ? FormatKindOf(Sample.Format) : 7;
    Slot.StartTime = Sample.StartTime;
    Slot.StopTime = Sample.StopTime;
    Slot.Ready = true;
}

void TOrvexEngine::FireSampleEvents()
{
    // The InSampleEvent exchange makes the call non-reentrant. A handler that leads back here
    // returns at once, and the flag is cleared only after both streams are done.
    if (Destroying.load() || !Owner || FramePipeline->InSampleEvent.exchange(true))
        return;
    for (int Stream = 0; Stream < 2; ++Stream) {
        TSampleSlot& Slot = FramePipeline->SampleSlots[std::size_t(Stream)];
        // The copy is taken out whole, so the streaming thread can fill the
        // slot again while the handler reads this one.
        std::vector<std::uint8_t> Buffer;
        MediaType Format;
        TSampleData Data;
        bool HasFormat = false;
        {
            std::lock_guard<std::mutex> Lock(Slot.Mutex);
            if (!Slot.Ready)
                continue;
            // swap moves the bytes out without copying and leaves the slot holding the local
            // vector's empty buffer. The next sample then refills it.
            Buffer.swap(Slot.Buffer);
            Format = Slot.Format;
            HasFormat = Slot.HasFormat;
            Data.BufferSize = Slot.BufferSize;
            Data.DataLength = Slot.DataLength;
            Data.FormatKind = Slot.FormatKind;
            Data.StartTime = Slot.StartTime;
            Data.StopTime = Slot.StopTime;
            Slot.Ready = false;
        }
        // Data points into locals (Buffer and Format). These pointers are valid only while Raise
        // runs and must not be kept by the handler.
        Data.Buffer = Buffer.data();
        Data.Format = HasFormat ? &Format : nullptr;
        // The same bitmap-header rule as the synchronous path, applied to stream 0, the video
        // slot.
        if (HasFormat && Stream == 0 && (Data.FormatKind == 0 || Data.FormatKind == 1))
            Data.BitmapHeader = &Format.bitmap;
        Owner->Raise(Stream == 0 ? Owner->OnSampleCapture_Video : Owner->OnSampleCapture_Audio, Data);
    }
    FramePipeline->InSampleEvent = false;
}

// Accepts a call only when more than 66 ticks have passed since the last accepted one. For
// example, with last 1000, a call at 1066 is dropped and one at 1067 is accepted.
// compare_exchange_strong lets only one of several racing threads win. The tick is stored even
// when no pending room is left, so that case also waits out the next 66 ticks.
void TOrvexEngine::NotifyCallback(bool IsVideo, std::int64_t StartTime, std::int64_t StopTime)
{
    (void)IsVideo;
    (void)StopTime;
    if (Destroying.load())
        return;
    const std::int64_t Now = TickNow();
    std::int64_t Last = FramePipeline->LastNotifyTick.load();
    // Strictly more than 66 ms since the last accepted call.
    if (Now - Last <= 66 || !FramePipeline->LastNotifyTick.compare_exchange_strong(Last, Now))
        return;
    {
        // Frame times are updated and the current slot published under EngineLock. Publishing
        // happens only while PendingRoomLocked reports room.
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        UpdateFrameTimes(FramePipeline->CurrentSlot, StartTime, true);
        if (!PendingRoomLocked())
            return;
        PublishCurrentSlotLocked();
    }
    // The worker is nudged after the lock is released, and only when a slot was actually
    // published.
    NudgeWorker();
}

void TOrvexEngine::DVDateTimeCallback(TorvexDVDateTime& Record)
{
    if (Destroying.load())
        return;
    // Two digits on tape: 00-69 are this century, 70-99 the last one.
    TDVDateTime Stored;
    // A record that fails validation still overwrites the stored one, with a default-constructed
    // TDVDateTime.
    if (filters::ValidateDVDateTime(Record))
        Stored = TDVDateTime{true,        Record.Year,   Record.Month, Record.Day,
                             Record.Hour, Record.Minute, Record.Second};
    std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
    // The first record serves graphs without a frame grabber, the second the
    // grabber's frames.
    const int Index = FramePipeline->StreamOptions.FrameGrabber == fg_Disabled ? 0 : 1;
    FramePipeline->DVDateTime[std::size_t(Index)] = Stored;
}

TDVDateTime TOrvexEngine::DVDateTimeRecord(int Index) const
{
    std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
    // Out-of-range indexes are clamped rather than rejected: -5 reads record 0 and 7 reads record
    // 1. The copy is taken under EngineLock because the DV callback writes these records.
    return FramePipeline->DVDateTime[std::size_t(std::clamp(Index, 0, 1))];
}

// --- what the runtime asks of the engine -------------------------------------------

bool TOrvexEngine::HasComponent() const
{
    return Owner != nullptr;
}

// False without a component. Otherwise the result is whether that event's handler is assigned, and
// an event missing from the switch also gives false.
bool TOrvexEngine::IsEventAssigned(TOrvexEvent Event) const
{
    if (!Owner)
        return false;
    switch (Event) {
    case TOrvexEvent::OnRecordingStarted:
        return bool(Owner->OnRecordingStarted);
    case TOrvexEvent::OnPreviewStarted:
        return bool(Owner->OnPreviewStarted);
    case TOrvexEvent::OnDeviceLost:
        return bool(Owner->OnDeviceLost);
    case TOrvexEvent::OnPlayerOpened:
        return bool(Owner->OnPlayerOpened);
    case TOrvexEvent::OnCopyPreallocDataProgress:
        return bool(Owner->OnCopyPreallocDataProgress);
    case TOrvexEvent::OnReencodingProgress:
        return bool(Owner->OnReencodingProgress);
    case TOrvexEvent::OnReencodingStarted:
        return bool(Owner->OnReencodingStarted);
    case TOrvexEvent::OnInactive:
        return bool(Owner->OnInactive);
    case TOrvexEvent::OnTVChannelSelected:
        return bool(Owner->OnTVChannelSelected);
    case TOrvexEvent::OnTVChannelScanStarted:
        return bool(Owner->OnTVChannelScanStarted);
    case TOrvexEvent::OnRecordingCompleted:
        return bool(Owner->OnRecordingCompleted);
    case TOrvexEvent::OnReencodingCompleted:
        return bool(Owner->OnReencodingCompleted);
    case TOrvexEvent::OnCopyPreallocDataCompleted:
        return bool(Owner->OnCopyPreallocDataCompleted);
    case TOrvexEvent::OnVideoDeviceSelected:
        return bool(Owner->OnVideoDeviceSelected);
    case TOrvexEvent::OnAudioDeviceSelected:
        return bool(Owner->OnAudioDeviceSelected);
    case TOrvexEvent::OnCreatePreallocFileStarted:
        return bool(Owner->OnCreatePreallocFileStarted);
    case TOrvexEvent::OnCreatePreallocFileCompleted:
        return bool(Owner->OnCreatePreallocFileCompleted);
    case TOrvexEvent::OnDiskFull:
        return bool(Owner->OnDiskFull);
    case TOrvexEvent::OnCopyPreallocDataStarted:
        return bool(Owner->OnCopyPreallocDataStarted);
    case TOrvexEvent::OnNoVideoDevices:
        return bool(Owner->OnNoVideoDevices);
    case TOrvexEvent::OnDirectNetworkStreamingHostUrl:
        return bool(Owner->OnDirectNetworkStreamingHostUrl);
    }
    return false;
}

// Fills only the fields the event's Raise in DeliverEvent reads and leaves the rest
// default-constructed. ProgressRecord and the re-encoding's file names are copied as they stand at
// this call, not at delivery.
TEventArgs TOrvexEngine::CaptureEventArgs(TOrvexEvent Event) const
{
    TEventArgs Args;
    switch (Event) {
    case TOrvexEvent::OnRecordingStarted:
    case TOrvexEvent::OnRecordingCompleted:
        // The name the recording is known by, not the ".rec" it is captured
        // into when that is copied afterwards.
        Args.FileName = RecordingFileName.empty() ? WriterFileName : RecordingFileName;
        break;
    case TOrvexEvent::OnCopyPreallocDataProgress:
    case TOrvexEvent::OnReencodingProgress:
        Args.Progress = ProgressRecord;
        break;
    case TOrvexEvent::OnReencodingStarted:
    case TOrvexEvent::OnCopyPreallocDataStarted:
        Args.SourceFile = Reencoding->SourceFile;
        Args.DestFile = Reencoding->DestFile;
        break;
    default:
        break;
    }
    return Args;
}

// Raises the posted event on the component. For the events CaptureEventArgs fills, each case reads
// exactly the fields it set there. Owner is dereferenced directly in every case.
void TOrvexEngine::DeliverEvent(const TPostedEvent& Posted)
{
    TOrvex* C = Owner;
    const TEventArgs& A = Posted.Args;
    switch (Posted.Event) {
    case TOrvexEvent::OnRecordingStarted:
        C->Raise(C->OnRecordingStarted, A.FileName);
        break;
    case TOrvexEvent::OnPreviewStarted:
        C->Raise(C->OnPreviewStarted);
        break;
    case TOrvexEvent::OnDeviceLost:
        C->Raise(C->OnDeviceLost);
        break;
    case TOrvexEvent::OnPlayerOpened:
        C->Raise(C->OnPlayerOpened);
        break;
    case TOrvexEvent::OnCopyPreallocDataProgress:
        C->Raise(C->OnCopyPreallocDataProgress, A.Progress);
        break;
    case TOrvexEvent::OnReencodingProgress:
        C->Raise(C->OnReencodingProgress, A.Progress);
        break;
    case TOrvexEvent::OnReencodingStarted:
        C->Raise(C->OnReencodingStarted, A.SourceFile, A.DestFile);
        break;
    case TOrvexEvent::OnInactive:
        C->Raise(C->OnInactive);
        break;
    case TOrvexEvent::OnTVChannelSelected:
        C->Raise(C->OnTVChannelSelected, A.ChannelInfo);
        break;
    case TOrvexEvent::OnTVChannelScanStarted:
        C->Raise(C->OnTVChannelScanStarted, A.MinChannel, A.MaxChannel);
        break;
    case TOrvexEvent::OnRecordingCompleted:
        C->Raise(C->OnRecordingCompleted, A.FileName, A.Success);
        break;
    case TOrvexEvent::OnReencodingCompleted:
        C->Raise(C->OnReencodingCompleted, A.SourceFile, A.DestFile, A.Success);
        break;
    case TOrvexEvent::OnCopyPreallocDataCompleted:
        C->Raise(C->OnCopyPreallocDataCompleted, A.SourceFile, A.DestFile, A.Success);
        break;
    case TOrvexEvent::OnVideoDeviceSelected:
        C->Raise(C->OnVideoDeviceSelected);
        break;
    case TOrvexEvent::OnAudioDeviceSelected:
        C->Raise(C->OnAudioDeviceSelected);
        break;
    case TOrvexEvent::OnCreatePreallocFileStarted:
        C->Raise(C->OnCreatePreallocFileStarted, A.FileName);
        break;
    case TOrvexEvent::OnCreatePreallocFileCompleted:
        C->Raise(C->OnCreatePreallocFileCompleted, A.FileName, A.Success);
        break;
    case TOrvexEvent::OnDiskFull:
        C->Raise(C->OnDiskFull);
        break;
    case TOrvexEvent::OnCopyPreallocDataStarted:
        C->Raise(C->OnCopyPreallocDataStarted, A.SourceFile, A.DestFile);
        break;
    case TOrvexEvent::OnNoVideoDevices:
        C->Raise(C->OnNoVideoDevices);
        break;
    case TOrvexEvent::OnDirectNetworkStreamingHostUrl:
        C->Raise(C->OnDirectNetworkStreamingHostUrl, A.HostUrl, A.HostName, A.HostPort);
        break;
    }
}

bool TOrvexEngine::IsOnLogAssigned() const
{
    return Owner && bool(Owner->OnLog);
}

// Raises OnLog with the severity already turned into text by the caller.
void TOrvexEngine::DeliverOnLog(TLogType Code, const std::string& Severity, const std::string& Message)
{
    Owner->Raise(Owner->OnLog, Code, Severity, Message);
}

bool TOrvexEngine::IsDeviceArrivalOrRemovalAssigned() const
{
    return Owner && bool(Owner->OnDeviceArrivalOrRemoval);
}

void TOrvexEngine::DeliverDeviceArrivalOrRemoval(bool IsDeviceArrival, bool IsVideoDevice,
                                                 const std::string& DeviceName, int DeviceIndex)
{
    Owner->Raise(Owner->OnDeviceArrivalOrRemoval, IsDeviceArrival, IsVideoDevice, DeviceName, DeviceIndex);
}

void TOrvexEngine::DeliverDVCommandCompleted(int NewStateValue)
{
    // The new state is passed both as its number and as the name DVModeName gives it.
    Owner->Raise(Owner->OnDVCommandCompleted, NewStateValue, DVModeName(NewStateValue));
}

bool TOrvexEngine::Synchronized() const
{
    return Settings.Synchronized;
}
bool TOrvexEngine::IsMultiplexedSlave() const
{
    return Settings.MultiplexedRole == mr_MultiplexedSlave;
}
int TOrvexEngine::SelectedVideoDevice() const
{
    return Settings.VideoDevice;
}
// Answered by IsDeviceSource: the engine records from its own capture device exactly when its
// source is a device.
bool TOrvexEngine::RecordsFromOwnCaptureDevice() const
{
    return IsDeviceSource();
}

} // namespace quorvid::orvex

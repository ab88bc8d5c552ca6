/*
 * Adapts the Orvex capture panel to the program's CaptureComponent interface; the component owns
 * one panel widget and forwards most calls to it. The panel's log handler keeps the last error or
 * warning message and counts such reports, and many calls judge success by reportCount() staying
 * the same across a panel call. BindEvents and SwapTVEvents wrap the window's handlers into the
 * panel's event slots, sending events raised off the GUI thread (motion, TV scans) through queued
 * calls behind the panel. awaitingCompletion_ marks a recording from its start until its
 * completion or the panel going inactive. MakeCaptureComponent falls back to a device-less
 * component when engine startup fails.
 */
#include "app/OrvexCaptureComponent.h"

#include "orvex/Orvex.h"
#include "orvex/PropertyTable.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/Startup.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"capture"};

using orvex::TOrvex;
using orvex::TPropertyValue;

TPropertyValue toPanel(const ComponentValue& value)
{
    // Converts alternative by alternative, so every ComponentValue alternative must be
    // constructible as a TPropertyValue; a type added to one variant needs a matching one in the
    // other for this to compile.
    return std::visit([](const auto& v) { return TPropertyValue(v); }, value);
}

ComponentValue fromPanel(const TPropertyValue& value)
{
    return std::visit([](const auto& v) { return ComponentValue(v); }, value);
}

bool onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // Without a QCoreApplication every thread counts as the GUI thread, so onGui runs the function
    // directly.
    return !application || QThread::currentThread() == application->thread();
}

// Runs fn on the GUI thread: at once when called there, else queued behind
// the panel (dropped when the panel is gone by then).
template <typename Fn> void onGui(const QPointer<TOrvex>& panel, Fn fn)
{
    if (onGuiThread()) {
        fn();
        return;
    }
    // The panel is the context object: Qt runs fn in the panel's thread, and a pending call is
    // discarded when the panel is deleted first.
    if (panel)
        QMetaObject::invokeMethod(panel.data(), std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<const platform::Frame> copyOf(const orvex::TFrameData& data)
{
    // A frame without picture data gives a null pointer, which the motion handler receives as is.
    if (!data.Picture)
        return {};
    // A deep copy, so the picture outlives the event that lent it.
    return std::make_shared<const platform::Frame>(*data.Picture);
}

} // namespace

OrvexCaptureComponent::OrvexCaptureComponent(QWidget* parent) : orvex_(new TOrvex(parent))
{
    orvex_->setObjectName("Orvex");
    // Only ERROR and WARNING reports count. lastError_ keeps the newest message and reports_ grows
    // by one per report; wrappers below compare reportCount() before and after a panel call to
    // catch failures that are reported only through this log.
    orvex_->OnLog = [this](TOrvex*, orvex::TLogType, const std::string& Severity,
                           const std::string& Message) {
        // Reports reach this handler on the GUI thread.
        if (Severity == "ERROR" || Severity == "WARNING") {
            lastError_ = Message;
            ++reports_;
        }
    };
}

OrvexCaptureComponent::~OrvexCaptureComponent()
{
    // orvex_ becomes null once the panel is deleted elsewhere, for example with its parent widget,
    // leaving nothing to unhook or delete.
    if (!orvex_)
        return;
    // No handler may reach the window while the panel stops its graph.
    unbindPanelEvents();
    // OnLog captures this, so it is cleared before the panel's teardown can report into a
    // component being destroyed.
    orvex_->OnLog = nullptr;
    // Deleting the panel here also removes it from its Qt parent, so the parent will not delete it
    // a second time.
    delete orvex_.data();
}

orvex::TOrvex& OrvexCaptureComponent::Panel()
{
    return *orvex_;
}

QWidget* OrvexCaptureComponent::Widget()
{
    return orvex_.data();
}

// Empties the event slots so that no handler capturing this or the window runs once teardown has
// begun.
void OrvexCaptureComponent::unbindPanelEvents()
{
    TOrvex& o = *orvex_;
    o.OnPreviewStarted = nullptr;
    o.OnRecordingStarted = nullptr;
    o.OnRecordingCompleted = nullptr;
    o.OnFrameCaptureCompleted = nullptr;
    o.OnReencodingStarted = nullptr;
    o.OnReencodingProgress = nullptr;
    o.OnReencodingCompleted = nullptr;
    o.OnDblClick = nullptr;
    o.OnInactive = nullptr;
    o.OnFrameOverlayUsingDC = nullptr;
    o.OnMotionDetected = nullptr;
    o.OnMotionNotDetected = nullptr;
    o.OnDiskFull = nullptr;
    o.OnDeviceLost = nullptr;
    // the device dialog's TV handlers
    o.OnTVChannelScanStarted = nullptr;
    o.OnTVChannelSelected = nullptr;
    o.OnTVChannelScanCompleted = nullptr;
}

// Replaces the slots in one pass; any handler in events may be empty, and each wrapper checks it
// before calling.
void OrvexCaptureComponent::BindEvents(CaptureEvents events)
{
    TOrvex& o = *orvex_;
    // Each slot gets its own copy of its handler: the panel's slots are safe
    // to replace while another thread raises them.
    o.OnPreviewStarted = [h = events.OnPreviewStarted](TOrvex*) {
        if (h)
            h();
    };
    o.OnRecordingStarted = [this, h = events.OnRecordingStarted](TOrvex*, const std::string& FileName) {
        // Set here as well as in StartRecording, so a recording that starts without that call also
        // counts as active until it completes.
        awaitingCompletion_ = true;
        if (h)
            h(FileName);
    };
    o.OnRecordingCompleted = [this, h = events.OnRecordingCompleted](TOrvex*, const std::string& FileName,
                                                                     bool Success) {
        // Cleared before the handler runs, so inside the handler IsRecordingActive depends only on
        // the engine state.
        awaitingCompletion_ = false;
        if (h)
            h(FileName, Success);
    };
    // The frame data and the int argument are dropped; the handler gets only the file name and the
    // outcome.
    o.OnFrameCaptureCompleted = [h = events.OnFrameCaptureCompleted](TOrvex*, const orvex::TFrameData&, int,
                                                                     const std::string& FileName,
                                                                     bool Success) {
        if (h)
            h(FileName, Success);
    };
    o.OnReencodingStarted = [h = events.OnReencodingStarted](TOrvex*, const std::string& Source,
                                                             const std::string& Dest) {
        if (h)
            h(Source, Dest);
    };
    o.OnReencodingProgress = [h = events.OnReencodingProgress](TOrvex*,
                                                               const orvex::TProgressInfo& Progress) {
        // Only the percentage from the progress info is forwarded.
        if (h)
            h(Progress.Percent);
    };
    o.OnReencodingCompleted = [h = events.OnReencodingCompleted](TOrvex*, const std::string& Source,
                                                                 const std::string& Dest, bool Success) {
        if (h)
            h(Source, Dest, Success);
    };
    o.OnDblClick = [h = events.OnDblClick](TOrvex*) {
        if (h)
            h();
    };
    // The component queues a recording's completion before it says it is
    // inactive: a completion that has not come by then never comes (a
    // recording whose graph could not start).
    o.OnInactive = [this](TOrvex*) { awaitingCompletion_ = false; };
    // With no handler the slot is left null instead of holding a wrapper that does nothing.
    if (events.OnFrameOverlayUsingDC)
        o.OnFrameOverlayUsingDC = [h = events.OnFrameOverlayUsingDC](TOrvex*, const orvex::TFrameInfo&,
                                                                     QPainter* Painter) {
            // A null painter skips the call, since the handler takes a reference.
            if (Painter)
                h(*Painter);
        };
    else
        o.OnFrameOverlayUsingDC = nullptr;
    // The frame lives only during the event: the window gets its own copy,
    // which also lets a call from the worker's thread reach the GUI thread.
    o.OnMotionDetected = [panel = orvex_, h = events.OnMotionDetected](TOrvex*, double Ratio,
                                                                       const orvex::TFrameData& Data, bool&) {
        // Returning before copyOf avoids copying a frame that no handler will see.
        if (!h)
            return;
        // The copy is taken on the raising thread while Data is still valid; the bool& argument is
        // left untouched.
        onGui(panel, [h, Ratio, frame = copyOf(Data)] { h(Ratio, frame); });
    };
    // ---- player (playback in the main window) ----
    o.OnPlayerOpened = [h = events.OnPlayerOpened](TOrvex*) {
        if (h)
            h();
    };
    o.OnPlayerEndOfStream = [h = events.OnPlayerEndOfStream](TOrvex*) {
        if (h)
            h();
    };
    o.OnMotionNotDetected = [panel = orvex_,
                             h = events.OnMotionNotDetected](TOrvex*, const orvex::TFrameData&, bool&) {
        // Delivered through the same queued path as motion detection, but with no frame.
        if (h)
            onGui(panel, [h] { h(); });
    };
    o.OnDiskFull = [h = events.OnDiskFull](TOrvex*) {
        if (h)
            h();
    };
    o.OnDeviceLost = [h = events.OnDeviceLost](TOrvex*) {
        if (h)
            h();
    };
}

void OrvexCaptureComponent::ApplyFormSettings(QSlider* PlayerTrackBar)
{
    // What the main window's form gives its component; the component's
    // workers run as timers on the GUI thread, so its events arrive there.
    std::string grid;
    // Ten rows of ten characters joined by single spaces: 10 × 10 + 9 = 109 characters in all.
    for (int row = 0; row < 10; ++row)
        grid += row == 0 ? "5555555555" : " 5555555555";
    // Each value's alternative fixes the type handed to SetProperty: integers go in as
    // std::int64_t and booleans as bool.
    const std::pair<const char*, ComponentValue> values[] = {
        {"EventNotificationSynchrone", false},
        {"NotificationMethod", std::int64_t{0}}, // nm_Timer
        {"NotificationSleepTime", std::int64_t{-1}},
        {"AutoStartPlayer", true},
        {"PlayerFastSeekSpeedRatio", std::int64_t{4}},
        {"StoreDeviceSettingsInRegistry", true},
        {"JPEGQuality", std::int64_t{100}},
        {"JPEGPerformance", std::int64_t{0}}, // best quality
        {"Display_Embedded", true},
        {"Display_KeepAspectRatio", true},
        {"AVIFormatOpenDML", true},
        {"MotionDetector_Grid", grid},
        {"MotionDetector_ReduceCPULoad", std::int64_t{1}},
        {"RecordingOnMotion_NoMotionPauseDelayMs", std::int64_t{2000}},
        {"Reencoding_WMVOutput", true},
        {"Reencoding_UseFrameGrabber", true},
        {"Reencoding_IncludeAudioStream", true},
        {"Reencoding_IncludeVideoStream", true},
        {"VideoCompression_KeyFrameRate", std::int64_t{15}},
        {"PreallocCapFileEnabled", false},
        {"VideoSource", std::int64_t{vs_VideoCaptureDevice}},
    };
    // A refused setting is logged as a warning and the remaining ones are still applied; the
    // caller gets no result.
    for (const auto& [name, value] : values)
        if (!SetProperty(name, value))
            platform::logWarning(kLog,
                                 std::string("the capture component did not take its form setting ") + name);
    orvex_->SetPlayerTrackBar(PlayerTrackBar);
}

std::optional<ComponentValue> OrvexCaptureComponent::Property(std::string_view name) const
{
    // An unknown name logs an error and yields nullopt rather than a default value.
    const std::optional<TPropertyValue> value = orvex_->Property(name);
    if (!value) {
        platform::logError(kLog, "the capture component has no property \"" + std::string(name) + "\"");
        return std::nullopt;
    }
    return fromPanel(*value);
}

bool OrvexCaptureComponent::SetProperty(std::string_view name, const ComponentValue& value)
{
    // The name must exist in the property table, be writable and have a setter; otherwise the call
    // logs and fails before touching the panel.
    const orvex::TPropertyRow* row = orvex::FindProperty(name);
    if (!row || row->ReadOnly || !row->Set) {
        platform::logError(kLog, "the capture component has no property \"" + std::string(name) +
                                     "\" that can be set");
        return false;
    }
    // A value that cannot be converted to the row's type fails here without a log entry.
    const std::optional<TPropertyValue> converted = orvex::ConvertPropertyValue(*row, toPanel(value));
    if (!converted)
        return false;
    const std::optional<TPropertyValue> before = orvex_->Property(name);
    // The component ignores a value equal to the one it has: for the caller
    // that value is in place, not refused.
    if (before && *before == *converted && orvex::PropertyAccepts(*row, *converted))
        return true;
    if (!orvex_->SetProperty(name, *converted))
        return false;
    // A setter that checks further and keeps its value has refused too.
    const std::optional<TPropertyValue> after = orvex_->Property(name);
    // A setter that returns success but leaves the value read back equal to the earlier one counts
    // as a refusal: setting 50 over 100 that stays 100 gives false. If either read fails, the
    // setter's success stands.
    return !(after && before && *after == *before);
}

bool OrvexCaptureComponent::SetTVFrequencyOverride(int Channel, int Frequency)
{
    // Without a tuner nothing is attempted and the call fails.
    if (!orvex_->IsTVTunerAvailable())
        return false;
    const int reports = reportCount();
    orvex_->SetTVFrequencyOverride(Channel, Frequency);
    // The panel call itself returns nothing, so success is judged by reportCount() staying the
    // same across it.
    return reportCount() == reports;
}

bool OrvexCaptureComponent::MotionDetector_SetGlobalSensitivity(int Sensitivity)
{
    // Accepts 0 through 9 inclusive; -1 or 10 return false without reaching the panel.
    if (Sensitivity < 0 || Sensitivity > 9)
        return false;
    orvex_->MotionDetector_SetGlobalSensitivity(Sensitivity);
    return true;
}

bool OrvexCaptureComponent::MotionDetector_SetGridSize(int Width, int Height)
{
    return orvex_->MotionDetector_SetGridSize(Width, Height);
}

int OrvexCaptureComponent::VideoDevicesCount() const
{
    return orvex_->VideoDevicesCount();
}

int OrvexCaptureComponent::AudioDevicesCount() const
{
    return orvex_->AudioDevicesCount();
}

int OrvexCaptureComponent::VideoCompressorsCount() const
{
    return orvex_->VideoCompressorsCount();
}

int OrvexCaptureComponent::AudioCompressorsCount() const
{
    return orvex_->AudioCompressorsCount();
}

bool OrvexCaptureComponent::IsDigitalVideoIn() const
{
    return orvex_->IsDigitalVideoIn();
}

bool OrvexCaptureComponent::IsTVTunerAvailable() const
{
    return orvex_->IsTVTunerAvailable();
}

bool OrvexCaptureComponent::IsTVAudioAvailable() const
{
    return orvex_->IsTVAudioAvailable();
}

std::string OrvexCaptureComponent::VideoDeviceName() const
{
    return orvex_->VideoDeviceName();
}

std::string OrvexCaptureComponent::AudioDeviceName() const
{
    return orvex_->AudioDeviceName();
}

int OrvexCaptureComponent::FindVideoDevice(const std::string& Name) const
{
    return orvex_->FindVideoDevice(Name);
}

int OrvexCaptureComponent::FindAudioDevice(const std::string& Name) const
{
    return orvex_->FindAudioDevice(Name);
}

std::vector<CaptureComponent::ListedDevice> OrvexCaptureComponent::ListedVideoDevices() const
{
    std::vector<ListedDevice> devices;
    // The device count is read again on every pass and each name and kind is queried by index.
    for (int i = 0; i < orvex_->VideoDevicesCount(); ++i)
        devices.push_back({orvex_->VideoDeviceNameAt(i), orvex_->IsDigitalVideoInAt(i) ? DeviceKind::DV
                                                         : orvex_->IsTVTunerAt(i)      ? DeviceKind::TV
                                                                                       : DeviceKind::Other});
    return devices;
}

std::vector<CaptureComponent::ListedDevice> OrvexCaptureComponent::ListedAudioDevices() const
{
    std::vector<ListedDevice> devices;
    for (int i = 0; i < orvex_->AudioDevicesCount(); ++i)
        devices.push_back({orvex_->AudioDeviceNameAt(i),
                           orvex_->IsTVAudioDeviceAt(i) ? DeviceKind::TV : DeviceKind::Other});
    return devices;
}

bool OrvexCaptureComponent::StartPreview()
{
    return orvex_->StartPreview();
}

bool OrvexCaptureComponent::StopPreview()
{
    // The stop is attempted only from preview state; in any other state this returns false without
    // calling the panel.
    if (orvex_->Engine().EngineState.load() != orvex::es_Preview)
        return false;
    const int reports = reportCount();
    orvex_->StopPreview();
    return reportCount() == reports;
}

bool OrvexCaptureComponent::StartRecording()
{
    const bool started = orvex_->StartRecording();
    // Set only when the start succeeded; the completion or inactive event clears it.
    if (started)
        awaitingCompletion_ = true;
    return started;
}

bool OrvexCaptureComponent::StopRecording()
{
    if (orvex_->Engine().EngineState.load() != orvex::es_Recording)
        return false;
    const int reports = reportCount();
    orvex_->StopRecording();
    return reportCount() == reports;
}

bool OrvexCaptureComponent::StopPlayer()
{
    // Unlike the other stops, success here is not judged by reports: any stop from player state
    // returns true.
    if (orvex_->Engine().EngineState.load() != orvex::es_Player)
        return false;
    orvex_->StopPlayer();
    return true;
}

bool OrvexCaptureComponent::Stop()
{
    return orvex_->Stop();
}

bool OrvexCaptureComponent::CaptureFrameTo(int Dest, const std::string& FileName)
{
    return orvex_->CaptureFrameTo(Dest, FileName);
}

bool OrvexCaptureComponent::IsRecordingActive() const
{
    // True from the start until the completion event, even after the engine has already left
    // recording state.
    return awaitingCompletion_ || orvex_->Engine().EngineState.load() == orvex::es_Recording;
}

bool OrvexCaptureComponent::IsReencoding() const
{
    return orvex_->Engine().EngineState.load() == orvex::es_Reencoding;
}

bool OrvexCaptureComponent::VideoDevicePresent() const
{
    return orvex_->IsVideoDevicePresent();
}

std::optional<StorageShortfall> OrvexCaptureComponent::LastStorageShortfall() const
{
    const std::optional<orvex::TStorageShortfall> shortfall = orvex_->LastStorageShortfall();
    if (!shortfall)
        return std::nullopt;
    return StorageShortfall{shortfall->Folder,
                            shortfall->FreeBytes ? static_cast<std::int64_t>(*shortfall->FreeBytes) : -1,
                            static_cast<std::int64_t>(shortfall->NeededBytes), shortfall->ForCaptureFile};
}

// ---- player (playback in the main window) ----

template <typename Fn> bool OrvexCaptureComponent::playerCall(Fn fn)
{
    // Runs fn on the panel and succeeds only when no error or warning was reported meanwhile.
    const int reports = reportCount();
    fn(*orvex_);
    return reportCount() == reports;
}

bool OrvexCaptureComponent::OpenPlayer(const std::string& FileName)
{
    // SetProperty treats an unchanged name as set, so reopening the same file still goes on to
    // OpenPlayer.
    if (!SetProperty("PlayerFileName", FileName))
        return false;
    const int reports = reportCount();
    // Short-circuits: when OpenPlayer fails the report count is not compared.
    return orvex_->OpenPlayer() && reportCount() == reports;
}

bool OrvexCaptureComponent::RunPlayer()
{
    return playerCall([](TOrvex& o) { o.RunPlayer(); });
}

bool OrvexCaptureComponent::PausePlayer()
{
    return playerCall([](TOrvex& o) { o.PausePlayer(); });
}

bool OrvexCaptureComponent::PlayerBackwards()
{
    return playerCall([](TOrvex& o) { o.PlayerBackwards(); });
}

bool OrvexCaptureComponent::PlayerFastBackwards()
{
    return playerCall([](TOrvex& o) { o.PlayerFastBackwards(); });
}

bool OrvexCaptureComponent::PlayerFastForwards()
{
    return playerCall([](TOrvex& o) { o.PlayerFastForwards(); });
}

bool OrvexCaptureComponent::SetPlayerFramePosition(std::int64_t Frame)
{
    return playerCall([Frame](TOrvex& o) { o.SetPlayerFramePosition(Frame); });
}

bool OrvexCaptureComponent::SetPlayerTimePosition(std::int64_t Time)
{
    return playerCall([Time](TOrvex& o) { o.SetPlayerTimePosition(Time); });
}

std::int64_t OrvexCaptureComponent::PlayerFrameCount() const
{
    return orvex_->PlayerFrameCount();
}

bool OrvexCaptureComponent::IsPlayerRunning() const
{
    return orvex_->IsPlayerRunning();
}

// ---- settings dialogs ----

std::string OrvexCaptureComponent::ASFProfiles()
{
    // Returns "" once the panel is gone.
    return orvex_ ? orvex_->ASFProfiles() : std::string();
}

std::string OrvexCaptureComponent::VideoCompressors() const
{
    return orvex_->VideoCompressors();
}

std::string OrvexCaptureComponent::AudioCompressors() const
{
    return orvex_->AudioCompressors();
}

std::string OrvexCaptureComponent::CompressorId(bool Video, int Index) const
{
    // Reads the shared compressor lists rather than the panel; a missing list or an index with no
    // entry gives "".
    const auto List = Video ? orvex::VideoCompressors() : orvex::AudioCompressors();
    const auto Entry = List ? List->InfoAt(Index) : std::nullopt;
    return Entry ? Entry->Id : std::string();
}

int OrvexCaptureComponent::CompressorIndexOfId(bool Video, const std::string& Id) const
{
    const auto List = Video ? orvex::VideoCompressors() : orvex::AudioCompressors();
    // An empty Id is never looked up and, like a missing list, gives -1.
    return List && !Id.empty() ? List->IndexOfId(Id) : -1;
}

std::string OrvexCaptureComponent::OlderListCompressorId(bool Video, int Index) const
{
    return orvex::OlderListCompressorId(Video ? orvex::dk_VideoCompressor : orvex::dk_AudioCompressor, Index);
}

std::string OrvexCaptureComponent::AudioFormats() const
{
    return orvex_->AudioFormats();
}

std::string OrvexCaptureComponent::VideoInputs() const
{
    return orvex_->VideoInputs();
}

std::string OrvexCaptureComponent::VideoSizes() const
{
    return orvex_->VideoSizes();
}

std::string OrvexCaptureComponent::VideoSubtypes() const
{
    return orvex_->VideoSubtypes();
}

std::string OrvexCaptureComponent::AnalogVideoStandards() const
{
    return orvex_->AnalogVideoStandards();
}

std::string OrvexCaptureComponent::AudioInputs() const
{
    return orvex_->AudioInputs();
}

bool OrvexCaptureComponent::IsCameraControlAvailable() const
{
    return orvex_->IsCameraControlAvailable();
}

bool OrvexCaptureComponent::IsVideoQualityAvailable() const
{
    return orvex_->IsVideoQualityAvailable();
}

bool OrvexCaptureComponent::IsAnalogVideoDecoderAvailable() const
{
    return orvex_->IsAnalogVideoDecoderAvailable();
}

bool OrvexCaptureComponent::IsVideoCrossbarAvailable() const
{
    return orvex_->IsVideoCrossbarAvailable();
}

bool OrvexCaptureComponent::ShowDialog(int Dialog)
{
    return orvex_->ShowDialog(Dialog);
}

bool OrvexCaptureComponent::TVStartAutoScan()
{
    return orvex_->TVStartAutoScan();
}

bool OrvexCaptureComponent::TVStopAutoScan()
{
    return orvex_->TVStopAutoScan();
}

bool OrvexCaptureComponent::ClearTVFrequencyOverrides()
{
    return orvex_->ClearTVFrequencyOverrides();
}

CaptureComponent::PictureControl OrvexCaptureComponent::PictureControlOf(PictureTable Table, int Index) const
{
    const TOrvex& o = *orvex_;
    PictureControl c;
    // c starts default-constructed; for an unavailable entry only Available is set to false and
    // the other fields keep their defaults.
    if (Table == PictureTable::VideoQuality) {
        c.Available = o.VideoQualityAvailable(Index);
        // The aggregate fills every field from the panel's minimum, maximum, step, default and
        // current value for that index.
        if (c.Available)
            c = {true,
                 o.VideoQualityMin(Index),
                 o.VideoQualityMax(Index),
                 o.VideoQualityStep(Index),
                 o.VideoQualityDefault(Index),
                 o.VideoQualityValue(Index)};
    } else {
        c.Available = o.CameraControlAvailable(Index);
        if (c.Available)
            c = {true,
                 o.CameraControlMin(Index),
                 o.CameraControlMax(Index),
                 o.CameraControlStep(Index),
                 o.CameraControlDefault(Index),
                 o.CameraControlValue(Index)};
    }
    return c;
}

bool OrvexCaptureComponent::SetPictureControl(PictureTable Table, int Index, int Value)
{
    return Table == PictureTable::VideoQuality ? orvex_->SetVideoQuality(Index, Value)
                                               : orvex_->SetCameraControl(Index, Value);
}

CaptureComponent::TVEvents OrvexCaptureComponent::SwapTVEvents(TVEvents Events)
{
    TOrvex& o = *orvex_;
    // A scan run by the thread form raises these on its own thread: each
    // goes to the GUI thread with its arguments, behind the panel.
    if (Events.OnTVChannelScanStarted)
        o.OnTVChannelScanStarted = [panel = orvex_, h = Events.OnTVChannelScanStarted](TOrvex*, int Min,
                                                                                       int Max) {
            onGui(panel, [h, Min, Max] { h(Min, Max); });
        };
    else
        o.OnTVChannelScanStarted = nullptr;
    if (Events.OnTVChannelSelected)
        o.OnTVChannelSelected = [panel = orvex_,
                                 h = Events.OnTVChannelSelected](TOrvex*, const orvex::TTVChannelInfo& Info) {
            // The panel's info is copied into a TVChannelReport value on the raising thread, so
            // the queued call owns its data.
            const TVChannelReport report{Info.Channel, Info.SignalPresent, Info.OverrideFrequency,
                                         Info.VideoFrequency};
            onGui(panel, [h, report] { h(report); });
        };
    else
        o.OnTVChannelSelected = nullptr;
    if (Events.OnTVChannelScanCompleted)
        o.OnTVChannelScanCompleted = [panel = orvex_, h = Events.OnTVChannelScanCompleted](TOrvex*) {
            onGui(panel, [h] { h(); });
        };
    else
        o.OnTVChannelScanCompleted = nullptr;
    // The new handlers stay in tvEvents_ and the previous set is returned; passing it back to
    // SwapTVEvents reinstalls them.
    std::swap(tvEvents_, Events);
    return Events;
}

// ---- end of settings dialogs ----

void PrepareCaptureComponent()
{
    orvex::PrepareDeviceLists();
}

std::unique_ptr<CaptureComponent> MakeCaptureComponent(QWidget* parent)
{
    auto component = std::make_unique<OrvexCaptureComponent>(parent);
    // Both conditions are required: global startup must have finished and this panel's engine must
    // report ready.
    if (orvex::GlobalStartupState() == orvex::ss_Done && component->Panel().Engine().EngineReady.load())
        return component;
    platform::logError(kLog, "the capture engine could not start; the program runs without capture devices");
    // The failed component is destroyed first, deleting its panel, before the fallback is created
    // on the same parent.
    component.reset();
    return std::make_unique<NoDeviceCaptureComponent>(parent);
}

// ---- DV transport menu (hotkeys, tray and menus) ----

bool OrvexCaptureComponent::DVCommand(int Command)
{
    const int reports = reportCount();
    // True only when the panel accepts the command and no error or warning was reported during it.
    return orvex_->DVCommand(Command) && reportCount() == reports;
}

} // namespace quorvid::app

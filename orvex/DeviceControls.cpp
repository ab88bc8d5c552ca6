// The capture device's picture settings (video quality) and camera settings
// (camera control) as the engine keeps them: two tables per device, stored
// with the device's settings, written to the device when a graph is built on
// it and whenever the automatic flag changes, and read back from the device
// afterwards so the tables always say what the device does. The video
// control (flips) follows its stored mode.
//
// The tables are outside input (the store is user-editable, and a device may
// have lost a control since it was stored), so only entries the device has
// now, with values inside its live range, are written; what is skipped is
// reported.

#include "orvex/OrvexEngine.h"

#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "platform/media/devices/CaptureMixer.h"
#include "platform/media/devices/ChannelPlans.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/PictureControls.h"

namespace quorvid::orvex {

namespace {

namespace media = quorvid::platform::media;

// Each entry is 24 bytes: byte 0 is the availability flag, bytes 1 to 3 are zero, and five
// little-endian int32 values at offsets 4, 8, 12, 16 and 20 hold value, minimum, maximum, step and
// default. Entry 2 therefore starts at byte 48.
constexpr std::size_t kEntrySize = 24;
// Rows of the video table this file reads and writes.
constexpr int kRowVideoControlCaps = 24;
constexpr int kRowVideoControlMode = 40;

// PictureEntryName indexes these by any index below CountOf, so each array must be at least as
// long as the matching media count.
constexpr std::array<const char*, 10> kVideoQualityNames = {
    "brightness",    "contrast",      "hue",
    "saturation",    "sharpness",     "gamma",
    "colour enable", "white balance", "backlight compensation",
    "gain"};
constexpr std::array<const char*, 7> kCameraControlNames = {"pan",      "tilt", "roll", "zoom",
                                                            "exposure", "iris", "focus"};

// Table 0 selects video quality; any other number selects camera control, here and in CountOf and
// TableTitle.
media::PictureControlTable TableOf(int Table)
{
    return Table == 0 ? media::PictureControlTable::VideoQuality : media::PictureControlTable::CameraControl;
}

int CountOf(int Table)
{
    return Table == 0 ? media::kVideoQualityCount : media::kCameraControlCount;
}

std::string TableTitle(int Table)
{
    return Table == 0 ? "video quality" : "camera control";
}

std::int32_t ReadLE(const std::uint8_t* At)
{
    // The value is built byte by byte, so the stored block reads the same on any host byte order.
    // Bytes 10 00 00 00 give 16, and FF FF FF FF gives -1 after the signed cast.
    const std::uint32_t V = std::uint32_t(At[0]) | std::uint32_t(At[1]) << 8 | std::uint32_t(At[2]) << 16 |
                            std::uint32_t(At[3]) << 24;
    return static_cast<std::int32_t>(V);
}

void WriteLE(std::uint8_t* At, std::int32_t Value)
{
    // This is the inverse of ReadLE: the value is cast to unsigned so that shifting a negative
    // number stays well defined.
    const auto V = static_cast<std::uint32_t>(Value);
    At[0] = std::uint8_t(V);
    At[1] = std::uint8_t(V >> 8);
    At[2] = std::uint8_t(V >> 16);
    At[3] = std::uint8_t(V >> 24);
}

} // namespace

std::string TOrvexEngine::PictureEntryName(int Table, int Index)
{
    // An index out of range comes back as its number in text, so skip reports still name it.
    if (Index < 0 || Index >= CountOf(Table))
        return std::to_string(Index);
    return Table == 0 ? kVideoQualityNames[std::size_t(Index)] : kCameraControlNames[std::size_t(Index)];
}

TOrvexEngine::TPictureEntry TOrvexEngine::PictureEntry(int Table, int Index) const
{
    TPictureEntry Entry;
    // An index out of range yields a default entry. Reads within range assume the block holds at
    // least CountOf times 24 bytes.
    if (Index < 0 || Index >= CountOf(Table))
        return Entry;
    const std::uint8_t* At =
        (Table == 0 ? VideoQualityBlock.data() : CameraControlBlock.data()) + std::size_t(Index) * kEntrySize;
    Entry.Available = At[0] != 0;
    Entry.Value = ReadLE(At + 4);
    Entry.Min = ReadLE(At + 8);
    Entry.Max = ReadLE(At + 12);
    Entry.Step = ReadLE(At + 16);
    Entry.Default = ReadLE(At + 20);
    return Entry;
}

void TOrvexEngine::StorePictureEntry(int Table, int Index, const TPictureEntry& Entry)
{
    if (Index < 0 || Index >= CountOf(Table))
        return;
    std::uint8_t* At =
        (Table == 0 ? VideoQualityBlock.data() : CameraControlBlock.data()) + std::size_t(Index) * kEntrySize;
    // Bytes 1 to 3 are cleared, so equal entries always store as identical bytes.
    std::memset(At, 0, kEntrySize);
    At[0] = Entry.Available ? 1 : 0;
    WriteLE(At + 4, Entry.Value);
    WriteLE(At + 8, Entry.Min);
    WriteLE(At + 12, Entry.Max);
    WriteLE(At + 16, Entry.Step);
    WriteLE(At + 20, Entry.Default);
}

std::unique_ptr<media::PictureControls> TOrvexEngine::OpenDevicePictureControls() const
{
    // The device in effect is used rather than the chosen one, and no controls are opened until
    // one is set.
    if (!IsDeviceSource() || VideoDeviceInEffect < 0)
        return nullptr;
    const auto List = VideoCaptureDevices();
    const auto Entry = List ? List->InfoAt(VideoDeviceInEffect) : std::nullopt;
    if (!Entry || !Entry->Device)
        return nullptr;
    return media::OpenPictureControls(*Entry->Device);
}

void TOrvexEngine::ReadPictureTable(int Table, const media::PictureControls& Controls)
{
    for (int I = 0; I < CountOf(Table); ++I) {
        TPictureEntry Entry;
        media::PictureControlRange Range;
        media::PictureControlValue Value;
        // An entry needs both its range and its current value. If either read fails, the entry is
        // stored as unavailable with zeros, so the table mirrors the device.
        if (Controls.range(TableOf(Table), I, Range) == media::DeviceStatus::Ok &&
            Controls.get(TableOf(Table), I, Value) == media::DeviceStatus::Ok) {
            Entry.Available = true;
            Entry.Value = Value.value;
            Entry.Min = Range.minimum;
            Entry.Max = Range.maximum;
            Entry.Step = Range.step;
            Entry.Default = Range.defaultValue;
        }
        StorePictureEntry(Table, I, Entry);
    }
}

bool TOrvexEngine::ApplyPictureTable(int Table)
{
    const bool Gate = Table == 0 ? Settings.VideoQualitySettings : Settings.CameraControlSettings;
    // A table whose setting is off, or a device without controls, counts as applied: true means
    // that nothing was skipped.
    if (!Gate)
        return true;
    const std::unique_ptr<media::PictureControls> Controls = OpenDevicePictureControls();
    if (!Controls)
        return true;
    // In automatic mode, every control the device has is set to its default with the automatic
    // flag, and stored values are ignored.
    const bool Automatic = Table == 0 ? Surface.VideoQualityAuto : Surface.CameraControlAuto;
    const media::PictureControlTable Which = TableOf(Table);
    std::string Skipped;
    auto Skip = [&Skipped, Table](int Index, const std::string& Why) {
        Skipped += (Skipped.empty() ? "" : ", ") + PictureEntryName(Table, Index) + " (" + Why + ")";
    };
    for (int I = 0; I < CountOf(Table); ++I) {
        const TPictureEntry Stored = PictureEntry(Table, I);
        media::PictureControlRange Range;
        // A control the device lacks is reported only in manual mode and only if a value was
        // stored for it.
        if (Controls->range(Which, I, Range) != media::DeviceStatus::Ok) {
            // Nothing to say about an entry that was never stored either.
            if (!Automatic && Stored.Available)
                Skip(I, "not available on the device");
            continue;
        }
        media::DeviceStatus Status = media::DeviceStatus::Ok;
        if (Automatic) {
            Status = Controls->set(Which, I, Range.defaultValue, media::kPictureControlAuto);
        } else {
            if (!Stored.Available)
                continue;
            // A stored 300 against a live range of 0..255 is skipped as "stored value 300 outside
            // 0..255", and the device keeps its own value.
            if (Stored.Value < Range.minimum || Stored.Value > Range.maximum) {
                Skip(I, "stored value " + std::to_string(Stored.Value) + " outside " +
                            std::to_string(Range.minimum) + ".." + std::to_string(Range.maximum));
                continue;
            }
            Status = Controls->set(Which, I, Stored.Value, media::kPictureControlManual);
        }
        if (Status != media::DeviceStatus::Ok)
            Skip(I, media::DeviceStatusText(Status));
    }
    // All skips go into one warning, for example "video quality not applied for: hue (not
    // available on the device), gain (...)". Report's condition is negated into the result.
    return !Report(!Skipped.empty(), sev_Warning, TableTitle(Table) + " not applied for: " + Skipped,
                   e_value_out_of_range);
}

void TOrvexEngine::FindPictureControls()
{
    const std::unique_ptr<media::PictureControls> Controls = OpenDevicePictureControls();
    bool AnyQuality = false;
    bool AnyCamera = false;
    int Caps = 0;
    if (Controls) {
        media::PictureControlRange Range;
        // Each loop stops at the first control whose range can be read; one is enough to mark the
        // table as available.
        for (int I = 0; I < media::kVideoQualityCount && !AnyQuality; ++I)
            AnyQuality = Controls->range(media::PictureControlTable::VideoQuality, I, Range) ==
                         media::DeviceStatus::Ok;
        for (int I = 0; I < media::kCameraControlCount && !AnyCamera; ++I)
            AnyCamera = Controls->range(media::PictureControlTable::CameraControl, I, Range) ==
                        media::DeviceStatus::Ok;
        Caps = Controls->videoControlCaps();
    }
    VideoQualityAvailable = LogYesNo(AnyQuality, kLogGrey, "find video quality");
    CameraControlAvailable = LogYesNo(AnyCamera, kLogGrey, "find camera control");
    VideoControlAvailable = LogYesNo(Caps != 0, kLogGrey, "find video control");
    VideoTable[kRowVideoControlCaps].IntValue = Caps;
    if (!Controls)
        return;
    // Stored settings are written only outside discovery and only when device settings are stored.
    // Both tables are applied before the read-back below.
    if (!Discovering && Settings.StoreDeviceSettingsInRegistry) {
        ApplyPictureTable(0);
        ApplyPictureTable(1);
        if (Settings.VideoControlSettings && Caps != 0) {
            const media::DeviceStatus Status =
                Controls->setVideoControlMode(VideoTable[kRowVideoControlMode].IntValue & Caps);
            Report(Status != media::DeviceStatus::Ok, sev_Warning,
                   "video control mode not applied: " + media::DeviceStatusText(Status), e_failed);
        }
    }
    // The tables are read back even when nothing was applied, so they hold what the device now
    // does.
    ReadPictureTable(0, *Controls);
    ReadPictureTable(1, *Controls);
}

bool TOrvexEngine::SetPictureControl(int Table, int Index, int Value)
{
    const std::string Title = TableTitle(Table);
    if (Report(Index < 0 || Index >= CountOf(Table), sev_Error, Title + " index out of range",
               e_index_out_of_range))
        return false;
    TPictureEntry Entry = PictureEntry(Table, Index);
    if (Report(!Entry.Available, sev_Error, Title + " " + PictureEntryName(Table, Index) + " not available",
               e_value_out_of_range))
        return false;
    // The value is checked against the range stored at the last read-back, not against a fresh
    // query.
    if (Report(Value < Entry.Min || Value > Entry.Max, sev_Error,
               Title + " " + PictureEntryName(Table, Index) + " value " + std::to_string(Value) +
                   " outside " + std::to_string(Entry.Min) + ".." + std::to_string(Entry.Max),
               e_value_out_of_range))
        return false;
    const std::unique_ptr<media::PictureControls> Controls = OpenDevicePictureControls();
    // Without open controls only the table changes, and the value reaches the device at the next
    // apply.
    if (Controls) {
        const media::DeviceStatus Status =
            Controls->set(TableOf(Table), Index, Value, media::kPictureControlManual);
        // On a device failure the table keeps its old value.
        if (Report(Status != media::DeviceStatus::Ok, sev_Error,
                   Title + " " + PictureEntryName(Table, Index) + ": " + media::DeviceStatusText(Status),
                   e_failed))
            return false;
    }
    Entry.Value = Value;
    StorePictureEntry(Table, Index, Entry);
    return true;
}

void TOrvexEngine::PictureAutoChanged(int Table)
{
    const std::unique_ptr<media::PictureControls> Controls = OpenDevicePictureControls();
    if (!Controls)
        return;
    // The table is written before it is read back, so the read-back shows the result of the new
    // automatic flag.
    ApplyPictureTable(Table);
    ReadPictureTable(Table, *Controls);
}

// --- routing ---------------------------------------------------------------------------------

media::DeviceStatus TOrvexEngine::RouteVideoInput(bool WithSound)
{
    const std::shared_ptr<media::Crossbar> Crossbar = VideoCrossbar.Crossbar;
    if (!Crossbar)
        return media::DeviceStatus::Unavailable;
    const int Input = Settings.VideoInput;
    // Output pin 0 is routed to the chosen input.
    const media::DeviceStatus Status = Crossbar->routeStatus(0, Input);
    // A streaming device keeps its input: the caller rebuilds, and the build
    // routes before the pipeline streams.
    if (Status == media::DeviceStatus::Busy)
        return Status;
    if (Report(Status != media::DeviceStatus::Ok, sev_Error, "Cannot route video crossbar input",
               e_failed_to_connect_crossbar_pin))
        return Status;
    // The sound that belongs to the picture goes along.
    media::CrossbarPinInfo Info;
    int Outputs = 0;
    int Inputs = 0;
    // The input's related pin, when it has one, is routed to the first output that passes the
    // physical-type test. The loop stops there, and a failure is only a warning.
    if (WithSound && Crossbar->pinInfo(true, Input, Info) && Info.relatedIndex >= 0 &&
        Crossbar->pinCounts(Outputs, Inputs))
        for (int Output = 0; Output < Outputs; ++Output) {
            media::CrossbarPinInfo OutInfo;
            if (!Crossbar->pinInfo(false, Output, OutInfo) || OutInfo.physicalType <= 4095)
                continue;
            Report(Crossbar->routeStatus(Output, Info.relatedIndex) != media::DeviceStatus::Ok, sev_Warning,
                   "cannot route audio crossbar", w_cannot_route_audio_crossbar);
            break;
        }
    // With the tuner routed, the current channel is tuned (quietly skipped
    // when the plan has no such channel, as before any channel was chosen).
    if (TunerInputSelected() &&
        media::ChannelCarrierHz(TVCountry(),
                                Surface.TVInputType == 0 ? media::TunerInputType::Cable
                                                         : media::TunerInputType::Antenna,
                                Surface.TVChannel))
        RetuneCurrentChannel();
    // Ok is returned even if the sound routing failed, since that was only warned about.
    return media::DeviceStatus::Ok;
}

namespace {

// A crossbar as the stored routing text sees it.
class TCrossbarRouting final : public ICrossbarRouting {
public:
    explicit TCrossbarRouting(media::Crossbar& Subject) : Subject_(Subject) {}
    int OutputPinCount() const override
    {
        int Outputs = 0, Inputs = 0;
        // -1 marks pin counts that could not be read; SaveDecoderAndRoutingState uses this to skip
        // the crossbar.
        return Subject_.pinCounts(Outputs, Inputs) ? Outputs : -1;
    }
    int InputPinCount() const override
    {
        int Outputs = 0, Inputs = 0;
        return Subject_.pinCounts(Outputs, Inputs) ? Inputs : -1;
    }
    int RoutedTo(int Output) const override
    {
        int Input = -1;
        // -1 stands for an output whose routing could not be read.
        return Subject_.isRoutedTo(Output, Input) ? Input : -1;
    }
    bool Route(int Output, int Input) override { return Subject_.route(Output, Input); }

private:
    media::Crossbar& Subject_;
};

} // namespace

void TOrvexEngine::ApplyStoredDecoderSwitches()
{
    // Only what the table holds for this device: without stored settings
    // its rows are defaults, and writing them would undo what the device
    // was set to elsewhere.
    if (!VideoControls || !Settings.StoreDeviceSettingsInRegistry)
        return;
    const std::int32_t Locking = VideoTable[vr_ANVVCRHorzLocking].IntValue;
    // kNotSet marks a row never stored, so nothing is sent for it.
    if (Locking != kNotSet && VCRHorizontalLockingAvailable) {
        const media::DeviceStatus Status = VideoControls->setVcrLocking(Locking != 0);
        Report(Status != media::DeviceStatus::Ok, sev_Warning,
               "VCR horizontal locking not applied: " + media::DeviceStatusText(Status), e_failed);
    }
    // A device without the switch is left alone: nothing is sent to it.
    const std::int32_t Output = VideoTable[vr_ANVOutputEnable].IntValue;
    // outputEnabled() holding a value means the device has the switch; an empty result skips it.
    if (Output != kNotSet && VideoControls->outputEnabled()) {
        const media::DeviceStatus Status = VideoControls->setOutputEnabled(Output != 0);
        Report(Status != media::DeviceStatus::Ok, sev_Warning,
               "decoder output enable not applied: " + media::DeviceStatusText(Status), e_failed);
    }
}

void TOrvexEngine::RestoreStoredCrossbarRouting()
{
    if (!Settings.StoreDeviceSettingsInRegistry)
        return;
    Trace("begin process crossbars");
    // Each crossbar is paired with the table row that holds its routing text.
    const std::pair<TCrossbar*, int> Crossbars[] = {{&VideoCrossbar, vr_AMVideoCrossbar},
                                                    {&AudioCrossbar, vr_AMAudioCrossbar}};
    for (const auto& [Record, Row] : Crossbars) {
        const std::string& Text = VideoTable[std::size_t(Row)].StrValue;
        // A missing crossbar or an empty stored text leaves the routing as the device has it.
        if (!Record->Crossbar || Text.empty())
            continue;
        TCrossbarRouting Routing(*Record->Crossbar);
        RestoreCrossbarRouting(Routing, Text);
    }
    Trace("end process crossbars");
}

void TOrvexEngine::SaveDecoderAndRoutingState()
{
    // Only what the device answers replaces a row: a switch or crossbar it
    // lacks keeps what the table held.
    if (AnalogVideoDecoderAvailable && VideoControls) {
        // An empty answer means the device lacks the switch, so the row keeps its stored value.
        if (const auto Locking = VideoControls->vcrLocking())
            VideoTable[vr_ANVVCRHorzLocking].IntValue = *Locking ? 1 : 0;
        if (const auto Output = VideoControls->outputEnabled())
            VideoTable[vr_ANVOutputEnable].IntValue = *Output ? 1 : 0;
    }
    const std::tuple<TCrossbar*, int, int> Crossbars[] = {
        {&VideoCrossbar, vr_VideoCrossbarAvail, vr_AMVideoCrossbar},
        {&AudioCrossbar, vr_AudioCrossbarAvail, vr_AMAudioCrossbar}};
    for (const auto& [Record, PresentRow, RoutingRow] : Crossbars) {
        if (!Record->Crossbar)
            continue;
        TCrossbarRouting Routing(*Record->Crossbar);
        // A crossbar whose pins cannot be counted changes neither its availability row nor its
        // routing row.
        if (Routing.OutputPinCount() < 0)
            continue;
        VideoTable[std::size_t(PresentRow)].BoolValue = true;
        VideoTable[std::size_t(RoutingRow)].StrValue = SaveCrossbarRouting(Routing);
    }
}

void TOrvexEngine::VideoInputChanged()
{
    // Without an active graph nothing is routed now; the next build routes the input.
    if (!GraphActive.load() || !VideoCrossbar.Crossbar)
        return; // the next build routes it
    // A streaming device refuses the route, so the preview is refreshed, and the rebuild routes
    // the input before streaming starts.
    if (RouteVideoInput() == media::DeviceStatus::Busy)
        RefreshPreview("svi");
}

// --- sound input ------------------------------------------------------------------------------

bool TOrvexEngine::SelectAudioInput()
{
    // False means that no input was selected: no device source, no audio device, no list entry or
    // no mixer.
    if (!IsDeviceSource() || Settings.AudioDevice < 0)
        return false;
    const auto List = AudioCaptureDevices();
    const auto Entry = List ? List->InfoAt(Settings.AudioDevice) : std::nullopt;
    if (!Entry || !Entry->Device)
        return false;
    const std::unique_ptr<media::CaptureMixer> Mixer = media::OpenCaptureMixer(*Entry->Device);
    if (!Mixer)
        return false;
    // An index below 0 or past the end records from the first input. The
    // others are switched off, their levels left as the user set them: the
    // mixer is the whole system's.
    std::string Selected;
    // Selected is filled with the name of the input picked, which the messages below use.
    const media::DeviceStatus Status = Mixer->selectInput(Settings.AudioInput, Selected);
    if (Report(Status != media::DeviceStatus::Ok, sev_Warning,
               "sound input \"" + Selected + "\" not selected: " + media::DeviceStatusText(Status), e_failed))
        return false;
    // Level and balance become the input's left and right capture levels;
    // mono has no mixer control and is left as it is.
    const media::DeviceStatus Levels =
        Mixer->setLevels(Selected, Settings.AudioInputLevel, Settings.AudioInputBalance);
    // Unavailable is not a failure here, because a mono input has no level control to set.
    return !Report(
        Levels != media::DeviceStatus::Ok && Levels != media::DeviceStatus::Unavailable, sev_Warning,
        "sound input \"" + Selected + "\" level not set: " + media::DeviceStatusText(Levels), e_failed);
}

} // namespace quorvid::orvex

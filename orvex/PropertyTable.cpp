// The property table and the setters it drives. Each row says what a value
// must be; its Set stores it and does what must happen at once, and the
// generic setter adds the refresh. Rates that are not finite or not above
// zero are never stored: the push source and the frame stamping divide by
// them.

#include "orvex/PropertyTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "orvex/Displays.h"
#include "orvex/MotionStep.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/Player.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "platform/base/Text.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace {

using K = TPropertyKind;
// Bounds of a 32-bit signed integer, held as doubles so Integer and Cursor rows share the double
// Min and Max fields with Double rows. PropertyAccepts compares every ranged value as a double.
constexpr double kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr double kIntMax = std::numeric_limits<std::int32_t>::max();

// Wraps a field's value in the property variant. bool is tested first because bool is also
// integral and must stay a bool. Any other integer widens to std::int64_t, floating point becomes
// double, and anything else is built into a std::string. The Setting, Surface and Display getters
// and the macro-made setters all go through here.
template <class T> TPropertyValue ToValue(const T& V)
{
    if constexpr (std::is_same_v<T, bool>)
        return V;
    else if constexpr (std::is_integral_v<T>)
        return static_cast<std::int64_t>(V);
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<double>(V);
    else
        return std::string(V);
}

// The reverse of ToValue: reads the variant through AsBool, AsInt, AsDouble or AsString and
// narrows with static_cast to the field's type. For an int field, SetProperty only gets here after
// an Integer row's default 32-bit range has checked the value. Int64 rows get no default range.
template <class T> T FromValue(const TPropertyValue& V)
{
    if constexpr (std::is_same_v<T, bool>)
        return AsBool(V);
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(AsInt(V));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(AsDouble(V));
    else
        return AsString(V);
}

// Shorthands for the engine behind a component, used by nearly every getter and setter lambda in
// the table.
TOrvexEngine& E(TOrvex& O)
{
    return O.Engine();
}
const TOrvexEngine& E(const TOrvex& O)
{
    return O.Engine();
}
// The display windows come into being at their first use, a read included.
TDisplays& DisplaysOf(const TOrvex& O)
{
    return const_cast<TOrvex&>(O).Engine().Displays();
}

// A row under construction.
class TRow {
public:
    // Starts a row from name, kind and default; every other field keeps TPropertyRow's own initial
    // value. Integer and Cursor rows start with the full 32-bit range and Color rows with
    // 0..0x00FFFFFF. A later Range, AtLeast or Enum call replaces these bounds rather than adding
    // to them.
    TRow(std::string Name, K Kind, TPropertyValue Default)
    {
        R.Name = std::move(Name);
        R.Kind = Kind;
        R.Default = std::move(Default);
        if (Kind == K::Integer || Kind == K::Cursor) {
            R.HasRange = true;
            R.Min = kIntMin;
            R.Max = kIntMax;
        }
        if (Kind == K::Color) {
            R.HasRange = true;
            R.Min = 0;
            R.Max = 0x00FFFFFF;
        }
    }
    // Overwrites whatever bounds were set before. PropertyAccepts treats both ends as inclusive.
    TRow& Range(double Min, double Max)
    {
        R.HasRange = true;
        R.Min = Min;
        R.Max = Max;
        return *this;
    }
    // A range open at the top: the largest double for a Double row, the 32-bit maximum for every
    // other kind. For example, AtLeast(-1) on an Integer row accepts -1..2147483647.
    TRow& AtLeast(double Min)
    {
        return Range(Min, R.Kind == K::Double ? std::numeric_limits<double>::max() : kIntMax);
    }
    // Makes the row an Enumeration whose values are positions in Names; with six names the
    // accepted range is 0..5. The kind change sends values down the integer path of
    // ConvertPropertyValue. An empty list gives the range 0..-1, which accepts no value at all.
    TRow& Enum(std::vector<std::string> Names)
    {
        R.Kind = K::Enumeration;
        R.EnumNames = std::move(Names);
        return Range(0, double(R.EnumNames.size()) - 1);
    }
    // A check PropertyAccepts runs after the range check. A row holds one such rule, so a second
    // call replaces the first.
    TRow& Rule(std::function<bool(const TPropertyValue&)> Accepts)
    {
        R.Accepts = std::move(Accepts);
        return *this;
    }
    // SetProperty reports a refused value under this code, severity and message only when
    // RefusalCode is not negative; otherwise the refusal stays silent.
    TRow& Refusal(TLogType Code, int Severity, std::string Message)
    {
        R.RefusalCode = Code;
        R.RefusalSeverity = Severity;
        R.RefusalMessage = std::move(Message);
        return *this;
    }
    // SetProperty calls RefreshPreview with Tag after the store. When When is given, the refresh
    // happens only if When returns true, and When is evaluated after the new value has been
    // stored.
    TRow& Refresh(std::string Tag, std::function<bool(const TOrvex&)> When = {})
    {
        R.Action = TPropertyAction::Refresh;
        R.Tag = std::move(Tag);
        R.RefreshWhen = std::move(When);
        return *this;
    }
    // The refresh a change asks for is the display windows' own (they
    // restart the preview themselves, under this tag).
    TRow& RefreshedByWindows(std::string Tag)
    {
        // Only the tag changes and the action stays as it was, so SetProperty adds no refresh of
        // its own unless Refresh is also called. An empty tag blocks a refresh outright.
        R.Tag = std::move(Tag);
        return *this;
    }
    TRow& Apply()
    {
        // Marks a change that takes effect inside its own setter. SetProperty does nothing extra
        // for Apply rows; only Refresh rows lead to RefreshPreview there.
        R.Action = TPropertyAction::Apply;
        return *this;
    }
    TRow& EveryValue()
    {
        // By default SetProperty drops a value equal to the current one before Set is reached.
        // After this call every accepted value reaches Set, even one equal to what is stored.
        R.EqualIgnored = false;
        return *this;
    }
    TRow& Form(TPropertyValue Value)
    {
        // The value ApplyFormValues passes to SetProperty, so it meets the row's checks and setter
        // like any other value.
        R.FormValue = std::move(Value);
        return *this;
    }
    TRow& NotStreamed()
    {
        // Only streaming is switched off; the row stays published, unlike RunTime.
        R.Streamed = false;
        return *this;
    }
    TRow& RunTime()
    {
        // A run-time row is neither published nor streamed.
        R.Published = false;
        R.Streamed = false;
        return *this;
    }
    TRow& ReadOnly()
    {
        // SetProperty refuses every value for a read-only row before conversion. The empty setters
        // given to such rows therefore never run from there.
        R.ReadOnly = true;
        return *this;
    }
    // Binds Get and Set to a member of the engine's Settings through a pointer to member, and the
    // field's C++ type picks the ToValue and FromValue branches. Any earlier Get and Set are
    // overwritten, a Then wrapper included, so Then must come after this call.
    template <class T> TRow& Setting(T TOrvexSettings::*Field)
    {
        R.Get = [Field](const TOrvex& O) { return ToValue(E(O).Settings.*Field); };
        R.Set = [Field](TOrvex& O, const TPropertyValue& V) { E(O).Settings.*Field = FromValue<T>(V); };
        return *this;
    }
    template <class T> TRow& Surface(T TSurfaceSettings::*Field)
    {
        // Same as Setting, on the engine's Surface.
        R.Get = [Field](const TOrvex& O) { return ToValue(E(O).Surface.*Field); };
        R.Set = [Field](TOrvex& O, const TPropertyValue& V) { E(O).Surface.*Field = FromValue<T>(V); };
        return *this;
    }
    // Options the display windows keep (the one place they are stored).
    template <class T> TRow& Display(T TDisplayOptions::*Field)
    {
        // Goes through DisplaysOf, so even reading one of these options brings the display windows
        // into being.
        R.Get = [Field](const TOrvex& O) { return ToValue(DisplaysOf(O).Options.*Field); };
        R.Set = [Field](TOrvex& O, const TPropertyValue& V) {
            DisplaysOf(O).Options.*Field = FromValue<T>(V);
        };
        return *this;
    }
    TRow& Access(std::function<TPropertyValue(const TOrvex&)> Get,
                 std::function<void(TOrvex&, const TPropertyValue&)> Set)
    {
        // Like Setting, this overwrites any earlier getter and setter pair, including a Then
        // wrapper.
        R.Get = std::move(Get);
        R.Set = std::move(Set);
        return *this;
    }
    // Something more to do after the store.
    TRow& Then(std::function<void(TOrvex&, const TPropertyValue&)> After)
    {
        // Copies the setter present at this moment, so Then must follow Setting, Surface, Display
        // or Access. Each further Then wraps the previous setter, and the extra steps run in call
        // order after the store. The null check lets a Then-only row run its step with nothing
        // stored.
        auto Store = R.Set;
        R.Set = [Store, After = std::move(After)](TOrvex& O, const TPropertyValue& V) {
            if (Store)
                Store(O, V);
            After(O, V);
        };
        return *this;
    }
    TPropertyRow R;
};

std::vector<std::string> AudioFormatNames()
{
    // Builds 1 + 7 × 4 = 29 names. Index 0 is af_default, then four shapes per rate in ascending
    // rate order; for example, index 5 is af_11025_8b_1ch. The AudioFormat enumeration thus
    // accepts 0..28.
    std::vector<std::string> Names{"af_default"};
    for (int Rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000})
        for (const char* Shape : {"8b_1ch", "8b_2ch", "16b_1ch", "16b_2ch"})
            Names.push_back("af_" + std::to_string(Rate) + "_" + Shape);
    return Names;
}

// Refresh condition for the audio rows: true only while the engine holds an audio source filter.
bool AudioDeviceInUse(const TOrvex& O)
{
    return E(O).AudioSourceFilter != nullptr;
}

// The list check of a device index: a report when there are no devices or
// the index is outside the list.
bool DeviceIndexFits(TOrvexEngine& Engine, const std::shared_ptr<TDevices>& List, int Index,
                     const std::string& Name)
{
    // A null list counts as empty. The check fails as soon as a Report call returns true; Report
    // receives each condition together with its message. Example: with three devices, index 2 fits
    // and index 3 is out of range.
    const int Count = List ? List->DeviceCount() : 0;
    if (Engine.Report(Count == 0, sev_Error, "no " + Name + " available", e_no_device_available))
        return false;
    return !Engine.Report(Index < 0 || Index >= Count, sev_Error, Name + " index out of range",
                          e_index_out_of_range);
}

// The index is stored before any check. The checks below only decide whether a rebuild or a new
// selection follows, so a rejected index still stays in Settings.
void SetDeviceIndex(TOrvex& O, bool Video, int Value)
{
    TOrvexEngine& Engine = E(O);
    (Video ? Engine.Settings.VideoDevice : Engine.Settings.AudioDevice) = Value;
    // -1 stops here after the store, as does any index set before the device lists are built or
    // the engine is ready.
    if (Value == -1 || !DeviceListsBuilt() || !Engine.EngineReady.load())
        return;
    const auto List = Video ? VideoCaptureDevices() : AudioCaptureDevices();
    if (!DeviceIndexFits(Engine, List, Value, Video ? "video capture device" : "audio capture device"))
        return;
    // The device already in use needs neither a rebuild nor a new selection.
    const bool InUse = Video ? Value == Engine.InUseVideoDevice
                             : Engine.AudioSourceFilter != nullptr && Value == Engine.Build.AudioDevice;
    // Nothing more happens when the index already names the device in use. For audio, that also
    // requires a source filter to be present.
    if (InUse)
        return;
    // Outside es_Idle the setter requests the refresh itself with the row's tag. This is why the
    // device rows set Tag without calling Refresh. When idle, the device is selected directly and
    // no refresh is issued.
    if (Engine.EngineState.load() != es_Idle) {
        Engine.RefreshPreview(Video ? "dsvdev" : "dsadev");
        return;
    }
    if (Video)
        Engine.SelectVideoDevice();
    else
        Engine.SelectAudioDevice();
}

template <class Change> void ChangeProcessing(TOrvex& O, Change Apply)
{
    // Read, change, write back: the whole processing set returns through SetVideoProcessing with
    // one field changed and the rest as they were.
    TVideoProcessing Value = E(O).VideoProcessing();
    Apply(Value);
    E(O).SetVideoProcessing(Value);
}

bool IsQuarterTurn(int Rotation)
{
    // With the rotation row's name order, 1, 3, 5 and 7 are the quarter turns.
    return Rotation % 2 == 1; // 90 and 270 degrees, mirrored or not
}

void AddDisplayRows(std::vector<TPropertyRow>& Rows)
{
    static const char* Switches[8] = {"Active",          "AutoSize",  "Embedded",         "FullScreen",
                                      "KeepAspectRatio", "StayOnTop", "MouseMovesWindow", "VideoPortEnabled"};
    static const char* Places[5] = {"Monitor", "Width", "Height", "Left", "Top"};
    // The windows' own settings (vw_Active.. in the order of Switches, then
    // vw_Monitor, vw_Width, vw_Height, vw_Left, vw_Top): a change acts on
    // the shown windows at once.
    static const int PlaceIndex[5] = {vw_Monitor, vw_Width, vw_Height, vw_Left, vw_Top};
    // Window 0 gives the Display_ rows and window 1 the DualDisplay_ rows, 13 rows each. Defaults
    // come from a freshly built TVideoWindow for that window.
    for (int Window = 0; Window < 2; ++Window) {
        const std::string Prefix = Window == 0 ? "Display_" : "DualDisplay_";
        const TVideoWindow Defaults(Window);
        // Only vw_Active carries a tag, "vwn". None of these rows calls Refresh, so SetProperty
        // issues no refresh for any of them.
        for (int I = 0; I < 8; ++I)
            Rows.push_back(TRow(Prefix + Switches[I], K::Boolean, Defaults.Flag(I))
                               .RefreshedByWindows(I == vw_Active ? "vwn" : "")
                               .Access(
                                   [Window, I](const TOrvex& O) -> TPropertyValue {
                                       return DisplaysOf(O).Windows[std::size_t(Window)].Flag(I);
                                   },
                                   [Window, I](TOrvex& O, const TPropertyValue& V) {
                                       DisplaysOf(O).Windows[std::size_t(Window)].SetFlag(I, AsBool(V));
                                   })
                               .R);
        // The place rows keep the Integer row's full 32-bit range; the setter narrows the int64 to
        // int.
        for (int I = 0; I < 5; ++I) {
            const int Index = PlaceIndex[I];
            // The window index and the vw_ index are captured by value, so each of the ten lambdas
            // addresses its own window and setting.
            Rows.push_back(TRow(Prefix + Places[I], K::Integer, std::int64_t(Defaults.Get(Index)))
                               .Access(
                                   [Window, Index](const TOrvex& O) -> TPropertyValue {
                                       return std::int64_t(
                                           DisplaysOf(O).Windows[std::size_t(Window)].Get(Index));
                                   },
                                   [Window, Index](TOrvex& O, const TPropertyValue& V) {
                                       DisplaysOf(O).Windows[std::size_t(Window)].Set(Index, int(AsInt(V)));
                                   })
                               .R);
        }
    }
}

std::vector<TPropertyRow> BuildTable()
{
    // Rows can be added in any order: the sort at the end puts them in name order. B, I, I64, D
    // and S only preset the kind for a new row.
    std::vector<TPropertyRow> Rows;
    // Moves the builder's row out; a builder passed to Add must not be used again.
    auto Add = [&Rows](auto&& Row) { Rows.push_back(std::move(Row.R)); };
    auto B = [](std::string Name, bool Default) { return TRow(std::move(Name), K::Boolean, Default); };
    auto I = [](std::string Name, std::int64_t Default) {
        return TRow(std::move(Name), K::Integer, Default);
    };
    auto I64 = [](std::string Name, std::int64_t Default) {
        return TRow(std::move(Name), K::Int64, Default);
    };
    auto D = [](std::string Name, double Default) { return TRow(std::move(Name), K::Double, Default); };
    auto S = [](std::string Name, std::string Default) { return TRow(std::move(Name), K::String, Default); };
    // Accepts -1 or any positive value; 0 and -5 are refused and 320 passes.
    auto Minus1OrPositive = [](const TPropertyValue& V) { return AsInt(V) == -1 || AsInt(V) > 0; };
    // Refuses 0, negatives, NaN and both infinities.
    auto PositiveRate = [](const TPropertyValue& V) { return std::isfinite(AsDouble(V)) && AsDouble(V) > 0; };
    // Double rows get no default range, so this rule is what keeps NaN and infinities out of the
    // rows that have no Range or AtLeast.
    auto Finite = [](const TPropertyValue& V) { return std::isfinite(AsDouble(V)); };

    // --- devices, formats and sources ---
    {
        auto R =
            I("VideoDevice", 0)
                .AtLeast(-1)
                .EveryValue()
                .Access(
                    [](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.VideoDevice); },
                    [](TOrvex& O, const TPropertyValue& V) { SetDeviceIndex(O, true, int(AsInt(V))); });
        // The tag is set without Refresh, so SetProperty never refreshes this row; SetDeviceIndex
        // refreshes under the same tag when not idle. EveryValue makes the same index go through
        // the setter again.
        R.R.Tag = "dsvdev"; // refreshed by the setter itself, with a graph only
        Add(R);
    }
    {
        auto R =
            I("AudioDevice", 0)
                .AtLeast(-1)
                .EveryValue()
                .Access(
                    [](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.AudioDevice); },
                    [](TOrvex& O, const TPropertyValue& V) { SetDeviceIndex(O, false, int(AsInt(V))); });
        // As for VideoDevice, the tag is only for the refresh SetDeviceIndex requests.
        R.R.Tag = "dsadev";
        Add(R);
    }
    // The format is stored in any state; the preview refresh follows only while an audio source
    // filter exists.
    Add(I("AudioFormat", 0)
            .Enum(AudioFormatNames())
            .Setting(&TOrvexSettings::AudioFormat)
            .Refresh("saf", AudioDeviceInUse));
    Add(B("AudioRecording", false).Form(true).Setting(&TOrvexSettings::AudioRecording));
    // Same refresh condition as AudioFormat, under its own tag.
    Add(B("AudioDeviceRendering", false)
            .Setting(&TOrvexSettings::AudioDeviceRendering)
            .Refresh("dsar", AudioDeviceInUse));
    Add(B("AssociateAudioAndVideoDevices", false).Setting(&TOrvexSettings::AssociateAudioAndVideoDevices));
    Add(B("AutoConnectRelatedPins", true).Setting(&TOrvexSettings::AutoConnectRelatedPins));
    // The enumeration's positions must match the vs_ values stored in Settings.VideoSource, since
    // FromValue stores the position as is.
    Add(I("VideoSource", vs_VideoCaptureDevice)
            .Enum({"vs_VideoCaptureDevice", "vs_VideoFileOrURL", "vs_IPCamera", "vs_VideoFromImages",
                   "vs_VideoFromBitmaps", "vs_ExternalSource"})
            .Setting(&TOrvexSettings::VideoSource));
    // The default is read from a default-built TOrvexSettings, so the row and the struct cannot
    // disagree.
    Add(S("VideoSource_FileOrURL", TOrvexSettings{}.VideoSource_FileOrURL)
            .Form(std::string("https://quorvid.invalid/demo/sample.mpg"))
            .Setting(&TOrvexSettings::VideoSource_FileOrURL));
    // Int64 rows start with no range, so any 64-bit value, -1 included, passes PropertyAccepts.
    Add(I64("VideoSource_FileOrURL_StartTime", -1).Setting(&TOrvexSettings::VideoSource_FileOrURL_StartTime));
    Add(I64("VideoSource_FileOrURL_StopTime", -1).Setting(&TOrvexSettings::VideoSource_FileOrURL_StopTime));
    // Every accepted change refreshes the preview under "prvpr", whatever the engine state.
    Add(I("VideoRenderer", vr_AutoSelect)
            .Enum({"vr_AutoSelect", "vr_VMR9", "vr_VMR7", "vr_StandardRenderer", "vr_None"})
            .Setting(&TOrvexSettings::VideoRenderer)
            .Refresh("prvpr"));
    Add(B("StoreDeviceSettingsInRegistry", true).Setting(&TOrvexSettings::StoreDeviceSettingsInRegistry));
    Add(B("VideoQualitySettings", true).Setting(&TOrvexSettings::VideoQualitySettings));
    Add(B("CameraControlSettings", true).Setting(&TOrvexSettings::CameraControlSettings));
    Add(B("VideoControlSettings", true).Setting(&TOrvexSettings::VideoControlSettings));
    Add(B("DVReduceFrameRate", false).Setting(&TOrvexSettings::DVReduceFrameRate).Refresh("dvrfr"));
    Add(B("DVRgb219", false).Setting(&TOrvexSettings::DVRgb219));
    Add(B("SpeakerControl", false)
            .Setting(&TOrvexSettings::SpeakerControl)
            .Then([](TOrvex& O, const TPropertyValue&) {
                // The value is already stored when the state check against es_Idle runs.
                CheckGraphState(&E(O), StateBit(es_Idle), sev_Warning, false);
            }));
    Add(B("MuteAudioRendering", false)
            .Apply()
            .Setting(&TOrvexSettings::MuteAudioRendering)
            .Then([](TOrvex& O, const TPropertyValue&) {
                // After the store, speaker levels are applied first and the mute state second.
                E(O).ApplySpeakerLevels();
                E(O).ApplyMuteAudioRendering();
            }));

    // --- recording and files ---
    Add(S("StoragePath", "").NotStreamed().Setting(&TOrvexSettings::StoragePath));
    Add(I("AutoFileName", fn_Sequential)
            .Enum({"fn_Sequential", "fn_DateTime"})
            .Setting(&TOrvexSettings::AutoFileName));
    Add(S("AutoFilePrefix", "vg")
            .Form(std::string("file"))
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Settings.AutoFilePrefix; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // The magic text switches the process log on and is not kept.
                        if (!SwitchLogOnIfMagic(AsString(V)))
                            E(O).Settings.AutoFilePrefix = AsString(V);
                    }));
    Add(S("CaptureFileExt", "").Setting(&TOrvexSettings::CaptureFileExt));
    Add(S("RecordingFileName", "")
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Settings.RecordingFileName; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        TOrvexEngine& Engine = E(O);
                        // Live means a recording with an active graph; a recording whose graph is
                        // not active takes the name without a renewal.
                        const bool Live =
                            Engine.EngineState.load() == es_Recording && Engine.GraphActive.load();
                        // With a preallocated capture file in use, a live change is reported and
                        // refused before the store, so the old name stays.
                        if (Live && Engine.Report(Engine.Build.PreallocCapFileEnabled, sev_Error,
                                                  "renew not allowed when the preallocated file is used",
                                                  e_failed_to_renew_recording_file))
                            return;
                        // Stored before NewRecordingFile is called, so the renewal runs with the
                        // new name in Settings.
                        Engine.Settings.RecordingFileName = AsString(V);
                        // A running recording goes on in the new file; refused
                        // (reported), it keeps writing its own.
                        if (Live)
                            Engine.NewRecordingFile();
                    }));
    Add(I("RecordingMethod", rm_AVI)
            .Enum({"rm_AVI", "rm_ASF", "rm_Stream"})
            .Setting(&TOrvexSettings::RecordingMethod)
            .Then([](TOrvex& O, const TPropertyValue&) {
                // The method is stored even during a recording; the setter only warns that a
                // restart is needed.
                E(O).Report(E(O).EngineState.load() == es_Recording, sev_Warning,
                            "Recording needs to be restarted", e_graph_must_be_restarted);
            }));
    Add(B("RecordingInNativeFormat", false).Setting(&TOrvexSettings::RecordingInNativeFormat));
    Add(B("AVIFormatOpenDML", true).Surface(&TSurfaceSettings::AVIFormatOpenDML));
    Add(I("CompressionMode", cm_NoCompression)
            .Enum({"cm_NoCompression", "cm_CompressOnTheFly", "cm_CompressAfterRecording"})
            .Setting(&TOrvexSettings::CompressionMode));
    Add(I("CompressionType", ct_Video)
            .Enum({"ct_Video", "ct_Audio", "ct_AudioVideo"})
            .Setting(&TOrvexSettings::CompressionType));
    Add(I("VideoCompression_KeyFrameRate", 15).Surface(&TSurfaceSettings::VideoCompression_KeyFrameRate));
    Add(I("VideoCompression_PFramesPerKeyFrame", 0)
            .Surface(&TSurfaceSettings::VideoCompression_PFramesPerKeyFrame));
    // Quality has no range, only the finite check.
    Add(D("VideoCompression_Quality", 1.0).Rule(Finite).Surface(&TSurfaceSettings::VideoCompression_Quality));
    Add(I("VideoCompression_WindowSize", -1).Surface(&TSurfaceSettings::VideoCompression_WindowSize));
    Add(B("HoldRecording", false).Setting(&TOrvexSettings::HoldRecording));
    Add(B("PreallocCapFileEnabled", false).Setting(&TOrvexSettings::PreallocCapFileEnabled));
    // The engine's own fields: the storage check and the preallocation read
    // them there.
    Add(S("PreallocCapFileName", "")
            .Access([](const TOrvex& O) { return ToValue(E(O).PreallocCapFileName); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        E(O).PreallocCapFileName = FromValue<std::string>(V);
                    }));
    // The size in megabytes stays at 1 or more.
    Add(I("PreallocCapFileSizeInMB", 100)
            .AtLeast(1)
            .Access([](const TOrvex& O) { return ToValue(E(O).PreallocCapFileSizeInMB); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        E(O).PreallocCapFileSizeInMB = FromValue<int>(V);
                    }));
    Add(B("PreallocCapFileCopiedAfterRecording", true)
            .Setting(&TOrvexSettings::PreallocCapFileCopiedAfterRecording));
    Add(B("RecordingOnMotion_Enabled", false).Setting(&TOrvexSettings::RecordingOnMotion_Enabled));
    // No range here either: negative thresholds are accepted, while NaN and infinities are not.
    Add(D("RecordingOnMotion_MotionThreshold", 0.001)
            .Rule(Finite)
            .Setting(&TOrvexSettings::RecordingOnMotion_MotionThreshold));
    // A pause delay of 0 ms is allowed; negative values are not.
    Add(I("RecordingOnMotion_NoMotionPauseDelayMs", 2000)
            .AtLeast(0)
            .Setting(&TOrvexSettings::RecordingOnMotion_NoMotionPauseDelayMs));
    Add(B("Synchronized", false).Setting(&TOrvexSettings::Synchronized));
    Add(I("MultiplexedRole", mr_NotMultiplexed)
            .Enum({"mr_NotMultiplexed", "mr_MultiplexedMaster", "mr_MultiplexedSlave"})
            .Setting(&TOrvexSettings::MultiplexedRole));
    // Stored in Settings as hundredths in an int and read back divided by 100. For example, 12.5
    // is stored as 1250 and read as 12.5, while 1.234 becomes lround(123.4) = 123 and is read as
    // 1.23.
    Add(D("MultiplexedSlaveFrameRate", 4.0)
            .Rule(PositiveRate)
            .Access([](const TOrvex& O)
                        -> TPropertyValue { return E(O).Settings.MultiplexedSlaveFrameRate / 100.0; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        E(O).Settings.MultiplexedSlaveFrameRate = int(std::lround(AsDouble(V) * 100.0));
                    }));
    // Four rows, MultiplexedSlave1ID to MultiplexedSlave4ID, map to entries 0..3 of
    // MultiplexedSlaveID, each with the full 32-bit range.
    for (int Slave = 0; Slave < 4; ++Slave)
        Add(I("MultiplexedSlave" + std::to_string(Slave + 1) + "ID", -1)
                .Access(
                    [Slave](const TOrvex& O) -> TPropertyValue {
                        return std::int64_t(E(O).Surface.MultiplexedSlaveID[std::size_t(Slave)]);
                    },
                    [Slave](TOrvex& O, const TPropertyValue& V) {
                        E(O).Surface.MultiplexedSlaveID[std::size_t(Slave)] = int(AsInt(V));
                    }));
    Add(I("NetworkStreaming", ns_Disabled)
            .Enum({"ns_Disabled", "ns_ASFDirectNetworkStreaming", "ns_ASFStreamingToPublishingPoint"})
            .Setting(&TOrvexSettings::NetworkStreaming)
            .Refresh("snstr"));
    Add(S("VideoFromImages_SourceDirectory", "")
            .NotStreamed()
            .Setting(&TOrvexSettings::VideoFromImages_SourceDirectory));
    Add(S("VideoFromImages_TemporaryFile", "SetOfBitmaps01.dat")
            .Setting(&TOrvexSettings::VideoFromImages_TemporaryFile));
    Add(B("VideoFromImages_RepeatIndefinitely", false)
            .Setting(&TOrvexSettings::VideoFromImages_RepeatIndefinitely));
    Add(I("VideoFromImages_BitmapsSortedBy", fs_TimeAsc)
            .Enum({"fs_TimeAsc", "fs_TimeDesc", "fs_NameAsc", "fs_NameDesc"})
            .Setting(&TOrvexSettings::VideoFromImages_BitmapsSortedBy));

    // --- re-encoding ---
    Add(S("Reencoding_SourceVideoClip", "").Surface(&TSurfaceSettings::Reencoding_SourceVideoClip));
    Add(S("Reencoding_NewVideoClip", "").Surface(&TSurfaceSettings::Reencoding_NewVideoClip));
    Add(I("Reencoding_Method", rm_AVI)
            .Enum({"rm_AVI", "rm_ASF", "rm_Stream"})
            .Surface(&TSurfaceSettings::Reencoding_Method));
    Add(I64("Reencoding_StartTime", -1).Surface(&TSurfaceSettings::Reencoding_StartTime));
    Add(I64("Reencoding_StopTime", -1).Surface(&TSurfaceSettings::Reencoding_StopTime));
    Add(B("Reencoding_IncludeVideoStream", true).Surface(&TSurfaceSettings::Reencoding_IncludeVideoStream));
    Add(B("Reencoding_IncludeAudioStream", true).Surface(&TSurfaceSettings::Reencoding_IncludeAudioStream));
    Add(B("Reencoding_UseFrameGrabber", true).Surface(&TSurfaceSettings::Reencoding_UseFrameGrabber));
    Add(B("Reencoding_UseVideoCompressor", false).Surface(&TSurfaceSettings::Reencoding_UseVideoCompressor));
    Add(B("Reencoding_UseAudioCompressor", false).Surface(&TSurfaceSettings::Reencoding_UseAudioCompressor));
    Add(B("Reencoding_WMVOutput", true).Surface(&TSurfaceSettings::Reencoding_WMVOutput));

    // --- Windows Media output ---
    Add(I("ASFProfile", -1).Surface(&TSurfaceSettings::ASFProfile));
    Add(S("ASFProfileFromCustomFile", "").Surface(&TSurfaceSettings::ASFProfileFromCustomFile));
    // Sizes and the bit rate: -1 (automatic) or a real value; 0 and other
    // negatives would give the profile an empty or negative picture.
    Add(I("ASFVideoWidth", 320).Rule(Minus1OrPositive).Surface(&TSurfaceSettings::ASFVideoWidth));
    Add(I("ASFVideoHeight", 240).Rule(Minus1OrPositive).Surface(&TSurfaceSettings::ASFVideoHeight));
    Add(I("ASFVideoBitRate", -1).Rule(Minus1OrPositive).Surface(&TSurfaceSettings::ASFVideoBitRate));
    Add(I("ASFVideoQuality", -1).AtLeast(-1).Surface(&TSurfaceSettings::ASFVideoQuality));
    Add(I("ASFVideoMaxKeyFrameSpacing", -1)
            .AtLeast(-1)
            .Surface(&TSurfaceSettings::ASFVideoMaxKeyFrameSpacing));
    Add(I("ASFAudioBitRate", -1).Rule(Minus1OrPositive).Surface(&TSurfaceSettings::ASFAudioBitRate));
    Add(I("ASFAudioChannels", -1)
            .Rule([](const TPropertyValue& V) { return AsInt(V) == -1 || AsInt(V) == 1 || AsInt(V) == 2; })
            .Surface(&TSurfaceSettings::ASFAudioChannels));
    Add(B("ASFFixedFrameRate", false)
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Surface.ASFFixedFrameRate != 0; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // True is stored as -1 and false as 0; the getter treats any non-zero
                        // value as true.
                        E(O).Surface.ASFFixedFrameRate = AsBool(V) ? -1 : 0;
                    }));
    Add(I("ASFDeinterlaceMode", 0)
            .Enum({"adm_NotInterlaced", "adm_DeinterlaceNormal", "adm_DeinterlaceHalfSize",
                   "adm_DeinterlaceHalfSizeDoubleRate", "adm_DeinterlaceInverseTelecine",
                   "adm_DeinterlaceVerticalHalfSizeDoubleRate"})
            .Surface(&TSurfaceSettings::ASFDeinterlaceMode));
    Add(I("ASFNetworkPort", 0).AtLeast(0).Surface(&TSurfaceSettings::ASFNetworkPort));
    Add(I("ASFNetworkMaxUsers", 5).AtLeast(0).Surface(&TSurfaceSettings::ASFNetworkMaxUsers));
    // The text is kept whether or not SwitchLogOnIfMagic acts on it, unlike AutoFilePrefix.
    Add(S("ASFMediaServerPublishingPoint", TSurfaceSettings{}.ASFMediaServerPublishingPoint)
            .Surface(&TSurfaceSettings::ASFMediaServerPublishingPoint)
            .Then([](TOrvex&, const TPropertyValue& V) { SwitchLogOnIfMagic(AsString(V)); }));

    // --- frame capture and frame grabber ---
    Add(I("FrameGrabber", fg_PreviewStream)
            .Enum({"fg_BothStreams", "fg_PreviewStream", "fg_CaptureStream", "fg_Disabled"})
            .Form(std::int64_t(fg_Disabled))
            .Setting(&TOrvexSettings::FrameGrabber)
            .Refresh("dsfg"));
    // The format is stored in any case, but the refresh runs only while the frame grabber is not
    // fg_Disabled.
    Add(I("FrameGrabberRGBFormat", fgf_Default)
            .Enum({"fgf_Default", "fgf_RGB32", "fgf_RGB24", "fgf_RGB565", "fgf_RGB555", "fgf_RGB8"})
            .Setting(&TOrvexSettings::FrameGrabberRGBFormat)
            .Refresh("dsfgf", [](const TOrvex& O) { return E(O).Settings.FrameGrabber != fg_Disabled; }));
    Add(B("FrameCaptureWithoutOverlay", false)
            .Setting(&TOrvexSettings::FrameCaptureWithoutOverlay)
            .Refresh("sfwo"));
    // Zero or less would ask for an empty or negative picture.
    Add(I("FrameCaptureZoomSize", 100).AtLeast(1).Setting(&TOrvexSettings::FrameCaptureZoomSize));
    // Goes through the engine's own burst-mode accessors instead of a Settings field.
    Add(B("BurstMode", false)
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).BurstMode(); },
                    [](TOrvex& O, const TPropertyValue& V) { E(O).SetBurstMode(AsBool(V)); }));
    Add(I("BurstCount", 3).AtLeast(0).Setting(&TOrvexSettings::BurstCount));
    Add(I("BurstInterval", 0).AtLeast(0).Setting(&TOrvexSettings::BurstInterval));
    Add(I("BurstType", fc_TBitmap)
            .Enum({"fc_TBitmap", "fc_BmpFile", "fc_JpegFile"})
            .Setting(&TOrvexSettings::BurstType));
    // Both ends are accepted: 1 and 100 pass, 0 and 101 do not.
    Add(I("JPEGQuality", 100).Range(1, 100).Setting(&TOrvexSettings::JPEGQuality));
    Add(I("JPEGPerformance", jpBestQuality)
            .Enum({"jpBestQuality", "jpBestSpeed"})
            .Setting(&TOrvexSettings::JPEGPerformance));
    Add(B("JPEGProgressiveDisplay", false).Setting(&TOrvexSettings::JPEGProgressiveDisplay));
    // One list serves both sample-capture rows, so their positions mean the same sc_ values.
    const std::vector<std::string> SampleNames{"sc_Disabled", "sc_Unsplitted", "sc_Native", "sc_AfterOnDraw",
                                               "sc_AfterCompression"};
    Add(I("SampleCapture_Video", sc_Disabled)
            .Enum(SampleNames)
            .Setting(&TOrvexSettings::SampleCapture_Video));
    Add(I("SampleCapture_Audio", sc_Disabled)
            .Enum(SampleNames)
            .Setting(&TOrvexSettings::SampleCapture_Audio));
    Add(B("SampleCaptureAsyncEvent", true).Setting(&TOrvexSettings::SampleCaptureAsyncEvent));

    // --- display and preview ---
    AddDisplayRows(Rows);
    // Lives in the display windows' options and not in Settings, so reading it creates the
    // windows.
    Add(I("PreviewZoomSize", 100).AtLeast(1).Display(&TDisplayOptions::PreviewZoomSize));
    {
        // A Color row, so 0..0x00FFFFFF applies and the form value lies inside it. After the
        // store, ApplyBackgroundColor repaints from Settings.
        TRow R(std::string("BackgroundColor"), K::Color, std::int64_t(0));
        Add(R.Form(std::int64_t(0x00E1DCD6))
                .Apply()
                .Setting(&TOrvexSettings::BackgroundColor)
                .Then([](TOrvex& O, const TPropertyValue&) { O.ApplyBackgroundColor(); }));
    }
    // ApplyFormValues sets bsNone, overriding the bsSingle default; ApplyBorderStyle then reads
    // the stored value.
    Add(I("BorderStyle", bsSingle)
            .Enum({"bsNone", "bsSingle"})
            .Form(std::int64_t(bsNone))
            .Apply()
            .Setting(&TOrvexSettings::BorderStyle)
            .Then([](TOrvex& O, const TPropertyValue&) { O.ApplyBorderStyle(); }));
    Add(B("ColorKeyEnabled", false).Display(&TDisplayOptions::ColorKeyEnabled).Refresh("scke"));
    Add(B("TranslateMouseCoordinates", true).Display(&TDisplayOptions::TranslateMouseCoordinates));
    {
        TRow Normal(std::string("NormalCursor"), K::Cursor, std::int64_t(Qt::ArrowCursor));
        // Narrows the Cursor row's 32-bit range to 0..Qt::LastCursor, so only Qt::CursorShape
        // positions pass.
        Add(Normal.Range(0, Qt::LastCursor).Surface(&TSurfaceSettings::NormalCursor));
        TRow Busy(std::string("BusyCursor"), K::Cursor, std::int64_t(Qt::WaitCursor));
        Add(Busy.Range(0, Qt::LastCursor).Surface(&TSurfaceSettings::BusyCursor));
    }
    Add(B("LogoDisplayed", false)
            .Apply()
            .Setting(&TOrvexSettings::LogoDisplayed)
            .Then([](TOrvex& O, const TPropertyValue&) {
                // The repaint is skipped while the engine is being destroyed; the value is stored
                // either way.
                if (!E(O).Destroying.load())
                    O.update();
            }));
    Add(I("LogoLayout", lg_Stretched)
            .Enum({"lg_Centered", "lg_Stretched", "lg_Repeated"})
            .Setting(&TOrvexSettings::LogoLayout));

    // --- overlays ---
    auto Overlay = [](auto Field) {
        // Returns a getter and setter pair for one overlay field. The getter reads the snapshot
        // from Current(). The setter edits through Update and then marks the overlay as needing an
        // update. The setter's T is the field's own type, so FromValue converts to it.
        return std::make_pair(
            [Field](const TOrvex& O) -> TPropertyValue {
                return ToValue(E(O).Overlay.Current().get()->*Field);
            },
            [Field](TOrvex& O, const TPropertyValue& V) {
                using T = std::remove_reference_t<decltype(std::declval<TOverlaySettings&>().*Field)>;
                E(O).Overlay.Update([&](TOverlaySettings& Ov) { Ov.*Field = FromValue<T>(V); });
                E(O).UpdateOverlayNeeded();
            });
    };
    {
        auto [G, St] = Overlay(&TOverlaySettings::TextEnabled);
        Add(B("TextOverlay_Enabled", false).Apply().Access(G, St));
    }
    // Goes through the engine's text-overlay accessors rather than the Overlay helper.
    Add(S("TextOverlay_String", std::string(kDefaultTextOverlayString))
            .Apply()
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).TextOverlayString(); },
                    [](TOrvex& O, const TPropertyValue& V) { E(O).SetTextOverlayString(AsString(V)); }));
    {
        auto [G, St] = Overlay(&TOverlaySettings::TextLeft);
        Add(I("TextOverlay_Left", 0).Apply().Access(G, St));
    }
    {
        auto [G, St] = Overlay(&TOverlaySettings::TextTop);
        Add(I("TextOverlay_Top", 0).Apply().Access(G, St));
    }
    {
        auto [G, St] = Overlay(&TOverlaySettings::TextRight);
        Add(I("TextOverlay_Right", 320).Apply().Access(G, St));
    }
    Add(I("TextOverlay_Align", tf_Left)
            .Enum({"tf_Left", "tf_Center", "tf_Right"})
            .Apply()
            .Access([](const TOrvex& O)
                        -> TPropertyValue { return std::int64_t(E(O).Overlay.Current()->TextAlign); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // The position is stored through the same Update path as the helper's
                        // setter, converted to TTextOverlayAlign.
                        E(O).Overlay.Update([&](TOverlaySettings& Ov) {
                            Ov.TextAlign = static_cast<TTextOverlayAlign>(AsInt(V));
                        });
                    }));
    {
        auto [G, St] = Overlay(&TOverlaySettings::TextTransparent);
        Add(B("TextOverlay_Transparent", true).Apply().Access(G, St));
    }
    {
        TRow R(std::string("TextOverlay_BkColor"), K::Color, std::int64_t(0x00FFFFFF));
        Add(R.Apply().Access(
            [](const TOrvex& O) -> TPropertyValue {
                // Packs the QColor with red in the low byte, then green, then blue. For example,
                // red 0x12, green 0x34 and blue 0x56 give 0x563412; the setter turns that integer
                // back with ColorFromTColor.
                const QColor C = E(O).Overlay.Current()->TextBkColor;
                return std::int64_t(C.red() | (C.green() << 8) | (C.blue() << 16));
            },
            [](TOrvex& O, const TPropertyValue& V) {
                E(O).Overlay.Update(
                    [&](TOverlaySettings& Ov) { Ov.TextBkColor = ColorFromTColor(std::uint32_t(AsInt(V))); });
            }));
    }
    {
        auto [G, St] = Overlay(&TOverlaySettings::ShapeEnabled);
        Add(B("ShapeOverlayEnabled", false).Apply().Access(G, St));
    }

    // --- video processing ---
    // Colour work is limited to -255..255: larger values make the grabber's
    // per-pixel reduction loop and its colour products overflow.
    auto Colour = [](std::string Name, int TVideoProcessing::*Field) {
        // Each colour row gets the -255..255 range, and its setter changes only its own field
        // through ChangeProcessing.
        return TRow(std::move(Name), K::Integer, std::int64_t(0))
            .Range(-255, 255)
            .Apply()
            .Access(
                [Field](const TOrvex& O) -> TPropertyValue {
                    return std::int64_t(E(O).VideoProcessing().*Field);
                },
                [Field](TOrvex& O, const TPropertyValue& V) {
                    ChangeProcessing(O, [&](TVideoProcessing& P) { P.*Field = int(AsInt(V)); });
                });
    };
    auto Switch = [](std::string Name, bool TVideoProcessing::*Field) {
        // A switch row has no range and writes its one flag through ChangeProcessing like the
        // colour rows.
        return TRow(std::move(Name), K::Boolean, false)
            .Apply()
            .Access([Field](const TOrvex& O) -> TPropertyValue { return E(O).VideoProcessing().*Field; },
                    [Field](TOrvex& O, const TPropertyValue& V) {
                        ChangeProcessing(O, [&](TVideoProcessing& P) { P.*Field = AsBool(V); });
                    });
    };
    {
        auto R1 = Colour("VideoProcessing_Brightness", &TVideoProcessing::Brightness);
        Add(R1);
        auto R2 = Colour("VideoProcessing_Contrast", &TVideoProcessing::Contrast);
        Add(R2);
        auto R3 = Colour("VideoProcessing_Saturation", &TVideoProcessing::Saturation);
        Add(R3);
        auto R4 = Colour("VideoProcessing_Hue", &TVideoProcessing::Hue);
        Add(R4);
        auto R5 = Switch("VideoProcessing_GrayScale", &TVideoProcessing::GrayScale);
        Add(R5);
        auto R6 = Switch("VideoProcessing_InvertColors", &TVideoProcessing::InvertColors);
        Add(R6);
        auto R7 = Switch("VideoProcessing_FlipHorizontal", &TVideoProcessing::FlipHorizontal);
        Add(R7);
        auto R8 = Switch("VideoProcessing_FlipVertical", &TVideoProcessing::FlipVertical);
        Add(R8);
    }
    // Refresh comes before Access here, and that still works: Access only replaces Get and Set.
    Add(I("VideoProcessing_Rotation", rt_0_deg)
            .Enum({"rt_0_deg", "rt_90_deg", "rt_180_deg", "rt_270_deg", "rt_0_deg_mirror", "rt_90_deg_mirror",
                   "rt_180_deg_mirror", "rt_270_deg_mirror"})
            .Refresh("spr")
            .Access([](const TOrvex& O)
                        -> TPropertyValue { return std::int64_t(E(O).Settings.VideoProcessing_Rotation); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        TOrvexSettings& St = E(O).Settings;
                        const int Next = int(AsInt(V));
                        // The size follows the rotation, not the number of
                        // changes: 90 then 270 leaves it on its side.
                        if (IsQuarterTurn(Next) != IsQuarterTurn(St.VideoProcessing_Rotation))
                            std::swap(St.VideoWidth, St.VideoHeight);
                        St.VideoProcessing_Rotation = Next;
                    }));
    {
        auto R =
            I("VideoProcessing_Deinterlacing", di_Disabled)
                .Enum({"di_Disabled", "di_HalfSize", "di_FullSize"})
                .Access(
                    [](const TOrvex& O) -> TPropertyValue {
                        return std::int64_t(E(O).Settings.VideoProcessing_Deinterlacing);
                    },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // The choice is stored, and line doubling is switched on exactly for
                        // di_FullSize. The refresh under "spdi" comes from the setter itself, and
                        // the row has no Refresh.
                        TOrvexEngine& Engine = E(O);
                        const int Next = int(AsInt(V));
                        const bool HalfBefore = Engine.Settings.VideoProcessing_Deinterlacing == di_HalfSize;
                        Engine.Settings.VideoProcessing_Deinterlacing = Next;
                        ChangeProcessing(O,
                                         [&](TVideoProcessing& P) { P.LineDoubling = Next == di_FullSize; });
                        // Only the half-size choice needs another graph.
                        if (HalfBefore != (Next == di_HalfSize))
                            Engine.RefreshPreview("spdi");
                    });
        R.R.Tag = "spdi";
        Add(R);
    }

    // --- motion detector ---
    {
        auto R =
            B("MotionDetector_Enabled", false)
                .Access(
                    [](const TOrvex& O) -> TPropertyValue { return E(O).Settings.MotionDetector_Enabled; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // The setting is stored first in every case.
                        TOrvexEngine& Engine = E(O);
                        const bool On = AsBool(V);
                        Engine.Settings.MotionDetector_Enabled = On;
                        // The detector compares RGB24 and RGB32 only: another grabber
                        // format needs a graph with a converter.
                        if (On && Engine.GraphActive.load() && Engine.Build.GrabberRGBFormat > fgf_RGB24) {
                            Engine.Motion->Detector.SetEnabled(On);
                            Engine.RefreshPreview("scf");
                            return;
                        }
                        // Every other case, off included, goes straight to
                        // SetMotionDetectionRunning.
                        Engine.SetMotionDetectionRunning(On);
                    });
        R.R.Tag = "scf"; // only for a running graph with another format
        Add(R);
    };
    {
        auto R =
            S("MotionDetector_Grid", TImplMotionDetector().GridText())
                .Access(
                    [](const TOrvex& O) -> TPropertyValue { return E(O).Motion->Detector.GridText(); },
                    [](TOrvex& O, const TPropertyValue& V) { E(O).Motion->Detector.SetGrid(AsString(V)); });
        Add(R);
    }
    // Builds a switch row bound to a pair of detector methods: a const getter and a bool setter.
    auto Detector = [](std::string Name, bool Default, bool (TImplMotionDetector::*Get)() const,
                       void (TImplMotionDetector::*Set)(bool)) {
        return TRow(std::move(Name), K::Boolean, Default)
            .Access([Get](const TOrvex& O) -> TPropertyValue { return (E(O).Motion->Detector.*Get)(); },
                    [Set](TOrvex& O, const TPropertyValue& V) { (E(O).Motion->Detector.*Set)(AsBool(V)); });
    };
    {
        auto R1 = Detector("MotionDetector_CompareRed", true, &TImplMotionDetector::CompareRed,
                           &TImplMotionDetector::SetCompareRed);
        Add(R1);
        auto R2 = Detector("MotionDetector_CompareGreen", true, &TImplMotionDetector::CompareGreen,
                           &TImplMotionDetector::SetCompareGreen);
        Add(R2);
        auto R3 = Detector("MotionDetector_CompareBlue", true, &TImplMotionDetector::CompareBlue,
                           &TImplMotionDetector::SetCompareBlue);
        Add(R3);
        auto R4 = Detector("MotionDetector_GreyScale", false, &TImplMotionDetector::GreyScale,
                           &TImplMotionDetector::SetGreyScale);
        Add(R4);
        auto R5 = Detector("MotionDetector_ReduceVideoNoise", false, &TImplMotionDetector::ReduceVideoNoise,
                           &TImplMotionDetector::SetReduceVideoNoise);
        Add(R5);
    }
    // The detector's CPU-load setting stays at 1 or more.
    Add(I("MotionDetector_ReduceCPULoad", 1)
            .AtLeast(1)
            .Access([](const TOrvex& O)
                        -> TPropertyValue { return std::int64_t(E(O).Motion->Detector.ReduceCPULoad()); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        E(O).Motion->Detector.SetReduceCPULoad(int(AsInt(V)));
                    }));
    // AtLeast(0) on a Double row gives 0..largest double, so 0 and above pass, as long as they are
    // finite.
    Add(D("MotionDetector_MaxDetectionsPerSecond", 0.0)
            .AtLeast(0)
            .Rule(Finite)
            .Access([](const TOrvex& O)
                        -> TPropertyValue { return E(O).Motion->Detector.MaxDetectionsPerSecond(); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        E(O).Motion->Detector.SetMaxDetectionsPerSecond(AsDouble(V));
                    }));

    // --- TV ---
    Add(B("TVUseFrequencyOverrides", true)
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Surface.TVUseFrequencyOverrides; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // When the engine refuses a TV command, nothing is stored and no retune
                        // happens. SetProperty still reports success, because Set ran.
                        if (E(O).TVCommandRefused())
                            return;
                        E(O).Surface.TVUseFrequencyOverrides = AsBool(V);
                        E(O).RetuneCurrentChannel();
                    }));

    // --- player ---
    Add(S("PlayerFileName", "").Surface(&TSurfaceSettings::PlayerFileName));
    Add(S("PlayerForcedCodec", "")
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Surface.PlayerForcedCodec; },
                    [](TOrvex& O, const TPropertyValue& V) {
                        // Leading and trailing blanks are trimmed before the store; a name of
                        // blanks only becomes empty.
                        E(O).Surface.PlayerForcedCodec = std::string(platform::trimBlanks(AsString(V)));
                    }));
    Add(B("PlayerAudioRendering", true)
            .Surface(&TSurfaceSettings::PlayerAudioRendering)
            .Then([](TOrvex& O, const TPropertyValue& V) {
                TOrvexEngine& Engine = E(O);
                // The state check names idle, preview and recording; the value is already stored.
                CheckGraphState(&Engine, StateBit(es_Idle) | StateBit(es_Preview) | StateBit(es_Recording),
                                sev_Warning, false);
                const bool Open = Engine.EngineState.load() == es_Player;
                // Warns only when the speed ratio is not 1. Without an open clip, it warns when
                // rendering is being switched on; with a clip open in es_Player, it warns when the
                // player's AudioState is 2.
                Engine.Report(Engine.Surface.PlayerSpeedRatio != 1.0 &&
                                  ((!Open && AsBool(V)) || (Open && Engine.Player->AudioState == 2)),
                              sev_Warning,
                              "disable PlayerAudioRendering if the clip freezes when speed ratio < 1",
                              w_player_audio_should_be_disabled);
            }));
    Add(I("PlayerDVSize", 0)
            .Enum({"dvFull", "dvHalf", "dvQuarter", "dvDC"})
            .Surface(&TSurfaceSettings::PlayerDVSize));
    // The engine's setter ignores what cannot be a speed and re-runs a playing clip at the new one.
    Add(D("PlayerSpeedRatio", 1.0)
            .Rule(PositiveRate)
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Surface.PlayerSpeedRatio; },
                    [](TOrvex& O, const TPropertyValue& V) { E(O).SetPlayerSpeedRatio(AsDouble(V)); }));
    // Fast-seek ratio of 1 or more.
    Add(I("PlayerFastSeekSpeedRatio", 4).AtLeast(1).Surface(&TSurfaceSettings::PlayerFastSeekSpeedRatio));
    Add(B("PlayerRefreshPausedDisplay", true).Surface(&TSurfaceSettings::PlayerRefreshPausedDisplay));
    Add(B("AutoStartPlayer", true).Surface(&TSurfaceSettings::AutoStartPlayer));

    // --- notification and run-time behaviour ---
    Add(I("NotificationMethod", nm_Timer)
            .Enum({"nm_Timer", "nm_Thread"})
            .Apply()
            .Access([](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).NotificationMethod()); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        E(O).SetNotificationMethod(static_cast<TNotificationMethod>(AsInt(V)));
                    }));
    // The range -1..10000, minus the 0 the rule refuses, leaves -1 or 1..10000.
    Add(I("NotificationSleepTime", -1)
            .Range(-1, 10000)
            .Rule([](const TPropertyValue& V) { return AsInt(V) != 0; })
            .Apply()
            .Access(
                [](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).NotificationSleepTime()); },
                [](TOrvex& O, const TPropertyValue& V) { E(O).SetNotificationSleepTime(int(AsInt(V))); }));
    Add(I("NotificationPriority", tpNormal)
            .Enum({"tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"})
            .Apply()
            .Access(
                [](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).NotificationPriority()); },
                [](TOrvex& O, const TPropertyValue& V) {
                    E(O).SetNotificationPriority(static_cast<TThreadPriority>(AsInt(V)));
                }));
    // An atomic engine flag read with load and written by plain assignment.
    Add(B("EventNotificationSynchrone", false)
            .Access([](const TOrvex& O) -> TPropertyValue { return E(O).EventNotificationSynchrone.load(); },
                    [](TOrvex& O, const TPropertyValue& V) { E(O).EventNotificationSynchrone = AsBool(V); }));
    Add(B("AutoStartPreview", false).Setting(&TOrvexSettings::AutoStartPreview));
    Add(B("AutoRefreshPreview", true).Setting(&TOrvexSettings::AutoRefreshPreview));
    // The engine's place in the process's engine list, which the
    // synchronisation manager hands out: it cannot be chosen.
    Add(I("UniqueID", 0)
            .ReadOnly()
            .Access([](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).UniqueID()); },
                    [](TOrvex&, const TPropertyValue&) {}));
    // The getter returns the compile-time version text, so the stored default and the read value
    // are the same.
    Add(S("Version", kOrvexVersion)
            .ReadOnly()
            .Access([](const TOrvex&) -> TPropertyValue { return std::string(kOrvexVersion); },
                    [](TOrvex&, const TPropertyValue&) {}));

    // --- run-time properties ---
    Add(I("VideoInput", 0)
            .RunTime()
            .AtLeast(0)
            .Refusal(e_index_out_of_range, sev_Error, "Video input index out of range")
            .Access([](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.VideoInput); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        TOrvexEngine& Engine = E(O);
                        // When DiscoveredInputCount is 0 or less, the setter makes no list check
                        // at all.
                        const int Count = Engine.DiscoveredInputCount;
                        const int Index = int(AsInt(V));
                        if (Engine.Report(Count > 0 && Index > Count, sev_Error,
                                          "Video input index out of range", e_index_out_of_range))
                            return;
                        // The input is stored, then the engine is told, then the selection event
                        // is posted, in that order.
                        Engine.Settings.VideoInput = Index;
                        Engine.VideoInputChanged();
                        Engine.PostEvent(TOrvexEvent::OnVideoDeviceSelected);
                    }));
    // After the store, the engine selects the audio input, reapplies the speaker levels and posts
    // the audio selection event.
    Add(I("AudioInput", 0)
            .RunTime()
            .AtLeast(0)
            .Setting(&TOrvexSettings::AudioInput)
            .Then([](TOrvex& O, const TPropertyValue&) {
                E(O).SelectAudioInput();
                E(O).ApplySpeakerLevels();
                E(O).PostEvent(TOrvexEvent::OnAudioDeviceSelected);
            }));
    Add(I("VideoSize", 0)
            .RunTime()
            .AtLeast(0)
            .Refresh("dsvsz")
            .Access([](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.VideoSize); },
                    [](TOrvex& O, const TPropertyValue& V) {
                        TOrvexEngine& Engine = E(O);
                        const int Index = int(AsInt(V));
                        // An empty size list means no check. An index at or past the end of a
                        // non-empty list is dropped without a report.
                        const int Count = int(Engine.SizeList().size());
                        if (Count > 0 && Index >= Count)
                            return;
                        Engine.Settings.VideoSize = Index;
                        int Width = 0;
                        int Height = 0;
                        // The stored width and height follow the new index only when the engine is
                        // idle and SizeOfIndex resolves the index.
                        if (Engine.EngineState.load() == es_Idle &&
                            Engine.SizeOfIndex(Index, Width, Height)) {
                            Engine.Settings.VideoWidth = Width;
                            Engine.Settings.VideoHeight = Height;
                        }
                        // While a forced size is in force, this warns and shows the forced width
                        // and height, for example "320x240".
                        Engine.Report(Engine.ForcedSize, sev_Warning,
                                      "disable nearest video size first (currently set to " +
                                          std::to_string(Engine.ForcedWidth) + "x" +
                                          std::to_string(Engine.ForcedHeight) + ")",
                                      w_using_nearest_video_size);
                        Engine.PostEvent(TOrvexEvent::OnVideoDeviceSelected);
                    }));
    Add(I("VideoSubtype", 0)
            .RunTime()
            .AtLeast(0)
            .Refresh("dsvsty")
            .Access(
                [](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.VideoSubtype); },
                [](TOrvex& O, const TPropertyValue& V) {
                    TOrvexEngine& Engine = E(O);
                    // As with VideoSize, an empty subtype list means no check, and an index at or
                    // past its end is dropped without a report.
                    const int Count = int(Engine.SubtypeList().size());
                    if (Count > 0 && AsInt(V) >= Count)
                        return;
                    Engine.Settings.VideoSubtype = int(AsInt(V));
                    Engine.PostEvent(TOrvexEvent::OnVideoDeviceSelected);
                }));
    {
        auto R =
            D("FrameRate", 29.97)
                .RunTime()
                .Rule([](const TPropertyValue& V) {
                    // The upper bound keeps the hundredths within an int: 1e6 × 100 = 1e8.
                    return std::isfinite(AsDouble(V)) && AsDouble(V) > 0 && AsDouble(V) <= 1e6;
                })
                .Access([](const TOrvex& O) -> TPropertyValue { return E(O).Settings.FrameRate / 100.0; },
                        [](TOrvex& O, const TPropertyValue& V) {
                            TOrvexEngine& Engine = E(O);
                            // Stored as hundredths: 29.97 becomes 2997 and reads back as 29.97.
                            Engine.Settings.FrameRate = int(std::lround(AsDouble(V) * 100.0));
                            // Stored for DV too: it applies once another device is chosen.
                            if (Engine.Report(Engine.IsDVDevice(), sev_Warning, "does not apply to DV",
                                              w_does_not_apply_to_dv))
                                return;
                            // The refresh is requested only from idle or preview; in other states
                            // the new rate is just stored.
                            const int State = Engine.EngineState.load();
                            if (State == es_Idle || State == es_Preview)
                                Engine.RefreshPreview("dsfr");
                        });
        R.R.Tag = "dsfr"; // refreshed by the setter, not on DV
        Add(R);
    };
    Add(I("VideoCompressor", -1)
            .RunTime()
            .AtLeast(-1)
            .Rule([](const TPropertyValue& V) {
                // Asks for the compressor list at check time. -1 always passes, an index below the
                // list's count passes, and with no list any other index is refused.
                const auto List = VideoCompressors();
                return AsInt(V) == -1 || (List && AsInt(V) < List->DeviceCount());
            })
            .Setting(&TOrvexSettings::VideoCompressor));
    Add(I("AudioCompressor", -1)
            .RunTime()
            .AtLeast(-1)
            .Rule([](const TPropertyValue& V) {
                // Same check as VideoCompressor, against the audio compressor list.
                const auto List = AudioCompressors();
                return AsInt(V) == -1 || (List && AsInt(V) < List->DeviceCount());
            })
            .Setting(&TOrvexSettings::AudioCompressor));
    // 0..65535 inclusive; anything outside is reported with the row's refusal message.
    Add(I("AudioInputLevel", 50000)
            .RunTime()
            .Range(0, 65535)
            .Refusal(e_value_out_of_range, sev_Error, "Audio level value out of range")
            .Apply()
            .Setting(&TOrvexSettings::AudioInputLevel)
            .Then([](TOrvex& O, const TPropertyValue&) {
                // After the store, the input is reselected and then the speaker levels are
                // applied.
                E(O).SelectAudioInput();
                E(O).ApplySpeakerLevels();
            }));
    // The balance accepts -32768..32767, the range of a 16-bit signed value.
    Add(I("AudioInputBalance", 0)
            .RunTime()
            .Range(-32768, 32767)
            .Refusal(e_value_out_of_range, sev_Error, "Audio Balance value out of range")
            .Apply()
            .Setting(&TOrvexSettings::AudioInputBalance)
            .Then([](TOrvex& O, const TPropertyValue&) {
                E(O).SelectAudioInput();
                E(O).ApplySpeakerLevels();
            }));
    Add(I("AnalogVideoStandard", 0)
            .RunTime()
            .AtLeast(0)
            .Rule([](const TPropertyValue& V) { return AsInt(V) < 32; })
            .Refusal(e_index_out_of_range, sev_Error, "analog video standard index out of range")
            .Refresh("savs")
            // An index into AnalogVideoStandards: the decoder's standards,
            // lowest bit first. The standard in force is the engine's
            // CurrentStandard, which the next build gives the decoder.
            .Access(
                [](const TOrvex& O) -> TPropertyValue {
                    const TOrvexEngine& En = E(O);
                    const std::uint32_t Supported =
                        En.VideoControls ? En.VideoControls->supportedStandards() : En.AvailableStandards;
                    int Index = 0;
                    // Counts supported bits from bit 0 up to the one equal to CurrentStandard. For
                    // example, with bits 0, 1 and 3 supported and CurrentStandard 1 << 3, the
                    // index is 2.
                    for (int Bit = 0; Bit < 32; ++Bit) {
                        if (!(Supported & (1u << Bit)))
                            continue;
                        if (En.CurrentStandard == (1u << Bit))
                            return std::int64_t(Index);
                        ++Index;
                    }
                    // Reached when CurrentStandard is not a single supported bit; the stored index
                    // is returned instead.
                    return std::int64_t(En.Surface.AnalogVideoStandard);
                },
                [](TOrvex& O, const TPropertyValue& V) {
                    TOrvexEngine& En = E(O);
                    // The index is stored even when no supported bit matches it.
                    En.Surface.AnalogVideoStandard = int(AsInt(V));
                    const std::uint32_t Supported =
                        En.VideoControls ? En.VideoControls->supportedStandards() : En.AvailableStandards;
                    int Index = 0;
                    // Short-circuiting means Index only advances on supported bits. For example,
                    // with bits 0, 1 and 3 supported, index 2 sets CurrentStandard and
                    // RequestedStandard to 1 << 3. An index at or past the number of supported
                    // bits leaves both unchanged.
                    for (int Bit = 0; Bit < 32; ++Bit)
                        if ((Supported & (1u << Bit)) && Index++ == AsInt(V))
                            En.CurrentStandard = En.RequestedStandard = 1u << Bit;
                }));
    // Where the live stream's server listens (an IP literal); empty, every
    // interface. Read when a streaming graph is built.
    Add(S("ASFNetworkBindAddress", "").RunTime().Surface(&TSurfaceSettings::ASFNetworkBindAddress));
    // Builds a run-time TV row whose every accepted change retunes the current channel, unless the
    // engine refuses TV commands.
    auto TvRow = [](std::string Name, int TSurfaceSettings::*Field) {
        return TRow(std::move(Name), K::Integer, std::int64_t(0))
            .RunTime()
            .Access([Field](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Surface.*Field); },
                    [Field](TOrvex& O, const TPropertyValue& V) {
                        // A scan owns the tuner; otherwise every change re-tunes.
                        if (E(O).TVCommandRefused())
                            return;
                        E(O).Surface.*Field = int(AsInt(V));
                        E(O).RetuneCurrentChannel();
                    });
    };
    {
        auto R1 = TvRow("TVChannel", &TSurfaceSettings::TVChannel);
        Add(R1);
        // Range(0, 1) replaces the Integer row's 32-bit default range.
        auto R2 = TvRow("TVInputType", &TSurfaceSettings::TVInputType).Range(0, 1);
        Add(R2);
        auto R3 = TvRow("TVCountryCode", &TSurfaceSettings::TVCountryCode);
        Add(R3);
    }
    // The automatic flags are the bound device's (stored with its table, on
    // for a device seen the first time) and are written to it at once.
    auto PictureAutoRow = [](std::string Name, bool TSurfaceSettings::*Field, int Table) {
        return TRow(std::move(Name), K::Boolean, true)
            .RunTime()
            .Apply()
            .Access([Field](const TOrvex& O) -> TPropertyValue { return E(O).Surface.*Field; },
                    [Field, Table](TOrvex& O, const TPropertyValue& V) {
                        E(O).Surface.*Field = AsBool(V);
                        E(O).PictureAutoChanged(Table);
                    });
    };
    // Both flags default to true, and each change is stored and then written to the bound device.
    Add(PictureAutoRow("VideoQualityAuto", &TSurfaceSettings::VideoQualityAuto, 0));
    Add(PictureAutoRow("CameraControlAuto", &TSurfaceSettings::CameraControlAuto, 1));
    // Read-only here; the VideoSize and rotation setters are what change the stored width and
    // height.
    Add(I("VideoWidth", 320)
            .RunTime()
            .ReadOnly()
            .Access([](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.VideoWidth); },
                    [](TOrvex&, const TPropertyValue&) {}));
    Add(I("VideoHeight", 240)
            .RunTime()
            .ReadOnly()
            .Access([](const TOrvex& O) -> TPropertyValue { return std::int64_t(E(O).Settings.VideoHeight); },
                    [](TOrvex&, const TPropertyValue&) {}));

    // The table is returned in name order, which is also the order ApplyFormValues walks.
    std::sort(Rows.begin(), Rows.end(),
              [](const TPropertyRow& L, const TPropertyRow& R) { return L.Name < R.Name; });
    return Rows;
}

} // namespace

const std::vector<TPropertyRow>& PropertyTable()
{
    // Built once on first use; C++ initialises a function-local static only once, even with
    // concurrent callers. No row captures a component, so one table serves every TOrvex.
    static const std::vector<TPropertyRow> Table = BuildTable();
    return Table;
}

const TPropertyRow* FindProperty(std::string_view Name)
{
    // Keys are views into the rows' Name strings; they stay valid because the table is a static
    // that never changes. When two rows share a name, emplace keeps the first one in sorted order.
    static const std::unordered_map<std::string_view, std::size_t> Index = [] {
        std::unordered_map<std::string_view, std::size_t> Map;
        const auto& Table = PropertyTable();
        for (std::size_t I = 0; I < Table.size(); ++I)
            Map.emplace(Table[I].Name, I);
        return Map;
    }();
    const auto Found = Index.find(Name);
    // An unknown name gives nullptr, which SetProperty and Property turn into a refusal.
    return Found == Index.end() ? nullptr : &PropertyTable()[Found->second];
}

std::optional<TPropertyValue> ConvertPropertyValue(const TPropertyRow& Row, const TPropertyValue& Value)
{
    // Strings and other kinds never convert into each other: a string fits only a String row, and
    // a String row takes only a string.
    const bool IsString = std::holds_alternative<std::string>(Value);
    switch (Row.Kind) {
    case K::String:
        if (!IsString)
            return std::nullopt;
        return Value;
    case K::Boolean:
        if (IsString)
            return std::nullopt;
        // Any non-string becomes a bool through AsBool.
        return TPropertyValue(AsBool(Value));
    case K::Double:
        if (IsString)
            return std::nullopt;
        // Any non-string becomes a double through AsDouble; Double rows have no rounding step.
        return TPropertyValue(AsDouble(Value));
    default:
        // Integer, Int64, Enumeration, Color and Cursor rows all come here.
        if (IsString)
            return std::nullopt;
        if (const auto* D = std::get_if<double>(&Value)) {
            // Beyond about 9.22e18 a double does not fit std::int64_t and llround has no defined
            // result, so such values and non-finite ones are refused. In range, rounding goes to
            // the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
            if (!std::isfinite(*D) || std::fabs(*D) > 9.0e18)
                return std::nullopt;
            return TPropertyValue(static_cast<std::int64_t>(std::llround(*D)));
        }
        return TPropertyValue(AsInt(Value));
    }
}

bool PropertyAccepts(const TPropertyRow& Row, const TPropertyValue& Converted)
{
    // Strings and booleans skip the range even when HasRange is set. Every other kind is compared
    // as a double.
    if (Row.HasRange && Row.Kind != K::String && Row.Kind != K::Boolean) {
        const double V = AsDouble(Converted);
        // Written as a negated conjunction so a NaN fails the range too.
        if (!(V >= Row.Min && V <= Row.Max))
            return false;
    }
    // A row without a rule accepts whatever passed the range.
    return !Row.Accepts || Row.Accepts(Converted);
}

// --- the component's side ---------------------------------------------------

bool TOrvex::SetProperty(std::string_view Name, const TPropertyValue& Value)
{
    const TPropertyRow* Row = FindProperty(Name);
    // Unknown names, read-only rows, rows without a setter and a component without an engine are
    // refused without any report.
    if (!Row || Row->ReadOnly || !Row->Set || !Engine_)
        return false;
    const std::optional<TPropertyValue> Converted = ConvertPropertyValue(*Row, Value);
    if (!Converted || !PropertyAccepts(*Row, *Converted)) {
        // Both a failed conversion and a failed check end here, and either one gives the row's
        // report when it has a refusal code.
        if (Row->RefusalCode >= 0)
            Engine_->Report(true, Row->RefusalSeverity, Row->RefusalMessage,
                            static_cast<TLogType>(Row->RefusalCode));
        return false;
    }
    // An equal value returns false with no store and no refresh. Rows without a getter, and
    // EveryValue rows, always reach Set.
    if (Row->EqualIgnored && Row->Get && Row->Get(*this) == *Converted)
        return false;
    Row->Set(*this, *Converted);
    // Runs after Set, so RefreshWhen sees the new value. True is returned whenever Set ran, even
    // if the setter itself dropped the value.
    if (Row->Action == TPropertyAction::Refresh && !Row->Tag.empty() &&
        (!Row->RefreshWhen || Row->RefreshWhen(*this)))
        Engine_->RefreshPreview(Row->Tag);
    return true;
}

std::optional<TPropertyValue> TOrvex::Property(std::string_view Name) const
{
    const TPropertyRow* Row = FindProperty(Name);
    // No conversion: the value comes back in whatever alternative the getter produced.
    if (!Row || !Row->Get || !Engine_)
        return std::nullopt;
    return Row->Get(*this);
}

void TOrvex::ApplyFormValues()
{
    // Each form value goes through SetProperty in name order and meets the same checks and the
    // same equal-value skip as any other call.
    for (const TPropertyRow& Row : PropertyTable())
        if (Row.FormValue)
            SetProperty(Row.Name, *Row.FormValue);
    // The overlay font and its colour are set directly, not through a row.
    SetTextOverlay_Font(QFont("Sans Serif", 8), ColorFromTColor(0x00FFFF00));
}

int TOrvex::MultiplexedSlaveID(int Index) const
{
    // Indexes 0..3 match the four slave rows; any other index gives -1.
    if (Index < 0 || Index > 3)
        return -1;
    return Engine_->Surface.MultiplexedSlaveID[std::size_t(Index)];
}

int TOrvex::VideoWidth() const
{
    return Engine_->Settings.VideoWidth;
}

int TOrvex::VideoHeight() const
{
    return Engine_->Settings.VideoHeight;
}

void TOrvex::ApplyBackgroundColor()
{
    QPalette Colours = palette();
    // The stored colour is converted and set as the palette's Window colour. Auto-fill is switched
    // on so the widget paints that colour.
    Colours.setColor(QPalette::Window, ColorFromTColor(Engine_->Settings.BackgroundColor));
    setPalette(Colours);
    setAutoFillBackground(true);
}

void TOrvex::ApplyBorderStyle()
{
    // bsSingle gives a plain box frame; every other stored value gives no frame.
    setFrameStyle(Engine_->Settings.BorderStyle == bsSingle ? (QFrame::Box | QFrame::Plain)
                                                            : QFrame::NoFrame);
}

// Defines a getter and setter for one listed property. #Name must match the row's name exactly, or
// the getter returns Type{} and the setter does nothing. The getter also returns Type{} when
// Property yields nothing. The setter discards SetProperty's result, so a refused value goes
// unnoticed by the caller.
#define QUORVID_ORVEX_DEFINE_PROPERTY(Type, Name)                                                            \
    Type TOrvex::Name() const                                                                                \
    {                                                                                                        \
        const std::optional<TPropertyValue> Value = Property(#Name);                                         \
        return Value ? FromValue<Type>(*Value) : Type{};                                                     \
    }                                                                                                        \
    void TOrvex::Set##Name(Type Value)                                                                       \
    {                                                                                                        \
        SetProperty(#Name, ToValue(Value));                                                                  \
    }
// Expands the definitions for every entry of QUORVID_ORVEX_PROPERTIES.
QUORVID_ORVEX_PROPERTIES(QUORVID_ORVEX_DEFINE_PROPERTY)
#undef QUORVID_ORVEX_DEFINE_PROPERTY

} // namespace quorvid::orvex

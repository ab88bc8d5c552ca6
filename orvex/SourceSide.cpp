// The source side of every graph: the option check and its snapshot, the
// graph itself, the video source (a capture device, a file or URL, or a
// source the engine feeds), its pins and device interfaces, the audio source
// and the output file.

#include "orvex/Multiplexed.h"
#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QEvent>

#include "orvex/Displays.h"
#include "orvex/Orvex.h"
#include "orvex/WindowHelpers.h"
#include "orvex/devices/MediaTypes.h"
#include "orvex/devices/PinHelpers.h"
#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"
#include "platform/media/AviWriterElement.h"
#include "platform/media/Caps.h"
#include "platform/media/GraphElements.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/Mixer.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace {

const char* const kRgbNames[] = {"RGB24", "RGB32", "RGB565", "RGB555", "RGB8"};

// True when the subtype's four-character code, upper-cased, is one of the DV codes listed below.
// Because of the upper-casing, a device reporting "dvsd" matches "DVSD".
bool IsDVSubtype(const Guid& Subtype)
{
    const std::string Name = UpperCase(FourCCText(FourCCOf(Subtype)));
    for (const char* DV : {"DVCS", "DVSD", "DVHD", "DVSL", "DV25", "DV50", "DVH1"})
        if (Name == DV)
            return true;
    return false;
}

// Whether the pin offers a media type of the given major type and, when a subtype is passed, of
// exactly that subtype as well. A null pin offers nothing.
bool OffersMajor(const TPinRef& Subject, const Guid& Major, const Guid* Subtype = nullptr)
{
    if (!Subject)
        return false;
    for (const MediaType& Type : Subject->offeredTypes())
        if (Type.majorType == Major && (!Subtype || Type.subtype == *Subtype))
            return true;
    return false;
}

} // namespace

// --- predicates -------------------------------------------------------------------

bool TOrvexEngine::IsDeviceSource() const
{
    // A multiplexed slave is fed by its master even when vs_VideoCaptureDevice is set, so every
    // device predicate below is false for a slave.
    return Settings.VideoSource == vs_VideoCaptureDevice && Settings.MultiplexedRole != mr_MultiplexedSlave;
}

bool TOrvexEngine::IsDVDevice() const
{
    // IsDV and IsMPEGStream are set by RetrieveSourcePins from what the device's pins deliver, so
    // these two answers only hold after a device graph has been built.
    return IsDeviceSource() && IsDV;
}

bool TOrvexEngine::IsEncodedStreamDevice() const
{
    return IsDeviceSource() && IsMPEGStream;
}

// Only a recording can be raw. Native format always is. Otherwise all three must hold: the grabber
// sits on the preview stream or is off, video is not compressed on the fly, and a DV source keeps
// subtype 0. Example: DV with VideoSubtype 2 is not raw.
bool TOrvexEngine::IsRawRecording() const
{
    if (EngineState.load() != es_Recording)
        return false;
    if (Build.RecordingInNativeFormat)
        return true;
    const bool CompressesVideo =
        Build.CompressionMode == cm_CompressOnTheFly &&
        (Build.CompressionType == ct_Video || Build.CompressionType == ct_AudioVideo);
    // Subtype index 0 is the first entry of the device's subtype list; a DV device asked for any
    // other index is not recorded raw.
    const bool DefaultSubtype = Settings.VideoSubtype == 0;
    return (Build.FrameGrabber == fg_PreviewStream || Build.FrameGrabber == fg_Disabled) &&
           !CompressesVideo && (!IsDV || DefaultSubtype);
}

// A preview branch is wanted when a renderer shows video or the frame grabber is on. A raw
// recording that needs one is split by a tee in RetrieveSourcePins.
bool TOrvexEngine::PreviewWanted() const
{
    const bool NativeSplit =
        IsRawRecording() && (Build.FrameGrabber == fg_PreviewStream || Build.VideoRenderer != vr_None);
    return NativeSplit || Build.VideoRenderer != vr_None || Build.FrameGrabber != fg_Disabled;
}

// --- the option check ---------------------------------------------------------------

int TOrvexEngine::ChooseGrabberSubtype(bool ByDepth, int& Format) const
{
    // The device's subtype list, trimmed and turned into names, so any index found here is an
    // index into SubtypeList_ and can be handed to the build as the grabber subtype.
    std::vector<std::string> Names;
    for (const std::string& Entry : SubtypeList_)
        Names.push_back(SubtypeName(std::string(platform::trimBlanks(Entry))));
    auto IndexOf = [&](const char* Name) {
        for (std::size_t I = 0; I < Names.size(); ++I)
            if (Names[I] == Name)
                return static_cast<int>(I);
        return -1;
    };
    // Returns the index of the first name in Order that the device offers, or -1 when it offers
    // none of them.
    auto FirstOf = [&](std::initializer_list<const char*> Order) {
        for (const char* Name : Order)
            if (int Index = IndexOf(Name); Index >= 0)
                return Index;
        return -1;
    };
    // The target depth comes from an explicit RGB32 or RGB24 format, otherwise from the screen's
    // colour depth. Example: fgf_Default on a 16-bit screen, with a device offering RGB555 but not
    // RGB565, sets Format to fgf_RGB555 and returns the RGB555 index.
    if (ByDepth) {
        int Depth = Format == fgf_RGB32 ? 32 : Format == fgf_RGB24 ? 24 : ScreenColourDepth();
        if (Depth == 24 && IndexOf("RGB24") >= 0) {
            Format = fgf_RGB24;
            return IndexOf("RGB24");
        }
        if (Depth == 32 && IndexOf("RGB32") >= 0) {
            Format = fgf_RGB32;
            return IndexOf("RGB32");
        }
        if (Depth == 16) {
            // The grabber is given the format of the subtype it will receive.
            if (int Index = IndexOf("RGB565"); Index >= 0) {
                Format = fgf_RGB565;
                return Index;
            }
            if (int Index = IndexOf("RGB555"); Index >= 0) {
                Format = fgf_RGB555;
                return Index;
            }
        }
        // When the depth's own subtype is absent, the format falls back to RGB24 for depth 24 and
        // RGB32 otherwise, and the first RGB subtype in this fixed order is chosen.
        Format = Depth == 24 ? fgf_RGB24 : fgf_RGB32;
        return FirstOf({"RGB24", "RGB32", "RGB565", "RGB555"});
    }
    // The asked format's own subtype comes first, then the others in the listed order, and Format
    // is left as asked. Any other format, fgf_Default included, returns -1, so the caller falls
    // back to S.VideoSubtype.
    switch (Format) {
    case fgf_RGB24:
        return FirstOf({"RGB24", "RGB32", "RGB565", "RGB555"});
    case fgf_RGB32:
        return FirstOf({"RGB32", "RGB24", "RGB565", "RGB555"});
    case fgf_RGB565:
        return FirstOf({"RGB565", "RGB32", "RGB24"});
    case fgf_RGB555:
        return FirstOf({"RGB555", "RGB565", "RGB32", "RGB24"});
    case fgf_RGB8:
        return FirstOf({"RGB8", "RGB24", "RGB32", "RGB565", "RGB555"});
    default:
        return -1;
    }
}

// Reset only clears the bound device indexes. Otherwise the settings are copied into a fresh
// snapshot B, which replaces Build only at the end. Any refusal therefore leaves the previous
// Build, ParametersSet included, untouched.
bool TOrvexEngine::CheckBuildOptions(bool Reset)
{
    if (Reset) {
        Build.AudioDevice = -1;
        Build.VideoDevice = -1;
        return true;
    }
    const TOrvexSettings& S = Settings;
    TBuildOptions B;
    B.PreallocCapFileEnabled = S.PreallocCapFileEnabled;
    B.PreallocCapFileCopiedAfterRecording = S.PreallocCapFileCopiedAfterRecording;
    B.FrameCaptureWithoutOverlay = S.FrameCaptureWithoutOverlay;
    B.FrameGrabber = S.FrameGrabber;
    B.FrameRate = S.FrameRate;
    B.GrabberRGBFormat = S.FrameGrabberRGBFormat;
    B.MultiplexedSlaveFrameRate = S.MultiplexedSlaveFrameRate;
    B.CompressionMode = S.CompressionMode;
    B.CompressionType = S.CompressionType;
    B.RecordingInNativeFormat = S.RecordingInNativeFormat;
    B.AudioDeviceRendering = S.AudioDeviceRendering;
    B.AudioDevice = S.AudioDevice;
    B.AudioRecording = S.AudioRecording;
    B.BurstCount = S.BurstCount;
    B.BurstInterval = S.BurstInterval;
    B.HoldRecording = S.HoldRecording;
    B.VideoDevice = S.VideoDevice;
    B.VideoSource = S.VideoSource;
    B.SpeakerControl = S.SpeakerControl;
    B.VideoRenderer = S.VideoRenderer;
    B.RecordingMethod = S.RecordingMethod;
    B.NetworkStreaming = S.NetworkStreaming;
    B.MotionDetection = S.MotionDetector_Enabled;
    B.MotionThreshold = S.RecordingOnMotion_MotionThreshold;
    B.RecordingOnMotion = S.RecordingOnMotion_Enabled;
    B.NoMotionPauseDelayMs = S.RecordingOnMotion_NoMotionPauseDelayMs;
    B.GrabberSubtypeIndex = -1;
    B.PauseAllowed = RecordingCanPause;

    // Recording on motion turns PauseAllowed on and HoldRecording off. It is refused with any
    // recording method other than AVI.
    if (S.RecordingOnMotion_Enabled) {
        if (Report(S.RecordingMethod != rm_AVI, sev_Error,
                   "recording on motion not compatible with ASF, change to RecordingMethod = rm_AVI",
                   e_recording_on_motion_failed))
            return false;
        B.PauseAllowed = true;
        B.HoldRecording = false;
    }

    const TVideoProcessing Processing = VideoProcessing();
    const bool ProcessingOn = Processing.ColorWorkEnabled();
    const bool TransformOn =
        S.VideoProcessing_Rotation != rt_0_deg || S.VideoProcessing_Deinterlacing != di_Disabled;

    // A preview that streams over the network carries sound only when it would also be rendered to
    // the speakers, whatever the recording setting says.
    if (EngineState.load() == es_Preview && S.NetworkStreaming != ns_Disabled)
        B.AudioRecording = B.AudioDeviceRendering;

    // The grabber's subtype and RGB format are chosen by case. A slave copies its master's format.
    // Motion detection, colour processing, rotation or deinterlacing, or a slave that detects
    // motion, choose by screen depth. An explicit format chooses by format. Otherwise the selected
    // subtype is kept and the format is derived from its name.
    if (B.FrameGrabber != fg_Disabled) {
        if (S.MultiplexedRole == mr_MultiplexedSlave) {
            // Without a master the build refuses the slave as not running.
            if (TOrvex* Master = Multiplex->Master.data()) {
                // The master must be previewing or recording; a master in any other state refuses
                // the check with e_must_restart_master. The slave sets no subtype index of its own
                // here.
                const int MasterState = Master->Engine().EngineState.load();
                if (Report(MasterState != es_Preview && MasterState != es_Recording, sev_Error,
                           "settings changed, the master component must be restarted", e_must_restart_master))
                    return false;
                B.GrabberRGBFormat = Master->Engine().Build.GrabberRGBFormat;
            }
        } else if (B.MotionDetection || ProcessingOn || TransformOn || AnySlaveDetectsMotion()) {
            B.GrabberSubtypeIndex = ChooseGrabberSubtype(true, B.GrabberRGBFormat);
        } else if (B.GrabberRGBFormat != fgf_Default) {
            B.GrabberSubtypeIndex = ChooseGrabberSubtype(false, B.GrabberRGBFormat);
        } else {
            B.GrabberSubtypeIndex = S.VideoSubtype;
            std::string Name;
            // An index of -1 or one beyond the list leaves Name empty. That case takes the
            // screen-depth default: RGB24 on a 24-bit screen, RGB32 otherwise.
            if (S.VideoSubtype >= 0 && S.VideoSubtype < int(SubtypeList_.size()))
                Name =
                    SubtypeName(std::string(platform::trimBlanks(SubtypeList_[std::size_t(S.VideoSubtype)])));
            if (Name == "RGB32")
                B.GrabberRGBFormat = fgf_RGB32;
            else if (Name == "RGB24")
                B.GrabberRGBFormat = fgf_RGB24;
            else if (Name == "RGB565")
                B.GrabberRGBFormat = fgf_RGB565;
            else if (Name == "RGB555")
                B.GrabberRGBFormat = fgf_RGB555;
            else
                B.GrabberRGBFormat = ScreenColourDepth() == 24 ? fgf_RGB24 : fgf_RGB32;
        }
    }
    // The slave case, and a ChooseGrabberSubtype that found no matching RGB subtype (-1), both end
    // up with the selected video subtype.
    if (B.GrabberSubtypeIndex < 0)
        B.GrabberSubtypeIndex = S.VideoSubtype;
    B.ParametersSet = true;
    // Each accepted snapshot also resets the frame slots and the run counters.
    Build = B;
    ResetFrameSlots();
    ResetRunCounters();
    return true;
}

// --- the graph ------------------------------------------------------------------------

namespace {

// Tells the component, from whatever thread the graph reports on, that events
// wait; the component takes them on the GUI thread.
class TGraphNotify : public media::GraphEventListener {
public:
    // Target_ is the object that takes the graph's events on the GUI thread.
    explicit TGraphNotify(QObject* Target) : Target_(Target) {}
    void graphEventsPending() noexcept override
    {
        try {
            // Posting and Detach share the mutex. Once Detach has returned, no further event
            // reaches the old target, even from a graph thread that is reporting at that moment.
            std::lock_guard<std::mutex> Lock(Mutex_);
            // When the event type is 0, nothing is posted. Qt takes ownership of a posted QEvent
            // and deletes it after delivery.
            const int Type = GraphNotifyEventType();
            if (Target_ && Type != 0)
                QCoreApplication::postEvent(Target_, new QEvent(static_cast<QEvent::Type>(Type)));
        } catch (...) {
            // A notice that cannot be posted is lost; the events stay queued.
        }
    }
    void Detach()
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        Target_ = nullptr;
    }

private:
    std::mutex Mutex_;
    QObject* Target_;
};

} // namespace

// Marks the build as running, then requires a snapshot from CheckBuildOptions. The dual-display
// check comes before any graph exists, so a colour-key conflict leaves nothing to undo.
bool TOrvexEngine::CreateFilterGraph()
{
    ActivationState = as_Building;
    Trace("creating filter graph");
    if (Report(!Build.ParametersSet, sev_Error, "current params not set", e_set_filter_graph))
        return false;
    // Two windows cannot share one colour key: the check reports it and no
    // graph is made.
    {
        TDisplays& D = Displays();
        const bool BothActive = D.Windows[0].Flag(vw_Active) && D.Windows[1].Flag(vw_Active);
        if (BothActive && D.Options.ColorKeyEnabled && !D.CheckDualDisplay())
            return false;
    }
    // Every builder below calls this; only the first call in a build creates the graph, and later
    // calls keep it.
    if (FilterGraph)
        return true;
    std::string Error;
    FilterGraph = Graph::create("TOrvex " + std::to_string(UniqueID()), &Error);
    if (Report(!FilterGraph, sev_Error, "cannot create a media graph: " + Error, e_set_filter_graph))
        return false;
    // The listener is kept in EventListener_ as well as handed to the graph, so the engine still
    // holds it after the graph is gone.
    auto Notify = std::make_shared<TGraphNotify>(Owner);
    EventListener_ = Notify;
    FilterGraph->setEventListener(Notify);
    Trace("filter graph created");
    return true;
}

// Out is cleared first, so a failure always leaves it null. Without a graph the call fails
// silently; a rejected filter is reported with the graph's error text when there is one.
bool TOrvexEngine::AddFilterToGraph(const std::string& Kind, const std::string& Name, TFilterRef& Out)
{
    Out.reset();
    if (!FilterGraph)
        return false;
    std::string Error;
    Out = FilterGraph->addFilter(Kind, Name, {}, &Error);
    return !Report(!Out, sev_Error, "rejected: " + Name + (Error.empty() ? "" : " (" + Error + ")"),
                   e_add_filter);
}

// Fails quietly, with only a trace, until the component's start-up is done, and fails with a
// report until options are set. A slave is mapped to case -1 whatever its VideoSource says.
bool TOrvexEngine::BuildBaseGraph()
{
    Trace("creating base graph");
    if (GlobalStartupState() != ss_Done) {
        Trace("the component's start-up has not finished");
        return false;
    }
    if (Report(!Build.ParametersSet, sev_Error, "current params not set", e_set_filter_graph))
        return false;
    switch (Settings.MultiplexedRole == mr_MultiplexedSlave ? -1 : Settings.VideoSource) {
    case vs_VideoFileOrURL:
        if (!CreateFilterGraph() || !RenderFileSource())
            return false;
        break;
    case vs_VideoFromBitmaps:
    case vs_ExternalSource:
        if (!CreateFilterGraph() || !CreatePushSource(Settings.VideoSource))
            return false;
        break;
    // The graph is made before the master is checked. The slave is refused unless its master's
    // graph is active, and only then is its push source made.
    case -1: {
        if (!CreateFilterGraph())
            return false;
        TOrvex* Master = Multiplex->Master.data();
        const bool Running = Master && Master->Engine().GraphActive.load();
        if (Report(!Running, sev_Error, "multiplexed master not running", e_not_multiplexed_master) ||
            !CreatePushSource(-1))
            return false;
        break;
    }
    // CreateDeviceGraph makes the graph itself. The subtype and size lists are written to the log
    // once the pins have been found.
    case vs_VideoCaptureDevice:
        if (!CreateDeviceGraph() || !RetrieveSourcePins())
            return false;
        RetrieveAudioSource();
        Trace("t audio device");
        WriteLog('\0', kLogGrey, "subtypes:\r\n" + JoinLines(SubtypeList_));
        WriteLog('\0', kLogGrey, "sizes:\r\n" + JoinLines(SizeList_));
        break;
    case vs_VideoFromImages: {
        Trace("vs_VideoFromImages begin create graph");
        if (!CreateFilterGraph())
            return false;
        // Only the first four bytes of the bitmap set are read, to prove the file is there and
        // readable before the push source is made.
        const std::string& File = Settings.VideoFromImages_TemporaryFile;
        std::ifstream In(File, std::ios::binary);
        char Count[4];
        if (Report(!In || !In.read(Count, 4), sev_Error, "cannot read the set of bitmaps " + File,
                   e_failed_to_load_set_of_bitmaps) ||
            !CreatePushSource(vs_VideoFromImages))
            return false;
        RetrieveAudioSource();
        Trace("vs_VideoFromImages end create graph");
        break;
    }
    default: // an IP camera builds no source here
        break;
    }
    Trace("base graph created");
    return true;
}

// A start or stop of -1 leaves that end open. The span is set only when at least one end is given.
// Example: Start -1 and Stop 50000000 plays from the beginning up to 5 s.
bool TOrvexEngine::RenderFileSource()
{
    const std::string& Uri = Settings.VideoSource_FileOrURL;
    const std::int64_t Start = Settings.VideoSource_FileOrURL_StartTime;
    const std::int64_t Stop = Settings.VideoSource_FileOrURL_StopTime;
    std::string Error;
    TFilterRef Source = FilterGraph->renderFile(Uri, "Source " + Uri, &Error);
    std::string Failure = Source ? "" : "cannot render " + Uri + ": " + Error;
    // Only the span asked for plays, in a preview as in a recording.
    if (Source && (Start != -1 || Stop != -1) && !FilterGraph->setRenderedSpan(Source, Start, Stop, &Error))
        Failure = "cannot play " + Uri + " from " + std::to_string(Start) + " to " + std::to_string(Stop) +
                  ": " + Error;
    // On failure the listener and the graph are both dropped, so the next CreateFilterGraph starts
    // a new graph instead of reusing this one.
    if (Report(!Failure.empty(), sev_Error, Failure, e_failed_to_render_file)) {
        // Nothing of the failed source stays behind.
        EventListener_.reset();
        FilterGraph.reset();
        return false;
    }
    VideoSourceFilter = Source;
    // Either pin may be null, for example for a file without sound.
    VideoSourcePin = Source->findPin("Video");
    AudioPin = Source->findPin("Audio");
    return true;
}

bool TOrvexEngine::CreateDeviceGraph()
{
    Trace("creating device graph");
    if (!CreateFilterGraph())
        return false;
    std::string InputName;
    // BindDeviceMoniker may replace an index that is out of range with 0; that corrected index is
    // written back to the settings.
    int Index = Settings.VideoDevice;
    // The binding is logged only outside device discovery, and the device is always marked in use.
    if (!BindDeviceMoniker(dk_VideoCapture, InputName, !Discovering, true, VideoSourceFilter, "", Index))
        return false;
    Settings.VideoDevice = Index;
    const auto List = VideoCaptureDevices();
    // IsWDM comes from the device list's entry. A missing list or entry counts as not WDM.
    const auto Entry = List ? List->InfoAt(Index) : std::nullopt;
    IsWDM = Entry && Entry->IsWDM;
    HasVideoPort = false;
    Trace("device graph created");
    return true;
}

// Fails on a missing list, an unselected index (-1, with a warning) or an empty list. Any other
// index out of range is replaced by 0 with an error report, and binding goes on. Example: index 5
// with 3 devices binds device 0.
bool TOrvexEngine::BindDeviceMoniker(int ListKind, const std::string& InputName, bool LogBinding,
                                     bool MarkInUse, TFilterRef& Out, const std::string& FilterName,
                                     int& Index)
{
    Out.reset();
    const std::shared_ptr<TDevices> List =
        ListKind == dk_AudioCapture ? AudioCaptureDevices() : VideoCaptureDevices();
    if (!List)
        return false;
    if (Report(Index == -1, sev_Warning, List->Title() + " not selected!", e_index_out_of_range))
        return false;
    const int Count = List->DeviceCount();
    if (Count == 0)
        return false;
    if (Index < 0 || Index >= Count) {
        Index = 0;
        Report(true, sev_Error, List->Title() + " index out of range, index 0 used instead",
               e_index_out_of_range);
    }
    const std::optional<TCapDeviceInfo> Entry = List->InfoAt(Index);
    if (!Entry)
        return false;
    const std::string Name = Entry->ListName;
    // With MarkInUse, a device already flagged in use is refused before any filter is added.
    if (Report(MarkInUse && Entry->InUse, sev_Error, Name + " is already in use",
               e_device_in_use_in_another_graph))
        return false;
    if (LogBinding) {
        if (!InputName.empty())
            Report(true, sev_Info, "using " + List->Title() + ":\r\n" + Name + "\r\non input " + InputName,
                   i_binding_device_or_compressor);
        else
            Report(true, sev_Info, "using " + List->Title() + ": " + Name, i_binding_device_or_compressor);
    }
    // The filter is named "<index> <list name>", for example "0 " followed by the device name,
    // unless a FilterName is given.
    const std::string GraphName = FilterName.empty() ? std::to_string(Index) + " " + Name : FilterName;
    std::string Error;
    // An entry that is not present, or has no device, leaves Out null. That case is reported as a
    // failed bind.
    if (Entry->IsPresent && Entry->Device)
        Out = FilterGraph->addDeviceSource(*Entry->Device, GraphName, &Error);
    if (Report(!Out, sev_Error, "bind " + Name + " device moniker to filter", e_bind_moniker_to_filter))
        return false;
    if (MarkInUse) {
        // When the mark cannot be set, the filter just added is removed, so a failed bind leaves
        // the graph as it was.
        if (Report(!List->SetInUse(Index, true), sev_Error, Name + " is already in use",
                   e_device_in_use_in_another_graph)) {
            FilterGraph->removeFilter(Out);
            Out.reset();
            return false;
        }
        // These record the list and index that were marked in use; they change only when MarkInUse
        // is set.
        InUseList_ = List;
        InUseVideoDevice = Index;
    }
    return true;
}

// --- source pins ------------------------------------------------------------------------

TPinRef TOrvexEngine::FindSourcePin(const std::string& Name, bool Unconnected) const
{
    // Searches the video source's output pins by name, and only unconnected ones when asked. A
    // missing source, or any result other than S_OK, gives null.
    std::shared_ptr<Pin> Found;
    if (VideoSourceFilter &&
        FindPinByName(VideoSourceFilter.get(), PinDirection::Output, Name, Found, Unconnected, false) == S_OK)
        return Found;
    return nullptr;
}

// Clears the DV and stream flags and both video pins, then builds one of three paths: encoded
// stream, DV, or plain video. VideoSourcePin feeds the preview and the grabbers; VideoCapturePin
// carries the raw recording. At least one of them must be set.
bool TOrvexEngine::RetrieveSourcePins()
{
    Trace("retrieving source pins");
    if (!VideoSourceFilter)
        return false;
    const bool Raw = IsRawRecording();
    const bool NativeSplit =
        Raw && (Build.FrameGrabber == fg_PreviewStream || Build.VideoRenderer != vr_None);
    const bool Preview = PreviewWanted();
    // While recording, sound follows the recording option; otherwise it follows speaker rendering.
    const bool AudioWanted =
        EngineState.load() == es_Recording ? Build.AudioRecording : Build.AudioDeviceRendering;
    IsMPEGStream = false;
    IsDV = false;
    VideoSourcePin.reset();
    VideoCapturePin.reset();

    // Encoded-stream devices are told by what they deliver, not by their name.
    std::shared_ptr<Pin> StreamPin;
    FindPinByMediaType(VideoSourceFilter.get(), PinDirection::Output, media::MEDIATYPE_Stream, StreamPin);
    if (StreamPin) {
        IsMPEGStream = true;
        Trace("is mpeg stream");
    }

    if (IsMPEGStream) {
        Trace("is mpeg source");
        TPinRef Stream = StreamPin;
        // The optional unsplit sample grabber goes on the stream before the tee. The tee's first
        // output feeds the preview and its second feeds the capture.
        if (NativeSplit) {
            Trace("native capture splitter req");
            if (Settings.SampleCapture_Video == sc_Unsplitted &&
                !InsertGrabber(Stream, GRB_Sample, nullptr, slot_VideoSample, fgf_Default))
                return false;
            TPinRef First, Second;
            if (!InsertFilter2(media::GuidToText(media::CLSID_InfTee), RandomName("Capture Inf Tee"), First,
                               Second, Stream))
                return false;
            VideoSourcePin = First;
            VideoCapturePin = Second;
            Trace("inserting splitter tee");
        }
        if (Preview) {
            Trace("preview stream req");
            TPinRef Feed = NativeSplit ? VideoSourcePin : Stream;
            // A transport stream is tried with three decoders in turn, and the first that inserts
            // inline with a video output is kept. If all three fail, the build fails.
            if (OffersMajor(Feed, media::MEDIATYPE_Stream, &media::MEDIASUBTYPE_MPEG2_TRANSPORT)) {
                bool Inserted = false;
                const std::pair<Guid, const char*> Decoders[] = {
                    {media::CLSID_TransportDecoderA, "SnTS"},
                    {media::CLSID_TransportDecoderB, "SnVDTN"},
                    {media::CLSID_TransportDecoderC, "SnVD"},
                };
                for (const auto& [Clsid, Base] : Decoders)
                    if (InsertFilterInlineSimple(media::GuidToText(Clsid), RandomName(Base), Feed,
                                                 &media::MEDIATYPE_Video)) {
                        Inserted = true;
                        break;
                    }
                if (!Inserted)
                    return false;
                VideoSourcePin = Feed;
            } else {
                // A program stream is demultiplexed instead. Its video output becomes the source
                // pin, and its audio output is used only when sound is wanted.
                TPinRef Audio, Video;
                if (!InsertMPEGDemux(Feed, Audio, Video))
                    return false;
                VideoSourcePin = Video;
                AudioPin = AudioWanted ? Audio : nullptr;
            }
        }
        // Raw without a split implies the grabber is off and there is no renderer, so no preview
        // was built above. The stream goes straight to the capture, with a notify grabber on it.
        if (Raw && !NativeSplit) {
            VideoCapturePin = Stream;
            VideoSourcePin.reset();
            Trace("inserting sample notify");
            if (!InsertGrabber(VideoCapturePin, GRB_Notify, nullptr, slot_FrameNotify, fgf_Default))
                return false;
        }
    } else {
        std::shared_ptr<Pin> VideoPin, InterleavedPin;
        FindPinByMediaType(VideoSourceFilter.get(), PinDirection::Output, media::MEDIATYPE_Video, VideoPin);
        FindPinByMediaType(VideoSourceFilter.get(), PinDirection::Output, media::MEDIATYPE_Interleaved,
                           InterleavedPin);
        std::shared_ptr<Pin> DVVideoPin;
        // A DV subtype on the video pin counts only when no sound is wanted; an interleaved pin
        // always marks the device as DV.
        if (!AudioWanted && VideoPin) {
            for (const MediaType& Type : VideoPin->offeredTypes())
                if (Type.majorType == media::MEDIATYPE_Video && IsDVSubtype(Type.subtype)) {
                    DVVideoPin = VideoPin;
                    IsDV = true;
                    Trace("is DV 1");
                    break;
                }
        }
        if (InterleavedPin) {
            IsDV = true;
            Trace("is DV 2");
        }
        if (!IsDV) {
            Trace("normal video");
            // The preference is: a capture-category pin offering video, then a preview-category
            // one, then the pin found by media type.
            TPinRef Capture;
            for (const auto& Each : VideoSourceFilter->pins())
                if (Each->direction() == PinDirection::Output &&
                    Each->category() == media::PinCategory::Capture &&
                    OffersMajor(Each, media::MEDIATYPE_Video)) {
                    Capture = Each;
                    break;
                }
            if (Capture) {
                Trace("normal video cat capture");
            } else {
                for (const auto& Each : VideoSourceFilter->pins())
                    if (Each->direction() == PinDirection::Output &&
                        Each->category() == media::PinCategory::Preview &&
                        OffersMajor(Each, media::MEDIATYPE_Video)) {
                        Capture = Each;
                        break;
                    }
                if (Capture)
                    Trace("normal video cat preview");
                else {
                    Capture = VideoPin;
                    Trace("normal video cat not specified");
                }
            }
            VideoSourcePin = Capture;
            if (!FindDeviceInterfaces(VideoSourceFilter))
                Trace("failed to retrieve common interfaces");
        } else {
            Trace("DV settings");
            if (!FindDeviceInterfaces(VideoSourceFilter))
                Trace("failed to retrieve common interfaces");
            // Frames are dropped by the splitter only: a shown component
            // that reduces the rate goes through it even without sound.
            const bool ReducedOnScreen = Owner && Owner->isVisible() && Settings.DVReduceFrameRate;
            // The video-only pin is used when it exists and either there is no interleaved pin, or
            // no sound is wanted and no reduced rate is shown. Example: both pins, no sound,
            // visible component with DVReduceFrameRate gives the interleaved pin and the splitter.
            const bool UseVideoOnly = DVVideoPin && (!InterleavedPin || (!AudioWanted && !ReducedOnScreen));
            TPinRef DVPin = UseVideoOnly ? TPinRef(DVVideoPin) : TPinRef(InterleavedPin);
            // The DV data grabber always sits first on the chosen pin; the unsplit sample grabber
            // follows it only when asked for.
            if (!InsertGrabber(DVPin, GRB_DvData, nullptr, slot_DVDate, fgf_Default))
                return false;
            if (Settings.SampleCapture_Video == sc_Unsplitted &&
                !InsertGrabber(DVPin, GRB_Sample, nullptr, slot_VideoSample, fgf_Default))
                return false;
            // A raw DV recording goes through a smart tee. Its capture output feeds the recording,
            // with a dummy grabber for AVI; its preview output continues to the splitter or
            // becomes the source pin.
            if (Raw) {
                TPinRef Capture, PreviewOut;
                TFilterRef Tee;
                TPinRef Input;
                if (!AddFilterGetInput(media::GuidToText(media::CLSID_SmartTee),
                                       RandomName("Capture Smart Tee"), Tee, Input) ||
                    !ConnectPins(DVPin, Input))
                    return false;
                Capture = Tee->findPin("Capture");
                PreviewOut = Tee->findPin("Preview");
                // A slot of its own (15 is free): the preview's pass-through
                // grabber goes into slot 12 later in this build, and taking
                // that slot would take this grabber out of the recording.
                constexpr int slot_CaptureDummy = 15;
                if (Build.RecordingMethod == rm_AVI &&
                    !InsertGrabber(Capture, GRB_Dummy, nullptr, slot_CaptureDummy, fgf_Default))
                    return false;
                VideoCapturePin = Capture;
                DVPin = PreviewOut;
            }
            if (UseVideoOnly) {
                VideoSourcePin = DVPin;
            } else {
                TFilterRef Splitter;
                TPinRef SplitterInput;
                if (!AddFilterGetInput(media::GuidToText(media::CLSID_DVSplitter), "DV Splitter", Splitter,
                                       SplitterInput) ||
                    !ConnectPins(DVPin, SplitterInput))
                    return false;
                ApplyDVFrameRateReduction(Splitter);
                // When no sound is wanted, the splitter's audio output ends in a null renderer
                // instead of being left unconnected.
                VideoSourcePin = Splitter->findPin("vids");
                TPinRef Sound = Splitter->findPin("auds");
                if (AudioWanted)
                    AudioPin = Sound;
                else if (Sound && !InsertNullRenderer(Sound)) // the frames' sound has to go somewhere
                    return false;
            }
        }
    }
    // The native sample grabber goes on the capture pin when there is one, otherwise on the source
    // pin. Target refers to the member itself, so what InsertGrabber does to its pin applies to
    // that member.
    if (Settings.SampleCapture_Video == sc_Native) {
        TPinRef& Target = VideoCapturePin ? VideoCapturePin : VideoSourcePin;
        if (!InsertGrabber(Target, GRB_Sample, nullptr, slot_VideoSample, fgf_Default))
            return false;
    }
    Trace("source pins retrieved");
    return VideoSourcePin != nullptr || VideoCapturePin != nullptr;
}

// Both outputs are cleared first. If the stream cannot be connected, the demultiplexer is removed
// again. Success needs a video output; the audio output may stay null.
bool TOrvexEngine::InsertMPEGDemux(const TPinRef& StreamPin, TPinRef& AudioOut, TPinRef& VideoOut)
{
    AudioOut.reset();
    VideoOut.reset();
    TFilterRef Demux;
    TPinRef Input;
    if (!AddFilterGetInput(media::GuidToText(media::CLSID_MPEG2Demultiplexer), "MPEG-2 Demultiplexer", Demux,
                           Input))
        return false;
    if (!ConnectPins(StreamPin, Input)) {
        FilterGraph->removeFilter(Demux);
        return false;
    }
    VideoOut = Demux->findPin("Video Out");
    AudioOut = Demux->findPin("Audio Out");
    return VideoOut != nullptr;
}

// --- device interfaces -----------------------------------------------------------------

bool TOrvexEngine::FindDeviceInterfaces(const TFilterRef& Source)
{
    // Only a capture device has these interfaces. During discovery, the device's present state is
    // read and saved rather than the stored one being applied.
    if (Settings.VideoSource != vs_VideoCaptureDevice || !Source)
        return false;
    VideoControls = Source->videoControls();
    const media::VideoCapabilities Caps =
        VideoControls ? VideoControls->capabilities() : media::VideoCapabilities{};
    TVTunerAvailable = LogYesNo(Caps.hasTuner, kLogGrey, "tv tuner available");
    AnalogVideoDecoderAvailable = LogYesNo(VideoControls && VideoControls->supportedStandards() != 0,
                                           kLogGrey, "AnalogVideoDecoderAvail available");
    // VCR locking is available only together with an analog decoder. It is copied into VideoTable
    // so that property reads see it.
    VCRHorizontalLockingAvailable = AnalogVideoDecoderAvailable && VideoControls->vcrLocking().has_value();
    VideoTable[vr_IsVCRHorizontalLockingAvail].BoolValue = VCRHorizontalLockingAvailable;
    if (AnalogVideoDecoderAvailable && !Discovering) {
        // A stored standard of 0 is not applied, and the device keeps its own.
        if (CurrentStandard != 0)
            VideoControls->setStandard(CurrentStandard);
        ApplyStoredDecoderSwitches();
    }
    StreamConfig = Source->streamConfig();
    StreamConfigAvailable = LogYesNo(StreamConfig != nullptr, kLogGrey, "find stream config");
    if (StreamConfig && !Discovering)
        ApplyStoredFormat();
    FindPictureControls();
    {
        const auto List = VideoCaptureDevices();
        const auto Entry = List ? List->InfoAt(Settings.VideoDevice) : std::nullopt;
        // A tape transport for time codes is opened only for DV camcorders; any other device
        // leaves the reader null.
        TimecodeReader = Entry && Entry->Device && media::IsDvCamcorder(*Entry->Device)
                             ? media::OpenTapeTransport(*Entry->Device)
                             : nullptr;
    }
    TimecodeReaderAvailable = LogYesNo(TimecodeReader != nullptr, kLogGrey, "time code available");
    FindTapeTransport();
    TVAudioAvailable = LogYesNo(Caps.hasTuner && Caps.hasAudio, kLogGrey, "tv audio available");
    std::shared_ptr<media::Crossbar> Crossbar = Source->crossbar();
    VideoCrossbarAvailable = LogYesNo(Crossbar != nullptr, kLogGrey, "video crossbar available");
    if (Crossbar) {
        VideoCrossbar.Assign(Crossbar);
        std::string Inputs;
        BuildVideoInputsList(Inputs);
        WriteLog('\0', kLogGrey, "video crossbar inputs\r\n" + Inputs);
        if (Discovering)
            DiscoveredInputCount = VideoCrossbar.InputCount;
        // The crossbar tree is rooted at output 0, the video output whose routing is checked
        // below.
        CrossbarTree = std::make_unique<TCrossbarTree>(media::CrossbarOutputRef{Crossbar, 0});
    } else {
        VideoCrossbar.Clear();
        CrossbarTree.reset();
    }
    AudioCrossbarAvailable = false;
    // While discovering with a tuner, the device's current standard is taken as CurrentStandard.
    if (TVTunerAvailable && Discovering)
        if (const auto Standard = VideoControls->currentStandard())
            CurrentStandard = *Standard;
    FindTVTuner();
    // Routed before the pipeline streams: drivers refuse it afterwards. The
    // stored routing goes first; the selected input then has the last word
    // on the picture. The sound stored beside it stays, unless
    // AutoConnectRelatedPins asks for the picture's own sound, or the
    // picture comes from another input now, which brings its sound along.
    if (!Discovering) {
        RestoreStoredCrossbarRouting();
        int Routed = -1;
        // Example: the stored routing leaves output 0 on input 2. With VideoInput 2 the input is
        // unchanged; with VideoInput 3, or with AutoConnectRelatedPins set, the related sound is
        // routed too.
        const bool SameInput = Crossbar && Crossbar->isRoutedTo(0, Routed) && Routed == Settings.VideoInput;
        RouteVideoInput(Settings.AutoConnectRelatedPins || !SameInput);
    } else {
        // What the device runs with before the component ever set it is
        // what its first build gives it back.
        SaveDecoderAndRoutingState();
    }
    return true;
}

void TOrvexEngine::RetrieveAudioSource()
{
    const bool AudioWanted =
        EngineState.load() == es_Recording ? Build.AudioRecording : Build.AudioDeviceRendering;
    // No separate audio source is looked for when a pin already carries sound (from a file,
    // demultiplexer or DV splitter), when the source is an encoded stream or DV, or when no sound
    // is wanted.
    if (AudioPin || IsMPEGStream || IsDV || !AudioWanted)
        return;
    const auto List = AudioCaptureDevices();
    if (Report(!List || List->DeviceCount() == 0, sev_Warning, "no audio device found", w_find_audio_device))
        return;
    std::shared_ptr<Pin> Own;
    // A device with its own audio output provides both the pin and the mixer; only otherwise is an
    // audio capture device bound.
    if (VideoSourceFilter &&
        FindPinByMediaType(VideoSourceFilter.get(), PinDirection::Output, media::MEDIATYPE_Audio, Own)) {
        AudioPin = Own;
        AudioMixer = VideoSourceFilter->mixer();
    } else {
        int Index = Settings.AudioDevice;
        // The audio device is bound without being marked in use, and is logged only outside
        // discovery.
        if (!BindDeviceMoniker(dk_AudioCapture, "", !Discovering, false, AudioSourceFilter, "", Index))
            return;
        AudioMixer = AudioSourceFilter->mixer();
        AudioInputMixerAvailable = AudioMixer != nullptr;
        std::shared_ptr<Pin> Found;
        FindPinByMediaType(AudioSourceFilter.get(), PinDirection::Output, media::MEDIATYPE_Audio, Found);
        AudioPin = Found;
    }
    // The stored audio format and input selection are applied only outside discovery, and only
    // when a pin was found.
    if (!Discovering && AudioPin) {
        ApplyAudioFormat(AudioPin);
        SelectAudioInput();
    }
}

// --- output file ----------------------------------------------------------------------

bool TOrvexEngine::SetOutputFileName()
{
    // No writer is needed outside a recording, a re-encoding or a streaming preview, nor for a raw
    // recording of an encoded stream; those cases succeed without a mux.
    const int State = EngineState.load();
    const bool Recording = State == es_Recording || State == es_Reencoding;
    const bool NeedsWriter = (Recording && !(IsRawRecording() && IsMPEGStream)) ||
                             (State == es_Preview && Build.NetworkStreaming != ns_Disabled);
    if (!NeedsWriter)
        return true;
    // A compressor given by CLSID text takes the MPEG writer instead of everything below.
    if (!CompressorClsidText.empty())
        return UseMPEGWriter();
    const bool AsfRecording = Recording && Build.RecordingMethod == rm_ASF;
    // A re-encoding never streams, whatever NetworkStreaming says.
    const bool Streaming = State != es_Reencoding && Build.NetworkStreaming != ns_Disabled;
    if (AsfRecording || (State == es_Preview && Streaming)) {
        // A preview's writer only streams: it writes no file.
        const bool Made = LoadWMVCore() &&
                          !Report(AsfRecording && WriterFileName.empty(), sev_Error,
                                  "file name not specified", e_file_name_not_specified) &&
                          CreateASFWriter(AsfRecording ? WriterFileName : std::string());
        if (Report(!Made, sev_Error, "set outputfilename (mux/sink", e_set_output_file_name))
            return false;
        return ConfigureASFWriter();
    }
    // An AVI recording that also streams sets up a separate ASF writer that only streams. Failing
    // to make it is reported and the recording goes on, but a writer that is made and cannot be
    // configured fails the whole call.
    if (Streaming && Build.RecordingMethod == rm_AVI) {
        // The AVI recording is the user's first concern: a stream that
        // cannot be had is reported and the recording goes on without it.
        if (IsDVDevice() && IsRawRecording())
            Report(true, sev_Warning, "network streaming is not available beside a native DV recording",
                   w_information);
        else if (!LoadWMVCore() || !CreateASFWriter(std::string()))
            Report(true, sev_Error, "failed to setup network streaming", e_failed_to_setup_network_streaming);
        else if (!ConfigureASFWriter())
            return false;
    }
    if (Report(WriterFileName.empty(), sev_Error, "file name not specified", e_file_name_not_specified))
        return false;
    std::string Error;
    // The AVI writer is given the file name and, as the text "true" or "false", whether it writes
    // into a preallocated file.
    MuxFilter = FilterGraph
                    ? FilterGraph->addFilter(media::kAviWriterFactory, "AVI Mux",
                                             {{"location", WriterFileName},
                                              {"preallocated", WritesPreallocatedFile() ? "true" : "false"}},
                                             &Error)
                    : nullptr;
    return !Report(!MuxFilter, sev_Error, "set outputfilename (mux/sink", e_set_output_file_name);
}

} // namespace quorvid::orvex

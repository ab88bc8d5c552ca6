// The capture component's engine: every setting and all run-time state of
// one TOrvex, the source side of its graphs, the frame pipeline, format
// discovery and the small building steps the graph phases share.
//
// Threads: the engine lives on the GUI thread, which builds, runs and takes
// apart its graph (the task worker runs there in the program's timer mode).
// The grabber's callbacks run on GStreamer's streaming threads; they touch
// only the frame slots (under the engine lock), atomics, the published
// overlay and video-processing snapshots, and the grabber's control block.
// Graph events are queued by the media layer and taken on the GUI thread.
//
// Teardown: the runtime stops first (Destroying set, worker joined), then the
// graph goes to NULL, which joins the streaming threads, and only then is
// anything they read freed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvex/BitmapSource.h"
#include "orvex/EventSlot.h"
#include "orvex/OrvexTypes.h"
#include "orvex/PropertyTable.h"
#include "orvex/devices/CrossbarTree.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/filters/FilterImage.h"
#include "orvex/filters/FilterLoader.h"
#include "orvex/frames/CaptureFileNames.h"
#include "orvex/frames/FrameCapture.h"
#include "orvex/frames/FrameInfo.h"
#include "orvex/frames/OverlaySettings.h"
#include "orvex/runtime/DiskHelpers.h"
#include "orvex/runtime/EngineRuntime.h"
#include "orvex/runtime/RegistrySettings.h"
#include "platform/frame/Frame.h"
#include "platform/media/DecodedFrame.h"
#include "platform/media/FilePlayer.h"
#include "platform/media/GraphEvents.h"
#include "platform/media/MediaType.h"
#include "platform/media/Pipeline.h"
#include "platform/media/PropertySheet.h"
#include "platform/media/devices/TapeTransport.h"
#include "platform/shell/FileHold.h"
#include "platform/ui/Timer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

struct PushSourceSettings; // orvex/filters/Torvex.h

namespace quorvid::platform::media::asf {
struct AsfWriterSettings;
} // namespace quorvid::platform::media::asf
namespace quorvid::platform::media {
class StreamConfig;
class VideoDeviceControls;
class Crossbar;
class AlsaMixer;
} // namespace quorvid::platform::media

// --- device controls, TV tuner, DV transport: forward declarations ---
namespace quorvid::platform::media {
class PictureControls;
class AnalogTuner;
} // namespace quorvid::platform::media
namespace quorvid::orvex {
class TTapeModeReader;
} // namespace quorvid::orvex
// --- end of device controls, TV tuner, DV transport ---

namespace quorvid::orvex {

class TOrvex;
struct TGrabberContext;
// display windows (Displays.h)
class TDisplays;
struct TDisplaysDeleter {
    void operator()(TDisplays* Displays) const;
};
// re-encoding (Reencode.h)
struct TReencodingSettings;
struct TReencodingState;
struct TReencodingStateDeleter {
    void operator()(TReencodingState* State) const;
};
std::unique_ptr<TReencodingState, TReencodingStateDeleter> NewReencodingState();
// motion detection and recording on motion (MotionStep.h)
struct TMotionState;
struct TMotionStateDeleter {
    void operator()(TMotionState* State) const;
};
std::unique_ptr<TMotionState, TMotionStateDeleter> NewMotionState();
// multiplexed inputs (Multiplexed.h)
struct TMultiplexState;
struct TMultiplexStateDeleter {
    void operator()(TMultiplexState* State) const;
};
std::unique_ptr<TMultiplexState, TMultiplexStateDeleter> NewMultiplexState();
// the ASF writer of the graph (AsfOutput.h)
struct TAsfOutputState;
struct TAsfOutputStateDeleter {
    void operator()(TAsfOutputState* State) const;
};
std::unique_ptr<TAsfOutputState, TAsfOutputStateDeleter> NewAsfOutputState();
// the player's state (Player.h)
struct TPlayerState;
struct TPlayerStateDeleter {
    void operator()(TPlayerState* State) const;
};
std::unique_ptr<TPlayerState, TPlayerStateDeleter> NewPlayerState();
// the TV tuner's state (TVTuner.h)
struct TTunerState;
struct TTunerStateDeleter {
    void operator()(TTunerState* State) const;
};
std::unique_ptr<TTunerState, TTunerStateDeleter> NewTunerState();
// the DV tape transport's state (DVTransport.h)
struct TDVTransportState;
struct TDVTransportStateDeleter {
    void operator()(TDVTransportState* State) const;
};
std::unique_ptr<TDVTransportState, TDVTransportStateDeleter> NewDVTransportState();
// the frame pipeline's state (FramePipeline.h)
struct TFrameSlot;
struct TFramePipelineState;
struct TFramePipelineStateDeleter {
    void operator()(TFramePipelineState* State) const;
};
std::unique_ptr<TFramePipelineState, TFramePipelineStateDeleter> NewFramePipelineState();

namespace media = platform::media;
using media::Filter;
using media::Graph;
using media::Guid;
using media::MediaType;
using media::Pin;
using media::PinDirection;
using TPinRef = std::shared_ptr<Pin>;
using TFilterRef = std::shared_ptr<Filter>;

// The component's version text.
inline constexpr const char* kOrvexVersion = "Quorvid TOrvex 1.0";

// How long a clip's graph may take to decode the picture a pause, a run or a
// seek waits for. A busy machine can take seconds, and a decoder's error ends
// the wait at once, so this only bounds a source that never delivers (a
// stalled server).
inline constexpr int kPlayerPrerollTimeoutMs = 30000;

// Own-filter slots.
inline constexpr int kOwnFilterSlots = 17;
enum TOwnFilterSlot : int {
    slot_VideoSample = 0,
    slot_AudioSample = 1,
    slot_FrameGrabber = 2,
    slot_RGB24Grabber = 3,
    slot_VideoHold = 4,
    slot_AudioHold = 5,
    slot_VideoClear = 6,
    slot_AudioClear = 7,
    slot_PlayerClock = 10,
    slot_RawWriter = 11,
    slot_PreviewDummy = 12,
    slot_FrameNotify = 13,
    slot_DVDate = 14,
    slot_PushSource = 16,
};

// The video-processing settings the RGB grabber applies to every frame.
struct TVideoProcessing {
    int Brightness = 0;
    int Contrast = 0;
    int Saturation = 0;
    int Hue = 0;
    bool GrayScale = false;
    bool InvertColors = false;
    bool LineDoubling = false;
    bool FlipHorizontal = false;
    bool FlipVertical = false;
    bool ColorWorkEnabled() const
    {
        return Brightness != 0 || Contrast != 0 || Saturation != 0 || Hue != 0 || GrayScale || InvertColors;
    }
    bool operator==(const TVideoProcessing&) const = default;
};

// Every setting of the component, with the defaults the engine starts with.
// The GUI thread owns it; what streaming threads need is published apart.
// Speaker volumes of an input level (0..65535) and balance (-32768..32767):
// the balance takes level from the other side. Values out of range are
// clamped.
struct TSpeakerVolumes {
    int Left = 0;
    int Right = 0;
};
TSpeakerVolumes SpeakerVolumes(int Level, int Balance);

struct TOrvexSettings {
    // devices, formats, sources
    int VideoDevice = 0;
    int AudioDevice = 0;
    int AudioFormat = 0; // af_default
    bool AudioRecording = false;
    bool AudioDeviceRendering = false;
    bool AssociateAudioAndVideoDevices = false;
    bool AutoConnectRelatedPins = true;
    int VideoSource = vs_VideoCaptureDevice;
    std::string VideoSource_FileOrURL = "https://quorvid.invalid/demo/clip.avi";
    std::int64_t VideoSource_FileOrURL_StartTime = -1;
    std::int64_t VideoSource_FileOrURL_StopTime = -1;
    int VideoRenderer = vr_AutoSelect;
    bool StoreDeviceSettingsInRegistry = true;
    bool VideoQualitySettings = true;
    bool CameraControlSettings = true;
    bool VideoControlSettings = true;
    bool DVReduceFrameRate = false;
    bool DVRgb219 = false;
    bool SpeakerControl = false;
    bool MuteAudioRendering = false;
    int VideoInput = 0;
    int AudioInput = 0;
    int VideoSize = 0;
    int VideoSubtype = 0;
    int FrameRate = 2997; // hundredths of frames per second
    int VideoCompressor = -1;
    int AudioCompressor = -1;
    int AudioInputLevel = 50000;
    int AudioInputBalance = 0;
    // recording and files
    std::string StoragePath;
    int AutoFileName = fn_Sequential;
    std::string AutoFilePrefix = "vg";
    std::string CaptureFileExt;
    std::string RecordingFileName;
    int RecordingMethod = rm_AVI;
    bool RecordingInNativeFormat = false;
    int CompressionMode = cm_NoCompression;
    int CompressionType = ct_Video;
    bool HoldRecording = false;
    bool PreallocCapFileEnabled = false;
    bool PreallocCapFileCopiedAfterRecording = true;
    bool RecordingOnMotion_Enabled = false;
    double RecordingOnMotion_MotionThreshold = 0.001;
    int RecordingOnMotion_NoMotionPauseDelayMs = 2000;
    bool Synchronized = false;
    int MultiplexedRole = mr_NotMultiplexed;
    int MultiplexedSlaveFrameRate = 400; // hundredths
    int NetworkStreaming = ns_Disabled;
    std::string VideoFromImages_SourceDirectory;
    std::string VideoFromImages_TemporaryFile = "SetOfBitmaps01.dat";
    bool VideoFromImages_RepeatIndefinitely = false;
    int VideoFromImages_BitmapsSortedBy = fs_TimeAsc;
    // frame capture and frame grabber
    int FrameGrabber = fg_PreviewStream;
    int FrameGrabberRGBFormat = fgf_Default;
    bool FrameCaptureWithoutOverlay = false;
    int FrameCaptureZoomSize = 100;
    int BurstCount = 3;
    int BurstInterval = 0;
    int BurstType = fc_TBitmap;
    int JPEGQuality = 100;
    int JPEGPerformance = jpBestQuality;
    bool JPEGProgressiveDisplay = false;
    int SampleCapture_Video = sc_Disabled;
    int SampleCapture_Audio = sc_Disabled;
    bool SampleCaptureAsyncEvent = true;
    // display
    bool LogoDisplayed = false;
    int LogoLayout = lg_Stretched;
    std::uint32_t BackgroundColor = 0;
    int BorderStyle = bsSingle;
    // video processing beyond the grabber's block
    int VideoProcessing_Rotation = rt_0_deg;
    int VideoProcessing_Deinterlacing = di_Disabled;
    // motion detection (the detector itself comes with its own module)
    bool MotionDetector_Enabled = false;
    // run-time behaviour
    bool AutoStartPreview = false;
    bool AutoRefreshPreview = true;
    // read-only sizes of the current device
    int VideoWidth = 320;
    int VideoHeight = 240;
};

// What a graph build reads, frozen by the option check.
struct TBuildOptions {
    bool ParametersSet = false;
    bool PreallocCapFileEnabled = false;
    bool PreallocCapFileCopiedAfterRecording = true;
    bool FrameCaptureWithoutOverlay = false;
    int FrameGrabber = fg_PreviewStream;
    int FrameRate = 2997;
    int GrabberRGBFormat = fgf_Default;
    int MultiplexedSlaveFrameRate = 400;
    int CompressionMode = cm_NoCompression;
    int CompressionType = ct_Video;
    bool PauseAllowed = false;
    bool RecordingInNativeFormat = false;
    bool AudioDeviceRendering = false;
    int AudioDevice = -1;
    bool AudioRecording = false;
    int BurstCount = 3;
    int BurstInterval = 0;
    bool HoldRecording = false;
    int VideoDevice = -1;
    int VideoSource = vs_VideoCaptureDevice;
    bool SpeakerControl = false;
    int VideoRenderer = vr_AutoSelect;
    int RecordingMethod = rm_AVI;
    int NetworkStreaming = ns_Disabled;
    bool MotionDetection = false;
    int GrabberSubtypeIndex = -1;
    double MotionThreshold = 0.001;
    bool RecordingOnMotion = false;
    int NoMotionPauseDelayMs = 2000;
};

// One own filter of the engine (a grabber, later the other library filters).
struct TOwnFilter {
    filters::TFilterHandler Handler;
    TFilterRef Filter;
    std::shared_ptr<TGrabberContext> Context;
    int Kind = -1;
    void Clear();
};

// One user-filter slot: a GStreamer factory name instead of a class id.
struct TThirdPartySlot {
    std::string Factory; // empty: no filter
    std::string DisplayName;
    bool InUse = false;
    bool RestoreState = false;
    TFilterRef Created;
};
inline constexpr int kThirdPartyLocations = 6;
inline constexpr int kThirdPartySlots = 10;

// Every audio device whose key says the program muted its monitoring line
// and never restored it: the line set back to its state before.
void RestoreSpeakersLeftMuted();

// Empties a graph seen through List and Remove: disconnects every filter's
// pins, then removes filters pass by pass; a pass that removes nothing ends
// it (false, with the filters left written to the process log).
bool RemoveAllFiltersOf(const std::function<std::vector<TFilterRef>()>& List,
                        const std::function<bool(const TFilterRef&)>& Remove);

class TOrvexEngine : public TOrvexEngineRuntime {
public:
    explicit TOrvexEngine(TOrvex* Component);
    ~TOrvexEngine() override;

    // The component's construction step 4 (not in design mode): the runtime,
    // the graph released, the user-filter lists emptied, the engine ready.
    void StartEngine();
    // The component's destruction, first thing: the runtime stops, the graph
    // goes (its streaming threads joined), the settings are saved.
    void StopEngine();

    TOrvex* const Owner;
    TOrvexSettings Settings;
    TBuildOptions Build;

    // --- state ---
    std::atomic<int> GraphState{0}; // 0 stopped, 1 paused, 2 running
    std::atomic<bool> PreviewPending{false};
    std::atomic<bool> EngineReady{false};

    // --- overlays ---
    TOverlaySettingsPublisher Overlay;
    // Recomputed by the overlay setters and when a graph is built.
    std::atomic<bool> OverlayNeeded{false};
    void UpdateOverlayNeeded();
    void SetTextOverlayString(const std::string& Text);
    std::string TextOverlayString() const;
    // The ten custom texts: the component offers SetCustomText for them.
    void SetCustomText(int Index, const std::string& Text);

    // --- video processing ---
    TVideoProcessing VideoProcessing() const;
    void SetVideoProcessing(const TVideoProcessing& Value);

    // --- logo ---
    QImage Logo;

    // --- windows and linked components ---
    // Where the display windows live: the component's parent, or the hidden
    // global window when it has none.
    QPointer<QWidget> DisplayParent;

    // --- clocks ---
    // Milliseconds of the throttle of the notify callback: the synchronisation
    // manager's clock while there is one.
    std::int64_t TickNow() const;
    // The local time the overlay's sys_time placeholders show (fixed in tests).
    TLocalClock LocalClock;

    // --- Windows Media probe ---
    bool LoadWMVCore();

    // --- grabber callbacks (streaming threads) ---
    struct TFrameArgs {
        platform::Frame* Frame = nullptr; // the frame's own pixels, top-down
        std::int64_t StartTime = 0;
        std::int64_t StopTime = 0;
        std::int32_t DataLength = 0;
        bool EngineMark = true;
        const platform::BitmapInfoHeader* Header = nullptr;
        // The media buffer holding the pixels, which a multiplexed master
        // may hand its slaves instead of a copy; null when there is none.
        void* NativeBuffer = nullptr;
        // Set (with a null Frame) for a frame the grabber let through as the
        // decoder made it: the caps NativeBuffer was negotiated with.
        void* NativeCaps = nullptr;
    };
    void FrameCallback(const TFrameArgs& Args);
    void DecodedFrameCallback(const TFrameArgs& Args,
                              std::shared_ptr<const platform::media::DecodedFrame> Decoded);
    struct TSampleArgs {
        bool IsVideo = true;
        const std::uint8_t* Buffer = nullptr;
        std::int32_t BufferSize = 0;
        std::int32_t DataLength = 0;
        const MediaType* Format = nullptr; // the input's type, null when unknown
        std::int64_t StartTime = 0;
        std::int64_t StopTime = 0;
    };
    // Calls the sample event on this thread.
    void SampleCallbackSync(const TSampleArgs& Sample);
    // Copies the sample for the task worker, which raises the event; a sample
    // arriving while the previous copy waits is dropped.
    void SampleCallbackAsync(const TSampleArgs& Sample);
    void NotifyCallback(bool IsVideo, std::int64_t StartTime, std::int64_t StopTime);
    // Keeps the record when it names a real moment; otherwise the stored record
    // is zeroed and the caller's Valid cleared.
    void DVDateTimeCallback(TorvexDVDateTime& Record);
    TDVDateTime DVDateTimeRecord(int Index) const;

    // --- frame pipeline, task side ---
    void ResetFrameSlots();
    void ResetRunCounters();
    void UpdateFrameTimes(TFrameSlot& Slot, std::int64_t SampleTime, bool HasSampleTime);
    // Moves the oldest published frame (or a changed DV time code alone)
    // into the fetched slot; false when there was nothing to hand over.
    bool HandOverFrame();
    void FrameProgress();
    void ProcessFrame();
    // The fetched frame's picture, converted from the decoder's frame the
    // first time it is asked for; null when there is none.
    const std::shared_ptr<platform::Frame>& FetchedPicture();
    // Whether the player's frame grabber may let the decoder's frames through
    // unconverted now: the clip allows it and nothing draws on or reads every
    // frame (no frame handler, overlay, picture processing). Any thread.
    bool FramesMayStayDecoded() const;
    // Tells the player's frame grabber what it takes (GUI thread); the
    // streaming side does the same after each frame.
    void SyncGrabberDecoding();
    bool CaptureFrame(int Dest, const std::string& FileName, bool RaiseEvent, bool Request);
    // Asks for a capture of the next frame (the paused graph's current one at once).
    bool CaptureFrameTo(int Dest, const std::string& FileName);
    void FireSampleEvents();
    bool ReadDVTimeCode(TFrameSlot& Slot);
    // BurstMode: switching on restarts the burst.
    void SetBurstMode(bool On);
    bool BurstMode() const;
    const std::string& LastCaptureFile() const;
    const std::string& LastBurstFile() const;
    bool CapturePending() const;
    TFrameInfo FetchedFrameInfo() const;
    std::int64_t FrameCounter() const;

    // --- source side ---
    bool CheckBuildOptions(bool Reset);
    int ChooseGrabberSubtype(bool ByDepth, int& Format) const;
    bool CreateFilterGraph();
    bool BuildBaseGraph();
    bool CreateDeviceGraph();
    bool BindDeviceMoniker(int ListKind, const std::string& InputName, bool LogBinding, bool MarkInUse,
                           TFilterRef& Out, const std::string& FilterName, int& Index);
    bool AddFilterToGraph(const std::string& Kind, const std::string& Name, TFilterRef& Out);
    bool RetrieveSourcePins();
    bool FindDeviceInterfaces(const TFilterRef& Source);
    void RetrieveAudioSource();
    bool SetOutputFileName();
    bool InsertMPEGDemux(const TPinRef& StreamPin, TPinRef& AudioPin, TPinRef& VideoPin);
    // Sources fed by the engine through the push source: bitmaps and images
    // (BitmapSource.cpp); an external source and a multiplexed slave are
    // refused with a report.
    virtual bool CreatePushSource(int Kind);
    // Loads our push source with Push and puts it in the graph as the video
    // source (every push-source kind, the slave's included).
    bool AddPushSourceFilter(const PushSourceSettings& Push);
    bool IsDeviceSource() const;
    bool IsDVDevice() const;
    bool IsEncodedStreamDevice() const;
    bool IsRawRecording() const;
    bool PreviewWanted() const;

    // --- graph lifecycle ---
    // 0 stop (READY), 1 pause, 2 run; Tag only labels the log lines.
    bool ChangeGraphState(int NewState, const std::string& Tag = {});
    void ClearGraph(bool Reset);
    // Drains the graph's events on the GUI thread (posted by the media layer).
    void ProcessGraphEvents();
    // Every stream of the running graph reached its end (cleared when a graph
    // starts or goes).
    std::atomic<bool> GraphCompleted{false};
    std::vector<media::GraphEvent> TakeGraphEvents();

    // --- graph events, free space, seeking and stepping (GraphEvents.cpp) ---
    // Flags the event reader (GUI thread) and the polls set and task 4 takes,
    // each once (exchange), so no setting between two readings is lost.
    std::atomic<bool> EventDeviceLost{false};
    std::atomic<bool> EventDiskFull{false};
    std::atomic<bool> EventEndOfStream{false};
    std::atomic<bool> EventStreamControlStopped{false};
    std::atomic<bool> EventBufferingStarted{false};
    std::atomic<bool> EventBufferingEnded{false};
    std::atomic<bool> PlayerLoadStatus{false};
    // An abort that was not a full disk ended the recording: the stop that
    // completes it reports Success false. The lifecycle clears it (and the
    // disk-full mark below) when a recording starts.
    std::atomic<bool> RecordingAborted{false};
    // A full disk ended the recording; it no longer counts as going on.
    std::atomic<bool> RecordingStoppedByDiskFull{false};
    std::atomic<bool> ReencodingComplete{false};
    std::atomic<bool> PlayerEndReached{false};
    // Events whose handler slots belong to the component's surface; set on
    // the GUI thread before a graph runs, called from task 4.
    std::function<void(bool Buffering)> RaisePlayerBufferingData;
    std::function<void()> RaisePlayerEndOfStream;
    // The free-space poll: while recording, at most once a second, the
    // recording folder's free bytes against kMinimumFreeBytes (through
    // FreeBytesProbe, below); NowMs is the poll's clock.
    void PollFreeSpace(std::int64_t NowMs);
    static constexpr std::int64_t kFreeSpacePollMs = 1000;
    // Player seeking and stepped playback. The player sets the clip's frame
    // and clip durations (100 ns) when it opens a clip.
    std::int64_t PlayerFrameDuration = 0;
    std::int64_t PlayerClipDuration = 0;
    std::int64_t PlayerPosition = 0;
    double PlayerSpeedRatio = 1.0;
    double PlayerFastSeekSpeedRatio = 2.0;
    bool SteppingBackwards = false;
    bool SteppingFast = false;
    bool SteppingFrameStep = false; // the renderer's frame stepping instead of seeks
    std::atomic<bool> SteppingActive{false};
    bool SeekPlayerTime(std::int64_t Time);
    bool SeekPlayerFrame(std::int64_t FrameNumber);
    // Start: from the current position (wrapping at either end); else one
    // step by the time elapsed on SteppingClock since the last one.
    bool StepPlayback(bool Start);
    // Milliseconds of the stepping clock: the monotonic clock unless set
    // (tests give steps of a known length, whatever the machine's load).
    std::function<std::int64_t()> SteppingClock;
    // Holds (Run false) or lets through the stream on Pin now, without
    // stopping the graph; a pin without stream control is reported ("no
    // stream control on " + Name + " pin") and left as it is.
    bool SetStreamRunning(const TPinRef& Pin, const std::string& Name, bool Run);
    // --- timed stream windows (streams) ---
    // Lets the stream on Pin through only from StartTime to StopTime
    // (running time of the graph, 100 ns; StopTime media::kStreamTimeNever: no
    // stop). The graph reports StartCookie when the window opens and
    // StopCookie when it closes; the close ends the stream as far as the
    // engine is concerned (task 4). Refused with e_value_out_of_range, the
    // stream left as it was: a stop not after the start, a negative start,
    // and a window already over on a running graph.
    bool SetStreamWindow(const TPinRef& Pin, const std::string& Name, int StopCookie, int StartCookie,
                         std::int64_t StopTime, std::int64_t StartTime);
    // --- end of timed stream windows ---

    // --- recording from bitmaps and images (BitmapSource.cpp) ---
    // The application's two bitmap events, called on the building thread
    // (the format) and on the push source's streaming thread (each frame).
    // The engine owns every bitmap handed back and frees it after use.
    TEventSlot<void(std::unique_ptr<platform::Frame>& Bitmap)> VideoFromBitmapsFormatNeeded;
    TEventSlot<void(std::unique_ptr<platform::Frame>& Bitmap, bool& EndOfData)>
        VideoFromBitmapsNextFrameNeeded;
    // Points the two slots above at the component's OnVideoFromBitmaps_
    // handlers where it has them (called by the build).
    void BindBitmapEvents();
    // Set while the graph is built, read by the streaming thread afterwards.
    TRecordingFromBitmap BitmapFormat;
    // The file of images of the current graph; replaced by the next build,
    // after the previous graph's streaming thread has ended.
    std::unique_ptr<TImagesFileReader> ImagesReader;
    // VideoFromImages_RepeatIndefinitely as the streaming thread reads it,
    // taken when the push source is made.
    std::atomic<bool> ImagesRepeat{false};
    // Writes VideoFromImages_TemporaryFile from the pictures of
    // VideoFromImages_SourceDirectory in VideoFromImages_BitmapsSortedBy
    // order (WriteImagesFile); a failure is reported with its reason.
    bool CreateImagesFile();
    // A frame the push source delivered, for the progress values when no
    // grabber counts them.
    void CountSuppliedFrame();
    // --- graphs: lifecycle, build phases, post-build step ----------------------
    // Restarts are GUI-thread only; Restarting and Stopping guard nested calls
    // on that thread, they are not locks.
    bool RestartGraphFor(int Mode) { return RestartGraph(Mode); }
    void StopGraphNow() { StopGraph(); }
    void RequestStop();
    void SaveDeviceState();
    void LogDeviceChoice(int Index, const std::shared_ptr<TDevices>& List);
    void RecordingStartedPostProcessing();
    // A preview or recording that could not be built or run: the graph goes,
    // the failure is reported, the engine is idle.
    void FailedStart(int Mode);
    // The held start's release: pause, started, both streams on, run.
    bool ResumeHeldStart();

    bool BuildPreview();
    bool BuildNotNativeDVPreview();
    bool BuildRawRecording();
    bool BuildCaptureAndPreview();
    bool BuildCaptureDVMode1();
    void BuildAudioRendering();
    bool InsertGrabberTee(TPinRef& PinVar, const std::string& IntermediateKind);
    void ConfigureAviMux(bool SetMasterStream);
    void ApplyDVFrameRateReduction(const TFilterRef& Splitter);
    bool VideoCompressorNeeded() const;
    bool AudioCompressorNeeded() const;
    // The transform filter inline on PinVar: half-size deinterlacing or the
    // rotation; InsertLocalTransforms puts in what the settings ask for.
    bool InsertLocalTransform(TPinRef& PinVar, bool Deinterlace);
    bool InsertLocalTransforms(TPinRef& PinVar);
    std::array<TOwnFilter, 2> TransformFilters; // deinterlacing, rotation
    // Puts MuteAudioRendering onto the running graph's sound.
    void ApplyMuteAudioRendering();
    // Binds the selected compressor of the list ("VIDC" / "AUDC") inline on PinVar.
    bool InsertCompressor(bool Video, TPinRef& PinVar);

    bool QueryGraphInterfaces(bool ForPreview, bool AudioRecordingTag);
    void EndFreeTeeOutputs();
    void LogGraphTree();
    bool SetGraphClock();
    bool PauseRecordingHold();
    bool ResumeRecordingHold();
    bool CheckDeviceIndex(int Index, int Count, const std::string& Title);

    bool Restarting = false;
    bool Stopping = false;
    bool ClockTiming = false;
    std::atomic<bool> RecordingStarted{false};
    bool RecordingSucceeded = false;
    bool ReencodePending = false;
    std::string LastRecordingFileName;
    int AviMasterStream = 1; // 0 video, 1 audio, 2 none
    bool AudioRendered = false;
    bool GrabberBeforeSplit = false;
    bool NoGrabberRuns = false;
    TPinRef VideoStreamControl;
    TPinRef AudioStreamControl;
    TFilterRef VideoCompressorFilter;
    TFilterRef AudioCompressorFilter;
    TFilterRef AudioTeeFilter;
    TFilterRef AudioVolumeFilter;
    std::optional<MediaType> DVDecodedType;
    std::int64_t HoldTime = 0; // the graph clock's time when the recording was held
    // Whether recordings can be paused (hold grabbers around the compressors);
    // taken into the build options at each restart.
    bool RecordingCanPause = false;
    // --- end of graphs ---------------------------------------------------------

    // --- video size, DV, helpers ---
    bool ParseSizeText(const std::string& Text, int& Width, int& Height) const;
    bool SizeOfIndex(int Index, int& Width, int& Height);
    bool SizeOfCurrentIndex(int Index, int& Width, int& Height);
    bool SetDVDecoderResolution(const TFilterRef& Decoder);
    static int FindIndexByPattern(const std::string& ListText, const std::string& Pattern);
    int CountAudioInputs() const;
    bool ConnectToNamedInput(const TPinRef& Out, const TFilterRef& Target, const std::string& Name,
                             bool Substring);
    bool RemoveAllFilters();
    bool IsAudioAssociated() const;
    bool ReadDVSignal(std::int64_t& SignalFrameDuration);

    // --- format discovery ---
    bool DiscoverVideoDevice();
    bool DiscoverAudioDevice();
    bool LoadFormatLists();
    bool SaveFormatLists();
    void DiscoverFormats(const TPinRef& CapturePin);
    void AddSubtypesFromPin(const TPinRef& Pin);
    void ArrangeSizeLists();
    void AddVideoSize(int Width, int Height);
    void AddSizeSeries(int Width, int Height, int MinWidth, int MinHeight, int MaxWidth, int MaxHeight);
    void AddSizeRanges(int Width, int Height, int MinWidth, int MinHeight, int MaxWidth, int MaxHeight);
    void AddSeenSubtype(const MediaType& Type);
    int NearestSizeIndex(int Width, int Height);
    int NearestSizeIndexSameShape(int Width, int Height);
    bool ApplyStoredFormat();
    bool ApplyStoredVideoFormat();
    bool SetStreamConfig2();
    bool ApplyFrameRate();
    // A DV device's format after the preview's DV decoder: the chosen subtype.
    bool ApplyVideoFormat();
    bool ApplyFrameRateToFormat(MediaType& Type) const;
    void ApplyAudioFormat(const TPinRef& AudioPin);
    bool ChooseSubtypeGUID(Guid& Subtype);
    std::optional<MediaType> FindMediaTypeOfSubtype(const TPinRef& Pin, const Guid* FormatType);
    void SyncSelectionFromFormat();
    void ReadFrameRate();
    bool GetCurrentFrameRate(int& Rate);
    bool SelectedSubtypeText(std::string& Text) const;
    static bool IsDVSubtypeName(const std::string& Name);
    bool BuildVideoInputsList(std::string& Text);
    int CurrentCrossbarInput();
    static std::string SizeEntryText(int Width, int Height);
    // The lists as the component shows them.
    std::string VideoSizesText() const;
    std::string VideoSubtypesText() const;
    const std::vector<std::string>& SizeList() const { return SizeList_; }
    const std::vector<std::string>& SubtypeList() const { return SubtypeList_; }
    void SetSizeList(std::vector<std::string> Sizes) { SizeList_ = std::move(Sizes); }
    void SetSubtypeList(std::vector<std::string> Subtypes) { SubtypeList_ = std::move(Subtypes); }

    // --- filter insertion ---
    bool AddFilterGetInput(const std::string& Kind, const std::string& Name, TFilterRef& Out, TPinRef& Input);
    bool AddFilterGetInput2Outputs(const std::string& Kind, const std::string& Name, TFilterRef& Out,
                                   TPinRef& Input, TPinRef& Output1, TPinRef& Output2);
    bool InsertFilterInline(const std::string& Kind, const std::string& Name, TPinRef& PinVar,
                            const Guid* MajorType, TFilterRef& Out);
    bool InsertFilterInlineSimple(const std::string& Kind, const std::string& Name, TPinRef& PinVar,
                                  const Guid* MajorType);
    bool InsertFilter2(const std::string& Kind, const std::string& Name, TPinRef& Output1, TPinRef& Output2,
                       TPinRef& PinVar);
    bool InsertFilter(const std::string& Kind, TPinRef& PinVar, TFilterRef& Out, const std::string& Name);
    bool InsertExistingFilter(const TFilterRef& Existing, TPinRef& PinVar);
    bool InsertAudioRenderer(TPinRef& PinVar, const std::string& Name);
    bool ConnectPins(const TPinRef& Out, const TPinRef& In);
    bool ConnectToWriterInput(bool Asf, TPinRef& PinVar, const Guid& MajorType, const TFilterRef& Writer);
    bool ConnectStreamToWriter(bool Asf, TPinRef& PinVar, const MediaType* Type, TPinRef& StreamControl,
                               const Guid& MajorType, const TFilterRef& Writer);
    TPinRef FindPinByDirection(const TFilterRef& OfFilter, PinDirection Direction, int Index) const;
    void CountPins(const TFilterRef& OfFilter, int& Inputs, int& Outputs) const;
    bool FindRendererOfType(const Guid& MajorType, bool ReadSize, TFilterRef& Renderer, TPinRef& Input);
    void InsertThirdPartyFilter(int Location, TPinRef& PinVar);
    bool CreateVideoRenderer(const std::string& Name, TFilterRef& Slot, bool& SlotAdded, bool AllowVMR,
                             bool& CreatedVMR);
    bool AddRendererGetInput(const std::string& Name, TFilterRef& Slot, bool& SlotAdded, bool AllowVMR,
                             TPinRef& Input);
    void ReadVideoSize(const TPinRef& Pin);
    void ApplySpeakerLevels();
    // The input level and balance the speaker line follows: those stored for
    // the associated video device while audio and video devices are
    // associated, else the audio device's. A value that is not stored (or is
    // not readable) keeps the component's own.
    void StoredSpeakerLevels(int& Level, int& Balance) const;
    bool UseMPEGWriter();
    // User filters: a GStreamer factory per slot (only registered factories
    // are ever made).
    bool ThirdPartyFilter_ClearList(int Location);
    bool ThirdPartyFilter_AddToList(int Location, int Index, const std::string& Factory,
                                    const std::string& DisplayName, bool RestoreState);

    // --- own filters ---
    // Where the filter library comes from (the image the program carries).
    filters::TFilterImageSource ImageSource = filters::TorvexFilterImage;
    bool CreateGrabber(int Kind, int RGBFormat, int Slot);
    bool InsertGrabber(TPinRef& PinVar, int Kind, const MediaType* Type, int Slot, int RGBFormat);
    void ReleaseOwnFilter(int Slot);
    const TOwnFilter& OwnFilter(int Slot) const { return OwnFilters_[std::size_t(Slot)]; }

    // --- graph objects (GUI thread) ---
    std::unique_ptr<Graph> FilterGraph;
    TFilterRef VideoSourceFilter;
    TFilterRef AudioSourceFilter;
    TPinRef VideoSourcePin;
    TPinRef VideoCapturePin;
    TPinRef AudioPin;
    TFilterRef MuxFilter;
    std::shared_ptr<media::StreamConfig> StreamConfig;
    std::shared_ptr<media::VideoDeviceControls> VideoControls;
    // A DV camcorder's transport, read for the time code under its head.
    std::unique_ptr<media::TapeTransport> TimecodeReader;
    std::shared_ptr<media::AlsaMixer> AudioMixer;
    TCrossbar VideoCrossbar;
    TCrossbar AudioCrossbar;
    std::unique_ptr<TCrossbarTree> CrossbarTree;
    bool IsMPEGStream = false;
    bool IsDV = false;
    bool IsWDM = false;
    bool HasVideoPort = false;
    bool TVTunerAvailable = false;
    bool AnalogVideoDecoderAvailable = false;
    bool StreamConfigAvailable = false;
    bool VideoQualityAvailable = false;
    bool CameraControlAvailable = false;
    bool VideoControlAvailable = false;
    bool ExtTransportAvailable = false;
    bool TimecodeReaderAvailable = false;
    bool TVAudioAvailable = false;
    bool VideoCrossbarAvailable = false;
    bool AudioCrossbarAvailable = false;
    bool VCRHorizontalLockingAvailable = false;
    bool AudioInputMixerAvailable = false;
    bool Discovering = false;
    bool DeviceReady = false;
    bool IsDVSubtypeSeen = false;
    bool IsPAL = false;
    std::uint32_t AvailableStandards = 0;
    std::uint32_t CurrentStandard = 0;
    // A standard asked for through AnalogVideoStandard while the device
    // streamed (it cannot change then): it outlasts the stop's read-back.
    std::uint32_t RequestedStandard = 0;
    int CurrentFrameRate = 0; // fps x 1000
    bool AudioHasCrossbar = false;
    bool AudioHasManyInputs = false;
    std::string AudioPinListText;
    int DiscoveredInputCount = 0;
    int RecordedVideoSubtypeKnown = 0;
    Guid RecordedVideoSubtype;
    std::string WriterFileName;
    std::string CompressorClsidText; // the class identifier naming an MPEG writer
    std::string MPEGWriterName;
    int InUseVideoDevice = -1; // the device entry this engine marked in use
    std::int64_t DVFrameDuration = 400000;
    bool ForcedSize = false;
    int ForcedWidth = 0;
    int ForcedHeight = 0;
    int VideoInterlaced = 0;
    std::array<std::array<TThirdPartySlot, kThirdPartySlots>, kThirdPartyLocations> ThirdParty;
    std::array<TFilterRef, 2> RendererSlots;
    std::array<bool, 2> RendererAdded{false, false};

    // --- device selection, dialogs and compression settings ---
    // The selected devices' settings tables (loaded at each selection) and
    // the two blocks the video table's block rows point into.
    TVideoSettingsTable VideoTable{};
    TAudioSettingsTable AudioTable{};
    std::array<std::uint8_t, kVideoQualityBlockSize> VideoQualityBlock{};
    std::array<std::uint8_t, kCameraControlBlockSize> CameraControlBlock{};
    // The devices whose tables are loaded; -1: none yet (nothing is saved for it).
    int VideoDeviceInEffect = -1;
    int AudioDeviceInEffect = -1;
    bool VideoDeviceSelectedOnce = false;
    bool AudioDeviceSelectedOnce = false;
    bool SelectingVideo = false;
    bool SelectingAudio = false;
    bool DeferredSelectionDone = false;
    bool AudioDeviceDiscovered = false;
    std::string AssociatedAudioName;
    // True when the device in effect is ready (its format lists loaded or
    // discovered) or, for audio, discovered.
    bool SelectVideoDeviceNow();
    bool SelectAudioDeviceNow();
    bool EnsureDevicesSelected();
    // Writes the tables of the devices in effect (the settings the component
    // changed since their selection included).
    void SaveSelectedDeviceTables();
    // The dialogs (see orvex/Dialogs.h); true when a dialog was shown.
    bool ShowDialog(int Dialog);
    bool HasDialog(int Dialog) const;
    // The settings the compressor's apply step puts on the video compressor.
    struct TVideoCompressionValues {
        int KeyFrameRate = 15;
        int PFramesPerKeyFrame = 0;
        double Quality = 1.0; // 0..1, -1 leaves the compressor's own
        std::int64_t WindowSize = -1;
    };
    TVideoCompressionValues VideoCompression;
    // What the apply step found (the OnVideoCompressionSettings arguments).
    struct TVideoCompressionInfo {
        bool CanKeyFrameRate = false;
        bool CanPFramesPerKeyFrame = false;
        bool CanQuality = false;
        bool CanWindowSize = false;
        int DefaultKeyFrameRate = 15;
        int DefaultPFramesPerKey = 0;
        double DefaultQuality = 1.0;
    };
    // Called on a video compressor right after it is created: its stored
    // state and the codec dialog's settings, then VideoCompression where the
    // encoder can take it. Raises OnCompressionSettings with what it found
    // when Announce is set.
    TVideoCompressionInfo ApplyVideoCompressionSettings(const TFilterRef& Compressor, bool Announce = true);
    // What a recording starts this compressor with (as above for video, the
    // stored state for audio), as the property values that differ from the
    // encoder's own defaults; read off a scratch element of the same kind,
    // for a run that makes its encoder itself (re-encoding).
    std::vector<std::pair<std::string, std::string>>
    CompressorStartValues(bool Video, bool Own, std::uint32_t FourCC, const std::string& Factory);
    // Seen before the component's OnVideoCompressionSettings is raised.
    std::function<void(const TVideoCompressionInfo&)> OnCompressionSettings;
    void RaiseCompressionSettings(const TVideoCompressionInfo& Info);
    // Restores a compressor's stored state (name=value text of its changed
    // properties) under its list's key onto the newly made element; false
    // when nothing was stored.
    bool RestoreCompressorState(const TFilterRef& Compressor, int ListKind, int Index);
    // The compressor's sheet at its defaults with the stored state loaded
    // (Stored tells whether there was one; a line it cannot take is
    // reported and skipped); nullopt when its factory has no sheet.
    std::optional<media::PropertySheet> StoredCompressorSheet(const TFilterRef& Compressor, int ListKind,
                                                              int Index, bool* Stored = nullptr);
    bool SaveCompressorState(const TFilterRef& Compressor, int ListKind, int Index);
    // While a dialog is open the queued graph tasks (8, 9, 11-13) wait.
    std::atomic<int> OpenDialogs{0};
    bool GraphTaskMustWait(int Code) const override;
    // --- recording files ---
    // The published preallocation settings not in TOrvexSettings.
    std::string PreallocCapFileName;
    int PreallocCapFileSizeInMB = 100;
    // The file the recording is known by and the file the writer fills (the
    // recording file itself or the preallocated ".rec"); set by CheckStorage.
    std::string RecordingFileName;
    std::string CaptureFileName;
    int SequenceIndex = -1;
    int ReservedFileNumber = -1;
    TReservedFileName ReservedRecordingName; // the automatic name CheckStorage reserved
    bool CompressAfterRecording = false;
    bool StorageFolderChanged = true;
    std::string PreallocFileName;
    bool PreallocSucceeded = false;
    // Free bytes at a path (statvfs unless replaced, e.g. by tests).
    TFreeBytesProbe FreeBytesProbe;
    // What did not fit when CheckStorage last refused for space; cleared by
    // every CheckStorage.
    std::optional<TStorageShortfall> StorageShortfall;
    // Progress of CreatePreallocFile, called on the calling thread: Percent,
    // Position = MiB reserved so far, Duration = PreallocCapFileSizeInMB.
    std::function<void(const TProgressInfo&)> OnCreatePreallocFileProgress;
    std::string RecordingFileExt() const;
    std::string ComponentName() const;
    void StorageFolder(std::string& Folder);
    bool CheckStorage(std::string& CaptureFile);
    // Gives the automatic name CheckStorage reserved back to the sequence;
    // RemoveFile also takes away the (empty) file a recording that never
    // started leaves under it.
    void GiveReservedNameBack(bool RemoveFile);
    // The capture file and the recording's reserved file, held from the
    // storage check until the recording has become its file, so that no
    // other program's recovery takes them for leftovers of a killed one
    // (CaptureLeftovers.h).
    platform::FileHold CaptureHold_;
    platform::FileHold RecordingHold_;
    std::string HeldCaptureFile_;
    bool CaptureHeldEmpty_ = false; // it held no recording when it was claimed
    bool CaptureMadeHere_ = false;  // the claim made it (empty)
    // The capture file for the next recording: Wanted, or when the name is
    // the component's own, the first of "<name>-2.rec" ... "<name>-9.rec"
    // that no other recording uses. A recording a killed run left in it is
    // made into its file first (Separate: the recording is another file).
    bool ClaimCaptureFile(const std::string& Wanted, bool NameGiven, bool Separate, std::string& Claimed);
    // Lets the holds go; NothingRecorded: the capture file is free space again.
    void ReleaseRecordingHolds(bool NothingRecorded = false);
    bool CreatePreallocFile(const std::string& FileName);
    // The writer fills the preallocated file of this build (kept at its
    // length, written over).
    bool WritesPreallocatedFile() const;
    // Switches the running recording to the file the RecordingFileName
    // setting now names; false (the recording untouched) when refused.
    bool NewRecordingFile();
    // --- the component's surface: motion step, refreshes, stored properties ---
    // The detector and recording on motion; the state lives in MotionStep.h,
    // so only the files that work the detector see it.
    const std::unique_ptr<TMotionState, TMotionStateDeleter> Motion = NewMotionState();
    // The motion step of ProcessFrame (task worker): compares the fetched
    // frame, raises OnMotionDetected / OnMotionNotDetected from the fifth
    // frame of a run on, and holds or releases a recording on motion. Sets
    // CaptureRequested when a handler asked for the frame. False when the
    // rate limit skipped the frame.
    bool DetectMotion(bool& CaptureRequested);
    // Switches detection on or off for the running graph at once (frames are
    // kept for the detector from the next one on).
    void SetMotionDetectionRunning(bool On);
    // A new run (called before each build): the detector's next frame is a
    // new reference, and a recording on motion starts held until motion
    // comes (its deadline lies in the past).
    void RestartMotionRun();
    // A recording built with HoldRecording on runs with its streams stopped
    // and waits for ResumeRecording.
    std::atomic<bool> HeldStartWaiting{false};
    // Starts such a recording in place of ResumeHeldStart (tests replace
    // the graph with it).
    std::function<bool()> StartHeldRecordingHook;
    // A held recording runs and waits: marks it waiting and raises
    // OnRecordingReadyToStart from a one-shot 1 ms timer on the GUI thread,
    // after the build that called this has returned. GUI thread.
    void RecordingReadyToStart();
    // Whether recording on motion holds the recording now.
    bool PausedByMotion() const;
    void ClearPausedByMotion();
    // Holds (true) or releases (false) the recording's streams through the
    // hold grabbers (PauseRecordingHold / ResumeRecordingHold); true when it
    // took effect. The hook replaces the graph's hold (tests).
    std::function<bool(bool Hold)> RecordingHoldHook;
    bool SetRecordingHold(bool Hold);
    // Rebuilds the preview after a setting changed: writes
    // "REFRESHING PREVIEW FROM " + Tag to the process log and restarts the
    // preview when AutoRefreshPreview is on, a video device is selected and
    // a preview runs or is pending. True when it restarted.
    bool RefreshPreview(const std::string& Tag);
    // How many refreshes were asked for (the log line is written for each).
    int RefreshRequests() const { return RefreshRequests_; }
    const std::string& LastRefreshTag() const { return LastRefreshTag_; }
    // The settings of the component's surface that the engine had no field for.
    TSurfaceSettings Surface;
    // --- end of the component's surface ---
    // --- display windows and renderers (Displays.cpp) ---
    // The two video windows, the three display records and their forms.
    TDisplays& Displays();
    // Renderer(s) on Pin: the null renderer, one X sink, or a tee and two.
    bool InstallDisplay(TPinRef Pin, bool AllowMixing);
    // The colour key's overlay first, then InstallDisplay; a failure takes
    // out what it added and tries once more with the standard renderer.
    bool InsertVideoDisplay(TPinRef Pin);
    // Ends PinVar in a null renderer and clears it.
    bool InsertNullRenderer(TPinRef& PinVar);
    bool InsertOverlayMixer(TPinRef& Pin);
    bool InsertVideoPortOverlay();
    void ApplyColorKey();
    // After a build: forms bound to the renderers, colour key, windows
    // assigned and shown. Before the graph goes: renderers let go.
    void AttachDisplays();
    void DetachDisplays();
    bool BuildDisplayOnlyGraph();
    // The colour key is drawn by an overlay sink (set by InsertOverlayMixer).
    bool ColorKeyOverlay_ = false;
    std::unique_ptr<TDisplays, TDisplaysDeleter> Displays_;

    // --- the player (Player.cpp) --------------------------------------------
    // Its state lives in Player.h, so only the files that play see it.
    const std::unique_ptr<TPlayerState, TPlayerStateDeleter> Player = NewPlayerState();
    // Opens PlayerFileName as the player's graph (task 13).
    bool OpenPlayerClip();
    bool RenderPlayerFile(const std::string& FileName, bool AudioThroughTee, TPinRef& AudioOut,
                          TPinRef& VideoOut);
    bool SetupPlayerSeeking();
    void ApplyPlayerRate(double Rate);
    // The speed setter: ignored unless finite, above 0 and new; a running
    // clip is paused and run again at the new speed.
    void SetPlayerSpeedRatio(double Value);
    bool StartForwardStepping(bool Fast);
    bool StartBackwardStepping(bool Fast);
    bool StartStepping(bool Backwards, bool Fast);
    bool StartFrameStepping();
    bool CheckNotDuringNetworkStreaming();
    bool IsPlayerStreaming() const;
    void IdentifyPlayerCodecs();
    // The public controls (TOrvex's RunPlayer, PausePlayer, ...).
    void RunPlayerNow();
    void PausePlayerNow();
    bool SeekPlayerToFrame(std::int64_t FrameNumber);
    bool SeekPlayerToTime(std::int64_t Time);
    // The player's part of ActivateGraph: run, or pause on the first frame.
    bool ActivatePlayer();
    // Runs the clip at PlayerSpeedRatio from where it stands.
    bool RunPlayerGraph(const std::string& Tag);
    // Shows the frame at Position (100 ns from the first frame) and hands it
    // over, so a capture of the paused clip takes that frame.
    bool ShowPlayerPosition(std::int64_t Position);
    // Backward steps where the demuxer plays in reverse: a reverse-rate
    // segment ending at Position shows that frame, then each step moves
    // Frames frames back (one decoded frame per step, no seek). False when
    // the graph refused; the caller then steps by seeking.
    bool StartReversePlayback(std::int64_t Position);
    bool StepReversePlayback(std::int64_t Frames, std::int64_t Position);
    // The track bar shows the frame at Position.
    void MovePlayerTrackBar(std::int64_t Position);
    // --- end of the player ---------------------------------------------------
    // --- device controls, TV tuner, DV transport (DeviceControls.cpp, TVTuner.cpp, DVTransport.cpp) ---
    // Picture tables: 0 video quality (10 entries), 1 camera control (7),
    // kept in VideoQualityBlock / CameraControlBlock, 24 bytes an entry.
    struct TPictureEntry {
        bool Available = false;
        std::int32_t Value = 0;
        std::int32_t Min = 0;
        std::int32_t Max = 0;
        std::int32_t Step = 0;
        std::int32_t Default = 0;
    };
    TPictureEntry PictureEntry(int Table, int Index) const;
    // An entry's name as reports and pages show it ("brightness", "white
    // balance", "pan"); the index in digits outside the table.
    static std::string PictureEntryName(int Table, int Index);
    void StorePictureEntry(int Table, int Index, const TPictureEntry& Entry);
    // The picture controls of the device whose tables are loaded; nullptr
    // when it has none (or another source is in use).
    std::unique_ptr<media::PictureControls> OpenDevicePictureControls() const;
    // Called by FindDeviceInterfaces: finds the controls, applies the stored
    // tables and video-control mode (not while discovering) and reads the
    // device's ranges and values back into the tables.
    void FindPictureControls();
    // Writes one table to the device (gate and automatic flag obeyed); false
    // when something was skipped or refused (each reported).
    bool ApplyPictureTable(int Table);
    void ReadPictureTable(int Table, const media::PictureControls& Controls);
    // The public single-value setter: checked against the table, stored and
    // written at once.
    bool SetPictureControl(int Table, int Index, int Value);
    // The automatic flag of a table changed.
    void PictureAutoChanged(int Table);
    // The video crossbar's output 0 to VideoInput, with WithSound the
    // related sound along, the current channel tuned when that is the
    // tuner. Busy while the device streams (nothing reported: the caller
    // rebuilds).
    media::DeviceStatus RouteVideoInput(bool WithSound = true);
    // The device's stored decoder switches (VCR locking, output enable) and
    // crossbar routing, applied when its interfaces are found; and read back
    // from the device into its table with the rest of its state.
    void ApplyStoredDecoderSwitches();
    void RestoreStoredCrossbarRouting();
    void SaveDecoderAndRoutingState();
    // VideoInput changed: routed at once, or by rebuilding the preview.
    void VideoInputChanged();
    // The audio device's recording input (AudioInput) with its level and
    // balance, on the card's mixer; at each build and at once on a change.
    bool SelectAudioInput();
    // TV tuner and channel scan (TVTuner.cpp): its state lives in TVTuner.h,
    // so only the files that work the tuner see it.
    const std::unique_ptr<TTunerState, TTunerStateDeleter> Tuner = NewTunerState();
    void FindTVTuner();
    // The routed video input is the tuner.
    bool TunerInputSelected() const;
    // TVCountryCode, 0 resolved to the user's territory.
    int TVCountry() const;
    // True (reported, code 81) while a scan runs.
    bool TVCommandRefused();
    // Tunes Channel outside a scan: the tuning call's own result;
    // OnTVChannelSelected follows once the tuner had time to lock.
    bool TuneChannel(int Channel);
    void RetuneCurrentChannel();
    // The start of a scan (task 6) with its result and the reason reported.
    bool BeginChannelScan();
    bool RequestScanStop();
    bool ClearTVOverrides();
    void SetTVOverride(int Channel, int Frequency);
    std::optional<std::int64_t> SystemTableFrequency(int Country, int InputType, int Channel);
    std::optional<std::int32_t> StoredOverride(int Country, int InputType, int Channel);
    bool OverrideUsable(std::int64_t Hz, bool Warn);
    void ReadChannelSignal(TTVChannelInfo& Info);
    bool TuneScanChannel();
    void StoreAutoTune();
    // DV tape transport (DVTransport.cpp): the commands go to a transport
    // opened for each; the poll reads the mode a reader thread refreshes.
    std::unique_ptr<media::TapeTransport> OpenDeviceTapeTransport() const;
    // Called by FindDeviceInterfaces (after the time-code reader).
    void FindTapeTransport();
    // Stops the mode reader with the graph it served (ReleaseSourceSide).
    void ReleaseTapeTransport();
    bool RunDVCommand(int Command);
    std::shared_ptr<TTapeModeReader> TapeReader() const;
    // The mode reader (DVTransport.h).
    const std::unique_ptr<TDVTransportState, TDVTransportStateDeleter> DVTransport = NewDVTransportState();
    // --- end of device controls, TV tuner, DV transport ---

    // --- multiplexed inputs (Multiplexed.cpp) ---
    // Master: the engine of the slave with UniqueID Id (another engine of
    // the process), or null.
    TOrvexEngine* FindEngineById(int Id) const;
    // A master after its build: the frame grabber's input type, shared with
    // the linked slaves.
    bool FetchGrabberMediaType();
    // Master, when its preview or recording is built: the slaves named by
    // the slave ids found and linked, each given the master's type.
    bool LinkSlaves();
    bool ShareMasterMediaType();
    bool AnySlaveDetectsMotion() const;
    void MultiplexedPostBuild();
    // Master's frame grabber (streaming thread): hands each camera's frames
    // to its slave's inbox, markers skipped.
    void MultiplexedFrameCallback(const TFrameArgs& Args);
    // Slave: the push source fed from the inbox, in the master's format.
    bool CreateSlavePushSource();
    // The links, the master's slots and the slave's inbox; the state lives
    // in Multiplexed.h, so only the files that multiplex see it.
    const std::unique_ptr<TMultiplexState, TMultiplexStateDeleter> Multiplex = NewMultiplexState();
    // --- end of multiplexed inputs ---

    // --- speaker control (Speaker.cpp) ---
    // After a build with SpeakerControl on: the audio device's monitoring
    // line muted, its state before kept (here and in the device's key).
    bool MuteSpeaker();
    // When the graph is cleared: the line as it was before the mute.
    void RestoreSpeaker();
    // Once per process, at the first engine's start: lines a run that ended
    // without clearing its graph left muted (RestoreSpeakersLeftMuted).
    static void RestoreSpeakersOnce();
    struct TSpeakerMute {
        bool Held = false;
        bool MutedBefore = false;
        media::CaptureDeviceDescriptor Device;
        std::string Key;
    };
    TSpeakerMute SpeakerMute_;
    // --- end of speaker control ---

    // Reports through the runtime (code, severity, message); severity 0 logs only.
    bool Report(bool Condition, int Severity, const std::string& Message, TLogType Code);
    void Trace(const std::string& Message);

    // --- re-encoding (Reencode.cpp) ---
    // The request the Reencoding_* properties make.
    TReencodingSettings ReencodingRequest() const;
    // After a recording's stop: the ".rec" copied or compressed into the
    // recording; true when that started (OnRecordingCompleted follows it).
    bool ReencodeLastRecording();
    // True when the re-encoding was built and runs; from then on it ends
    // with its completion event, whatever happens.
    bool Reencode(const TReencodingSettings& Request, bool CopyMode, bool FromProperties);
    // Takes the running re-encoding down as failed (the stop path in state 4).
    void CancelReencoding(const std::string& Reason);
    // The GUI thread's watch over the running re-encoding: its end, the
    // read-back, the rename and the completion events.
    void WatchReencoding();
    void FinishReencoding(bool Success, const std::string& Failure);
    // A failed copy or compression after a recording: the ".rec" becomes the
    // recording (finished, its unused space cut off); the name it is kept under.
    std::string KeepUncompressedRecording(const std::string& Rec, const std::string& Name);
    // Its state lives in Reencode.h, so only the files that re-encode see it.
    const std::unique_ptr<TReencodingState, TReencodingStateDeleter> Reencoding = NewReencodingState();
    // --- end of re-encoding ---

    // --- ASF output (AsfOutput.cpp) ---
    // Its state lives in AsfOutput.h, so only the files that write ASF see it.
    const std::unique_ptr<TAsfOutputState, TAsfOutputStateDeleter> AsfOutput = NewAsfOutputState();
    // Adds the writer to the graph; FileName empty: a writer that only streams.
    bool CreateASFWriter(const std::string& FileName);
    // The profile, its edits, the input settings and the network sinks, set
    // once right after the writer was made. False only when the writer
    // cannot record at all or a publishing point was asked for.
    bool ConfigureASFWriter();
    // Reads a profile file into Text; false (Text untouched) when it cannot
    // be read or is no profile text, the reason logged.
    bool LoadProfileFile(const std::string& FileName, std::string& Text);
    // The writer has an input for this major type (its profile has the stream).
    bool ASFWriterHasInput(const Guid& MajorType) const;
    // ... and nothing feeds it yet.
    bool ASFWriterInputFree(const Guid& MajorType) const;
    // Streaming beside an AVI recording: a tee named TeeName on PinVar feeds
    // the writer's input of this kind and PinVar goes on from the tee's next
    // output. Nothing to do (true) when the writer's profile lacks the kind.
    bool InsertStreamBranch(TPinRef& PinVar, const Guid& MajorType, const std::string& TeeName);
    // A preview's capture side into the streaming writer.
    bool StreamVideoIntoWriter(TPinRef& PinVar);
    // The player's stream: a tee after Pin (a Smart Tee "Tee1", else an
    // Infinite Pin Tee "Tee2") feeds a new ASF writer that only streams, set
    // up as any writer; Pin goes on from the tee to the display. Refused
    // when the graph already has an ASF writer.
    bool InsertPlayerStreamingWriter(bool UseSmartTee, TPinRef& Pin);
    // The source's picture size and frame interval the writer's current
    // profile is built from.
    void ASFSourceFormat(int& Width, int& Height, std::int64_t& FrameInterval) const;
    bool ApplyASFWriterSettings(platform::media::asf::AsfWriterSettings& Settings, bool Edited);
    // --- end of ASF output ---

protected:
    // --- what the runtime asks of the engine ---
    bool HasComponent() const override;
    bool IsEventAssigned(TOrvexEvent Event) const override;
    TEventArgs CaptureEventArgs(TOrvexEvent Event) const override;
    void DeliverEvent(const TPostedEvent& Posted) override;
    bool IsOnLogAssigned() const override;
    void DeliverOnLog(TLogType Code, const std::string& Severity, const std::string& Message) override;
    bool IsDeviceArrivalOrRemovalAssigned() const override;
    void DeliverDeviceArrivalOrRemoval(bool IsDeviceArrival, bool IsVideoDevice,
                                       const std::string& DeviceName, int DeviceIndex) override;
    void DeliverDVCommandCompleted(int NewStateValue) override;
    void StopGraph() override;
    bool RestartGraph(int Mode) override;
    void PlayerSeekToPendingFrame() override;
    void PlayerPause() override;
    void PlayerStopAndRewind() override;
    void HandleGraphEventFlags() override;
    void PlayerSeekToRequestedPosition() override;
    void StartChannelScan() override;
    void ChannelScanStep() override;
    void SteppedPlaybackStep() override;
    bool Reencode() override;
    bool OpenPlayer() override;
    void EnsureGraphWindow() override;
    void ActivateGraph() override;
    void PollCaptureFrames() override;
    int CapturePollDueIn() const override;
    void PollPlayer() override;
    void RefreshDisplayWindows() override;
    bool HasExternalTransport() const override;
    bool ReadDVTransportMode(int& Mode) override;
    bool ReadProgressPosition(std::int64_t& Position, std::int64_t& Duration) override;
    bool IsCopyingPreallocatedFile() const override;
    bool Synchronized() const override;
    bool IsMultiplexedSlave() const override;

public:
    int SelectedVideoDevice() const override;
    bool RecordsFromOwnCaptureDevice() const override;
    void SelectVideoDevice() override;
    void SelectAudioDevice() override;
    void DeferredDeviceSelection() override;
    bool ShouldAutoStartPreview() const override;
    void AutoStartPreview() override;

private:
    friend struct TGrabberContext;
    void PublishVideoProcessing();
    // Under FramePipeline->EngineLock: whether the streaming side may publish one more frame,
    // and the publication of the current slot (the publisher nudges the task
    // worker once the lock is let go).
    bool PendingRoomLocked() const;
    void PublishCurrentSlotLocked();
    void DrawStreamOverlays(platform::Frame& Frame, const TFrameInfo& Info);
    void RaiseFrameEvents(platform::Frame& Frame, const TFrameInfo& Info, std::int32_t DataLength);
    bool TakeBurstDecision(int BurstCount);
    TAutoFileNameSettings AutoNameSettings();
    TReportFn ReportFunction();
    bool AddSourceFilter(const media::CaptureDeviceDescriptor& Device, const std::string& Name,
                         TFilterRef& Out);
    bool RenderFileSource();
    void ReleaseSourceSide();
    TPinRef FirstFreePin(const TFilterRef& OfFilter, PinDirection Direction) const;
    TPinRef FindSourcePin(const std::string& Name, bool Unconnected) const;
    void SaveDeviceTablesAndGlobals();

    // Video-processing settings published to the grabbers.
    mutable std::mutex ProcessingMutex;
    TVideoProcessing Processing_;
    std::atomic<std::uint32_t> ProcessingGeneration_{1};

    // The frame slots, the stamping counters, the capture and burst state
    // and the sample hand-over (FramePipeline.h), with the lock that guards
    // them.
    const std::unique_ptr<TFramePipelineState, TFramePipelineStateDeleter> FramePipeline =
        NewFramePipelineState();

    // The filter graph's event listener, made with the graph and let go with it.
    std::shared_ptr<media::GraphEventListener> EventListener_;

    // Own filters.
    std::array<TOwnFilter, kOwnFilterSlots> OwnFilters_;

    // Lists of the current device.
    std::vector<std::string> SizeList_;
    std::vector<std::string> SubtypeList_;

    std::unique_ptr<TSequenceSource> Sequence_;

    // Graph events and stepping (GraphEvents.cpp).
    std::int64_t LastFreeSpacePollMs_ = INT64_MIN / 2;
    std::int64_t StepPosition_ = 0;
    std::int64_t StepAdvance_ = 0;
    std::int64_t LastStepTick_ = 0;
    std::shared_ptr<TDevices> InUseList_;

    // The component's surface.
    int RefreshRequests_ = 0;
    std::string LastRefreshTag_;
    std::unique_ptr<platform::Timer> ReadyToStartTimer_;
};

} // namespace quorvid::orvex

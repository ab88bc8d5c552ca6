// The component's properties, declared once: name, type, default, accepted
// values, whether an equal value is ignored, and what a change does (store
// it, apply it at once, or rebuild the preview with a tag that labels the
// process-log line). The named accessors of TOrvex (P() / SetP()) and the
// generic SetProperty / Property go through this table, so what a setter
// accepts is what the table says.
//
// Threads: the table is immutable; its accessors run on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSlider>

namespace quorvid::orvex {

// Only a declaration is needed here, because the rows reach the component only through references
// in RefreshWhen, Get and Set.
class TOrvex;

// Settings of the component's surface that the engine's own settings do not
// carry (ASF output, re-encoding, the display windows, the player, ...).
struct TSurfaceSettings {
    // Windows Media output.
    int ASFProfile = -1;
    // Like ASFProfile, this is stored in the surface settings and not in the engine's settings;
    // the named accessor ASFProfileFromCustomFile reads and writes it through its table row.
    std::string ASFProfileFromCustomFile;
    // Together with ASFVideoHeight, this gives a default output frame of 320 by 240; both are
    // plain int accessors whose accepted range is whatever their rows declare.
    int ASFVideoWidth = 320;
    int ASFVideoHeight = 240;
    // The ASF bit rates, quality, key-frame spacing and channel count all start at -1; a row may
    // accept or refuse that value like any other through HasRange or Accepts.
    int ASFVideoBitRate = -1;
    int ASFVideoQuality = -1;
    int ASFVideoMaxKeyFrameSpacing = -1;
    int ASFAudioBitRate = -1;
    int ASFAudioChannels = -1;
    // The named accessor in QUORVID_ORVEX_PROPERTIES is typed bool, while the stored field is this
    // int with the two values given beside it.
    int ASFFixedFrameRate = 0; // -1 true, 0 false
    // The deinterlace mode is held as a plain int; the named accessor for it is also int.
    int ASFDeinterlaceMode = 0;
    // The network port and the user limit below are ints with their own rows; 0 here is just the
    // field's starting value before a row's Default or FormValue is applied.
    int ASFNetworkPort = 0;
    int ASFNetworkMaxUsers = 5; // 0: the server lets nobody in (503 for everyone)
    // Run-time: the local IP literal the stream server listens on; empty:
    // every interface.
    std::string ASFNetworkBindAddress;
    // The default host lies under the reserved .invalid domain, so it never resolves until a real
    // publishing point is set.
    std::string ASFMediaServerPublishingPoint = "mms://quorvid.invalid/publishing-point";
    // Re-encoding.
    std::string Reencoding_SourceVideoClip;
    // The source and new clip names are plain strings, and their named accessors are std::string,
    // so the table moves them as the string alternative of TPropertyValue.
    std::string Reencoding_NewVideoClip;
    int Reencoding_Method = 0;
    // Times are std::int64_t, as are their accessors, so they travel through TPropertyValue's
    // int64 alternative without narrowing; -1 is the starting value of both start and stop.
    std::int64_t Reencoding_StartTime = -1;
    std::int64_t Reencoding_StopTime = -1;
    // Both stream-inclusion flags start true, so a fresh component includes video and audio in a
    // re-encoding unless one is switched off.
    bool Reencoding_IncludeVideoStream = true;
    bool Reencoding_IncludeAudioStream = true;
    // The four re-encoding switches are independent bools; each has its own accessor in the macro
    // list.
    bool Reencoding_UseFrameGrabber = true;
    bool Reencoding_UseVideoCompressor = false;
    bool Reencoding_UseAudioCompressor = false;
    bool Reencoding_WMVOutput = true;
    // Recording files and compression.
    bool AVIFormatOpenDML = true;
    // With PFramesPerKeyFrame at 0 and WindowSize at -1, only the key-frame rate of 15 and the
    // quality of 1.0 start as ordinary numbers.
    int VideoCompression_KeyFrameRate = 15;
    int VideoCompression_PFramesPerKeyFrame = 0;
    // This is a double, so it moves as the double alternative; AsDouble returns it unchanged,
    // while AsInt would truncate 0.75 to 0.
    double VideoCompression_Quality = 1.0;
    int VideoCompression_WindowSize = -1;
    // There are four entries, as many as the MultiplexedSlave1ID to MultiplexedSlave4ID accessors,
    // and all start at -1.
    std::array<int, 4> MultiplexedSlaveID{-1, -1, -1, -1};
    // The display windows, PreviewZoomSize, ColorKeyEnabled and
    // TranslateMouseCoordinates are kept by the display windows themselves
    // (TDisplays::Windows and Options).
    int NormalCursor = 0; // Qt::ArrowCursor
    // Cursors are kept as int shape numbers, so they pass through TPropertyValue as int64,
    // matching the Cursor kind described for the variant.
    int BusyCursor = 3;   // Qt::WaitCursor
    // A QPointer becomes null when its QObject is destroyed, so a saver that has gone away reads
    // as null here instead of dangling. Being an object reference, it has a hand-written accessor
    // and no entry in the macro list.
    QPointer<QObject> PropertyPageSaver;
    bool TVUseFrequencyOverrides = true;
    // The player.
    std::string PlayerFileName;
    // The player strings start empty, and the player flags below start true.
    std::string PlayerForcedCodec;
    bool PlayerAudioRendering = true;
    // PlayerDVSize is an int starting at 0.
    int PlayerDVSize = 0;
    // This is a double ratio starting at 1.0; the fast-seek ratio below is an int starting at 4.
    double PlayerSpeedRatio = 1.0;
    // Being an int, this fast-seek ratio moves as the int64 alternative; AsInt gives it back
    // unchanged.
    int PlayerFastSeekSpeedRatio = 4;
    bool PlayerRefreshPausedDisplay = true;
    // AutoStartPlayer starts true.
    bool AutoStartPlayer = true;
    // This is held as a QPointer, like PropertyPageSaver, so a destroyed slider reads as null; it
    // is one of the object references with a hand-written accessor.
    QPointer<QSlider> PlayerTrackBar;
    // Run-time properties of the bound device.
    int AnalogVideoStandard = 0;
    // The run-time fields, from AnalogVideoStandard down, sit in the macro's second, separately
    // sorted run of names after VideoSource_FileOrURL_StopTime, and are not part of the first
    // alphabetical run.
    int TVChannel = 0;
    int TVInputType = 0;
    int TVCountryCode = 0;
    // Both Auto flags start true.
    bool VideoQualityAuto = true;
    bool CameraControlAuto = true;
};

// A property's value as the table moves it: Boolean, every integer kind
// (enumerations by ordinal, TColor as 0x00BBGGRR, cursors by shape), Double,
// String.
using TPropertyValue = std::variant<bool, std::int64_t, double, std::string>;

// There are eight kinds, carried by four variant alternatives: Boolean uses bool; Integer, Int64,
// Enumeration (by ordinal), Color (as 0x00BBGGRR) and Cursor (by shape) all use int64; Double uses
// double; and String uses std::string. ConvertPropertyValue brings an incoming value to the
// alternative its row's Kind needs.
enum class TPropertyKind : int { Boolean, Integer, Int64, Double, String, Enumeration, Color, Cursor };
// A row's Action chooses what follows once Set has stored an accepted value. Only Refresh also
// consults Tag and RefreshWhen.
enum class TPropertyAction : int {
    Store,   // kept for the next build or operation that reads it
    Apply,   // acts on the running graph or display at once
    // The refresh is done by the table after the row's Set, not by Set itself, and only when
    // RefreshWhen allows it.
    Refresh, // rebuilds the preview (RefreshPreview with Tag)
};

// Each row declares one property in full. ConvertPropertyValue reads Kind; PropertyAccepts reads
// HasRange, Min, Max and Accepts; the Refusal fields shape the report of a refused value;
// EqualIgnored, Action, Tag and RefreshWhen govern a change; and Get and Set reach the component.
// The named P()/SetP() accessors and the generic SetProperty/Property share these rows, so what is
// accepted and what happens on a change is the same by either route.
struct TPropertyRow {
    // FindProperty looks a row up by this name, and PropertyTable keeps the rows ordered by it.
    std::string Name;
    // A row that sets no Kind is treated as Integer and so carries an int64 value.
    TPropertyKind Kind = TPropertyKind::Integer;
    // This is the value a fresh component has; FormValue gives a different one where the
    // application's form sets it.
    TPropertyValue Default;
    // Inclusive range of numbers accepted; other values are ignored (or get
    // the row's report, which Set makes).
    bool HasRange = false;
    // The bounds are doubles, so integers beyond 2^53 cannot all be told apart from their
    // neighbours at the edge of a range.
    double Min = 0;
    double Max = 0;
    // A further rule on the value (true: accepted).
    std::function<bool(const TPropertyValue&)> Accepts;
    // The report of a refused value (code -1: refused silently).
    int RefusalCode = -1;
    // This is the severity of that report; it is read only when RefusalCode is not -1.
    int RefusalSeverity = 0;
    // This is the text of the refusal report.
    std::string RefusalMessage;
    // An equal value does nothing.
    bool EqualIgnored = true;
    // Store is the default, so a row that names no Action only keeps the value for the next build
    // or operation.
    TPropertyAction Action = TPropertyAction::Store;
    // For Refresh rows, this labels the process-log line that RefreshPreview writes.
    std::string Tag; // the refresh tag
    // Only when this holds does a change refresh (always when empty).
    std::function<bool(const TOrvex&)> RefreshWhen;
    // Names of the enumeration's values by ordinal.
    std::vector<std::string> EnumNames;
    // False marks a run-time property, such as those in the last block of TSurfaceSettings.
    bool Published = true; // false: run-time only
    bool Streamed = true;  // written with the form
    // A read-only row has no Set; the table test only reads it through Get.
    bool ReadOnly = false; // no setter (the table test reads it only)
    // The value the application's form gives it, where it differs.
    std::optional<TPropertyValue> FormValue;
    // Get returns the current value as a TPropertyValue, which the generic Property hands back and
    // the named getter narrows to its macro type.
    std::function<TPropertyValue(const TOrvex&)> Get;
    // Stores an accepted value and does what it does at once (reports
    // included); the refresh is the table's.
    std::function<void(TOrvex&, const TPropertyValue&)> Set;
};

// Every property, in the order of their names.
const std::vector<TPropertyRow>& PropertyTable();
// The row named Name, returned as a pointer into the vector PropertyTable returns; the table is
// immutable, so the pointer stays valid alongside it.
const TPropertyRow* FindProperty(std::string_view Name);

// The value converted to the row's kind; nothing when it cannot be (a string
// for a number, a non-finite number for an integer).
std::optional<TPropertyValue> ConvertPropertyValue(const TPropertyRow& Row, const TPropertyValue& Value);
// Range and rule of the row.
bool PropertyAccepts(const TPropertyRow& Row, const TPropertyValue& Converted);

// The result is an integer for any alternative: int64 is returned as is, bool gives 1 or 0, and
// double is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
inline std::int64_t AsInt(const TPropertyValue& V)
{
    if (const auto* I = std::get_if<std::int64_t>(&V))
        return *I;
    if (const auto* B = std::get_if<bool>(&V))
        return *B ? 1 : 0;
    // The static_cast drops the fraction rather than rounding, so 0.6 gives 0.
    if (const auto* D = std::get_if<double>(&V))
        return static_cast<std::int64_t>(*D);
    // A string is not parsed: "42" gives 0, just as any other text does.
    return 0;
}
// A double is returned exactly. Every other alternative goes through AsInt, so true gives 1.0, and
// a string gives 0.0.
inline double AsDouble(const TPropertyValue& V)
{
    if (const auto* D = std::get_if<double>(&V))
        return *D;
    // An int64 beyond 2^53 may land on the nearest representable double rather than its exact
    // value.
    return static_cast<double>(AsInt(V));
}
// This truncates first, then tests for nonzero: -1 and 3 give true, but the double 0.4 gives false
// because AsInt turns it into 0.
inline bool AsBool(const TPropertyValue& V)
{
    return AsInt(V) != 0;
}
// Only the string alternative yields text. Numbers and bools give an empty string, not their
// digits, so 42 gives "".
inline std::string AsString(const TPropertyValue& V)
{
    if (const auto* S = std::get_if<std::string>(&V))
        return *S;
    return {};
}

} // namespace quorvid::orvex

// The named accessors of TOrvex, one X(Type, Name) each: Name() reads the
// property, SetName(Value) sets it through the table. Object references
// (fonts, shapes, the track bar, the property-page saver) have hand-written
// accessors, and VideoWidth / VideoHeight only a getter.
#define QUORVID_ORVEX_PROPERTIES(X)                                                                          \
    X(int, ASFAudioBitRate)                                                                                  \
    X(int, ASFAudioChannels)                                                                                 \
    X(int, ASFDeinterlaceMode)                                                                               \
    X(bool, ASFFixedFrameRate)                                                                               \
    X(std::string, ASFMediaServerPublishingPoint)                                                            \
    X(int, ASFNetworkMaxUsers)                                                                               \
    X(int, ASFNetworkPort)                                                                                   \
    X(int, ASFProfile)                                                                                       \
    X(std::string, ASFProfileFromCustomFile)                                                                 \
    X(int, ASFVideoBitRate)                                                                                  \
    X(int, ASFVideoHeight)                                                                                   \
    X(int, ASFVideoMaxKeyFrameSpacing)                                                                       \
    X(int, ASFVideoQuality)                                                                                  \
    X(int, ASFVideoWidth)                                                                                    \
    X(bool, AssociateAudioAndVideoDevices)                                                                   \
    X(int, AudioDevice)                                                                                      \
    X(bool, AudioDeviceRendering)                                                                            \
    X(int, AudioFormat)                                                                                      \
    X(bool, AudioRecording)                                                                                  \
    X(bool, AutoConnectRelatedPins)                                                                          \
    X(int, AutoFileName)                                                                                     \
    X(std::string, AutoFilePrefix)                                                                           \
    X(bool, AutoRefreshPreview)                                                                              \
    X(bool, AutoStartPlayer)                                                                                 \
    X(bool, AutoStartPreview)                                                                                \
    X(bool, AVIFormatOpenDML)                                                                                \
    X(std::uint32_t, BackgroundColor)                                                                        \
    X(int, BorderStyle)                                                                                      \
    X(int, BurstCount)                                                                                       \
    X(int, BurstInterval)                                                                                    \
    X(bool, BurstMode)                                                                                       \
    X(int, BurstType)                                                                                        \
    X(int, BusyCursor)                                                                                       \
    X(bool, CameraControlSettings)                                                                           \
    X(std::string, CaptureFileExt)                                                                           \
    X(bool, ColorKeyEnabled)                                                                                 \
    X(int, CompressionMode)                                                                                  \
    X(int, CompressionType)                                                                                  \
    X(bool, Display_Active)                                                                                  \
    X(bool, Display_AutoSize)                                                                                \
    X(bool, Display_Embedded)                                                                                \
    X(bool, Display_FullScreen)                                                                              \
    X(int, Display_Height)                                                                                   \
    X(bool, Display_KeepAspectRatio)                                                                         \
    X(int, Display_Left)                                                                                     \
    X(int, Display_Monitor)                                                                                  \
    X(bool, Display_MouseMovesWindow)                                                                        \
    X(bool, Display_StayOnTop)                                                                               \
    X(int, Display_Top)                                                                                      \
    X(bool, Display_VideoPortEnabled)                                                                        \
    X(int, Display_Width)                                                                                    \
    X(bool, DualDisplay_Active)                                                                              \
    X(bool, DualDisplay_AutoSize)                                                                            \
    X(bool, DualDisplay_Embedded)                                                                            \
    X(bool, DualDisplay_FullScreen)                                                                          \
    X(int, DualDisplay_Height)                                                                               \
    X(bool, DualDisplay_KeepAspectRatio)                                                                     \
    X(int, DualDisplay_Left)                                                                                 \
    X(int, DualDisplay_Monitor)                                                                              \
    X(bool, DualDisplay_MouseMovesWindow)                                                                    \
    X(bool, DualDisplay_StayOnTop)                                                                           \
    X(int, DualDisplay_Top)                                                                                  \
    X(bool, DualDisplay_VideoPortEnabled)                                                                    \
    X(int, DualDisplay_Width)                                                                                \
    X(bool, DVReduceFrameRate)                                                                               \
    X(bool, DVRgb219)                                                                                        \
    X(bool, EventNotificationSynchrone)                                                                      \
    X(bool, FrameCaptureWithoutOverlay)                                                                      \
    X(int, FrameCaptureZoomSize)                                                                             \
    X(int, FrameGrabber)                                                                                     \
    X(int, FrameGrabberRGBFormat)                                                                            \
    X(bool, HoldRecording)                                                                                   \
    X(int, JPEGPerformance)                                                                                  \
    X(bool, JPEGProgressiveDisplay)                                                                          \
    X(int, JPEGQuality)                                                                                      \
    X(bool, LogoDisplayed)                                                                                   \
    X(int, LogoLayout)                                                                                       \
    X(bool, MotionDetector_CompareBlue)                                                                      \
    X(bool, MotionDetector_CompareGreen)                                                                     \
    X(bool, MotionDetector_CompareRed)                                                                       \
    X(bool, MotionDetector_Enabled)                                                                          \
    X(bool, MotionDetector_GreyScale)                                                                        \
    X(std::string, MotionDetector_Grid)                                                                      \
    X(double, MotionDetector_MaxDetectionsPerSecond)                                                         \
    X(int, MotionDetector_ReduceCPULoad)                                                                     \
    X(bool, MotionDetector_ReduceVideoNoise)                                                                 \
    X(int, MultiplexedRole)                                                                                  \
    X(int, MultiplexedSlave1ID)                                                                              \
    X(int, MultiplexedSlave2ID)                                                                              \
    X(int, MultiplexedSlave3ID)                                                                              \
    X(int, MultiplexedSlave4ID)                                                                              \
    X(double, MultiplexedSlaveFrameRate)                                                                     \
    X(bool, MuteAudioRendering)                                                                              \
    X(int, NetworkStreaming)                                                                                 \
    X(int, NormalCursor)                                                                                     \
    X(int, NotificationMethod)                                                                               \
    X(int, NotificationPriority)                                                                             \
    X(int, NotificationSleepTime)                                                                            \
    X(bool, PlayerAudioRendering)                                                                            \
    X(int, PlayerDVSize)                                                                                     \
    X(int, PlayerFastSeekSpeedRatio)                                                                         \
    X(std::string, PlayerFileName)                                                                           \
    X(std::string, PlayerForcedCodec)                                                                        \
    X(bool, PlayerRefreshPausedDisplay)                                                                      \
    X(double, PlayerSpeedRatio)                                                                              \
    X(bool, PreallocCapFileCopiedAfterRecording)                                                             \
    X(bool, PreallocCapFileEnabled)                                                                          \
    X(std::string, PreallocCapFileName)                                                                      \
    X(int, PreallocCapFileSizeInMB)                                                                          \
    X(int, PreviewZoomSize)                                                                                  \
    X(std::string, RecordingFileName)                                                                        \
    X(bool, RecordingInNativeFormat)                                                                         \
    X(int, RecordingMethod)                                                                                  \
    X(bool, RecordingOnMotion_Enabled)                                                                       \
    X(double, RecordingOnMotion_MotionThreshold)                                                             \
    X(int, RecordingOnMotion_NoMotionPauseDelayMs)                                                           \
    X(bool, Reencoding_IncludeAudioStream)                                                                   \
    X(bool, Reencoding_IncludeVideoStream)                                                                   \
    X(int, Reencoding_Method)                                                                                \
    X(std::string, Reencoding_NewVideoClip)                                                                  \
    X(std::string, Reencoding_SourceVideoClip)                                                               \
    X(std::int64_t, Reencoding_StartTime)                                                                    \
    X(std::int64_t, Reencoding_StopTime)                                                                     \
    X(bool, Reencoding_UseAudioCompressor)                                                                   \
    X(bool, Reencoding_UseFrameGrabber)                                                                      \
    X(bool, Reencoding_UseVideoCompressor)                                                                   \
    X(bool, Reencoding_WMVOutput)                                                                            \
    X(int, SampleCapture_Audio)                                                                              \
    X(int, SampleCapture_Video)                                                                              \
    X(bool, SampleCaptureAsyncEvent)                                                                         \
    X(bool, ShapeOverlayEnabled)                                                                             \
    X(bool, SpeakerControl)                                                                                  \
    X(std::string, StoragePath)                                                                              \
    X(bool, StoreDeviceSettingsInRegistry)                                                                   \
    X(bool, Synchronized)                                                                                    \
    X(int, TextOverlay_Align)                                                                                \
    X(std::uint32_t, TextOverlay_BkColor)                                                                    \
    X(bool, TextOverlay_Enabled)                                                                             \
    X(int, TextOverlay_Left)                                                                                 \
    X(int, TextOverlay_Right)                                                                                \
    X(std::string, TextOverlay_String)                                                                       \
    X(int, TextOverlay_Top)                                                                                  \
    X(bool, TextOverlay_Transparent)                                                                         \
    X(bool, TranslateMouseCoordinates)                                                                       \
    X(bool, TVUseFrequencyOverrides)                                                                         \
    X(int, UniqueID)                                                                                         \
    X(std::string, Version)                                                                                  \
    X(int, VideoCompression_KeyFrameRate)                                                                    \
    X(int, VideoCompression_PFramesPerKeyFrame)                                                              \
    X(double, VideoCompression_Quality)                                                                      \
    X(int, VideoCompression_WindowSize)                                                                      \
    X(bool, VideoControlSettings)                                                                            \
    X(int, VideoDevice)                                                                                      \
    X(int, VideoFromImages_BitmapsSortedBy)                                                                  \
    X(bool, VideoFromImages_RepeatIndefinitely)                                                              \
    X(std::string, VideoFromImages_SourceDirectory)                                                          \
    X(std::string, VideoFromImages_TemporaryFile)                                                            \
    X(int, VideoProcessing_Brightness)                                                                       \
    X(int, VideoProcessing_Contrast)                                                                         \
    X(int, VideoProcessing_Deinterlacing)                                                                    \
    X(bool, VideoProcessing_FlipHorizontal)                                                                  \
    X(bool, VideoProcessing_FlipVertical)                                                                    \
    X(bool, VideoProcessing_GrayScale)                                                                       \
    X(int, VideoProcessing_Hue)                                                                              \
    X(bool, VideoProcessing_InvertColors)                                                                    \
    X(int, VideoProcessing_Rotation)                                                                         \
    X(int, VideoProcessing_Saturation)                                                                       \
    X(bool, VideoQualitySettings)                                                                            \
    X(int, VideoRenderer)                                                                                    \
    X(int, VideoSource)                                                                                      \
    X(std::string, VideoSource_FileOrURL)                                                                    \
    X(std::int64_t, VideoSource_FileOrURL_StartTime)                                                         \
    X(std::int64_t, VideoSource_FileOrURL_StopTime)                                                          \
    X(int, AnalogVideoStandard)                                                                              \
    X(std::string, ASFNetworkBindAddress)                                                                    \
    X(int, AudioCompressor)                                                                                  \
    X(int, AudioInput)                                                                                       \
    X(int, AudioInputBalance)                                                                                \
    X(int, AudioInputLevel)                                                                                  \
    X(bool, CameraControlAuto)                                                                               \
    X(double, FrameRate)                                                                                     \
    X(int, TVChannel)                                                                                        \
    X(int, TVCountryCode)                                                                                    \
    X(int, TVInputType)                                                                                      \
    X(int, VideoCompressor)                                                                                  \
    X(int, VideoInput)                                                                                       \
    X(bool, VideoQualityAuto)                                                                                \
    X(int, VideoSize)                                                                                        \
    X(int, VideoSubtype)

// The component's public surface: every property through its table (default,
// a value read back, each range limit and one step past it, an equal value
// doing nothing, the refresh it asks for), the edge cases of the setters, the
// methods' state checks and refusals, and the motion step fed frame by frame.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "orvex/MotionStep.h"
#include "orvex/PropertyTable.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

namespace {

class SurfaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each fixture starts from a fresh application and engine registry, with a new component
        // and a log recorder attached to it, so no test sees state left by an earlier one.
        TestApplication();
        FreshEngineRegistry();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        // The component selects its devices at its first idle, loading their
        // stored settings over the properties: tests start after it.
        ASSERT_TRUE(PumpUntil([&] { return Component->Engine().DeferredSelectionDone; }, 3000));
        Pump(20);
    }
    void TearDown() override
    {
        // Several tests force GraphActive on without building a graph, so it is cleared here
        // before the component is destroyed.
        Engine().GraphActive = false;
        Component.reset();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }

    // Owned by the fixture and reset in TearDown; Log is built from it and outlives it until the
    // fixture itself goes.
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

// The published properties by name, as the component's documentation lists
// them (object references apart).
const char* const kPublished[] = {
    "ASFAudioBitRate",
    "ASFAudioChannels",
    "ASFDeinterlaceMode",
    "ASFFixedFrameRate",
    "ASFMediaServerPublishingPoint",
    "ASFNetworkMaxUsers",
    "ASFNetworkPort",
    "ASFProfile",
    "ASFProfileFromCustomFile",
    "ASFVideoBitRate",
    "ASFVideoHeight",
    "ASFVideoMaxKeyFrameSpacing",
    "ASFVideoQuality",
    "ASFVideoWidth",
    "AssociateAudioAndVideoDevices",
    "AudioDevice",
    "AudioDeviceRendering",
    "AudioFormat",
    "AudioRecording",
    "AutoConnectRelatedPins",
    "AutoFileName",
    "AutoFilePrefix",
    "AutoRefreshPreview",
    "AutoStartPlayer",
    "AutoStartPreview",
    "AVIFormatOpenDML",
    "BackgroundColor",
    "BorderStyle",
    "BurstCount",
    "BurstInterval",
    "BurstMode",
    "BurstType",
    "BusyCursor",
    "CameraControlSettings",
    "CaptureFileExt",
    "ColorKeyEnabled",
    "CompressionMode",
    "CompressionType",
    "Display_Active",
    "Display_AutoSize",
    "Display_Embedded",
    "Display_FullScreen",
    "Display_Height",
    "Display_KeepAspectRatio",
    "Display_Left",
    "Display_Monitor",
    "Display_MouseMovesWindow",
    "Display_StayOnTop",
    "Display_Top",
    "Display_VideoPortEnabled",
    "Display_Width",
    "DualDisplay_Active",
    "DualDisplay_AutoSize",
    "DualDisplay_Embedded",
    "DualDisplay_FullScreen",
    "DualDisplay_Height",
    "DualDisplay_KeepAspectRatio",
    "DualDisplay_Left",
    "DualDisplay_Monitor",
    "DualDisplay_MouseMovesWindow",
    "DualDisplay_StayOnTop",
    "DualDisplay_Top",
    "DualDisplay_VideoPortEnabled",
    "DualDisplay_Width",
    "DVReduceFrameRate",
    "DVRgb219",
    "EventNotificationSynchrone",
    "FrameCaptureWithoutOverlay",
    "FrameCaptureZoomSize",
    "FrameGrabber",
    "FrameGrabberRGBFormat",
    "HoldRecording",
    "JPEGPerformance",
    "JPEGProgressiveDisplay",
    "JPEGQuality",
    "LogoDisplayed",
    "LogoLayout",
    "MotionDetector_CompareBlue",
    "MotionDetector_CompareGreen",
    "MotionDetector_CompareRed",
    "MotionDetector_Enabled",
    "MotionDetector_GreyScale",
    "MotionDetector_Grid",
    "MotionDetector_MaxDetectionsPerSecond",
    "MotionDetector_ReduceCPULoad",
    "MotionDetector_ReduceVideoNoise",
    "MultiplexedRole",
    "MultiplexedSlave1ID",
    "MultiplexedSlave2ID",
    "MultiplexedSlave3ID",
    "MultiplexedSlave4ID",
    "MultiplexedSlaveFrameRate",
    "MuteAudioRendering",
    "NetworkStreaming",
    "NormalCursor",
    "NotificationMethod",
    "NotificationPriority",
    "NotificationSleepTime",
    "PlayerAudioRendering",
    "PlayerDVSize",
    "PlayerFastSeekSpeedRatio",
    "PlayerFileName",
    "PlayerForcedCodec",
    "PlayerRefreshPausedDisplay",
    "PlayerSpeedRatio",
    "PreallocCapFileCopiedAfterRecording",
    "PreallocCapFileEnabled",
    "PreallocCapFileName",
    "PreallocCapFileSizeInMB",
    "PreviewZoomSize",
    "RecordingFileName",
    "RecordingInNativeFormat",
    "RecordingMethod",
    "RecordingOnMotion_Enabled",
    "RecordingOnMotion_MotionThreshold",
    "RecordingOnMotion_NoMotionPauseDelayMs",
    "Reencoding_IncludeAudioStream",
    "Reencoding_IncludeVideoStream",
    "Reencoding_Method",
    "Reencoding_NewVideoClip",
    "Reencoding_SourceVideoClip",
    "Reencoding_StartTime",
    "Reencoding_StopTime",
    "Reencoding_UseAudioCompressor",
    "Reencoding_UseFrameGrabber",
    "Reencoding_UseVideoCompressor",
    "Reencoding_WMVOutput",
    "SampleCapture_Audio",
    "SampleCapture_Video",
    "SampleCaptureAsyncEvent",
    "ShapeOverlayEnabled",
    "SpeakerControl",
    "StoragePath",
    "StoreDeviceSettingsInRegistry",
    "Synchronized",
    "TextOverlay_Align",
    "TextOverlay_BkColor",
    "TextOverlay_Enabled",
    "TextOverlay_Left",
    "TextOverlay_Right",
    "TextOverlay_String",
    "TextOverlay_Top",
    "TextOverlay_Transparent",
    "TranslateMouseCoordinates",
    "TVUseFrequencyOverrides",
    "UniqueID",
    "Version",
    "VideoCompression_KeyFrameRate",
    "VideoCompression_PFramesPerKeyFrame",
    "VideoCompression_Quality",
    "VideoCompression_WindowSize",
    "VideoControlSettings",
    "VideoDevice",
    "VideoFromImages_BitmapsSortedBy",
    "VideoFromImages_RepeatIndefinitely",
    "VideoFromImages_SourceDirectory",
    "VideoFromImages_TemporaryFile",
    "VideoProcessing_Brightness",
    "VideoProcessing_Contrast",
    "VideoProcessing_Deinterlacing",
    "VideoProcessing_FlipHorizontal",
    "VideoProcessing_FlipVertical",
    "VideoProcessing_GrayScale",
    "VideoProcessing_Hue",
    "VideoProcessing_InvertColors",
    "VideoProcessing_Rotation",
    "VideoProcessing_Saturation",
    "VideoQualitySettings",
    "VideoRenderer",
    "VideoSource",
    "VideoSource_FileOrURL",
    "VideoSource_FileOrURL_StartTime",
    "VideoSource_FileOrURL_StopTime",
};

// Doubles are compared within 1e-9 so values that pass through a conversion, such as a frame rate
// kept in hundredths, still match. Any other pair, including a double against an integer, falls
// back to variant equality, which is false when the held kinds differ.
bool SameValue(const TPropertyValue& A, const TPropertyValue& B)
{
    if (std::holds_alternative<double>(A) && std::holds_alternative<double>(B))
        return std::fabs(std::get<double>(A) - std::get<double>(B)) < 1e-9;
    return A == B;
}

std::string Text(const TPropertyValue& V)
{
    // Strings are quoted so that a failure message tells the text "7" from the number 7; every
    // other alternative goes through std::to_string.
    return std::visit(
        [](const auto& X) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(X)>, std::string>)
                return "\"" + X + "\"";
            else
                return std::to_string(X);
        },
        V);
}

// A value the row accepts that differs from its default.
std::optional<TPropertyValue> OtherValue(const TPropertyRow& Row)
{
    // Each kind has its own choice: a boolean flips, and a string is made unique by the row's
    // name, so it differs from any default that is not that exact text.
    if (Row.Kind == TPropertyKind::Boolean)
        return TPropertyValue(!AsBool(Row.Default));
    if (Row.Kind == TPropertyKind::String)
        return TPropertyValue(std::string("other ") + Row.Name);
    const bool IsDouble = Row.Kind == TPropertyKind::Double;
    const double Base = AsDouble(Row.Default);
    // Numbers try small moves in order and keep the first one the row accepts that differs from
    // the default: doubles try +1.0 then +0.5, integers +1, -1 then +2. For example, JPEGQuality
    // defaults to 100 and refuses 101, so +1 fails and -1 gives 99.
    for (double Delta : IsDouble ? std::vector<double>{1.0, 0.5} : std::vector<double>{1, -1, 2}) {
        const TPropertyValue C = IsDouble ? TPropertyValue(Base + Delta)
                                          : TPropertyValue(AsInt(Row.Default) + std::int64_t(Delta));
        if (PropertyAccepts(Row, C) && !SameValue(C, Row.Default))
            return C;
    }
    // No candidate fits, for instance a range holding a single value; the caller then skips the
    // set-and-read-back part for that row.
    return std::nullopt;
}

bool Bounded(double Limit)
{
    // Limits of magnitude 1e9 or more are treated as no limit, so the range probe skips that end
    // instead of rounding a huge value to an integer.
    return std::fabs(Limit) < 1e9;
}

} // namespace

TEST_F(SurfaceTest, EveryPublishedPropertyAndEveryAccessorHasARow)
{
    // Every name the documentation lists must have a row, and that row must be marked published.
    for (const char* Name : kPublished) {
        const TPropertyRow* Row = FindProperty(Name);
        ASSERT_NE(Row, nullptr) << Name;
        EXPECT_TRUE(Row->Published) << Name;
    }
#define QUORVID_CHECK_ROW(Type, Name) EXPECT_NE(FindProperty(#Name), nullptr) << #Name;
    // The property list macro expands to one check per accessor it declares, so an accessor added
    // without a table row fails here.
    QUORVID_ORVEX_PROPERTIES(QUORVID_CHECK_ROW)
#undef QUORVID_CHECK_ROW
    std::set<std::string> Names;
    for (const TPropertyRow& Row : PropertyTable()) {
        // insert reports false for a name already in the set, which flags a row listed twice.
        EXPECT_TRUE(Names.insert(Row.Name).second) << "twice: " << Row.Name;
        if (Row.Kind == TPropertyKind::Enumeration) {
            // An enumeration's range must run from 0 to one less than its count of names, so each
            // ordinal in range has a name and none lacks one.
            EXPECT_EQ(Row.Min, 0) << Row.Name;
            EXPECT_EQ(Row.Max, double(Row.EnumNames.size()) - 1) << Row.Name;
        }
    }
}

// One pass over every property: default, an accepted value read back, the
// range limits and one step past each, an equal value doing nothing, and
// the refresh a change asks for.
TEST_F(SurfaceTest, EveryPropertyFollowsItsRow)
{
    // Defaults that depend on the process: the folder it runs in, its place
    // among the engines.
    const std::set<std::string> ProcessDefaults{"StoragePath", "VideoFromImages_SourceDirectory", "UniqueID"};
    // Idle without a pending preview: a refresh is asked for and logged but
    // restarts nothing.
    // One window at most is embedded, full screen or on the video port: the
    // display window's rows, changed before, moved these away from their
    // defaults. They start again from them.
    const std::set<std::string> Partnered{"DualDisplay_Embedded", "DualDisplay_FullScreen",
                                          "DualDisplay_VideoPortEnabled"};
    // The rows are visited in table order, and each ends by putting its initial value back, so one
    // row's changes do not carry into the next row's default check.
    for (const TPropertyRow& Row : PropertyTable()) {
        SCOPED_TRACE(Row.Name);
        if (Partnered.count(Row.Name))
            Component->SetProperty(Row.Name, Row.Default);
        // Every row must be readable by name; a missing value stops the test, because each later
        // step dereferences it.
        const std::optional<TPropertyValue> Initial = Component->Property(Row.Name);
        ASSERT_TRUE(Initial.has_value());
        if (!ProcessDefaults.count(Row.Name)) {
            EXPECT_TRUE(SameValue(*Initial, Row.Default)) << Text(*Initial) << " vs " << Text(Row.Default);
        }
        // A read-only row must refuse a different value and keep the one it had.
        if (Row.ReadOnly) {
            if (const auto Other = OtherValue(Row)) {
                EXPECT_FALSE(Component->SetProperty(Row.Name, *Other));
            }
            EXPECT_TRUE(SameValue(*Component->Property(Row.Name), *Initial));
            continue;
        }
        // The grid takes only a text of its own size.
        const std::optional<TPropertyValue> Other =
            Row.Name == "MotionDetector_Grid"
                ? std::optional<TPropertyValue>(std::string("1234567890 0987654321 1111111111 2222222222 "
                                                            "3333333333 4444444444 5555555555 6666666666 "
                                                            "7777777777 8888888888"))
                : OtherValue(Row);
        if (Other) {
            // The refresh counter is read before the set so the check below can tell whether this
            // one change asked for a rebuild.
            const int Refreshes = Engine().RefreshRequests();
            EXPECT_TRUE(Component->SetProperty(Row.Name, *Other)) << Text(*Other);
            EXPECT_TRUE(SameValue(*Component->Property(Row.Name), *Other))
                << Text(*Component->Property(Row.Name)) << " after " << Text(*Other);
            // Exactly one refresh, tagged with the row's tag, is expected when the row asks for a
            // refresh and its condition, if any, holds for the component now. A row with a tag
            // whose condition is false is not checked either way; only a row without a tag must
            // ask for nothing.
            if (Row.Action == TPropertyAction::Refresh && (!Row.RefreshWhen || Row.RefreshWhen(*Component))) {
                EXPECT_EQ(Engine().RefreshRequests(), Refreshes + 1);
                EXPECT_EQ(Engine().LastRefreshTag(), Row.Tag);
            } else if (Row.Tag.empty()) {
                EXPECT_EQ(Engine().RefreshRequests(), Refreshes);
            }
            // For rows that ignore an equal value, setting the same value again must report false
            // and ask for no refresh.
            if (Row.EqualIgnored) {
                const int Before = Engine().RefreshRequests();
                EXPECT_FALSE(Component->SetProperty(Row.Name, *Other));
                EXPECT_EQ(Engine().RefreshRequests(), Before);
            }
        }
        if (Row.HasRange && Row.Kind != TPropertyKind::Boolean && Row.Kind != TPropertyKind::String) {
            // One step past a limit is 0.001 for doubles and 1 for integers, so for a range 1..100
            // the probes are 1, 0, 100 and 101.
            const double Step = Row.Kind == TPropertyKind::Double ? 0.001 : 1.0;
            for (const auto& [Limit, Past] :
                 {std::pair{Row.Min, Row.Min - Step}, std::pair{Row.Max, Row.Max + Step}}) {
                if (!Bounded(Limit))
                    continue;
                const TPropertyValue LimitValue = Row.Kind == TPropertyKind::Double
                                                      ? TPropertyValue(Limit)
                                                      : TPropertyValue(std::int64_t(std::llround(Limit)));
                // The limit itself is set only when the row accepts it, so a row whose limit is
                // excluded is still probed one step beyond.
                if (PropertyAccepts(Row, LimitValue)) {
                    Component->SetProperty(Row.Name, LimitValue);
                    EXPECT_TRUE(SameValue(*Component->Property(Row.Name), LimitValue)) << "limit " << Limit;
                }
                // The value before the refused set is read here rather than taken from the limit,
                // since the limit may not have been stored.
                const TPropertyValue Before = *Component->Property(Row.Name);
                const TPropertyValue PastValue = Row.Kind == TPropertyKind::Double
                                                     ? TPropertyValue(Past)
                                                     : TPropertyValue(std::int64_t(std::llround(Past)));
                EXPECT_FALSE(Component->SetProperty(Row.Name, PastValue)) << "past " << Past;
                EXPECT_TRUE(SameValue(*Component->Property(Row.Name), Before));
            }
        }
        // A value of the wrong kind is never stored.
        const TPropertyValue Wrong = Row.Kind == TPropertyKind::String ? TPropertyValue(std::int64_t(7))
                                                                       : TPropertyValue(std::string("7"));
        const TPropertyValue Held = *Component->Property(Row.Name);
        EXPECT_FALSE(Component->SetProperty(Row.Name, Wrong));
        EXPECT_TRUE(SameValue(*Component->Property(Row.Name), Held));
        // The return value is not checked: this only restores the row for the rows that follow.
        Component->SetProperty(Row.Name, *Initial);
    }
}

TEST_F(SurfaceTest, SetterEdgeCases)
{
    // With automatic refresh off, a change may ask for a rebuild without one being made, so the
    // cases can run back to back while idle.
    Engine().Settings.AutoRefreshPreview = false;
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    struct TCase {
        const char* Name;
        double Value; // an integer for integer properties
        bool Stored;
    };
    // The cases run in order and some build on earlier ones: AudioFormat ends on 28, FrameRate on
    // 25, and the detector rate on 3, which the checks after the loop read. ASFVideoWidth refuses
    // -5 and 0 yet accepts -1, so -1 is accepted as a value of its own, not as part of a range.
    const TCase Cases[] = {
        {"AudioFormat", 29, false},
        {"AudioFormat", 28, true},
        {"NotificationSleepTime", 0, false},
        {"NotificationSleepTime", 10001, false},
        {"JPEGQuality", 0, false},
        {"JPEGQuality", 101, false},
        {"FrameRate", NaN, false},
        {"FrameRate", Inf, false},
        {"FrameRate", 0.0, false},
        {"FrameRate", -25.0, false},
        {"FrameRate", 25.0, true},
        {"MultiplexedSlaveFrameRate", 0.0, false},
        {"MultiplexedSlaveFrameRate", NaN, false},
        {"MotionDetector_MaxDetectionsPerSecond", NaN, false},
        {"MotionDetector_MaxDetectionsPerSecond", Inf, false},
        {"MotionDetector_MaxDetectionsPerSecond", -1.0, false},
        {"MotionDetector_MaxDetectionsPerSecond", 3.0, true},
        {"MotionDetector_ReduceCPULoad", 0, false},
        {"MotionDetector_ReduceCPULoad", -1, false},
        {"VideoProcessing_Hue", 256, false},
        {"VideoProcessing_Hue", -180, true},
        {"VideoProcessing_Brightness", 1000000, false},
        {"FrameCaptureZoomSize", 0, false},
        {"FrameCaptureZoomSize", -5, false},
        {"ASFVideoWidth", -5, false},
        {"ASFVideoWidth", 0, false},
        {"ASFVideoWidth", -1, true},
        {"ASFVideoBitRate", -5, false},
        {"ASFAudioChannels", 3, false},
        {"RecordingOnMotion_NoMotionPauseDelayMs", -1, false},
        {"PreallocCapFileSizeInMB", 0, false},
        {"PreallocCapFileSizeInMB", 3, true},
    };
    for (const TCase& C : Cases) {
        const TPropertyRow* Row = FindProperty(C.Name);
        ASSERT_NE(Row, nullptr) << C.Name;
        // Value is a double in the table; for integer rows it is truncated to int64, so NaN and
        // infinity appear only against double rows.
        const TPropertyValue Value = Row->Kind == TPropertyKind::Double
                                         ? TPropertyValue(C.Value)
                                         : TPropertyValue(std::int64_t(C.Value));
        SCOPED_TRACE(std::string(C.Name) + " := " + Text(Value));
        const TPropertyValue Before = *Component->Property(C.Name);
        // The setter's return must match whether the case expects the value to be kept, and a
        // refused value must leave the previous one readable.
        EXPECT_EQ(Component->SetProperty(C.Name, Value), C.Stored);
        if (!C.Stored) {
            EXPECT_TRUE(SameValue(*Component->Property(C.Name), Before));
        }
    }
    EXPECT_EQ(Engine().Settings.AudioFormat, 28);
    // The frame rate is kept in hundredths, so 25.0 is stored as 2500.
    EXPECT_EQ(Engine().Settings.FrameRate, 2500);
    // Three detections a second in 100 ns units gives 10000000 / 3, which truncates to 3333333.
    EXPECT_EQ(Engine().Motion->Detector.DetectionInterval(), 3333333);
    // The storage check reads the preallocation's size where the property puts it.
    EXPECT_EQ(Engine().PreallocCapFileSizeInMB, 3);
    // The setter is called directly with -1 here rather than through the table, which refused 0
    // for this property above.
    Component->SetNotificationSleepTime(-1);
    EXPECT_EQ(Engine().EffectiveInterval(), 15);

    // The magic prefix switches the log on and is not kept.
    Component->SetAutoFilePrefix("tgjcnprl");
    EXPECT_EQ(Component->AutoFilePrefix(), "vg");

    // The indexed slave getter answers -1 past the four slaves.
    Component->SetMultiplexedSlave2ID(7);
    // Setting the second slave and reading index 1 shows the indexed getter counts from zero.
    EXPECT_EQ(Component->MultiplexedSlaveID(1), 7);
    EXPECT_EQ(Component->MultiplexedSlaveID(5), -1);
    EXPECT_EQ(Component->MultiplexedSlaveID(-1), -1);

    // A level out of range is reported and changes nothing.
    Component->SetAudioInputLevel(70000);
    // 50000 is the level it held before, so the out-of-range 70000 was not stored.
    EXPECT_EQ(Component->AudioInputLevel(), 50000);
    EXPECT_TRUE(Log->Has(e_value_out_of_range, "Audio level value out of range"));
    Component->SetAudioInputBalance(-40000);
    EXPECT_TRUE(Log->Has(e_value_out_of_range, "Audio Balance value out of range"));
}

TEST_F(SurfaceTest, RotationSizeFollowsTheRotationNotTheNumberOfChanges)
{
    // Width and height are set on the settings directly so the rotation is applied to a known 640
    // by 480 picture.
    Engine().Settings.AutoRefreshPreview = false;
    Engine().Settings.VideoWidth = 640;
    Engine().Settings.VideoHeight = 480;
    struct TStep {
        int Rotation;
        int Width;
        int Height;
    };
    // Ordinals: 1 = 90, 3 = 270, 5 = 90 mirrored, 2 = 180, 4 = 0 mirrored.
    const TStep Steps[] = {{1, 480, 640}, {3, 480, 640}, {5, 480, 640}, {2, 640, 480},
                           {4, 640, 480}, {3, 480, 640}, {0, 640, 480}};
    for (const TStep& S : Steps) {
        const int Refreshes = Engine().RefreshRequests();
        Component->SetVideoProcessing_Rotation(S.Rotation);
        EXPECT_EQ(Component->VideoWidth(), S.Width) << S.Rotation;
        EXPECT_EQ(Component->VideoHeight(), S.Height) << S.Rotation;
        // The refresh is asked for, but with AutoRefreshPreview off nothing is rebuilt.
        EXPECT_EQ(Engine().RefreshRequests(), Refreshes + 1);
        EXPECT_EQ(Engine().LastRefreshTag(), "spr");
        EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    }
    // Nothing was queued, since every refresh was only asked for.
    EXPECT_EQ(Engine().QueuedTaskCount(), 0);
}

TEST_F(SurfaceTest, DeinterlacingRefreshesOnlyWhenTheHalfSizeChoiceChanges)
{
    Engine().Settings.AutoRefreshPreview = false;
    struct TStep {
        int Mode;
        bool Refresh;
        bool LineDoubling;
    };
    // Steps run in order from the default: full size to half size and half size to disabled each
    // change whether half size is chosen and ask for one refresh, while the first step and the
    // move from disabled to 3 ask for none. Line doubling is on only in the full-size step.
    const TStep Steps[] = {{di_FullSize, false, true},
                           {di_HalfSize, true, false},
                           {di_Disabled, true, false},
                           {3, false, false}};
    for (const TStep& S : Steps) {
        const int Before = Engine().RefreshRequests();
        Component->SetVideoProcessing_Deinterlacing(S.Mode);
        EXPECT_EQ(Engine().RefreshRequests(), Before + (S.Refresh ? 1 : 0)) << S.Mode;
        EXPECT_EQ(Engine().VideoProcessing().LineDoubling, S.LineDoubling) << S.Mode;
    }
}

TEST_F(SurfaceTest, FormValuesAreAppliedInOneCall)
{
    // One call applies every value the form names; the checks read them back through their
    // getters.
    Component->ApplyFormValues();
    EXPECT_EQ(Component->FrameGrabber(), fg_Disabled);
    EXPECT_TRUE(Component->AudioRecording());
    EXPECT_EQ(Component->AutoFilePrefix(), "file");
    // The colour keeps red in its low byte: 0x00E1DCD6 reads back as red 0xD6, green 0xDC and blue
    // 0xE1 in the widget palette.
    EXPECT_EQ(Component->BackgroundColor(), 0x00E1DCD6u);
    // The border style also reaches the underlying frame, which is left without a frame shape.
    EXPECT_EQ(Component->BorderStyle(), bsNone);
    EXPECT_EQ(Component->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(Component->palette().color(QPalette::Window), QColor(0xD6, 0xDC, 0xE1));
    // Values the form does not name keep their defaults.
    EXPECT_EQ(Component->JPEGQuality(), 100);
}

TEST_F(SurfaceTest, PropertyPageSaverKeepsOnlyASaver)
{
    QObject Other;
    // A plain QObject is not taken as a saver, so the getter stays null.
    Component->SetPropertyPageSaver(&Other);
    EXPECT_EQ(Component->PropertyPageSaver(), nullptr);
}

// --- methods ---------------------------------------------------------------------

TEST_F(SurfaceTest, OperationsRefuseOutOfStateWithTheirReports)
{
    struct TCase {
        const char* Operation;
        int State;
        std::function<bool(TOrvex&)> Call;
        TLogType Code;
        const char* Message;
    };
    // Wraps a method returning void in a call that returns false, so every case goes through the
    // same EXPECT_FALSE and the refusal is proven by the log entry alone.
    auto Void = [](void (TOrvex::*Method)()) {
        return [Method](TOrvex& O) {
            (O.*Method)();
            return false;
        };
    };
    // Each case pairs a state forced on the engine with a call that must be refused with one log
    // code and message.
    const TCase Cases[] = {
        {"StartPreview without a device", es_Idle, [](TOrvex& O) { return O.StartPreview(); },
         e_index_out_of_range, "video capture device index out of range"},
        {"StartRecording while recording", es_Recording, [](TOrvex& O) { return O.StartRecording(); },
         e_stop_recording_first, "already recording"},
        {"StopRecording while previewing", es_Preview, Void(&TOrvex::StopRecording), e_not_recording,
         "not recording"},
        {"StopPreview while recording", es_Recording, Void(&TOrvex::StopPreview), e_stop_recording_first,
         "first stop recording"},
        {"ResumeRecording while idle", es_Idle, [](TOrvex& O) { return O.ResumeRecording(); },
         e_not_recording, "not recording"},
        {"ShowDialog(12) while previewing", es_Preview, [](TOrvex& O) { return O.ShowDialog(12); },
         e_index_out_of_range, "dialog index out of range"},
        {"OpenPlayer without a file", es_Idle, [](TOrvex& O) { return O.OpenPlayer(); },
         e_file_name_not_specified, "file name not specified"},
        {"OpenPlayer while recording", es_Recording, [](TOrvex& O) { return O.OpenPlayer(); },
         e_stop_recording_first, "first stop recording"},
        {"DVCommand(16)", es_Idle, [](TOrvex& O) { return O.DVCommand(16); }, e_index_out_of_range,
         "DV command out of range"},
        {"DVCommand(-1)", es_Idle, [](TOrvex& O) { return O.DVCommand(-1); }, e_index_out_of_range,
         "DV command out of range"},
        {"SetCameraControl(7)", es_Idle, [](TOrvex& O) { return O.SetCameraControl(7, 0); },
         e_index_out_of_range, "camera control index out of range"},
        {"SetVideoQuality(10)", es_Idle, [](TOrvex& O) { return O.SetVideoQuality(10, 0); },
         e_index_out_of_range, "video quality index out of range"},
        {"TVStartAutoScan without a tuner", es_Idle, [](TOrvex& O) { return O.TVStartAutoScan(); },
         e_no_tv_tuner, "no TV tuner!"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Operation);
        // The device index depends on the case's label: only the case named "without a device"
        // runs with no device selected (-1), every other case with device 0.
        Engine().Settings.VideoDevice =
            std::string(C.Operation).find("without a device") != std::string::npos ? -1 : 0;
        // The log is cleared for each case so that a message left by an earlier case cannot
        // satisfy this one's check.
        Log->Clear();
        Engine().EngineState = C.State;
        const int Refreshes = Engine().RefreshRequests();
        EXPECT_FALSE(C.Call(*Component));
        EXPECT_TRUE(Log->Has(C.Code, C.Message)) << Log->Text();
        // A refusal must leave the forced state as it was and queue no task.
        EXPECT_EQ(Engine().EngineState.load(), C.State);
        EXPECT_EQ(Engine().QueuedTaskCount(), 0);
        // A refused call rebuilds nothing.
        EXPECT_EQ(Engine().RefreshRequests(), Refreshes);
    }
    // The state was forced directly, so it is put back to idle for the teardown.
    Engine().EngineState = es_Idle;
}

TEST_F(SurfaceTest, IndexesOutOfRangeAreNeverUsed)
{
    // Valid camera control indexes stop before 7: -1, 7, 1000 and the largest int all give 0 and
    // not available.
    for (int Prop : {-1, 7, 1000, std::numeric_limits<int>::max()}) {
        EXPECT_EQ(Component->CameraControlMin(Prop), 0);
        EXPECT_FALSE(Component->CameraControlAvailable(Prop));
    }
    // The video quality index is probed below 0, at 10 and at the smallest int, each answering 0
    // and not available.
    for (int Prop : {-1, 10, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(Component->VideoQualityValue(Prop), 0);
        EXPECT_FALSE(Component->VideoQualityAvailable(Prop));
    }
    // kThirdPartyLocations is the first index past the valid ones, so clearing there fails while
    // location 0 succeeds.
    for (int Location : {-1, kThirdPartyLocations, 1000})
        EXPECT_FALSE(Component->ThirdPartyFilter_ClearList(Location));
    EXPECT_TRUE(Component->ThirdPartyFilter_ClearList(0));
    // Sensitivities out of 0..9 change nothing.
    const std::string Grid = Component->MotionDetector_Grid();
    Component->MotionDetector_SetGlobalSensitivity(10);
    Component->MotionDetector_SetGlobalSensitivity(-1);
    EXPECT_EQ(Component->MotionDetector_Grid(), Grid);
    // A grid size of 0 or 8193 is refused; 2 by 2 is accepted.
    EXPECT_FALSE(Component->MotionDetector_SetGridSize(0, 4));
    EXPECT_FALSE(Component->MotionDetector_SetGridSize(8193, 4));
    EXPECT_TRUE(Component->MotionDetector_SetGridSize(2, 2));
    Component->MotionDetector_SetGlobalSensitivity(9);
    // A 2 by 2 grid at sensitivity 9 is written as two rows of two digits separated by a space,
    // "99 99".
    EXPECT_EQ(Component->MotionDetector_Grid(), "99 99");
}

TEST_F(SurfaceTest, StopWhileIdlePostsNothingAndFeaturesNotBuiltRefuse)
{
    // Stopping while idle reports false and queues no task.
    EXPECT_FALSE(Component->Stop());
    EXPECT_EQ(Engine().QueuedTaskCount(), 0);
    // A clip that cannot be opened is refused with a report, never a
    // success.
    Component->SetPlayerFileName("/nonexistent/clip.avi");
    EXPECT_FALSE(Component->OpenPlayer());
    EXPECT_TRUE(Log->Has(e_failed_to_render_file, "cannot play")) << Log->Text();
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    // RunPlayer after a failed open must not leave the player marked as running.
    Component->RunPlayer(); // log only
    EXPECT_FALSE(Component->IsPlayerRunning());
}

TEST_F(SurfaceTest, ResumeRecordingReleasesAHoldAndRefusesARunningRecording)
{
    std::vector<bool> Holds;
    // The hook records each hold or release the engine asks for and reports success, so no real
    // graph is touched.
    Engine().RecordingHoldHook = [&](bool Hold) {
        Holds.push_back(Hold);
        return true;
    };
    // The state and graph fields are forced to a running, pausable recording, so the refusal below
    // can only come from nothing being held.
    Engine().EngineState = es_Recording;
    Engine().GraphActive = true;
    Engine().GraphState = 2;
    Engine().Build.PauseAllowed = true;
    // Neither held nor paused.
    EXPECT_FALSE(Component->ResumeRecording());
    EXPECT_TRUE(Log->Has(e_recording_cannot_pause, "Recording not paused"));
    EXPECT_TRUE(Holds.empty());

    // A recording that waits for its start, but no graph to release it: no
    // start is claimed, and it still waits.
    Engine().HeldStartWaiting = true;
    int Started = 0;
    // Counts start announcements; Pump(50) below gives any announcement that was queued time to
    // run before the count is checked.
    Component->OnRecordingStarted = [&](TOrvex*, const std::string&) { ++Started; };
    EXPECT_FALSE(Component->ResumeRecording());
    EXPECT_TRUE(Engine().HeldStartWaiting.load());
    EXPECT_TRUE(Holds.empty());
    Pump(50);
    EXPECT_EQ(Started, 0);
    // The forced flags are cleared so the teardown starts from an idle engine.
    Engine().HeldStartWaiting = false;
    Engine().EngineState = es_Idle;
}

// --- the motion step -----------------------------------------------------------------

namespace {

// One record per motion event, detected or not; Width and Height are 0 when the event had no
// picture, and Thread records where the handler ran.
struct TMotionEvent {
    bool Detected = false;
    double Ratio = 0;
    std::int64_t FrameNumber = 0;
    int Width = 0;
    int Height = 0;
    std::thread::id Thread;
};

class MotionStepTest : public SurfaceTest {
protected:
    void SetUp() override
    {
        SurfaceTest::SetUp();
        // Detections record the ratio, frame number, picture size and thread, and answer the
        // capture request with CaptureOnMotion, so each test decides whether a detection asks for
        // a frame.
        Component->OnMotionDetected = [this](TOrvex*, double Ratio, const TFrameData& Data, bool& Capture) {
            Events.push_back({true, Ratio, Data.FrameNumber, Data.Picture ? Data.Picture->width() : 0,
                              Data.Picture ? Data.Picture->height() : 0, std::this_thread::get_id()});
            Capture = CaptureOnMotion;
        };
        Component->OnMotionNotDetected = [this](TOrvex*, const TFrameData& Data, bool&) {
            Events.push_back({false, 0, Data.FrameNumber, Data.Picture ? Data.Picture->width() : 0,
                              Data.Picture ? Data.Picture->height() : 0, std::this_thread::get_id()});
        };
        // Only successful captures are kept, each by its destination.
        Component->OnFrameCaptureCompleted = [this](TOrvex*, const TFrameData&, int Dest, const std::string&,
                                                    bool Success) {
            if (Success)
                Shots.push_back(Dest);
        };
        Component->SetMotionDetector_Enabled(true);
        // The grid matches the 64 by 48 test picture, and sensitivity 9 is the top of the accepted
        // 0..9.
        Component->MotionDetector_SetGridSize(64, 48);
        Component->MotionDetector_SetGlobalSensitivity(9);
        // The detector reads the time from NowMs, so delays follow the test's steps and not the
        // wall clock.
        Engine().Motion->Clock = [this] { return NowMs; };
        // Holds and releases are recorded and reported as successful, with no real graph behind
        // them.
        Engine().RecordingHoldHook = [this](bool Hold) {
            Holds.push_back(Hold);
            return true;
        };
    }

    void Start(int State)
    {
        // The state is set before the build options are checked; the check must pass, since later
        // frames go through what it sets up.
        Engine().EngineState = State;
        ASSERT_TRUE(Engine().CheckBuildOptions(false)) << Log->Text();
        Engine().GraphActive = true;
        Engine().GraphState = 2;
    }

    // A still picture, or one whose bright square moves with Step.
    static Frame Picture(int Step)
    {
        // Each picture is a new 64 by 48 BGR24 frame; Step -1 gives one dark grey over the whole
        // picture.
        Frame F = Frame::allocate(64, 48, PixelFormat::BGR24, false);
        for (int Y = 0; Y < 48; ++Y)
            for (int X = 0; X < 64; ++X) {
                // The 16 by 16 square sits on rows 16 to 31 and starts at column Step % 48, which
                // keeps it within the 64 columns: Step 24 covers columns 24 to 39, and Step 47
                // reaches column 62.
                const bool Square = Step >= 0 && X >= Step % 48 && X < Step % 48 + 16 && Y >= 16 && Y < 32;
                F.setPixelRgb(X, Y, Square ? 0xFFFFFFu : 0x202020u);
            }
        return F;
    }

    // One frame through the streaming side and the task side; Step -1 still.
    void Feed(int Step, std::int64_t Time)
    {
        Frame F = Picture(Step);
        TOrvexEngine::TFrameArgs Args;
        Args.Frame = &F;
        Args.StartTime = Time;
        // The data length is the frame's full byte size, so the callback sees a complete picture.
        Args.DataLength = std::int32_t(F.byteSize());
        // The streaming side's callback runs here on the test thread, and the task side runs
        // straight after when the hand-over succeeds, so every event in these tests is raised on
        // the test thread.
        Engine().FrameCallback(Args);
        if (Engine().HandOverFrame())
            Engine().FrameProgress();
    }

    std::vector<TMotionEvent> Events;
    std::vector<bool> Holds;
    std::vector<int> Shots;
    bool CaptureOnMotion = false;
    std::int64_t NowMs = 1000000;
};

constexpr std::int64_t kFrame30 = 333333; // 100 ns at 30 fps

} // namespace

TEST_F(MotionStepTest, EventsFromTheFifthFrameOnWithTheComparedFrame)
{
    Start(es_Preview);
    // Still frames 1..6, then the square moves.
    for (int I = 0; I < 6; ++I)
        Feed(-1, I * kFrame30);
    for (int I = 6; I < 10; ++I)
        Feed(I * 4, I * kFrame30);
    ASSERT_FALSE(Events.empty());
    for (const TMotionEvent& E : Events) {
        // Every event, detected or not, comes after the first frames and carries the 64 by 48
        // picture that was compared.
        EXPECT_GT(E.FrameNumber, 3);
        EXPECT_EQ(E.Width, 64);
        EXPECT_EQ(E.Height, 48);
        EXPECT_EQ(E.Thread, std::this_thread::get_id());
    }
    int Detected = 0;
    for (const TMotionEvent& E : Events) {
        if (E.FrameNumber <= 6) {
            EXPECT_FALSE(E.Detected) << E.FrameNumber;
        } else {
            EXPECT_TRUE(E.Detected) << E.FrameNumber;
            EXPECT_GT(E.Ratio, 0.0);
            EXPECT_LE(E.Ratio, 1.0);
            ++Detected;
        }
    }
    // Each of the four moving frames gives exactly one detection.
    EXPECT_EQ(Detected, 4);
    EXPECT_TRUE(Holds.empty()); // a preview is never held
}

TEST_F(MotionStepTest, RateLimitAndTheRestartOfANewRun)
{
    Component->SetMotionDetector_MaxDetectionsPerSecond(3);
    Start(es_Preview);
    // Sixty frames spaced 333333 apart span two seconds of stream time. NowMs does not move in
    // this test, so the spacing the checks below rely on comes from the frames' start times.
    for (int I = 0; I < 60; ++I)
        Feed(I, I * kFrame30);
    // Two seconds at 30 fps: at most three comparisons a second.
    EXPECT_LE(Events.size(), 6u);
    EXPECT_GE(Events.size(), 4u);
    for (std::size_t I = 1; I < Events.size(); ++I)
        EXPECT_GE(Events[I].FrameNumber - Events[I - 1].FrameNumber, 10);

    // A new build starts a new run: its first frames raise nothing and the
    // first compared frame is a new reference.
    Events.clear();
    // A rate of 0 is set before the restart.
    Component->SetMotionDetector_MaxDetectionsPerSecond(0);
    Start(es_Preview);
    for (int I = 0; I < 6; ++I)
        Feed(I * 4, I * kFrame30);
    // Six frames give three events, the first from frame 4, so frame numbering restarted with the
    // new build.
    ASSERT_EQ(Events.size(), 3u);
    EXPECT_EQ(Events[0].FrameNumber, 4);
}

TEST_F(MotionStepTest, AHandlerThatAsksForTheFrameGetsOneBurstShot)
{
    CaptureOnMotion = true;
    // The burst type chooses the capture destination, which the completion handler reports back as
    // Dest.
    Component->SetBurstType(fc_TBitmap);
    Start(es_Preview);
    for (int I = 0; I < 4; ++I)
        Feed(-1, I * kFrame30);
    EXPECT_TRUE(Shots.empty());
    // The square at column 20 after four still frames is motion, and the handler's capture request
    // gives exactly one shot to the chosen destination.
    Feed(20, 4 * kFrame30);
    ASSERT_EQ(Shots.size(), 1u);
    EXPECT_EQ(Shots[0], fc_TBitmap);
    Feed(20, 5 * kFrame30); // the same picture: no motion, nothing asked
    EXPECT_EQ(Shots.size(), 1u);
}

TEST_F(MotionStepTest, RecordingOnMotionHoldsWhileStillAndResumesOnMotion)
{
    Component->SetRecordingOnMotion_Enabled(true);
    Component->SetRecordingOnMotion_NoMotionPauseDelayMs(2000);
    Start(es_Recording);
    ASSERT_TRUE(Engine().Build.PauseAllowed);
    std::int64_t Time = 0;
    // Each step feeds one frame, advances the stream time by one frame and the detector clock by
    // 33 ms.
    auto Step = [&](int Picture) {
        Feed(Picture, Time);
        Time += kFrame30;
        NowMs += 33;
    };
    // The first compared still frames hold the recording at once.
    for (int I = 0; I < 6; ++I)
        Step(-1);
    ASSERT_EQ(Holds, std::vector<bool>({true}));
    EXPECT_TRUE(Engine().PausedByMotion());
    // Motion releases it.
    Step(8);
    Step(16);
    // The two moving frames release the hold once.
    ASSERT_EQ(Holds, std::vector<bool>({true, false}));
    EXPECT_FALSE(Engine().PausedByMotion());
    // Still for less than the delay: still recording.
    for (int I = 0; I < 50; ++I)
        Step(-1); // 1.65 s
    EXPECT_EQ(Holds.size(), 2u);
    // Past the delay: held again, once.
    for (int I = 0; I < 20; ++I)
        Step(-1);
    EXPECT_EQ(Holds, std::vector<bool>({true, false, true}));
    // The state was forced for the test, so it is returned to idle.
    Engine().EngineState = es_Idle;
}

TEST_F(SurfaceTest, SelectionPropertiesRaiseTheirEventsAndReports)
{
    Engine().Settings.AutoRefreshPreview = false;
    int VideoSelected = 0;
    int AudioSelected = 0;
    Component->OnVideoDeviceSelected = [&](TOrvex*) { ++VideoSelected; };
    Component->OnAudioDeviceSelected = [&](TOrvex*) { ++AudioSelected; };
    // The second SetVideoSize(1) is equal and raises nothing, so the video size and the subtype
    // give two selection events between them; audio input 2 gives one, and -1 is dropped.
    Component->SetVideoSize(1);
    Component->SetVideoSize(1); // equal: nothing
    Component->SetVideoSubtype(1);
    Component->SetAudioInput(2);
    Component->SetAudioInput(-1); // ignored
    // The selection events arrive later on the GUI thread; PumpUntil waits for the expected counts
    // and Pump(50) then shows no extra events follow.
    EXPECT_TRUE(PumpUntil([&] { return VideoSelected == 2 && AudioSelected == 1; }, 2000));
    Pump(50);
    EXPECT_EQ(VideoSelected, 2);
    EXPECT_EQ(AudioSelected, 1);
    EXPECT_EQ(Component->AudioInput(), 2);

    Component->SetVideoInput(-1);
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "Video input index out of range"));
    // The refused index leaves video input at 0.
    EXPECT_EQ(Component->VideoInput(), 0);

    // A forced nearest size is kept, with a warning naming it.
    Engine().ForcedSize = true;
    Engine().ForcedWidth = 640;
    Engine().ForcedHeight = 480;
    Component->SetVideoSize(2);
    EXPECT_TRUE(
        Log->Has(w_using_nearest_video_size, "disable nearest video size first (currently set to 640x480)"))
        << Log->Text();
}

TEST_F(SurfaceTest, AHeldRecordingAnnouncesItselfFromTheGuiTimerOnce)
{
    std::vector<std::thread::id> Calls;
    Component->OnRecordingReadyToStart = [&](TOrvex*) { Calls.push_back(std::this_thread::get_id()); };
    // The ready signal only queues the announcement for the GUI timer.
    Engine().RecordingReadyToStart();
    // Not inside the call that built the recording.
    EXPECT_TRUE(Calls.empty());
    EXPECT_TRUE(PumpUntil([&] { return !Calls.empty(); }, 2000));
    Pump(30);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0], std::this_thread::get_id());
    // Announcing does not start the recording: the held start is still waiting.
    EXPECT_TRUE(Engine().HeldStartWaiting.load());

    // Resumed before the timer fired: no announcement of a start that happened.
    Calls.clear();
    Engine().EngineState = es_Recording;
    Engine().GraphActive = true;
    Engine().GraphState = 2;
    // The graph's release stands in: this is about the timer.
    Engine().StartHeldRecordingHook = [] { return true; };
    Engine().RecordingReadyToStart();
    // Resuming succeeds through the hook and clears the wait before the timer runs, so the queued
    // announcement must not fire.
    EXPECT_TRUE(Component->ResumeRecording());
    Pump(50);
    EXPECT_TRUE(Calls.empty());
    Engine().EngineState = es_Idle;
}

// The application's set-up on the simulated webcam's running preview.
TEST(WebcamMotionTest, AMovingPictureReportsMotionOnTheGuiThreadWithThePreviewsFrames)
{
    TestApplication();
    media::ResetSimulatedDevices();
    auto Component = std::make_unique<TOrvex>();
    TLogRecorder Log(*Component);
    // The simulated webcam must be in the device list; every later step uses its index.
    ASSERT_GE(WebcamIndex(), 0);
    Component->SetVideoDevice(WebcamIndex());
    Component->SetMotionDetector_Enabled(true);
    // The detector grid is sized to the device's current video size, and the call must succeed.
    ASSERT_TRUE(Component->MotionDetector_SetGridSize(Component->VideoWidth(), Component->VideoHeight()));
    Component->MotionDetector_SetGlobalSensitivity(9);
    std::atomic<int> StreamWidth{0};
    std::atomic<int> StreamHeight{0};
    // This handler runs on the streaming thread, so the size it sees goes through atomics to be
    // read on the test thread.
    Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, Frame* F) {
        StreamWidth = F->width();
        StreamHeight = F->height();
    };
    struct TSeen {
        double Ratio;
        int Width;
        int Height;
        std::int64_t FrameNumber;
        std::thread::id Thread;
    };
    std::vector<TSeen> Seen;
    Component->OnMotionDetected = [&](TOrvex*, double Ratio, const TFrameData& Data, bool&) {
        Seen.push_back({Ratio, Data.Picture->width(), Data.Picture->height(), Data.FrameNumber,
                        std::this_thread::get_id()});
    };
    // Pumping waits up to 10 s for three detections; the graph is cleared before the records are
    // checked.
    ASSERT_TRUE(RunGrabberGraph(*Component, fgf_RGB24)) << Log.Text();
    EXPECT_TRUE(PumpUntil([&] { return Seen.size() >= 3; }, 10000)) << Log.Text();
    Component->Engine().ClearGraph(true);
    ASSERT_GE(Seen.size(), 3u);
    for (const TSeen& S : Seen) {
        EXPECT_GT(S.Ratio, 0.0);
        EXPECT_LE(S.Ratio, 1.0);
        // Each detection's picture must have the same size as the frames the stream delivered.
        EXPECT_EQ(S.Width, StreamWidth.load());
        EXPECT_EQ(S.Height, StreamHeight.load());
        EXPECT_GT(S.FrameNumber, 3);
        EXPECT_EQ(S.Thread, std::this_thread::get_id());
    }
    Component.reset();
    // The simulated devices are reset so the next test starts from none.
    media::ResetSimulatedDevices();
}

// Switching the detector on while a preview runs: at once for the formats it
// compares, through a rebuild ("scf") for another grabber format.
TEST(WebcamMotionTest, SwitchingDetectionOnActsAtOnceOrAsksForARebuild)
{
    TestApplication();
    struct TRow {
        int Format;
        bool AtOnce;
    };
    // RGB24 and RGB32 are expected to act at once; RGB565 must ask for a rebuild instead.
    for (const TRow& R : {TRow{fgf_RGB24, true}, TRow{fgf_RGB32, true}, TRow{fgf_RGB565, false}}) {
        SCOPED_TRACE(R.Format);
        media::ResetSimulatedDevices();
        auto Component = std::make_unique<TOrvex>();
        TLogRecorder Log(*Component);
        Component->SetVideoDevice(WebcamIndex());
        Component->SetFrameGrabberRGBFormat(R.Format);
        // With automatic refresh off, the requested rebuild is not made, so the running graph
        // keeps its RGB565 format.
        Component->Engine().Settings.AutoRefreshPreview = false;
        std::atomic<int> Frames{0};
        Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, Frame*) { ++Frames; };
        int Events = 0;
        Component->OnMotionDetected = [&](TOrvex*, double, const TFrameData&, bool&) { ++Events; };
        Component->OnMotionNotDetected = [&](TOrvex*, const TFrameData&, bool&) { ++Events; };
        ASSERT_TRUE(RunGrabberGraph(*Component, R.Format)) << Log.Text();
        // At least two frames must arrive before the switch, so the zero event count below is
        // measured on a running stream.
        ASSERT_TRUE(PumpUntil([&] { return Frames.load() >= 2; }, 10000));
        EXPECT_EQ(Events, 0);
        const int Refreshes = Component->Engine().RefreshRequests();
        Component->SetMotionDetector_Enabled(true);
        if (R.AtOnce) {
            EXPECT_TRUE(PumpUntil([&] { return Events >= 2; }, 10000));
            EXPECT_EQ(Component->Engine().RefreshRequests(), Refreshes);
        } else {
            EXPECT_EQ(Component->Engine().RefreshRequests(), Refreshes + 1);
            EXPECT_EQ(Component->Engine().LastRefreshTag(), "scf");
            const int Seen = Frames.load();
            // The return value is not checked: this only waits for ten more frames, or 3 s, before
            // confirming that no events appeared.
            PumpUntil([&] { return Frames.load() >= Seen + 10; }, 3000);
            EXPECT_EQ(Events, 0);
        }
        Component->Engine().ClearGraph(true);
        Component.reset();
    }
    media::ResetSimulatedDevices();
}

TEST_F(SurfaceTest, DeviceChoicesAreCheckedAndAFrameRateOnDVIsKeptWithAWarning)
{
    // The rebuilds are asked for, not made.
    Engine().Settings.AutoRefreshPreview = false;
    // A DV device: the rate is stored for later and warned about, with no rebuild.
    Engine().IsDV = true;
    // The state is forced to preview so a change of frame rate or device would normally ask for a
    // rebuild.
    Engine().EngineState = es_Preview;
    const int Refreshes = Engine().RefreshRequests();
    Component->SetFrameRate(25);
    EXPECT_EQ(Engine().Settings.FrameRate, 2500);
    EXPECT_TRUE(Log->Has(w_does_not_apply_to_dv, "does not apply to DV"));
    EXPECT_EQ(Engine().RefreshRequests(), Refreshes);
    Engine().IsDV = false;

    // While previewing, another device asks for a rebuild; the one in use,
    // or an index past the list, does not.
    ASSERT_TRUE(DeviceListsBuilt());
    const int Count = VideoCaptureDevices()->DeviceCount();
    ASSERT_GE(Count, 1);
    // Device 0 is marked as the one in use, so selecting it again asks for nothing.
    Engine().InUseVideoDevice = 0;
    // An index three past the end of the list is refused with a report and no rebuild.
    Component->SetVideoDevice(Count + 3);
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "video capture device index out of range"));
    EXPECT_EQ(Engine().RefreshRequests(), Refreshes);
    Component->SetVideoDevice(0);
    EXPECT_EQ(Engine().RefreshRequests(), Refreshes);
    // The rebuild for another device can only be checked when the list holds a second device.
    if (Count > 1) {
        Component->SetVideoDevice(1);
        EXPECT_EQ(Engine().RefreshRequests(), Refreshes + 1);
        EXPECT_EQ(Engine().LastRefreshTag(), "dsvdev");
    }
    // The forced fields are put back for the teardown.
    Engine().InUseVideoDevice = -1;
    Engine().EngineState = es_Idle;
}

TEST_F(SurfaceTest, QueuedSelectionEventsFireInsideTheCallWhenNotificationIsSynchronous)
{
    Engine().Settings.AutoRefreshPreview = false;
    // In synchronous mode the selection event runs inside the setter rather than being queued.
    Component->SetEventNotificationSynchrone(true);
    std::vector<std::thread::id> Calls;
    Component->OnVideoDeviceSelected = [&](TOrvex*) { Calls.push_back(std::this_thread::get_id()); };
    Component->SetVideoSubtype(2);
    // The event has already run, once, on the test thread when the setter returns.
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0], std::this_thread::get_id());
    Pump(30);
    // Pumping afterwards adds no second call, so the event was not also queued.
    EXPECT_EQ(Calls.size(), 1u);
}

// Handlers replaced on the GUI thread while the streaming thread and the task
// side raise them: each call reaches a whole handler.
TEST(WebcamMotionTest, HandlersReassignedWhileFramesFlow)
{
    TestApplication();
    media::ResetSimulatedDevices();
    auto Component = std::make_unique<TOrvex>();
    TLogRecorder Log(*Component);
    Component->SetVideoDevice(WebcamIndex());
    Component->SetMotionDetector_Enabled(true);
    std::atomic<int> Overlay{0};
    int Motion = 0;
    ASSERT_TRUE(RunGrabberGraph(*Component, fgf_RGB24)) << Log.Text();
    for (int Round = 0; Round < 40; ++Round) {
        // Each round installs new handlers; the overlay handler adds one for each frame, and the
        // captured Round makes each one a distinct object.
        Component->OnFrameOverlayUsingDIB = [&, Round](TOrvex*, const TFrameInfo&, Frame*) {
            // Overlay is atomic because this handler runs on the streaming thread; Motion is a
            // plain int, and the earlier tests show motion events running on the test thread in
            // this mode.
            Overlay += Round >= 0;
        };
        Component->OnMotionDetected = [&](TOrvex*, double, const TFrameData&, bool&) { ++Motion; };
        Component->OnMotionNotDetected = [&](TOrvex*, const TFrameData&, bool&) { ++Motion; };
        Pump(5);
        // On odd rounds the overlay and detection handlers are cleared after pumping. Round 39 is
        // odd, so after the loop only the not-detected handler remains, and Overlay must already
        // be positive from earlier rounds.
        if (Round % 2 == 1) {
            Component->OnFrameOverlayUsingDIB = nullptr;
            Component->OnMotionDetected = nullptr;
        }
    }
    EXPECT_TRUE(PumpUntil([&] { return Overlay.load() > 0 && Motion > 0; }, 10000));
    Component->Engine().ClearGraph(true);
    Component.reset();
    media::ResetSimulatedDevices();
}

// The program's other notification mode: the motion events run on the task
// worker's own thread while the frame is alive there.
TEST(WebcamMotionTest, InThreadModeTheMotionEventsRunOnTheWorker)
{
    TestApplication();
    media::ResetSimulatedDevices();
    auto Component = std::make_unique<TOrvex>();
    TLogRecorder Log(*Component);
    Component->SetVideoDevice(WebcamIndex());
    // The notification method is switched to the worker thread before detection is enabled and the
    // graph is built.
    Component->SetNotificationMethod(nm_Thread);
    Component->SetMotionDetector_Enabled(true);
    Component->MotionDetector_SetGlobalSensitivity(9);
    // The handlers run on the worker thread while the test thread reads the results, so the mutex
    // guards both vectors.
    std::mutex Mutex;
    std::vector<std::thread::id> Threads;
    std::vector<double> Ratios;
    Component->OnMotionDetected = [&](TOrvex*, double Ratio, const TFrameData& Data, bool&) {
        // A missing or empty picture records -1, which then fails the ratio check below.
        const bool Whole = Data.Picture && Data.Picture->width() > 0;
        std::lock_guard<std::mutex> Lock(Mutex);
        Threads.push_back(std::this_thread::get_id());
        Ratios.push_back(Whole ? Ratio : -1.0);
    };
    ASSERT_TRUE(RunGrabberGraph(*Component, fgf_RGB24)) << Log.Text();
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> Lock(Mutex);
            return Threads.size() >= 3;
        },
        10000));
    // The component's destruction joins the worker before the graph goes.
    Component.reset();
    // The lock is held for the reads, even though the worker has already been joined.
    std::lock_guard<std::mutex> Lock(Mutex);
    ASSERT_GE(Threads.size(), 3u);
    for (std::size_t I = 0; I < Threads.size(); ++I) {
        // Every motion event must have run off the test thread, on the worker.
        EXPECT_NE(Threads[I], std::this_thread::get_id());
        EXPECT_GT(Ratios[I], 0.0);
        EXPECT_LE(Ratios[I], 1.0);
    }
    media::ResetSimulatedDevices();
}

// Format discovery and stream configuration: the lists of the simulated
// webcam and TV card, stored and loaded back; the worked example and hostile
// ranges on a stub configuration; frame rates applied and read back.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/media/StreamConfig.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

namespace {

// Each test starts from reset simulated devices and a fresh component with a log recorder. Unlike
// the insertion tests, no graph is created here.
class FormatDiscoveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        media::ResetSimulatedDevices();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
    }
    TOrvexEngine& Engine() { return Component->Engine(); }

    // Reads Prefix000, Prefix001 and so on ("%.3d" pads to three digits) until the first name that
    // is missing. If the device's key cannot be opened, the result is empty.
    std::vector<std::string> StoredValues(int Device, const char* Prefix)
    {
        TRegistry2 Registry;
        std::vector<std::string> Values;
        if (!Registry.OpenKey(RegistryKeyOf(*VideoCaptureDevices(), Device), false))
            return Values;
        for (int I = 0;; ++I) {
            char Name[16];
            std::snprintf(Name, sizeof Name, "%s%.3d", Prefix, I);
            std::string Value;
            if (!Registry.ReadString(Name, Value))
                break;
            Values.push_back(Value);
        }
        return Values;
    }

    // A stream configuration that answers with these caps, on a pin of a
    // throw-away graph.
    TPinRef StubDevice(const std::string& Caps)
    {
        // The stub reports the given caps as the device's own, reports no current caps and accepts
        // any caps applied to it.
        media::StreamConfig::Hooks Hooks;
        Hooks.deviceCaps = [Caps] { return Caps; };
        Hooks.currentCaps = [] { return std::string(); };
        Hooks.applyCaps = [](const std::string&) { return true; };
        // Installed before the graph is created. The pin returned belongs to a videotestsrc, but
        // the formats it is asked about come from these hooks.
        Engine().StreamConfig = std::make_shared<media::StreamConfig>(Hooks);
        Engine().Build.ParametersSet = true;
        EXPECT_TRUE(Engine().CreateFilterGraph());
        auto Source = Engine().FilterGraph->addFilter("videotestsrc", "stub");
        return Source->findPin("src");
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

} // namespace

TEST_F(FormatDiscoveryTest, TheWebcamsListsAreDiscoveredStoredAndLoadedBack)
{
    const int Webcam = WebcamIndex();
    Component->SetVideoDevice(Webcam);
    ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
    // Discovery must leave the device marked ready.
    EXPECT_TRUE(Engine().DeviceReady);
    // The default entry was 640x480 (the first format), wider than 400: it
    // became 320x240.
    const std::vector<std::string> Sizes = {"    320x240", " 160x120", " 320x240",
                                            " 640x480",    "1280x720", "1920x1080"};
    // The first entry, padded with four spaces, is the default; the others carry one space or
    // none. That gives six entries, and VideoSizes lists them unpadded with "default" first.
    EXPECT_EQ(Engine().SizeList(), Sizes);
    EXPECT_EQ(Component->VideoSizes(),
              "default\r\n160x120\r\n320x240\r\n640x480\r\n1280x720\r\n1920x1080\r\n");
    EXPECT_EQ(Component->VideoSubtypes(), "default\r\nYUY2\r\nMJPG\r\n");
    EXPECT_TRUE(Log->Has(i_begin_discovering_device, "one-time video device discovery:"));
    EXPECT_TRUE(Log->Has(i_end_discovering_device, "end of device discovery"));
    // Discovery builds its own graph and removes it, and it releases the webcam afterwards.
    EXPECT_FALSE(Engine().FilterGraph); // the discovery graph is gone
    EXPECT_FALSE(VideoCaptureDevices()->InfoAt(Webcam)->InUse);

    // The stored FMT values keep the padding exactly.
    EXPECT_EQ(StoredValues(Webcam, "FMT"), Sizes);
    const std::vector<std::string> Subtypes = Engine().SubtypeList();
    ASSERT_EQ(Subtypes.size(), 3u);
    EXPECT_EQ(StoredValues(Webcam, "SUB"), Subtypes);

    // Another component loads them without discovering.
    TOrvex Other;
    Other.SetVideoDevice(Webcam);
    ASSERT_TRUE(Other.Engine().LoadFormatLists());
    EXPECT_EQ(Other.Engine().SizeList(), Sizes);
    EXPECT_EQ(Other.Engine().SubtypeList(), Subtypes);

    // A later, shorter list leaves none of the longer one's values behind.
    Engine().SetSizeList({"    320x240", " 320x240"});
    ASSERT_TRUE(Engine().SaveFormatLists());
    // Only FMT000 and FMT001 may remain. StoredValues reads on until the first gap, so a leftover
    // FMT002 from the six-entry list would show up here.
    EXPECT_EQ(StoredValues(Webcam, "FMT"), (std::vector<std::string>{"    320x240", " 320x240"}));
}

TEST_F(FormatDiscoveryTest, TheAudioDeviceIsDiscoveredOnceAndLeavesNoGraph)
{
    Component->SetAudioDevice(MicrophoneIndex());
    // Selecting a device never seen before discovers it already; what counts
    // here is the one discovery of this call.
    const int EndsBefore = Log->Count(i_end_discovering_device);
    // The call must succeed; the log is printed on failure.
    EXPECT_TRUE(Engine().DiscoverAudioDevice()) << Log->Text();
    // The simulated microphone has no mixer: no inputs, no crossbar.
    EXPECT_FALSE(Engine().AudioHasManyInputs);
    EXPECT_FALSE(Engine().AudioHasCrossbar);
    EXPECT_EQ(Engine().AudioPinListText, "");
    EXPECT_FALSE(Engine().FilterGraph);
    EXPECT_FALSE(Engine().AudioSourceFilter);
    EXPECT_TRUE(Log->Has(i_begin_discovering_device, "one-time audio device discovery:\r\n"));
    // Exactly one more end-of-discovery entry: the one this call wrote.
    EXPECT_EQ(Log->Count(i_end_discovering_device) - EndsBefore, 1);

    // No device chosen: refused, and the discovery still ends with its report.
    Log->Clear();
    Component->SetAudioDevice(-1);
    EXPECT_FALSE(Engine().DiscoverAudioDevice());
    // A device index of -1 is reported as not selected.
    EXPECT_TRUE(Log->Has(e_index_out_of_range, " not selected!")) << Log->Text();
    // After Clear, the single end entry comes from the refused call.
    EXPECT_EQ(Log->Count(i_end_discovering_device), 1);
    EXPECT_FALSE(Engine().FilterGraph);
}

TEST_F(FormatDiscoveryTest, ADVDevicesFormatTakesTheChosenSubtype)
{
    std::vector<std::string> Applied;
    // Each call installs a new stub configuration. It records every caps string the engine applies
    // and answers with Accept; Applied is captured by reference and lives for the whole test.
    auto Device = [&](const std::string& Caps, bool Accept = true) {
        media::StreamConfig::Hooks Hooks;
        Hooks.deviceCaps = [Caps] { return Caps; };
        Hooks.currentCaps = [] { return std::string(); };
        Hooks.applyCaps = [&Applied, Accept](const std::string& Wanted) {
            Applied.push_back(Wanted);
            return Accept;
        };
        Engine().StreamConfig = std::make_shared<media::StreamConfig>(Hooks);
    };
    const std::string DV =
        "video/x-dv, systemstream=(boolean)true, width=(int)720, height=(int)576, framerate=(fraction)25/1";
    // Size entries here are names, not WxH: there are five of them, and index 4 is "full". The
    // subtype list is a padded default followed by dvsd.
    Engine().SetSizeList({"    half", "   dc", "  quarter", " half", "full"});
    const std::string Dvsd = media::GuidToText(media::MEDIASUBTYPE_dvsd);
    Engine().SetSubtypeList({"  " + Dvsd, Dvsd});

    Device(DV);
    // Size 4 ("full") with subtype 1 (dvsd) selects a DV format.
    Engine().Settings.VideoSize = 4;
    Engine().Settings.VideoSubtype = 1;
    EXPECT_TRUE(Engine().ApplyVideoFormat()) << Log->Text();
    ASSERT_EQ(Applied.size(), 1u);
    // The caps applied must still be DV, with the system stream kept.
    EXPECT_NE(Applied[0].find("video/x-dv"), std::string::npos) << Applied[0];
    EXPECT_NE(Applied[0].find("systemstream=(boolean)true"), std::string::npos) << Applied[0];

    // An index past the list: the default size, reported, nothing applied.
    Engine().Settings.VideoSize = 5;
    EXPECT_FALSE(Engine().ApplyVideoFormat());
    EXPECT_EQ(Engine().Settings.VideoSize, 0);
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "VideoSize index out of range, default size used"));
    EXPECT_EQ(Applied.size(), 1u);

    // A device that refuses it: reported.
    Device(DV, false);
    EXPECT_FALSE(Engine().ApplyVideoFormat());
    // A refusal from the device is logged as a set-format error.
    EXPECT_TRUE(Log->Has(e_set_format, "set video format")) << Log->Text();
    // Cleared, so the check below sees only what the non-DV device is given.
    Applied.clear();

    // Not a DV format: left as it is.
    Device("video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1");
    EXPECT_FALSE(Engine().ApplyVideoFormat());
    EXPECT_TRUE(Applied.empty());
}

TEST_F(FormatDiscoveryTest, TheTVCardAddsTheAnalogStandardSizes)
{
    Component->SetVideoDevice(TVCardIndex());
    ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
    const auto& Sizes = Engine().SizeList();
    auto Has = [&](const std::string& Entry) {
        return std::find(Sizes.begin(), Sizes.end(), Entry) != Sizes.end();
    };
    for (const char* Entry : {" 176x144", " 352x288", " 704x574", " 720x576", " 720x480", " 360x288"})
        EXPECT_TRUE(Has(Entry)) << Entry;
    // 704x574 is listed but 704x576 is not.
    EXPECT_FALSE(Has(" 704x576"));
    // The TV card must report at least one analog standard.
    EXPECT_NE(Engine().AvailableStandards, 0u);
    // Seven pixel formats, and the default copy of the first.
    EXPECT_EQ(Engine().SubtypeList().size(), 8u);
}

TEST_F(FormatDiscoveryTest, OneRangeOfSizesGivesItsHalvesAndArrangesTheDefault)
{
    TPinRef Pin =
        StubDevice("video/x-raw, format=(string)YUY2, width=(int)[ 160, 640 ], height=(int)[ 120, 480 ], "
                   "framerate=(fraction)30/1");
    // From the range 160–640 by 120–480, sizes are halved from the maximum: 640x480, 320x240,
    // 160x120. The default becomes 320x240, because 640 is wider than 400.
    Engine().DiscoverFormats(Pin);
    EXPECT_EQ(Engine().SizeList(),
              (std::vector<std::string>{"    320x240", " 160x120", " 320x240", " 640x480"}));
    // One pixel format gives two entries: the default copy and YUY2 itself.
    EXPECT_EQ(Engine().SubtypeList().size(), 2u);
}

TEST_F(FormatDiscoveryTest, UnboundedRangesEnd)
{
    for (const char* Caps :
         {"video/x-raw, format=(string)BGR, width=(int)[ 0, 2147483647 ], height=(int)[ 0, "
          "2147483647 ], framerate=(fraction)30/1",
          "video/x-raw, format=(string)BGR, width=(int)[ 1, 2147483647 ], height=(int)[ 1, "
          "2147483647 ], framerate=(fraction)30/1"}) {
        // Lists are emptied between the two caps, so each one is judged only on its own results.
        Engine().SetSizeList({});
        Engine().SetSubtypeList({});
        TPinRef Pin = StubDevice(Caps);
        Engine().DiscoverFormats(Pin);
        EXPECT_FALSE(Engine().SizeList().empty()) << Caps;
        // Ranges reaching 2147483647 must still give a non-empty list of fewer than 200 entries,
        // every one parsable as a size.
        EXPECT_LT(Engine().SizeList().size(), 200u) << Caps;
        for (const std::string& Entry : Engine().SizeList()) {
            int W = 0, H = 0;
            EXPECT_TRUE(Engine().ParseSizeText(Entry, W, H)) << Entry;
        }
        // The graph is removed, so the next StubDevice creates a new one.
        Engine().ClearGraph(true);
    }
}

TEST_F(FormatDiscoveryTest, FrameRatesAsAskedRoundedByTheDevice)
{
    // The interval written into a format, in 100 ns.
    struct Row {
        int FrameRate;
        std::int64_t Interval;
    };
    for (const Row& R :
         {Row{-1, 666667}, Row{1500, 666667}, Row{2997, 333667}, Row{2500, 400000}, Row{0, 123}}) {
        MediaType Type;
        Type.majorType = media::MEDIATYPE_Video;
        Type.formatType = media::FORMAT_VideoInfo;
        Type.avgTimePerFrame = 123;
        Engine().Build.FrameRate = R.FrameRate;
        EXPECT_TRUE(Engine().ApplyFrameRateToFormat(Type));
        EXPECT_EQ(Type.avgTimePerFrame, R.Interval) << R.FrameRate;
    }

    // On the webcam (30 fps at 320x240): 29.97 becomes its 30, 0 keeps it.
    Component->SetVideoDevice(WebcamIndex());
    ASSERT_TRUE(Engine().DiscoverVideoDevice());
    for (double Rate : {29.97, 0.0}) {
        Component->SetFrameRate(Rate);
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
        Engine().ReadFrameRate();
        // The rate is read back in thousandths, so 30000 means 30 fps, whether 29.97 or 0 was
        // asked for.
        EXPECT_EQ(Engine().CurrentFrameRate, 30000) << Rate;
        EXPECT_EQ(Engine().Settings.VideoWidth, 320);
        // The graph is cleared so that the next rate builds a new one.
        Engine().ClearGraph(true);
    }
    // The TV card runs at its standard's 25 fps whatever is asked.
    Component->SetVideoDevice(TVCardIndex());
    ASSERT_TRUE(Engine().DiscoverVideoDevice());
    Component->SetFrameRate(-1);
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    Engine().ReadFrameRate();
    EXPECT_EQ(Engine().CurrentFrameRate, 25000);
}

TEST_F(FormatDiscoveryTest, AbsurdStoredSizesCostOnlyThemselves)
{
    const int Webcam = WebcamIndex();
    Component->SetVideoDevice(Webcam);
    ASSERT_TRUE(Engine().DiscoverVideoDevice());
    const auto Subtypes = Engine().SubtypeList();
    // Entries 1 to 3 cannot give a usable size; entry 4 is the only good one after the default.
    Engine().SetSizeList({"    320x240", "garbage", "99999999x99999999", "0x5", " 160x120"});
    ASSERT_TRUE(Engine().SaveFormatLists());

    TOrvex Other;
    TLogRecorder OtherLog(Other);
    Other.SetVideoDevice(Webcam);
    TOrvexEngine& E = Other.Engine();
    ASSERT_TRUE(E.LoadFormatLists());
    int W = 0, H = 0;
    // Indices 1 ("garbage") and 3 ("0x5") give no size, while index 4 gives 160x120.
    EXPECT_FALSE(E.SizeOfIndex(1, W, H));
    EXPECT_FALSE(E.SizeOfIndex(3, W, H));
    EXPECT_TRUE(E.SizeOfIndex(4, W, H));
    EXPECT_EQ(W, 160);
    // A graph built with an absurd entry chosen still builds, at the device's own size.
    Other.SetVideoSize(2);
    ASSERT_TRUE(E.CheckBuildOptions(false));
    EXPECT_TRUE(E.BuildBaseGraph()) << OtherLog.Text();
    E.ClearGraph(true);
    // The good entry is applied.
    Other.SetVideoSize(4);
    ASSERT_TRUE(E.CheckBuildOptions(false));
    ASSERT_TRUE(E.BuildBaseGraph()) << OtherLog.Text();
    // The good entry is applied in full, at 160x120.
    EXPECT_EQ(E.Settings.VideoWidth, 160);
    EXPECT_EQ(E.Settings.VideoHeight, 120);
}

TEST_F(FormatDiscoveryTest, WithAFrameGrabberTheDefaultSubtypeIsAnRGBOne)
{
    // Entry 0, the default, is YUY2; entry 2 is RGB24.
    Engine().SetSubtypeList({media::GuidToText(media::MEDIASUBTYPE_YUY2),
                             media::GuidToText(media::MEDIASUBTYPE_YUY2),
                             media::GuidToText(media::MEDIASUBTYPE_RGB24)});
    Guid Subtype;
    // With the component's default frame-grabber setting, the chosen subtype is the RGB24 entry
    // rather than the default YUY2.
    ASSERT_TRUE(Engine().ChooseSubtypeGUID(Subtype));
    EXPECT_EQ(Subtype, media::MEDIASUBTYPE_RGB24);
    Component->SetFrameGrabber(fg_Disabled);
    ASSERT_TRUE(Engine().ChooseSubtypeGUID(Subtype));
    // Once the frame grabber is disabled, the default entry's YUY2 is chosen instead.
    EXPECT_EQ(Subtype, media::MEDIASUBTYPE_YUY2);
    Component->SetVideoSubtype(9);
    Engine().Settings.VideoSubtype = 9; // a stale index falls back to the default
    ASSERT_TRUE(Engine().ChooseSubtypeGUID(Subtype));
    // Index 9 is past the three-entry list, so the setting is reset to 0.
    EXPECT_EQ(Engine().Settings.VideoSubtype, 0);
}

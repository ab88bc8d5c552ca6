// Filter insertion on real graphs: splices that fail leave the graph as it
// was, pins connect in three steps, user filters are made only from
// registered factories, writers get a stream control; the speakers follow
// the input levels stored for the right device.

#include <gtest/gtest.h>

#include <tuple>

#include "orvex/Displays.h"
#include "orvex/devices/NameTables.h"
#include "platform/media/Caps.h"
#include "platform/media/GraphElements.h"
#include "platform/media/VideoOverlay.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;

namespace {

// Each test gets a fresh component, a recorder on its log and an empty filter graph. ParametersSet
// is raised before CreateFilterGraph, and the assertion ends the test at once if no graph is made.
class FilterInsertionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Called before any component exists; its result is not used.
        TestApplication();
        Component = std::make_unique<TOrvex>();
        // The recorder is attached to this component, so tests can query its log entries by code
        // and text through Has, Count, Text and All.
        Log = std::make_unique<TLogRecorder>(*Component);
        Engine().Build.ParametersSet = true;
        ASSERT_TRUE(Engine().CreateFilterGraph());
    }
    TOrvexEngine& Engine() { return Component->Engine(); }
    // Dereferences FilterGraph without a check, so it is only valid after SetUp's assertion passed
    // and until something clears the graph.
    media::Graph& Graph() { return *Engine().FilterGraph; }

    // Instance names in the order filters() returns them. Tests compare whole vectors, so a filter
    // left behind by a failed insertion, or one dropped, changes the result; the splice test reads
    // the last entry as the filter just added.
    std::vector<std::string> Names()
    {
        std::vector<std::string> Out;
        for (const auto& F : Graph().filters())
            Out.push_back(F->name());
        return Out;
    }
    // Factory names rather than instance names, so a test can find a converter the engine added
    // under a name of its own.
    std::vector<std::string> Factories()
    {
        std::vector<std::string> Out;
        for (const auto& F : Graph().filters())
            Out.push_back(F->factoryName());
        return Out;
    }

    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

} // namespace

TEST_F(FilterInsertionTest, AFailedSpliceLeavesTheGraphAsItWas)
{
    // picture -> identity, the branch ending at identity's output.
    auto Source = Graph().addFilter("videotestsrc", "picture");
    auto Middle = Graph().addFilter("identity", "middle");
    ASSERT_TRUE(Graph().connectDirect(Source->findPin("src"), Middle->findPin("sink")));
    TPinRef Branch = Middle->findPin("src");
    // Taken after the upstream link is made, so every failed call below must leave exactly these
    // two filters in the graph.
    const auto Before = Names();

    // Sound filters cannot take pictures, however the pins are joined.
    TFilterRef Added;
    // No media kind is given here; the failure comes from audioconvert refusing video on its
    // input.
    EXPECT_FALSE(Engine().InsertFilterInline("audioconvert", "sound", Branch, nullptr, Added));
    EXPECT_FALSE(Added);
    EXPECT_EQ(Names(), Before);
    // Branch is an in/out argument: after a failure it must still name middle's output pin.
    EXPECT_EQ(Branch, Middle->findPin("src"));
    // The upstream link the last connection step took apart is back.
    EXPECT_EQ(Middle->findPin("sink")->connectedTo(), Source->findPin("src"));

    // Also when the filter has no output of the asked kind.
    EXPECT_FALSE(
        Engine().InsertFilterInline("identity", "wrong kind", Branch, &media::MEDIATYPE_Audio, Added));
    EXPECT_EQ(Names(), Before);
    // After this second failure identity's output is free again, not left linked to the filter
    // that was removed.
    EXPECT_FALSE(Branch->connectedTo());

    // A splice that works moves the branch's end.
    ASSERT_TRUE(Engine().InsertFilterInline("identity", "spliced", Branch, &media::MEDIATYPE_Video, Added));
    // On success Branch is moved to the new filter's "src" pin, so the next insertion continues
    // after it.
    EXPECT_EQ(Branch, Added->findPin("src"));
    EXPECT_EQ(Names().back(), "spliced");
}

TEST_F(FilterInsertionTest, AnExistingFilterIsSplicedInOrTheGraphStaysAsItWas)
{
    // picture -> held (I420); the sinks take only RGB24, so a link needs a converter.
    auto Source = Graph().addFilter("videotestsrc", "picture");
    auto Held = Graph().addFilter("identity", "held");
    MediaType I420;
    I420.majorType = media::MEDIATYPE_Video;
    I420.subtype = media::GuidFromFourCC(quorvid::platform::makeFourCC('I', '4', '2', '0'));
    // Fixing the link to I420 means the RGB24-only sink below cannot join held's output without a
    // converter.
    ASSERT_TRUE(Graph().connectDirect(Source->findPin("src"), Held->findPin("sink"), &I420));
    MediaType Rgb;
    Rgb.majorType = media::MEDIATYPE_Video;
    Rgb.subtype = media::MEDIASUBTYPE_RGB24;
    // The callback discards every frame. This filter is added only for its input pin and its
    // accepted format.
    auto Sink = Graph().addFrameSink("rgb sink", [](const media::TappedFrame&) {}, {Rgb});
    auto Pass = Graph().addFilter("identity", "pass");
    ASSERT_TRUE(Sink && Pass);
    // The snapshot includes the sink and pass, so only filters the engine adds during a failed
    // attempt, such as a converter, can change it.
    const auto Before = Names();

    // A filter without an output cannot continue the branch: no converter
    // stays behind and the branch's end is free again.
    TPinRef Branch = Held->findPin("src");
    EXPECT_FALSE(Engine().InsertExistingFilter(Sink, Branch));
    EXPECT_EQ(Names(), Before);
    EXPECT_EQ(Branch, Held->findPin("src"));
    EXPECT_FALSE(Branch->connectedTo());
    // The sink's own input is freed as well, so the same filter can be offered again.
    EXPECT_FALSE(Sink->findPin("sink")->connectedTo());

    // The same for a new filter spliced in by kind (alpha formats only)
    // whose output is not of the kind asked for.
    TFilterRef Added;
    EXPECT_FALSE(Engine().InsertFilterInline("alphacolor", "alpha", Branch, &media::MEDIATYPE_Audio, Added));
    EXPECT_EQ(Names(), Before);
    EXPECT_FALSE(Branch->connectedTo());

    // One with a free input and output takes the branch's end.
    ASSERT_TRUE(Engine().InsertExistingFilter(Pass, Branch));
    EXPECT_EQ(Branch, Pass->findPin("src"));
    // Pass now sits between held and the branch's new end: its input is linked to held's output,
    // and its output is the branch.
    EXPECT_EQ(Pass->findPin("sink")->connectedTo(), Held->findPin("src"));
    // Its input is taken now: a second branch finds none.
    TPinRef Other = Source->findPin("src");
    // Pass is refused from source's output because its input is already in use; a null filter is
    // refused too.
    EXPECT_FALSE(Engine().InsertExistingFilter(Pass, Other));
    EXPECT_FALSE(Engine().InsertExistingFilter(nullptr, Other));
}

TEST_F(FilterInsertionTest, TheVideoRendererByChoiceAndPermission)
{
    // No X server here: the accelerated sinks cannot open a display and are
    // refused, so the display windows can fall back; the standard one is made.
    ::unsetenv("DISPLAY");
    using media::VideoSinkKind;
    // State and Renderer are written into the engine and AllowVMR is passed through. Made is the
    // expected result of both calls, and VMR is the flag CreateVideoRenderer is expected to
    // report.
    struct Row {
        int State;
        int Renderer;
        bool AllowVMR;
        bool Made;
        bool VMR;
    };
    const Row Rows[] = {
        {es_Preview, vr_AutoSelect, true, true, false}, // the standard renderer for preview
        {es_Preview, vr_StandardRenderer, true, true, false},
        {es_Preview, vr_AutoSelect, false, true, false},
        {es_Preview, vr_VMR7, false, true, false},     // not allowed: standard
        {es_Preview, vr_VMR7, true, false, true},      // Xv: no display here
        {es_Preview, vr_VMR9, true, false, true},      // GL: no display here
        {es_Player, vr_AutoSelect, true, false, true}, // the player's choice is VMR-7
        {es_Player, vr_AutoSelect, false, true, false},
    };
    // Slot and Added carry over from row to row, so each row starts with the previous row's
    // renderer in the slot.
    TFilterRef Slot;
    bool Added = false;
    for (const Row& R : Rows) {
        Engine().EngineState = R.State;
        Engine().Build.VideoRenderer = R.Renderer;
        TPinRef Input;
        // On failure the streamed values identify which row broke.
        EXPECT_EQ(Engine().AddRendererGetInput("Video Renderer", Slot, Added, R.AllowVMR, Input), R.Made)
            << R.State << " " << R.Renderer << " " << R.AllowVMR;
        EXPECT_EQ(bool(Slot && Input), R.Made);
        EXPECT_EQ(Added, R.Made);
        if (R.Made) {
            EXPECT_EQ(Input->filter(), Slot);
            // Every renderer that is made is also recorded as the main display's sink, and it is
            // always of the Standard kind.
            ASSERT_TRUE(Engine().Displays().Records[dr_Main].Sink);
            EXPECT_EQ(Engine().Displays().Records[dr_Main].Sink->kind(), VideoSinkKind::Standard);
        }
        // The slot's earlier renderer left the graph: one renderer at a time.
        EXPECT_EQ(Graph().filters().size(), R.Made ? 1u : 0u);
        // VMR starts as the opposite of the expected value, so the check after the call shows that
        // CreateVideoRenderer wrote it rather than kept it.
        bool VMR = !R.VMR;
        // Called with the same Slot that AddRendererGetInput has just filled, so this also
        // replaces a renderer already in the slot.
        EXPECT_EQ(Engine().CreateVideoRenderer("Video Renderer", Slot, Added, R.AllowVMR, VMR), R.Made);
        EXPECT_EQ(VMR, R.VMR);
    }
    // Puts the engine back in the idle state before the fixture's component is destroyed.
    Engine().EngineState = es_Idle;
}

TEST_F(FilterInsertionTest, PinsConnectDirectlyElseThroughConverters)
{
    auto Source = Graph().addFilter("videotestsrc", "picture");
    // The sink's only accepted format is built by an immediately invoked lambda: RGB24 video.
    auto Sink = Graph().addFrameSink("rgb only", [](const media::TappedFrame&) {}, {[] {
                                         MediaType Rgb;
                                         Rgb.majorType = media::MEDIATYPE_Video;
                                         Rgb.subtype = media::MEDIASUBTYPE_RGB24;
                                         return Rgb;
                                     }()});
    ASSERT_TRUE(Sink);
    MediaType I420;
    I420.majorType = media::MEDIATYPE_Video;
    I420.subtype = media::GuidFromFourCC(quorvid::platform::makeFourCC('I', '4', '2', '0'));
    auto Held = Graph().addFilter("identity", "held");
    ASSERT_TRUE(Graph().connectDirect(Source->findPin("src"), Held->findPin("sink"), &I420));
    // Held's output can only deliver I420 and the sink takes only RGB24, so this succeeds only
    // through an inserted converter.
    EXPECT_TRUE(Engine().ConnectPins(Held->findPin("src"), Sink->findPin("sink")));
    EXPECT_NE(std::find(Factories().begin(), Factories().end(), "videoconvert"), Factories().end());

    // A null pin on either side is refused.
    EXPECT_FALSE(Engine().ConnectPins(nullptr, Sink->findPin("sink")));
    EXPECT_FALSE(Engine().ConnectPins(Source->findPin("src"), nullptr));
    // Both refusals above must leave the component's log empty.
    EXPECT_TRUE(Log->All().empty()) << "pin checks are written to the process log only";
}

TEST_F(FilterInsertionTest, UserFiltersAreInsertedFromRegisteredFactoriesOnly)
{
    auto Source = Graph().addFilter("videotestsrc", "picture");
    TPinRef Branch = Source->findPin("src");
    std::vector<std::tuple<int, int, std::string>> Connected;
    // Records location, slot index and factory name for each filter the engine reports as
    // connected.
    Component->OnThirdPartyFilterConnected = [&](TOrvex*, int Location, int Index, TFilterRef Filter) {
        Connected.emplace_back(Location, Index, Filter->factoryName());
    };

    // Nothing in the slots: the branch stays, nothing is written.
    Engine().InsertThirdPartyFilter(tpf_VideoPreview, Branch);
    EXPECT_EQ(Branch, Source->findPin("src"));
    EXPECT_EQ(Graph().filters().size(), 1u);

    ASSERT_TRUE(Component->ThirdPartyFilter_AddToList(tpf_VideoPreview, 0, "nosuchfactory", "Missing"));
    ASSERT_TRUE(Component->ThirdPartyFilter_AddToList(tpf_VideoPreview, 2, "/tmp/evil.so", "Path"));
    ASSERT_TRUE(Component->ThirdPartyFilter_AddToList(tpf_VideoPreview, 5, "identity", "Pass"));
    // Index 10 and location 6 are refused, while indices 0, 2 and 5 above are accepted.
    EXPECT_FALSE(Component->ThirdPartyFilter_AddToList(tpf_VideoPreview, 10, "identity", "Past the slots"));
    EXPECT_FALSE(Component->ThirdPartyFilter_AddToList(6, 0, "identity", "No such location"));
    // Of the three entries only the one at slot 5, naming the registered identity factory, is
    // expected to be connected. The unknown factory name and the file path are not.
    Engine().InsertThirdPartyFilter(tpf_VideoPreview, Branch);

    ASSERT_EQ(Connected.size(), 1u);
    EXPECT_EQ(Connected[0], std::make_tuple(int(tpf_VideoPreview), 5, std::string("identity")));
    EXPECT_EQ(Graph().filters().size(), 2u);
    // Branch has moved onto the inserted identity filter's output.
    EXPECT_EQ(Branch->filter()->factoryName(), "identity");
    // Two add-filter errors are expected, matching the two entries that do not name a registered
    // factory.
    EXPECT_EQ(Log->Count(e_add_filter), 2) << Log->Text();
    EXPECT_TRUE(Log->Has(i_third_party_filter_inserted, "filter inserted on video preview:Pass"))
        << Log->Text();

    ASSERT_TRUE(Component->ThirdPartyFilter_ClearList(tpf_VideoPreview));
    // A negative location is refused.
    EXPECT_FALSE(Component->ThirdPartyFilter_ClearList(-1));
    // A copy, so the comparison after the call shows that an emptied list does not move the
    // branch.
    TPinRef Again = Branch;
    Engine().InsertThirdPartyFilter(tpf_VideoPreview, Again);
    EXPECT_EQ(Again, Branch);
}

TEST_F(FilterInsertionTest, AWriterWithoutStreamControlGetsOne)
{
    auto Source = Graph().addFilter("videotestsrc", "picture");
    MediaType Rgb;
    Rgb.majorType = media::MEDIATYPE_Video;
    Rgb.subtype = media::MEDIASUBTYPE_RGB24;
    auto Writer = Graph().addFrameSink("writer", [](const media::TappedFrame&) {}, {Rgb});
    TPinRef Branch = Source->findPin("src");
    TPinRef Control;
    // The writer takes RGB24 only; the engine returns the stream-control pin it joins to the
    // writer through Control.
    ASSERT_TRUE(
        Engine().ConnectStreamToWriter(false, Branch, nullptr, Control, media::MEDIATYPE_Video, Writer));
    // The branch is consumed by this call and cleared.
    EXPECT_FALSE(Branch);
    ASSERT_TRUE(Control);
    EXPECT_EQ(Control->name(), "Capture");
    EXPECT_TRUE(Control->supportsStreamControl());
    const std::string Tee = Control->filter()->name();
    // rfind with start position 0 is a prefix test: the control filter's name must begin with
    // "control".
    EXPECT_EQ(Tee.rfind("control", 0), 0u) << Tee;
    // A valve alone: no second output left to end in a null renderer.
    EXPECT_EQ(Control->filter()->factoryName(), media::kStreamControlFactory);
    EXPECT_EQ(Writer->findPin("sink")->connectedTo(), Control);
    // The recorded subtype is the writer's only accepted format, RGB24.
    EXPECT_TRUE(Engine().RecordedVideoSubtypeKnown);
    EXPECT_EQ(Engine().RecordedVideoSubtype, media::MEDIASUBTYPE_RGB24);
}

TEST_F(FilterInsertionTest, TeesHandOutTwoOutputs)
{
    auto Source = Graph().addFilter("videotestsrc", "picture");
    auto Held = Graph().addFilter("identity", "held");
    MediaType I420;
    I420.majorType = media::MEDIATYPE_Video;
    I420.subtype = media::GuidFromFourCC(quorvid::platform::makeFourCC('I', '4', '2', '0'));
    ASSERT_TRUE(Graph().connectDirect(Source->findPin("src"), Held->findPin("sink"), &I420));
    TPinRef Branch = Held->findPin("src");
    TPinRef First, Second;
    // The tee is named by its class id as text. Both outputs are returned, and Branch is consumed.
    ASSERT_TRUE(Engine().InsertFilter2(media::GuidToText(media::CLSID_InfTee), "tee", First, Second, Branch));
    ASSERT_TRUE(First && Second);
    EXPECT_NE(First, Second);
    EXPECT_FALSE(Branch);
    TFilterRef Sink;
    // Copies are passed, because InsertFilter moves the pin it is given; Sink is reused and only
    // ends up naming the second renderer.
    TPinRef A = First, B = Second;
    EXPECT_TRUE(Engine().InsertFilter(media::GuidToText(media::CLSID_NullRenderer), A, Sink, "first sink"));
    EXPECT_TRUE(Engine().InsertFilter(media::GuidToText(media::CLSID_NullRenderer), B, Sink, "second sink"));
    EXPECT_TRUE(Engine().ChangeGraphState(2));
    TFilterRef Renderer;
    TPinRef Input;
    // Once frames flow, the renderers' inputs carry video.
    ASSERT_TRUE(PumpUntil(
        [&] { return Engine().FindRendererOfType(media::MEDIATYPE_Video, true, Renderer, Input); }));
    // With two video renderers, the one found is the first sink.
    EXPECT_EQ(Renderer->name(), "first sink");
    EXPECT_EQ(Component->VideoWidth(), 320); // videotestsrc's own size
    // No renderer carries audio in this graph.
    EXPECT_FALSE(Engine().FindRendererOfType(media::MEDIATYPE_Audio, false, Renderer, Input));
    // Leaves no running graph behind for the fixture's teardown.
    Engine().ClearGraph(true);
}

TEST(SpeakerVolumes, TheBalanceTakesLevelFromTheOtherSide)
{
    struct Case {
        int Level, Balance, Left, Right;
    };
    // Positive balance lowers the left side and negative balance lowers the right; the other side
    // keeps the full level. For example, level 40000 at balance 16384 gives left 20000 and right
    // 40000.
    const Case Cases[] = {
        {40000, 0, 40000, 40000},
        {40000, 32767, 0, 40000},
        {40000, -32768, 40000, 0},
        {40000, 16384, 20000, 40000},
        {40000, -16384, 40000, 20000},
        // out of range: clamped, never negative or above the mixer's scale
        {70000, 0, 65535, 65535},
        {-5, 0, 0, 0},
        {40000, 99999, 0, 40000},
        {40000, -99999, 40000, 0},
    };
    for (const Case& C : Cases) {
        // Each side must stay within 0 to 65535, and a balance beyond either end acts like that
        // end.
        const TSpeakerVolumes V = SpeakerVolumes(C.Level, C.Balance);
        EXPECT_EQ(V.Left, C.Left) << C.Level << " " << C.Balance;
        EXPECT_EQ(V.Right, C.Right) << C.Level << " " << C.Balance;
    }
}

TEST_F(FilterInsertionTest, TheSpeakersFollowTheStoredLevelsOfTheRightDevice)
{
    // Indices of the simulated webcam and microphone in their device lists. Both must exist for
    // this test.
    const int Webcam = WebcamIndex(), Microphone = MicrophoneIndex();
    ASSERT_GE(Webcam, 0);
    ASSERT_GE(Microphone, 0);
    // Each device's stored levels live under its own registry key.
    const std::string VideoKey = RegistryKeyOf(*VideoCaptureDevices(), Webcam);
    const std::string AudioKey = RegistryKeyOf(*AudioCaptureDevices(), Microphone);

    enum Stored { None, Both, Unreadable };
    struct Case {
        const char* Name;
        bool Associate;
        int VideoDevice;
        Stored What;
        int Level, Balance;
    };
    // The component's own values are 1234 / 77; the webcam stores 30000 / -500
    // for its associated audio, the microphone 20000 / 900.
    const Case Cases[] = {
        {"associated: the video device's", true, Webcam, Both, 30000, -500},
        {"not associated: the audio device's", false, Webcam, Both, 20000, 900},
        {"associated without a video device: the audio device's", true, -1, Both, 20000, 900},
        {"associated, nothing stored: the component's", true, Webcam, None, 1234, 77},
        {"not associated, nothing stored: the component's", false, Webcam, None, 1234, 77},
        {"stored as text: the component's", true, Webcam, Unreadable, 1234, 77},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        {
            // The registry object is scoped to this block, so it is destroyed before the engine
            // reads the values.
            TRegistry2 Registry;
            // Every case first deletes both values under both keys, so no case sees what an
            // earlier case stored. The Unreadable case then writes them as strings instead of
            // integers.
            for (const auto& [Key, Level, Balance] :
                 {std::tuple{VideoKey, "_AudioInputLevelAssociated", "_AudioInputBalanceAssociated"},
                  std::tuple{AudioKey, "AudioInputLevel", "AudioInputBalance"}}) {
                ASSERT_TRUE(Registry.OpenKey(Key, true));
                Registry.DeleteValue(Level);
                Registry.DeleteValue(Balance);
                if (C.What == Unreadable) {
                    ASSERT_TRUE(Registry.WriteString(Level, "30000"));
                    ASSERT_TRUE(Registry.WriteString(Balance, "-500"));
                }
            }
            // Only the Both case stores integers: 30000/-500 under the webcam's associated names
            // and 20000/900 under the microphone's names.
            if (C.What == Both) {
                ASSERT_TRUE(Registry.OpenKey(VideoKey, false));
                ASSERT_TRUE(Registry.WriteInteger("_AudioInputLevelAssociated", 30000));
                ASSERT_TRUE(Registry.WriteInteger("_AudioInputBalanceAssociated", -500));
                ASSERT_TRUE(Registry.OpenKey(AudioKey, false));
                ASSERT_TRUE(Registry.WriteInteger("AudioInputLevel", 20000));
                ASSERT_TRUE(Registry.WriteInteger("AudioInputBalance", 900));
            }
        }
        Engine().Settings.AssociateAudioAndVideoDevices = C.Associate;
        Engine().Settings.VideoDevice = C.VideoDevice;
        Engine().Settings.AudioDevice = Microphone;
        // StoredSpeakerLevels takes Level and Balance in and out. When nothing readable is stored,
        // the cases expect these inputs back unchanged.
        int Level = 1234, Balance = 77;
        Engine().StoredSpeakerLevels(Level, Balance);
        EXPECT_EQ(Level, C.Level);
        EXPECT_EQ(Balance, C.Balance);
    }
}

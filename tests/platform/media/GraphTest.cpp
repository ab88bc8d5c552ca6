// Building, running and taking apart graphs on the simulated devices.

#include <gtest/gtest.h>

#include <cstring>

#include <gst/gst.h>

#include "platform/format/FourCC.h"
#include "platform/media/AviWriterElement.h"
#include "platform/media/Caps.h"
#include "platform/media/GraphElements.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::test;
using media::PinDirection;
using quorvid::platform::makeFourCC;

namespace {

// The YUY2 subtype, built from its four-character code, names the webcam's native format
// throughout these tests.
const media::Guid kYuy2 = media::GuidFromFourCC(makeFourCC('Y', 'U', 'Y', '2'));

// Builds a video media type for the tests. A Width, Height or Interval of 0 is left at 0, which
// the tests use to leave the size or rate open.
media::MediaType VideoType(const media::Guid& Subtype, int Width = 0, int Height = 0,
                           std::int64_t Interval = 0)
{
    media::MediaType type;
    type.majorType = media::MEDIATYPE_Video;
    type.subtype = Subtype;
    type.formatType = media::FORMAT_VideoInfo;
    // bitmap is copied out, changed and assigned back whole, so only width and height differ from
    // the default header.
    auto header = type.bitmap;
    header.biWidth = Width;
    header.biHeight = Height;
    type.bitmap = header;
    type.avgTimePerFrame = Interval;
    return type;
}

// Returns the width exactly as stored.
int Width(const media::MediaType& Type)
{
    return Type.bitmap.biWidth;
}
// biHeight keeps its sign. The tests read -480 as rows stored top-down.
int Height(const media::MediaType& Type)
{
    return Type.bitmap.biHeight;
}

// --- an element with a private control interface, as the component's own
// filters have ---

struct ControlBlock {
    // Takes the block itself as self plus an interface name, and returns a pointer into the block
    // or nullptr.
    void* (*queryInterface)(void* self, const char* iid);
    int answer;
};

// Answers only IID_TestControl, with the address of the block's answer field. Every other name
// gives nullptr. Self must point to a ControlBlock.
void* QueryTestInterface(void* Self, const char* Iid)
{
    return std::strcmp(Iid, "IID_TestControl") == 0 ? &static_cast<ControlBlock*>(Self)->answer : nullptr;
}

struct TestControl {
    // GObject requires the parent instance first, so a pointer to the element is also a pointer to
    // its GstElement. The class struct below follows the same rule.
    GstElement parent;
    ControlBlock block;
};
struct TestControlClass {
    GstElementClass parent;
};

// The class has one property, so the property id and spec are ignored. The value is the address of
// this instance's block, valid while the element lives.
void TestControlGet(GObject* Object, guint, GValue* Value, GParamSpec*)
{
    g_value_set_pointer(Value, &reinterpret_cast<TestControl*>(Object)->block);
}

void RegisterTestControl()
{
    // The static runs the lambda once per process. A GType name can be registered only once, so a
    // second registration in a later test would fail.
    static const bool registered = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TestControlClass);
        info.class_init = [](gpointer klass, gpointer) {
            G_OBJECT_CLASS(klass)->get_property = TestControlGet;
            // Property id 1 is "control-interface", readable only. The queryInterface test below
            // expects the filter wrapper to reach the block through it.
            g_object_class_install_property(
                G_OBJECT_CLASS(klass), 1,
                g_param_spec_pointer("control-interface", "", "", G_PARAM_READABLE));
            gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "test", "Generic", "test",
                                                  "test");
        };
        info.instance_size = sizeof(TestControl);
        // Every instance starts with the query function set and answer at 42, the value the test
        // checks.
        info.instance_init = [](GTypeInstance* instance, gpointer) {
            auto* self = reinterpret_cast<TestControl*>(instance);
            self->block.queryInterface = QueryTestInterface;
            self->block.answer = 42;
        };
        const GType type =
            g_type_register_static(GST_TYPE_ELEMENT, "QuorvidTestControl", &info, GTypeFlags(0));
        // A null plugin registers the factory statically under "quorvidtestcontrol". Rank NONE
        // keeps automatic element selection from picking it.
        return gst_element_register(nullptr, "quorvidtestcontrol", GST_RANK_NONE, type) == TRUE;
    }();
    // ASSERT in a void helper returns from the helper only. The caller carries on, and its
    // addFilter then fails.
    ASSERT_TRUE(registered);
}

} // namespace

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Simulated devices are switched on before the reset and before the graph is made.
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        media::ResetSimulatedDevices();
        graph = media::Graph::create("test graph", &error);
        ASSERT_TRUE(graph) << error;
    }

    // Uses EXPECT rather than ASSERT so it can still return the filter, which callers then check.
    std::shared_ptr<media::Filter> addWebcam(const std::string& Name = "0 Webcam")
    {
        auto webcam = graph->addDeviceSource(SimulatedDevice(media::kSimulatedWebcamKey), Name, &error);
        EXPECT_TRUE(webcam) << error;
        return webcam;
    }

    std::unique_ptr<media::Graph> graph;
    std::string error;
};

TEST_F(GraphTest, FiltersHaveUniqueNamesAndOneWrapperPerObject)
{
    auto tee = graph->addFilter(media::CLSID_InfTee, "Inf Tee", &error);
    ASSERT_TRUE(tee) << error;
    EXPECT_EQ(tee->factoryName(), "tee");
    // The InfTee class identifier gives a "tee" element, and the graph sets allow-not-linked on
    // it.
    EXPECT_EQ(tee->property("allow-not-linked"), "true");
    EXPECT_EQ(graph->findFilter("Inf Tee"), tee);

    // Each refused add with the text its error must contain: a taken name; unknown factories,
    // including a pipeline description and a file path; an unknown class identifier; an unknown
    // property; a value that can't be parsed; and an empty name.
    const struct {
        const char* kind;
        const char* name;
        media::Properties settings;
        const char* why;
    } refused[] = {
        {"identity", "Inf Tee", {}, "already in the graph"},
        {"no-such-element", "x", {}, "no GStreamer element"},
        {"fakesink ! identity", "x", {}, "no GStreamer element"},
        {"/usr/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0", "x", {}, "no GStreamer element"},
        {"{00000000-0000-0000-0000-000000000001}", "x", {}, "class identifier"},
        {"identity", "x", {{"no-such-property", "1"}}, "takes no"},
        {"identity", "x", {{"sleep-time", "many"}}, "takes no"},
        {"identity", "", {}, "needs a name"},
    };
    for (const auto& row : refused) {
        error.clear();
        EXPECT_FALSE(graph->addFilter(row.kind, row.name, row.settings, &error)) << row.kind;
        EXPECT_NE(error.find(row.why), std::string::npos) << row.kind << ": " << error;
    }
    // No refused add leaves a filter behind.
    EXPECT_EQ(FilterNames(*graph), std::vector<std::string>{"Inf Tee"});

    // The same pad always gives the same pin, and the pin knows its filter.
    auto input = tee->findPin("sink");
    ASSERT_TRUE(input);
    // Pins are handed out once per pad, so repeated lookups return the same object.
    EXPECT_EQ(input, tee->pins().front());
    EXPECT_EQ(input, tee->findPin("sink"));
    EXPECT_EQ(input->filter(), tee);
    EXPECT_EQ(input->direction(), PinDirection::Input);

    EXPECT_TRUE(graph->removeFilter(tee));
    EXPECT_FALSE(tee->inGraph());
    EXPECT_EQ(graph->findFilter("Inf Tee"), nullptr);
    EXPECT_TRUE(graph->filters().empty());
    EXPECT_FALSE(graph->removeFilter(tee));
    // Removing the filter freed its name, so a different element can take it.
    EXPECT_TRUE(graph->addFilter("identity", "Inf Tee", {}, &error)) << "the name is free again: " << error;
}

TEST_F(GraphTest, RequestTemplateShowsAsOneFreePin)
{
    auto tee = graph->addFilter(media::CLSID_InfTee, "Inf Tee", &error);
    auto first = graph->addFilter("fakesink", "First", {}, &error);
    auto second = graph->addFilter("fakesink", "Second", {}, &error);
    ASSERT_TRUE(tee && first && second) << error;
    // Collects the tee's free request slots. The tests expect exactly one per request template.
    const auto freePins = [&] {
        std::vector<std::shared_ptr<media::Pin>> free;
        for (auto& pin : tee->pins())
            if (pin->isRequestSlot())
                free.push_back(pin);
        return free;
    };
    ASSERT_EQ(freePins().size(), 1u);
    auto slot = freePins().front();
    EXPECT_EQ(slot->direction(), PinDirection::Output);
    EXPECT_FALSE(slot->connectedTo());

    auto firstIn = first->findPin("sink");
    // Linking the slot requests a real pad. The handle, still the same object, then names that
    // pad, src_0.
    ASSERT_TRUE(graph->connectDirect(slot, firstIn, nullptr, &error)) << error;
    EXPECT_FALSE(slot->isRequestSlot());
    EXPECT_EQ(slot->name(), "src_0");
    EXPECT_EQ(slot->connectedTo(), firstIn);
    EXPECT_EQ(firstIn->connectedTo(), slot);
    ASSERT_EQ(freePins().size(), 1u) << "a new free pin took the used one's place";
    EXPECT_NE(freePins().front(), slot);

    // requestPin takes the template name and returns the next pad, src_1, leaving one free slot.
    // The tee has no sink request template, so the second call fails.
    auto requested = tee->requestPin("src_%u", &error);
    ASSERT_TRUE(requested) << error;
    EXPECT_EQ(requested->name(), "src_1");
    EXPECT_EQ(freePins().size(), 1u);
    EXPECT_FALSE(tee->requestPin("sink_%u", &error));

    // Unlinking is symmetric; the request pad goes back to the tee and its
    // pin is the free pin again.
    EXPECT_TRUE(slot->disconnect());
    EXPECT_FALSE(firstIn->connectedTo());
    EXPECT_FALSE(slot->connectedTo());
    EXPECT_TRUE(slot->isRequestSlot());
    ASSERT_EQ(freePins().size(), 1u);
    EXPECT_EQ(freePins().front(), slot);
    EXPECT_EQ(tee->pins().size(), 3u) << "sink, src_1, the free pin";
    EXPECT_FALSE(slot->disconnect());
    EXPECT_TRUE(graph->connectDirect(requested, second->findPin("sink"), nullptr, &error)) << error;
    // The slot handle links again, requesting a new pad.
    EXPECT_TRUE(graph->connectDirect(slot, firstIn, nullptr, &error))
        << "the same handle links again: " << error;
}

TEST_F(GraphTest, ARequestTemplateOfOneNameGivesOnePin)
{
    // The AVI writer's "vids" and "auds" each name a single pad.
    auto writer = graph->addFilter(media::kAviWriterFactory, "Writer", {}, &error);
    auto sound = graph->addFilter("audiotestsrc", "Sound", {}, &error);
    ASSERT_TRUE(writer && sound) << error;
    // Counts the writer's free slots of a given name.
    const auto freeNamed = [&](const std::string& Name) {
        int count = 0;
        for (auto& pin : writer->pins())
            count += pin->isRequestSlot() && pin->name() == Name;
        return count;
    };
    EXPECT_EQ(freeNamed("auds"), 1);
    EXPECT_EQ(freeNamed("vids"), 1);
    auto slot = writer->findPin("auds");
    ASSERT_TRUE(slot);
    ASSERT_TRUE(graph->connectDirect(sound->findPin("src"), slot, nullptr, &error)) << error;
    EXPECT_EQ(slot->name(), "auds");
    EXPECT_EQ(freeNamed("auds"), 0) << "made once, the pad has no free pin beside it";
    EXPECT_EQ(freeNamed("vids"), 1);
    EXPECT_FALSE(writer->requestPin("auds", &error));

    // Given back, it is free again, under the same handle.
    EXPECT_TRUE(slot->disconnect());
    EXPECT_EQ(freeNamed("auds"), 1);
    EXPECT_EQ(writer->findPin("auds"), slot);
    EXPECT_TRUE(graph->connectDirect(sound->findPin("src"), slot, nullptr, &error)) << error;
}
TEST_F(GraphTest, IntelligentConnectInsertsVisibleConverters)
{
    auto webcam = addWebcam();
    ASSERT_TRUE(webcam);
    auto capture = webcam->findPin("Capture");
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->category(), media::PinCategory::Capture);
    FrameLog frames;
    auto sink =
        graph->addFrameSink("Grabber", frames.callback(), {VideoType(media::MEDIASUBTYPE_RGB24)}, &error);
    ASSERT_TRUE(sink) << error;
    auto sinkIn = sink->findPin("sink");

    // The direct link fails on type and adds nothing, so the graph still holds only the webcam and
    // the grabber.
    EXPECT_FALSE(graph->connectDirect(capture, sinkIn, nullptr, &error));
    EXPECT_NE(error.find("no type in common"), std::string::npos) << error;
    EXPECT_EQ(graph->filters().size(), 2u);

    // connect adds a color space converter and a video scaler, listed after the filters already
    // there in the order they went in. The converter is the one linked to the capture pin.
    ASSERT_TRUE(graph->connect(capture, sinkIn, &error)) << error;
    EXPECT_EQ(FilterNames(*graph),
              (std::vector<std::string>{"0 Webcam", "Grabber", "Color Space Converter", "Video Scaler"}));
    EXPECT_EQ(capture->connectedTo()->filter()->name(), "Color Space Converter");
    // The planned type on the sink's input is known before the graph runs.
    const auto planned = sinkIn->connectionType();
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->subtype, media::MEDIASUBTYPE_RGB24);

    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(3));
    const auto type = frames.type();
    ASSERT_TRUE(type);
    EXPECT_EQ(type->subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(Width(*type), 640);
    EXPECT_EQ(Height(*type), -480) << "top-down rows";
    // RGB24 is 3 bytes a pixel: 640 × 480 × 3 = 921,600 bytes a frame.
    EXPECT_EQ(frames.lastSize(), 640u * 480u * 3u);
    EXPECT_EQ(sinkIn->connectionType()->subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(graph->stop());
}

TEST_F(GraphTest, ALinkCanHoldItsStreamToOneType)
{
    auto webcam = addWebcam();
    auto sink = graph->addFilter("fakesink", "Sink", {}, &error);
    auto other = graph->addFilter("fakesink", "Other", {}, &error);
    ASSERT_TRUE(webcam && sink && other) << error;
    auto capture = webcam->findPin("Capture");
    auto sinkIn = sink->findPin("sink");

    // The webcam offers no RGB24, so a link held to it fails before anything is made.
    const auto rgb = VideoType(media::MEDIASUBTYPE_RGB24, 320, 240);
    EXPECT_FALSE(graph->connectDirect(capture, other->findPin("sink"), &rgb, &error));
    EXPECT_NE(error.find("cannot carry"), std::string::npos) << error;

    // 333333 in 100 ns units is a thirtieth of a second.
    const auto wanted = VideoType(kYuy2, 320, 240, 333333);
    ASSERT_TRUE(graph->connectDirect(capture, sinkIn, &wanted, &error)) << error;
    // The link's caps filter is not a filter of the graph; walking steps over it.
    EXPECT_EQ(graph->filters().size(), 3u);
    EXPECT_EQ(capture->connectedTo(), sinkIn);
    EXPECT_EQ(sinkIn->connectedTo(), capture);
    const auto planned = capture->connectionType();
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->subtype, kYuy2);
    EXPECT_EQ(Width(*planned), 320);

    FrameLog frames;
    auto tap = graph->tapFrames(capture, frames.callback(), &error);
    ASSERT_TRUE(tap) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(Width(*frames.type()), 320);
    EXPECT_EQ(Height(*frames.type()), -240);
    EXPECT_EQ(frames.type()->avgTimePerFrame, 333333);
    graph->stop();

    // Disconnect clears both ends, which leaves the capture pin free for the other sink.
    EXPECT_TRUE(capture->disconnect());
    EXPECT_FALSE(capture->connectedTo());
    EXPECT_FALSE(sinkIn->connectedTo());
    EXPECT_TRUE(graph->connectDirect(capture, other->findPin("sink"), nullptr, &error)) << error;
}

// A typed link is checked as a whole: the output's frames within the type
// must suit the input, not just each side the type on its own (YUY2 of any
// size meets both the webcam and a 100x100-only input, yet no frame can pass).
TEST_F(GraphTest, ATypedLinkIsRefusedWhenOutputAndInputMeetTheTypeOnlyApart)
{
    auto webcam = addWebcam();
    FrameLog frames;
    auto small = graph->addFrameSink("Small", frames.callback(), {VideoType(kYuy2, 100, 100)}, &error);
    ASSERT_TRUE(webcam && small) << error;
    auto capture = webcam->findPin("Capture");
    const auto anySize = VideoType(kYuy2);
    // The refusal leaves neither pin linked and adds no filter.
    EXPECT_FALSE(graph->connectDirect(capture, small->findPin("sink"), &anySize, &error));
    EXPECT_NE(error.find("cannot carry"), std::string::npos) << error;
    EXPECT_FALSE(capture->connectedTo());
    EXPECT_FALSE(small->findPin("sink")->connectedTo());
    EXPECT_EQ(FilterNames(*graph), (std::vector<std::string>{"0 Webcam", "Small"}));
}

TEST_F(GraphTest, WebcamOffersItsFormatTableAndRoundsRates)
{
    auto webcam = addWebcam();
    ASSERT_TRUE(webcam);
    auto config = webcam->streamConfig();
    ASSERT_TRUE(config);
    // Seven offered types, one per row of the table below.
    EXPECT_EQ(webcam->findPin("Capture")->offeredTypes().size(), 7u);
    const struct {
        media::Guid subtype;
        int width, height;
        std::int64_t interval; // the highest rate, what runs unless asked
        std::int64_t slowest;  // the lowest rate listed
    } table[] = {{kYuy2, 640, 480, 333333, 2000000},
                 {kYuy2, 320, 240, 333333, 2000000},
                 {kYuy2, 160, 120, 333333, 2000000},
                 {kYuy2, 1280, 720, 1000000, 1000000},
                 {media::MEDIASUBTYPE_MJPG, 640, 480, 333333, 2000000},
                 {media::MEDIASUBTYPE_MJPG, 1280, 720, 333333, 2000000},
                 {media::MEDIASUBTYPE_MJPG, 1920, 1080, 333333, 2000000}};
    const auto capabilities = config->videoCapabilities();
    ASSERT_EQ(capabilities.size(), std::size(table));
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(capabilities[i].type.subtype, table[i].subtype);
        EXPECT_EQ(capabilities[i].minWidth, table[i].width);
        EXPECT_EQ(capabilities[i].maxWidth, table[i].width);
        EXPECT_EQ(capabilities[i].minHeight, table[i].height);
        EXPECT_EQ(capabilities[i].maxHeight, table[i].height);
        EXPECT_EQ(capabilities[i].type.avgTimePerFrame, table[i].interval);
        // Each mode lists its rates, as a UVC camera does.
        ASSERT_FALSE(capabilities[i].frameRates.empty());
        // The last listed rate is the slowest, turned into an interval in 100 ns units: 5 frames a
        // second gives 2,000,000.
        EXPECT_EQ(media::FrameIntervalOf(capabilities[i].frameRates.back()), table[i].slowest);
    }
    const auto initial = config->format();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->subtype, kYuy2);
    EXPECT_EQ(Width(*initial), 640);

    // Requests apply in order on the same config, and a refused one must leave the format as it
    // was. The last accepted one, MJPG 1920x1080, is therefore what runs below.
    const struct {
        media::Guid subtype;
        int width, height;
        std::int64_t wanted, applied; // 0 applied: refused
        const char* why;
    } requests[] = {
        {kYuy2, 1280, 720, 333333, 1000000, ""},               // 30 fps asked, the size only runs at 10
        {kYuy2, 640, 480, 400000, 400000, ""},                 // 25 asked and listed
        {kYuy2, 320, 240, 769231, 666667, ""},                 // 13 asked, the nearest listed is 15
        {kYuy2, 160, 120, 5000000, 2000000, ""},               // 2 asked, the lowest listed is 5
        {media::MEDIASUBTYPE_MJPG, 1920, 1080, 0, 333333, ""}, // the device's own rate
        {kYuy2, 800, 600, 333333, 0, "800x600"},
        {media::MEDIASUBTYPE_RGB24, 640, 480, 333333, 0, "does not offer RGB24"},
        {media::MEDIASUBTYPE_MJPG, 320, 240, 333333, 0, "320x240"},
        {kYuy2, 0, 0, 333333, 0, "no frame size"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(std::to_string(request.width) + "x" + std::to_string(request.height));
        media::MediaType applied;
        error.clear();
        // The wanted 769231 is 10,000,000 / 13 rounded, and the nearest listed rate, 15, gives
        // 666,667. An interval longer than the slowest listed is clamped to it, and 0 takes the
        // device's highest rate.
        const bool done = config->setFormat(
            VideoType(request.subtype, request.width, request.height, request.wanted), &applied, &error);
        // An applied value of 0 in the table stands for a refusal, whose error must name its
        // cause.
        EXPECT_EQ(done, request.applied != 0) << error;
        if (done) {
            EXPECT_EQ(applied.avgTimePerFrame, request.applied);
            EXPECT_EQ(Width(applied), request.width);
            // The format read back matches the applied rate, not the asked one.
            EXPECT_EQ(config->format()->avgTimePerFrame, request.applied);
        } else {
            EXPECT_NE(error.find(request.why), std::string::npos) << error;
        }
    }

    // The last format chosen is what flows: MJPG 1920x1080.
    FrameLog frames;
    auto sink = graph->addFrameSink("Sink", frames.callback(), {}, &error);
    ASSERT_TRUE(sink) << error;
    ASSERT_TRUE(graph->connectDirect(webcam->findPin("Capture"), sink->findPin("sink"), nullptr, &error))
        << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(2));
    EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_MJPG);
    EXPECT_EQ(Width(*frames.type()), 1920);
    EXPECT_EQ(Height(*frames.type()), 1080);
}

TEST_F(GraphTest, TvCardOffersRangesAtItsStandardsRate)
{
    auto device = SimulatedDevice(media::kSimulatedTunerKey);
    auto card = graph->addDeviceSource(device, "1 TV Card", &error);
    ASSERT_TRUE(card) << error;
    auto controls = card->videoControls();
    ASSERT_TRUE(controls);
    EXPECT_EQ(card->videoControls(), controls) << "one set of controls per source";
    EXPECT_TRUE(card->crossbar()) << "the card switches inputs";
    EXPECT_FALSE(card->mixer());
    ASSERT_TRUE(controls->setStandard(0x10)); // PAL B

    auto config = card->streamConfig();
    ASSERT_TRUE(config);
    const std::vector<media::Guid> subtypes = {media::MEDIASUBTYPE_RGB24,
                                               media::MEDIASUBTYPE_RGB32,
                                               media::MEDIASUBTYPE_RGB565,
                                               media::MEDIASUBTYPE_RGB555,
                                               kYuy2,
                                               media::GuidFromFourCC(makeFourCC('U', 'Y', 'V', 'Y')),
                                               media::GuidFromFourCC(makeFourCC('I', '4', '2', '0'))};
    auto capabilities = config->videoCapabilities();
    ASSERT_EQ(capabilities.size(), subtypes.size());
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        EXPECT_EQ(capabilities[i].type.subtype, subtypes[i]) << i;
        // Each of the seven subtypes spans 48x32 to 720x576 and runs at 400,000, which is 25
        // frames a second.
        EXPECT_EQ(capabilities[i].minWidth, 48);
        EXPECT_EQ(capabilities[i].minHeight, 32);
        EXPECT_EQ(capabilities[i].maxWidth, 720);
        EXPECT_EQ(capabilities[i].maxHeight, 576);
        EXPECT_EQ(capabilities[i].type.avgTimePerFrame, 400000);
    }

    ASSERT_TRUE(controls->setStandard(0x1)); // NTSC M
    capabilities = config->videoCapabilities();
    ASSERT_FALSE(capabilities.empty());
    // Under the new standard, the listed rate becomes 30000/1001 frames a second.
    EXPECT_EQ(capabilities[0].frameRates, (std::vector<media::FrameRate>{{30000, 1001}}));
    media::MediaType applied;
    EXPECT_TRUE(config->setFormat(VideoType(media::MEDIASUBTYPE_RGB24, 352, 288, 400000), &applied, &error))
        << error;
    // The asked 400,000 is ignored. 10,000,000 × 1001 / 30000 = 333,666.7, rounded to 333,667.
    EXPECT_EQ(applied.avgTimePerFrame, 333667) << "the standard's rate, exactly";
    // 720x577 is one row above the range, and 47 is one pixel below the smallest width, so both
    // are refused.
    EXPECT_FALSE(config->setFormat(VideoType(media::MEDIASUBTYPE_RGB24, 720, 577), nullptr, &error));
    EXPECT_FALSE(config->setFormat(VideoType(media::MEDIASUBTYPE_RGB24, 47, 32), nullptr, &error));

    FrameLog frames;
    auto sink = graph->addFrameSink("Sink", frames.callback(), {}, &error);
    ASSERT_TRUE(graph->connectDirect(card->findPin("Capture"), sink->findPin("sink"), nullptr, &error))
        << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(2));
    EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(Width(*frames.type()), 352);
    EXPECT_EQ(frames.type()->avgTimePerFrame, 333667);
    graph->stop();
    // Puts the card back on the standard set at the start of the test.
    controls->setStandard(0x10);
}

TEST_F(GraphTest, SmartTeeHoldsItsCaptureBranchWhilePreviewGoesOn)
{
    auto webcam = addWebcam();
    auto tee = graph->addFilter(media::CLSID_SmartTee, "Smart Tee", &error);
    FrameLog captured, previewed;
    auto captureSink = graph->addFrameSink("Capture Sink", captured.callback(), {}, &error);
    auto previewSink = graph->addFrameSink("Preview Sink", previewed.callback(), {}, &error);
    ASSERT_TRUE(webcam && tee && captureSink && previewSink) << error;
    auto capture = tee->findPin("Capture");
    auto preview = tee->findPin("Preview");
    ASSERT_TRUE(capture && preview);
    EXPECT_EQ(capture->category(), media::PinCategory::Capture);
    EXPECT_EQ(preview->category(), media::PinCategory::Preview);
    // Only the tee's capture output can be held, and setStreamRunning on preview fails at the end.
    EXPECT_TRUE(capture->supportsStreamControl());
    EXPECT_FALSE(preview->supportsStreamControl());
    EXPECT_TRUE(tee->supportsStreamControl());
    ASSERT_TRUE(graph->connectDirect(webcam->findPin("Capture"), tee->findPin("Input"), nullptr, &error))
        << error;
    ASSERT_TRUE(graph->connectDirect(capture, captureSink->findPin("sink"), nullptr, &error)) << error;
    ASSERT_TRUE(graph->connectDirect(preview, previewSink->findPin("sink"), nullptr, &error)) << error;

    // Holding the capture branch before run means none of its frames pass while preview runs: five
    // preview frames against zero captured show it.
    ASSERT_TRUE(capture->setStreamRunning(false));
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(previewed.waitFrames(5));
    EXPECT_EQ(captured.frames(), 0);
    ASSERT_TRUE(capture->setStreamRunning(true));
    EXPECT_TRUE(captured.waitFrames(3));
    EXPECT_FALSE(preview->setStreamRunning(false));
}

TEST_F(GraphTest, StreamControlHoldsItsOnlyBranchAndLetsItGoOn)
{
    auto webcam = addWebcam();
    auto control = graph->addFilter(media::kStreamControlFactory, "control", {}, &error);
    FrameLog captured;
    auto captureSink = graph->addFrameSink("Capture Sink", captured.callback(), {}, &error);
    ASSERT_TRUE(webcam && control && captureSink) << error;
    auto capture = control->findPin("Capture");
    ASSERT_TRUE(capture);
    EXPECT_FALSE(control->findPin("Preview")) << "no second branch to feed";
    EXPECT_EQ(capture->category(), media::PinCategory::Capture);
    EXPECT_TRUE(capture->supportsStreamControl());
    ASSERT_TRUE(graph->connectDirect(webcam->findPin("Capture"), control->findPin("Input"), nullptr, &error))
        << error;
    ASSERT_TRUE(graph->connectDirect(capture, captureSink->findPin("sink"), nullptr, &error)) << error;

    // Held from the start, the graph still reaches its running state.
    ASSERT_TRUE(capture->setStreamRunning(false));
    // The graph still reaches running even though its only branch is held.
    ASSERT_TRUE(graph->run()) << graph->lastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(captured.frames(), 0);
    ASSERT_TRUE(capture->setStreamRunning(true));
    EXPECT_TRUE(captured.waitFrames(3));
    ASSERT_TRUE(capture->setStreamRunning(false));
    // The 100 ms lets frames already past the hold arrive before counting, so the later count
    // shows nothing new.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int seen = captured.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(captured.frames(), seen) << "held again";
}

TEST_F(GraphTest, FrameTapSeesStampedFramesUntilItIsRemoved)
{
    auto webcam = addWebcam();
    auto sink = graph->addFilter(media::CLSID_NullRenderer, "Null", &error);
    ASSERT_TRUE(webcam && sink) << error;
    auto capture = webcam->findPin("Capture");
    ASSERT_TRUE(graph->connect(capture, FirstPin(sink, PinDirection::Input), &error)) << error;
    FrameLog frames;
    auto tap = graph->tapFrames(capture, frames.callback(), &error);
    ASSERT_TRUE(tap) << error;
    // No clock exists before the graph runs, so the reference time is empty.
    EXPECT_FALSE(graph->referenceTime()) << "no clock before the graph runs";
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(4));
    const auto first = graph->referenceTime();
    ASSERT_TRUE(first);
    const auto starts = frames.starts();
    ASSERT_GE(starts.size(), 4u);
    // Stamps start at or after 0 and rise strictly from frame to frame.
    EXPECT_GE(starts[0], 0);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GT(starts[i], starts[i - 1]) << "stamps rise";
    EXPECT_EQ(frames.type()->subtype, kYuy2);
    EXPECT_GE(tap->frames(), 4u);

    // The tap lasts only as long as its handle, so releasing the handle removes it.
    tap.reset();
    const int seen = frames.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(frames.frames(), seen) << "no frames after the tap is gone";
    EXPECT_GT(*graph->referenceTime(), *first) << "the clock runs in 100 ns";
    EXPECT_TRUE(graph->streamTime());
}

// Every message a running graph posts holds its source element: a graph
// that ran and stopped must still free all its elements, or each recording
// keeps its whole graph with its buffers.
TEST_F(GraphTest, AGraphThatRanFreesEveryElementWhenItGoes)
{
    auto webcam = addWebcam();
    auto sink = graph->addFilter(media::CLSID_NullRenderer, "Null", &error);
    ASSERT_TRUE(webcam && sink) << error;
    ASSERT_TRUE(graph->connect(webcam->findPin("Capture"), FirstPin(sink, PinDirection::Input), &error))
        << error;
    FrameLog frames;
    auto tap = graph->tapFrames(webcam->findPin("Capture"), frames.callback(), &error);
    ASSERT_TRUE(tap) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(3));
    ASSERT_TRUE(graph->stop()) << graph->lastError();

    std::vector<std::pair<std::string, GWeakRef>> watched;
    // reserve is needed because g_weak_ref_init records the address of each GWeakRef. The vector
    // must not reallocate while refs are being added.
    watched.reserve(graph->filters().size());
    for (const auto& filter : graph->filters()) {
        watched.emplace_back(filter->name(), GWeakRef{});
        g_weak_ref_init(&watched.back().second, filter->nativeElement());
    }
    ASSERT_GE(watched.size(), 2u);
    // Every handle is released before the graph, so once the graph goes nothing here holds an
    // element.
    tap.reset();
    webcam.reset();
    sink.reset();
    graph.reset();
    for (auto& [name, ref] : watched) {
        // g_weak_ref_get returns a new strong reference when the object still lives, and that
        // reference is dropped again. Each ref is cleared before the vector goes.
        gpointer alive = g_weak_ref_get(&ref);
        EXPECT_EQ(alive, nullptr) << name << " outlived its graph";
        if (alive)
            g_object_unref(alive);
        g_weak_ref_clear(&ref);
    }
}

// On a busy machine the first frames may need longer to reach every sink
// than a start may stay quiet; that start is no failure while buffers still
// move in the graph (here a queue holds its output back until it has 2.5 s
// of frames, as an encoder looking ahead does). A graph whose source
// delivers nothing still gives up.
TEST_F(GraphTest, AStartIsWaitedForWhileBuffersMoveAndGivenUpWhenNothingMoves)
{
    // The start's quiet limit. The held-back case keeps its first frame for 2.5 s, well past it.
    constexpr int kQuietMs = 1000;
    const struct {
        const char* what;
        bool delivers;
    } cases[] = {{"frames held back for 2.5 s", true}, {"a source that delivers nothing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh graph and fresh devices for each case.
        ASSERT_NO_FATAL_FAILURE(SetUp());
        FrameLog frames;
        auto sink = graph->addFrameSink("Sink", frames.callback(), {}, &error);
        ASSERT_TRUE(sink) << error;
        if (c.delivers) {
            auto bars = graph->addFilter("videotestsrc", "Bars", {{"is-live", "true"}}, &error);
            auto held = graph->addFilter("queue", "Held",
                                         {{"max-size-buffers", "0"},
                                          {"max-size-bytes", "0"},
                                          {"max-size-time", "0"},
                                          {"min-threshold-buffers", "75"}},
                                         &error);
            ASSERT_TRUE(bars && held) << error;
            ASSERT_TRUE(graph->connectDirect(bars->findPin("src"), held->findPin("sink"), nullptr, &error))
                << error;
            ASSERT_TRUE(graph->connectDirect(held->findPin("src"), sink->findPin("sink"), nullptr, &error))
                << error;
        } else {
            auto silent =
                graph->addFilter("appsrc", "Silent", {{"is-live", "true"}, {"format", "time"}}, &error);
            ASSERT_TRUE(silent) << error;
            ASSERT_TRUE(graph->connect(silent->findPin("src"), sink->findPin("sink"), &error)) << error;
        }

        const media::StateResult started = graph->run(kQuietMs);
        if (c.delivers) {
            EXPECT_TRUE(started) << started.error;
            EXPECT_EQ(graph->state(), media::GraphState::Running);
            EXPECT_TRUE(frames.waitFrames(1)) << "the first frame reaches the sink";
        } else {
            EXPECT_FALSE(started);
            EXPECT_TRUE(started.timedOut);
            EXPECT_NE(started.error.find("still changing to PLAYING"), std::string::npos) << started.error;
        }
        ASSERT_TRUE(graph->stop()) << graph->lastError();
        graph.reset();
    }
}

TEST_F(GraphTest, BranchComesOffARunningGraph)
{
    auto webcam = addWebcam();
    auto tee = graph->addFilter(media::CLSID_InfTee, "Inf Tee", &error);
    auto queueA = graph->addFilter("queue", "Queue A", {}, &error);
    auto queueB = graph->addFilter("queue", "Queue B", {}, &error);
    FrameLog kept, removed;
    auto sinkA = graph->addFrameSink("Sink A", kept.callback(), {}, &error);
    auto sinkB = graph->addFrameSink("Sink B", removed.callback(), {}, &error);
    ASSERT_TRUE(webcam && tee && queueA && queueB && sinkA && sinkB) << error;
    // Returns the tee's current free slot, or a null pin. A new slot appears after each link, so
    // each call gives a fresh output.
    const auto freeOutput = [&] {
        for (auto& pin : tee->pins())
            if (pin->isRequestSlot())
                return pin;
        return std::shared_ptr<media::Pin>();
    };
    ASSERT_TRUE(graph->connectDirect(webcam->findPin("Capture"), tee->findPin("sink"), nullptr, &error));
    ASSERT_TRUE(graph->connectDirect(freeOutput(), queueA->findPin("sink"), nullptr, &error));
    auto branchB = freeOutput();
    ASSERT_TRUE(graph->connectDirect(branchB, queueB->findPin("sink"), nullptr, &error));
    ASSERT_TRUE(graph->connectDirect(queueA->findPin("src"), sinkA->findPin("sink"), nullptr, &error));
    ASSERT_TRUE(graph->connectDirect(queueB->findPin("src"), sinkB->findPin("sink"), nullptr, &error));
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(kept.waitFrames(3));
    ASSERT_TRUE(removed.waitFrames(3));

    // removeBranch takes the tee output that leads to the branch and takes everything below it out
    // of the running graph, with 5000 as its wait.
    ASSERT_TRUE(graph->removeBranch(branchB, 5000, &error)) << error;
    EXPECT_EQ(FilterNames(*graph), (std::vector<std::string>{"0 Webcam", "Inf Tee", "Queue A", "Sink A"}));
    EXPECT_FALSE(queueB->inGraph());
    EXPECT_FALSE(sinkB->inGraph());
    const int before = kept.frames();
    const int removedBefore = removed.frames();
    EXPECT_TRUE(kept.waitFrames(before + 5)) << "the kept branch goes on";
    EXPECT_EQ(removed.frames(), removedBefore);
    EXPECT_EQ(graph->state(), media::GraphState::Running);
    // Taking the branch off must raise no event at all. Any event taken here fails the test with
    // its name and text.
    for (const auto& event : graph->takeEvents())
        ADD_FAILURE() << media::GraphEventName(event.code) << ": " << event.text;
    // The branch is gone, so removing it again fails.
    EXPECT_FALSE(graph->removeBranch(branchB, 100, &error));
}

TEST_F(GraphTest, FiltersOfTheComponentsLibraryAnswerTheirInterface)
{
    RegisterTestControl();
    auto own = graph->addFilter("quorvidtestcontrol", "Grabber", {}, &error);
    auto plain = graph->addFilter("identity", "Plain", {}, &error);
    ASSERT_TRUE(own && plain) << error;
    // The element answers with the address of its block's answer field.
    auto* answer = static_cast<int*>(own->queryInterface("IID_TestControl"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(own->queryInterface("IID_Other"), nullptr);
    // A null name gives nullptr.
    EXPECT_EQ(own->queryInterface(nullptr), nullptr);
    // An element without the control property answers nothing.
    EXPECT_EQ(plain->queryInterface("IID_TestControl"), nullptr);
}

TEST_F(GraphTest, MicrophoneIsAnAudioSourceWithAStreamConfiguration)
{
    auto microphone = graph->addDeviceSource(
        SimulatedDevice(media::kSimulatedMicrophoneKey, media::DeviceClass::AudioCapture), "Microphone",
        &error);
    ASSERT_TRUE(microphone) << error;
    EXPECT_FALSE(microphone->videoControls());
    EXPECT_FALSE(microphone->mixer()) << "a simulated card has no mixer";
    auto capture = microphone->findPin("Capture");
    ASSERT_TRUE(capture);
    const auto offered = capture->offeredTypes();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front().majorType, media::MEDIATYPE_Audio);
    auto config = microphone->streamConfig();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->audioCapabilities().empty());

    media::MediaType wanted;
    wanted.majorType = media::MEDIATYPE_Audio;
    wanted.subtype = media::MEDIASUBTYPE_PCM;
    wanted.formatType = media::FORMAT_WaveFormatEx;
    // Mono 22,050 Hz 16-bit PCM, which the simulated microphone accepts.
    wanted.wave = quorvid::platform::pcmWaveFormat(1, 22050, 16);
    ASSERT_TRUE(config->setFormat(wanted, nullptr, &error)) << error;
    auto twelveBits = wanted;
    twelveBits.wave = quorvid::platform::pcmWaveFormat(1, 22050, 12);
    // 12 bits a sample is refused, and the error says so.
    EXPECT_FALSE(config->setFormat(twelveBits, nullptr, &error));
    EXPECT_NE(error.find("12-bit"), std::string::npos) << error;

    FrameLog blocks;
    auto sink = graph->addFrameSink("Sound", blocks.callback(), {}, &error);
    ASSERT_TRUE(graph->connectDirect(capture, sink->findPin("sink"), nullptr, &error)) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(blocks.waitFrames(2));
    // The blocks reaching the sink carry exactly the format that was set.
    EXPECT_EQ(blocks.type()->wave, quorvid::platform::pcmWaveFormat(1, 22050, 16));
}

TEST_F(GraphTest, IntelligentConnectDecodesJpegAndConvertsSound)
{
    // MJPG from the webcam to a sink that takes RGB24 only.
    auto webcam = addWebcam();
    ASSERT_TRUE(webcam);
    // The webcam is switched to MJPG first, so connect must decode as well as convert.
    ASSERT_TRUE(webcam->streamConfig()->setFormat(VideoType(media::MEDIASUBTYPE_MJPG, 640, 480, 333333),
                                                  nullptr, &error))
        << error;
    FrameLog frames;
    auto grabber =
        graph->addFrameSink("Grabber", frames.callback(), {VideoType(media::MEDIASUBTYPE_RGB24)}, &error);
    ASSERT_TRUE(grabber) << error;
    ASSERT_TRUE(graph->connect(webcam->findPin("Capture"), grabber->findPin("sink"), &error)) << error;

    // Mono 22050 Hz from the microphone to a sink that takes 48 kHz stereo.
    auto microphone = graph->addDeviceSource(
        SimulatedDevice(media::kSimulatedMicrophoneKey, media::DeviceClass::AudioCapture), "Microphone",
        &error);
    ASSERT_TRUE(microphone) << error;
    media::MediaType mono, stereo;
    mono.majorType = stereo.majorType = media::MEDIATYPE_Audio;
    mono.subtype = stereo.subtype = media::MEDIASUBTYPE_PCM;
    mono.formatType = stereo.formatType = media::FORMAT_WaveFormatEx;
    mono.wave = quorvid::platform::pcmWaveFormat(1, 22050, 16);
    stereo.wave = quorvid::platform::pcmWaveFormat(2, 48000, 16);
    ASSERT_TRUE(microphone->streamConfig()->setFormat(mono, nullptr, &error)) << error;
    FrameLog sound;
    auto speaker = graph->addFrameSink("Speaker", sound.callback(), {stereo}, &error);
    ASSERT_TRUE(speaker) << error;
    ASSERT_TRUE(graph->connect(microphone->findPin("Capture"), speaker->findPin("sink"), &error)) << error;

    // Each connect appends its converters, in order, after the filters already present. The
    // picture gets a decoder, color converter and scaler; the sound gets an audio converter and a
    // resampler.
    EXPECT_EQ(FilterNames(*graph),
              (std::vector<std::string>{"0 Webcam", "Grabber", "MJPEG Decompressor", "Color Space Converter",
                                        "Video Scaler", "Microphone", "Speaker", "Audio Converter",
                                        "Audio Resampler"}));
    // The decoder's pictures have no size until it decodes: the link does
    // not make one up before, and has the pictures' own after.
    const auto planned = grabber->findPin("sink")->connectionType();
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->subtype, media::MEDIASUBTYPE_RGB24);
    // Before running, the planned type's width and height are 0.
    EXPECT_EQ(Width(*planned), 0);
    EXPECT_EQ(Height(*planned), 0);
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(2));
    EXPECT_EQ(frames.type()->subtype, media::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(Width(*frames.type()), 640);
    EXPECT_EQ(Width(*grabber->findPin("sink")->connectionType()), 640);
    ASSERT_TRUE(sound.waitFrames(2));
    EXPECT_EQ(sound.type()->wave, quorvid::platform::pcmWaveFormat(2, 48000, 16));
}

TEST_F(GraphTest, NothingJoinsWhatNoConverterCanTurnIntoTheOther)
{
    auto tee = graph->addFilter(media::CLSID_InfTee, "Inf Tee", &error);
    ASSERT_TRUE(tee) << error;
    auto webcam = addWebcam();
    media::MediaType sound;
    sound.majorType = media::MEDIATYPE_Audio;
    sound.subtype = media::MEDIASUBTYPE_PCM;
    FrameLog frames;
    auto speaker = graph->addFrameSink("Speaker", frames.callback(), {sound}, &error);
    ASSERT_TRUE(webcam && speaker) << error;
    EXPECT_FALSE(graph->connect(webcam->findPin("Capture"), speaker->findPin("sink"), &error));
    // The failed connect removed every converter it tried.
    EXPECT_NE(error.find("no converters join"), std::string::npos) << error;
    EXPECT_EQ(FilterNames(*graph), (std::vector<std::string>{"Inf Tee", "0 Webcam", "Speaker"}))
        << "the tried converters went";
    EXPECT_FALSE(webcam->findPin("Capture")->connectedTo());

    // From a tee's free pin: after the failed tries the pin is still the free one.
    ASSERT_TRUE(graph->connectDirect(webcam->findPin("Capture"), tee->findPin("sink"), nullptr, &error))
        << error;
    // findPin with the template name returns the free slot.
    auto free = tee->findPin("src_%u");
    ASSERT_TRUE(free);
    EXPECT_FALSE(graph->connect(free, speaker->findPin("sink"), &error));
    // After the failed tries the pin is still the free slot, under the same handle, and it then
    // links to a null renderer.
    EXPECT_TRUE(free->isRequestSlot());
    EXPECT_EQ(tee->findPin("src_%u"), free);
    auto sink = graph->addFilter(media::CLSID_NullRenderer, "Null", &error);
    EXPECT_TRUE(graph->connect(free, sink->findPin("sink"), &error)) << error;
}

// The caller that has just seen the direct link fail goes to the converters
// at once. Inside the chain only the pad templates are compared, so the
// chain's last link must still refuse what no converter turns into the other
// and take the tried converters away again.
TEST_F(GraphTest, ConvertersStraightAwayStillRefuseWhatCannotMeet)
{
    auto webcam = addWebcam();
    ASSERT_TRUE(webcam);
    auto capture = webcam->findPin("Capture");
    FrameLog pictures;
    auto grabber =
        graph->addFrameSink("Grabber", pictures.callback(), {VideoType(media::MEDIASUBTYPE_RGB24)}, &error);
    media::MediaType pcm;
    pcm.majorType = media::MEDIATYPE_Audio;
    pcm.subtype = media::MEDIASUBTYPE_PCM;
    FrameLog sound;
    auto speaker = graph->addFrameSink("Speaker", sound.callback(), {pcm}, &error);
    ASSERT_TRUE(grabber && speaker) << error;

    // Without a direct try first, the chain still rejects video into an audio sink and takes its
    // converters away.
    EXPECT_FALSE(graph->connectThroughConverters(capture, speaker->findPin("sink"), &error));
    EXPECT_NE(error.find("no converters join"), std::string::npos) << error;
    EXPECT_EQ(FilterNames(*graph), (std::vector<std::string>{"0 Webcam", "Grabber", "Speaker"}));
    EXPECT_FALSE(capture->connectedTo());

    ASSERT_TRUE(graph->connectThroughConverters(capture, grabber->findPin("sink"), &error)) << error;
    EXPECT_EQ(FilterNames(*graph), (std::vector<std::string>{"0 Webcam", "Grabber", "Speaker",
                                                             "Color Space Converter", "Video Scaler"}));
    // Once the capture pin is linked, a second connect from it is refused as already connected.
    EXPECT_FALSE(graph->connectThroughConverters(capture, speaker->findPin("sink"), &error));
    EXPECT_NE(error.find("already connected"), std::string::npos) << error;

    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(pictures.waitFrames(2));
    EXPECT_EQ(pictures.type()->subtype, media::MEDIASUBTYPE_RGB24);
    // The webcam's default 640x480 reaches the grabber as 640 × 480 × 3 bytes of RGB24.
    EXPECT_EQ(pictures.lastSize(), 640u * 480u * 3u);
    EXPECT_TRUE(graph->stop());
}

// A scaler in front of an element in the stream goes in only where the size
// must change: MJPEG codes the webcam's 640x480 as it comes, alphacolor
// takes any size; H.263 takes only its five sizes, so the picture is scaled
// to one of them. Each graph runs. (In front of a sink the scaler always
// goes in: see the test above.)
TEST_F(GraphTest, ConvertersScaleOnlyWhereTheSizeChanges)
{
    struct Case {
        const char* Encoder;
        std::vector<std::string> Added;
    };
    // Each encoder is paired with the converters connect must add in front of it.
    const Case Cases[] = {
        {"avenc_mjpeg", {"Color Space Converter"}},
        {"alphacolor", {"Color Space Converter"}},
        {"avenc_h263", {"Color Space Converter", "Video Scaler"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Encoder);
        // GTEST_SKIP returns from the test body, so a missing encoder also skips every case after
        // it.
        if (!media::ElementFactoryExists(C.Encoder))
            GTEST_SKIP() << C.Encoder << " is not installed";
        // Each case builds a new graph. addWebcam uses the member graph, so the member must be
        // replaced before the webcam is added.
        graph.reset();
        graph = media::Graph::create("scaler test", &error);
        ASSERT_TRUE(graph) << error;
        auto webcam = addWebcam();
        ASSERT_TRUE(webcam);
        // The size is held, so that only a scaler can meet an encoder that
        // wants another one.
        auto size =
            graph->addFilter("capsfilter", "Size", {{"caps", "video/x-raw,width=640,height=480"}}, &error);
        auto encoder = graph->addFilter(C.Encoder, "Encoder", {}, &error);
        ASSERT_TRUE(size && encoder) << error;
        ASSERT_TRUE(graph->connectDirect(webcam->findPin("Capture"), size->findPin("sink"), nullptr, &error))
            << error;
        ASSERT_TRUE(graph->connect(size->findPin("src"), encoder->findPin("sink"), &error)) << error;
        std::vector<std::string> Expected = {"0 Webcam", "Size", "Encoder"};
        Expected.insert(Expected.end(), C.Added.begin(), C.Added.end());
        // The added converters follow the three filters already in the graph.
        EXPECT_EQ(FilterNames(*graph), Expected);

        FrameLog coded;
        auto sink = graph->addFrameSink("Coded", coded.callback(), {}, &error);
        ASSERT_TRUE(sink) << error;
        ASSERT_TRUE(graph->connectDirect(encoder->findPin("src"), sink->findPin("sink"), nullptr, &error))
            << error;
        ASSERT_TRUE(graph->run()) << graph->lastError();
        EXPECT_TRUE(coded.waitFrames(2)) << graph->lastError();
        EXPECT_TRUE(graph->stop());
        graph.reset();
    }
}

// Pin searches, branch removal and graph records on real graphs.

#include <gtest/gtest.h>

#include <algorithm>

#include "orvex/devices/PinHelpers.h"
#include "platform/media/Caps.h"
#include "platform/media/GraphElements.h"
#include "platform/media/Pipeline.h"

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;

namespace {

// If creation fails, a non-fatal failure is logged with the error and null is returned, so callers
// must ASSERT on the result themselves.
std::unique_ptr<media::Graph> NewGraph(const std::string& Name)
{
    std::string error;
    auto graph = media::Graph::create(Name, &error);
    EXPECT_TRUE(graph) << error;
    return graph;
}

// Kind is either a factory name or a class GUID as text, as the Smart Tee and Inf Tee calls show.
std::shared_ptr<media::Filter> Add(media::Graph& Graph, const std::string& Kind, const std::string& Name)
{
    std::string error;
    auto filter = Graph.addFilter(Kind, Name, {}, &error);
    EXPECT_TRUE(filter) << Name << ": " << error;
    return filter;
}

std::shared_ptr<media::Pin> PinOf(const std::shared_ptr<media::Filter>& Filter, const std::string& Name)
{
    // A null filter gives a null pin without calling findPin, and the expectation still reports
    // it.
    auto pin = Filter ? Filter->findPin(Name) : nullptr;
    EXPECT_TRUE(pin) << "no pin " << Name;
    return pin;
}

// A free pin of a request template (a tee's next output, a funnel's next input).
std::shared_ptr<media::Pin> FreePin(const std::shared_ptr<media::Filter>& Filter,
                                    media::PinDirection Direction)
{
    // Returns the first request slot facing the given way. The tests call this again after a link
    // and get a different pin, because a linked slot no longer counts as free.
    for (const auto& pin : Filter->pins())
        if (pin->direction() == Direction && pin->isRequestSlot())
            return pin;
    ADD_FAILURE() << "no free pin on " << Filter->name();
    return nullptr;
}

void Link(media::Graph& Graph, const std::shared_ptr<media::Pin>& Out, const std::shared_ptr<media::Pin>& In,
          const media::MediaType* Type = nullptr)
{
    std::string error;
    // ASSERT_TRUE in a void helper only returns from the helper, so the calling test carries on. A
    // null Type leaves the format to negotiation.
    ASSERT_TRUE(Graph.connectDirect(Out, In, Type, &error)) << error;
}

// Names come back in the graph's own filter order, which the vector comparisons below depend on.
std::vector<std::string> Names(const media::Graph& Graph)
{
    std::vector<std::string> names;
    for (const auto& filter : Graph.filters())
        names.push_back(filter->name());
    return names;
}

} // namespace

TEST(PinHelpers, PinSearches)
{
    // test picture -(I420)-> Smart Tee "Source123": Capture -> Sink, Preview free; a tone beside it.
    auto graph = NewGraph("searches");
    ASSERT_TRUE(graph);
    auto picture = Add(*graph, "videotestsrc", "Picture");
    auto source = Add(*graph, media::GuidToText(media::CLSID_SmartTee), "Source123");
    auto sink = Add(*graph, "fakesink", "Sink");
    auto tone = Add(*graph, "audiotestsrc", "Tone");
    ASSERT_TRUE(picture && source && sink && tone);
    media::MediaType i420;
    i420.majorType = media::MEDIATYPE_Video;
    i420.subtype = media::GuidFromFourCC(quorvid::platform::makeFourCC('I', '4', '2', '0'));
    Link(*graph, PinOf(picture, "src"), PinOf(source, "Input"), &i420);
    auto capture = PinOf(source, "Capture");
    auto preview = PinOf(source, "Preview");
    Link(*graph, capture, PinOf(sink, "sink"));

    std::shared_ptr<media::Pin> found;
    // By default the whole name is matched without case, so "capture" finds Capture. With the
    // fifth argument true, the already-linked Capture pin no longer counts.
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "capture", found, false, false), S_OK);
    EXPECT_EQ(found, capture);
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "capture", found, true, false), E_FAIL);
    // With the last argument true, a prefix is enough, so "PREV" finds Preview.
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "PREV", found, false, true), S_OK);
    EXPECT_EQ(found, preview);
    // The exact search matches with case, so "capture" misses Capture, while its prefix flag lets
    // "Prev" match. Note that its argument order starts with the direction.
    EXPECT_FALSE(FindPinByNameExact(PinDirection::Output, source.get(), "capture", found, false));
    EXPECT_TRUE(FindPinByNameExact(PinDirection::Output, source.get(), "Prev", found, true));
    EXPECT_EQ(found, preview);
    // Only output pins are listed, one per line with CRLF, and the Input pin is left out.
    EXPECT_EQ(PinNames(PinDirection::Output, source.get()), "Capture\r\nPreview\r\n");

    // The media-type search looks at what a pin offers. The tone offers audio, but no Smart Tee
    // output does.
    EXPECT_TRUE(FindPinByMediaType(tone.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    EXPECT_EQ(found, PinOf(tone, "src"));
    EXPECT_FALSE(FindPinByMediaType(source.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    // The connection search looks at a pin's current link. Capture is linked as video, Preview is
    // not linked, and nothing is linked as audio.
    EXPECT_TRUE(FindPinByConnectionType(source.get(), PinDirection::Output, media::MEDIATYPE_Video, found));
    EXPECT_EQ(found, capture);
    EXPECT_FALSE(FindPinByConnectionType(source.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    // True when any listed subtype is offered. Capture offers the I420 that was fixed on the
    // upstream link, not RGB24.
    EXPECT_FALSE(PinOffersType(capture.get(), media::MEDIATYPE_Video, {media::MEDIASUBTYPE_RGB24}));
    EXPECT_TRUE(
        PinOffersType(capture.get(), media::MEDIATYPE_Video, {media::MEDIASUBTYPE_RGB24, i420.subtype}));

    // With the third argument true only free pins count, so the free video output is Preview. An
    // empty name searches every filter.
    EXPECT_TRUE(FindGraphPin(graph.get(), PinDirection::Output, true, "", found, media::MEDIATYPE_Video));
    EXPECT_EQ(found, preview);
    // With the third argument false and a filter name given, the first video output of Source123,
    // the linked Capture, is found.
    EXPECT_TRUE(
        FindGraphPin(graph.get(), PinDirection::Output, false, "Source123", found, media::MEDIATYPE_Video));
    EXPECT_EQ(found, capture);
    // Every video input is already linked and the sink has no outputs, so both searches fail.
    EXPECT_FALSE(FindGraphPin(graph.get(), PinDirection::Input, true, "", found, media::MEDIATYPE_Video));
    EXPECT_FALSE(
        FindGraphPin(graph.get(), PinDirection::Output, true, "Sink", found, media::MEDIATYPE_Video));
}

// The funnel makes a loop: b feeds back into join. Removal must still end and must leave the
// upstream source in place.
TEST(PinHelpers, RemoveDownstreamStopsAtLoopsAndKeepsUpstream)
{
    // source -> join -> tee -> a -> b -> back into join, and tee -> c.
    auto graph = NewGraph("loop");
    ASSERT_TRUE(graph);
    auto source = Add(*graph, "audiotestsrc", "source");
    auto join = Add(*graph, "funnel", "join");
    auto tee = Add(*graph, media::GuidToText(media::CLSID_InfTee), "tee");
    auto a = Add(*graph, "identity", "a");
    auto b = Add(*graph, "identity", "b");
    auto c = Add(*graph, "fakesink", "c");
    ASSERT_TRUE(source && join && tee && a && b && c);
    auto sourceOut = PinOf(source, "src");
    Link(*graph, sourceOut, FreePin(join, PinDirection::Input));
    Link(*graph, PinOf(join, "src"), PinOf(tee, "sink"));
    Link(*graph, FreePin(tee, PinDirection::Output), PinOf(a, "sink"));
    Link(*graph, PinOf(a, "src"), PinOf(b, "sink"));
    Link(*graph, PinOf(b, "src"), FreePin(join, PinDirection::Input));
    Link(*graph, FreePin(tee, PinDirection::Output), PinOf(c, "sink"));

    std::vector<std::string> names;
    // Names are collected depth first from the source. Each filter is named once, even though b
    // leads back to join, and a and b come before c.
    LogFilterTree(source, 0, names);
    EXPECT_EQ(names, (std::vector<std::string>{"source", "join", "tee", "a", "b", "c"}));

    // Everything downstream of the source's pin goes, loop included. The source stays and its pin
    // is left unlinked.
    RemoveDownstream(graph.get(), sourceOut, true);
    EXPECT_EQ(Names(*graph), std::vector<std::string>{"source"});
    EXPECT_FALSE(sourceOut->connectedTo());

    auto lone = Add(*graph, "videotestsrc", "lone");
    auto loneOut = PinOf(lone, "src");
    // A pin with no link removes nothing, so the source and lone are both still there.
    RemoveDownstream(graph.get(), loneOut, true); // nothing connected: nothing removed
    EXPECT_EQ(graph->filters().size(), 2u);

    auto x = Add(*graph, "fakesink", "x");
    auto xIn = PinOf(x, "sink");
    Link(*graph, loneOut, xIn);
    // Disconnecting the downstream filter breaks both ends of the link, not just its own pin.
    DisconnectAllPins(x.get());
    EXPECT_FALSE(loneOut->connectedTo());
    EXPECT_FALSE(xIn->connectedTo());
}

TEST(PinHelpers, RemoveDownstreamTakesABranchOffARunningGraph)
{
    auto graph = NewGraph("running");
    ASSERT_TRUE(graph);
    auto source = Add(*graph, "videotestsrc", "source");
    auto tee = Add(*graph, media::GuidToText(media::CLSID_InfTee), "tee");
    auto kept = Add(*graph, "fakesink", "kept");
    auto convert = Add(*graph, "videoconvert", "convert");
    auto gone = Add(*graph, "fakesink", "gone");
    ASSERT_TRUE(source && tee && kept && convert && gone);
    // A live source keeps producing while the graph runs, so the branch is taken off while data is
    // flowing.
    source->setProperty("is-live", "true");
    Link(*graph, PinOf(source, "src"), PinOf(tee, "sink"));
    Link(*graph, FreePin(tee, PinDirection::Output), PinOf(kept, "sink"));
    auto branch = FreePin(tee, PinDirection::Output);
    Link(*graph, branch, PinOf(convert, "sink"));
    Link(*graph, PinOf(convert, "src"), PinOf(gone, "sink"));
    auto result = graph->run();
    ASSERT_TRUE(result) << result.error;

    // Only the branch behind the tee output goes. The tee and kept stay, and the graph is still
    // Running afterwards.
    RemoveDownstream(graph.get(), branch, true);
    EXPECT_EQ(Names(*graph), (std::vector<std::string>{"source", "tee", "kept"}));
    EXPECT_EQ(graph->state(), media::GraphState::Running);
    // The graph is stopped before it is destroyed at the end of the test.
    graph->stop();
}

TEST(PinHelpers, ReleasingAGraphRecordStopsItAndLetsGoInOrder)
{
    std::vector<std::string> log;
    // Each token's deleter logs its name when the last reference goes, so the log shows the order
    // of release. The log is captured by reference and outlives every token.
    auto tracked = [&log](const char* Name) {
        return std::shared_ptr<void>(new int(0), [&log, Name](void* P) {
            log.push_back(Name);
            delete static_cast<int*>(P);
        });
    };
    auto graph = NewGraph("record");
    ASSERT_TRUE(graph);
    auto source = Add(*graph, "videotestsrc", "source");
    auto sink = Add(*graph, "fakesink", "sink");
    Link(*graph, PinOf(source, "src"), PinOf(sink, "sink"));
    ASSERT_TRUE(graph->run());

    TGraphRecord record;
    record.First = tracked("first");
    record.Second = tracked("second");
    record.Third = tracked("third");
    record.Fourth = tracked("fourth");
    // The graph is handed to the record with a deleter that logs whether it was already stopped.
    // release() stops the unique_ptr from deleting the graph as well.
    record.Control = std::shared_ptr<media::Graph>(graph.release(), [&log](media::Graph* G) {
        // The graph was stopped through the record before it lets go.
        log.push_back(G->state() == media::GraphState::Stopped ? "stopped control" : "running control");
        delete G;
    });
    ReleaseGraphRecord(record);
    // The record holds the only references, so each deleter runs during the call. Control is
    // stopped and let go first, then Fourth, Second, Third and First, and every field is empty
    // afterwards.
    EXPECT_EQ(log, (std::vector<std::string>{"stopped control", "fourth", "second", "third", "first"}));
    EXPECT_FALSE(record.First || record.Second || record.Third || record.Fourth || record.Control);

    // A partly filled record: only what is set is let go.
    log.clear();
    // Fields that were never set are skipped, so only Third is let go.
    TGraphRecord partial;
    partial.Third = tracked("third");
    ReleaseGraphRecord(partial);
    EXPECT_EQ(log, std::vector<std::string>{"third"});
}

#include <gtest/gtest.h>

#include <algorithm>

#include "orvex/devices/PinHelpers.h"

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;

namespace {

struct FakeFilter;

struct FakePin : media::Pin, std::enable_shared_from_this<FakePin> {
    std::string pinName;
    PinDirection dir;
    std::weak_ptr<FakeFilter> owner;
    std::weak_ptr<FakePin> peer;
    std::vector<MediaType> types;
    bool streamControl = false;

    std::string name() const override { return pinName; }
    PinDirection direction() const override { return dir; }
    std::shared_ptr<media::Filter> filter() const override;
    std::shared_ptr<media::Pin> connectedTo() const override { return peer.lock(); }
    std::vector<MediaType> offeredTypes() const override { return types; }
    std::optional<MediaType> connectionType() const override
    {
        if (!peer.lock() || types.empty())
            return std::nullopt;
        return types.front();
    }
    bool disconnect() override
    {
        peer.reset();
        return true;
    }
    bool supportsStreamControl() const override { return streamControl; }
};

struct FakeFilter : media::Filter, std::enable_shared_from_this<FakeFilter> {
    std::string filterName;
    std::vector<std::shared_ptr<FakePin>> pinList;
    std::string name() const override { return filterName; }
    std::vector<std::shared_ptr<media::Pin>> pins() const override
    {
        return std::vector<std::shared_ptr<media::Pin>>(pinList.begin(), pinList.end());
    }
    bool supportsStreamControl() const override { return false; }
    std::shared_ptr<FakePin> add(const std::string& Name, PinDirection Direction, Guid Major = {})
    {
        auto pin = std::make_shared<FakePin>();
        pin->pinName = Name;
        pin->dir = Direction;
        pin->owner = weak_from_this();
        if (!(Major == Guid{})) {
            MediaType type;
            type.majorType = Major;
            pin->types.push_back(type);
        }
        pinList.push_back(pin);
        return pin;
    }
};

std::shared_ptr<media::Filter> FakePin::filter() const
{
    return owner.lock();
}

struct FakeGraph : media::Graph {
    std::vector<std::shared_ptr<FakeFilter>> filterList;
    std::vector<std::shared_ptr<media::Filter>> filters() const override
    {
        return std::vector<std::shared_ptr<media::Filter>>(filterList.begin(), filterList.end());
    }
    bool removeFilter(const std::shared_ptr<media::Filter>& Subject) override
    {
        auto at = std::find_if(filterList.begin(), filterList.end(),
                               [&](const auto& f) { return f.get() == Subject.get(); });
        if (at == filterList.end())
            return false;
        filterList.erase(at);
        return true;
    }
    bool stop() override { return true; }
    std::shared_ptr<FakeFilter> add(const std::string& Name)
    {
        auto filter = std::make_shared<FakeFilter>();
        filter->filterName = Name;
        filterList.push_back(filter);
        return filter;
    }
};

void Connect(const std::shared_ptr<FakePin>& Out, const std::shared_ptr<FakePin>& In)
{
    Out->peer = In;
    In->peer = Out;
}

} // namespace

TEST(PinHelpers, PinSearches)
{
    FakeGraph graph;
    auto source = graph.add("Source123");
    auto capture = source->add("Capture", PinDirection::Output, media::MEDIATYPE_Video);
    auto preview = source->add("Preview", PinDirection::Output, media::MEDIATYPE_Video);
    auto audio = source->add("Audio Out", PinDirection::Output, media::MEDIATYPE_Audio);
    auto sink = graph.add("Sink");
    auto sinkIn = sink->add("In", PinDirection::Input, media::MEDIATYPE_Video);
    Connect(capture, sinkIn);

    std::shared_ptr<media::Pin> found;
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "capture", found, false, false), S_OK);
    EXPECT_EQ(found, capture);
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "capture", found, true, false), E_FAIL);
    EXPECT_EQ(FindPinByName(source.get(), PinDirection::Output, "AUDIO", found, false, true), S_OK);
    EXPECT_EQ(found, audio);
    EXPECT_FALSE(FindPinByNameExact(PinDirection::Output, source.get(), "capture", found, false));
    EXPECT_TRUE(FindPinByNameExact(PinDirection::Output, source.get(), "Prev", found, true));
    EXPECT_EQ(found, preview);
    EXPECT_EQ(PinNames(PinDirection::Output, source.get()), "Capture\r\nPreview\r\nAudio Out\r\n");

    EXPECT_TRUE(FindPinByMediaType(source.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    EXPECT_EQ(found, audio);
    EXPECT_TRUE(FindPinByConnectionType(source.get(), PinDirection::Output, media::MEDIATYPE_Video, found));
    EXPECT_EQ(found, capture);
    EXPECT_FALSE(FindPinByConnectionType(source.get(), PinDirection::Output, media::MEDIATYPE_Audio, found));
    EXPECT_FALSE(PinOffersType(capture.get(), media::MEDIATYPE_Video, {media::MEDIASUBTYPE_RGB24}));
    EXPECT_TRUE(PinOffersType(capture.get(), media::MEDIATYPE_Video, {media::MEDIASUBTYPE_RGB24, Guid{}}));

    EXPECT_TRUE(FindGraphPin(&graph, PinDirection::Output, true, "", found, media::MEDIATYPE_Video));
    EXPECT_EQ(found, preview);
    EXPECT_TRUE(
        FindGraphPin(&graph, PinDirection::Output, false, "Source123", found, media::MEDIATYPE_Video));
    EXPECT_EQ(found, capture);
    EXPECT_FALSE(FindGraphPin(&graph, PinDirection::Input, true, "", found, media::MEDIATYPE_Video));
    EXPECT_FALSE(FindGraphPin(&graph, PinDirection::Output, true, "Sink", found, media::MEDIATYPE_Video));
}

TEST(PinHelpers, RemoveDownstreamStopsAtLoopsAndKeepsUpstream)
{
    // source -> tee -> (a -> b -> back into tee's second input) and tee -> c
    FakeGraph graph;
    auto source = graph.add("source");
    auto tee = graph.add("tee");
    auto a = graph.add("a");
    auto b = graph.add("b");
    auto c = graph.add("c");
    auto sourceOut = source->add("out", PinDirection::Output);
    auto teeIn = tee->add("in", PinDirection::Input);
    auto teeIn2 = tee->add("in2", PinDirection::Input);
    auto teeOut1 = tee->add("out1", PinDirection::Output);
    auto teeOut2 = tee->add("out2", PinDirection::Output);
    auto aIn = a->add("in", PinDirection::Input);
    auto aOut = a->add("out", PinDirection::Output);
    auto bIn = b->add("in", PinDirection::Input);
    auto bOut = b->add("out", PinDirection::Output);
    auto cIn = c->add("in", PinDirection::Input);
    Connect(sourceOut, teeIn);
    Connect(teeOut1, aIn);
    Connect(aOut, bIn);
    Connect(bOut, teeIn2);
    Connect(teeOut2, cIn);

    std::vector<std::string> names;
    LogFilterTree(source, 0, names);
    EXPECT_EQ(names, (std::vector<std::string>{"source", "tee", "a", "b", "c"}));

    RemoveDownstream(&graph, sourceOut, true);
    ASSERT_EQ(graph.filterList.size(), 1u);
    EXPECT_EQ(graph.filterList[0], source);
    EXPECT_FALSE(sourceOut->connectedTo());

    auto lone = graph.add("lone");
    auto loneOut = lone->add("out", PinDirection::Output);
    RemoveDownstream(&graph, loneOut, true); // nothing connected: only disconnected
    EXPECT_EQ(graph.filterList.size(), 2u);

    auto x = graph.add("x");
    auto xIn = x->add("in", PinDirection::Input);
    Connect(loneOut, xIn);
    DisconnectAllPins(x.get());
    EXPECT_FALSE(loneOut->connectedTo());
    EXPECT_FALSE(xIn->connectedTo());
}

TEST(PinHelpers, ReleasingAGraphRecordStopsItAndLetsGoInOrder)
{
    struct OrderedGraph : media::Graph {
        std::vector<std::string>* log = nullptr;
        std::vector<std::shared_ptr<media::Filter>> filters() const override { return {}; }
        bool removeFilter(const std::shared_ptr<media::Filter>&) override { return false; }
        bool stop() override
        {
            log->push_back("stop");
            return true;
        }
    };
    std::vector<std::string> log;
    auto tracked = [&log](const char* Name) {
        return std::shared_ptr<void>(new int(0), [&log, Name](void* P) {
            log.push_back(Name);
            delete static_cast<int*>(P);
        });
    };
    TGraphRecord record;
    record.First = tracked("first");
    record.Second = tracked("second");
    record.Third = tracked("third");
    record.Fourth = tracked("fourth");
    auto* graph = new OrderedGraph;
    graph->log = &log;
    record.Control = std::shared_ptr<media::Graph>(graph, [&log](media::Graph* G) {
        log.push_back("control");
        delete G;
    });
    ReleaseGraphRecord(record);
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "control", "fourth", "second", "third", "first"}));
    EXPECT_FALSE(record.First || record.Second || record.Third || record.Fourth || record.Control);

    // A partly filled record: only what is set is let go, nothing is stopped.
    log.clear();
    TGraphRecord partial;
    partial.Third = tracked("third");
    ReleaseGraphRecord(partial);
    EXPECT_EQ(log, std::vector<std::string>{"third"});
}

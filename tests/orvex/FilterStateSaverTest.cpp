// The filter state saver on a real graph: a restore takes out what was added
// since the record, keeps what was there (connected or not) and gives back
// the recorded pin, found again by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvex/FilterStateSaver.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/Pipeline.h"

namespace media = quorvid::platform::media;
using quorvid::orvex::TSaveFilterState;

namespace {

std::vector<std::string> NamesOf(const media::Graph& Graph)
{
    std::vector<std::string> Names;
    for (const auto& Filter : Graph.filters())
        Names.push_back(Filter->name());
    std::sort(Names.begin(), Names.end());
    return Names;
}

class FilterStateSaverTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(media::InitialiseMedia());
        std::string Error;
        Graph = media::Graph::create("saver", &Error);
        ASSERT_TRUE(Graph) << Error;
        Source = Graph->addFilter("videotestsrc", "source");
        Pass = Graph->addFilter("identity", "pass");
        Waiting = Graph->addFilter("fakesink", "writer"); // not connected yet
        ASSERT_TRUE(Source && Pass && Waiting);
        ASSERT_TRUE(Graph->connect(Source->findPin("src"), Pass->findPin("sink"), &Error)) << Error;
    }

    std::unique_ptr<media::Graph> Graph;
    std::shared_ptr<media::Filter> Source, Pass, Waiting;
};

} // namespace

TEST_F(FilterStateSaverTest, ARestoreTakesOutWhatCameAfterAndGivesThePinBack)
{
    TSaveFilterState Saved;
    Saved.Record(*Graph, Pass->findPin("src"));
    const auto Before = NamesOf(*Graph);

    // A try that got half-way: a converter and a renderer joined to the pin.
    auto Convert = Graph->addFilter("videoconvert", "convert");
    auto Renderer = Graph->addFilter("fakesink", "renderer");
    ASSERT_TRUE(Convert && Renderer);
    ASSERT_TRUE(Graph->connect(Pass->findPin("src"), Convert->findPin("sink")));
    ASSERT_TRUE(Graph->connect(Convert->findPin("src"), Renderer->findPin("sink")));

    const auto Pin = Saved.Restore(*Graph);
    EXPECT_EQ(NamesOf(*Graph), Before) << "the waiting writer stays, the try goes";
    ASSERT_TRUE(Pin);
    EXPECT_EQ(Pin, Pass->findPin("src"));
    EXPECT_FALSE(Pin->connectedTo()) << "free for the second try";
}

TEST_F(FilterStateSaverTest, ARecordedFilterThatIsGoneGivesNoPin)
{
    TSaveFilterState Saved;
    Saved.Record(*Graph, Pass->findPin("src"));
    ASSERT_TRUE(Graph->removeFilter(Pass));
    EXPECT_FALSE(Saved.Restore(*Graph));
    EXPECT_TRUE(Graph->findFilter("writer")) << "recorded filters stay";
}

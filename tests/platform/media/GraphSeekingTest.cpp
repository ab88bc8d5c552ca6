// Positioning and stepping a clip through the graph facade: length and
// position, a frame-accurate seek, one frame shown at a time while paused.

#include <gtest/gtest.h>

#include "tests/platform/media/GraphTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quorvid::test;

namespace {

constexpr std::int64_t kFrame = 400000; // 25 frames a second, in 100 ns

class GraphSeeking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test makes its own clip in the fixture's temporary directory: ten seconds of a
        // 64x48 test pattern at 25 frames a second, coded as MJPEG, which is 250 frames.
        clip = dir.path() / "ten-seconds.avi";
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "10", "-c:v", "mjpeg",
                            "-q:v", "10", clip.string()}));
        graph = media::Graph::create("seeking", &error);
        ASSERT_TRUE(graph) << error;
        source = graph->renderFile(clip.string(), "Clip", &error, 10000);
        ASSERT_TRUE(source) << error;
        sink = graph->addFilter("fakesink", "Sink", {{"sync", "true"}}, &error);
        ASSERT_TRUE(sink) << error;
        // fakesink with sync true paces the clip by the graph's clock, so the position moves as it
        // would in playback.
        ASSERT_TRUE(graph->connect(source->findPin("Video"), sink->findPin("sink"), &error)) << error;
    }
    void TearDown() override
    {
        // graph may be null when SetUp failed before creating it.
        if (graph)
            graph->stop();
    }

    TempDir dir;
    std::filesystem::path clip;
    std::unique_ptr<media::Graph> graph;
    std::shared_ptr<media::Filter> source, sink;
    std::string error;
};

TEST_F(GraphSeeking, AClipIsMeasuredAndPositionedToTheFrame)
{
    ASSERT_TRUE(graph->pause()) << graph->lastError();
    EXPECT_TRUE(graph->canSeek());
    const auto length = graph->duration();
    ASSERT_TRUE(length);
    // 10 s is 100,000,000 in 100 ns units, and one frame either way is allowed.
    EXPECT_NEAR(double(*length), 100000000.0, double(kFrame));

    // Frame 249, the last of the 250, sits at 249 × 400,000 = 99,600,000. The half-frame tolerance
    // means the seek landed on that frame and not a neighbour.
    ASSERT_TRUE(graph->setPosition(249 * kFrame, &error)) << error;
    const auto there = graph->position();
    ASSERT_TRUE(there);
    EXPECT_NEAR(double(*there), double(249 * kFrame), double(kFrame) / 2);

    EXPECT_FALSE(graph->setPosition(-1, &error));
    graph->stop();
    EXPECT_FALSE(graph->setPosition(0, &error)) << "a stopped graph has no position";
    EXPECT_FALSE(error.empty());
}

TEST_F(GraphSeeking, APausedClipStepsOneFrameAtATime)
{
    ASSERT_TRUE(graph->pause()) << graph->lastError();
    ASSERT_TRUE(graph->setPosition(10 * kFrame, &error)) << error;
    const std::int64_t before = graph->position().value_or(-1);
    ASSERT_TRUE(graph->step(1, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return graph->position().value_or(-1) > before; }, 3000))
        << "the step moved the position";
    // From frame 10 at 4,000,000, one step should land on frame 11 at 4,400,000, within 200,000.
    EXPECT_NEAR(double(*graph->position()), double(before + kFrame), double(kFrame) / 2);

    // A step of zero frames is refused, and so is any step on a running graph.
    EXPECT_FALSE(graph->step(0, &error));
    ASSERT_TRUE(graph->run()) << graph->lastError();
    EXPECT_FALSE(graph->step(1, &error)) << "a running graph is not stepped";
}

} // namespace

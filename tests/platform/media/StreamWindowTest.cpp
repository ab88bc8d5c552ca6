// Timed stream windows: which buffers the gate lets through around its start
// and stop, and on a running graph, a smart tee's capture branch carrying
// only the window while its preview goes on, with each cookie told once.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/media/GraphElements.h"
#include "platform/media/StreamWindow.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::test;

namespace {

// Milliseconds in the 100 ns units that stream times use: 1 ms is 10,000 units, so 100 * kMs is
// 0.1 s.
constexpr std::int64_t kMs = 10000; // 100 ns units

TEST(StreamWindowGate, PassesOnlyTheWindowAndTellsEachCookieOnce)
{
    // One entry per buffer: its time (empty when it has none), whether the gate must pass it, and
    // the cookie, if any, that this buffer must report as started or stopped.
    struct Buffer {
        std::optional<std::int64_t> time;
        bool pass;
        std::optional<int> started, stopped;
    };
    const struct {
        const char* name;
        // The window is start, stop, start cookie, stop cookie, and whether one extra buffer past
        // the stop passes.
        media::StreamWindow window;
        std::vector<Buffer> buffers;
    } rows[] = {
        {"before, inside, at the stop without the extra, after",
         {100 * kMs, 200 * kMs, 1, 2, false},
         {{0, false, {}, {}},
          {99 * kMs, false, {}, {}},
          {100 * kMs, true, 1, {}},
          {199 * kMs, true, {}, {}},
          {200 * kMs, false, {}, 2},
          {300 * kMs, false, {}, {}}}},
        {"the extra buffer past the stop passes, once",
         {100 * kMs, 200 * kMs, 1, 2, true},
         {{150 * kMs, true, 1, {}}, {233 * kMs, true, {}, 2}, {266 * kMs, false, {}, {}}}},
        {"a start in the past opens at the next buffer",
         {0, 200 * kMs, 5, 6, true},
         {{50 * kMs, true, 5, {}}}},
        {"buffers without time keep the stream as it is",
         {100 * kMs, 200 * kMs, 3, 4, false},
         {{std::nullopt, false, {}, {}},
          {120 * kMs, true, 3, {}},
          {std::nullopt, true, {}, {}},
          {210 * kMs, false, {}, 4},
          {std::nullopt, false, {}, {}}}},
        {"a window between two buffers: both cookies, start first, nothing through",
         {100 * kMs, 110 * kMs, 7, 8, true},
         {{90 * kMs, false, {}, {}}, {123 * kMs, false, 7, 8}, {156 * kMs, false, {}, {}}}},
        {"no stop: open for good",
         {10 * kMs, media::kStreamTimeNever, 9, 10, true},
         {{10 * kMs, true, 9, {}}, {std::int64_t(1) << 60, true, {}, {}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        media::StreamWindowGate gate;
        // A gate with nothing scheduled passes every buffer.
        EXPECT_TRUE(gate.onBuffer(0).pass) << "no window: everything passes";
        gate.schedule(row.window);
        for (std::size_t i = 0; i < row.buffers.size(); ++i) {
            SCOPED_TRACE("buffer " + std::to_string(i));
            const auto& buffer = row.buffers[i];
            const auto step = gate.onBuffer(buffer.time);
            EXPECT_EQ(step.pass, buffer.pass);
            EXPECT_EQ(step.started, buffer.started);
            EXPECT_EQ(step.stopped, buffer.stopped);
        }
    }

    // A new window reports its cookies again; clearing lets everything through.
    media::StreamWindowGate gate;
    gate.schedule({0, 10 * kMs, 1, 2, false});
    EXPECT_EQ(gate.onBuffer(0).started, 1);
    EXPECT_EQ(gate.onBuffer(20 * kMs).stopped, 2);
    // Scheduling after a window has stopped resets what was told, so cookie 3 is reported even
    // though this gate reported cookies before.
    gate.schedule({30 * kMs, 40 * kMs, 3, 4, false});
    EXPECT_FALSE(gate.onBuffer(25 * kMs).pass);
    EXPECT_EQ(gate.onBuffer(30 * kMs).started, 3);
    gate.clear();
    EXPECT_TRUE(gate.onBuffer(100 * kMs).pass);
    EXPECT_FALSE(gate.scheduled());
}

// Feeds videotestsrc into a smart tee whose Capture and Preview pins each drive a frame sink that
// logs the frames' start times. The Capture pin is kept because it is the one that takes a window.
class StreamWindowGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        graph = media::Graph::create("window graph", &error);
        ASSERT_TRUE(graph) << error;
        // 30 frames a second from time 0, played in real time by the sinks.
        source = graph->addFilter("videotestsrc", "Source", {{"pattern", "ball"}}, &error);
        tee = graph->addFilter(media::CLSID_SmartTee, "Smart Tee", &error);
        captureSink = graph->addFrameSink("Capture Sink", captured.callback(), {}, &error);
        previewSink = graph->addFrameSink("Preview Sink", previewed.callback(), {}, &error);
        ASSERT_TRUE(source && tee && captureSink && previewSink) << error;
        ASSERT_TRUE(graph->connect(source->findPin("src"), tee->findPin("Input"), &error)) << error;
        capture = tee->findPin("Capture");
        ASSERT_TRUE(graph->connectDirect(capture, captureSink->findPin("sink"), nullptr, &error)) << error;
        ASSERT_TRUE(
            graph->connectDirect(tee->findPin("Preview"), previewSink->findPin("sink"), nullptr, &error))
            << error;
    }
    void TearDown() override
    {
        // Stops only when the graph exists, since an ASSERT in SetUp can leave it null.
        if (graph)
            graph->stop();
    }

    // takeEvents hands out each event once, so window events are gathered into seen across calls
    // and the whole list is returned each time; other event codes are dropped.
    std::vector<media::GraphEvent> windowEvents()
    {
        for (auto& event : graph->takeEvents())
            if (event.code == media::GraphEventCode::StreamControlStarted ||
                event.code == media::GraphEventCode::StreamControlStopped)
                seen.push_back(event);
        return seen;
    }

    std::unique_ptr<media::Graph> graph;
    std::string error;
    std::shared_ptr<media::Filter> source, tee, captureSink, previewSink;
    std::shared_ptr<media::Pin> capture;
    FrameLog captured, previewed;
    std::vector<media::GraphEvent> seen;
};

TEST_F(StreamWindowGraph, TheCaptureBranchCarriesOnlyTheWindow)
{
    // The window runs from 0.5 s to 1 s, with cookies 11 and 12 and the extra buffer. It is set
    // before run, so it applies from the first frame.
    ASSERT_TRUE(capture->setStreamWindow(500 * kMs, 1000 * kMs, 11, 12, true));
    ASSERT_TRUE(graph->run()) << graph->lastError();
    // Counting waits for both window events and for 40 preview frames, about 1.33 s at 30 frames a
    // second and so past the stop.
    ASSERT_TRUE(WaitFor([&] { return windowEvents().size() >= 2; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return previewed.frames() >= 40; }, 5000));
    // Past the stop nothing more passes or is told.
    const int afterStop = captured.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(captured.frames(), afterStop);

    const auto starts = captured.starts();
    ASSERT_FALSE(starts.empty());
    EXPECT_GE(*std::min_element(starts.begin(), starts.end()), 500 * kMs);
    // 333334 units is one frame at 30 frames a second (1/30 s, rounded up), so the first captured
    // frame is the first one at or after 0.5 s.
    EXPECT_LT(*std::min_element(starts.begin(), starts.end()), 500 * kMs + 333334)
        << "from the first frame in";
    // 15 frames from 0.5 s up to 1 s, and the extra one at 1 s.
    EXPECT_EQ(starts.size(), 16u);
    // The last start is at most one frame past 1 s: that frame is the extra buffer.
    EXPECT_LE(*std::max_element(starts.begin(), starts.end()), 1000 * kMs + 333334);

    const auto events = windowEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, media::GraphEventCode::StreamControlStarted);
    EXPECT_EQ(events[0].cookie, 11);
    EXPECT_EQ(events[1].code, media::GraphEventCode::StreamControlStopped);
    EXPECT_EQ(events[1].cookie, 12);
    // The stop is reported with the tee's name as its source, the filter that owns the pin.
    EXPECT_EQ(events[1].source, "Smart Tee");
    EXPECT_GT(previewed.frames(), captured.frames()) << "the preview is not held";

    // Running the stream by hand ends the window: frames flow again, untold.
    ASSERT_TRUE(capture->setStreamRunning(true));
    ASSERT_TRUE(WaitFor([&] { return captured.frames() > afterStop + 3; }, 3000));
    EXPECT_EQ(windowEvents().size(), 2u);
}

TEST_F(StreamWindowGraph, APinWithoutStreamControlTakesNoWindow)
{
    // The Preview pin and the source's pin both refuse a window, while the Capture pin took one in
    // the test above.
    EXPECT_FALSE(tee->findPin("Preview")->setStreamWindow(0, 1000 * kMs, 1, 2, true));
    EXPECT_FALSE(source->findPin("src")->setStreamWindow(0, 1000 * kMs, 1, 2, true));
}

} // namespace

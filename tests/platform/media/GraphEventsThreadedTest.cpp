// Graph events cross from GStreamer's threads to the graph's owner: queued,
// announced through a weak listener, taken on the owner's own thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <gst/gst.h>

#include "platform/media/simulated/SimulatedSources.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::test;

namespace {

// Stands for the component's GUI thread: a notice from the listener wakes it,
// and it takes the graph's events itself.
class OwnerThread {
public:
    // The member initialiser starts the thread at once. This works only because thread_ is
    // declared last, so graph_, the mutex, both condition variables and the flags are all built
    // before loop() can touch them.
    explicit OwnerThread(media::Graph& Graph) : graph_(Graph), thread_([this] { loop(); }) {}
    // stopping_ is set under the mutex before the loop is woken, so the flag can't slip in between
    // the loop's predicate check and its wait. join then returns once loop() has seen it. Events
    // that were announced but not yet taken stay in the graph's queue.
    ~OwnerThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Only a flag is set here, so the graph is never touched on the caller's thread. Several posts
    // that arrive before the loop wakes collapse into one round of takeEvents.
    void post()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_ = true;
        }
        wake_.notify_all();
    }

    // The first event with Code taken so far, waiting up to Ms for it.
    std::optional<media::GraphEvent> waitFor(media::GraphEventCode Code, int Ms = 5000)
    {
        // The predicate rescans everything taken so far on each wake-up and copies out the first
        // match, so an event taken before this call is still found. With Ms of 0 the predicate is
        // checked once and the call returns at once. On timeout, found stays empty.
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<media::GraphEvent> found;
        changed_.wait_for(lock, std::chrono::milliseconds(Ms), [&] {
            for (const auto& event : taken_)
                if (event.code == Code) {
                    found = event;
                    return true;
                }
            return false;
        });
        return found;
    }

    bool takenOnOwnerThreadOnly()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !takenElsewhere_;
    }

private:
    void loop()
    {
        // self is fixed once, on the owner thread itself, before the first wait.
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // stopping_ is tested first, so a stop wins over a pending post and the loop leaves
            // without a last takeEvents.
            wake_.wait(lock, [&] { return posted_ || stopping_; });
            if (stopping_)
                return;
            // posted_ is cleared before the unlock. A post that arrives while takeEvents runs sets
            // it again and brings one more round, so no notice is lost.
            posted_ = false;
            // The mutex is released around takeEvents for two reasons. post() and waitFor() on
            // other threads don't block on the graph, and a listener called while the events are
            // being taken can still take the mutex.
            lock.unlock();
            auto events = graph_.takeEvents();
            lock.lock();
            takenElsewhere_ |= std::this_thread::get_id() != self;
            taken_.insert(taken_.end(), events.begin(), events.end());
            // Wakes every waitFor() so it rescans taken_.
            changed_.notify_all();
        }
    }

    // Only loop() calls into the graph, and the graph must outlive this object.
    media::Graph& graph_;
    std::mutex mutex_;
    std::condition_variable wake_, changed_;
    // posted_ and stopping_ are the loop's two reasons to wake. All three flags and taken_ are
    // read and written only under mutex_.
    bool posted_ = false, stopping_ = false, takenElsewhere_ = false;
    // Every event taken, in order, is kept for the object's whole life so waitFor can look back
    // over it.
    std::vector<media::GraphEvent> taken_;
    std::thread thread_;
};

// Bridges the graph's announcement to OwnerThread. It only posts and never takes the events
// itself, which keeps all taking on the owner thread.
class PostToOwner : public media::GraphEventListener {
public:
    explicit PostToOwner(OwnerThread& Owner, std::atomic<int>* Calls = nullptr) : owner_(Owner), calls_(Calls)
    {
    }
    // Runs on whatever thread announces the events. It only bumps a counter and sets a flag, so it
    // returns quickly.
    void graphEventsPending() noexcept override
    {
        if (calls_)
            ++*calls_;
        owner_.post();
    }

private:
    OwnerThread& owner_;
    // Optional counter of announcements. It is nullptr by default, and then nothing is counted. A
    // caller that passes one can read it after the listener is gone, because it lives outside the
    // listener.
    std::atomic<int>* calls_;
};

// Adds the simulated webcam and a null renderer and links them through connect, which may add
// converters. Returns nullptr when any step fails, with Error from the failing step. The
// short-circuit keeps findPin from being called on a null filter.
std::shared_ptr<media::Filter> ShowWebcam(media::Graph& Graph, const std::string& Name, std::string& Error)
{
    auto webcam = Graph.addDeviceSource(SimulatedDevice(media::kSimulatedWebcamKey), Name, &Error);
    auto sink = Graph.addFilter(media::CLSID_NullRenderer, Name + " Renderer", &Error);
    if (!webcam || !sink ||
        !Graph.connect(webcam->findPin("Capture"), FirstPin(sink, media::PinDirection::Input), &Error))
        return nullptr;
    return webcam;
}

} // namespace

class GraphEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable is set before the devices are reset and the graph is made, so both see
        // simulated devices. The last argument 1 overwrites any value already in the environment.
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        media::ResetSimulatedDevices();
        graph = media::Graph::create("events", &error);
        ASSERT_TRUE(graph) << error;
    }
    // Resetting again undoes any unplug a test left behind, so the next test starts with every
    // simulated device present.
    void TearDown() override { media::ResetSimulatedDevices(); }

    std::unique_ptr<media::Graph> graph;
    std::string error;
};

TEST_F(GraphEvents, DeviceLossReachesTheOwnersThread)
{
    auto webcam = ShowWebcam(*graph, "0 Webcam", error);
    ASSERT_TRUE(webcam) << error;
    OwnerThread owner(*graph);
    auto listener = std::make_shared<PostToOwner>(owner);
    graph->setEventListener(listener);
    FrameLog frames;
    auto tap = graph->tapFrames(webcam->findPin("Capture"), frames.callback(), &error);
    ASSERT_TRUE(graph->run()) << graph->lastError();
    // Two frames through the tap show the webcam really streams before it is unplugged, so the
    // loss comes from a running source.
    ASSERT_TRUE(frames.waitFrames(2));

    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    // Waits on the owner's record. It fills only after the listener's notice wakes the owner
    // thread and that thread takes the events.
    const auto lost = owner.waitFor(media::GraphEventCode::DeviceLost);
    ASSERT_TRUE(lost) << "the unplugged webcam is reported";
    EXPECT_EQ(lost->domain, "resource");
    // The loss carries ENODEV in the resource domain. The classification table below sorts a
    // device's read error as DeviceLost.
    EXPECT_EQ(lost->systemError, ENODEV);
    EXPECT_FALSE(lost->text.empty());
    EXPECT_TRUE(owner.takenOnOwnerThreadOnly());
    graph->stop();

    // Gone before the start: the start fails and says so.
    EXPECT_FALSE(graph->run());
    // The webcam is still unplugged, so this second run fails and lastError names the cause. The
    // replug then restores the device.
    EXPECT_NE(graph->lastError().find("not connected"), std::string::npos) << graph->lastError();
    media::SimulateReplug(media::kSimulatedWebcamKey);
    graph->stop();
}

TEST_F(GraphEvents, BusyDevicesAndAbortsAreTold)
{
    ASSERT_TRUE(ShowWebcam(*graph, "0 Webcam", error)) << error;
    // The first graph runs and holds the webcam, so the second graph's source for the same device
    // is refused.
    ASSERT_TRUE(graph->run()) << graph->lastError();

    auto second = media::Graph::create("second", &error);
    ASSERT_TRUE(ShowWebcam(*second, "0 Webcam", error)) << error;
    OwnerThread owner(*second);
    auto listener = std::make_shared<PostToOwner>(owner);
    second->setEventListener(listener);
    // The refusal comes back twice: as the run's own error text and, through the listener, as a
    // DeviceInUse event carrying EBUSY.
    const auto refused = second->run();
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("in use"), std::string::npos) << refused.error;
    const auto busy = owner.waitFor(media::GraphEventCode::DeviceInUse);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->systemError, EBUSY);
    second->stop();

    // A missing file is an abort, not a device matter.
    auto files = media::Graph::create("files", &error);
    // Each graph gets its own owner thread and listener. The listener is set before run so that
    // the failure of the start is announced.
    OwnerThread fileOwner(*files);
    auto fileListener = std::make_shared<PostToOwner>(fileOwner);
    files->setEventListener(fileListener);
    auto source =
        files->addFilter("filesrc", "File", {{"location", "/nonexistent/quorvid/clip.avi"}}, &error);
    auto sink = files->addFilter("fakesink", "Sink", {}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(files->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
    // The start fails on the missing file. The abort names the filter by its name in the graph,
    // File, and its text carries the path.
    EXPECT_FALSE(files->run());
    const auto abort = fileOwner.waitFor(media::GraphEventCode::ErrorAbort);
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->domain, "resource");
    EXPECT_EQ(abort->source, "File");
    EXPECT_NE(abort->text.find("clip.avi"), std::string::npos) << abort->text;
    files->stop();
}

TEST_F(GraphEvents, TheEndOfTheStreamsIsComplete)
{
    // num-buffers makes videotestsrc end after 5 buffers, and sync false lets fakesink take them
    // without waiting on the clock. The end of stream therefore arrives quickly and the graph
    // reports Complete.
    auto source = graph->addFilter("videotestsrc", "Pattern", {{"num-buffers", "5"}}, &error);
    auto sink = graph->addFilter("fakesink", "Sink", {{"sync", "false"}}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(graph->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
    OwnerThread owner(*graph);
    auto listener = std::make_shared<PostToOwner>(owner);
    graph->setEventListener(listener);
    ASSERT_TRUE(graph->run()) << graph->lastError();
    const auto complete = owner.waitFor(media::GraphEventCode::Complete);
    ASSERT_TRUE(complete);
    // A Complete event names the graph itself, here "events" as given in SetUp, not a filter.
    EXPECT_EQ(complete->source, graph->name());
}

TEST_F(GraphEvents, AListenerThatIsGoneIsNotCalled)
{
    auto source = graph->addFilter("videotestsrc", "Pattern", {{"num-buffers", "3"}}, &error);
    auto sink = graph->addFilter("fakesink", "Sink", {{"sync", "false"}}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(graph->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
    // The counter lives outside the scope below so it can still be read once the listener is
    // destroyed.
    std::atomic<int> calls{0};
    {
        OwnerThread owner(*graph);
        auto listener = std::make_shared<PostToOwner>(owner, &calls);
        graph->setEventListener(listener);
    } // the owner and its listener go away; the graph keeps only a weak handle
    ASSERT_TRUE(graph->run()) << graph->lastError();
    // With no live listener, the test thread polls takeEvents itself until Complete shows up. Each
    // poll consumes its events, and all but Complete are dropped.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& event : graph->takeEvents())
            if (event.code == media::GraphEventCode::Complete)
                return true;
        return false;
    })) << "events still queue for whoever asks";
    // Zero calls shows the graph called no listener once the listener's last shared owner was
    // gone.
    EXPECT_EQ(calls.load(), 0);
}

// --- what each kind of trouble is told as ---------------------------------------------------

TEST(GraphErrorKinds, ErrorsAreSortedByWhatTheyMean)
{
    // One classification case: the domain name, the GStreamer error code, an errno, whether the
    // error came from a device source, the expected event code and whether it counts as a full
    // disk.
    struct Row {
        const char* domain;
        int code;
        int systemError;
        bool fromDevice;
        media::GraphEventCode expected;
        bool diskFull;
    };
    // Reading down the rows: a full disk is NO_SPACE_LEFT on its own, or a WRITE error with ENOSPC
    // or EDQUOT, while EIO on a write is a plain abort. A READ error becomes DeviceLost only when
    // fromDevice is set, whatever its errno. BUSY from a device becomes DeviceInUse.
    const Row rows[] = {
        {"resource", GST_RESOURCE_ERROR_NO_SPACE_LEFT, 0, false, media::GraphEventCode::ErrorAbort, true},
        {"resource", GST_RESOURCE_ERROR_WRITE, ENOSPC, false, media::GraphEventCode::ErrorAbort, true},
        {"resource", GST_RESOURCE_ERROR_WRITE, EDQUOT, false, media::GraphEventCode::ErrorAbort, true},
        {"resource", GST_RESOURCE_ERROR_WRITE, EIO, false, media::GraphEventCode::ErrorAbort, false},
        {"stream", GST_STREAM_ERROR_FAILED, 0, false, media::GraphEventCode::ErrorAbort, false},
        {"resource", GST_RESOURCE_ERROR_READ, ENODEV, true, media::GraphEventCode::DeviceLost, false},
        {"resource", GST_RESOURCE_ERROR_READ, 0, true, media::GraphEventCode::DeviceLost, false},
        {"resource", GST_RESOURCE_ERROR_READ, 0, false, media::GraphEventCode::ErrorAbort, false},
        {"resource", GST_RESOURCE_ERROR_BUSY, 0, true, media::GraphEventCode::DeviceInUse, false},
    };
    for (const Row& row : rows) {
        // The trace labels each failure with its row's domain, code and errno. Without it, every
        // row would report from the same lines.
        SCOPED_TRACE(std::string(row.domain) + " " + std::to_string(row.code) + " errno " +
                     std::to_string(row.systemError));
        EXPECT_EQ(media::ClassifyGraphError(row.domain, row.code, row.systemError, row.fromDevice),
                  row.expected);
        EXPECT_EQ(media::IsDiskFullError(row.domain, row.code, row.systemError), row.diskFull);
    }
    // The numbers elements name only in their detail text.
    EXPECT_EQ(media::SystemErrorInText(std::string("write: ") + std::strerror(EDQUOT)), EDQUOT);
    // Each text is built from strerror, so it matches whatever the C library prints for that
    // errno.
    EXPECT_EQ(media::SystemErrorInText(std::string("write: ") + std::strerror(ENOSPC)), ENOSPC);
    EXPECT_EQ(media::SystemErrorInText(std::string("write: ") + std::strerror(EIO)), EIO);
    // A text naming no system error gives 0, the same value the rows use for "no errno".
    EXPECT_EQ(media::SystemErrorInText("nothing of the kind"), 0);
}

TEST_F(GraphEvents, AWriteToAFullDiskIsADiskFullAbort)
{
    auto source = graph->addFilter("videotestsrc", "Pattern", {{"num-buffers", "30"}}, &error);
    // /dev/full is the Linux device on which every write fails with ENOSPC, so filesink's first
    // write gives a real disk-full error.
    auto sink =
        graph->addFilter("filesink", "Writer", {{"location", "/dev/full"}, {"sync", "false"}}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(graph->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
    OwnerThread owner(*graph);
    auto listener = std::make_shared<PostToOwner>(owner);
    graph->setEventListener(listener);
    // The run's own result is not checked. Only the abort event is examined.
    graph->run();
    const auto abort = owner.waitFor(media::GraphEventCode::ErrorAbort);
    ASSERT_TRUE(abort);
    // diskFull is set on the event, and the abort is named after Writer, the filter whose write
    // failed.
    EXPECT_TRUE(abort->diskFull) << abort->text;
    EXPECT_EQ(abort->source, "Writer");
    graph->stop();
}

TEST_F(GraphEvents, AnUnpluggedDeviceIsLostOnceAndItsStreamEnds)
{
    auto webcam = ShowWebcam(*graph, "0 Webcam", error);
    ASSERT_TRUE(webcam) << error;
    std::mutex mutex;
    std::vector<media::GraphEvent> taken;
    // This listener takes the events itself, on whichever thread announces them. The mutex guards
    // taken against the test thread's reads through count.
    struct Collect : media::GraphEventListener {
        media::Graph* graph;
        std::mutex* mutex;
        std::vector<media::GraphEvent>* taken;
        void graphEventsPending() noexcept override
        {
            // takeEvents runs before the lock is taken, so the lock is held only while appending.
            auto events = graph->takeEvents();
            std::lock_guard<std::mutex> lock(*mutex);
            taken->insert(taken->end(), events.begin(), events.end());
        }
    };
    auto listener = std::make_shared<Collect>();
    listener->graph = graph.get();
    listener->mutex = &mutex;
    listener->taken = &taken;
    graph->setEventListener(listener);
    // Counts events of one code among all those collected so far, under the same mutex Collect
    // uses.
    const auto count = [&](media::GraphEventCode Code) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(taken.begin(), taken.end(), [&](const auto& e) { return e.code == Code; });
    };
    FrameLog frames;
    auto tap = graph->tapFrames(webcam->findPin("Capture"), frames.callback(), &error);
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(frames.waitFrames(2));

    // Another device going, or one arriving, is none of this graph's business.
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedTunerKey));
    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedTunerKey));
    // The pause gives any event raised by the tuner's unplug and replug time to arrive before the
    // count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(media::GraphEventCode::DeviceLost), 0);

    // The webcam goes: its source fails and the device watch sees it gone;
    // the graph tells it once and ends the stream below it.
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    // Complete arriving shows the graph ended the stream below the lost source and the renderer
    // received the end.
    ASSERT_TRUE(WaitFor([&] { return count(media::GraphEventCode::Complete) > 0; }))
        << "the renderer gets the end of the stream";
    // A second wait after Complete gives a late duplicate loss time to show up. A count of exactly
    // 1 then means the failing source and the device watch together produced one report.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(media::GraphEventCode::DeviceLost), 1);
    EXPECT_EQ(count(media::GraphEventCode::ErrorAbort), 0) << "what follows a loss is part of it";
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& event : taken) {
            if (event.code == media::GraphEventCode::DeviceLost) {
                // The loss names the filter as it was added in ShowWebcam.
                EXPECT_EQ(event.device, "0 Webcam");
            }
        }
    }
    graph->stop();
}

TEST_F(GraphEvents, ADisplaysNewPictureSizeIsTold)
{
    // is-live keeps the source producing until it is stopped. The capsfilter holds the size at
    // 64x48, so the first negotiated size is fixed.
    auto source = graph->addFilter("videotestsrc", "Pattern", {{"is-live", "true"}}, &error);
    auto sizes =
        graph->addFilter("capsfilter", "Sizes", {{"caps", "video/x-raw,width=64,height=48"}}, &error);
    auto sink = graph->addFilter("fakesink", "Display", {{"sync", "false"}}, &error);
    ASSERT_TRUE(source && sizes && sink) << error;
    ASSERT_TRUE(graph->connectDirect(source->findPin("src"), sizes->findPin("sink"), nullptr, &error));
    ASSERT_TRUE(graph->connectDirect(sizes->findPin("src"), sink->findPin("sink"), nullptr, &error));
    // The size watch is set on the Display sink's input before run, so the first size it sees is
    // the one negotiated at the start, and that one is not reported.
    ASSERT_TRUE(graph->watchVideoSize(sink->findPin("sink"), &error)) << error;
    OwnerThread owner(*graph);
    auto listener = std::make_shared<PostToOwner>(owner);
    graph->setEventListener(listener);
    ASSERT_TRUE(graph->run()) << graph->lastError();
    // 200 ms lets the first size settle. The 0 ms waitFor then only checks what has been taken so
    // far.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(owner.waitFor(media::GraphEventCode::VideoSizeChanged, 0)) << "the first size is no change";

    // Setting new caps on the running capsfilter renegotiates the stream. The watched pin sees
    // 32x24, which is reported as a change with the sink's filter name as its source.
    ASSERT_TRUE(sizes->setProperty("caps", "video/x-raw,width=32,height=24"));
    const auto changed = owner.waitFor(media::GraphEventCode::VideoSizeChanged);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->width, 32);
    EXPECT_EQ(changed->height, 24);
    EXPECT_EQ(changed->source, "Display");
    graph->stop();
}

TEST_F(GraphEvents, EndingTheStreamsReachesEverySinkBeforeTheStop)
{
    auto source = graph->addFilter("videotestsrc", "Pattern", {{"is-live", "true"}}, &error);
    auto sink = graph->addFilter("fakesink", "Sink", {{"sync", "false"}}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(graph->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
    // Ending streams needs a running graph, so the stopped graph fails even with 100 ms to wait.
    EXPECT_FALSE(graph->endStreams(100).ok) << "a stopped graph has no streams to end";
    ASSERT_TRUE(graph->run()) << graph->lastError();
    // Once every sink holds the end of stream, a second call with a wait of 0 still succeeds.
    EXPECT_TRUE(graph->endStreams(5000).ok);
    EXPECT_TRUE(graph->endStreams(0).ok) << "already ended";
    graph->stop();
}

// On a busy machine the frames an encoder still holds may need longer to
// reach the writer than the stop waits in silence; they are the recording's
// end, so the wait goes on while they move. Here a queue holds at least 75
// frames, and a filter passes one each 40 ms: the end takes 3 s to reach
// the sink with frames moving all along. A sink that never gets the end
// while nothing moves is given up on.
TEST_F(GraphEvents, EndingTheStreamsWaitsWhileFramesStillMoveAndGivesUpWhenNothingMoves)
{
    // The quiet limit: endStreams gives up only after this long with nothing moving. The backlog
    // case needs about 3 s in all, three times this limit, so it passes only if moving frames keep
    // extending the wait.
    constexpr int kQuietMs = 1000;
    for (const bool moving : {true, false}) {
        SCOPED_TRACE(moving ? "a backlog draining slowly" : "a sink that holds the end");
        // SetUp runs again on each pass. It replaces the graph with a fresh one and resets the
        // simulated devices, and the graph is released at the end of the pass.
        ASSERT_NO_FATAL_FAILURE(SetUp());
        auto source = graph->addFilter("videotestsrc", "Pattern", {{"is-live", "true"}}, &error);
        // With every max-size limit at 0 the queue is unbounded. min-threshold-buffers stops it
        // releasing anything until it holds 75 buffers when moving, or 1 when not.
        auto backlog = graph->addFilter("queue", "Backlog",
                                        {{"max-size-buffers", "0"},
                                         {"max-size-bytes", "0"},
                                         {"max-size-time", "0"},
                                         {"min-threshold-buffers", moving ? "75" : "1"}},
                                        &error);
        // identity's sleep-time is in microseconds, so 40000 holds each buffer 40 ms, and 75
        // buffers take 75 × 40 ms = 3 s to pass.
        auto slow = graph->addFilter("identity", "Slow", {{"sleep-time", moving ? "40000" : "0"}}, &error);
        // Not moving: the sink blocks on its clock far in the future, as a
        // writer stuck on its disk would.
        auto sink = graph->addFilter(
            "fakesink", "Sink",
            {{"sync", moving ? "false" : "true"}, {"ts-offset", moving ? "0" : "3600000000000"}}, &error);
        ASSERT_TRUE(source && backlog && slow && sink) << error;
        ASSERT_TRUE(graph->connectDirect(source->findPin("src"), backlog->findPin("sink"), nullptr, &error));
        ASSERT_TRUE(graph->connectDirect(backlog->findPin("src"), slow->findPin("sink"), nullptr, &error));
        ASSERT_TRUE(graph->connectDirect(slow->findPin("src"), sink->findPin("sink"), nullptr, &error));
        ASSERT_TRUE(graph->run(60000)) << graph->lastError();
        if (moving) {
            // The backlog is there before the end is sent.
            const auto level = [&] {
                // Reads the queue's fill level as text. value_or("0") reads a missing property as
                // 0.
                return std::stoi(backlog->property("current-level-buffers").value_or("0"));
            };
            // Polls every 50 ms for at most 1200 rounds, 60 s in all, until the queue holds 75
            // buffers.
            for (int i = 0; i < 1200 && level() < 75; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_GE(level(), 75);
        }
        // One call covers both cases. It succeeds if the end reaches the sink while frames keep
        // moving. It times out with "did not end" when the sink sits on its clock and nothing
        // moves for kQuietMs.
        const media::StateResult ended = graph->endStreams(kQuietMs);
        if (moving) {
            EXPECT_TRUE(ended.ok) << ended.error;
        } else {
            EXPECT_FALSE(ended.ok);
            EXPECT_TRUE(ended.timedOut);
            EXPECT_NE(ended.error.find("did not end"), std::string::npos) << ended.error;
        }
        graph->stop();
        graph.reset();
    }
}

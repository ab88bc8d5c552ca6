// Graph events cross from GStreamer's threads to the graph's owner: queued,
// announced through a weak listener, taken on the owner's own thread.

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <thread>

#include "platform/media/SimulatedSources.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::test;

namespace {

// Stands for the component's GUI thread: a notice from the listener wakes it,
// and it takes the graph's events itself.
class OwnerThread {
public:
    explicit OwnerThread(media::Graph& Graph) : graph_(Graph), thread_([this] { loop(); }) {}
    ~OwnerThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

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
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return posted_ || stopping_; });
            if (stopping_)
                return;
            posted_ = false;
            lock.unlock();
            auto events = graph_.takeEvents();
            lock.lock();
            takenElsewhere_ |= std::this_thread::get_id() != self;
            taken_.insert(taken_.end(), events.begin(), events.end());
            changed_.notify_all();
        }
    }

    media::Graph& graph_;
    std::mutex mutex_;
    std::condition_variable wake_, changed_;
    bool posted_ = false, stopping_ = false, takenElsewhere_ = false;
    std::vector<media::GraphEvent> taken_;
    std::thread thread_;
};

class PostToOwner : public media::GraphEventListener {
public:
    explicit PostToOwner(OwnerThread& Owner, std::atomic<int>* Calls = nullptr) : owner_(Owner), calls_(Calls)
    {
    }
    void graphEventsPending() noexcept override
    {
        if (calls_)
            ++*calls_;
        owner_.post();
    }

private:
    OwnerThread& owner_;
    std::atomic<int>* calls_;
};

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
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        media::ResetSimulatedDevices();
        graph = media::Graph::create("events", &error);
        ASSERT_TRUE(graph) << error;
    }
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
    ASSERT_TRUE(frames.waitFrames(2));

    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    const auto lost = owner.waitFor(media::GraphEventCode::DeviceLost);
    ASSERT_TRUE(lost) << "the unplugged webcam is reported";
    EXPECT_EQ(lost->domain, "resource");
    EXPECT_EQ(lost->systemError, ENODEV);
    EXPECT_FALSE(lost->text.empty());
    EXPECT_TRUE(owner.takenOnOwnerThreadOnly());
    graph->stop();

    // Gone before the start: the start fails and says so.
    EXPECT_FALSE(graph->run());
    EXPECT_NE(graph->lastError().find("not connected"), std::string::npos) << graph->lastError();
    media::SimulateReplug(media::kSimulatedWebcamKey);
    graph->stop();
}

TEST_F(GraphEvents, BusyDevicesAndAbortsAreTold)
{
    ASSERT_TRUE(ShowWebcam(*graph, "0 Webcam", error)) << error;
    ASSERT_TRUE(graph->run()) << graph->lastError();

    auto second = media::Graph::create("second", &error);
    ASSERT_TRUE(ShowWebcam(*second, "0 Webcam", error)) << error;
    OwnerThread owner(*second);
    auto listener = std::make_shared<PostToOwner>(owner);
    second->setEventListener(listener);
    const auto refused = second->run();
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("in use"), std::string::npos) << refused.error;
    const auto busy = owner.waitFor(media::GraphEventCode::DeviceInUse);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->systemError, EBUSY);
    second->stop();

    // A missing file is an abort, not a device matter.
    auto files = media::Graph::create("files", &error);
    OwnerThread fileOwner(*files);
    auto fileListener = std::make_shared<PostToOwner>(fileOwner);
    files->setEventListener(fileListener);
    auto source =
        files->addFilter("filesrc", "File", {{"location", "/nonexistent/quorvid/clip.avi"}}, &error);
    auto sink = files->addFilter("fakesink", "Sink", {}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(files->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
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
    EXPECT_EQ(complete->source, graph->name());
}

TEST_F(GraphEvents, AListenerThatIsGoneIsNotCalled)
{
    auto source = graph->addFilter("videotestsrc", "Pattern", {{"num-buffers", "3"}}, &error);
    auto sink = graph->addFilter("fakesink", "Sink", {{"sync", "false"}}, &error);
    ASSERT_TRUE(source && sink) << error;
    ASSERT_TRUE(graph->connectDirect(source->findPin("src"), sink->findPin("sink"), nullptr, &error));
    std::atomic<int> calls{0};
    {
        OwnerThread owner(*graph);
        auto listener = std::make_shared<PostToOwner>(owner, &calls);
        graph->setEventListener(listener);
    } // the owner and its listener go away; the graph keeps only a weak handle
    ASSERT_TRUE(graph->run()) << graph->lastError();
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& event : graph->takeEvents())
            if (event.code == media::GraphEventCode::Complete)
                return true;
        return false;
    })) << "events still queue for whoever asks";
    EXPECT_EQ(calls.load(), 0);
}

/*
 * Plays real sound files through a SoundPlayer into a fakesink and checks what it reports. A
 * Notices listener counts the player's event signals, so a test can block until the next one and
 * then drain the events with TakeEvents. A fakesink subclass registered at run time counts its
 * live instances, which shows whether a player frees its elements. The tests cover playing each
 * kind of file to its end, Stop without events, refusal of missing or corrupt files, and freeing.
 */
#include "platform/media/SoundPlayer.h"

#include "platform/media/MediaSystem.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace quorvid::platform::media;
namespace fs = std::filesystem;

namespace {

class Notices : public SoundEventListener {
public:
    // Counts the notice under the lock and wakes any waiter; the listener does nothing else with
    // it.
    void soundEventsPending() noexcept override
    {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Waits for the next notice; false after timeoutMs (long by default: a
    // loaded machine may take many seconds to load the synthesiser of a MIDI
    // file).
    bool wait(int timeoutMs = 60000)
    {
        std::unique_lock lock(mutex_);
        // Only notices after the last wait count, because taken_ holds the count already consumed.
        // It is updated even on a timeout, and notices that came while no one waited make the next
        // wait return at once.
        const int seen = taken_;
        const bool arrived =
            changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ > seen; });
        taken_ = count_;
        return arrived;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    int taken_ = 0;
};

const fs::path kFixtures = QUORVID_TEST_FIXTURES;
const fs::path kAlarmSound = fs::path(QUORVID_SOURCE_DIR) / "data/AlarmSound/AlarmSound.wav";

SoundOutput testSink()
{
    // Sound goes to a fakesink, so the tests need no audio device.
    return {"fakesink", true};
}

// A fakesink that counts its live instances, to see whether the player's
// elements are ever freed.
std::atomic<int> liveCountedSinks{0};
GObjectClass* countedSinkParent = nullptr;

// Lowers the live count, then hands the object to the parent class's finalize, which frees it.
void CountedSinkFinalize(GObject* object)
{
    --liveCountedSinks;
    countedSinkParent->finalize(object);
}

bool RegisterCountedSink()
{
    // Registration runs once per process inside a static initialiser; later calls return the first
    // result.
    static const bool registered = [] {
        if (!InitialiseMedia(nullptr))
            return false;
        GstElementFactory* factory = gst_element_factory_find("fakesink");
        if (!factory)
            return false;
        // Loading the factory's feature gives the element GType that the counting sink derives
        // from.
        GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
        gst_object_unref(factory);
        if (!loaded)
            return false;
        const GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
        gst_object_unref(loaded);
        // Sizes are copied from the parent type, so the subclass adds no fields; GTypeInfo holds
        // them as guint16.
        GTypeQuery query{};
        g_type_query(parent, &query);
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(query.class_size);
        info.instance_size = static_cast<guint16>(query.instance_size);
        // class_init puts in the counting finalize and keeps the parent class to chain to.
        info.class_init = [](gpointer klass, gpointer) {
            countedSinkParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
            G_OBJECT_CLASS(klass)->finalize = CountedSinkFinalize;
        };
        info.instance_init = [](GTypeInstance*, gpointer) { ++liveCountedSinks; };
        const GType type = g_type_register_static(parent, "QuorvidCountedSink", &info, GTypeFlags(0));
        // Registered without a plugin, under the factory name that the test passes to the player.
        return gst_element_register(nullptr, "quorvidcountedsink", GST_RANK_NONE, type) == TRUE;
    }();
    return registered;
}

} // namespace

TEST(SoundPlayer, PlaysEachKindToItsEnd)
{
    const fs::path files[] = {kAlarmSound, kFixtures / "beep.mp3", kFixtures / "chime.mid"};
    auto notices = std::make_shared<Notices>();
    SoundPlayer player(testSink(), notices);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        player.SetFileName(file.string());
        std::string error;
        ASSERT_TRUE(player.Play(&error)) << error;
        EXPECT_TRUE(player.Playing());
        // Waits for the notice that the sound has finished.
        ASSERT_TRUE(notices->wait());
        EXPECT_FALSE(player.Playing());
        const auto events = player.TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, SoundEvent::Kind::Finished) << events[0].text;
        EXPECT_EQ(events[0].file, file.string());
    }
    // A finished sound plays again from the start.
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(notices->wait());
    EXPECT_EQ(player.TakeEvents().at(0).kind, SoundEvent::Kind::Finished);
}

TEST(SoundPlayer, StopEndsTheSoundWithoutEvents)
{
    auto notices = std::make_shared<Notices>();
    SoundPlayer player(testSink(), notices);
    player.SetFileName(kAlarmSound.string());
    ASSERT_TRUE(player.Play());
    EXPECT_TRUE(player.Playing());
    player.Stop();
    EXPECT_FALSE(player.Playing());
    // A short wait, since no notice should come after Stop.
    EXPECT_FALSE(notices->wait(300));
    EXPECT_TRUE(player.TakeEvents().empty());
    player.Stop(); // twice is harmless
}

TEST(SoundPlayer, MissingAndCorruptFilesAreRefused)
{
    auto notices = std::make_shared<Notices>();
    SoundPlayer player(testSink(), notices);
    for (const std::string& file :
         {std::string(), (kFixtures / "missing.wav").string(), kFixtures.string()}) {
        SCOPED_TRACE(file);
        player.SetFileName(file);
        std::string error;
        EXPECT_FALSE(player.Play(&error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(player.Playing());
    }
    player.SetFileName((kFixtures / "corrupt.wav").string());
    // A corrupt file is accepted by Play and only fails while it plays.
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(notices->wait());
    const auto events = player.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << "one report, however many elements complain";
    EXPECT_EQ(events[0].kind, SoundEvent::Kind::Failed);
    EXPECT_FALSE(events[0].text.empty());
    EXPECT_FALSE(player.Playing());
    // The player is usable afterwards.
    player.SetFileName(kAlarmSound.string());
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(notices->wait());
    EXPECT_EQ(player.TakeEvents().at(0).kind, SoundEvent::Kind::Finished);
}

// Every message the player's elements post holds its element: a player that
// kept them would keep each alarm sound's whole pipeline.
TEST(SoundPlayer, APlayerThatPlayedLeavesNoElementBehind)
{
    ASSERT_TRUE(RegisterCountedSink());
    auto notices = std::make_shared<Notices>();
    {
        SoundPlayer player({"quorvidcountedsink", true}, notices);
        player.SetFileName(kAlarmSound.string());
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(player.Play());
            ASSERT_TRUE(notices->wait());
            EXPECT_EQ(player.TakeEvents().at(0).kind, SoundEvent::Kind::Finished);
        }
        // After two rounds only one counted sink is alive, so the first round's pipeline did not
        // stay behind.
        EXPECT_EQ(liveCountedSinks.load(), 1);
    }
    EXPECT_EQ(liveCountedSinks.load(), 0) << "the sink outlived its player";
}

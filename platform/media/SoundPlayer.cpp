/*
 * Plays one sound file at a time through a playbin that is built on the first Play and reused
 * afterwards. Its bus messages are handled synchronously on GStreamer's threads. The owner's
 * methods (Play, Stop, TakeEvents) and that bus handler share only the State object: a
 * mutex-guarded event queue and file name, an atomic ended flag and a weak listener. The handler
 * turns end-of-stream and error messages into at most one SoundEvent per playback and then tells
 * the listener. TakeEvents drains the queue and closes the playbin once its playback has ended.
 */
#include "platform/media/SoundPlayer.h"

#include "platform/log/Log.h"
#include "platform/media/HandOver.h"
#include "platform/media/MediaSystem.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include <gst/gst.h>
#include <unistd.h>

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"sound"};

// playbin's "flags": audio only, so a file with pictures never opens a window.
constexpr guint kPlayAudioOnly = 0x2;

} // namespace

// Shared with the bus handler through a shared_ptr, so it stays alive until the handler is
// removed. The mutex guards events and file; ended is atomic so Playing can read it without
// locking.
struct SoundPlayer::State {
    std::mutex mutex;
    std::vector<SoundEvent> events;
    std::string file;               // the file of the current playback
    std::atomic<bool> ended{false}; // end or error seen for the current playback
    std::weak_ptr<SoundEventListener> listener;
};

namespace {

// Owned by the bus and deleted by the destroy notify given with the sync handler.
struct HandlerData {
    std::shared_ptr<SoundPlayer::State> state;
};

// Runs on whichever thread posts the message. Every message is dropped after it is looked at, so
// nothing is left queued on the bus.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) noexcept
{
    try {
        // Pairs with the HandOver made when the handler was installed in Play.
        TakeOver(data);
        auto& state = *static_cast<HandlerData*>(data)->state;
        std::optional<SoundEvent> event;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            event = SoundEvent{SoundEvent::Kind::Finished, {}, {}};
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            std::string text = error && error->message ? error->message : "the sound cannot be played";
            if (debug)
                logDebug(kLog, text + " (" + debug + ")");
            if (error)
                g_error_free(error);
            g_free(debug);
            event = SoundEvent{SoundEvent::Kind::Failed, {}, std::move(text)};
            break;
        }
        default:
            break;
        }
        if (event) {
            bool first = false;
            {
                std::lock_guard lock(state.mutex);
                // Only the first end of a playback counts (an error may follow another).
                first = !state.ended.exchange(true);
                if (first) {
                    // The file comes from state.file, which Play sets under this same mutex before
                    // starting, so the event names the playback it belongs to.
                    event->file = state.file;
                    state.events.push_back(std::move(*event));
                }
            }
            // The listener is called after the lock is released, and only if it still exists.
            if (first) {
                if (auto listener = state.listener.lock())
                    listener->soundEventsPending();
            }
        }
    } catch (...) {
        // Nothing may unwind into GStreamer; a lost notice only leaves the sound marked playing.
    }
    // A dropped message is the handler's to free; it holds its source element.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

SoundPlayer::SoundPlayer(SoundOutput output, std::weak_ptr<SoundEventListener> listener)
    : output_(std::move(output)), state_(std::make_shared<State>())
{
    state_->listener = std::move(listener);
    // With no playback yet, ended is true, so a stray message before the first Play is never
    // counted as a first end.
    state_->ended = true;
}

// Stopping first ends streaming. Removing the sync handler then runs its destroy notify, which
// deletes the HandlerData.
SoundPlayer::~SoundPlayer()
{
    if (!playbin_)
        return;
    auto* playbin = static_cast<GstElement*>(playbin_);
    gst_element_set_state(playbin, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(playbin);
}

bool SoundPlayer::Play(std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    try {
        // Stop also clears ended and the events of any earlier sound, so nothing from it is
        // reported against the new one.
        Stop();
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fileName_.empty())
            return fail("no sound file is set");
        // Both the file's type and the process's read permission are checked here, so the common
        // failures are reported synchronously and not as a Failed event.
        if (!fs::is_regular_file(fileName_, ec) || ::access(fileName_.c_str(), R_OK) != 0)
            return fail(fileName_ + " is missing or cannot be read");
        std::string why;
        if (!InitialiseMedia(&why))
            return fail(why);
        // Built once; later calls only change the uri.
        if (!playbin_) {
            GstElement* playbin = gst_element_factory_make("playbin", nullptr);
            GstElement* audio = gst_element_factory_make(output_.audioSink.c_str(), nullptr);
            GstElement* video = gst_element_factory_make("fakesink", nullptr);
            if (!playbin || !audio || !video) {
                // Sinking before unreffing drops the floating reference of each element that was
                // made.
                for (GstElement* e : {playbin, audio, video})
                    if (e)
                        gst_object_unref(gst_object_ref_sink(e));
                return fail("the sound player cannot be built (playbin, " + output_.audioSink + ")");
            }
            // Only sinks that have a sync property get one.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(audio), "sync"))
                g_object_set(audio, "sync", output_.sync ? TRUE : FALSE, nullptr);
            g_object_set(playbin, "audio-sink", audio, "video-sink", video, "flags", kPlayAudioOnly, nullptr);
            // Takes the floating reference, which the destructor later releases.
            gst_object_ref_sink(playbin);
            GstBus* bus = gst_element_get_bus(playbin);
            auto* data = new HandlerData{state_};
            HandOver(data);
            // Locking once makes a handler still inside its locked section finish before its data
            // is deleted.
            gst_bus_set_sync_handler(bus, onBusMessage, data, [](gpointer d) {
                auto* handler = static_cast<HandlerData*>(d);
                {
                    std::lock_guard lock(handler->state->mutex); // after the last message
                }
                delete handler;
            });
            gst_object_unref(bus);
            playbin_ = playbin;
        }
        const fs::path absolute = fs::absolute(fileName_, ec);
        gchar* uri = gst_filename_to_uri(absolute.c_str(), nullptr);
        if (!uri)
            return fail(fileName_ + " cannot be named as a URI");
        {
            // The file and ended are set before PLAYING, so the first message of this playback is
            // kept and carries its file.
            std::lock_guard lock(state_->mutex);
            state_->file = fileName_;
            state_->ended = false;
        }
        auto* playbin = static_cast<GstElement*>(playbin_);
        g_object_set(playbin, "uri", uri, nullptr);
        g_free(uri);
        // On failure the player is put back in NULL, marked ended, and any events are dropped, so
        // Playing stays false.
        if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(playbin, GST_STATE_NULL);
            std::lock_guard lock(state_->mutex);
            state_->ended = true;
            state_->events.clear();
            return fail(fileName_ + " cannot be played");
        }
        started_ = true;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

void SoundPlayer::Stop()
{
    // The state change happens only after a successful Play; the flag and the queue are reset in
    // every case.
    if (playbin_ && started_)
        gst_element_set_state(static_cast<GstElement*>(playbin_), GST_STATE_NULL);
    started_ = false;
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    state_->events.clear(); // what the stopped sound said no longer matters
}

bool SoundPlayer::Playing() const
{
    // started_ belongs to the owner's thread and ended to the bus handler. Either one can make
    // this false.
    return started_ && !state_->ended.load();
}

std::vector<SoundEvent> SoundPlayer::TakeEvents()
{
    std::vector<SoundEvent> taken;
    {
        std::lock_guard lock(state_->mutex);
        taken.swap(state_->events);
    }
    // The player is closed only when events arrived and the playback has ended; taking an empty
    // queue changes nothing.
    if (!taken.empty() && started_ && state_->ended.load()) {
        // Ended or failed: close it, so the next alarm opens the file afresh.
        gst_element_set_state(static_cast<GstElement*>(playbin_), GST_STATE_NULL);
        started_ = false;
    }
    return taken;
}

} // namespace quorvid::platform::media

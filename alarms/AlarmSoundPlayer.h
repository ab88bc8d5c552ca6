#pragma once
// The alarm sound on the platform's sound player (playbin). A file that
// cannot be played (missing, unreadable, not a sound) is skipped with one
// log line, said again only after some sound has played through.

#include "alarms/AlarmInterfaces.h"
#include "platform/media/SoundPlayer.h"

#include <functional>
#include <memory>
#include <string>

namespace quorvid::alarms {

class PlaybinAlarmSound : public AlarmSound {
public:
    // wake is called on a GStreamer thread when the player has news; it must
    // make the GUI thread call ProcessEvents (post an event) and return.
    explicit PlaybinAlarmSound(platform::media::SoundOutput output = {}, std::function<void()> wake = {});

    bool Playing() const override;
    bool Play(const std::string& file) override;
    void Stop() override;

    // GUI thread: takes the player's news; closes a finished sound, logs a failed one.
    void ProcessEvents();

private:
    void failed(const std::string& file, const std::string& why);

    struct Listener : platform::media::SoundEventListener {
        std::function<void()> wake;
        void soundEventsPending() noexcept override;
    };
    std::shared_ptr<Listener> listener_;
    platform::media::SoundPlayer player_;
    std::string failedFile_;
};

} // namespace quorvid::alarms

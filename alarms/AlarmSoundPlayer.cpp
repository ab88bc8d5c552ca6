/*
 * Wraps the platform sound player as the alarm sound and logs each failing file once. Failures
 * arrive either straight from Play or later as player events; wake asks the GUI thread to call
 * ProcessEvents, which collects them.
 */
#include "alarms/AlarmSoundPlayer.h"

#include "platform/log/Log.h"

namespace quorvid::alarms {

namespace {
const platform::LogCategory kLog{"alarms"};
}

void PlaybinAlarmSound::Listener::soundEventsPending() noexcept
{
    // The method is noexcept and runs on the player's thread, so an exception thrown by wake is
    // swallowed here.
    try {
        if (wake)
            wake();
    } catch (...) {
        // The news waits for the next ProcessEvents.
    }
}

PlaybinAlarmSound::PlaybinAlarmSound(platform::media::SoundOutput output, std::function<void()> wake)
    : listener_(std::make_shared<Listener>()), player_(std::move(output), listener_)
{
    listener_->wake = std::move(wake);
}

bool PlaybinAlarmSound::Playing() const
{
    return player_.Playing();
}

bool PlaybinAlarmSound::Play(const std::string& file)
{
    player_.SetFileName(file);
    std::string why;
    if (player_.Play(&why))
        return true;
    failed(file, why);
    return false;
}

void PlaybinAlarmSound::Stop()
{
    player_.Stop();
}

void PlaybinAlarmSound::ProcessEvents()
{
    for (const auto& event : player_.TakeEvents()) {
        if (event.kind == platform::media::SoundEvent::Kind::Failed)
            failed(event.file, event.text);
        else
            failedFile_.clear();
    }
}

void PlaybinAlarmSound::failed(const std::string& file, const std::string& why)
{
    // A second failure of the last failed file is not logged. Any event other than a failure
    // clears the name, so the next failure is logged again.
    if (file == failedFile_)
        return;
    failedFile_ = file;
    platform::logWarning(kLog, "the alarm sound " + file + " is skipped: " + why);
}

} // namespace quorvid::alarms

#pragma once
// The motion alarms put together: the queues, the sound, the program runner,
// the dispatcher, the two workers and the controller, for the main window
// to own and forward its events to.
//
// Start-up: construct (the record's queues present), then Start() rebuilds
// the queues from the state folder and takes up queued work. Shut-down:
// Shutdown() cancels transfers and joins the workers; queues and files stay.

#include "alarms/AlarmController.h"
#include "alarms/AlarmDelivery.h"
#include "alarms/AlarmDispatcher.h"
#include "alarms/AlarmQueues.h"
#include "alarms/AlarmSoundPlayer.h"
#include "platform/shell/ProgramRunner.h"

#include <memory>

namespace quorvid::alarms {

class Alarms {
public:
    struct Options {
        AlarmFolders folders;
        platform::TimerClock* clock = nullptr;
        std::function<std::int64_t()> nowMs;
        std::function<platform::DateTime()> localNow;
        std::function<std::int64_t(const std::string&)> freeSpaceMB;
        platform::media::SoundOutput sound;
        // Called on a GStreamer thread when the sound has news: post yourself
        // an event that calls ProcessSoundEvents.
        std::function<void()> wakeForSound;
        AlarmDelivery::Options delivery;
        RetryDelays retry;
        platform::ProgramRunner::Options programs;
    };

    Alarms(settings::TGlobalVars& vars, AlarmRecorder& recorder, MotionDetectorControls& detector,
           AlarmStatusSink& status, Options options);
    ~Alarms();

    QueueRebuild Start();
    void Shutdown();
    void ProcessSoundEvents() { sound_.ProcessEvents(); }

    AlarmController& Controller() { return controller_; }
    AlarmDispatcher& Dispatcher() { return dispatcher_; }
    AlarmDelivery& Delivery() { return delivery_; }
    AlarmQueues& Queues() { return queues_; }
    platform::ProgramRunner& Programs() { return programs_; }
    AlarmSound& Sound() { return sound_; }

private:
    AlarmQueues queues_;
    PlaybinAlarmSound sound_;
    platform::ProgramRunner programs_;
    AlarmDispatcher dispatcher_;
    AlarmDelivery delivery_;
    AlarmController controller_;
};

} // namespace quorvid::alarms

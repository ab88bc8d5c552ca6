/*
 * Wires the alarm parts together in member order, each built from parts made before it: queues,
 * sound and program runner first, then the dispatcher over them, the delivery over the queues, and
 * the controller over the rest.
 */
#include "alarms/Alarms.h"

#include "settings/ResStr.h"

namespace quorvid::alarms {

namespace {

std::function<void(const platform::ProgramReport&)> programReports(AlarmStatusSink& status)
{
    // The lambda keeps the sink by reference. Only a program that failed to start becomes an error
    // hint; other reports are dropped.
    return [&status](const platform::ProgramReport& report) {
        if (report.kind == platform::ProgramReport::Kind::StartFailed)
            status.ErrorHint(settings::FormatText(*settings::currentLanguage(),
                                                  settings::LangKey::IDS_MOTIONDETECTION_PROGRAMNOTRUN,
                                                  {report.program + ": " + report.error}) +
                             "\r");
    };
}

} // namespace

Alarms::Alarms(settings::TGlobalVars& vars, AlarmRecorder& recorder, MotionDetectorControls& detector,
               AlarmStatusSink& status, Options options)
    : queues_(vars, options.folders), sound_(options.sound, options.wakeForSound),
      programs_(options.programs, programReports(status)),
      dispatcher_(vars, {&queues_, &sound_, &programs_, &status, options.localNow}),
      delivery_(vars, queues_, status, options.delivery),
      controller_(vars, {&recorder, &detector, &dispatcher_, &delivery_, &status, options.clock,
                         options.nowMs, options.localNow, options.freeSpaceMB, options.retry})
{
}

Alarms::~Alarms()
{
    Shutdown();
}

QueueRebuild Alarms::Start()
{
    // Rebuilt before the controller starts, so the queued work it takes up is already there.
    const QueueRebuild rebuilt = queues_.Rebuild();
    controller_.Start();
    return rebuilt;
}

void Alarms::Shutdown()
{
    // The timers go off first, so no tick posts new work while the workers shut down.
    controller_.timerSendEmail.SetEnabled(false);
    controller_.timerFTPUpload.SetEnabled(false);
    delivery_.Shutdown();
    programs_.shutdown();
}

} // namespace quorvid::alarms

#pragma once
// A controller with real workers for the mail and upload tests: ticks come
// from the fake clock, jobs run on the real worker threads, and the reports
// are handed to the controller on the test thread as the main window would.

#include "alarms/AlarmController.h"
#include "alarms/AlarmDelivery.h"
#include "alarms/AlarmQueues.h"
#include "tests/alarms/AlarmTestSupport.h"
#include "tests/support/TempDir.h"

#include <memory>

namespace quorvid::test {

struct DeliveryWorld {
    explicit DeliveryWorld(const alarms::AlarmDelivery::Options& options);
    ~DeliveryWorld();

    // Writes a picture into the mail or upload queue folder and queues it.
    std::filesystem::path queueMailPicture(const std::string& stamp, const std::string& bytes);
    std::filesystem::path queueUpload(const std::string& stamp, const std::string& bytes);

    // One tick of the mail (upload) timer, waiting until its run has ended
    // and its reports have reached the controller. False on a time-out.
    bool mailTick(int timeoutMs = 20000);
    bool uploadTick(int timeoutMs = 20000);

    TempDir dir;
    platform::FakeTimerClock clock;
    settings::TGlobalVars vars;
    RecordingStatusSink status;
    std::unique_ptr<alarms::AlarmQueues> queues;
    std::unique_ptr<alarms::AlarmDelivery> delivery;
    std::unique_ptr<alarms::AlarmController> controller;
};

// Bytes that differ from picture to picture.
std::string pictureBytes(int seed, std::size_t size = 3000);

} // namespace quorvid::test

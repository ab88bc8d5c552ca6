/*
 * Builds one alarm stack for the delivery tests inside a temporary folder and drives its mail and
 * upload timers by hand. The queues, the delivery workers and the controller are created in that
 * order, and each is given the ones before it; the controller reads time from the fake clock. A
 * tick fires one timer, waits for the end report it caused, and then passes the recorded reports
 * to the controller.
 */
#include "tests/alarms/DeliveryTestSupport.h"

namespace quorvid::test {

namespace fs = std::filesystem;
using namespace quorvid::alarms;

DeliveryWorld::DeliveryWorld(const AlarmDelivery::Options& options)
{
    setAlarmDefaults(vars, dir.path());
    queues = std::make_unique<AlarmQueues>(vars, AlarmFolders::InStateFolder(dir / "state"));
    delivery = std::make_unique<AlarmDelivery>(vars, *queues, status, options);
    AlarmController::Services services;
    services.jobs = delivery.get();
    services.status = &status;
    services.clock = &clock;
    services.nowMs = [this] { return clock.now(); };
    controller = std::make_unique<AlarmController>(vars, services);
}

DeliveryWorld::~DeliveryWorld()
{
    // This runs before any member is destroyed, so the delivery stops while the controller, queues
    // and status sink it uses still exist.
    delivery->Shutdown();
}

namespace {

fs::path queueInto(const fs::path& folder, settings::WorkQueue& queue, const std::string& stamp,
                   const std::string& bytes)
{
    fs::create_directories(folder);
    const fs::path file = folder / (stamp + ".jpg");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    queue.append(file.string());
    return file;
}

} // namespace

fs::path DeliveryWorld::queueMailPicture(const std::string& stamp, const std::string& bytes)
{
    return queueInto(queues->Folders().mailQueue, vars.MailPictureQueue, stamp, bytes);
}

fs::path DeliveryWorld::queueUpload(const std::string& stamp, const std::string& bytes)
{
    return queueInto(queues->Folders().uploadQueue, vars.UploadQueue, stamp, bytes);
}

bool DeliveryWorld::mailTick(int timeoutMs)
{
    const std::size_t before = status.size();
    controller->timerSendEmailTimer();
    // Only reports added after index before count here; if no end report comes in time, the
    // short-circuit skips the MailReady wait.
    const bool ended = status.waitForMailEnd(before, timeoutMs) &&
                       eventually([&] { return vars.MailReady.load(); }, timeoutMs);
    status.deliverTo(*controller);
    return ended;
}

bool DeliveryWorld::uploadTick(int timeoutMs)
{
    const std::size_t before = status.size();
    controller->timerFTPUploadTimer();
    const bool ended = status.waitForFtpEnd(before, timeoutMs) &&
                       eventually([&] { return !vars.FTPBusy.load(); }, timeoutMs);
    status.deliverTo(*controller);
    return ended;
}

std::string pictureBytes(int seed, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 97 + i / 7) & 0xFF);
    return bytes;
}

} // namespace quorvid::test

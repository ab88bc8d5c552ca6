/*
 * Runs posted jobs in order on a thread the constructor starts. Post queues a job under the mutex
 * and wakes the thread, and run executes each job outside the lock. Shutdown sets stopping and the
 * cancel flag, then joins once the queue has drained.
 */
#include "alarms/AlarmWorker.h"

#include "platform/log/Log.h"

namespace quorvid::alarms {

namespace {
const platform::LogCategory kLog{"alarms"};
}

AlarmWorker::AlarmWorker(std::string name) : name_(std::move(name))
{
    thread_ = std::thread([this] { run(); });
}

AlarmWorker::~AlarmWorker()
{
    Shutdown();
}

bool AlarmWorker::Post(Job job)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
}

void AlarmWorker::Shutdown()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancel_.store(true, std::memory_order_release);
        wake_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
}

void AlarmWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checked after the wait, so jobs queued before Shutdown still run; the loop ends only
            // when the queue is empty.
            if (jobs_.empty())
                return; // stopping, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A throwing job is logged under the worker's name, and the thread goes on to the next
        // job.
        try {
            job(cancel_);
        } catch (const std::exception& e) {
            platform::logError(kLog, name_ + " job failed: " + e.what());
        } catch (...) {
            platform::logError(kLog, name_ + " job failed");
        }
    }
}

} // namespace quorvid::alarms
